// Chat files from outside: the same bytes read as a synonym, random-string,
// match-template, reply-chat and per-bot chat file, and matched as a
// console line against the templates it may hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "botlib/ai/ai_chat_local.h"
#include "support/bot_script_writer.h"

namespace {

void Setup() {
  static const serverBotImports_t imports = xorm_test::PlainBotImports();
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (Setup(), true);
  if (!ready || size > (1 << 16)) return 0;
  xorm_test::BotMemoryFiles()["botfiles/fuzz.c"] = std::string((const char *)data, size);
  botchat.synonyms = BotReadSynonymFile("fuzz.c");
  botchat.randomStrings = BotReadRandomStringFile("fuzz.c");
  if (botchat.randomStrings) BotPickRandomString(botchat.randomStrings->name);
  botchat.templates = BotReadMatchTemplateFile("fuzz.c");
  std::string line((const char *)data, size < 300 ? size : 300);
  matchresult_t match;
  char variable[64];
  for (const char *text : {line.c_str(), "Player7 says: hi there", ""}) {
    if (BotMatchMessage(text, &match, -1)) {
      for (int i = 0; i < 8; ++i) BotMatchVariable(&match, i, variable, sizeof(variable));
    }
  }
  BotReleaseMatchTemplates(botchat.templates);
  BotReleaseReplyChats(BotReadReplyChatFile("fuzz.c"));
  for (const char *name : {"tester", "other"}) {
    if (chatfile_t *chat = BotReadChatFile("fuzz.c", name)) BotFreeChatFile(chat);
  }
  botchat = {};
  xorm_test::ClearBotPlainHunk();
  return 0;
}
