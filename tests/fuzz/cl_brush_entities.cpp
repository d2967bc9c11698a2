// Entity texts from outside through the outline builder, on a small map
// whose inline models 1 and 2 hold a brush each and whose world holds a
// clip brush.
#include <cstdint>
#include <string>

#include "client/cl_brush_local.h"
#include "collision/cm_local.h"
#include "core/core.h"
#include "support/map_writer.h"
#include "support/print_capture.h"

namespace {

void SetUpOnce() {
  static bool done;
  if (done) return;
  done = true;
  Com_ResetMemory(8 << 20, 16 << 20);
  Cvar_ResetStore();
  Com_SetErrorClock(xorm_test::SpacedErrorClock);
  xorm_test::MapWriter map;
  map.AddShader("textures/clip", 2, BRUSH_CLIP_CONTENTS);
  map.AddBrush({0, 0, 0}, {64, 64, 64}, 0);
  map.EndWorld();
  map.AddModel(map.AddBrush({100, 0, 0}, {132, 32, 32}, 0), 1);
  map.AddModel(map.AddBrush({200, 0, 0}, {232, 32, 32}, 0, {{{0.6f, 0, 0.8f}, 150}}), 1);
  map.BuildTree({xorm_test::TreeStyle::OneLeaf});
  std::string bytes = map.Build().bytes;
  int checksum;
  CM_LoadMapBuffer("maps/fuzz.bsp", (const byte *)bytes.data(), (int)bytes.size(), &checksum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SetUpOnce();
  std::string text((const char *)data, size);
  text = text.c_str();  // the loader keeps the text up to its first NUL
  char *kept = cm.entityString;
  cm.entityString = text.data();
  try {
    CL_InitBrushVisuals();
  } catch (const ComAbort &) {
  }
  cm.entityString = kept;
  return 0;
}
