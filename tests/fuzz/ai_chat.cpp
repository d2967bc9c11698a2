// Chat files from outside: the same bytes read as a synonym, random-string,
// match-template, reply-chat and per-bot chat file.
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
  BotReleaseMatchTemplates(BotReadMatchTemplateFile("fuzz.c"));
  BotReleaseReplyChats(BotReadReplyChatFile("fuzz.c"));
  for (const char *name : {"tester", "other"}) {
    if (chatfile_t *chat = BotReadChatFile("fuzz.c", name)) BotFreeChatFile(chat);
  }
  botchat = {};
  xorm_test::ClearBotPlainHunk();
  return 0;
}
