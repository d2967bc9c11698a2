// Damaged replies to the browser: seeded edits of good master, info and
// status replies are taken or dropped, never read or written outside the
// lists and slots.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/byte_mutation.h"
#include "support/client_fixture.h"

namespace xorm_test {
namespace {

using BrowserReplyMutation = ClientFixture;

// The text may hold zero bytes, and std::string carries them through behind the four 0xFF bytes.
std::string Packet(const std::string &text) { return std::string(4, '\xFF') + text; }

std::vector<std::string> GoodReplies() {
  std::string records;
  for (int i = 0; i < 40; i++) records += std::string("\\\x7f\x01\x02", 4) + char(i) + "\x4e\x20";
  // The IPv6 record opens with a slash and holds sixteen address bytes, here ::1, then port 27960
  // (0x6d38).
  std::string sixRecord = "/" + std::string(15, '\0') + "\x01" + "\x6d\x38";
  return {
      Packet("getserversResponse" + records + "\\EOT"),
      Packet("getserversExtResponse" + sixRecord + records + "\\EOT"),
      Packet("infoResponse\n\\protocol\\71\\hostname\\one\\mapname\\arena\\clients\\3"),
      Packet("infoResponse\n\\protocol\\68\\sv_maxclients\\8" + std::string(1, '\0') + "more\n"),
      Packet("statusResponse\n\\sv_hostname\\two\\g_gametype\\0\n1 20 \"a\"\n2 30 \"b\"\n3\n"),
  };
}

TEST_F(BrowserReplyMutation, DamagedRepliesStayInsideTheListsAndSlots) {
  netaddress_t server{};
  server.type = ADDR_IP4;
  server.ip[0] = 127, server.ip[3] = 1;
  server.port = Swap16(27960);
  std::vector<std::string> good = GoodReplies();
  std::mt19937 rng(0xb0b);
  const std::vector<uint32_t> values = {0, 1, 0x2f, 0x5c, 0x0a, 0x7f, 0xff, 0xffff, 0x80000000u};
  Com_SetErrorClock(SpacedErrorClock);
  // The choices below repeat every 2, 3, 5, 7 and 11 rounds. These periods share no factor, so
  // 2310 rounds meet every combination, and 3000 cover that.
  for (int round = 0; round < 3000; round++) {
    if (round % 50 == 0) CL_ResetForTests();
    // Earlier packets may have changed these slots, so they are matched to the sender again before
    // the next reply.
    clb.masters[0] = server;
    clb.statuses[0].address = server;
    clb.statuses[0].print = round & 1;
    if (round % 7 == 0) {
      clb.pings[0].address = server;
      clb.pings[0].time = 0;
    }
    cls.pingUpdateSource = round % 3 ? AS_LOCAL : AS_GLOBAL;
    if (round % 11 == 0) cls.numglobalservers = -1;
    std::string bytes = MutateBytes(good[round % good.size()], rng, values, 1 + round % 2);
    std::vector<byte> exact(bytes.begin(), bytes.end());  // the sanitizer sees its end
    exact.resize(exact.size() + MSG_RECEIVE_SPARE);
    msg_t msg;
    MSG_Attach(&msg, exact.data(), int(exact.size()));
    // The spare bytes are room behind the message, not received data, so the size goes back to the
    // reply's own length.
    msg.size = int(bytes.size());
    // A damaged reply may end in ComAbort. That counts as dropping it, and the limits below must
    // hold even then.
    try {
      CL_HandlePacket(&server, &msg);
    } catch (const ComAbort &) {
    }
    // -1 is a legal count here: it marks a master request still waiting for its reply.
    ASSERT_GE(cls.numglobalservers, -1);
    ASSERT_LE(cls.numglobalservers, MAX_GLOBAL_SERVERS);
    ASSERT_GE(cls.numGlobalServerAddresses, 0);
    ASSERT_LE(cls.numGlobalServerAddresses, MAX_GLOBAL_SERVERS);
    ASSERT_LE(cls.numlocalservers, MAX_OTHER_SERVERS);
    const char *text = clb.statuses[0].text;
    size_t length = strnlen(text, MAX_SERVERSTATUS_TEXT);
    ASSERT_LT(length, size_t(MAX_SERVERSTATUS_TEXT));
    // Status text is stored with a backslash after its last part, so any other last character
    // means a reply was cut or stored wrongly.
    if (length) ASSERT_EQ(text[length - 1], '\\') << round;
    ASSERT_LT(strnlen(clb.pings[0].info, MAX_STRING_CHARS), size_t(MAX_STRING_CHARS));
  }
  Printed();
}

}  // namespace
}  // namespace xorm_test
