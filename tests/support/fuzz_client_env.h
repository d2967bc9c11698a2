// What a client fuzz target needs beside the variables: a filesystem of its
// own in a scratch directory (a game state restarts it and looks for maps)
// and errors spaced in time, so that a series of drop errors never turns
// fatal. Removed when the process exits.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/core.h"
#include "filesystem/fs.h"

namespace xorm_test {

inline void StartFuzzClientEnvironment() {
  Com_SetErrorClock([] {
    static int now;
    return now += 1000;
  });
  static char dir[] = "/tmp/xorm-fuzz-client-XXXXXX";
  if (!mkdtemp(dir)) abort();
  atexit([] { std::filesystem::remove_all(dir); });
  std::string base = std::string(dir) + "/base";
  mkdir(base.c_str(), 0700);
  mkdir((base + "/tgame").c_str(), 0700);
  FILE *cfg = fopen((base + "/tgame/default.cfg").c_str(), "w");
  if (!cfg) abort();
  fputs("// defaults\n", cfg);
  fclose(cfg);
  Cvar_SetString("fs_basepath", base.c_str());
  Cvar_SetString("fs_homepath", (std::string(dir) + "/home").c_str());
  Cvar_SetString("fs_game", "tgame");
  FS_Reinitialize(0);
}

}  // namespace xorm_test
