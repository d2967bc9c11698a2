// The one print routine and the one error routine.
#include "core/print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bytecode/vm.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/events.h"
#include "core/strings.h"
#include "filesystem/fs.h"
#include "platform/platform.h"
#include "server/server.h"

int errorEntered;

namespace {

struct Capture {
  char *buffer;
  int size;
  void (*flush)(const char *);
  bool flushing;
};
Capture capture;

fsHandle_t logFile;
bool logOpening;

bool fatalExitCalled;
int lastErrorTime;
int errorCount;
char errorMessage[MAX_PRINT_MSG];

void OpenLog(int mode) {
  logOpening = true;
  time_t now = time(nullptr);
  int m = mode - 1;
  logFile = (m & 2) ? FS_FOpenFileAppend("oconsole.log") : FS_FOpenFileWrite("oconsole.log");
  if (logFile) {
    Com_Print("logfile opened on %s\n", asctime(localtime(&now)));
    if (m & 1) FS_SetHandleUnbuffered(logFile);
  } else {
    Com_Print("Opening oconsole.log failed!\n");
    Cvar_SetString("logfile", "0");
  }
  logOpening = false;
}

void WriteLog(const char *text, int length) {
  const cvar_t *mode = Cvar_Find("logfile");
  if (!mode || !mode->integer) return;
  if (!logFile && FS_IsStarted() && !logOpening) OpenLog(mode->integer);
  if (logFile && FS_IsStarted()) FS_Write(text, length, logFile);
}

// Common end of a non-fatal error: back to the recovery point.
[[noreturn]] void ReturnToFrame(errorCode_t code) {
  Com_StopCapture();
  CL_LeaveServer(0);
  CL_RestartModules();
  VM_EndForcedUnload();
  FS_SetServerPureList("", "");
  errorEntered = 0;
  throw ComAbort{code};
}

[[noreturn]] void FatalPath() {
  char reason[MAX_PRINT_MSG + 32];
  snprintf(reason, sizeof(reason), "Server fatal crashed: %s", errorMessage);
  VM_BeginForcedUnload();
  CL_Shutdown(reason, 1);
  SV_ShutdownServer(reason);
  Com_StopCapture();
  VM_EndForcedUnload();
  Com_CloseLogFiles();
  fatalExitCalled = true;
  Sys_Error("%s", errorMessage);
}

}  // namespace

void Com_Print(const char *fmt, ...) {
  char text[MAX_PRINT_MSG];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  if (n < 0) n = 0;
  int length = n < (int)sizeof(text) ? n : (int)sizeof(text) - 1;

  if (capture.buffer && !capture.flushing) {
    if (n + (int)strlen(capture.buffer) >= capture.size) {
      capture.flushing = true;
      capture.flush(capture.buffer);
      capture.flushing = false;
      capture.buffer[0] = 0;
    }
    Orv_strcat(capture.buffer, capture.size, text);
    return;
  }
  const cvar_t *dedicated = Cvar_Find("dedicated");
  if (!dedicated || !dedicated->integer) Con_AppendText(text);
  Sys_PrintToTerminal(text);
  WriteLog(text, length);
}

void Com_DevPrint(const char *fmt, ...) {
  const cvar_t *developer = Cvar_Find("developer");
  if (!developer || !developer->integer) return;
  char text[MAX_PRINT_MSG];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  Com_Print("^5%s", text);
}

void Com_StartCapture(char *buffer, int size, void (*flush)(const char *)) {
  if (!buffer || !size || !flush) return;
  capture = {buffer, size, flush, false};
  buffer[0] = 0;
}

void Com_StopCapture() {
  if (capture.flush) {
    capture.flushing = true;
    capture.flush(capture.buffer);
    capture.flushing = false;
  }
  capture = {};
}

void Com_CloseLogFiles() {
  if (logFile) {
    FS_Close(logFile);
    logFile = 0;
  }
  Com_JournalClose();
}

void Com_Raise(errorCode_t code, const char *fmt, ...) {
  va_list args;
  if (errorEntered && !fatalExitCalled) {
    fatalExitCalled = true;
    Sys_Error("recursive error after: %s", errorMessage);
  }
  errorEntered = 1;
  Cvar_SetString("com_errorCode", Com_FormatTemp("%i", (int)code));
  const cvar_t *buildScript = Cvar_Find("com_buildScript");
  if (buildScript && buildScript->integer) code = ERROR_FATAL;

  int now = Sys_ClockMilliseconds();
  if (now - lastErrorTime < 100) {
    int previous = errorCount++;
    if (previous >= 3) {
      lastErrorTime = now;
      va_start(args, fmt);
      vsnprintf(errorMessage, sizeof(errorMessage), fmt, args);
      va_end(args);
      Cbuf_Setup();
      FatalPath();
    }
  } else {
    errorCount = 0;
  }
  lastErrorTime = now;
  va_start(args, fmt);
  vsnprintf(errorMessage, sizeof(errorMessage), fmt, args);
  va_end(args);
  if (code != ERROR_FATAL && code != ERROR_DISCONNECT) Cvar_SetString("com_errorMessage", errorMessage);
  Cbuf_Setup();

  switch (code) {
    case ERROR_SERVER_DISCONNECT:
    case ERROR_DISCONNECT:
      VM_BeginForcedUnload();
      SV_ShutdownServer("Server disconnected");
      ReturnToFrame(code);
    case ERROR_DROP: {
      Com_Print("********************\nERROR: %s\n********************\n", errorMessage);
      VM_BeginForcedUnload();
      char reason[MAX_PRINT_MSG + 32];
      snprintf(reason, sizeof(reason), "Server crashed: %s", errorMessage);
      SV_ShutdownServer(reason);
      ReturnToFrame(code);
    }
    default:
      FatalPath();
  }
}
