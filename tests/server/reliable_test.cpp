// The reliable-command ring and the formatted send.
#include "sv_fixture.h"

namespace sv_test {
namespace {

using ReliableTest = ServerRecordsTest;

TEST_F(ReliableTest, OnlyPrimedAndActiveClientsQueueIntoSlotsModulo64) {
  serverClient_t &connected = Client(0, CS_CONNECTED);
  serverClient_t &primed = Client(1, CS_PRIMED);
  SV_QueueReliableCommand(&connected, "print \"hi\"");
  EXPECT_EQ(connected.reliableSequence, 0);

  // Equal counters mean nothing is pending. The three commands get the numbers 63, 64 and 65, and
  // 64 and 65 wrap to places 0 and 1.
  primed.reliableSequence = primed.reliableAcknowledge = 62;
  for (const char *text : {"a", "b", "c"}) SV_QueueReliableCommand(&primed, text);
  EXPECT_EQ(primed.reliableSequence, 65);
  EXPECT_STREQ(primed.reliableCommands[63], "a");
  EXPECT_STREQ(primed.reliableCommands[0], "b");
  EXPECT_STREQ(primed.reliableCommands[1], "c");
}

TEST_F(ReliableTest, The65thUnacknowledgedCommandListsThePending) {
  serverClient_t &client = Client(2, CS_ACTIVE);
  client.reliableSequence = client.reliableAcknowledge = 100;
  // Fills the whole ring with numbers 101 to 164, which is still accepted without a word.
  for (int i = 1; i <= 64; ++i)
    SV_QueueReliableCommand(&client, ("cmd" + std::to_string(i)).c_str());
  EXPECT_EQ(Printed(), "");
  SV_QueueReliableCommand(&client, "refused");
  std::string expected = "===== pending server commands =====\n";
  for (int i = 1; i <= 64; ++i) {
    char line[64];
    snprintf(line, sizeof(line), "cmd %5d: cmd%d\n", 100 + i, i);
    expected += line;
  }
  expected += "cmd   165: refused\n";
  EXPECT_EQ(Printed(), expected);
  // 165 and 101 share place 37, so storing the refused text would have overwritten the oldest
  // command that is still unacknowledged.
  EXPECT_STREQ(client.reliableCommands[165 % 64], "cmd1");  // the refused text is not stored
}

TEST_F(ReliableTest, LongTextsReachOnlyClientsThatTakeThemCutTo1023) {
  serverClient_t &plain = Client(0, CS_ACTIVE);
  serverClient_t &taker = Client(1, CS_ACTIVE);
  taker.longCommands = 1;
  // 1022 characters is the longest text a plain client gets; the 1023 sent to it at the end are
  // dropped, even when it is addressed directly.
  std::string longest(1022, 'x');
  SV_SendCommandText(nullptr, "%s", longest.c_str());
  EXPECT_EQ(Queued(plain).size(), 1u);
  std::string tooLong(1100, 'y');
  // The text is 1101 characters with its final z, which the cut removes together with the last 77
  // y's.
  SV_SendCommandText(nullptr, "%sz", tooLong.c_str());
  EXPECT_EQ(Queued(plain).size(), 1u);
  ASSERT_EQ(Queued(taker).size(), 2u);
  EXPECT_EQ(Queued(taker).back(), std::string(1023, 'y'));

  SV_SendCommandText(&plain, "%s", std::string(1023, 'w').c_str());
  EXPECT_EQ(Queued(plain).size(), 1u);
}

TEST_F(ReliableTest, DedicatedEchoesBroadcastPrintsOnOneLine) {
  Client(0, CS_ACTIVE);
  SV_SendCommandText(nullptr, "print \"%s\"", "one\ntwo\n");
  EXPECT_EQ(Printed(), "");
  Cvar_SetString("dedicated", "1");
  // Newlines are echoed as a visible \n. Of the three sends in dedicated mode just this one is
  // echoed, as the others are no print or no broadcast, but all of them are queued, making four
  // with the first.
  SV_SendCommandText(nullptr, "print \"%s\"", "one\ntwo\n");
  SV_SendCommandText(nullptr, "cs 3 \"x\"");
  SV_SendCommandText(&svs.clients[0], "print \"direct\"");
  EXPECT_EQ(Printed(), "broadcast: print \"one\\ntwo\\n\"\n");
  EXPECT_EQ(Queued(svs.clients[0]).size(), 4u);
}

}  // namespace
}  // namespace sv_test
