// The tokenizer and the current command's arguments.
#include <cstring>

#include "core/cmd.h"
#include "core/strings.h"

namespace {

// Splits a bounded copy of a line into zero-terminated tokens, and serves them to command handlers
// by index or joined. Each Tokenize call overwrites the one shared set, so pointers from Cmd_ArgAt
// go stale with the next line. Cmd_BlankArgChars edits the tokens in place, while cmdText keeps
// the line as it came.
char cmdText[BIG_INFO_STRING];  // at most 8191 characters of the line
char tokenStore[BIG_INFO_STRING + MAX_STRING_TOKENS];
char *cmdArgv[MAX_STRING_TOKENS];
int cmdArgc;
char joinBuffer[BIG_INFO_STRING];

// Characters 1..32 and bytes 128..255.
bool IsWhite(char c) { return c != 0 && (signed char)c <= ' '; }

// "//" at p starts a comment unless it is the "scheme://" of an address.
bool StartsLineComment(const char *p) {
  if (p[0] != '/' || p[1] != '/') return false;
  return !(p - cmdText >= 3 && p[-1] == ':' && Orv_islower(p[-2]));
}

bool StartsBlockComment(const char *p) { return p[0] == '/' && p[1] == '*'; }

bool EndsToken(const char *p, bool quotes) {
  return !*p || IsWhite(*p) || (quotes && *p == '"') || StartsBlockComment(p) ||
         StartsLineComment(p);
}

void Tokenize(const char *text, bool quotes) {
  cmdArgc = 0;
  cmdText[0] = 0;
  if (!text) return;
  Orv_strncpyz(cmdText, text, sizeof(cmdText));
  const char *p = cmdText;
  char *out = tokenStore;
  while (cmdArgc < MAX_STRING_TOKENS) {
    while (IsWhite(*p)) p++;
    if (!*p) return;
    if (StartsBlockComment(p)) {
      p = strstr(p + 2, "*/");
      if (!p) return;
      p += 2;
      continue;
    }
    if (StartsLineComment(p)) return;
    cmdArgv[cmdArgc++] = out;
    if (quotes && *p == '"') {
      p++;
      while (*p && *p != '"') *out++ = *p++;
      *out++ = 0;
      if (!*p) return;
      p++;  // the text after the closing quote starts a new token
      continue;
    }
    while (!EndsToken(p, quotes)) *out++ = *p++;
    *out++ = 0;
    if (!*p) return;
  }
}

}  // namespace

void Cmd_SplitLine(const char *text) { Tokenize(text, true); }
void Cmd_SplitLineNoQuotes(const char *text) { Tokenize(text, false); }
int Cmd_ArgCount() { return cmdArgc; }

const char *Cmd_ArgAt(int index) {
  // The cast turns a negative index into a huge one, so one comparison covers both ends.
  return (unsigned)index < (unsigned)cmdArgc ? cmdArgv[index] : "";
}

void Cmd_CopyArg(int index, char *buffer, int size) {
  Orv_strncpyz(buffer, Cmd_ArgAt(index), size);
}

const char *Cmd_JoinArgsFrom(int first) {
  if (first < 0) first = 0;
  size_t length = 0;
  const size_t room = sizeof(joinBuffer) - 1;
  for (int i = first; i < cmdArgc && length < room; i++) {
    if (i > first) joinBuffer[length++] = ' ';
    // After the space, length may equal room; the limit is then 0 and the last byte stays free for
    // the terminator.
    size_t n = strnlen(cmdArgv[i], room - length);
    memcpy(joinBuffer + length, cmdArgv[i], n);
    length += n;
  }
  joinBuffer[length] = 0;
  return joinBuffer;
}

void Cmd_CopyAllArgs(char *buffer, int size) { Orv_strncpyz(buffer, Cmd_JoinArgsFrom(1), size); }
const char *Cmd_CommandText() { return cmdText; }

void Cmd_ClearTokens() {
  cmdArgc = 0;
  cmdText[0] = 0;
}

void Cmd_BlankArgChars(const char *chars) {
  for (int i = 1; i < cmdArgc; i++) {
    for (char *c = cmdArgv[i]; *c; c++) {
      // The token is not split again: "a;b" with ';' blanked stays one argument, "a b".
      if (strchr(chars, *c)) *c = ' ';
    }
  }
}
