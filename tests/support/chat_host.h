// The bot library host for the chat tests: chat files written below the
// game's "botfiles", settings stored through the library's slot, and the
// global chat lists left empty for the next test.
#pragma once

#include <string>

#include "botlib/ai/ai_chat_local.h"
#include "support/bot_data_writer.h"
#include "support/botlib_host.h"

namespace xorm_test {

class ChatHost : public BotLibHost {
 protected:
  void SetUp() override {
    BotLibHost::SetUp();
    botchat = {};
  }
  // Lists a test read itself are freed here; a started library frees its
  // own when it stops.
  void TearDown() override {
    BotReleaseMatchTemplates(botchat.templates);
    BotReleaseReplyChats(botchat.replyChats);
    botchat = {};
    BotLibHost::TearDown();
  }

  void Start() {
    ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    TakePrints();
  }
};

}  // namespace xorm_test
