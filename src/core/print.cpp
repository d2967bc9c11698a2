// The one print routine (capture, consoles, console log) and the one error
// routine.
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

// Formats printed text and routes it to the active capture, or else to the console, the terminal
// and the log, and turns raised errors into either a process exit or a thrown ComAbort. Both
// halves share file-level state: the capture pair, the log handle and the last error's text.
// Non-fatal errors shut the server down, flush the capture and throw, while fatal ones run the
// full shutdown and end in Sys_Error. errorEntered stays set during that handling, which is how a
// second error is recognised.
int errorEntered;

namespace {

constexpr const char *kLogName = "oconsole.log";

struct Capture {
  char *buffer;
  int size;
  void (*flush)(const char *);
  // True while flush runs, so that text printed by the callback goes to the normal outputs instead
  // of back into the buffer being flushed.
  bool flushing;
};

struct LogState {
  fsHandle_t file;
  // Guards against recursion: OpenLog prints, and that print reaches WriteLog again, possibly with
  // file still 0.
  bool opening;
  bool closedForExit;  // closed by Com_CloseLogFiles: never reopened
};

struct ErrorState {
  bool fatalExitCalled;
  int lastErrorTime;
  int errorCount;
  char message[MAX_PRINT_MSG];
  int (*clock)();
};

Capture capture;
// The capture that a nested one replaced, back in force when that one stops.
Capture outerCapture;
LogState logState;
ErrorState errors;

void OpenLog(int mode) {
  logState.opening = true;
  time_t now = time(nullptr);
  // The mode less one splits into two bits: bit 1 selects append, bit 0 unbuffered writes. Mode 2
  // gives 1, overwrite and unbuffered; mode 3 gives 2, append and buffered.
  int m = mode - 1;
  logState.file = (m & 2) ? FS_FOpenFileAppend(kLogName) : FS_FOpenFileWrite(kLogName);
  if (logState.file) {
    const tm *local = localtime(&now);
    Com_Print("logfile opened on %s\n", local ? asctime(local) : "\n");
    if (m & 1) FS_SetHandleUnbuffered(logState.file);
  } else {
    Com_Print("Opening oconsole.log failed!\n");
    // Turns logging off so that later prints do not try to open the file again.
    Cvar_SetString("logfile", "0");
  }
  logState.opening = false;
}

void WriteLog(const char *text, int length) {
  int mode = Cvar_IntegerValue("logfile");
  if (!mode) return;
  if (!logState.file && !logState.closedForExit && FS_IsStarted() && !logState.opening) {
    OpenLog(mode);
  }
  if (logState.file && FS_IsStarted()) FS_Write(text, length, logState.file);
}

// Hands text to the capture buffer; false when no capture takes it.
bool CaptureText(const char *text, int reported) {
  if (!capture.buffer || capture.flushing) return false;
  // reported is the full formatted length, even when the text was cut. The >= leaves room for the
  // terminator: with size 100, 60 characters held and 40 new ones, the buffer is flushed first.
  if ((int64_t)reported + (int64_t)strlen(capture.buffer) >= capture.size) {
    capture.flushing = true;
    capture.flush(capture.buffer);
    capture.flushing = false;
    capture.buffer[0] = 0;
  }
  Orv_strcat(capture.buffer, capture.size, text);
  return true;
}

void FormatMessage(const char *fmt, va_list args) {
  vsnprintf(errors.message, sizeof(errors.message), fmt, args);
}

// The common end of the non-fatal codes: back to the recovery point.
[[noreturn]] void ReturnToFrame(errorCode_t code) {
  Com_StopCapture();
  CL_LeaveServer(0);
  CL_RestartModules();
  VM_EndForcedUnload();
  FS_SetServerPureList("", "");
  // Cleared only after the cleanup, so an error raised by one of the calls above still counts as
  // recursive and ends the process.
  errorEntered = 0;
  throw ComAbort{code};
}

// The capture is flushed before the log closes, so whatever its callback prints can still be
// logged.
[[noreturn]] void FatalPath() {
  char reason[MAX_PRINT_MSG + 32];
  snprintf(reason, sizeof(reason), "Server fatal crashed: %s", errors.message);
  VM_BeginForcedUnload();
  CL_Shutdown(reason, 1);
  SV_ShutdownServer(reason);
  Com_StopCapture();
  VM_EndForcedUnload();
  Com_CloseLogFiles();
  errors.fatalExitCalled = true;
  Sys_Error("%s", errors.message);
}

// Counts the error into the rapid series; true when it is the fifth error
// in a row each less than 100 ms after the one before.
bool RapidSeriesEnds(int now) {
  // Widened to 64 bits so the subtraction cannot overflow. For errors at 1000, 1050, 1100, 1150
  // and 1200 ms, the first resets the count, the next three raise it to 3, and the fifth finds 3
  // and returns true.
  if ((int64_t)now - errors.lastErrorTime < 100) {
    int previous = errors.errorCount++;
    if (previous >= 3) return true;
  } else {
    errors.errorCount = 0;
  }
  return false;
}

}  // namespace

void Com_Print(const char *fmt, ...) {
  char text[MAX_PRINT_MSG];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  if (n < 0) n = 0;
  // vsnprintf returns the uncut length, so it is limited to what text really holds before the log
  // writes that many bytes.
  int length = n < (int)sizeof(text) ? n : (int)sizeof(text) - 1;

  if (CaptureText(text, n)) return;
  if (!Cvar_IntegerValue("dedicated")) Con_AppendText(text);
  Sys_PrintToTerminal(text);
  WriteLog(text, length);
}

void Com_DevPrint(const char *fmt, ...) {
  if (!Cvar_IntegerValue("developer")) return;
  char text[MAX_PRINT_MSG];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  Com_Print("^5%s", text);
}

void Com_StartCapture(char *buffer, int size, void (*flush)(const char *)) {
  if (!buffer || size < 1 || !flush) return;
  if (capture.flush && !outerCapture.flush) outerCapture = capture;
  capture = {buffer, size, flush, false};
  buffer[0] = 0;
}

// Flushes what is left, even an empty buffer, then puts the outer capture back with its collected
// text untouched.
void Com_StopCapture() {
  if (capture.flush) {
    capture.flushing = true;
    capture.flush(capture.buffer);
    capture.flushing = false;
  }
  capture = outerCapture;
  outerCapture = {};
}

void Com_CloseLogFiles() {
  logState.closedForExit = true;
  if (logState.file) {
    FS_Close(logState.file);
    logState.file = 0;
  }
  Com_JournalClose();
}

void Com_Raise(errorCode_t code, const char *fmt, ...) {
  va_list args;
  // Tested before anything is formatted, so errors.message still holds the first error's text.
  if (errorEntered && !errors.fatalExitCalled) {
    errors.fatalExitCalled = true;
    Sys_Error("recursive error after: %s", errors.message);
  }
  if (errors.fatalExitCalled) {
    // Raised from inside the fatal exit's own shutdown: the process is
    // already ending, so end it with this text (Sys_Error's second entry
    // stops at once).
    va_start(args, fmt);
    FormatMessage(fmt, args);
    va_end(args);
    Sys_Error("%s", errors.message);
  }
  errorEntered = 1;
  // Stored before com_buildScript can change the code, so the variable keeps the code the caller
  // gave.
  Cvar_SetString("com_errorCode", Com_FormatTemp("%i", (int)code));
  if (Cvar_IntegerValue("com_buildScript")) code = ERROR_FATAL;

  int now = errors.clock ? errors.clock() : Sys_ClockMilliseconds();
  bool rapidSeries = RapidSeriesEnds(now);
  errors.lastErrorTime = now;
  va_start(args, fmt);
  FormatMessage(fmt, args);
  va_end(args);
  if (rapidSeries) {
    Cbuf_Setup();
    FatalPath();
  }
  if (code != ERROR_FATAL && code != ERROR_DISCONNECT) {
    Cvar_SetString("com_errorMessage", errors.message);
  }
  Cbuf_Setup();

  switch (code) {
    case ERROR_SERVER_DISCONNECT:
    case ERROR_DISCONNECT:
      VM_BeginForcedUnload();
      SV_ShutdownServer("Server disconnected");
      ReturnToFrame(code);
    case ERROR_DROP: {
      Com_Print("********************\nERROR: %s\n********************\n", errors.message);
      VM_BeginForcedUnload();
      char reason[MAX_PRINT_MSG + 32];
      snprintf(reason, sizeof(reason), "Server crashed: %s", errors.message);
      SV_ShutdownServer(reason);
      ReturnToFrame(code);
    }
    default:
      FatalPath();
  }
}

void Com_SetErrorClock(int (*clock)()) { errors.clock = clock; }

void Com_ResetPrintState() {
  if (logState.file) FS_Close(logState.file);
  capture = {};
  outerCapture = {};
  logState = {};
  int (*clock)() = errors.clock;
  errors = {};
  errors.clock = clock;
  errorEntered = 0;
}
