// Bot characters: acquiring through the cache with its fallbacks, blends
// and their log, eviction, release, and the typed getters.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "botlib/ai/ai_local.h"
#include "support/bot_data_writer.h"
#include "support/botlib_host.h"
#include "support/byte_mutation.h"

namespace {

using xorm_test::BotDataWriter;
using xorm_test::BotLibHost;
using xorm_test::CharacterFlaw;
using xorm_test::CharacterRow;

// Drives the character slots of the library by number, 46 to 52, and judges a call by the handle
// or value it returns, the exact text it printed and the record behind the handle. The fixture
// writes a default character and a tester character that leave out different values, so a test can
// see which file a value came from. A test stores settings or replaces files first, then calls
// Start, then acquires handles and hands them to the getters or to Release. Prints gather in the
// host until taken, so an exact comparison needs them drained before the call under test.
constexpr const char *kCharsHeader =
    "#define C_NAME      0\n"
    "#define C_AIM       1\n"
    "#define C_PATIENCE  2\n"
    "#define C_NOTE      3\n";

// C_NOTE is set in skill 1 alone and C_PATIENCE grows by skill, so a merged record shows which of
// these blocks filled its gaps.
constexpr const char *kDefault =
    "#include \"bots/chars.h\"\n"
    "skill 1 { C_NAME \"default\" C_AIM 0.25 C_PATIENCE 10 C_NOTE \"plain\" }\n"
    "skill 4 { C_NAME \"default\" C_AIM 1.0  C_PATIENCE 40 }\n"
    "skill 5 { C_NAME \"default\" C_AIM 1.5  C_PATIENCE 50 }\n";

// Leaves out C_PATIENCE and C_NOTE, which must then come from the default. The pair 79 7 in skill
// 4 uses the highest index a record has, since 80 is refused as out of range.
constexpr const char *kTester =
    "#include \"bots/chars.h\"\n"
    "skill 1 { C_NAME \"tester\" C_AIM 0.1 }\n"
    "skill 4 { C_NAME \"tester\" C_AIM 0.4 79 7 }\n"
    "skill 5 { C_NAME \"tester\" C_AIM 0.5 }\n";

class CharacterTest : public BotLibHost {
 protected:
  // The files are written but the library is not started, which leaves a test free to store
  // settings or overwrite a file before it calls Start.
  void SetUp() override {
    BotLibHost::SetUp();
    Write("bots/chars.h", kCharsHeader);
    Write("bots/default_c.c", kDefault);
    Write("bots/tester_c.c", kTester);
  }

  // The prints of the start itself are dropped here, so the next TakePrintText holds only what the
  // test caused.
  void Start() {
    ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    TakePrints();
  }

  // Pointers and floats travel as argument words, which is what Word makes of them. A result of 0
  // means no character was given out; handles start at 1.
  int Acquire(const std::string &file, float skill) {
    return int(Call(46, {Word(file.c_str()), Word(skill)}));
  }
  void Release(int handle) { Call(47, {handle}); }
  float AsFloat(int handle, int index) { return FloatResult(Call(48, {handle, index})); }
  // The buffer starts empty because a failing get leaves it untouched, so an error comes back as
  // "" instead of stray bytes.
  std::string AsString(int handle, int index) {
    char buffer[256] = "";
    Call(52, {handle, index, Word(buffer), int(sizeof(buffer))});
    return buffer;
  }
  // Reads the record directly instead of through a slot. An empty slot gives -1, which keeps it
  // apart from a cached character with 0 uses.
  static int Uses(int handle) {
    const botchar_t *ch = BotCharacterSlot(handle);
    return ch ? ch->useCount : -1;
  }
  // A log that does not exist reads as "", the same as an empty one.
  std::string LogText() const {
    std::ifstream in(home() + "/" + kGameDir + "/botlib.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Requests are clamped to skills 1 to 5 and whole skills are read as they stand; a fraction or a
// gap is blended from the skills on either side. Floats are interpolated, while integers and
// strings come from the lower skill. Skill 2 lies a third of the way from 1 to 4, so the aim is
// 0.1 + 0.3 / 3 = 0.2, but patience stays 10 rather than becoming 20.
TEST_F(CharacterTest, AcquiringReadsBlendsAndCachesSkills) {
  Start();
  struct Row {
    float skill;
    float read;  // the skill of the record handed out
    const char *printed;
    float aim;
    int patience;
    const char *note;  // "" for unset
    // Skill 2 lacks this value because its lower end, skill 1, has none; skill 4.5 keeps the 7 of
    // skill 4 although skill 5 has none.
    int slot79;        // -1 for unset
  };
  const Row rows[] = {
      {0.2f, 1, "1:loaded skill 1 from bots/default_c.c\n1:loaded skill 1 from bots/tester_c.c\n",
       0.1f, 10, "plain", -1},
      {9, 5, "1:loaded skill 5 from bots/default_c.c\n1:loaded skill 5 from bots/tester_c.c\n",
       0.5f, 50, "", -1},
      {4, 4, "1:loaded skill 4 from bots/default_c.c\n1:loaded skill 4 from bots/tester_c.c\n",
       0.4f, 40, "", 7},
      {2, 2,
       "1:loaded skill 1 from bots/default_c.c\n1:loaded skill 1 from bots/tester_c.c\n"
       "1:loaded skill 4 from bots/default_c.c\n1:loaded skill 4 from bots/tester_c.c\n",
       0.2f, 10, "plain", -1},
      {4.5f, 4.5f,
       "1:loaded skill 4 from bots/default_c.c\n1:loaded skill 4 from bots/tester_c.c\n"
       "1:loaded skill 5 from bots/default_c.c\n1:loaded skill 5 from bots/tester_c.c\n",
       0.45f, 40, "", 7},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.skill);
    // Without this, records from earlier rows would answer from the cache and the load lines
    // expected below would not be printed.
    BotFreeAllCharacters();
    int handle = Acquire("bots/tester_c.c", row.skill);
    ASSERT_GT(handle, 0);
    // The default's line comes first because the default is read before the file that was asked
    // for, and its values then fill that file's gaps.
    EXPECT_EQ(TakePrintText(), row.printed);
    EXPECT_EQ(Uses(handle), 1);
    EXPECT_FLOAT_EQ(BotCharacterSlot(handle)->skill, row.read);
    EXPECT_EQ(AsString(handle, 0), "tester");
    EXPECT_NEAR(AsFloat(handle, 1), row.aim, 1e-6);
    EXPECT_EQ(Call(50, {handle, 2}), row.patience);
    // Looks at the slots directly, since a getter prints an error for an unset one. The type is
    // tested before the value is read because it tells which member of the value is in use.
    const botchar_t *ch = BotCharacterSlot(handle);
    EXPECT_STREQ(ch->c[3].type == CT_STRING ? ch->c[3].value.string : "", row.note);
    EXPECT_EQ(ch->c[79].type == CT_INTEGER ? ch->c[79].value.integer : -1, row.slot79);
  }
  // The blend is cached: the second request shares it.
  BotFreeAllCharacters();
  int first = Acquire("bots/tester_c.c", 2);
  TakePrints();
  // A cached blend is found at once and prints a single line, with no new lookup of the default or
  // of the two skills it was mixed from.
  EXPECT_EQ(Acquire("bots/tester_c.c", 2.0f), first);
  EXPECT_EQ(TakePrintText(), "1:loaded cached skill 2.000000 from bots/tester_c.c\n");
  EXPECT_EQ(Uses(first), 2);
}

TEST_F(CharacterTest, BlendsGoToTheLog) {
  // The log is kept in this directory, so it is made before the library starts.
  std::filesystem::create_directories(home() + "/" + kGameDir);
  Store("log", "1");
  Store("bot_developer", "1");
  Start();
  // A whole skill is no blend, so it must leave the log empty. It also puts skill 4 in the cache,
  // where the next request finds its upper end.
  Acquire("bots/tester_c.c", 4);
  EXPECT_EQ(LogText(), "");
  Acquire("bots/tester_c.c", 2);
  // The log shows the values after mixing and skips unset indices, so 79 does not appear although
  // skill 4 has it. It is read while the library is still running, so the text must have reached
  // the file by then.
  EXPECT_EQ(LogText(),
            "bots/tester_c.c\nskill 2.0\n{\n    0 tester\n    1 0.200000\n    2 10\n"
            "    3 plain\n}\n");
}

// Each file fails in its own way for the skill asked, and the request must still end with a usable
// character. The default is loaded first, so it is at hand when the file itself gives nothing.
TEST_F(CharacterTest, BrokenFilesFallBackAlongTheSteps) {
  Write("bots/three_c.c", "skill 3 { 0 \"three\" }\n");
  Write("bots/repeat_c.c",
        xorm_test::CharacterText({{1, 1, "0.5"}, {1, 2, "3"}}, CharacterFlaw::RepeatedIndex));
  Write("bots/past_c.c", xorm_test::CharacterText({{1, 1, "0.5"}}, CharacterFlaw::IndexPastEnd));
  // The flaw is in a later block, and the row asks for skill 4 to show that the unfinished block
  // is the one handed out.
  Write("bots/open_c.c", xorm_test::CharacterText({{1, 0, "\"open\""}, {4, 0, "\"four\""}},
                                                  CharacterFlaw::OpenBlock));
  // A brace stands where the value of index 0 belongs.
  Write("bots/value_c.c", "skill 1 { 0 { }\n");
  Start();
  const std::string defaultLoad = "1:loaded skill 1 from bots/default_c.c\n";
  struct Row {
    const char *file;
    float skill;
    // Value for bot_reloadcharacters. With "0" the fallback finds the default that this same
    // request has just cached; with "1" it loads it, and the last line loses the word cached.
    const char *reload;
    std::string printed;  // after the default's own load
    const char *name;     // of the character handed out
  };
  // A parse error gives up the whole file: repeat_c.c has a valid first value for index 1, yet the
  // result is the default and not a partly read character.
  const Row rows[] = {
      {"bots/three_c.c", 1, "0",
       "2:couldn't find skill 1 in bots/three_c.c\n"
       "1:loaded cached default skill 1 from bots/three_c.c\n",
       "default"},
      {"bots/three_c.c", 1, "1",
       "2:couldn't find skill 1 in bots/three_c.c\n"
       "1:loaded default skill 1 from bots/three_c.c\n",
       "default"},
      {"bots/repeat_c.c", 1, "1",
       "3:file bots/repeat_c.c, line 1: characteristic 1 already initialized\n"
       "2:couldn't find skill 1 in bots/repeat_c.c\n"
       "1:loaded default skill 1 from bots/repeat_c.c\n",
       "default"},
      {"bots/past_c.c", 1, "1",
       "3:file bots/past_c.c, line 1: characteristic index out of range [0, 80]\n"
       "2:couldn't find skill 1 in bots/past_c.c\n"
       "1:loaded default skill 1 from bots/past_c.c\n",
       "default"},
      {"bots/value_c.c", 1, "1",
       "3:file bots/value_c.c, line 1: expected integer, float or string, found {\n"
       "2:couldn't find skill 1 in bots/value_c.c\n"
       "1:loaded default skill 1 from bots/value_c.c\n",
       "default"},
      // A block cut off by the end of the text still counts.
      {"bots/open_c.c", 4, "0", "1:loaded skill 4 from bots/open_c.c\n", "four"},
      {"bots/none_c.c", 1, "1",
       "3:counldn't load bots/none_c.c\n2:couldn't find skill 1 in bots/none_c.c\n"
       "1:loaded default skill 1 from bots/none_c.c\n",
       "default"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.file);
    BotFreeAllCharacters();
    // Set after the records are freed and before the prints are drained, so that neither step can
    // add text to the comparison below.
    Store("bot_reloadcharacters", row.reload);
    TakePrints();
    int handle = Acquire(row.file, row.skill);
    ASSERT_GT(handle, 0);
    // The default is read at the skill requested, so the one row that asks for skill 4 gets a
    // different first line.
    std::string expectedDefault =
        row.skill == 4 ? "1:loaded skill 4 from bots/default_c.c\n" : defaultLoad;
    EXPECT_EQ(TakePrintText(), expectedDefault + row.printed);
    EXPECT_EQ(AsString(handle, 0), row.name);
  }
}

// The default is broken as well, because with a good one the request would fall back to it and
// succeed. Only the first error and the closing line are pinned; the attempts between them may
// print what they like.
TEST_F(CharacterTest, EveryStepFailingGivesNoCharacter) {
  Write("bots/default_c.c", "thing 1 { }\n");
  Write("bots/tester_c.c", "thing 1 { }\n");
  Start();
  EXPECT_EQ(Acquire("bots/tester_c.c", 1), 0);
  std::string printed = TakePrintText();
  EXPECT_NE(printed.find("3:file bots/default_c.c, line 1: unknown definition thing\n"),
            std::string::npos);
  const std::string last = "2:couldn't load any skill from bots/tester_c.c\n";
  // Guards the subtraction below: on a shorter text the unsigned difference would wrap and substr
  // would throw.
  ASSERT_GE(printed.size(), last.size());
  EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
}

// Names the record cannot hold are refused before any file is read.
TEST_F(CharacterTest, LongFileNamesAreRefused) {
  Start();
  std::string longName = xorm_test::LongBotFileName(64);
  Write(longName, kTester);
  EXPECT_EQ(Acquire(longName, 1), 0);
  // The refusal is the only print. Not even the default's load line appears, although an ordinary
  // request begins with it.
  EXPECT_EQ(TakePrintText(), "2:couldn't load any skill from " + longName + "\n");
  // The longest name the script reader opens below "botfiles/" is cached.
  std::string fits = xorm_test::LongBotFileName(54);
  Write(fits, kTester);
  int handle = Acquire(fits, 1);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(AsString(handle, 0), "tester");
  TakePrints();
  EXPECT_EQ(Acquire(fits, 1), handle);
  // A whole skill looks up the default again even when the file itself is cached, hence two lines
  // where a cached blend prints one.
  EXPECT_EQ(TakePrintText(),
            "1:loaded cached skill 1.000000 from bots/default_c.c\n"
            "1:loaded cached skill 1.000000 from " +
                fits + "\n");
}

// 127 characters of their own files and the default, each with a use.
class FullTableTest : public CharacterTest {
 protected:
  // Fills all 128 slots in a known order: the default gets handle 1 and Name(i) gets i + 2, so
  // Name(126) has handle 128. A fatal failure here keeps the test body from running on a table in
  // some other state.
  void SetUp() override {
    CharacterTest::SetUp();
    for (int i = 0; i < 127; ++i) Write(Name(i), "skill 1 { 0 \"n\" }\n");
    Write("bots/extra_c.c", "skill 1 { 0 \"extra\" }\n");
    Start();
    // Acquired by name so that it has a use of its own and cannot be evicted by the requests that
    // follow.
    ASSERT_EQ(Acquire("bots/default_c.c", 1), 1);
    for (int i = 0; i < 127; ++i) ASSERT_EQ(Acquire(Name(i), 1), i + 2);
    TakePrints();
  }
  static std::string Name(int i) { return "bots/n" + std::to_string(i) + "_c.c"; }
};

TEST_F(FullTableTest, NothingIsEvictedWhileEveryCharacterIsHeld) {
  // With no record to evict the request fails without any print, so the returned 0 is the only
  // sign of it.
  EXPECT_EQ(Acquire("bots/extra_c.c", 1), 0);
  EXPECT_EQ(TakePrintText(), "");
  // The default must also show one use, although it was looked up for each of the 127 other files.
  // Such a lookup leaves no use behind.
  for (int handle = 1; handle <= 128; ++handle) EXPECT_EQ(Uses(handle), 1);
}

TEST_F(FullTableTest, TheCharacterReleasedLongestAgoGoesFirst) {
  // Handles 6, 8 and 10 fall to no uses at 300, 200 and 100 ms.
  for (auto [handle, clock] : {std::pair{6, 300}, {8, 200}, {10, 100}}) {
    // Set before the release, because the release stamps the character with the current time.
    Record().clock = clock;
    Release(handle);
  }
  Record().clock = 1000;
  // The default's lookup empties handle 10 before it finds the default
  // cached; the new character takes that slot.
  int handle = Acquire("bots/extra_c.c", 1);
  EXPECT_EQ(handle, 10);
  EXPECT_EQ(AsString(handle, 0), "extra");
  // Both survive, so the request evicted one record only, although it looked up two characters.
  ASSERT_NE(BotCharacterSlot(6), nullptr);
  ASSERT_NE(BotCharacterSlot(8), nullptr);
  // Handle 8 belongs to Name(6), since the files begin at handle 2.
  EXPECT_STREQ(BotCharacterSlot(8)->filename, "bots/n6_c.c");
  // Then the next oldest.
  EXPECT_EQ(Acquire("bots/tester_c.c", 1), 8);
}

TEST_F(CharacterTest, ReleaseFreesOnlyWhatNobodyHolds) {
  Start();
  // Cached: two requests share one character, which outlives its releases.
  int shared = Acquire("bots/tester_c.c", 1);
  EXPECT_EQ(Acquire("bots/tester_c.c", 1), shared);
  EXPECT_EQ(Uses(shared), 2);
  // The setting changed while the character is held by two.
  Store("bot_reloadcharacters", "1");
  Release(shared);
  EXPECT_EQ(Uses(shared), 1);
  EXPECT_EQ(AsString(shared, 0), "tester");
  Release(shared);
  EXPECT_EQ(BotCharacterSlot(shared), nullptr);

  // Reloading: each request reads the file again.
  TakePrints();
  int a = Acquire("bots/tester_c.c", 1);
  int b = Acquire("bots/tester_c.c", 1);
  EXPECT_NE(a, b);
  std::string printed = TakePrintText();
  size_t first = printed.find("1:loaded skill 1 from bots/tester_c.c\n");
  ASSERT_NE(first, std::string::npos);
  // Searching from one past the first match proves that the line was printed twice, once per
  // request.
  EXPECT_NE(printed.find("1:loaded skill 1 from bots/tester_c.c\n", first + 1), std::string::npos);
  Release(a);
  EXPECT_EQ(BotCharacterSlot(a), nullptr);
  // The two records are separate, so freeing the first must not disturb the strings of the second.
  EXPECT_EQ(AsString(b, 0), "tester");

  // Without the setting a released character stays cached.
  Store("bot_reloadcharacters", "0");
  // Skill 4 is used because b still holds a record of this file at skill 1.
  int kept = Acquire("bots/tester_c.c", 4);
  Release(kept);
  // No uses and a filled slot together mean cached: the record stays until a request finds it
  // again or its slot is needed.
  EXPECT_EQ(Uses(kept), 0);
  EXPECT_NE(BotCharacterSlot(kept), nullptr);
}

TEST_F(CharacterTest, TypedGettersConvertCheckAndClamp) {
  Write("bots/types_c.c", "skill 1 { 0 \"a long string value\" 1 2.7 2 9 }\n");
  Start();
  int h = Acquire("bots/types_c.c", 1);
  ASSERT_GT(h, 0);
  TakePrints();
  // Each value selects one of the slots 48 to 51 in the switch below.
  enum Getter { F, BF, I, BI };
  struct Row {
    Getter getter;
    int handle, index;
    float min, max;  // the bounded getters
    float result;
    std::string printed;
  };
  // Conversion comes before clamping: 2.7 as an integer is 2, which the bounds 0 and 1 then cut to
  // 1. A wrong type, index, handle or pair of bounds gives 0 and not the nearer bound. Handles run
  // from 1 to 128, so 0 and 129 are out of range, while 5 is in range but empty and gets another
  // message.
  const Row rows[] = {
      {F, h, 1, 0, 0, 2.7f, ""},
      {F, h, 2, 0, 0, 9, ""},  // integer as float
      {I, h, 1, 0, 0, 2, ""},  // float toward zero
      {I, h, 2, 0, 0, 9, ""},
      {BF, h, 1, 3, 5, 3, ""},
      {BF, h, 2, 0, 5, 5, ""},
      {BI, h, 1, 0, 1, 1, ""},
      {BI, h, 2, 10, 20, 10, ""},
      {F, h, 0, 0, 0, 0, "3:characteristic 0 is not a float\n"},
      {I, h, 0, 0, 0, 0, "3:characteristic 0 is not an integer\n"},
      {F, h, 79, 0, 0, 0, "3:characteristic 79 is not initialized\n"},
      {I, h, 80, 0, 0, 0, "3:characteristic 80 does not exist\n"},
      {F, h, -1, 0, 0, 0, "3:characteristic -1 does not exist\n"},
      {BF, h, 0, -1, 1, 0, "3:characteristic 0 is not a float\n"},
      {BF, h, 1, 5, 3, 0, "3:cannot bound characteristic 1 between 5.000000 and 3.000000\n"},
      {BI, h, 1, 5, 3, 0, "3:cannot bound characteristic 1 between 5 and 3\n"},
      {F, 0, 1, 0, 0, 0, "4:character handle 0 out of range\n"},
      {I, 129, 1, 0, 0, 0, "4:character handle 129 out of range\n"},
      {BF, -1, 1, 0, 1, 0, "4:character handle -1 out of range\n"},
      {BI, 5, 1, 0, 1, 0, "4:invalid character 5\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.getter << " " << row.handle << " " << row.index);
    float result = 0;
    switch (row.getter) {
      case F:
        result = FloatResult(Call(48, {row.handle, row.index}));
        break;
      case BF:
        // The bounds go over as floats packed in words here, but as plain integers for the integer
        // getter below.
        result = FloatResult(Call(49, {row.handle, row.index, Word(row.min), Word(row.max)}));
        break;
      case I:
        result = float(Call(50, {row.handle, row.index}));
        break;
      case BI:
        result = float(Call(51, {row.handle, row.index, int(row.min), int(row.max)}));
        break;
    }
    EXPECT_FLOAT_EQ(result, row.result);
    EXPECT_EQ(TakePrintText(), row.printed);
  }

  // Strings: cut to the buffer; any error leaves the buffer as it was.
  char buffer[16];
  memset(buffer, '#', sizeof(buffer));
  // The size passed is 8, half the real buffer, so the text is cut to 7 characters and a
  // terminator, and byte 8 must keep its mark.
  Call(52, {h, 0, Word(buffer), 8});
  EXPECT_STREQ(buffer, "a long ");
  EXPECT_EQ(buffer[8], '#');
  struct StringRow {
    int handle, index, size;
    const char *printed;
  };
  // A size of zero or less is refused without a print, while the other rows name the cause.
  const StringRow failing[] = {
      {h, 1, 16, "3:characteristic 1 is not a string\n"},
      {h, 79, 16, "3:characteristic 79 is not initialized\n"},
      {h, -5, 16, "3:characteristic -5 does not exist\n"},
      {h, 0, 0, ""},
      {h, 0, -3, ""},
      {200, 0, 16, "4:character handle 200 out of range\n"},
  };
  for (const StringRow &row : failing) {
    memset(buffer, '#', sizeof(buffer));
    Call(52, {row.handle, row.index, Word(buffer), row.size});
    // The length is given explicitly because the marks have no terminator. All 16 bytes are
    // compared, so even a lone terminator written on failure would show.
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(16, '#')) << row.index;
    EXPECT_EQ(TakePrintText(), row.printed) << row.index;
  }
}

// A default file with skill 4 alone stands in for skill 5 too, so the
// blend at 4.5 mixes one character with itself: its values, never a
// division by zero.
TEST_F(CharacterTest, BlendingEqualSkillsCopiesTheFirst) {
  Write("bots/default_c.c", "#include \"bots/chars.h\"\nskill 4 { C_NAME \"d\" C_AIM 2.0 }\n");
  Start();
  int h = Acquire("bots/default_c.c", 4.5f);
  ASSERT_GT(h, 0);
  // The record carries the skill requested, although both of its sources have skill 4 and the
  // usual weight would be 0.5 / 0.
  EXPECT_FLOAT_EQ(BotCharacterSlot(h)->skill, 4.5f);
  EXPECT_EQ(AsFloat(h, 1), 2.0f);
}

// Damaged character files: any answer but never a read out of bounds, and
// every record read has only valid slots.
TEST_F(CharacterTest, SeededDamageNeverBreaksTheReader) {
  Start();
  // The extra block adds a hexadecimal number and an exponent, so the damage also reaches those
  // forms.
  const std::string good = std::string(kDefault) + "skill 2 { 4 \"x\" 5 0x10 6 1.5e3 }\n";
  // The fixed seed gives the same sequence of damage on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(79);
  for (int round = 0; round < 400; ++round) {
    Write("bots/damaged_c.c", xorm_test::MutateBytes(good, rng, {0, 79, 80, '{', '}', '"'}, 1));
    for (float skill : {-1.0f, 1.0f, 4.0f}) {
      // Calls the reader directly and bypasses the cache, so the caller owns the record and must
      // free it.
      botchar_t *ch = BotReadCharacterSkill("bots/damaged_c.c", skill);
      if (!ch) continue;
      for (const characteristic_t &c : ch->c) {
        // CT_STRING is the highest type a slot may hold; anything above it would be a slot that
        // was never set up.
        EXPECT_LE(c.type, CT_STRING);
        if (c.type == CT_STRING) {
          EXPECT_NE(c.value.string, nullptr);
        }
      }
      BotFreeCharacter(ch);
    }
  }
  TakePrints();
}

}  // namespace
