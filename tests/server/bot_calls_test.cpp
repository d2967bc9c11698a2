// The bot system calls forwarded to the bot library: every row's slot,
// argument order and kinds, results, and the buffers guarded for bytecode.
#include <sstream>

#include "game_module_fixture.h"
#include "server/sv_bot_local.h"
#include "support/recording_botlib.h"

namespace sv_test {
namespace {

using xorm_test::RecordingBotLib;

// Number, export slot, argument kinds (i integer, a address, f float) and
// result (i, f, or 0 when the engine answers 0).
constexpr const char *kRows[] = {
    "202 123 aa i",
    "203 124 aai i",
    "204 125 a i",
    "205 130 f i",
    "206 131 a i",
    "207 132 ia i",
    "208 133 iaaa i",
    "300 17 ii i",
    "301 7 aaai i",
    "302 8 ia i",
    "303 0 ia 0",
    "304 1 - i",
    "305 2 iaa 0",
    "306 3 - f",
    "307 4 a i",
    "308 6 aaaai i",
    "309 9 a i",
    "310 10 i i",
    "311 11 iaai i",
    "312 12 iaa i",
    "313 13 iaa i",
    "314 14 iaa i",
    "315 15 i i",
    "316 16 iaii i",
    "317 20 a i",
    "318 21 aiaiiaaiifiii i",
    "400 23 ia 0",
    "401 24 ia 0",
    "402 22 ia 0",
    "403 25 ii 0",
    "404 26 i 0",
    "405 27 i 0",
    "406 28 i 0",
    "407 29 i 0",
    "408 30 i 0",
    "409 37 i 0",
    "410 31 i 0",
    "411 32 i 0",
    "412 33 i 0",
    "413 34 i 0",
    "414 35 i 0",
    "415 36 i 0",
    "416 38 ii 0",
    "417 39 i 0",
    "418 40 i 0",
    "419 41 iaf 0",
    "420 42 ia 0",
    "421 43 if 0",
    "422 44 ifa 0",
    "423 45 i 0",
    "500 46 af i",
    "501 47 i 0",
    "502 48 ii f",
    "503 49 iiff f",
    "504 50 ii i",
    "505 51 iiii i",
    "506 52 iiai 0",
    "507 53 - i",
    "508 54 i 0",
    "509 55 iia 0",
    "510 56 ii 0",
    "511 57 ia i",
    "512 58 i i",
    "513 59 iaiaaaaaaaa 0",
    "514 61 iaiiaaaaaaaa i",
    "515 62 i i",
    "516 63 iii 0",
    "517 65 aai i",
    "518 66 aai i",
    "519 67 aiai 0",
    "520 68 a 0",
    "521 69 ai 0",
    "522 70 iaa i",
    "523 71 ii 0",
    "524 72 iai 0",
    "525 73 i 0",
    "526 74 i 0",
    "527 76 ia 0",
    "528 77 i 0",
    "529 78 i 0",
    "530 79 i 0",
    "531 80 i 0",
    "532 81 iai 0",
    "533 82 ia i",
    "534 83 ia i",
    "535 84 iaai i",
    "536 85 iaaiaf i",
    "537 86 aa i",
    "538 87 iaaa i",
    "539 88 iaa i",
    "540 91 ii f",
    "541 93 - 0",
    "542 94 - 0",
    "543 95 ia i",
    "544 96 i 0",
    "545 98 ia 0",
    "546 100 i i",
    "547 101 i 0",
    "548 102 i 0",
    "549 103 aiai 0",
    "550 104 iafi i",
    "551 105 i 0",
    "552 106 i 0",
    "553 107 ai i",
    "554 108 iaifa i",
    "555 110 - i",
    "556 111 i 0",
    "557 112 ia 0",
    "558 114 ia i",
    "559 115 iia 0",
    "560 116 ia i",
    "561 117 - i",
    "562 118 i 0",
    "563 119 i 0",
    "564 120 iaaaa i",
    "565 97 iii 0",
    "566 99 if 0",
    "567 89 ia i",
    "568 90 aa i",
    "569 60 ia i",
    "570 64 iai 0",
    "571 75 ii 0",
    "572 109 aiaia i",
    "573 92 iif 0",
    "574 113 iafi 0",
    "575 19 aiaiiaii i",
    "576 18 aiaiiiiiiii i",
    "577 5 a i",
    "578 126 a i",
    "579 127 i i",
    "580 128 ia i",
    "581 129 iaa i",
};

// One parsed line of the table. kinds holds one letter per argument in call order, so its length
// is the argument count, and it is empty for calls that take none.
struct Row {
  int number, slot;
  std::string kinds;
  char result;
};

// Stream extraction splits the row at blanks, so a call without arguments needs the "-"
// placeholder: an empty column would shift the result into kinds. "304 1 - i" becomes number 304,
// slot 1, empty kinds and result 'i'.
Row ParseRow(const char *text) {
  Row row;
  std::istringstream in(text);
  std::string result;
  in >> row.number >> row.slot >> row.kinds >> result;
  if (row.kinds == "-") row.kinds.clear();
  row.result = result[0];
  return row;
}

// Copies the bit pattern instead of converting the value, because float arguments and results
// travel as plain 32-bit words. FloatBits(0.5f) is 0x3F000000, where a cast would give 0.
uint32_t FloatBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Puts the recorder in the library's place, so a test can look at what a system call handed over.
// The recorder is one instance shared by all tests, hence the reset before each and the detaching
// after it.
class BotCallsTest : public GameModuleTest {
 protected:
  void SetUp() override {
    GameModuleTest::SetUp();
    RecordingBotLib::Instance().Reset();
    SV_BotResetForTests(RecordingBotLib::Instance().Table());
  }
  void TearDown() override {
    SV_BotResetForTests(nullptr);
    GameModuleTest::TearDown();
  }
  static std::vector<xorm_test::BotLibCall> &Calls() { return RecordingBotLib::Instance().calls; }
};

// Argument n of a row: integers 2 + n (small enough to be element counts),
// addresses 0x1000 + 0x100 n holding a short text, floats 0.5 + n.
TEST_F(BotCallsTest, EveryRowReachesItsSlotWithItsArgumentsAndResult) {
  UseBytecode();
  for (const char *text : kRows) {
    Row row = ParseRow(text);
    SCOPED_TRACE(text);
    // Element 0 is the call number, so argument n of the row lands in args[n + 1], while the
    // library later sees it as args[n].
    std::vector<intptr_t> args{row.number};
    for (size_t n = 0; n < row.kinds.size(); ++n) {
      char kind = row.kinds[n];
      // Distinct addresses 0x100 apart make swapped arguments visible. The longest row, 318, has
      // 13 arguments, so the offsets stay below 0x1D00.
      uint32_t offset = 0x1000 + 0x100 * uint32_t(n);
      if (kind == 'a') Text(offset, "x");
      args.push_back(kind == 'a'   ? intptr_t(offset)
                     : kind == 'f' ? intptr_t(int32_t(FloatBits(0.5f + float(n))))
                                   : intptr_t(2 + n));
    }
    if (row.result == 'f') {
      RecordingBotLib::Instance().AnswerFloat(-2.5f);
    } else {
      // The answer is wider than 32 bits to show that the upper half is dropped: the low word
      // 0xFFFFFFFB must come back as -5. For rows with result 0 the same answer must not come
      // through at all.
      RecordingBotLib::Instance().Reset(intptr_t(0x1FFFFFFFBll));  // low word -5
    }
    Calls().clear();
    intptr_t result = Call(args);
    ASSERT_EQ(Calls().size(), 1u);
    const xorm_test::BotLibCall &call = Calls()[0];
    EXPECT_EQ(call.slot, row.slot);
    // Runs over the full argument array and not just the row's length, so that a value left over
    // from an earlier, longer call is noticed.
    for (size_t n = 0; n < size_t(BOTLIB_MAX_ARGS); ++n) {
      char kind = n < row.kinds.size() ? row.kinds[n] : '-';
      intptr_t got = call.args[n];
      if (kind == 'a') {
        // The module passes an offset into its data segment. The library has to receive the real
        // address of that byte, which At computes.
        EXPECT_EQ((const byte *)got, At(0x1000 + 0x100 * uint32_t(n))) << "argument " << n;
      } else if (kind == 'f') {
        EXPECT_EQ(uint32_t(got), FloatBits(0.5f + float(n))) << "argument " << n;
      } else if (kind == 'i') {
        EXPECT_EQ(got, intptr_t(2 + n)) << "argument " << n;
      } else {
        EXPECT_EQ(got, 0) << "argument " << n << " beyond the row";
      }
    }
    // A float result returns as its bit pattern, sign-extended from 32 bits: -2.5 is 0xC0200000, a
    // negative word.
    intptr_t expected = row.result == '0'   ? 0
                        : row.result == 'f' ? intptr_t(int32_t(FloatBits(-2.5f)))
                                            : intptr_t(-5);
    EXPECT_EQ(result, expected);
  }
}

// Buffer argument, count argument (0: a fixed size) and bytes per element.
struct GuardCase {
  int number;
  int buffer;
  int count;
  uint32_t unit;
};

// In {301, 3, 4, 4}, argument 3 is a buffer whose element count is argument 4, at 4 bytes each.
// Call 308 has two buffers sharing count argument 5, so it appears twice and each one is pushed
// over the end alone.
constexpr GuardCase kGuards[] = {
    {203, 2, 3, 1},  {311, 3, 4, 1},  {506, 3, 4, 1},    {519, 3, 4, 1}, {532, 2, 3, 1},
    {570, 2, 3, 1},  {210, 2, 3, 1},  {301, 3, 4, 4},    {308, 3, 5, 4}, {308, 4, 5, 12},
    {575, 6, 7, 24}, {576, 1, 0, 36}, {580, 2, 0, 1040},
};

// Each buffer placed so that one element (or the fixed record) passes the
// segment's end, the other addresses harmless: the call is refused before
// the library sees it.
TEST_F(BotCallsTest, BytecodeBuffersTheLibraryWritesAreGuarded) {
  UseBytecode();
  Text(0x100, "x");
  for (const GuardCase &guard : kGuards) {
    SCOPED_TRACE(guard.number);
    // Fourteen words hold the number and the 13 arguments of the longest row. Filling them with
    // 0x100 gives each argument that is not under test the address of a short text.
    std::vector<intptr_t> args(14, 0x100);
    args[0] = guard.number;
    args[1] = 0;  // client 0 for 210, an integer elsewhere
    if (guard.count) args[size_t(guard.count)] = 1;
    // Mask() + 1 is the first offset outside the segment, and the buffer's last byte is placed
    // exactly there. With a unit of 4 it starts at Mask() - 2 and covers Mask() - 2 to Mask() + 1,
    // one byte too far.
    args[size_t(guard.buffer)] = intptr_t(Mask() + 1 - guard.unit + 1);
    Calls().clear();
    EXPECT_EQ(DropMessage([&] { Call(args); }), "program tried to bypass data segment bounds");
    EXPECT_TRUE(Calls().empty());
  }
  // A count that overflows 32 bits once multiplied is no way past the guard.
  EXPECT_EQ(DropMessage([&] {
              // 0x40000001 elements of 4 bytes are 0x100000004 bytes. Cut to 32 bits that is 4,
              // which would pass as a single element.
              Call({301, 0x100, 0x100, 0x100, 0x40000001});
            }),
            "program tried to bypass data segment bounds");
  // A text without a terminator before the segment's end.
  memset(At(Mask() - 3), 'x', 4);
  // The four letters fill the segment up to its last byte, so a search for the terminator would
  // have to leave it.
  EXPECT_EQ(DropMessage([&] {
              Call({204, intptr_t(Mask() - 3)});
            }),
            "program tried to bypass data segment bounds");
}

TEST_F(BotCallsTest, NativeBuffersAreHandedOverAsTheyAre) {
  UseNative();
  int32_t areas[4] = {};
  vec3_t box = {0, 0, 0};
  // A native module passes real addresses, and there is no segment to measure them against. Even a
  // count far above the four areas present goes through unchanged.
  EXPECT_EQ(Call({301, intptr_t(box), intptr_t(box), intptr_t(areas), 0x7FFFFFFF}), 0);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].args[2], intptr_t(areas));
  EXPECT_EQ(Calls()[0].args[3], 0x7FFFFFFF);
}

TEST_F(BotCallsTest, WithoutALibraryForwardedCallsAnswerZero) {
  UseBytecode();
  SV_BotResetForTests(nullptr);
  EXPECT_EQ(Call({BOTLIB_TEST, 1, 0, 0, 0}), 0);
  EXPECT_EQ(Call({BOTLIB_SHUTDOWN}), -1);
}

// Call 39: the points are guarded (12 bytes each) and copied; counts out of
// range create nothing and read nothing.
TEST_F(BotCallsTest, DebugPolygonCallsGuardAndCopyThePoints) {
  // The setting has to exist before the start below, which sets up the polygon records from it.
  Cvar_Get("bot_maxdebugpolys", "3", 0);
  SV_BotInitBotLib();
  UseBytecode();
  float points[6] = {1, 2, 3, 4, 5, 6};
  memcpy(At(0x200), points, sizeof(points));
  EXPECT_EQ(DropMessage([&] {
              // Two points take 24 bytes, so from Mask() - 20 they reach Mask() + 3. One point of
              // 12 bytes would still have fitted, which shows that the count enters the check.
              Call({G_DEBUG_POLYGON_CREATE, 7, 2, intptr_t(Mask() - 20)});
            }),
            "program tried to bypass data segment bounds");
  EXPECT_EQ(Call({G_DEBUG_POLYGON_CREATE, 7, 129, 0x200}), 0);
  EXPECT_EQ(Call({G_DEBUG_POLYGON_CREATE, 7, -1, 0x200}), 0);
  // Number 1 is the first one handed out, so the refused attempts above used up no record.
  EXPECT_EQ(Call({G_DEBUG_POLYGON_CREATE, 7, 2, 0x200}), 1);
  memset(At(0x200), 0, sizeof(points));  // the polygon keeps its own copy
  std::vector<float> drawn;
  // The callback is a lambda without captures and cannot reach the local vector. A static pointer
  // can be used without capture, and it is set anew before the walk.
  static std::vector<float> *sink;
  sink = &drawn;
  SV_BotForEachDebugPolygon([](int color, int count, const float *p) {
    sink->push_back(float(color));
    sink->insert(sink->end(), p, p + 3 * count);
  });
  EXPECT_EQ(drawn, (std::vector<float>{7, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Call({G_DEBUG_POLYGON_DELETE, 1}), 0);
  // Zero points are a valid polygon, so address 0 is accepted, and the record freed just above is
  // given out again as number 1.
  EXPECT_EQ(Call({G_DEBUG_POLYGON_CREATE, 8, 0, 0}), 1);
}

}  // namespace
}  // namespace sv_test
