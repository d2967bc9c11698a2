// The collision, entity, clock, memory and maths system calls: their
// arguments, results and effects, and the guards on module buffers.
#include <cfloat>
#include <climits>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <set>

#include "world_fixture.h"

namespace sv_test {
namespace {

using xorm_test::ArenaMap;

// Exercises the module's system calls through Call, checking the return value, the memory written
// and the text of any drop, which DropMessage captures from a lambda. The first two groups run a
// native module, so buffers are passed as real pointers. GuardTest runs a bytecode module, where
// the same arguments are offsets into a data segment that the fixture has moved into a block of
// its own. World tests need the arena loaded before entities are placed in it, and floats cross
// the call boundary as bit patterns in both directions.
constexpr const char *kBypass = "program tried to bypass data segment bounds";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Going through uint32_t leaves the upper half of a 64-bit argument zero: -2.0f becomes
// 0xC0000000, a positive number. Results come back sign-extended instead, so a raw result equals
// Bits only after a cast through int32_t.
intptr_t Bits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return intptr_t(bits);
}
// Keeps only the low 32 bits, so the sign extension of a result does not matter. Copying the bytes
// preserves NaN and negative zero.
float FloatOf(intptr_t result) {
  uint32_t bits = uint32_t(result);
  float value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

// ---- Entity and collision calls, native module over the arena ----

class WorldCallsTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    LoadWorld(ArenaMap());
  }
  static int Connected(int a, int b) { return int(Call({G_AREAS_CONNECTED, a, b})); }
  static int Visible(int call, const Vec3 &a, const Vec3 &b) {
    return int(Call({call, intptr_t(a.data()), intptr_t(b.data())}));
  }
};

TEST_F(WorldCallsTest, SetBrushModelTakesTheInlineModel) {
  gameEntity_t &door = Ent(40);
  Call({G_SET_BRUSH_MODEL, intptr_t(&door), intptr_t("*1")});
  EXPECT_EQ(door.s.modelindex, 1);
  EXPECT_EQ(door.bmodel, 1);
  // All content bits are set, whatever the model itself holds.
  EXPECT_EQ(door.contents, -1);
  EXPECT_EQ(door.linked, 1);
  EXPECT_EQ(door.mins[0], -9);  // the model's bounds, widened by 1 on load
  EXPECT_EQ(door.maxs[2], 129);

  struct Case {
    gameEntity_t *ent;
    const char *name;
    const char *message;
  };
  // The target of the refused calls. Its bmodel is checked afterwards to show that none of them
  // changed it.
  gameEntity_t &other = Ent(41);
  // The name is quoted in the message, so an empty one leaves two spaces before "isn't". "*2" has
  // the right form but no such model in the arena, and therefore fails later, in the collision
  // code.
  const Case cases[] = {
      {&other, nullptr, "SV_SetBrushModel: NULL"},
      {&other, "door", "SV_SetBrushModel: door isn't a brush model"},
      {&other, "", "SV_SetBrushModel:  isn't a brush model"},
      {&other, "*2", "CM_InlineModel: bad number"},
      {nullptr, "*1", "SV_SvEntityForGentity: bad gEnt"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DropMessage([&] {
                Call({G_SET_BRUSH_MODEL, intptr_t(c.ent), intptr_t(c.name)});
              }),
              c.message);
  }
  EXPECT_EQ(other.bmodel, 0);
  // With no module loaded, a valid entity and name are refused with the same message as a null
  // name.
  svGame.vm = nullptr;
  EXPECT_EQ(DropMessage([&] {
              Call({G_SET_BRUSH_MODEL, intptr_t(&other), intptr_t("*1")});
            }),
            "SV_SetBrushModel: NULL");
}

TEST_F(WorldCallsTest, TheDoorOpensAndClosesTheAreaPortal) {
  gameEntity_t &door = Ent(40);
  Call({G_SET_BRUSH_MODEL, intptr_t(&door), intptr_t("*1")});
  // A and B lie on either side of the door; C is visible from B but not from A. This separates the
  // two conditions of G_IN_PVS: visible clusters and connected areas.
  const Vec3 a = {-256, 0, 64}, b = {128, 0, 64}, c = {400, 0, 100};
  EXPECT_EQ(Connected(0, 1), 0);
  EXPECT_EQ(Visible(G_IN_PVS, a, b), 0);                 // B is seen, the area is shut
  EXPECT_EQ(Visible(G_IN_PVS_IGNORE_PORTALS, a, b), 1);  // clusters only
  EXPECT_EQ(Visible(G_IN_PVS_IGNORE_PORTALS, a, c), 0);  // A does not see C
  EXPECT_EQ(Visible(G_IN_PVS_IGNORE_PORTALS, b, c), 1);

  Call({G_ADJUST_AREA_PORTAL, intptr_t(&door), 1});
  EXPECT_EQ(Connected(0, 1), 1);
  EXPECT_EQ(Visible(G_IN_PVS, a, b), 1);
  // Opening the portal connects areas but adds no cluster visibility, so A still does not see C.
  EXPECT_EQ(Visible(G_IN_PVS, a, c), 0);
  Call({G_ADJUST_AREA_PORTAL, intptr_t(&door), 0});
  EXPECT_EQ(Connected(0, 1), 0);

  // An entity in one area has no portal to change: closing it again is no
  // error.
  gameEntity_t &player = Box(3, {-256, 0, 24}, {15, 15, 24});
  Call({G_ADJUST_AREA_PORTAL, intptr_t(&player), 0});
  Call({G_ADJUST_AREA_PORTAL, intptr_t(&player), 1});
  EXPECT_EQ(Connected(0, 1), 0);

  // One past 1023, the highest entity number. A null pointer and a record with this number end in
  // the same message.
  Ent(5).s.number = 1024;
  for (gameEntity_t *bad : {(gameEntity_t *)nullptr, &Ent(5)}) {
    EXPECT_EQ(DropMessage([&] {
                Call({G_ADJUST_AREA_PORTAL, intptr_t(bad), 1});
              }),
              "SV_SvEntityForGentity: bad gEnt");
  }
}

TEST_F(WorldCallsTest, GetUsercmdCopiesTheClientsLastCommand) {
  svs.clients[3].lastUsercmd.serverTime = 777;
  svs.clients[3].lastUsercmd.weapon = 5;
  usercmd_t cmd = {};
  Call({G_GET_USERCMD, 3, intptr_t(&cmd)});
  EXPECT_EQ(memcmp(&cmd, &svs.clients[3].lastUsercmd, sizeof(cmd)), 0);
  // The server here has four slots, so 3 is the last good number and -1 and 4 are the nearest bad
  // ones.
  for (int bad : {-1, 4, 64}) {
    EXPECT_EQ(DropMessage([&] {
                Call({G_GET_USERCMD, bad, intptr_t(&cmd)});
              }),
              "SV_GetUsercmd: bad clientNum:" + std::to_string(bad));
  }
}

TEST_F(WorldCallsTest, EntitiesInBoxListsNumbers) {
  Box(7, {-256, 0, 64}, {8, 8, 8});
  Box(9, {-200, 0, 64}, {8, 8, 8});
  Box(11, {300, 0, 64}, {8, 8, 8});
  // Origins at x -256 and -200 fall between -300 and -150, while 300 does not.
  const Vec3 mins = {-300, -50, 0}, maxs = {-150, 50, 100};
  int list[8] = {};
  EXPECT_EQ(
      Call({G_ENTITIES_IN_BOX, intptr_t(mins.data()), intptr_t(maxs.data()), intptr_t(list), 8}),
      2);
  // Compared as a set because the order of the numbers is not part of the check.
  EXPECT_EQ(std::set<int>(list, list + 2), (std::set<int>{7, 9}));
  // A count that is not positive lists nothing.
  for (int max : {0, -1}) {
    EXPECT_EQ(Call({G_ENTITIES_IN_BOX, intptr_t(mins.data()), intptr_t(maxs.data()), intptr_t(list),
                    max}),
              0);
  }
}

// ---- Maths, native module ----

using MathCallsTest = GameModuleTest;

TEST_F(MathCallsTest, FloatCallsAtEdgeValues) {
  UseNative();
  const float pi = 3.14159265358979323846f;
  struct Case {
    int call;
    float x, y;  // y only for ATAN2
    float expected;
  };
  // Signed zeros pick the branch of ATAN2: y of 0 with x of -1 gives pi, y of -0 gives -pi. For
  // FLOOR, -1e-45f is the tiniest negative float and must still reach -1, and 1e30f is far outside
  // the integer range, so a conversion through int would spoil it.
  const Case cases[] = {
      {G_SIN, 0.5f, 0, 0.47942555f},
      {G_SIN, -0.0f, 0, -0.0f},
      {G_SIN, kNaN, 0, kNaN},
      {G_COS, 0, 0, 1},
      {G_COS, pi, 0, -1},
      {G_ATAN2, 0, -1, pi},
      {G_ATAN2, -0.0f, -1, -pi},
      {G_ATAN2, -0.0f, 0, -0.0f},
      {G_ATAN2, 1, 1, pi / 4},
      {G_SQRT, 2, 0, 1.4142135f},
      {G_SQRT, -0.0f, 0, -0.0f},
      {G_SQRT, -1, 0, kNaN},
      {G_FLOOR, -0.5f, 0, -1},
      {G_FLOOR, -0.0f, 0, -0.0f},
      {G_FLOOR, 2.5f, 0, 2},
      {G_FLOOR, -1e-45f, 0, -1},
      {G_FLOOR, kNaN, 0, kNaN},
      {G_FLOOR, 1e30f, 0, 1e30f},
      {G_CEIL, -0.5f, 0, -0.0f},
      {G_CEIL, 0.5f, 0, 1},
      {G_CEIL, 2.0f, 0, 2},
      {G_CEIL, kNaN, 0, kNaN},
  };
  for (const Case &c : cases) {
    float got = FloatOf(Call({c.call, Bits(c.x), Bits(c.y)}));
    // A NaN may carry different bits, so any NaN will do. The rest are compared bit by bit,
    // because 0 == -0 would hide a lost sign.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.call << " " << c.x;
    } else {
      EXPECT_EQ(Bits(got), Bits(c.expected)) << c.call << " " << c.x << " gives " << got;
    }
  }
  // Results are the float's bit pattern sign-extended.
  EXPECT_EQ(Call({G_FLOOR, Bits(-2.0f)}), intptr_t(int32_t(Bits(-2.0f))));
}

TEST_F(MathCallsTest, VectorCallsAndSnapping) {
  UseNative();
  // Halves round to the even neighbour: 0.5 to 0, 1.5 to 2 and -2.5 to -2.
  float v[3] = {0.5f, 1.5f, -2.5f};
  Call({G_SNAP_VECTOR, intptr_t(v)});
  EXPECT_EQ(Bits(v[0]), Bits(0.0f));
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], -2);
  // -0.5 keeps its sign as -0, and 1e10 is already whole but too large for a 32-bit integer, so it
  // must pass through unchanged.
  float w[3] = {-0.5f, 2.4999f, 1e10f};
  Call({G_SNAP_VECTOR, intptr_t(w)});
  EXPECT_EQ(Bits(w[0]), Bits(-0.0f));
  EXPECT_EQ(w[1], 2);
  EXPECT_EQ(w[2], 1e10f);

  float left[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // Swaps the first two columns of left and doubles the third: out[0][0] is 1*0 + 2*1 + 3*0 = 2
  // and out[2][2] is 9*2 = 18. With the operands exchanged out[0][0] would be 4, so the order is
  // checked too.
  float right[3][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 2}};
  float out[3][3];
  Call({G_MATRIX_MULTIPLY, intptr_t(left), intptr_t(right), intptr_t(out)});
  EXPECT_EQ(out[0][0], 2);
  EXPECT_EQ(out[0][1], 1);
  EXPECT_EQ(out[2][2], 18);

  const float angles[3] = {0, 90, 0};
  float forward[3], up[3];
  // The right vector is passed as null, which the call accepts as not wanted.
  Call({G_ANGLE_VECTORS, intptr_t(angles), intptr_t(forward), 0, intptr_t(up)});
  EXPECT_NEAR(forward[1], 1, 1e-6);
  EXPECT_NEAR(up[2], 1, 1e-6);

  const float source[3] = {0, 0, 1};
  float perp[3];
  Call({G_PERPENDICULAR_VECTOR, intptr_t(perp), intptr_t(source)});
  EXPECT_NEAR(perp[0] * perp[0] + perp[1] * perp[1] + perp[2] * perp[2], 1, 1e-6);
  EXPECT_NEAR(perp[2], 0, 1e-6);

  EXPECT_EQ(DropMessage([&] { Call({G_SNAP_VECTOR, 0}); }), "G_SNAP_VECTOR: NULL address");
}

TEST_F(MathCallsTest, TextOfNumbers) {
  UseNative();
  char text[64];
  struct Case {
    int call;
    intptr_t value;
    const char *text;
  };
  const Case cases[] = {
      {G_INT_TO_TEXT, INT_MIN, "-2147483648"},
      {G_INT_TO_TEXT, 0, "0"},
      {G_FLOAT_TO_TEXT, Bits(1.5f), "1.500000"},
      {G_FLOAT_TO_TEXT, Bits(-0.0f), "-0.000000"},
      {G_FLOAT_TO_TEXT, Bits(-FLT_MAX), "-340282346638528859811704183484516925440.000000"},
  };
  for (const Case &c : cases) {
    // The filler makes a missing terminator show up as trailing x's in the comparison. The longest
    // text, for -FLT_MAX, takes 47 characters and the terminator.
    memset(text, 'x', sizeof(text));
    EXPECT_EQ(Call({c.call, intptr_t(text), c.value}), intptr_t(strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(MathCallsTest, RealTimeFillsTheNineFields) {
  UseNative();
  gameTime_t record;
  // A field the call leaves unwritten keeps this pattern and fails the comparison below.
  memset(&record, 0x5A, sizeof(record));
  time_t before = time(nullptr);
  intptr_t seconds = Call({G_REAL_TIME, intptr_t(&record)});
  time_t after = time(nullptr);
  ASSERT_GE(seconds, intptr_t(int32_t(before)));
  ASSERT_LE(seconds, intptr_t(int32_t(after)));
  // The expected fields come from the returned second, not from a new clock reading, so a tick
  // between the calls cannot break the test.
  time_t when = time_t(seconds);
  tm local = {};
  localtime_r(&when, &local);
  const int32_t expected[9] = {local.tm_sec,  local.tm_min,  local.tm_hour,
                               local.tm_mday, local.tm_mon,  local.tm_year,
                               local.tm_wday, local.tm_yday, local.tm_isdst};
  EXPECT_EQ(memcmp(&record, expected, sizeof(expected)), 0);
}

// ---- Memory calls and guards, bytecode module ----
// The machine's smallest data segment is 128 KB (its program stack alone
// takes 96 KB), so the edge is at the module's own mask, 0x1FFFF.

class GuardTest : public GameModuleTest {
 protected:
  // The module's segment moved into a block the test owns, with a canary
  // right after the module's allocation (segment and slack).
  void SetUp() override {
    GameModuleTest::SetUp();
    UseBytecode();
    // The addresses written out in the tests below rely on this mask.
    ASSERT_EQ(Mask(), 0x1FFFFu);
    alloc_ = size_t(svGame.vm->dataAlloc);
    // Everything is filled with the canary value first; the copy then overwrites the first alloc_
    // bytes and leaves the last 256 as the canary.
    block_.assign(alloc_ + kCanaryBytes, 0xA5);
    memcpy(block_.data(), svGame.vm->dataBase, alloc_);
    hunkBase_ = svGame.vm->dataBase;
    svGame.vm->dataBase = block_.data();
  }
  void TearDown() override {
    // The segment pointer goes back before the base class tears the module down, since block_
    // belongs to the test and not to the module.
    if (svGame.vm) svGame.vm->dataBase = hunkBase_;
    svSectors = {};
    CM_ResetForTests();
    GameModuleTest::TearDown();
  }
  static void LoadArena() {
    xorm_test::MapFile map = ArenaMap().Build();
    int checksum = 0;
    CM_LoadMapBuffer("maps/arena.bsp", (const byte *)map.bytes.data(), int(map.bytes.size()),
                     &checksum);
    SV_ResetWorldSectors();
  }
  // Sees only writes beyond the whole allocation. A write into the slack goes unnoticed here,
  // which is what the test of unguarded results needs.
  bool CanaryIntact() const {
    for (size_t i = alloc_; i < block_.size(); ++i) {
      if (block_[i] != 0xA5) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kCanaryBytes = 256;
  std::vector<byte> block_;
  size_t alloc_ = 0;
  byte *hunkBase_ = nullptr;
};

TEST_F(GuardTest, SixteenByteBuffersAtTheSegmentsEnd) {
  Text(0x100, "maps");
  Text(0x110, "bsp");
  // Twenty characters, more than the 16 asked for, so STRNCPY has real text for its whole buffer.
  Text(0x120, "0123456789abcdefghij");
  memset(At(0x200), 0, 24);  // mins and maxs at the origin
  struct Call_ {
    const char *name;
    std::function<std::vector<intptr_t>(intptr_t)> args;
  };
  // Each entry builds a call that uses 16 bytes at the given address; the entity list does so with
  // 4 numbers of 4 bytes.
  const Call_ calls[] = {
      {"ARGV",
       [](intptr_t at) {
         return std::vector<intptr_t>{G_ARGV, 0, at, 16};
       }},
      {"FILE_READ",
       [](intptr_t at) {
         return std::vector<intptr_t>{G_FILE_READ, at, 16, 1};
       }},
      {"FILE_LIST",
       [](intptr_t at) {
         return std::vector<intptr_t>{G_FILE_LIST, 0x100, 0x110, at, 16};
       }},
      {"ENTITIES_IN_BOX",
       [](intptr_t at) {
         return std::vector<intptr_t>{G_ENTITIES_IN_BOX, 0x200, 0x20C, at, 4};
       }},
      {"MEMSET",
       [](intptr_t at) {
         return std::vector<intptr_t>{G_MEMSET, at, 0, 16};
       }},
      {"STRNCPY",
       [](intptr_t at) {
         return std::vector<intptr_t>{G_STRNCPY, at, 0x120, 16};
       }},
  };
  for (const Call_ &c : calls) {
    // 0x1FFEF plus 16 is 0x1FFFF, equal to the mask, and passes. One byte higher the sum is
    // 0x20000 and the call is refused.
    EXPECT_EQ(DropMessage([&] { Call(c.args(Mask() - 16)); }), "<none>") << c.name;
    EXPECT_EQ(DropMessage([&] { Call(c.args(Mask() - 15)); }), kBypass) << c.name;
  }
  // A list count whose byte size would wrap 32 bits is refused too.
  EXPECT_EQ(DropMessage([&] {
              // 0x40000001 numbers of 4 bytes make 0x100000004, which cut to 32 bits would look
              // like a harmless 4.
              Call({G_ENTITIES_IN_BOX, 0x200, 0x20C, 0x300, 0x40000001});
            }),
            kBypass);
  // A negative count is a drop for a bytecode module, whereas the native module above gets an
  // empty list.
  EXPECT_EQ(DropMessage([&] { Call({G_ENTITIES_IN_BOX, 0x200, 0x20C, 0x300, -1}); }), kBypass);
  EXPECT_TRUE(CanaryIntact());
}

TEST_F(GuardTest, UnguardedResultsAtTheLastAddressStayInTheSlack) {
  LoadArena();
  const float start[3] = {-256, 0, 64}, end[3] = {-200, 0, 64};
  memcpy(At(0x100), start, sizeof(start));
  memcpy(At(0x10C), end, sizeof(end));
  const uint32_t last = Mask();
  // Only the first byte of each result lies inside the segment. G_FLOAT_TO_TEXT must stay last,
  // because its text is read back from the shared address after the loop.
  const std::vector<intptr_t> calls[] = {
      {G_TRACE, last, 0x100, 0, 0, 0x10C, ENTITYNUM_NONE, -1},
      {G_TRACE_CAPSULE, last, 0x100, 0, 0, 0x10C, ENTITYNUM_NONE, -1},
      {G_GET_USERCMD, 0, last},
      {G_REAL_TIME, last},
      {G_SNAP_VECTOR, last},
      {G_INT_TO_TEXT, last, INT_MIN},
      {G_FLOAT_TO_TEXT, last, Bits(-FLT_MAX)},
  };
  for (const auto &args : calls) {
    EXPECT_EQ(DropMessage([&] { Call(args); }), "<none>") << args[0];
  }
  EXPECT_STREQ((char *)At(last), "-340282346638528859811704183484516925440.000000");
  EXPECT_TRUE(CanaryIntact());
}

TEST_F(GuardTest, QueriesReadOnlyEntityRecordsInsideTheSegment) {
  LoadArena();
  constexpr uint32_t kEntities = 0x1000, kSize = sizeof(gameEntity_t);
  // Registers an array of 16 records at 0x1000, through which a query gets from an entity number
  // to its record.
  Call({G_LOCATE_GAME_DATA, kEntities, 16, kSize, 0x3000, 520});
  auto place = [&](uint32_t at, int number, float x) {
    auto *e = (gameEntity_t *)At(at);
    e->s.number = number;
    e->contents = CONTENTS_SOLID;
    e->currentOrigin[0] = x;
    e->currentOrigin[2] = 64;
    e->maxs[0] = e->maxs[1] = e->maxs[2] = 8;
    Call({G_LINK_ENTITY, at});
  };
  // The address must be that of slot 3 in the registered array, since the query finds the record
  // by number and not by the address that was linked.
  place(kEntities + 3 * kSize, 3, -256);
  // Wide enough to cover x -256 and 256, so the second query meets both entities.
  const float mins[3] = {-400, -100, 0}, maxs[3] = {400, 100, 200};
  memcpy(At(0x100), mins, sizeof(mins));
  memcpy(At(0x10C), maxs, sizeof(maxs));
  EXPECT_EQ(Call({G_ENTITIES_IN_BOX, 0x100, 0x10C, 0x200, 8}), 1);
  EXPECT_EQ(*(int32_t *)At(0x200), 3);
  // Number 1023's record in the registered array would lie far past the
  // segment: the query refuses it rather than read there.
  place(0x8000, 1023, 256);
  EXPECT_EQ(DropMessage([&] {
              Call({G_ENTITIES_IN_BOX, 0x100, 0x10C, 0x200, 8});
            }),
            "SV_GameEntityOfSvEntity: bad number 1023");
}

TEST_F(GuardTest, MemoryCallsReturnTheModulesAddress) {
  Text(0x100, "abcdefgh");
  memset(At(0x200), 'x', 16);
  EXPECT_EQ(Call({G_STRNCPY, 0x200, 0x100, 4}), 0x200);
  EXPECT_EQ(std::string((char *)At(0x200), 8), "abcdxxxx");  // no terminator
  // The 8 characters are followed by zeros up to the count of 12, and the byte after that keeps
  // its x.
  EXPECT_EQ(Call({G_STRNCPY, 0x200, 0x100, 12}), 0x200);
  EXPECT_EQ(std::string((char *)At(0x200), 13), std::string("abcdefgh\0\0\0\0x", 13));

  EXPECT_EQ(Call({G_MEMSET, 0x300, 'q', 5}), 0x300);
  EXPECT_EQ(std::string((char *)At(0x300), 6), std::string("qqqqq\0", 6));
  EXPECT_EQ(Call({G_MEMCPY, 0x400, 0x100, 9}), 0x400);
  EXPECT_STREQ((char *)At(0x400), "abcdefgh");
  // Copying "abcdef" two bytes up gives "ab" + "abcdef", with the old terminator still in place. A
  // plain forward byte copy would read its own output and give "abababab".
  EXPECT_EQ(Call({G_MEMCPY, 0x102, 0x100, 6}), 0x102);  // overlapping ranges
  EXPECT_STREQ((char *)At(0x100), "ababcdef");

  struct Case {
    intptr_t dest, source, count;
  };
  const Case refused[] = {
      {0x100, 0x1FFF8, 16},  // the source leaves the segment
      {0x1FFF8, 0x100, 16},  // the destination leaves it
      {0x100, 0x200, 0x20000},
      {0x100, 0x20100, 4},  // an address beyond the mask
  };
  for (const Case &c : refused) {
    EXPECT_EQ(DropMessage([&] {
                Call({G_MEMCPY, c.dest, c.source, c.count});
              }),
              kBypass)
        << c.dest << " " << c.source;
  }
  // Address 0 counts as null for the module and gets its own message, although the four bytes lie
  // within the segment.
  EXPECT_EQ(DropMessage([&] { Call({G_MEMSET, 0, 0, 4}); }), "G_MEMSET: NULL address");
  EXPECT_TRUE(CanaryIntact());
}

}  // namespace
}  // namespace sv_test
