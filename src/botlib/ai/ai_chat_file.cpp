// Per-bot chats: the named chat of a chat file read into one zone block,
// the 64-entry cache that shares loaded chats between states, attaching a
// chat to a state, and the developer check of loaded messages.
#include <cstring>

#include "botlib/ai/ai_chat_local.h"
#include "botlib/ai/ai_local.h"
#include "core/strings.h"

namespace {

// Loads a named chat in two passes over its file: the first only adds up the memory needed, the
// second fills one block of exactly that size. Attaching a chat to a state looks in this table
// first and otherwise reads the file, then either enters the chat here or, with caching off,
// leaves it to the state alone. The chatCached flag of the state records which of the two owns the
// chat and so who frees it. In developer mode each chat read is also searched for random-string
// names that cannot be resolved.
ichatdata_t *chatCache[MAX_CHAT_CACHE];

// Both allocations are made in either pass, so that the measured size matches the filled one. In
// the measuring pass type is null, and the loop goes on without storing.
bool ReadTypeMessages(scriptSource_t *source, chatArena_t *arena, chatfiletype_t *type) {
  char text[MAX_MESSAGE_SIZE];
  while (!Source_AcceptString(source, "}")) {
    if (!BotParseChatMessage(source, text)) return false;
    auto *line = static_cast<chatline_t *>(BotArenaAlloc(arena, sizeof(chatline_t)));
    char *stored = BotArenaString(arena, text);
    if (arena->overflow) return false;
    if (!type) continue;
    line->text = stored;
    line->time = CHAT_LINE_INITIAL_TIME;
    // Each line is put at the head, so the list runs in the reverse order of the file.
    line->next = type->messages;
    type->messages = line;
    type->count++;
  }
  return true;
}

// The entries of the wanted chat up to its closing "}".
bool ReadChatTypes(scriptSource_t *source, chatArena_t *arena, chatfile_t *chat) {
  scriptToken_t token;
  for (;;) {
    if (!Source_RequireToken(source, &token)) return false;
    if (BotTokenIs(token, TT_PUNCTUATION, "}")) return true;
    if (!BotTokenIs(token, TT_NAME, "type")) {
      Source_ReportError(source, "expected type found %s", token.string);
      return false;
    }
    if (!Source_RequireKind(source, TT_STRING, 0, &token)) return false;
    Token_StripQuotes(token.string);
    if (!Source_RequireString(source, "{")) return false;
    auto *type = static_cast<chatfiletype_t *>(BotArenaAlloc(arena, sizeof(chatfiletype_t)));
    if (arena->overflow) return false;
    if (type) {
      Orv_strncpyz(type->name, token.string, sizeof(type->name));
      type->next = chat->types;
      chat->types = type;
    }
    if (!ReadTypeMessages(source, arena, type)) return false;
  }
}

// Skips a chat of another name: its braces must balance.
bool SkipChat(scriptSource_t *source) {
  scriptToken_t token;
  for (int depth = 1; depth > 0;) {
    if (!Source_RequireToken(source, &token)) return false;
    // Only punctuation tokens count, so a brace inside a quoted message does not upset the depth.
    if (BotTokenIs(token, TT_PUNCTUATION, "{")) ++depth;
    if (BotTokenIs(token, TT_PUNCTUATION, "}")) --depth;
  }
  return true;
}

// Goes through the whole file, not just up to the wanted chat, so an error further down fails the
// load too. The chat record has to be the first allocation, because the block is later freed
// through its address. Names compare without regard to case, and a second chat of the same name
// adds its types to the same record.
bool ChatPass(scriptSource_t *source, chatArena_t *arena, const char *wanted, chatfile_t **chat,
              bool *found) {
  *chat = static_cast<chatfile_t *>(BotArenaAlloc(arena, sizeof(chatfile_t)));
  *found = false;
  scriptToken_t token;
  while (Source_NextToken(source, &token)) {
    if (!BotTokenIs(token, TT_NAME, "chat")) {
      Source_ReportError(source, "unknown definition %s", token.string);
      return false;
    }
    if (!Source_RequireKind(source, TT_STRING, 0, &token)) return false;
    Token_StripQuotes(token.string);
    if (!Source_RequireString(source, "{")) return false;
    bool ours = !Orv_stricmp(token.string, wanted);
    if (!ours ? !SkipChat(source) : !ReadChatTypes(source, arena, *chat)) return false;
    *found |= ours;
  }
  return true;
}

bool IsFreeSlot(int index) { return !chatCache[index]; }

}  // namespace

// Types, messages and texts lie in the same block as the chat, so one free releases them together.
void BotFreeChatFile(chatfile_t *chat) { BotMem_Free(chat); }

chatfile_t *BotReadChatFile(const char *filename, const char *chatname) {
  chatArena_t arena{};
  chatfile_t *chat = nullptr;
  // Pass 0 runs with no block behind the arena and only counts bytes; pass 1 parses the file again
  // into the block.
  for (int fill = 0; fill < 2; ++fill) {
    Source_SetRootFolder("botfiles");
    scriptSource_t *source = Source_OpenFile(filename);
    if (!source) {
      botImport.Print(PRT_ERROR, "counldn't load %s\n", filename);
      BotMem_Free(arena.base);
      return nullptr;
    }
    bool found = false;
    bool ok = ChatPass(source, &arena, chatname, &chat, &found);
    if (ok && !found) {
      botImport.Print(PRT_ERROR, "couldn't find chat %s in %s\n", chatname, filename);
      ok = false;
    }
    // The file is opened twice, so it may have changed in between. Anything but an exactly filled
    // block is refused.
    if (ok && fill && !BotArenaFilled(&arena)) {
      Source_ReportError(source, "file changed while it was read");
      ok = false;
    }
    Source_Close(source);
    if (!ok) {
      BotMem_Free(arena.base);
      return nullptr;
    }
    if (!fill) {
      // The count of the first pass becomes the block's size, and used goes back to 0 so that the
      // second pass starts at the beginning.
      arena.base = static_cast<char *>(BotMem_AllocZeroed(int(arena.used)));
      if (!arena.base) return nullptr;
      arena.size = arena.used;
      arena.used = 0;
    }
  }
  botImport.Print(PRT_MESSAGE, "loaded %s from %s\n", chatname, filename);
  if (botDeveloper) BotCheckChatFileMessages(chat);
  return chat;
}

// ---- The cache ----

ichatdata_t *BotChatCacheEntry(int index) {
  return index >= 0 && index < MAX_CHAT_CACHE ? chatCache[index] : nullptr;
}

// States that share a cached chat are not told, so their chat must be released or attached anew
// before it is used again.
void BotFreeChatCache() {
  for (ichatdata_t *&entry : chatCache) {
    if (!entry) continue;
    BotFreeChatFile(entry->chat);
    BotMem_Free(entry);
    entry = nullptr;
  }
}

void BotReleaseStateChat(chatstate_t *state) {
  // Only a chat the state owns alone is freed. A cached one may be in use by other states and
  // stays with the table.
  if (state->chat && !state->chatCached) BotFreeChatFile(state->chat);
  state->chat = nullptr;
  state->chatCached = false;
}

namespace {

int AttachFailed(const char *filename, const char *chatname) {
  botImport.Print(PRT_FATAL, "couldn't load chat %s from %s\n", chatname, filename);
  return 8;
}

// The rule characters follow: a non-zero whole part means read afresh.
bool Caching() { return FloatToInt32(BotSetting_Number("bot_reloadcharacters")) == 0; }

}  // namespace

// The search compares both names exactly, including case. With caching off the table is neither
// searched nor filled, and the state becomes the owner of a fresh copy.
int BotAttachChatFile(int handle, const char *filename, const char *chatname) {
  chatstate_t *state = BotChatStateByHandle(handle);
  if (!state || !filename || !chatname) return 8;
  BotReleaseStateChat(state);
  // The cache keeps 63 characters and compares exactly: a longer name would
  // never be found again.
  if (strlen(filename) >= size_t(MAX_CHAT_NAME) || strlen(chatname) >= size_t(MAX_CHAT_NAME)) {
    return AttachFailed(filename, chatname);
  }
  bool caching = Caching();
  int freeSlot = -1;
  if (caching) {
    for (int i = 0; i < MAX_CHAT_CACHE; ++i) {
      ichatdata_t *entry = chatCache[i];
      if (entry && !strcmp(entry->filename, filename) && !strcmp(entry->chatname, chatname)) {
        state->chat = entry->chat;
        state->chatCached = true;
        return 0;
      }
      // The first empty slot is noted during the same scan, ready in case no entry matches.
      if (freeSlot < 0 && IsFreeSlot(i)) freeSlot = i;
    }
    // A full table is refused before the file is read. Entries are never replaced one by one;
    // slots become free again only through BotFreeChatCache.
    if (freeSlot < 0) {
      botImport.Print(PRT_FATAL, "ichatdata table full; couldn't load chat %s from %s\n", chatname,
                      filename);
      return 8;
    }
  }
  chatfile_t *chat = BotReadChatFile(filename, chatname);
  if (!chat) return AttachFailed(filename, chatname);
  if (caching) {
    auto *entry = static_cast<ichatdata_t *>(BotMem_AllocZeroed(sizeof(ichatdata_t)));
    if (!entry) {
      // Nothing refers to the chat yet, so it has to be freed here or it would be lost.
      BotFreeChatFile(chat);
      return AttachFailed(filename, chatname);
    }
    entry->chat = chat;
    Orv_strncpyz(entry->filename, filename, sizeof(entry->filename));
    Orv_strncpyz(entry->chatname, chatname, sizeof(entry->chatname));
    chatCache[freeSlot] = entry;
  }
  state->chat = chat;
  state->chatCached = caching;
  return 0;
}

// ---- The developer check ----

namespace {

bool AlreadyReported(const chatname_t *names, const char *name) {
  for (; names; names = names->next) {
    if (!strcmp(names->name, name)) return true;
  }
  return false;
}

// Logs the missing name as a line in list form and puts it at the head of the list. If memory runs
// out the old list is returned, and the name may then be logged again.
chatname_t *Report(chatname_t *names, const char *name) {
  BotLog_Printf("%s = {\"%s\"} //MISSING RANDOM\r\n", name, name);
  size_t length = strlen(name);
  // The name is stored at the end of the record. Since length + 1 bytes are copied, chatname_t
  // itself must provide at least the one for the terminator.
  auto *entry = static_cast<chatname_t *>(BotMem_AllocZeroed(int(sizeof(chatname_t) + length)));
  if (!entry) return names;
  memcpy(entry->name, name, length + 1);
  entry->next = names;
  return entry;
}

}  // namespace

// Walks the coded message as the builder would, but only checks it. The list passed in is extended
// and returned, and the caller must go on with the returned pointer and free it in the end.
chatname_t *BotCheckChatMessageIntegrety(const char *message, chatname_t *reported) {
  for (const char *p = message; *p; ++p) {
    if (*p != ESCAPE_CHAR) continue;
    ++p;
    if (*p == ESCAPE_RANDOM) {
      char name[MAX_MESSAGE_SIZE];
      size_t n = 0;
      // Stops on the closing escape, which the loop's own step then passes.
      for (++p; *p && *p != ESCAPE_CHAR && n < sizeof(name) - 1;) name[n++] = *p++;
      name[n] = '\0';
      if (!BotPickRandomString(name) && !AlreadyReported(reported, name)) {
        reported = Report(reported, name);
      }
    } else if (*p == ESCAPE_VARIABLE) {
      while (p[1] >= '0' && p[1] <= '9') ++p;
      // Here p rests on the last digit, or on the letter if there is none, so the closing escape
      // is taken only if it comes next.
      if (p[1] == ESCAPE_CHAR) ++p;
    } else {
      botImport.Print(
          PRT_FATAL, "BotCheckChatMessageIntegrety: message \"%s\" invalid escape char\n", message);
    }
    // A reference cut off by the end of the text leaves p on the terminator; without this test the
    // loop's step would move past it.
    if (!*p) break;
  }
  return reported;
}

void BotFreeReportedNames(chatname_t *names) {
  while (names) {
    // The link is read before the entry holding it is freed.
    chatname_t *next = names->next;
    BotMem_Free(names);
    names = next;
  }
}

// One list serves all messages of the chat, so a name missing in several of them is normally
// logged once.
void BotCheckChatFileMessages(const chatfile_t *chat) {
  chatname_t *reported = nullptr;
  for (const chatfiletype_t *type = chat->types; type; type = type->next) {
    for (const chatline_t *line = type->messages; line; line = line->next) {
      reported = BotCheckChatMessageIntegrety(line->text, reported);
    }
  }
  BotFreeReportedNames(reported);
}
