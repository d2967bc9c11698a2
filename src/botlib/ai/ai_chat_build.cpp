// Building an outgoing message from a coded one: random-string references
// replaced by a string of their list, variable references by the matched
// text with its synonyms normalised, then words varied by weighted choice.
#include <cstring>

#include "botlib/ai/ai_chat_local.h"
#include "core/strings.h"

namespace {

// Turns a coded message into the text a bot will send by repeated passes. One pass copies plain
// characters, replaces each reference it meets and then varies words in the result. A string
// inserted from a random list may itself contain references, so the output of a pass becomes the
// input of the next until a pass inserts no random string, up to this limit. Errors in a reference
// empty the output and stop the process.
inline constexpr int MAX_BUILD_RUNS = 10;

// Append does no check of its own, so a caller must first make sure the part fits. The limit
// leaves one byte for the terminating zero, and text must point to MAX_MESSAGE_SIZE bytes.
struct chatOutput_t {
  char *text;
  size_t length;
  bool Fits(const char *part) const {
    return length + strlen(part) <= size_t(MAX_MESSAGE_SIZE - 1);
  }
  void Append(const char *part) {
    size_t n = strlen(part);
    memcpy(text + length, part, n);
    length += n;
    text[length] = '\0';
  }
};

// The text of a reference up to the next byte of value 0 or 1; p moves past
// the closing escape.
void ReadReference(const char *&p, char *name) {
  // The name buffer must hold MAX_MESSAGE_SIZE bytes. A longer reference is cut, but p still runs
  // to its end so that the rest is not copied as message text.
  size_t n = 0;
  while (*p && *p != ESCAPE_CHAR) {
    if (n < size_t(MAX_MESSAGE_SIZE - 1)) name[n++] = *p;
    ++p;
  }
  name[n] = '\0';
  if (*p == ESCAPE_CHAR) ++p;
}

// A string of the first list of that name that gives one.
const char *PickFromNamedLists(const char *name) {
  for (const randlist_t *list = botchat.randomStrings; list; list = list->next) {
    if (strcmp(list->name, name)) continue;
    if (const char *string = BotPickFromRandomList(list)) return string;
  }
  return nullptr;
}

// The string goes in as it is, with its own references still coded; the next pass resolves them.
bool AppendRandom(chatOutput_t *out, const char *&p, const char *message) {
  char name[MAX_MESSAGE_SIZE];
  ReadReference(p, name);
  const char *string = PickFromNamedLists(name);
  if (!string) {
    botImport.Print(PRT_ERROR, "BotConstructChat: unknown random string %s\n", name);
    return false;
  }
  if (!out->Fits(string)) {
    botImport.Print(PRT_ERROR, "BotConstructChat: message \"%s\" too long\n", message);
    return false;
  }
  out->Append(string);
  return true;
}

bool AppendVariable(chatOutput_t *out, const char *&p, const char *message,
                    const matchresult_t *match, uint64_t context, int reply) {
  char digits[MAX_MESSAGE_SIZE];
  ReadReference(p, digits);
  int number = 0;
  for (const char *d = digits; *d >= '0' && *d <= '9'; ++d) {
    // The cap stops further digits before the int can overflow: the largest number reachable is
    // 999999999. The text "12" gives 12, and an empty reference gives 0.
    if (number < 100000000) number = number * 10 + (*d - '0');
  }
  if (number >= MAX_MATCH_VARIABLES) {
    botImport.Print(PRT_ERROR, "BotConstructChat: message %s variable %d out of range\n", message,
                    number);
    return false;
  }
  char text[MAX_MESSAGE_SIZE];
  BotCopyMatchVariable(match, number, text, sizeof(text));
  // A variable that matched nothing adds nothing and is not an error.
  if (!text[0]) return true;
  if (reply)
    BotNormalizeSynonymsByWord(text, context);
  else
    BotNormalizeSynonymsIn(text, context);
  if (!out->Fits(text)) {
    botImport.Print(PRT_ERROR, "BotConstructChat: message %s too long\n", message);
    return false;
  }
  out->Append(text);
  return true;
}

// A failed construction leaves no output.
int Failed(char *text) {
  text[0] = '\0';
  return 0;
}

}  // namespace

// Answers whether a random string was inserted, which means another pass is needed; variables do
// not count. The text is cleared before the message is read, so the two must not share a buffer.
int BotConstructChat(char *text, const char *message, uint64_t messageContext,
                     const matchresult_t *match, uint64_t variableContext, int reply) {
  chatOutput_t out{text, 0};
  text[0] = '\0';
  bool inserted = false;
  for (const char *p = message; *p;) {
    if (*p == ESCAPE_CHAR && p[1] == ESCAPE_RANDOM) {
      p += 2;
      if (!AppendRandom(&out, p, message)) return Failed(text);
      inserted = true;
      continue;
    }
    if (*p == ESCAPE_CHAR && p[1] == ESCAPE_VARIABLE) {
      p += 2;
      if (!AppendVariable(&out, p, message, match, variableContext, reply)) return Failed(text);
      continue;
    }
    if (*p == ESCAPE_CHAR) {
      botImport.Print(PRT_FATAL, "BotConstructChat: message \"%s\" invalid escape char\n", message);
      if (!*++p) break;  // the letter is copied as plain text
    }
    // Plain text that is too long is cut here, unlike a reference that does not fit, which empties
    // the output.
    if (out.length >= size_t(MAX_MESSAGE_SIZE - 1)) {
      botImport.Print(PRT_ERROR, "BotConstructChat: message \"%s\" too long\n", message);
      break;
    }
    char plain[2] = {*p++, '\0'};
    out.Append(plain);
  }
  BotPickWeightedSynonyms(text, messageContext);
  return inserted;
}

void BotBuildChatMessage(chatstate_t *state, const char *message, uint64_t messageContext,
                         const matchresult_t *match, uint64_t variableContext, int reply) {
  char work[MAX_MESSAGE_SIZE];
  Orv_strncpyz(work, message, sizeof(work));
  // A message whose random string holds no further reference takes two passes: the first inserts
  // it, the second finds nothing to insert. Nine nested levels therefore still finish within the
  // ten passes.
  for (int run = 1; run <= MAX_BUILD_RUNS; ++run) {
    if (!BotConstructChat(state->outgoing, work, messageContext, match, variableContext, reply)) {
      return;
    }
    // The result is copied back because BotConstructChat clears its output before it reads its
    // input.
    Orv_strncpyz(work, state->outgoing, sizeof(work));
  }
  // Reached when the last pass still inserted something, as with lists that refer to each other.
  // The message is kept as it stands.
  botImport.Print(PRT_WARNING, "too many expansions in chat message\n");
  botImport.Print(PRT_WARNING, "%s\n", state->outgoing);
}
