// Lookups between the module's arrays and the server's entity records.
#include "game_module_fixture.h"

namespace sv_test {
namespace {

using GameLookupTest = GameModuleTest;

TEST_F(GameLookupTest, EntityRecordsStrideByTheRegisteredSize) {
  UseBytecode();
  Call({G_LOCATE_GAME_DATA, 0x100, 20, 600, 0x3000, 520});
  gameEntity_t *fifth = SV_GentityForNumber(5);
  // The step is the size the module registered, not the engine's own type: record 5 starts 5 * 600
  // = 3000 bytes after the array. Ordinary pointer arithmetic on gameEntity_t would miss it
  // wherever the two sizes differ.
  EXPECT_EQ((byte *)fifth, At(0x100 + 5 * 600));
  EXPECT_EQ(SV_GentityNumber(fifth), 5);
  EXPECT_EQ((byte *)SV_GameClientForNumber(3), At(0x3000 + 3 * 520));
  EXPECT_EQ(SV_GameEntityOfSvEntity(&sv.svEntities[7]), SV_GentityForNumber(7));

  // The way back to the server's record goes through the number stored in the entity, not through
  // its address, so it has to be set first.
  fifth->s.number = 5;
  EXPECT_EQ(SV_SvEntityForGentity(fifth), &sv.svEntities[5]);
}

TEST_F(GameLookupTest, EntityNumbersAbove1023AreBad) {
  UseNative();
  // A lone entity outside any array will do, because only its number is looked at.
  gameEntity_t ent{};
  struct Case {
    int number;
    const char *message;
  };
  const Case cases[] = {{1023, "<none>"},
                        {1024, "SV_SvEntityForGentity: bad gEnt"},
                        {-1, "SV_SvEntityForGentity: bad gEnt"}};
  for (const Case &c : cases) {
    ent.s.number = c.number;
    EXPECT_EQ(DropMessage([&] { SV_SvEntityForGentity(&ent); }), c.message) << c.number;
  }
  EXPECT_EQ(DropMessage([] { SV_SvEntityForGentity(nullptr); }), "SV_SvEntityForGentity: bad gEnt");
}

TEST_F(GameLookupTest, LookupsWithoutUsableArraysAreDropErrors) {
  UseNative();
  EXPECT_EQ(DropMessage([] { SV_GentityForNumber(2); }), "SV_GentityForNumber: bad number 2");
  EXPECT_EQ(DropMessage([] { SV_GameClientForNumber(1); }), "SV_GameClientForNumber: bad number 1");
  EXPECT_EQ(DropMessage([] { SV_GentityNumber(nullptr); }), "SV_GentityNumber: no entity array");
  static byte records[64];
  // A native module may register a size of 0. The number of an entity is its distance from the
  // array divided by that size, so the lookup must refuse before it divides.
  Call({G_LOCATE_GAME_DATA, intptr_t(records), 4, 0, intptr_t(records), 0});  // native: accepted
  EXPECT_EQ(DropMessage([] { SV_GentityNumber((gameEntity_t *)records); }),
            "SV_GentityNumber: no entity array");
  EXPECT_EQ(DropMessage([] { SV_GameEntityOfSvEntity(&sv.svEntities[3]); }),
            "SV_GameEntityOfSvEntity: bad number 3");

  UseBytecode();
  Call({G_LOCATE_GAME_DATA, 0x100, 20, 600, 0x3000, 520});
  // A number whose record would leave the data segment.
  int beyond = int((Mask() + 1 - 0x100) / 600);
  // The limit is the segment's end, not the 20 entities registered. For a segment of 0x10000
  // bytes, (65536 - 256) / 600 gives 108 whole records, so 107 is the last good number and 108
  // drops.
  EXPECT_EQ(DropMessage([&] { SV_GentityForNumber(beyond - 1); }), "<none>");
  EXPECT_EQ(DropMessage([&] { SV_GentityForNumber(beyond); }),
            "SV_GentityForNumber: bad number " + std::to_string(beyond));
  EXPECT_EQ(DropMessage([] { SV_GentityForNumber(-1); }), "SV_GentityForNumber: bad number -1");
}

}  // namespace
}  // namespace sv_test
