// The map's entities from the engine's entity text, and the key lookups of
// export slots 10 to 14.
#include <random>

#include "botlib/aas_local.h"
#include "support/botlib_host.h"
#include "support/byte_mutation.h"
#include "support/map_writer.h"

namespace {

using xorm_test::BotLibHost;

// Feeds entity text to the library through a real world map and asks for it back through the
// export slots. UseEntityText builds and loads the map and then has the library parse its text.
// Slot 10 walks the entities, which are numbered from 1 with 0 for none, and slots 11 to 14 look
// up a key as text, vector, float or integer.
class MapEntitiesTest : public BotLibHost {
 protected:
  void TearDown() override {
    // Tests that call the loader directly do not start or stop the library, so the entities are
    // freed here, before the host goes.
    AAS_FreeMapEntities();
    BotLibHost::TearDown();
  }
  // Loads a world map holding only the text, and the library's entities.
  static void UseEntityText(const std::string &text) {
    // The map must be loaded first, since the library takes the text from the engine's current
    // map.
    LoadMap(EntityMap(text));
    AAS_LoadMapEntities();
  }
  // A floor and the entity text.
  static xorm_test::MapFile EntityMap(const std::string &text) {
    xorm_test::MapWriter map;
    map.AddShader("textures/test/floor", 0, 1);
    int floor = map.AddBrush({-64, -64, -16}, {64, 64, 0}, 0);
    int room = map.AddLeaf(0, 0, {floor});
    int below = map.AddLeaf(-1, -1, {floor});
    // The plane z = 0 is the floor's top: the open room lies in front of it, the leaf below behind
    // it.
    map.AddNode(map.AddPlane({0, 0, 1}, 0), xorm_test::MapWriter::Leaf(room),
                xorm_test::MapWriter::Leaf(below));
    map.SetEntityText(text);
    return map.Build();
  }
  // Keeps the slot's answer in found_, because an empty text alone doesn't tell a missing key from
  // an empty value. size must not exceed the 64 bytes of the buffer.
  std::string KeyString(int entity, const char *key, int size = 64) {
    char buffer[64];
    memset(buffer, '#', sizeof(buffer));
    found_ = int(Call(11, {entity, Word(key), Word(buffer), size}));
    return std::string(buffer, strnlen(buffer, sizeof(buffer)));
  }
  int found_ = 0;
};

TEST_F(MapEntitiesTest, KeysAndValues) {
  UseEntityText(
      "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_start\"\n"
      "\"origin\" \"1 inf 3\"\n\"angle\" \"90\"\n\"angle\" \"180\"\n\"Angle\" \"7\"\n"
      "\"speed\" \"1e12\"\n\"path\" \"a\\b\"\n}\n");
  // Slot 10 gives the number after its argument: 0 starts the walk, and the last entity, 2, ends
  // it with 0.
  EXPECT_EQ(Call(10, {0}), 1);
  EXPECT_EQ(Call(10, {1}), 2);
  EXPECT_EQ(Call(10, {2}), 0);
  EXPECT_EQ(Call(10, {-1}), 0);
  EXPECT_EQ(KeyString(2, "angle"), "180");  // the second of a repeated key
  EXPECT_EQ(found_, 1);
  // Keys are compared with case, so Angle is a key of its own beside angle.
  EXPECT_EQ(KeyString(2, "Angle"), "7");
  EXPECT_EQ(KeyString(2, "path"), "a\\b");  // no escapes
  // Size 5 leaves four characters and the terminator.
  EXPECT_EQ(KeyString(2, "classname", 5), "info");
  EXPECT_EQ(KeyString(2, "missing"), "");
  EXPECT_EQ(found_, 0);
  EXPECT_EQ(TakePrintText(), "");
  // Numbers on either side of the range 1 to 2 are reported; the missing key above was silent.
  for (int bad : {0, 3, -1}) {
    EXPECT_EQ(KeyString(bad, "classname"), "");
    EXPECT_EQ(found_, 0);
    EXPECT_EQ(TakePrintText(), "1:bsp entity out of range\n");
  }
  // A buffer size below 1 is left alone.
  char untouched[4] = {'x', 'y', 'z', 0};
  EXPECT_EQ(Call(11, {2, Word("angle"), Word(untouched), 0}), 0);
  EXPECT_STREQ(untouched, "xyz");

  float vector[3] = {9, 9, 9};
  // The middle part, inf, comes out as 0, so no infinity reaches the caller, and the parts around
  // it are still read.
  EXPECT_EQ(Call(12, {2, Word("origin"), Word(vector)}), 1);
  EXPECT_FLOAT_EQ(vector[0], 1);
  EXPECT_FLOAT_EQ(vector[1], 0);
  EXPECT_FLOAT_EQ(vector[2], 3);
  float value = 9;
  EXPECT_EQ(Call(13, {2, Word("angle"), Word(&value)}), 1);
  EXPECT_FLOAT_EQ(value, 180);
  int number = 9;
  EXPECT_EQ(Call(14, {2, Word("angle"), Word(&number)}), 1);
  EXPECT_EQ(number, 180);
  // The integer read stops at the e of 1e12 and gives 1, not a huge or overflowing value.
  EXPECT_EQ(Call(14, {2, Word("speed"), Word(&number)}), 1);
  EXPECT_EQ(number, 1);
  // A missing key also clears the output, which still held 1 from the line before.
  EXPECT_EQ(Call(14, {2, Word("nothing"), Word(&number)}), 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(Call(12, {2, Word("nothing"), Word(vector)}), 0);
  EXPECT_FLOAT_EQ(vector[0], 0);
}

// In each text the first fault ends the parse. Where a complete entity came before it, as in the
// first two rows, that one is dropped too, so the walk ends at once.
TEST_F(MapEntitiesTest, BadTextsDropEveryEntity) {
  const struct {
    const char *text;
    const char *printed;
  } cases[] = {
      {"{ \"a\" \"b\" } x", "3:file entdata, line 1: invalid x\n"},
      {"{ \"a\" \"b\" } { 5 \"b\" }", "3:file entdata, line 1: invalid 5\n"},
      {"{ \"a\" b }", "3:file entdata, line 1: expected a string, found b\n"},
      {"{ \"a\" \"b\"\n", "3:file entdata, line 2: missing }\n"},
  };
  for (const auto &c : cases) {
    UseEntityText(c.text);
    EXPECT_EQ(TakePrintText(), c.printed) << c.text;
    EXPECT_EQ(Call(10, {0}), 0) << c.text;
  }
}

TEST_F(MapEntitiesTest, AtMost2047Entities) {
  std::string text;
  // 2100 entities with n counting from 0, so entity number e carries the value e - 1.
  for (int i = 0; i < 2100; ++i) text += "{ \"n\" \"" + std::to_string(i) + "\" }\n";
  UseEntityText(text);
  EXPECT_EQ(TakePrintText(), "1:too many entities in BSP file\n");
  // Unlike a bad text, too many entities keep those already read: 2047 is the last, with n at
  // 2046, and the walk ends after it.
  EXPECT_EQ(Call(10, {2046}), 2047);
  EXPECT_EQ(Call(10, {2047}), 0);
  EXPECT_EQ(KeyString(2047, "n"), "2046");
}

// The entities are read before the navigation file, so a map without one
// still answers.
TEST_F(MapEntitiesTest, MapWithoutNavigationKeepsItsEntities) {
  LoadMap(EntityMap("{ \"classname\" \"worldspawn\" }"));
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  // The answer 4 means the navigation file is missing, and loaded stays 0; the entity lookup below
  // works all the same.
  EXPECT_EQ(Call(131, {Word("gone")}), 4);
  EXPECT_EQ(aasworld.loaded, 0);
  EXPECT_EQ(KeyString(1, "classname"), "worldspawn");
  TakePrints();
}

TEST_F(MapEntitiesTest, MutatedTexts) {
  const std::string good =
      "{ \"classname\" \"worldspawn\" \"message\" \"x\" }\n{ \"origin\" \"1 2 3\" "
      "\"target\" \"t1\" }\n// note\n{ \"a\" \"b\" }";
  std::mt19937 rng(8);
  for (int round = 0; round < 300; ++round) {
    // The bytes given are those that shape the text: braces, quotes and newlines. Each round loads
    // over the entities of the one before.
    UseEntityText(xorm_test::MutateBytes(good, rng, {'{', '}', '"', '\n'}, 1));
    // Walks whatever survived the damage and reads a key from each entity; a fault shows as a
    // crash or an endless walk, not as a failed comparison.
    for (int e = Call(10, {0}); e; e = Call(10, {e})) KeyString(e, "classname");
  }
  TakePrints();
}

}  // namespace
