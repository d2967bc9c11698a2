// Bot chat's hot paths: matching a console line against many templates, and
// building a message with random-string references and many synonym groups.
#include <benchmark/benchmark.h>

#include <string>

#include "botlib/ai/ai_chat_local.h"
#include "support/bot_data_writer.h"

namespace {

// Templates and Synonyms generate script text that Setup writes out and has the library read,
// once, into the shared botchat. Both benchmarks call Setup first and then work on what it loaded;
// it aborts if any of the three files gave nothing.
std::string Templates() {
  std::string text;
  for (int context = 0; context < 8; ++context) {
    text += std::to_string(1 << context) + " {\n";
    for (int i = 0; i < 25; ++i) {
      // Numbers run on across contexts, so each template's type is unique: context 7 with i = 24
      // gives 199, the last one.
      int n = context * 25 + i;
      text += "  0, \" verb" + std::to_string(n) + " \" | \" other" + std::to_string(n) +
              " \", 1, \" with \", 2 = (" + std::to_string(n) + ", 0);\n";
    }
    text += "}\n";
  }
  return text;
}

std::string Synonyms() {
  std::string text = "1 {\n";
  for (int i = 0; i < 50; ++i) {
    std::string n = std::to_string(i);
    text += "  [(\"word" + n + "\", 1), (\"alias" + n + "\", 1), (\"other" + n + "\", 2)]\n";
  }
  return text + "}\n";
}

void Setup() {
  static const serverBotImports_t imports = xorm_test::PlainBotImports();
  static bool once = [] {
    BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
    xorm_test::BotDataWriter writer;
    writer.Write("match.c", Templates());
    writer.Write("syn.c", Synonyms());
    writer.Write("rnd.c",
                 "greet = { \"hello there\"; \"hi alias3\"; \"good day\"; }\n"
                 "taunt = { \"you word7 fool\"; \"nice try\"; }\n"
                 "bye = { \"see you\"; \"later other12\"; }\n");
    botchat.templates = BotReadMatchTemplateFile("match.c");
    botchat.synonyms = BotReadSynonymFile("syn.c");
    botchat.randomStrings = BotReadRandomStringFile("rnd.c");
    return botchat.templates && botchat.synonyms && botchat.randomStrings;
  }();
  if (!once) abort();
}

// A 100-character line that only the last of the 200 templates matches.
void BM_MatchConsoleLine(benchmark::State &state) {
  Setup();
  std::string line = "SomePlayerName other199 AnotherPlayer with a rocket launcher";
  // The text above has 60 characters, so 40 marks are added. It must not grow past 100, because
  // the subtraction is unsigned.
  line += std::string(100 - line.size(), '!');
  matchresult_t match;
  for (auto _ : state) {
    // 0xFF has the bits of all eight contexts, 1 << 0 to 1 << 7, so no template is left out by
    // context.
    int matched = BotMatchMessage(line.c_str(), &match, 0xFF);
    benchmark::DoNotOptimize(matched);
  }
  // Confirms that the timed line really reached template 199.
  if (!BotMatchMessage(line.c_str(), &match, 0xFF) || match.type != 199) abort();
}
BENCHMARK(BM_MatchConsoleLine);

void BM_BuildChatMessage(benchmark::State &state) {
  Setup();
  chatstate_t chat{};
  matchresult_t match{};
  // A hex escape takes every hex digit after it; the r ends it here.
  const char message[] = "\x01rgreet\x01, \x01rtaunt\x01 and \x01rbye\x01 word1 alias2";
  for (auto _ : state) {
    BotBuildChatMessage(&chat, message, 1, &match, 0, 0);
    benchmark::DoNotOptimize(chat.outgoing);
  }
}
BENCHMARK(BM_BuildChatMessage);

}  // namespace
