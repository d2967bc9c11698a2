// The terminal console. Started from a terminal, the engine puts it in raw
// mode and keeps an input line under the scrolling output, with history,
// completion and colours. Without a usable terminal, a dedicated server
// still reads whole lines from standard input.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "platform/platform.h"
#include "platform/sys_local.h"

namespace {

constexpr int kLineLimit = MAX_EDIT_LINE - 1;
constexpr int kColorBuffer = 8192;
constexpr const char *kErase = "\b \b";

struct TtyState {
  bool mode;  // raw mode, owned by this console
  int hideCount;
  field_t field;
  termios saved;
  int eraseChar;
  bool stdinFlagsSaved;
  int savedStdinFlags;
  bool ansiColor;
  char lineBuffer[MAX_EDIT_LINE];
};

TtyState tty;
// Set by the continue signal; the console starts again from the main loop,
// since a signal handler may not touch the variables or the zone.
volatile sig_atomic_t continuePending;

// Bytes read from standard input (not raw) that do not yet form a whole line.
char pending[4096];
int pendingLength;
char pendingLine[sizeof(pending) + 1];

// Writes everything, waiting while a non-blocking terminal is full.
void WriteAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= (size_t)n;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

void WriteText(int fd, const char *text) { WriteAll(fd, text, strlen(text)); }

int TypedLength() { return (int)strlen(tty.field.buffer); }

const char *SkipSlashes(const char *text) {
  while (*text == '\\' || *text == '/') text++;
  return text;
}

void StopReadingInput() {
  fcntl(STDIN_FILENO, F_SETFL, tty.savedStdinFlags);
  tty.stdinFlagsSaved = false;
}

bool ReadByte(unsigned char *c) { return read(STDIN_FILENO, c, 1) == 1; }

void DiscardInput() { tcflush(STDIN_FILENO, TCIFLUSH); }

void HandleContinue() {
  if (!continuePending) return;
  continuePending = 0;
  if (!tty.mode) Sys_TTYInit();
}

// ---- Not raw: whole lines from standard input ----

// Hands on the first `length` pending bytes as the line text and keeps the
// rest for the next call.
char *TakePending(int length) {
  memcpy(pendingLine, pending, (size_t)length);
  pendingLine[length] = 0;
  int rest = pendingLength - length;
  memmove(pending, pending + length, (size_t)rest);
  pendingLength = rest;
  if (length > 0 && pendingLine[length - 1] == '\n') pendingLine[length - 1] = 0;
  // A console line may start with slashes; each line runs without them.
  char *out = pendingLine;
  for (const char *in = pendingLine; *in;) {
    in = SkipSlashes(in);
    while (*in && *in != '\n') *out++ = *in++;
    if (*in == '\n') *out++ = *in++;
  }
  *out = 0;
  return pendingLine;
}

int LastLineEnd() {
  for (int i = pendingLength - 1; i >= 0; i--) {
    if (pending[i] == '\n') return i + 1;
  }
  return 0;
}

char *ReadWholeLines() {
  if (!Cvar_IntegerValue("dedicated") || !tty.stdinFlagsSaved) return nullptr;
  if (Sys_WaitForStandardInput(0) <= 0) return nullptr;
  ssize_t got =
      read(STDIN_FILENO, pending + pendingLength, sizeof(pending) - (size_t)pendingLength);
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

// ---- Raw mode: one typed byte at a time ----

void EraseLast() {
  int length = TypedLength();
  if (!length) return;
  tty.field.buffer[length - 1] = 0;
  tty.field.cursor = length - 1;
  WriteText(STDOUT_FILENO, kErase);
}

void AddTyped(unsigned char c) {
  int length = TypedLength();
  if (length >= kLineLimit) return;
  tty.field.buffer[length] = (char)c;
  tty.field.buffer[length + 1] = 0;
  tty.field.cursor = length + 1;
  WriteAll(STDOUT_FILENO, (const char *)&c, 1);
}

char *FinishLine() {
  Con_StoreHistoryLine(&tty.field);
  Orv_strncpyz(tty.lineBuffer, SkipSlashes(tty.field.buffer), sizeof(tty.lineBuffer));
  Field_Reset(&tty.field);
  WriteText(STDOUT_FILENO, "\n]");
  return tty.lineBuffer;
}

// Shows a history line in place of the typed one.
void ShowHistory(bool older) {
  field_t work = tty.field;
  int moved = older ? Con_HistoryOlder(&work) : Con_HistoryNewer(&work);
  if (!moved) return;
  Sys_TTYHidePrompt();
  tty.field = work;
  tty.field.cursor = TypedLength();  // this console edits at the end only
  Sys_TTYShowPrompt();
}

void Decide(int deciding) {
  if (deciding == '\f') {
    WriteText(STDOUT_FILENO, "\033c]");
    WriteText(STDOUT_FILENO, tty.field.buffer);
  } else {
    Com_DevPrint("dropping ISCTL sequence: %d, tty_erase: %d\n", deciding, tty.eraseChar);
  }
}

// An escape sequence or another control byte; the rest of the pending input
// is discarded so that half a sequence is never taken as text.
// The discarding comes before the screen changes, so that keys typed after
// the change are kept.
void HandleSequence(unsigned char first) {
  unsigned char second, third;
  int deciding = first;
  if (ReadByte(&second)) {
    deciding = second;
    if ((second == '[' || second == 'O') && ReadByte(&third)) {
      if (third == 'C' || third == 'D') return;
      if (third == 'A' || third == 'B') {
        DiscardInput();
        ShowHistory(third == 'A');
        return;
      }
      deciding = third;
    }
  }
  DiscardInput();
  Decide(deciding);
}

char *ReadRawByte() {
  unsigned char c;
  if (!ReadByte(&c)) return nullptr;
  if (c == tty.eraseChar || c == 127 || c == 8) {
    EraseLast();
  } else if (c >= 32 && c <= 126) {
    AddTyped(c);
  } else if (c == 0) {
    // A NUL would end the line's text early and hide what follows.
  } else if (c == '\t') {
    Sys_TTYHidePrompt();
    Field_TabComplete(&tty.field);
    tty.field.cursor = TypedLength();
    Sys_TTYShowPrompt();
  } else if (c == '\n') {
    return FinishLine();
  } else {
    HandleSequence(c);
  }
  return nullptr;
}

// ---- Output ----

// Control characters other than line feed and tab become '?': text from
// players and the remote console reaches this terminal, and must not send
// it escape sequences of its own.
void ReplaceControls(const char *in, size_t length, char *out) {
  for (size_t i = 0; i < length; i++) {
    unsigned char c = (unsigned char)in[i];
    bool control = (c < 32 && c != '\n' && c != '\t') || c == 127;
    out[i] = control ? '?' : (char)c;
  }
  out[length] = 0;
}

// Writes text in pieces small enough that their colour translation always
// fits its buffer; a piece never ends between '^' and its colour character.
void WriteTerminalText(const char *text) {
  constexpr size_t kPiece = 2048;
  static char clean[kPiece + 2];
  static char colored[kColorBuffer];
  for (size_t left = strlen(text); left > 0;) {
    size_t n = left < kPiece ? left : kPiece;
    if (n < left && text[n - 1] == '^') n++;
    ReplaceControls(text, n, clean);
    if (tty.mode && tty.ansiColor) {
      Sys_ANSIColorize(clean, colored, sizeof(colored));
      WriteText(STDERR_FILENO, colored);
    } else {
      WriteText(STDERR_FILENO, clean);
    }
    text += n;
    left -= n;
  }
}

// Appends a piece of the colour translation when it fits whole.
bool AppendPiece(char *out, int size, int *length, const char *piece, int pieceLength) {
  if (*length + pieceLength > size - 1) return false;
  memcpy(out + *length, piece, (size_t)pieceLength);
  *length += pieceLength;
  out[*length] = 0;
  return true;
}

}  // namespace

int Sys_TTYInit() {
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  signal(SIGCONT, Sys_TTYOnContinue);
  if (signal(SIGTSTP, SIG_IGN) == SIG_DFL) signal(SIGTSTP, Sys_TTYOnStop);

  int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
  if (flags == -1) {
    tty.stdinFlagsSaved = false;
    return 2;
  }
  tty.savedStdinFlags = flags;
  fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
  tty.stdinFlagsSaved = true;

  tty.mode = false;
  if (!Cvar_IntegerValue("ttycon")) return 1;
  const char *term = getenv("TERM");
  if (!term || !isatty(STDIN_FILENO) || !strcmp(term, "dumb") || !strcmp(term, "raw")) return 2;
  if (tcgetattr(STDIN_FILENO, &tty.saved) != 0) return 2;

  Field_Reset(&tty.field);
  tty.eraseChar = tty.saved.c_cc[VERASE];
  termios raw = tty.saved;
  raw.c_lflag &= ~(tcflag_t)(ECHO | ICANON);
  raw.c_iflag &= ~(tcflag_t)(ISTRIP | INPCK);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);

  tty.ansiColor = Cvar_IntegerValue("ttycon_ansicolor") != 0;
  tty.mode = true;
  tty.hideCount = 0;
  Sys_TTYHidePrompt();
  Sys_TTYShowPrompt();
  return 0;
}

// Only calls that are safe inside a signal handler: the crash handler and
// the stop signal use it.
void Sys_TTYRestore() {
  if (tty.mode) {
    ssize_t ignored = write(STDOUT_FILENO, kErase, strlen(kErase));
    (void)ignored;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &tty.saved);
  }
  if (tty.stdinFlagsSaved) fcntl(STDIN_FILENO, F_SETFL, tty.savedStdinFlags);
  memset(&tty.field, 0, sizeof(tty.field));
  tty.stdinFlagsSaved = false;
  tty.mode = false;
  tty.hideCount = 0;
}

void Sys_TTYHidePrompt() {
  if (!tty.mode) return;
  if (tty.hideCount == 0) {
    for (int i = TypedLength() + 1; i > 0; i--) WriteText(STDOUT_FILENO, kErase);
  }
  tty.hideCount++;
}

void Sys_TTYShowPrompt() {
  if (!tty.mode || tty.hideCount <= 0) return;
  if (--tty.hideCount > 0) return;
  WriteText(STDOUT_FILENO, "]");
  WriteText(STDOUT_FILENO, tty.field.buffer);
}

void Sys_TTYOnContinue(int) { continuePending = 1; }

void Sys_TTYOnStop(int) {
  DiscardInput();
  Sys_TTYRestore();
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  signal(SIGTSTP, SIG_DFL);
  kill(getpid(), SIGTSTP);
}

int Sys_ReadsStandardInput() { return tty.stdinFlagsSaved; }

int Sys_WaitForStandardInput(int64_t usec) {
  fd_set fds;
  FD_ZERO(&fds);
  FD_SET(STDIN_FILENO, &fds);
  timeval timeout = {(time_t)(usec / 1000000), (suseconds_t)(usec % 1000000)};
  return select(STDIN_FILENO + 1, &fds, nullptr, nullptr, &timeout);
}

char *Sys_TTYReadLine() {
  HandleContinue();
  return tty.mode ? ReadRawByte() : ReadWholeLines();
}

void Sys_PrintToTerminal(const char *text) {
  HandleContinue();
  Sys_TTYHidePrompt();
  WriteTerminalText(text);
  Sys_TTYShowPrompt();
}

void Sys_ANSIColorize(const char *text, char *out, int size) {
  static const char *const kCodes[8] = {"30", "31", "32", "33", "34", "36", "35", "0"};
  if (!out || size < 1) return;
  out[0] = 0;
  if (!text) return;
  int length = 0;
  for (const char *p = text; *p;) {
    char piece[8];
    int n;
    if (*p == '^') {
      char next = p[1];
      if (!next) break;  // a '^' at the very end is dropped
      if (next == '\n') {
        p++;  // no colour code: the line feed stays
        continue;
      }
      p += 2;
      if (next < '0' || next > '7') continue;
      n = snprintf(piece, sizeof(piece), "\033[%sm", kCodes[next - '0']);
    } else if (*p == '\n') {
      p++;
      n = snprintf(piece, sizeof(piece), "\033[0m\n");
    } else {
      piece[0] = *p++;
      n = 1;
    }
    if (!AppendPiece(out, size, &length, piece, n)) return;
  }
}
