// Fuzzes the model loaders (MD3, MDR, IQM), the skin file parser and the
// font decoder: the first byte picks which reads the rest as its file. Whatever loads is read
// through the tag and bounds queries. The renderer runs on GL stand-ins and
// is started afresh every few inputs, when the hunk is cleared.
#include <cstdio>
#include <cstring>
#include <string>

#include "renderer/tr_model.h"
#include "support/headless_renderer.h"
#include "support/scratch_fs.h"

namespace {

const std::string &GameDir() {
  static std::string dir = [] {
    Com_ResetMemory(16 << 20, 128 << 20);
    std::string game = xorm_test::StartScratchFilesystem("fuzz_models_", "models");
    if (mkdir((game + "/fonts").c_str(), 0700)) abort();
    return game;
  }();
  return dir;
}

bool WriteFile(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(data, 1, size, f);
  fclose(f);
  return true;
}

void Query(modelRecord_t *model) {
  if (model->kind == MOD_BAD) return;
  tr.models[1] = model;
  tr.numModels = 2;
  orientation_t tag;
  for (int frame = -1; frame < 3; frame++)
    RE_InterpolateTag(&tag, 1, frame, frame + 1, 0.5f, "tag_a");
  vec3_t mins, maxs;
  RE_ModelExtents(1, mins, maxs);
  tr.numModels = 1;
}

// Every mesh skinned into an empty batch between frames 1 and 0.
void SkinIqm(const iqmModel_t *model) {
  static sceneEntity_t entity;
  entity = {};
  entity.e.frame = 1;
  entity.e.backLerp = 0.5f;
  backEnd.currentEntity = &entity;
  for (int i = 0; i < model->numSurfaces; i++) {
    tess.numVertexes = tess.numIndexes = 0;
    rb_tessFuncs[SF_IQM]((surfaceKind_t *)&model->surfaces[i]);
  }
  tess.numVertexes = tess.numIndexes = 0;
  backEnd.currentEntity = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  const std::string &game = GameDir();
  static int runs;
  if (runs++ % 64 == 0) xorm_test::RestartHeadlessRenderer();
  static const char *const names[] = {"models/fuzz.md3", "models/fuzz.mdr", "models/fuzz.iqm",
                                      "models/fuzz.skin", "fonts/fontImage_12.dat"};
  const int kind = data[0] % 5;
  if (!WriteFile(game + "/" + names[kind], data + 1, size - 1)) return 0;
  static char printed[1024];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  try {
    modelRecord_t model{};
    model.index = 1;
    fontMetrics_t font;
    switch (kind) {
      case 0:
        R_RegisterMD3(names[0], &model);
        Query(&model);
        break;
      case 1:
        R_RegisterMDR(names[1], &model);
        Query(&model);
        break;
      case 2:
        R_RegisterIQM(names[2], &model);
        Query(&model);
        if (model.kind == MOD_IQM) SkinIqm((const iqmModel_t *)model.modelData);
        break;
      case 3:
        // A new name each time, so that the file is read again.
        tr.numSkins = 1;
        RE_RegisterSkin(names[3]);
        break;
      default:
        R_EmptyFontCache();
        RE_RegisterFont("fuzz", 12, &font);
        break;
    }
  } catch (const ComAbort &) {
  }
  Com_StopCapture();
  if (FS_OpenLoadCount()) abort();
  return 0;
}
