// The one print routine and the one error routine.
#pragma once

#include "core/types.h"

// Formats once (text beyond 8191 characters is cut) and hands the text to
// the capture buffer when one is set, otherwise to the client console
// (unless dedicated), the terminal and, while `logfile` is 1..4 and the
// filesystem has started, the console log "oconsole.log".
void Com_Print(const char *fmt, ...) XORM_PRINTF(1, 2);
// As Com_Print in cyan ("^5"), only while `developer` is non-zero.
void Com_DevPrint(const char *fmt, ...) XORM_PRINTF(1, 2);

// Handles an error by its code and never returns: a fatal error ends the
// process through Sys_Error ("Sys_Error: %s" on stderr, status 1); the
// others shut the local game down and unwind to the recovery point of the
// current frame (or of the start-up) by throwing ComAbort. An error raised
// while another is handled, the fifth of a series each within 100 ms of the
// last, and any error with `com_buildScript` set are fatal.
[[noreturn]] void Com_Raise(errorCode_t code, const char *fmt, ...) XORM_PRINTF(2, 3);

// What Com_Raise throws towards the recovery point. Only Com_Startup,
// Com_RunFrame and the module-call bridge catch it.
struct ComAbort {
  errorCode_t code;
};

// Collects printed text into the caller's buffer of size bytes (which stays
// the caller's); flush is called with the buffer whenever the next text
// would not fit and once more at Com_StopCapture. Does nothing unless all
// three are given. A capture started while another collects replaces it
// until it stops, when the other one collects again (one level deep).
void Com_StartCapture(char *buffer, int size, void (*flush)(const char *));
void Com_StopCapture();
// Closes the console log and the journal files for the process's exit; the
// log is not opened again afterwards.
void Com_CloseLogFiles();

// Non-zero while an error is being handled.
extern int errorEntered;

// Tests only: the millisecond clock the error series is timed with (NULL:
// Sys_ClockMilliseconds), and a return of the capture, log and error state
// to that of a fresh process (closing an open log).
void Com_SetErrorClock(int (*clock)());
void Com_ResetPrintState();
