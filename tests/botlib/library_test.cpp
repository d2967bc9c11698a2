// The library's tables, life cycle, settings, log, guarded memory and
// checksum, reached through the export slots over the server's imports.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "botlib/aas_local.h"
#include "core/memory.h"
#include "support/botlib_host.h"

namespace {

// What chat set-up prints when the game has no chat files.
constexpr const char *kNoChatFiles =
    "3:counldn't load syn.c\n3:counldn't load rnd.c\n3:counldn't load match.c\n"
    "3:counldn't load rchat.c\n";

using xorm_test::BotLibHost;
using xorm_test::BotPrint;

// Drives the library as the server does, by slot number with arguments packed into words. Settings
// have to be stored before Start, which reads them, and Stop forgets them, so a test that starts
// again stores them again. Messages gather in the host's record until a test takes them, so a
// check also sees what earlier calls printed.
class LibraryTest : public BotLibHost {
 protected:
  intptr_t Store(const char *name, const char *value) {
    return Call(BOTLIB_SLOT_STORE_SETTING, {Word(name), Word(value)});
  }
  // The buffer is filled with # first, so a missing terminator or a write past size shows up in
  // the text. A size above 256 would overrun the buffer. The slot answers 0 for an unknown name
  // too, so the text alone tells the difference.
  std::string Read(const char *name, int size = 256) {
    char buffer[256];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(Call(124, {Word(name), Word(buffer), size}), 0);
    return std::string(buffer, strnlen(buffer, sizeof(buffer)));
  }
  intptr_t Start() { return Call(BOTLIB_SLOT_START); }
  intptr_t Stop() { return Call(BOTLIB_SLOT_STOP); }
  std::string LogPath() const { return home() + "/" + kGameDir + "/botlib.log"; }
};

// A table of its own whose print records, for the exchange alone.
std::vector<BotPrint> exchangePrints;
// Matches the import's variadic form and keeps the type beside the formatted text, which is cut at
// 255 characters.
void ExchangePrint(int type, const char *fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  exchangePrints.push_back({type, text});
}

TEST_F(LibraryTest, ExchangeChecksTheVersionAndFillsEverySlot) {
  // A copy of the server's table with one entry replaced, so the exchange's messages land in
  // exchangePrints and the server's own table is untouched.
  serverBotImports_t imports = *SV_BotImports();
  imports.Print = ExchangePrint;
  // One version below the expected 2 and one above, so a check that accepted newer or older
  // callers would fail.
  for (int version : {1, 3}) {
    exchangePrints.clear();
    EXPECT_EQ(BotLib_ExchangeTables(version, &imports), nullptr);
    ASSERT_EQ(exchangePrints.size(), 1u);
    EXPECT_EQ(exchangePrints[0].type, PRT_ERROR);
    EXPECT_EQ(exchangePrints[0].text,
              "Mismatched BOTLIB_API_VERSION: expected 2, got " + std::to_string(version) + "\n");
  }
  botLibraryExports_t *table = BotLib_ExchangeTables(2, &imports);
  ASSERT_NE(table, nullptr);
  // A caller indexes the table by slot number, so a null entry would be a call through a null
  // pointer.
  for (int slot = 0; slot < BOTLIB_EXPORT_SLOTS; ++slot) EXPECT_NE(table->slots[slot], nullptr);
  const intptr_t none[BOTLIB_MAX_ARGS] = {};
  EXPECT_EQ(table->slots[133](none), 0);
}

// The server's start-up exchanges with the real library.
TEST_F(LibraryTest, ServerGetsTheRealTable) {
  // Clears the server's table first, so the one found below must come from the start-up call.
  SV_BotResetForTests(nullptr);
  SV_BotInitBotLib();
  ASSERT_NE(SV_BotExports(), nullptr);
  // The array has the full argument count, with zeros after the two words in use.
  const intptr_t store[BOTLIB_MAX_ARGS] = {Word("weaponconfig"), Word("w.c")};
  EXPECT_EQ(SV_BotCallExport(BOTLIB_SLOT_STORE_SETTING, store), 0);
  // Stored in lower case and found in mixed case: names ignore case.
  EXPECT_STREQ(BotSetting_String("WeaponConfig"), "w.c");
  SV_BotResetForTests(nullptr);
}

TEST_F(LibraryTest, SettingsStoreAndReadBack) {
  EXPECT_EQ(Store("Log", "1"), 0);
  EXPECT_EQ(Read("log"), "1");
  // Differs from the first name in case alone, so it replaces that value and adds no second
  // setting.
  Store("LOG", "2");
  EXPECT_EQ(Read("log"), "2");
  EXPECT_EQ(Read("nothing"), "");
  Store("name", "abcdef");
  // The size counts the terminator: 4 leaves room for abc, and 1 for the zero alone.
  EXPECT_EQ(Read("name", 4), "abc");
  EXPECT_EQ(Read("name", 1), "");
  // A buffer size below 1 leaves the buffer alone.
  char buffer[4] = {'x', 'y', 'z', 'w'};
  EXPECT_EQ(Call(124, {Word("name"), Word(buffer), 0}), 0);
  EXPECT_EQ(Call(124, {Word("name"), Word(buffer), -3}), 0);
  // The buffer holds no terminator, so the comparison names its length.
  EXPECT_EQ(std::string(buffer, 4), "xyzw");
  EXPECT_TRUE(TakePrints().empty());
}

// The parser takes digits and one dot. A minus sign, a second dot or a letter turns the whole
// value into 0, not into its leading part: 1.x gives 0 and not 1.
TEST_F(LibraryTest, SettingNumbers) {
  const struct {
    const char *text;
    float value;
  } cases[] = {{"12", 12},   {"0.7", 0.7f}, {"3.25", 3.25f}, {"7.", 7},   {"-5", 0},
               {"1.2.3", 0}, {"1.x", 0},    {"", 0},         {".5", 0.5f}};
  for (const auto &c : cases) {
    EXPECT_FLOAT_EQ(BotSetting_ParseNumber(c.text), c.value) << c.text;
    Store("n", c.text);
    EXPECT_FLOAT_EQ(BotSetting_Number("N"), c.value) << c.text;
  }
  // Storing marks a setting as changed, and the mark stays until it is cleared.
  EXPECT_EQ(BotSetting_Changed("n"), 1);
  BotSetting_ClearChanged("n");
  EXPECT_EQ(BotSetting_Changed("n"), 0);
  // A read with a default creates the setting; the plain read does not.
  EXPECT_FLOAT_EQ(BotSetting_Number("missing"), 0);
  EXPECT_EQ(BotSetting_Find("missing"), nullptr);
  // The default is kept as text, so the string read below finds 4.5 as well.
  EXPECT_FLOAT_EQ(BotSetting_NumberOrDefault("missing", "4.5"), 4.5f);
  EXPECT_STREQ(BotSetting_String("missing"), "4.5");
}

TEST_F(LibraryTest, EntriesBeforeSetUpAreRefused) {
  // Stopping a library that was not started is refused without a message; the other entries below
  // name themselves in one.
  EXPECT_EQ(Stop(), 1);
  EXPECT_TRUE(TakePrints().empty());
  botEntityUpdate_t state{};
  EXPECT_EQ(Call(130, {Word(1.5f)}), 1);
  EXPECT_EQ(Call(131, {Word("q3dm1")}), 1);
  EXPECT_EQ(Call(132, {0, Word(&state)}), 1);
  EXPECT_EQ(TakePrintText(),
            "3:BotStartFrame: bot library used before being setup\n"
            "3:BotLoadMap: bot library used before being setup\n"
            "3:BotUpdateEntity: bot library used before being setup\n");
}

TEST_F(LibraryTest, StartStopAndTheEntries) {
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(TakePrintText(),
            "1:------- BotLib Initialization -------\n"
            "1:loaded weapons.c\n1:loaded items.c\n" +
                std::string(kNoChatFiles));
  // The start writes its defaults into the settings, so they can be read back though nobody stored
  // them.
  EXPECT_EQ(Read("maxclients"), "64");
  EXPECT_EQ(Read("maxentities"), "1024");
  EXPECT_EQ(botlib.maxClients, 64);
  EXPECT_EQ(aasworld.maxclients, 64);  // the navigation's own default is 128

  botEntityUpdate_t state{};
  // 1023 is the last valid number of 1024, so it passes the range check and fails on the missing
  // map with 3. The numbers just outside fail earlier, with 2.
  EXPECT_EQ(Call(132, {1023, Word(&state)}), 3);
  EXPECT_EQ(TakePrintText(), "1:AAS_UpdateEntity: not loaded\n");
  for (int bad : {1024, -1}) {
    EXPECT_EQ(Call(132, {bad, Word(&state)}), 2);
    EXPECT_EQ(TakePrintText(),
              "3:BotUpdateEntity: invalid entity number " + std::to_string(bad) + ", [0, 1023]\n");
  }
  // Without its navigation file the map loads no further.
  EXPECT_EQ(Call(131, {Word("q3dm1")}), 4);
  EXPECT_EQ(TakePrintText(),
            "1:------------ Map Loading ------------\n1:trying to load maps/q3dm1.aas\n"
            "4:can't open maps/q3dm1.aas\n");
  // A failed map load does not stop the frames: the time still moves on.
  EXPECT_EQ(Call(130, {Word(2.5f)}), 0);
  EXPECT_FLOAT_EQ(botlib.time, 2.5f);
  EXPECT_EQ(Call(133, {0, 0, 0, 0}), 0);

  EXPECT_EQ(Stop(), 0);
  // A second stop finds the library already down and is refused like one before any start.
  EXPECT_EQ(Stop(), 1);
  // The stop forgets the settings.
  EXPECT_EQ(Read("maxclients"), "");
}

TEST_F(LibraryTest, StoredLimitsAreWhatTheStartReads) {
  // Values stored before the start take the place of the defaults 1024 and 64.
  Store("maxentities", "16");
  Store("maxclients", "8");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(botlib.maxClients, 8);
  botEntityUpdate_t state{};
  EXPECT_EQ(Call(132, {16, Word(&state)}), 2);
  // The start's messages are still in the record, so just the last one is compared.
  EXPECT_EQ(TakePrints().back().text, "BotUpdateEntity: invalid entity number 16, [0, 15]\n");
  EXPECT_EQ(Call(132, {15, Word(&state)}), 3);
}

TEST_F(LibraryTest, LogOpensOnlyWhenAskedFor) {
  Store("bot_developer", "1");
  Store("log", "0");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(TakePrintText(),
            "1:------- BotLib Initialization -------\n"
            "1:loaded weapons.c\n1:loaded items.c\n" +
                std::string(kNoChatFiles));
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  // Its shutdown message is not taken here and so heads the next text compared.
  Stop();

  // Without the game directory under the home path the log cannot open.
  Store("bot_developer", "1");
  Store("log", "1");
  // A log that can't open is reported, yet the start still succeeds.
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(TakePrintText(),
            "1:AAS shutdown.\n3:can't open the log file botlib.log\n"
            "1:------- BotLib Initialization -------\n"
            "1:loaded weapons.c\n1:loaded items.c\n" +
                std::string(kNoChatFiles));
  Stop();

  // With the directory in place, the same two settings now open the log.
  std::filesystem::create_directories(home() + "/" + kGameDir);
  Store("bot_developer", "1");
  Store("log", "1");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(TakePrintText(),
            "1:AAS shutdown.\n1:Opened log botlib.log\n1:------- BotLib Initialization -------\n"
            "1:loaded weapons.c\n1:loaded items.c\n" +
                std::string(kNoChatFiles));
  EXPECT_TRUE(std::filesystem::exists(LogPath()));
  // The open log is kept and the second name refused.
  BotLog_Open("other.log");
  EXPECT_EQ(TakePrintText(), "3:log file botlib.log is already opened\n");
  // With a log still open, an empty name gets the usage line, so the name is checked before the
  // open file.
  BotLog_Open("");
  EXPECT_EQ(TakePrintText(), "1:openlog <filename>\n");

  // Minutes and seconds count from the start: 1 h 2 min 5.5 s.
  Call(130, {Word(3725.5f)});
  // Each timed line begins with a running number and ends in a carriage return and newline. The
  // minutes and seconds are totals, not remainders: 3725.5 seconds give hour 1, minute 62, second
  // 3725 and 50 hundredths.
  BotLog_TimedPrintf("%s", "first");
  BotLog_TimedPrintf("second %d", 2);
  // The plain form writes its text as given, without number, time or carriage return.
  BotLog_Printf("plain\n");
  // The stop closes the log, so its text is complete on disk before it is read.
  Stop();
  EXPECT_EQ(TakePrintText(), "1:AAS shutdown.\n1:Closed log botlib.log\n");
  // Binary mode keeps the carriage returns for the comparison.
  std::ifstream in(LogPath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "0   01:62:3725:50   first\r\n1   01:62:3725:50   second 2\r\nplain\n");
}

// The engine's free slot, recorded.
std::vector<void *> freed;

TEST_F(LibraryTest, GuardedBlocks) {
  serverBotImports_t imports = *SV_BotImports();
  // The lambda captures nothing, so it can serve as a plain function pointer; that is why the
  // record is a global.
  imports.Free = [](void *block) {
    freed.push_back(block);
    Z_Free(block);
  };
  // A new exchange hands the library the recording Free in place of the server's.
  ASSERT_NE(BotLib_ExchangeTables(2, &imports), nullptr);
  freed.clear();

  byte *zone = (byte *)BotMem_AllocZeroed(40);
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(std::vector<byte>(zone, zone + 40), std::vector<byte>(40, 0));
  BotMem_Free(zone);
  // The engine's block starts 8 bytes before the pointer handed out; those bytes hold the guard.
  EXPECT_EQ(freed, std::vector<void *>{zone - 8});

  byte *hunk = (byte *)BotMem_HunkAllocZeroed(24);
  ASSERT_NE(hunk, nullptr);
  uint64_t guard;
  memcpy(&guard, hunk - 8, 8);
  EXPECT_EQ(guard, 0x87654321u);
  // A hunk block is not passed to the engine's Free: the count checked below stays at 1, from the
  // zone block.
  BotMem_Free(hunk);
  byte *damaged = (byte *)BotMem_Alloc(16);
  // Flips one bit in the guard's last byte. The free must then leave the block alone, as it must
  // for null.
  damaged[-1] ^= 1;
  BotMem_Free(damaged);
  BotMem_Free(nullptr);
  EXPECT_EQ(freed.size(), 1u);
  // The same flip restores the guard, so the block can be freed after all and the count reaches 2.
  damaged[-1] ^= 1;
  BotMem_Free(damaged);
  EXPECT_EQ(freed.size(), 2u);
  EXPECT_EQ(BotMem_Available(), 0x40000000);

  // Past the map's mark the hunk is closed to the library.
  Hunk_Mark();
  EXPECT_EQ(xorm_test::DropMessage([] { BotMem_HunkAlloc(8); }),
            "SV_Bot_HunkAlloc: Alloc with marks already set");
  // Clears the hunk and its mark, so later tests can allocate from it.
  Hunk_Clear();
  TakePrints();
}

TEST(BotChecksum, Crc16) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0x29B1 is the well-known check value of the CCITT polynomial 0x1021 with start value 0xFFFF,
  // over the digits 1 to 9. With no bytes, or a negative length, the start value comes back.
  EXPECT_EQ(CRC16_Block(digits, 9), 0x29B1);
  EXPECT_EQ(CRC16_Block(digits, 0), 0xFFFF);
  EXPECT_EQ(CRC16_Block(digits, -4), 0xFFFF);
  uint16_t crc;
  CRC16_Init(&crc);
  // Splitting the digits 4 and 5 must give the same sum as one pass, and an empty piece must not
  // change it.
  CRC16_Continue(&crc, digits, 4);
  CRC16_Continue(&crc, digits + 4, 5);
  CRC16_Continue(&crc, digits, 0);
  EXPECT_EQ(CRC16_Value(crc), 0x29B1);
  // A clock reading can't be predicted, so just its sign is checked.
  EXPECT_GE(BotLib_CpuMilliseconds(), 0);
}

}  // namespace
