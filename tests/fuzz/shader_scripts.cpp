// Fuzzes shader scripts: the input is one script file, read, repaired,
// brace-checked, squeezed and indexed as at a renderer start; then every
// indexed definition is parsed and completed (the first byte's low bit
// decides whether the file is a ".shaderx" one). The renderer runs on GL
// stand-ins with a few images registered under the names scripts use; it
// is started afresh every few inputs, when the hunk is cleared.
#include <cstdio>
#include <cstring>
#include <string>

#include "renderer/tr_image.h"
#include "renderer/tr_shader.h"
#include "support/headless_renderer.h"
#include "support/scratch_fs.h"

namespace {

int Spaced() {
  static int now;
  return now += 1000;
}

const std::string &ScriptsDir() {
  static std::string dir = [] {
    Com_ResetMemory(16 << 20, 128 << 20);
    std::string game = xorm_test::StartScratchFilesystem("fuzz_shaders_", "scripts");
    Com_SetErrorClock(Spaced);
    return game + "/scripts";
  }();
  return dir;
}

// Stands for the program entry points, so that ".shaderx" files are read.
void APIENTRY NoPrograms(GLsizei, GLuint *) {}

void RegisterImages() {
  static const byte pixels[4 * 4 * 4] = {};
  for (const char *name : {"a", "b", "c", "textures/a", "textures/b"})
    R_CreateImage(name, nullptr, pixels, 4, 4, IMGFLAG_MIPMAP | IMGFLAG_PICMIP);
}

void WriteScript(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

// Every name the index holds, looked up once: parse and completion.
void BuildEveryDefinition(const char *text) {
  const char *p = text;
  for (int i = 0; i < 64; i++) {
    char name[MAX_QPATH];
    Orv_strncpyz(name, Com_NextToken(&p), sizeof(name));
    if (!name[0] || !p) return;
    R_LookupOrCreateShader(name, i % 5 - 4, 1);
    if (!Com_SkipBraces(&p, 0)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const std::string &dir = ScriptsDir();
  static int runs;
  bool extended = data[0] & 1;
  remove((dir + "/fuzz.shader").c_str());
  remove((dir + "/fuzz.shaderx").c_str());
  WriteScript(dir + (extended ? "/fuzz.shaderx" : "/fuzz.shader"), data + 1, size - 1);
  static char printed[1024];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  try {
    if (runs++ % 64 == 0) {
      xorm_test::RestartHeadlessRenderer();
      RegisterImages();
    }
    R_OpenStartupWindow();  // content errors warn, as while starting
    FS_Reinitialize(0);
    qglext.glGenProgramsARB = extended ? NoPrograms : nullptr;
    arb.available = extended;
    R_LoadShaderScripts();
    qglext.glGenProgramsARB = nullptr;
    arb.available = 0;
    // The names as the file gives them: those the index kept parse their
    // definitions, the others become implicit or default shaders.
    std::string text((const char *)data + 1, size - 1);
    BuildEveryDefinition(text.c_str());
  } catch (const ComAbort &) {
  }
  qglext.glGenProgramsARB = nullptr;
  arb.available = 0;
  Com_StopCapture();
  if (FS_OpenLoadCount()) abort();
  return 0;
}
