// Bot chat's own records and helpers, shared by its files and read by its
// tests: the coded chat message, synonym groups, random-string lists, match
// templates, reply chats, loaded chats with their cache, and chat states.
#pragma once

#include <cstddef>
#include <cstdint>

#include "botlib/ai/ai.h"
#include "botlib/bl_precomp.h"
#include "botlib/botlib_local.h"

// ---- Coded chat messages ----

// A coded message holds at most 255 characters; the escape byte starts and
// ends a random-string reference ('r' name) or a match-variable reference
// ('v' number) that construction fills in.
inline constexpr int MAX_MESSAGE_SIZE = 256;
inline constexpr char ESCAPE_CHAR = 0x01;
inline constexpr char ESCAPE_RANDOM = 'r';
inline constexpr char ESCAPE_VARIABLE = 'v';
inline constexpr int MAX_MATCH_VARIABLES = 8;
inline constexpr int MAX_CHAT_STATES = 64;
inline constexpr int MAX_CHAT_CACHE = 64;
inline constexpr int MAX_CHAT_NAME = 64;  // cache names, terminator included
inline constexpr int MAX_CHAT_TYPE = 32;  // type names, terminator included
inline constexpr int MAX_CHAT_CONTEXTS = 32;
inline constexpr float CHAT_LINE_INITIAL_TIME = -40.0f;

// Reads one message (components separated by "," and ended by ";") into
// text (256 bytes): 1, or 0 after an error was reported on the source.
int BotParseChatMessage(scriptSource_t *source, char *text);

// ---- Synonyms ----

struct synentry_t {
  char *text;
  float weight;
  synentry_t *next;
};

struct syngroup_t {
  uint64_t context;
  float totalWeight;
  synentry_t *entries;  // the first is the canonical word
  syngroup_t *next;
};

// The groups in file order in one hunk block, or none (nothing or an error).
syngroup_t *BotReadSynonymFile(const char *filename);

// ---- Random strings ----

struct randstr_t {
  char *text;  // coded message
  randstr_t *next;
};

struct randlist_t {
  char *name;
  int32_t count;
  randstr_t *strings;  // reverse file order
  randlist_t *next;
};

randlist_t *BotReadRandomStringFile(const char *filename);
// A string of the first list of exactly that name, or none.
const char *BotPickRandomString(const char *name);
// A string of this list; none only for an empty list.
const char *BotPickFromRandomList(const randlist_t *list);

// ---- Match templates ----

enum : int32_t { MT_VARIABLE = 1, MT_STRING = 2 };

struct matchalt_t {
  char *text;
  // The hashes of the text's folded letter pairs, for a quick test of
  // whether a message can hold the text.
  const uint16_t *pairs;
  int32_t pairCount;
  matchalt_t *next;
};

inline char BotChatFold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
inline unsigned BotChatPairHash(char a, char b) {
  return (unsigned(uint8_t(BotChatFold(a))) * 131u + uint8_t(BotChatFold(b))) & 4095u;
}

struct matchpiece_t {
  int32_t kind;
  matchalt_t *alternatives;  // string pieces
  int32_t variable;          // variable pieces: 0..7
  matchpiece_t *next;
};

struct matchtmpl_t {
  uint64_t context;
  int32_t type;
  int32_t subtype;
  matchpiece_t *pieces;
  matchtmpl_t *next;
};

// Pieces up to the end token (zone blocks), or none after an error; at the
// end of the file the pieces read so far.
matchpiece_t *BotParseMatchPieces(scriptSource_t *source, const char *endToken);
void BotReleaseMatchPieces(matchpiece_t *pieces);
matchtmpl_t *BotReadMatchTemplateFile(const char *filename);
void BotReleaseMatchTemplates(matchtmpl_t *templates);

// ---- Reply chats ----

enum : int32_t {
  RCK_AND = 0x1,
  RCK_NOT = 0x2,
  RCK_NAME = 0x4,
  RCK_STRING = 0x8,
  RCK_TEMPLATE = 0x10,
  RCK_NAME_LIST = 0x20,
  RCK_FEMALE = 0x40,
  RCK_MALE = 0x80,
  RCK_NEUTER = 0x100
};

struct chatline_t {
  char *text;  // coded message
  float time;  // not reused before this library time
  chatline_t *next;
};

struct replykey_t {
  int32_t flags;
  char *text;  // a string key, or a list key's names joined by '\'
  matchpiece_t *pieces;
  replykey_t *next;
};

struct replychat_t {
  replykey_t *keys;  // reverse file order
  float priority;
  int32_t count;
  chatline_t *messages;  // reverse file order
  replychat_t *next;
};

// Reply chats in reverse file order, or none (no file, an error, or none
// in it).
replychat_t *BotReadReplyChatFile(const char *filename);
void BotCheckReplyKeySet(scriptSource_t *source, const replykey_t *keys);
void BotCheckReplyMessages(const replychat_t *chats);
void BotReleaseReplyChats(replychat_t *chats);

// ---- Chats ----

struct chatfiletype_t {
  char name[MAX_CHAT_TYPE];
  int32_t count;
  chatline_t *messages;  // reverse file order
  chatfiletype_t *next;
};

struct chatfile_t {
  chatfiletype_t *types;  // reverse file order
};

struct ichatdata_t {
  chatfile_t *chat;
  char filename[MAX_CHAT_NAME];
  char chatname[MAX_CHAT_NAME];
};

// The named chat of a file (case-insensitive) in one zone block, or none.
chatfile_t *BotReadChatFile(const char *filename, const char *chatname);
void BotFreeChatFile(chatfile_t *chat);
void BotFreeChatCache();
ichatdata_t *BotChatCacheEntry(int index);

// Reported names of missing random lists, in zone memory.
struct chatname_t {
  chatname_t *next;
  char name[1];  // as long as the name
};
chatname_t *BotCheckChatMessageIntegrety(const char *message, chatname_t *reported);
void BotFreeReportedNames(chatname_t *names);
void BotCheckChatFileMessages(const chatfile_t *chat);

// ---- Chat states ----

struct consolemsg_t {
  botConsoleMessage_t message;  // the block the game module peeks
  consolemsg_t *prev, *next;
};

struct chatstate_t {
  int32_t gender;
  int32_t client;
  char name[32];
  char outgoing[MAX_MESSAGE_SIZE];
  int32_t lastMessageHandle;
  consolemsg_t *first, *last;
  int32_t messageCount;
  chatfile_t *chat;
  // The chat belongs to the cache and is never freed by the state.
  bool chatCached;
};

// The state behind a handle 1..64, or none after the handle messages.
chatstate_t *BotChatStateByHandle(int handle);
// Frees the state's chat unless the cache owns it; the state has none.
void BotReleaseStateChat(chatstate_t *state);

// ---- The loaded global files ----

struct botchatglobals_t {
  syngroup_t *synonyms;
  randlist_t *randomStrings;
  matchtmpl_t *templates;
  replychat_t *replyChats;
};
extern botchatglobals_t botchat;

// ---- Shared helpers ----

// (rand() AND 0x7FFF) / 32767: 0 to 1 inclusive, one draw.
float BotChatRandom();
// The n of a draw over count entries, cut to count - 1 so that a draw of
// exactly 1 takes the last entry.
int BotChatPickIndex(int count, float r);
bool BotTokenIs(const scriptToken_t &token, int type, const char *text);

// Two-pass reading: the first pass (no base) measures, the second fills
// the block the first sized and fails instead of writing past it.
struct chatArena_t {
  char *base;
  size_t size;
  size_t used;
  bool overflow;
};
void *BotArenaAlloc(chatArena_t *arena, size_t size);
char *BotArenaString(chatArena_t *arena, const char *text);
// True when a fill pass took exactly the measured size.
bool BotArenaFilled(const chatArena_t *arena);

// ---- Text routines and matching ----

// Word separators of the whole-word routines: blank, '!', ',' and '.'.
bool BotIsWordSeparator(char c);
int BotIsSeparatorChar(int c);
void BotStripTildes(char *text);
// -1 when the word is not a whole word of the text, else its position.
int BotFindWholeWord(const char *text, const char *word, int caseSensitive);
// In place in a 256-byte buffer; the text never grows past 255 characters.
void BotReplaceWholeWord(char *text, const char *word, const char *replacement);
int BotMatchPiecesToText(const matchpiece_t *pieces, matchresult_t *match);
void BotNormalizeSynonymsByWord(char *text, uint64_t context);
void BotPickWeightedSynonyms(char *text, uint64_t context);
void BotNormalizeSynonymsIn(char *text, uint64_t context);

// ---- Construction ----

// Expands the coded message into out (256 bytes): 1 when a random string
// was inserted, so the output may hold further references.
int BotConstructChat(char *out, const char *message, uint64_t messageContext,
                     const matchresult_t *match, uint64_t variableContext, int reply);
// Runs construction into the state's outgoing text, at most ten times.
void BotBuildChatMessage(chatstate_t *state, const char *message, uint64_t messageContext,
                         const matchresult_t *match, uint64_t variableContext, int reply);
// The variable's text within the record's 256 bytes, at most size - 1
// characters; "" for an unset one.
void BotCopyMatchVariable(const matchresult_t *match, int index, char *out, size_t size);
uint64_t BotChatContext(int context);

// ---- Console messages ----

void BotCreateConsoleMessageHeap();
consolemsg_t *BotConsoleMessageAlloc();
void BotConsoleMessageRelease(consolemsg_t *message);
void BotReleaseConsoleMessages(chatstate_t *state);
// Empties the free list at shut-down; the records go with the hunk.
void BotForgetConsoleMessageHeap();
const char *BotSelectTypeMessage(chatstate_t *state, const char *type);
