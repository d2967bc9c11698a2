// Chatting through a chat state: the console message queue over the shared
// message heap, type chats and reply chats composed into the outgoing
// text, and sending or taking that text.
#include <climits>
#include <cstring>

#include "botlib/aas.h"
#include "botlib/ai/ai_chat_local.h"
#include "botlib/ai/ai_local.h"
#include "core/strings.h"

namespace {

// Message handles run from 1 to this value and then start again at 1.
inline constexpr int MAX_MESSAGE_HANDLE = 8192;
// Added to the clock when a line is used; until that time is reached the line is not eligible
// again.
inline constexpr float CHAT_HOLD_TIME = 20.0f;

// Head of the free messages, linked through next and shared by all chat states, so one long queue
// can use up the supply of the others.
consolemsg_t *freeMessages;

// A setting is on when its number is not zero; an absent one reads as "0" and is off.
bool TestSetting(const char *name) { return BotSetting_NumberOrDefault(name, "0") != 0.0f; }

}  // namespace

// ---- The message heap ----

void BotCreateConsoleMessageHeap() {
  freeMessages = nullptr;
  float wanted = BotSetting_NumberOrDefault("max_messages", "1024");
  // Written as a negation so that a NaN is rejected too. The size is computed in double because
  // the byte count must fit an int before the conversions below. Returning here leaves the heap
  // empty, and appending then reports that.
  if (!(wanted >= 1.0f) || double(wanted) * sizeof(consolemsg_t) > double(INT_MAX)) return;
  int count = int(wanted);
  auto *heap =
      static_cast<consolemsg_t *>(BotMem_HunkAllocZeroed(int(count * sizeof(consolemsg_t))));
  if (!heap) return;
  // Runs backwards because each release pushes onto the head; the first message handed out is
  // therefore heap[0].
  for (int i = count - 1; i >= 0; --i) BotConsoleMessageRelease(&heap[i]);
}

// Null means the heap is used up. The message still carries old contents and a link into the free
// list, so the caller must set both links and the record.
consolemsg_t *BotConsoleMessageAlloc() {
  consolemsg_t *message = freeMessages;
  if (message) freeMessages = message->next;
  return message;
}

// The message must already be out of its queue, since both links are overwritten here.
void BotConsoleMessageRelease(consolemsg_t *message) {
  message->prev = nullptr;
  message->next = freeMessages;
  freeMessages = message;
}

void BotReleaseConsoleMessages(chatstate_t *state) {
  while (consolemsg_t *message = state->first) {
    // The next message is read before the release, which redirects that link into the free list.
    state->first = message->next;
    BotConsoleMessageRelease(message);
  }
  state->last = nullptr;
  state->messageCount = 0;
}

// Drops the list head and frees nothing. Queues must be emptied before this, or their later
// release would start the list again.
void BotForgetConsoleMessageHeap() { freeMessages = nullptr; }

// ---- The queue ----

void BotAppendConsoleMessage(int handle, int type, const char *text) {
  chatstate_t *state = BotChatStateByHandle(handle);
  if (!state || !text) return;
  consolemsg_t *message = BotConsoleMessageAlloc();
  if (!message) {
    botImport.Print(PRT_ERROR, "empty console message heap\n");
    return;
  }
  int last = state->lastMessageHandle;
  // A zeroed state gives 1 first, and 8192 is followed by 1. Zero is never handed out, because
  // BotPeekConsoleMessage returns it for an empty queue.
  state->lastMessageHandle = last >= MAX_MESSAGE_HANDLE || last < 0 ? 1 : last + 1;
  message->message.handle = state->lastMessageHandle;
  message->message.time = AAS_NavClock();
  message->message.type = type;
  Orv_strncpyz(message->message.text, text, sizeof(message->message.text));
  message->next = nullptr;
  // New messages join at the tail, so the queue keeps arrival order and a peek sees the oldest
  // one.
  message->prev = state->last;
  if (state->last)
    state->last->next = message;
  else
    state->first = message;
  state->last = message;
  state->messageCount++;
}

void BotDropConsoleMessage(int handle, int messageHandle) {
  chatstate_t *state = BotChatStateByHandle(handle);
  if (!state) return;
  // Removes the first message with this handle; an unknown handle changes nothing. A missing
  // neighbour means the message is at an end of the queue, so first or last is updated instead.
  // The release has to come after both, as it overwrites the links they read.
  for (consolemsg_t *m = state->first; m; m = m->next) {
    if (m->message.handle != messageHandle) continue;
    (m->prev ? m->prev->next : state->first) = m->next;
    (m->next ? m->next->prev : state->last) = m->prev;
    state->messageCount--;
    BotConsoleMessageRelease(m);
    return;
  }
}

// The message stays queued, so repeated calls give the same one until BotDropConsoleMessage is
// called with the returned handle. The record must have room for a whole botConsoleMessage_t.
int BotPeekConsoleMessage(int handle, void *record) {
  chatstate_t *state = BotChatStateByHandle(handle);
  if (!state || !state->first || !record) return 0;
  memcpy(record, &state->first->message, sizeof(botConsoleMessage_t));
  return state->first->message.handle;
}

int BotConsoleMessageCount(int handle) {
  chatstate_t *state = BotChatStateByHandle(handle);
  return state ? state->messageCount : 0;
}

// ---- Type chats ----

namespace {

// Names compare without regard to case. Null stands for a state with no chat loaded as well as for
// an unknown type.
chatfiletype_t *FindType(const chatstate_t *state, const char *name) {
  if (!state->chat) return nullptr;
  for (chatfiletype_t *type = state->chat->types; type; type = type->next) {
    if (!Orv_stricmp(type->name, name)) return type;
  }
  return nullptr;
}

int CountEligible(const chatline_t *lines, float now) {
  int count = 0;
  // The comparison adds 0 or 1. A line used at time 100 gets time 120 and counts again from
  // exactly 120.
  for (; lines; lines = lines->next) count += lines->time <= now;
  return count;
}

// Appends the given strings after the record's text, each setting its
// variable; a string is cut where it stops fitting, and one that starts
// beyond the text leaves its variable unset.
void AppendVariables(matchresult_t *match, const char *const strings[MAX_MATCH_VARIABLES]) {
  // With an empty text, "ab" and "cde" give "abcde" with offsets 0 and 2 and lengths 2 and 3. A
  // null string skips its variable, so a value captured by a template survives.
  size_t length = strlen(match->text);
  for (int i = 0; i < MAX_MATCH_VARIABLES; ++i) {
    if (!strings[i]) continue;
    matchvariable_t &v = match->variables[i];
    if (length >= sizeof(match->text) - 1) {
      // An offset of -1 marks the variable as unset, which BotCopyMatchVariable turns into an
      // empty string.
      v = {-1, {}, 0};
      continue;
    }
    size_t n = strnlen(strings[i], sizeof(match->text) - 1 - length);
    memcpy(match->text + length, strings[i], n);
    v.offset = int8_t(length);
    v.length = int32_t(n);
    length += n;
    match->text[length] = '\0';
  }
}

}  // namespace

// Prefers a random line that is not on hold. When all are on hold it falls back to the one whose
// hold ends first, so a type with messages does not go silent merely because its lines were used
// recently.
const char *BotSelectTypeMessage(chatstate_t *state, const char *typeName) {
  chatfiletype_t *type = FindType(state, typeName);
  if (!type) return nullptr;
  float now = AAS_NavClock();
  int count = CountEligible(type->messages, now);
  if (count > 0) {
    int n = BotChatPickIndex(count, BotChatRandom());
    for (chatline_t *line = type->messages; line; line = line->next) {
      if (line->time > now) continue;
      // Here n is the number of eligible lines still to pass. With n = 1 and lines A, B on hold
      // and C, A lowers n to 0, B is skipped by its time and C is returned.
      if (n-- > 0) continue;
      line->time = now + CHAT_HOLD_TIME;
      return line->text;
    }
    return nullptr;
  }
  // The line chosen here keeps its old time, so the fallback does not extend its hold.
  chatline_t *earliest = type->messages;
  for (chatline_t *line = type->messages; line; line = line->next) {
    if (line->time < earliest->time) earliest = line;
  }
  return earliest ? earliest->text : nullptr;
}

// If no message is found, the function returns before composing and the earlier outgoing text
// stays as it was. The strings v0 to v7 become variables 0 to 7 of an otherwise empty match
// record.
void BotComposeTypeChat(int handle, const char *type, int messageContext, const char *v0,
                        const char *v1, const char *v2, const char *v3, const char *v4,
                        const char *v5, const char *v6, const char *v7) {
  chatstate_t *state = BotChatStateByHandle(handle);
  if (!state || !state->chat || !type) return;
  const char *message = BotSelectTypeMessage(state, type);
  if (!message) return;
  const char *const strings[MAX_MATCH_VARIABLES] = {v0, v1, v2, v3, v4, v5, v6, v7};
  matchresult_t match{};
  AppendVariables(&match, strings);
  BotBuildChatMessage(state, message, BotChatContext(messageContext), &match, 0, 0);
}

int BotCountTypeMessages(int handle, const char *typeName) {
  chatstate_t *state = BotChatStateByHandle(handle);
  if (!state || !state->chat || !typeName) return 0;
  const chatfiletype_t *type = FindType(state, typeName);
  // This is the type's full count, including lines on hold.
  int count = type ? type->count : 0;
  if (TestSetting("bot_testichat")) {
    botImport.Print(PRT_MESSAGE, "%s has %d chat lines\n", typeName, count);
    botImport.Print(PRT_MESSAGE, "-------------------\n");
  }
  return count;
}

// ---- Reply chats ----

namespace {

bool KeyHolds(const replykey_t *key, const chatstate_t *state, const char *message,
              matchresult_t *match) {
  // The first kind flag that is set decides; the "&" and "!" bits are left for ReplyChatApplies to
  // interpret. The bot's name may occur anywhere in the message.
  if (key->flags & RCK_NAME) return Orv_stristr(message, state->name) != nullptr;
  // The search is turned round here: the bot's own name is looked for in the joined list, and the
  // message plays no part.
  if (key->flags & RCK_NAME_LIST) return Orv_stristr(key->text, state->name) != nullptr;
  if (key->flags & RCK_FEMALE) return state->gender == 1;
  if (key->flags & RCK_MALE) return state->gender == 2;
  if (key->flags & RCK_NEUTER) return state->gender == 0;
  // A template writes its variables into match as it goes, even when it fails in the end.
  if (key->flags & RCK_TEMPLATE) return BotMatchPiecesToText(key->pieces, match);
  // The search returns a position, and 0 is a hit at the very start, so the test must be >= 0.
  if (key->flags & RCK_STRING) return BotFindWholeWord(message, key->text, 0) >= 0;
  return false;
}

// Matched by a plain key and rejected by no "&" or "!" key.
bool ReplyChatApplies(const replychat_t *chat, const chatstate_t *state, const char *message,
                      matchresult_t *match) {
  // A holding "&" key merely avoids rejection. With plain "hello" and & "bot", "hello bot"
  // applies, while "bot" alone leaves matched false. The loop goes on after a match because a
  // later key may still reject the chat.
  bool matched = false;
  for (const replykey_t *key = chat->keys; key; key = key->next) {
    bool holds = KeyHolds(key, state, message, match);
    if ((key->flags & RCK_AND) && !holds) return false;
    if ((key->flags & RCK_NOT) && holds) return false;
    if (!(key->flags & (RCK_AND | RCK_NOT)) && holds) matched = true;
  }
  return matched;
}

chatline_t *StepToMessage(const replychat_t *chat, float now) {
  int count = CountEligible(chat->messages, now);
  // With all lines on hold n is 0 and the first line is used again. The result is null for a chat
  // without messages.
  int n = count > 0 ? BotChatPickIndex(count, BotChatRandom()) : 0;
  chatline_t *line = chat->messages;
  for (; line && n > 0; --n) line = line->next;
  return line;
}

}  // namespace

// Finds the applicable chat with the highest priority and composes one of its messages. Returns 1
// when a reply was composed and 0 otherwise, in which case the outgoing text is untouched.
int BotComposeReplyChat(int handle, const char *message, int messageContext, int variableContext,
                        const char *v0, const char *v1, const char *v2, const char *v3,
                        const char *v4, const char *v5, const char *v6, const char *v7) {
  chatstate_t *state = BotChatStateByHandle(handle);
  if (!state || !message) return 0;
  matchresult_t match{};
  Orv_strncpyz(match.text, message, sizeof(match.text));
  if (!botchat.replyChats) return 0;
  float now = AAS_NavClock();
  // Starting at -1 lets a chat of priority 0 win when nothing else applies.
  int bestPriority = -1;
  const replychat_t *best = nullptr;
  chatline_t *bestLine = nullptr;
  matchresult_t bestMatch{};
  for (const replychat_t *chat = botchat.replyChats; chat; chat = chat->next) {
    if (!ReplyChatApplies(chat, state, match.text, &match)) continue;
    // The comparison is strict, so among equal whole-number priorities the chat met first in the
    // list is kept.
    if (!(chat->priority > float(bestPriority))) continue;
    chatline_t *line = StepToMessage(chat, now);
    if (!line) continue;
    // The record is copied because chats tested later write their own variables into match.
    bestMatch = match;
    bestPriority = FloatToInt32(chat->priority);
    best = chat;
    bestLine = line;
  }
  if (!best) return 0;
  const char *const strings[MAX_MATCH_VARIABLES] = {v0, v1, v2, v3, v4, v5, v6, v7};
  // Must follow the search: the strings are appended to the text, and the keys have to be matched
  // against the message alone.
  AppendVariables(&bestMatch, strings);
  uint64_t mcontext = BotChatContext(messageContext), vcontext = BotChatContext(variableContext);
  if (!TestSetting("bot_testrchat")) {
    // Set only for the line really used, not for lines that were candidates during the search.
    bestLine->time = now + CHAT_HOLD_TIME;
    BotBuildChatMessage(state, bestLine->text, mcontext, &bestMatch, vcontext, 1);
    return 1;
  }
  // In test mode each message of the chosen chat is composed and printed, no line is put on hold,
  // and the last one remains as outgoing text.
  for (const chatline_t *line = best->messages; line; line = line->next) {
    BotBuildChatMessage(state, line->text, mcontext, &bestMatch, vcontext, 1);
    BotStripTildes(state->outgoing);
    botImport.Print(PRT_MESSAGE, "%s\n", state->outgoing);
  }
  return 1;
}

// ---- The outgoing text ----

int BotPendingChatLength(int handle) {
  chatstate_t *state = BotChatStateByHandle(handle);
  // Tildes are still counted here, as they are stripped when the text is sent or taken.
  return state ? int(strlen(state->outgoing)) : 0;
}

// Clears the text in both branches, so a second call without new text does nothing. With
// bot_testichat on, the text is printed instead of being sent as a client command.
void BotSendPendingChat(int handle, int client, int sendTo) {
  chatstate_t *state = BotChatStateByHandle(handle);
  if (!state || !state->outgoing[0]) return;
  BotStripTildes(state->outgoing);
  if (TestSetting("bot_testichat")) {
    botImport.Print(PRT_MESSAGE, "%s\n", state->outgoing);
  } else {
    // The longest prefix is "tell ", a number of up to 11 characters and a space, 17 in all, which
    // the 32 extra bytes cover.
    char command[MAX_MESSAGE_SIZE + 32];
    if (sendTo == 2)
      snprintf(command, sizeof(command), "tell %d %s", client, state->outgoing);
    else if (sendTo == 1)
      snprintf(command, sizeof(command), "say_team %s", state->outgoing);
    else
      snprintf(command, sizeof(command), "say %s", state->outgoing);
    BotClientCommand(state->client, command);
  }
  state->outgoing[0] = '\0';
}

void BotTakePendingChat(int handle, void *buffer, int size) {
  chatstate_t *state = BotChatStateByHandle(handle);
  if (!state || !buffer) return;
  BotStripTildes(state->outgoing);
  // A size below 1 copies nothing, yet the pending text is still cleared. A null buffer, by
  // contrast, leaves it pending.
  if (size >= 1) Orv_strncpyz(static_cast<char *>(buffer), state->outgoing, size);
  state->outgoing[0] = '\0';
}

void BotAssignChatGender(int handle, int gender) {
  chatstate_t *state = BotChatStateByHandle(handle);
  // Anything other than 1 or 2 becomes 0, so one of the three gender tests in KeyHolds fits each
  // bot.
  if (state) state->gender = gender == 1 || gender == 2 ? gender : 0;
}

void BotAssignChatName(int handle, const char *name, int client) {
  chatstate_t *state = BotChatStateByHandle(handle);
  if (!state) return;
  state->client = client;
  // A null name keeps the earlier one, although the client number has been updated. Longer names
  // are cut to the field.
  if (name) Orv_strncpyz(state->name, name, sizeof(state->name));
}
