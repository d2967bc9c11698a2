// The script sources that game modules read through numbered handles
// (export slots 125 to 129), and the defines shared by every source.
#pragma once

#include "botlib/botlib_abi.h"

// Makes a define from the text of a "#define" line after its first word,
// shared by every source opened from now on: 1, or 0 when the text fails.
int Source_AddGlobalMacro(const char *define);
// Opens the named file from the root of the game's files: handle 1 to 63,
// 0 when every handle is taken or the file does not open.
int Source_OpenHandle(const char *name);
// 1, or 0 for a handle outside 1 to 63 or not open.
int Source_CloseHandle(int handle);
// 1 with the handle's next token in the record, 0 at the end, on an error
// or for a bad handle.
int Source_ReadHandleToken(int handle, moduleScriptToken_t *token);
// 1 with the source's name (1024 bytes) and its current script's line.
int Source_HandlePosition(int handle, char *name, int *line);

// At the library's stop: frees every shared define, and names each handle a
// module left open (the sources stay open).
void Source_FreeGlobalMacros();
void Source_ReportOpenHandles();
// Closes every handle, so a test leaves none open.
void Source_CloseAllHandlesForTests();
