// Stand-in script handles: nothing opens.
#include "botlib/bl_source.h"

// Each function that returns a result answers 0, its failure value, and leaves the caller's token,
// name and line unwritten.
int Source_AddGlobalMacro(const char *) { return 0; }
int Source_OpenHandle(const char *) { return 0; }
int Source_CloseHandle(int) { return 0; }
int Source_ReadHandleToken(int, moduleScriptToken_t *) { return 0; }
int Source_HandlePosition(int, char *, int *) { return 0; }
void Source_FreeGlobalMacros() {}
void Source_ReportOpenHandles() {}
