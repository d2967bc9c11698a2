// Terminal console. Without a usable terminal, a dedicated server still
// reads whole lines from standard input.
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "platform/platform.h"
#include "platform/sys_local.h"

namespace {

bool stdinFlagsSaved;
int savedStdinFlags;

// Bytes read from standard input that do not yet form a whole line.
char pending[4096];
int pendingLength;
char lineBuffer[sizeof(pending) + 1];

const char *SkipSlashes(const char *text) {
  while (*text == '\\' || *text == '/') text++;
  return text;
}

void StopReadingInput() {
  fcntl(STDIN_FILENO, F_SETFL, savedStdinFlags);
  stdinFlagsSaved = false;
}

// Hands on the first `length` pending bytes as the line text and keeps the
// rest for the next call.
char *TakePending(int length) {
  memcpy(lineBuffer, pending, (size_t)length);
  lineBuffer[length] = 0;
  int rest = pendingLength - length;
  memmove(pending, pending + length, (size_t)rest);
  pendingLength = rest;
  if (length > 0 && lineBuffer[length - 1] == '\n') lineBuffer[length - 1] = 0;
  // A console line may start with slashes; each line runs without them.
  char *out = lineBuffer;
  for (const char *in = lineBuffer; *in;) {
    in = SkipSlashes(in);
    while (*in && *in != '\n') *out++ = *in++;
    if (*in == '\n') *out++ = *in++;
  }
  *out = 0;
  return lineBuffer;
}

int LastLineEnd() {
  for (int i = pendingLength - 1; i >= 0; i--) {
    if (pending[i] == '\n') return i + 1;
  }
  return 0;
}

}  // namespace

int Sys_TTYInit() {
  int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
  if (flags == -1) {
    stdinFlagsSaved = false;
    return 2;
  }
  savedStdinFlags = flags;
  fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
  stdinFlagsSaved = true;
  if (!Cvar_IntegerValue("ttycon")) return 1;
  return 2;
}

void Sys_TTYRestore() {
  if (stdinFlagsSaved) fcntl(STDIN_FILENO, F_SETFL, savedStdinFlags);
  stdinFlagsSaved = false;
}

void Sys_TTYHidePrompt() {}
void Sys_TTYShowPrompt() {}

int Sys_ReadsStandardInput() { return stdinFlagsSaved; }

int Sys_WaitForStandardInput(int64_t usec) {
  fd_set fds;
  FD_ZERO(&fds);
  FD_SET(STDIN_FILENO, &fds);
  timeval timeout = {(time_t)(usec / 1000000), (suseconds_t)(usec % 1000000)};
  return select(STDIN_FILENO + 1, &fds, nullptr, nullptr, &timeout);
}

char *Sys_TTYReadLine() {
  if (!Cvar_IntegerValue("dedicated") || !stdinFlagsSaved) return nullptr;
  if (Sys_WaitForStandardInput(0) <= 0) return nullptr;
  ssize_t got = read(STDIN_FILENO, pending + pendingLength, sizeof(pending) - (size_t)pendingLength);
  if (got < 0) return nullptr;
  if (got == 0) {
    // End of input: the unfinished last line still runs, then reading stops.
    StopReadingInput();
    return pendingLength ? TakePending(pendingLength) : nullptr;
  }
  pendingLength += (int)got;
  int end = LastLineEnd();
  if (end == 0 && pendingLength == (int)sizeof(pending)) {
    Com_Print("WARNING: console input line too long, dropped\n");
    pendingLength = 0;
    return nullptr;
  }
  return end ? TakePending(end) : nullptr;
}

void Sys_PrintToTerminal(const char *text) { fputs(text, stderr); }
