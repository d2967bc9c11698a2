// The reply-chat file: key sets on incoming console messages and on the
// bot, each with a priority and the messages a bot may answer with.
#include <cstring>

#include "botlib/ai/ai_chat_local.h"
#include "core/strings.h"

namespace {

// The key and its text share one zeroed block, with the text placed right behind the struct, so a
// single free releases both. Fields not set here stay zero, so next and pieces start out null.
// Named and template keys pass "" and still get a valid one-byte text.
replykey_t *NewKey(int flags, const char *text) {
  size_t length = strlen(text) + 1;
  auto *key = static_cast<replykey_t *>(BotMem_AllocZeroed(int(sizeof(replykey_t) + length)));
  if (!key) return nullptr;
  key->flags = flags;
  key->text = reinterpret_cast<char *>(key + 1);
  memcpy(key->text, text, length);
  return key;
}

// "<" strings separated by "," ">", joined by backslashes into at most 255
// characters.
bool ReadNameList(scriptSource_t *source, char *joined) {
  // The buffer must hold MAX_MESSAGE_SIZE characters. Starting it empty also marks the first name,
  // which goes in without a backslash before it.
  joined[0] = '\0';
  scriptToken_t token;
  for (;;) {
    if (!Source_RequireKind(source, TT_STRING, 0, &token)) return false;
    Token_StripQuotes(token.string);
    // Counts the backslash as well: with "ab" already joined and "cd" next, needed is 2 + 1 + 2 =
    // 5. The limit is one below the buffer size to leave room for the terminator, and it is
    // checked before either strcat runs.
    size_t needed = strlen(joined) + (joined[0] ? 1 : 0) + strlen(token.string);
    if (needed > size_t(MAX_MESSAGE_SIZE - 1)) {
      Source_ReportError(source, "name list longer than %d characters", MAX_MESSAGE_SIZE - 1);
      return false;
    }
    if (joined[0]) strcat(joined, "\\");
    strcat(joined, token.string);
    if (Source_AcceptString(source, ">")) return true;
    // After a comma the loop demands another string, so an empty list or a comma just before ">"
    // is an error.
    if (!Source_RequireString(source, ",")) return false;
  }
}

// Zero means the word is not a named key, which is how ReadKey tells the two apart.
int NamedKeyFlag(const char *name) {
  if (!strcmp(name, "name")) return RCK_NAME;
  if (!strcmp(name, "female")) return RCK_FEMALE;
  if (!strcmp(name, "male")) return RCK_MALE;
  if (!strcmp(name, "it")) return RCK_NEUTER;
  return 0;
}

// One key after its optional prefix; none after an error.
replykey_t *ReadKey(scriptSource_t *source, int flags) {
  scriptToken_t token;
  if (!Source_RequireToken(source, &token)) return nullptr;
  // Only an unquoted word can be a named key. The same word in quotes is a TT_STRING token and
  // becomes a text key further down.
  if (token.type == TT_NAME && NamedKeyFlag(token.string)) {
    return NewKey(flags | NamedKeyFlag(token.string), "");
  }
  if (BotTokenIs(token, TT_PUNCTUATION, "(")) {
    matchpiece_t *pieces = BotParseMatchPieces(source, ")");
    if (!pieces) return nullptr;
    replykey_t *key = NewKey(flags | RCK_TEMPLATE, "");
    // The key takes ownership of the pieces. When no key could be allocated nothing else refers to
    // them, so they are released at once.
    if (key)
      key->pieces = pieces;
    else
      BotReleaseMatchPieces(pieces);
    return key;
  }
  if (BotTokenIs(token, TT_PUNCTUATION, "<")) {
    char joined[MAX_MESSAGE_SIZE];
    if (!ReadNameList(source, joined)) return nullptr;
    return NewKey(flags | RCK_NAME_LIST, joined);
  }
  if (token.type == TT_STRING) {
    Token_StripQuotes(token.string);
    return NewKey(flags | RCK_STRING, token.string);
  }
  Source_ReportError(source, "unknown key %s", token.string);
  return nullptr;
}

// The opening "[" has already been consumed by BotReadReplyChatFile. On failure the keys read so
// far stay on the chat, where the final release finds them.
bool ReadKeys(scriptSource_t *source, replychat_t *chat) {
  while (!Source_AcceptString(source, "]")) {
    int flags = 0;
    // A key takes at most one prefix. In "&!" the second sign is left for ReadKey, which reports
    // it as an unknown key.
    if (Source_AcceptString(source, "&"))
      flags = RCK_AND;
    else if (Source_AcceptString(source, "!"))
      flags = RCK_NOT;
    replykey_t *key = ReadKey(source, flags);
    if (!key) return false;
    // Adding at the head reverses the file order. Whether a chat applies does not depend on that
    // order, but the order in which templates write their variables does.
    key->next = chat->keys;
    chat->keys = key;
    // The result is ignored, so the comma is optional between keys and also accepted before the
    // closing "]".
    Source_AcceptString(source, ",");
  }
  return true;
}

// Uses the same single-block layout as NewKey. The time field is the moment from which the line
// counts as eligible, as CountEligible compares it with the clock.
chatline_t *NewChatLine(const char *text) {
  size_t length = strlen(text) + 1;
  auto *line = static_cast<chatline_t *>(BotMem_AllocZeroed(int(sizeof(chatline_t) + length)));
  if (!line) return nullptr;
  line->text = reinterpret_cast<char *>(line + 1);
  memcpy(line->text, text, length);
  line->time = CHAT_LINE_INITIAL_TIME;
  return line;
}

// Expects "=", a priority number and messages in braces. Empty braces are accepted; such a chat
// has no line for StepToMessage to return and is passed over when a reply is chosen.
bool ReadReplyMessages(scriptSource_t *source, replychat_t *chat) {
  scriptToken_t token;
  if (!Source_RequireString(source, "=")) return false;
  if (!Source_RequireKind(source, TT_NUMBER, 0, &token)) return false;
  chat->priority = token.floatvalue;
  if (!Source_RequireString(source, "{")) return false;
  char text[MAX_MESSAGE_SIZE];
  while (!Source_AcceptString(source, "}")) {
    if (!BotParseChatMessage(source, text)) return false;
    chatline_t *line = NewChatLine(text);
    if (!line) return false;
    line->next = chat->messages;
    chat->messages = line;
    chat->count++;
  }
  return true;
}

bool ReadReplyChat(scriptSource_t *source, replychat_t **chats) {
  auto *chat = static_cast<replychat_t *>(BotMem_AllocZeroed(sizeof(replychat_t)));
  if (!chat) return false;
  // The chat joins the list before anything is read into it, so a failure halfway leaves it
  // reachable for BotReleaseReplyChats. Adding at the head also puts later chats in the file first
  // when replies are searched.
  chat->next = *chats;
  *chats = chat;
  if (!ReadKeys(source, chat)) return false;
  // Needs the complete key list, since keys are judged against each other. It only prints warnings
  // and does not stop the load.
  BotCheckReplyKeySet(source, chat->keys);
  return ReadReplyMessages(source, chat);
}

bool AnyAlternativeContains(const matchpiece_t *piece, const char *text) {
  for (const matchalt_t *alt = piece->alternatives; alt; alt = alt->next) {
    if (Orv_stristr(alt->text, text)) return true;
  }
  return false;
}

// A variable piece, or a string piece that holds the text, before the end.
bool TemplateLeavesRoom(const replykey_t *tmpl, const char *text) {
  for (const matchpiece_t *piece = tmpl->pieces; piece; piece = piece->next) {
    if (piece->kind == MT_VARIABLE) return true;
    // For the key "gun", a string piece "big gun" passes, while a template made of just "big" does
    // not.
    if (AnyAlternativeContains(piece, text)) return true;
  }
  return false;
}

bool HasVariable(const replykey_t *key) {
  for (const matchpiece_t *piece = key->pieces; piece; piece = piece->next) {
    if (piece->kind == MT_VARIABLE) return true;
  }
  return false;
}

// A template has to match the whole message, and an "&" string has to occur in that same message.
// A template with no place for the string cannot hold together with it, so each such template gets
// its own warning.
void CheckAndKey(scriptSource_t *source, const replykey_t *keys, const replykey_t *key) {
  for (const replykey_t *other = keys; other; other = other->next) {
    if (other == key || !(other->flags & RCK_TEMPLATE) || (other->flags & RCK_NOT)) continue;
    if (!TemplateLeavesRoom(other, key->text)) {
      Source_ReportWarning(source,
                           "one of the match templates does not leave space for the key %s with "
                           "the & prefix",
                           key->text);
    }
  }
}

// A "!" string rejects the chat when it occurs in the message. If it lies within text that another
// key looks for, the message that satisfies that key may also trigger the rejection.
void CheckNotKey(scriptSource_t *source, const replykey_t *keys, const replykey_t *key) {
  for (const replykey_t *other = keys; other; other = other->next) {
    if (other == key || (other->flags & RCK_NOT)) continue;
    if ((other->flags & RCK_STRING) && Orv_stristr(other->text, key->text)) {
      Source_ReportWarning(source, "the key %s with prefix ! is inside the key %s", key->text,
                           other->text);
    }
    if (!(other->flags & RCK_TEMPLATE)) continue;
    for (const matchpiece_t *piece = other->pieces; piece; piece = piece->next) {
      for (const matchalt_t *alt = piece->alternatives; alt; alt = alt->next) {
        if (!Orv_stristr(alt->text, key->text)) continue;
        Source_ReportWarning(source,
                             "the key %s with prefix ! is inside the match template string %s",
                             key->text, alt->text);
      }
    }
  }
}

}  // namespace

// The first pass gathers what the unprefixed keys offer; the second compares each prefixed string
// key with the rest of the set. Nothing is changed, and an empty set gets the first warning too.
void BotCheckReplyKeySet(scriptSource_t *source, const replykey_t *keys) {
  bool plainKey = false, plainVariables = false, plainString = false;
  for (const replykey_t *key = keys; key; key = key->next) {
    bool plain = !(key->flags & (RCK_AND | RCK_NOT));
    plainKey |= plain;
    if (plain && (key->flags & RCK_TEMPLATE) && HasVariable(key)) plainVariables = true;
    if (plain && (key->flags & RCK_STRING)) plainString = true;
  }
  // ReplyChatApplies sets its result only on a key without a prefix, so a set without one can
  // never apply.
  if (!plainKey) Source_ReportWarning(source, "all keys have a & or ! prefix");
  for (const replykey_t *key = keys; key; key = key->next) {
    if (!(key->flags & RCK_STRING)) continue;
    if (key->flags & RCK_AND) CheckAndKey(source, keys, key);
    if (key->flags & RCK_NOT) CheckNotKey(source, keys, key);
  }
  // The plain string alone can make the chat apply while the template fails, and then the
  // template's variables hold no proper values for the messages.
  if (plainVariables && plainString) {
    Source_ReportWarning(source,
                         "variables from the match template(s) could be invalid when outputting "
                         "one of the chat messages");
  }
}

// Each next pointer is saved before its block is freed. Texts need no free of their own because
// they lie inside the key and line blocks, but match pieces are separate. A null list is accepted.
void BotReleaseReplyChats(replychat_t *chats) {
  while (chats) {
    replychat_t *next = chats->next;
    for (replykey_t *key = chats->keys; key;) {
      replykey_t *nextKey = key->next;
      BotReleaseMatchPieces(key->pieces);
      BotMem_Free(key);
      key = nextKey;
    }
    for (chatline_t *line = chats->messages; line;) {
      chatline_t *nextLine = line->next;
      BotMem_Free(line);
      line = nextLine;
    }
    BotMem_Free(chats);
    chats = next;
  }
}

void BotCheckReplyMessages(const replychat_t *chats) {
  chatname_t *reported = nullptr;
  for (; chats; chats = chats->next) {
    for (const chatline_t *line = chats->messages; line; line = line->next) {
      // One list is handed from call to call across all chats, so it must not be freed until the
      // last line has been checked.
      reported = BotCheckChatMessageIntegrety(line->text, reported);
    }
  }
  BotFreeReportedNames(reported);
}

// Loading is all or nothing: one error releases the chats already read and gives null. An empty
// file also gives null, but with the "no rchats" message. The caller owns the list and releases it
// with BotReleaseReplyChats.
replychat_t *BotReadReplyChatFile(const char *filename) {
  Source_SetRootFolder("botfiles");
  scriptSource_t *source = Source_OpenFile(filename);
  if (!source) {
    botImport.Print(PRT_ERROR, "counldn't load %s\n", filename);
    return nullptr;
  }
  replychat_t *chats = nullptr;
  scriptToken_t token;
  bool ok = true;
  // Testing ok first keeps a further token from being read after a failure.
  while (ok && Source_NextToken(source, &token)) {
    if (!BotTokenIs(token, TT_PUNCTUATION, "[")) {
      Source_ReportError(source, "expected [, found %s", token.string);
      ok = false;
    } else {
      ok = ReadReplyChat(source, &chats);
    }
  }
  // Closing before the result is examined covers both the failed and the successful path.
  Source_Close(source);
  if (!ok) {
    BotReleaseReplyChats(chats);
    return nullptr;
  }
  botImport.Print(PRT_MESSAGE, "loaded %s\n", filename);
  if (botDeveloper) BotCheckReplyMessages(chats);
  if (!chats) botImport.Print(PRT_MESSAGE, "no rchats\n");
  return chats;
}
