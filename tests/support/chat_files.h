// Bot chat files for the chat tests, fuzz targets and benchmarks: the
// synonym, random-string, match-template, reply-chat and per-bot chat texts
// the tests read, and a seed search for a draw of exactly 1.
#pragma once

#include <cstdlib>
#include <string>

namespace xorm_test {

inline constexpr const char *kChatSynonyms =
    "#define SYN_ALL    1\n"
    "#define SYN_GREET  4\n"
    "SYN_ALL\n"
    "{\n"
    "  [(\"lantern\", 1), (\"lamp\", 1)]\n"
    "  SYN_GREET\n"
    "  {\n"
    "    [(\"hello\", 2), (\"hi\", 1), (\"greetings\", 1)]\n"
    "  }\n"
    "  [(\"quick\", 1), (\"fast\", 1)]\n"
    "}\n";

inline constexpr const char *kChatRandom =
    "greeting = { \"hello\"; \"hey\"; \"good day\"; }\n"
    "welcome  = { \"welcome, \", greeting; }\n";

inline constexpr const char *kChatMatch =
    "#define CTX_KILL  4\n"
    "#define CTX_CHAT  8\n"
    "#define CTX_SAYS  16\n"
    "#define MSG_CHAT  1\n"
    "#define MSG_KILL  3\n"
    "CTX_KILL\n"
    "{\n"
    "  0, \" was killed by \", 1 = (MSG_KILL, 0);\n"
    "}\n"
    "CTX_CHAT\n"
    "{\n"
    "  0, \": \", 1 = (MSG_CHAT, 0);\n"
    "}\n"
    "CTX_SAYS\n"
    "{\n"
    "  0, \" says: \", 1 = (MSG_CHAT, 1);\n"
    "  0, \" says\" | \" tells\", \": \", 1 = (MSG_CHAT, 2);\n"
    "}\n";

inline constexpr const char *kChatReply =
    "[\"hello\", name] = 4\n"
    "{\n"
    "  \"hi \", 0, \", welcome\";\n"
    "}\n"
    "[\"bye\", !\"never\"] = 2 { \"see you\"; }\n"
    "[(0, \" was killed by \", 1), male] = 3 { 1, \" got you, \", 0; }\n"
    "[<\"tester\", \"other\">, \"thanks\"] = 1.5 { \"any time\"; }\n"
    "[&name, !male] = 1 { \"only prefixed keys\"; }\n";

inline constexpr const char *kTesterChat =
    "chat \"other\"\n"
    "{\n"
    "  type \"greeting\" { \"not me\"; }\n"
    "  type \"nested\" { \"a\"; }\n"
    "}\n"
    "chat \"tester\"\n"
    "{\n"
    "  type \"greeting\" { \"hello all\"; \"hi \", 0; welcome; }\n"
    "  type \"farewell\" { \"bye\"; nolist; }\n"
    "}\n";

// A seed after which the first draw of the library's random value is
// exactly 1 ((rand() AND 0x7FFF) == 0x7FFF); 0 when none is found.
inline unsigned SeedForFullDraw() {
  for (unsigned seed = 1; seed < 20000000; ++seed) {
    srand(seed);
    if ((rand() & 0x7FFF) == 0x7FFF) return seed;
  }
  return 0;
}

}  // namespace xorm_test
