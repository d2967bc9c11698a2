// Fatal signals. The handler does only what is safe inside a signal handler:
// terminate, hang-up and quit set a flag that the frame loop turns into the
// orderly shutdown; a crash restores the terminal, reports and exits.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "client/client.h"
#include "core/core.h"
#include "platform/platform.h"
#include "server/server.h"

namespace {

volatile sig_atomic_t pendingSignal;
volatile sig_atomic_t fatalSignalSeen;

// Formats "<prefix><number>, exiting...\n" without stdio.
void WriteSignalMessage(const char *prefix, int sig) {
  char text[96];
  size_t n = strlen(prefix);
  memcpy(text, prefix, n);
  char digits[12];
  int d = 0;
  do {
    digits[d++] = (char)('0' + sig % 10);
    sig /= 10;
  } while (sig && d < 11);
  while (d) text[n++] = digits[--d];
  const char *tail = ", exiting...\n";
  memcpy(text + n, tail, strlen(tail));
  n += strlen(tail);
  ssize_t ignored = write(STDOUT_FILENO, text, n);
  (void)ignored;
}

bool IsOrderlySignal(int sig) { return sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT; }

void Sys_OnFatalSignal(int sig) {
  if (fatalSignalSeen) {
    WriteSignalMessage("DOUBLE SIGNAL FAULT: Received signal ", sig);
    _exit(1);
  }
  if (IsOrderlySignal(sig)) {
    if (!pendingSignal) pendingSignal = sig;
    return;
  }
  fatalSignalSeen = 1;
  WriteSignalMessage("Received signal ", sig);
  Sys_TTYRestore();  // fcntl and tcsetattr only, both safe here
  _exit(1);
}

}  // namespace

void Sys_InstallSignalHandlers() {
  signal(SIGINT, SIG_IGN);
  for (int sig : {SIGHUP, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGTERM}) {
    signal(sig, Sys_OnFatalSignal);
  }
}

void Sys_CheckSignals() {
  int sig = pendingSignal;
  if (!sig || fatalSignalSeen) return;
  fatalSignalSeen = 1;
  printf("Received signal %d, exiting...\n", sig);
  char reason[32];
  Com_sprintf(reason, sizeof(reason), "Signal caught (%d)", sig);
  CL_Shutdown(reason, 1);
  SV_ShutdownServer(reason);
  Sys_ExitProcess(0);
}
