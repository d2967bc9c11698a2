// Stand-ins for the pure-server lists and the listing helpers, until their
// own work replaces them.
#include <cstring>

#include "core/core.h"
#include "filesystem/fs.h"

void FS_SetServerPureList(const char *, const char *) {}

char *FS_DupString(const char *text) {
  size_t len = strlen(text);
  char *copy = (char *)Z_Malloc((int)len + 1);
  memcpy(copy, text, len + 1);
  return copy;
}
