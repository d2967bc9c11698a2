// The script sources game modules read through handles 1 to 63.
#include <cstring>

#include "botlib/bl_precomp.h"
#include "botlib/bl_source.h"
#include "botlib/botlib_local.h"
#include "core/strings.h"

namespace {

constexpr int MAX_SOURCE_HANDLES = 64;  // handle 0 is none

scriptSource_t *sourceHandles[MAX_SOURCE_HANDLES];

scriptSource_t *HandleSource(int handle) {
  if (handle < 1 || handle >= MAX_SOURCE_HANDLES) return nullptr;
  return sourceHandles[handle];
}

}  // namespace

// Module names are taken from the root of the game's files.
int Source_OpenHandle(const char *name) {
  int handle = 1;
  while (handle < MAX_SOURCE_HANDLES && sourceHandles[handle]) ++handle;
  if (handle >= MAX_SOURCE_HANDLES) return 0;
  Source_SetRootFolder("");
  scriptSource_t *source = Source_OpenFile(name);
  if (!source) return 0;
  sourceHandles[handle] = source;
  return handle;
}

int Source_CloseHandle(int handle) {
  scriptSource_t *source = HandleSource(handle);
  if (!source) return 0;
  Source_Close(source);
  sourceHandles[handle] = nullptr;
  return 1;
}

// The record is filled even when nothing was read.
int Source_ReadHandleToken(int handle, moduleScriptToken_t *out) {
  scriptSource_t *source = HandleSource(handle);
  if (!source) return 0;
  scriptToken_t token{};
  int ok = Source_NextToken(source, &token);
  if (token.type == TT_STRING) Token_StripQuotes(token.string);
  out->type = token.type;
  out->subtype = token.subtype;
  out->intvalue = int32_t(uint32_t(token.intvalue));
  out->floatvalue = token.floatvalue;
  Orv_strncpyz(out->string, token.string, sizeof(out->string));
  return ok;
}

int Source_HandlePosition(int handle, char *name, int *line) {
  scriptSource_t *source = HandleSource(handle);
  if (!source) return 0;
  Orv_strncpyz(name, source->filename, MAX_TOKEN);
  *line = source->scriptStack ? source->scriptStack->line : 0;
  return 1;
}

// The sources stay open: a module may still read them.
void Source_ReportOpenHandles() {
  for (int i = 1; i < MAX_SOURCE_HANDLES; ++i) {
    if (const scriptSource_t *source = sourceHandles[i])
      botImport.Print(PRT_ERROR, "file %s still open in precompiler\n",
                      source->scriptStack ? source->scriptStack->filename : source->filename);
  }
}

void Source_CloseAllHandlesForTests() {
  for (int i = 1; i < MAX_SOURCE_HANDLES; ++i) Source_CloseHandle(i);
}
