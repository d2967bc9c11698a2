// Elementary actions: the input records of the clients, their bits, moves,
// views and weapon, the jump release, taking and resetting, and the text
// commands.
#include "botlib/ai/ai_local.h"
#include "support/bot_data_writer.h"
#include "support/botlib_host.h"

namespace {

using xorm_test::BotLibHost;

// Starts the library for each test and drops the start's messages, so a test sees only its own
// output. The helpers set a client's input through the slots and read the stored record back with
// Take.
class InputTest : public BotLibHost {
 protected:
  void SetUp() override {
    BotLibHost::SetUp();
    ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    TakePrints();
  }
  actioninput_t Take(int client, float thinktime = 0) {
    actioninput_t input;
    // The fill pattern shows whether the library wrote the record: a refused call leaves each byte
    // at 0x5A.
    memset(&input, 0x5A, sizeof(input));
    Call(44, {client, Word(thinktime), Word(&input)});
    return input;
  }
  void Move(int client, const float dir[3], float speed) {
    Call(41, {client, Word(dir), Word(speed)});
  }
  void Reset(int client) { Call(45, {client}); }
};

TEST_F(InputTest, SettersFillTheClientsRecord) {
  // Pairs each slot with the one bit it must set.
  const struct {
    int slot;
    uint32_t bit;
  } setters[] = {{26, 0x20000}, {27, 0x10000}, {28, 0x1},   {29, 0x2},   {30, 0x8},
                 {31, 0x20},    {32, 0x100},   {33, 0x200}, {34, 0x800}, {35, 0x1000},
                 {36, 0x2000},  {37, 0x80},    {39, 0x10},  {40, 0x8000}};
  for (auto [slot, bit] : setters) {
    // One reset is not enough after a jump, since it leaves the release flag 0x10000000 behind.
    // The second reset clears that.
    Reset(5);
    Reset(5);  // no jump left over from the row before
    Call(slot, {5});
    EXPECT_EQ(Take(5).actionflags, bit) << slot;
    // The neighbouring client must stay at 0, so the action reached only its own record.
    EXPECT_EQ(Take(4).actionflags, 0u) << slot;
  }
  Reset(5);
  Reset(5);
  Call(25, {5, 0x201});
  EXPECT_EQ(Take(5).actionflags, 0x201u);
  // Taking does not clear the record, so the walk bit 0x80000 joins the 0x201 that was already
  // read once.
  BotInputWalk(5);
  EXPECT_EQ(Take(5).actionflags, 0x80201u);

  const float dir[3] = {1, 0, 0}, angles[3] = {10, 20, 30};
  // Speeds are held to -400 to 400: 500 becomes 400, -1000 becomes -400, and 250 passes unchanged.
  Move(2, dir, 500);
  EXPECT_EQ(Take(2).speed, 400);
  Move(2, dir, -1000);
  EXPECT_EQ(Take(2).speed, -400);
  Move(2, dir, 250);
  Call(42, {2, Word(angles)});
  Call(38, {2, 7});
  Call(43, {2, Word(0.5f)});  // ends nothing
  actioninput_t taken = Take(2, 0.125f);
  EXPECT_EQ(taken.thinktime, 0.125f);
  EXPECT_EQ(taken.speed, 250);
  EXPECT_EQ(taken.dir[0], 1);
  EXPECT_EQ(taken.viewangles[2], 30);
  EXPECT_EQ(taken.weapon, 7);
  // The whole record is copied: the think time stays stored.
  EXPECT_EQ(memcmp(&taken, BotInputRecord(2), sizeof(taken)), 0);
}

TEST_F(InputTest, ResetKeepsViewAndWeaponAndReleasesAHeldJump) {
  const float dir[3] = {0, 1, 0}, angles[3] = {1, 2, 3};
  uint32_t jumpBits[3];
  // Jump is pressed again after each reset. Round one jumps, and its reset leaves the release
  // flag. That flag blocks the jump in round two, whose reset then clears it, so round three jumps
  // again.
  for (uint32_t &bits : jumpBits) {
    Call(39, {0});
    Call(28, {0});
    Move(0, dir, 300);
    Call(42, {0, Word(angles)});
    Call(38, {0, 4});
    bits = Take(0).actionflags & 0x10;
    Reset(0);
    actioninput_t after = Take(0);
    EXPECT_EQ(after.speed, 0);
    EXPECT_EQ(after.dir[1], 0);
    EXPECT_EQ(after.viewangles[1], 2);
    EXPECT_EQ(after.weapon, 4);
    // The exact value also proves that the action bit set by slot 28 is gone.
    EXPECT_EQ(after.actionflags, bits ? 0x10000000u : 0u);
  }
  EXPECT_EQ(jumpBits[0], 0x10u);
  EXPECT_EQ(jumpBits[1], 0u);
  EXPECT_EQ(jumpBits[2], 0x10u);
}

TEST_F(InputTest, CommandsGoOutAsTheClient) {
  Call(23, {3, Word("hello")});
  Call(24, {1, Word("on my way")});
  // Slot 22 sends the text as it is, while 23 and 24 put "say" and "say_team" in front.
  Call(22, {2, Word("team red")});
  // A message is never read as a format.
  Call(23, {3, Word("%s %n")});
  // Stops the test here if the count is off, because the loop below indexes four commands.
  ASSERT_EQ(Record().commands.size(), 4u);
  const std::pair<int, const char *> sent[] = {
      {3, "say hello"}, {1, "say_team on my way"}, {2, "team red"}, {3, "say %s %n"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Record().commands[i].client, sent[i].first);
    EXPECT_EQ(Record().commands[i].text, sent[i].second);
  }
}

// Clients outside "maxclients", and every client while the records do not
// exist, are ignored; taking leaves the destination untouched.
TEST_F(InputTest, ClientsOutsideTheRecordsAreIgnored) {
  const float dir[3] = {1, 1, 1};
  // Holds the same pattern that Take starts from, so equal bytes mean nothing was written.
  actioninput_t untouched;
  memset(&untouched, 0x5A, sizeof(untouched));
  // One below the range, the first past it with 64 clients, and the lowest integer.
  for (int client : {-1, 64, INT32_MIN}) {
    Call(28, {client});
    Call(39, {client});
    Move(client, dir, 100);
    Call(38, {client, 3});
    Reset(client);
    actioninput_t taken = Take(client, 1);
    EXPECT_EQ(memcmp(&taken, &untouched, sizeof(taken)), 0) << client;
  }
  // Client 63 is the last valid one, which pins the upper bound from the inside.
  actioninput_t last = Take(63, 2);
  EXPECT_EQ(last.thinktime, 2);

  // The stop removes the records, so even client 0 is now refused.
  Call(BOTLIB_SLOT_STOP);
  EXPECT_EQ(BotInputRecord(0), nullptr);
  Call(28, {0});
  actioninput_t taken = Take(0, 1);
  EXPECT_EQ(memcmp(&taken, &untouched, sizeof(taken)), 0);

  // A smaller count from the setting.
  Call(BOTLIB_SLOT_STORE_SETTING, {Word("maxclients"), Word("8")});
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  // With 8 clients the valid numbers are 0 to 7.
  EXPECT_NE(BotInputRecord(7), nullptr);
  EXPECT_EQ(BotInputRecord(8), nullptr);
}

}  // namespace

namespace {

// A module's address 0 reaches the library as no pointer: every operation
// that takes a text or a record does nothing with it.
TEST_F(InputTest, AbsentTextsAndRecordsAreIgnored) {
  const float dir[3] = {1, 2, 3};
  // Known values go in first, so the checks further down can tell an ignored call from one that
  // wrote zeros.
  Move(1, dir, 100);
  Call(42, {1, Word(dir)});
  // A move without a direction is dropped whole: the speed stays 100 and does not become 200.
  Move(1, nullptr, 200);
  Call(42, {1, 0});
  Call(44, {1, Word(1.0f), 0});
  for (int slot : {22, 23, 24}) Call(slot, {1, 0});
  EXPECT_TRUE(Record().commands.empty());
  actioninput_t taken = Take(1);
  EXPECT_EQ(taken.dir[2], 3);
  EXPECT_EQ(taken.speed, 100);
  EXPECT_EQ(taken.viewangles[1], 2);

  TakePrints();
  // The missing name fails like an unreadable file: the result is 0 and the message ends in an
  // empty name.
  EXPECT_EQ(Call(46, {0, Word(1.0f)}), 0);
  EXPECT_EQ(TakePrintText(), "2:couldn't load any skill from \n");
  int weapons = int(Call(117));
  EXPECT_EQ(Call(116, {weapons, 0}), BOTLIB_NO_WEAPON_WEIGHTS);
  EXPECT_EQ(TakePrintText(), "3:counldn't load \n4:couldn't load weapon config \n");
  xorm_test::BotDataWriter writer(base() + "/" + kGameDir);
  writer.Write("bots/g_w.c", "weight \"gauntlet\" return 5;\n");
  writer.Write("bots/default_c.c", "skill 1 { 0 \"name\" }\n");
  // Valid weights are needed first, so that the 0 for the absent inventory below cannot come from
  // missing weights.
  ASSERT_EQ(Call(116, {weapons, Word("bots/g_w.c")}), 0);
  // One entry is enough because the only weight is a constant and looks nothing up in the
  // inventory.
  int32_t inventory[1] = {};
  EXPECT_EQ(Call(114, {weapons, Word(inventory)}), 1);
  EXPECT_EQ(Call(114, {weapons, 0}), 0);
  Call(115, {weapons, 1, 0});
  int character = int(Call(46, {Word("bots/default_c.c"), Word(1.0f)}));
  // A real character is required here, or the string request below would stop at the handle and
  // never reach the absent buffer.
  ASSERT_GT(character, 0);
  TakePrints();
  // Asks for the string at index 0 with no buffer but a size of 16. The size alone must not lead
  // to a write.
  Call(52, {character, 0, 0, 16});
  EXPECT_EQ(TakePrintText(), "");
}

}  // namespace
