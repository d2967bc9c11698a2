// A started filesystem over a fresh temporary base directory, for fuzz
// targets and benchmarks that read files through the engine (the unit tests
// use their fixtures instead).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/core.h"
#include "filesystem/fs.h"

namespace xorm_test {

// Makes {tmp}/{prefix}XXXXXX/rodave3 with a default.cfg and the given
// subdirectory, starts the variables and the filesystem over it (quietly),
// and returns the path of the game directory. Aborts on failure.
inline std::string StartScratchFilesystem(const char *prefix, const char *subdir) {
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) abort();
  std::string game = pattern + "/rodave3";
  if (mkdir(game.c_str(), 0700) || mkdir((game + "/" + subdir).c_str(), 0700)) abort();
  FILE *cfg = fopen((game + "/default.cfg").c_str(), "w");
  if (!cfg) abort();
  fputs("// defaults\n", cfg);
  fclose(cfg);
  setenv("HOME", pattern.c_str(), 1);
  Cvar_Startup();
  Cvar_SetString("fs_basepath", pattern.c_str());
  Cvar_SetString("fs_homepath", (pattern + "/home").c_str());
  Cvar_SetString("fs_game", "velmo");  // a modification: the stock archives are not required
  static char printed[256];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  FS_Reinitialize(0);
  Com_StopCapture();
  return game;
}

}  // namespace xorm_test
