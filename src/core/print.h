// The one print routine and the one error routine.
#pragma once

#include "core/types.h"

// Formats once (8 KB) and hands the text to the capture buffer when one is
// set, otherwise to the client console, the terminal and the console log.
void Com_Print(const char *fmt, ...) XORM_PRINTF(1, 2);
// As Com_Print in cyan, only while `developer` is non-zero.
void Com_DevPrint(const char *fmt, ...) XORM_PRINTF(1, 2);

// Handles an error by its code and never returns: a fatal error ends the
// process through Sys_Error; the others unwind to the recovery point of the
// current frame (or of the start-up) by throwing ComAbort.
[[noreturn]] void Com_Raise(errorCode_t code, const char *fmt, ...) XORM_PRINTF(2, 3);

// What Com_Raise throws towards the recovery point. Only Com_Startup,
// Com_RunFrame and the module-call bridge catch it.
struct ComAbort {
  errorCode_t code;
};

// Collects printed text into a caller's buffer; flush is called with the
// buffer whenever it would overflow and once more at Com_StopCapture.
void Com_StartCapture(char *buffer, int size, void (*flush)(const char *));
void Com_StopCapture();
// Closes the console log and the journal files.
void Com_CloseLogFiles();

// Non-zero while an error is being handled.
extern int errorEntered;
