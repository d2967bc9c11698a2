// Fuzzes the world map loader on whole map files: header, directory,
// shaders, lightmaps, planes, fogs, surfaces, leaf lists, the node tree,
// submodels, visibility, entity text and the light grid. The renderer runs
// on GL stand-ins; it is started afresh every
// few inputs, when the hunk is cleared.
#include <cstdio>
#include <cstring>
#include <string>

#include "renderer/tr_world.h"
#include "support/headless_renderer.h"
#include "support/scratch_fs.h"

namespace {

int Spaced() {
  static int now;
  return now += 1000;
}

const std::string &MapPath() {
  static std::string path = [] {
    Com_ResetMemory(16 << 20, 128 << 20);
    std::string game = xorm_test::StartScratchFilesystem("fuzz_world_", "maps");
    Com_SetErrorClock(Spaced);
    return game + "/maps/fuzz.bsp";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string &path = MapPath();
  static int runs;
  if (runs++ % 64 == 0) xorm_test::RestartHeadlessRenderer();
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  static char printed[1024];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  tr.worldMapLoaded = 0;
  try {
    RE_LoadWorldMap("maps/fuzz.bsp");
    char token[64];
    for (int i = 0; i < 256 && RE_NextEntityToken(token, sizeof(token)); i++) {
    }
  } catch (const ComAbort &) {
  }
  Com_StopCapture();
  if (FS_OpenLoadCount()) abort();
  return 0;
}
