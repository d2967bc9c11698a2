// The calls that differ between Linux and macOS.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#ifdef __linux__
#include <sys/random.h>
#endif

#include "core/core.h"
#include "platform/platform.h"
#include "platform/sys_local.h"

#ifdef __APPLE__
extern "C" int _NSGetExecutablePath(char *buf, uint32_t *bufsize);
#endif

int Sys_ExecutablePath(char *buffer, size_t size) {
#ifdef __APPLE__
  uint32_t length = (uint32_t)size;
  return _NSGetExecutablePath(buffer, &length) == 0;
#else
  // readlink writes no terminator, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
  if (n <= 0) return 0;
  buffer[n] = 0;
  return 1;
#endif
}

int Sys_IsLibraryName(const char *name) {
  const char *dot = strrchr(name, '.');
  if (!dot) return 0;
  if (!strcmp(dot, ".dylib") || !strcmp(dot, ".so")) return 1;
  // ".so" followed by a dot and one digit
  size_t len = strlen(name);
  // For "libx.so.1" the last dot gives ".1", so the last five characters are compared instead; the
  // length test demands a name before them.
  return len > 5 && !strncmp(name + len - 5, ".so.", 4) && name[len - 1] >= '0' &&
         name[len - 1] <= '9';
}

int Sys_ReadUrandom(void *buffer, int length) {
  if (length <= 0) return 1;
#ifdef __linux__
  // A short or failed getrandom falls through to the device, which fills the whole buffer again.
  if (getrandom(buffer, (size_t)length, 0) == length) return 1;
#endif
  FILE *f = fopen("/dev/urandom", "rb");
  if (!f) return 0;
  // Without buffering, fread takes no more from the device than was asked for.
  setvbuf(f, nullptr, _IONBF, 0);
  size_t got = fread(buffer, 1, (size_t)length, f);
  fclose(f);
  return got == (size_t)length;
}
