// Chat states behind handles 1..64, and chat set-up and shut-down, which
// load and free the global chat files.
#include "botlib/ai/ai_chat_local.h"

namespace {

// Handles index the array directly, hence the extra slot. A null entry is free.
chatstate_t *chatStates[MAX_CHAT_STATES + 1];  // slot 0 is never used

}  // namespace

chatstate_t *BotChatStateByHandle(int handle) {
  // The range test comes before the array is read. Both failures print and return null, so callers
  // must check.
  if (handle <= 0 || handle > MAX_CHAT_STATES) {
    botImport.Print(PRT_FATAL, "chat state handle %d out of range\n", handle);
    return nullptr;
  }
  if (!chatStates[handle]) {
    botImport.Print(PRT_FATAL, "invalid chat state %d\n", handle);
    return nullptr;
  }
  return chatStates[handle];
}

int BotCreateChatState() {
  for (int handle = 1; handle <= MAX_CHAT_STATES; ++handle) {
    if (chatStates[handle]) continue;
    chatStates[handle] = static_cast<chatstate_t *>(BotMem_AllocZeroed(sizeof(chatstate_t)));
    // Zero is no valid handle and reports a full table as well as a failed allocation, which
    // leaves the slot free.
    return chatStates[handle] ? handle : 0;
  }
  return 0;
}

void BotDestroyChatState(int handle) {
  chatstate_t *state = BotChatStateByHandle(handle);
  if (!state) return;
  BotReleaseStateChat(state);
  BotReleaseConsoleMessages(state);
  BotMem_Free(state);
  // Clearing the slot last makes the handle available again.
  chatStates[handle] = nullptr;
}

int BotChatSetUp() {
  botchat.synonyms = BotReadSynonymFile(BotSetting_StringOrDefault("synfile", "syn.c"));
  botchat.randomStrings = BotReadRandomStringFile(BotSetting_StringOrDefault("rndfile", "rnd.c"));
  botchat.templates = BotReadMatchTemplateFile(BotSetting_StringOrDefault("matchfile", "match.c"));
  if (BotSetting_NumberOrDefault("nochat", "0") == 0.0f) {
    botchat.replyChats = BotReadReplyChatFile(BotSetting_StringOrDefault("rchatfile", "rchat.c"));
  }
  BotCreateConsoleMessageHeap();
  return 0;
}

void BotChatShutDown() {
  // States go first: destroying them puts queued messages back on the free list, which is
  // forgotten afterwards. The other order would leave stale messages on it.
  for (int handle = 1; handle <= MAX_CHAT_STATES; ++handle) {
    if (chatStates[handle]) BotDestroyChatState(handle);
  }
  BotFreeChatCache();
  BotForgetConsoleMessageHeap();
  BotReleaseMatchTemplates(botchat.templates);
  BotReleaseReplyChats(botchat.replyChats);
  botchat = {};
}
