// World maps in memory for the renderer benchmarks: the file reads of a
// headless renderer hand out the map, which loads afresh on a restarted
// renderer.
#pragma once

#include <string>

#include "renderer/tr_world.h"
#include "support/headless_renderer.h"

namespace bench_world {

// The engine's memory and variables and a headless renderer, once per process.
inline void StartOnce() {
  static bool started = [] {
    Com_ResetMemory(32 << 20, 256 << 20);
    Cvar_Startup();
    xorm_test::RestartHeadlessRenderer();
    return true;
  }();
  (void)started;
}

inline const std::string *benchFile;

inline int ReadBenchFile(const char *, void **buffer) {
  *buffer = (void *)benchFile->data();
  return (int)benchFile->size();
}

// Restarts the renderer and loads the file as "maps/bench.bsp".
inline void LoadBenchMap(const std::string &file) {
  benchFile = &file;
  xorm_test::RestartHeadlessRenderer();
  ri.FS_ReadFile = ReadBenchFile;
  ri.FS_FreeFile = [](void *) {};
  RE_LoadWorldMap("maps/bench.bsp");
}

}  // namespace bench_world
