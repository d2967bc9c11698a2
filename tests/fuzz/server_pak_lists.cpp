// Fuzz target: the pak lists a server sends (checksums and names, split at
// the first 0 byte of the input) as a client takes them as its pure and
// referenced lists and builds its download list and checksum answer.
#include <string>

#include "core/print.h"
#include "filesystem/fs.h"
#include "support/print_capture.h"

namespace {
void Discard(const char *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 20000) return 0;
  std::string input((const char *)data, size);
  size_t split = input.find('\0');
  std::string checksums = input.substr(0, split);
  std::string names = split == std::string::npos ? "" : input.substr(split + 1);
  names = names.substr(0, names.find('\0'));
  Com_SetErrorClock(xorm_test::SpacedErrorClock);
  char printed[256];
  Com_StartCapture(printed, sizeof(printed), Discard);
  try {
    FS_SetServerPureList(checksums.c_str(), names.c_str());
    FS_SetServerReferencedPaks(checksums.c_str(), names.c_str());
    char list[1024];
    FS_BuildDownloadList(list, sizeof(list), 1);
    FS_BuildDownloadList(list, 1 + (int)(size % sizeof(list)), 0);
    FS_BuildPureChecksumString((int)(size % 3000));
  } catch (const ComAbort &) {
  }
  FS_SetServerPureList("", "");
  FS_SetServerReferencedPaks("", "");
  Com_StopCapture();
  return 0;
}
