// World loading on the GL stand-ins: a scratch filesystem to read map
// files from, the renderer started, and loads that report their drop
// error and what they printed.
#pragma once

#include <initializer_list>
#include <string>

#include "filesystem/fs_local.h"
#include "renderer/renderer_imports.h"
#include "renderer/tr_image.h"
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"
#include "support/engine_runner.h"
#include "support/image_writer.h"
#include "support/map_writer.h"

namespace xorm_test {

class WorldTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    FS_ResetForTests();
    Cvar_SetString("fs_basepath", (dir_.path() + "/base").c_str());
    Cvar_SetString("fs_homepath", (dir_.path() + "/home").c_str());
    Cvar_SetString("fs_game", "velmo");
    dir_.Write("base/rodave3/default.cfg", "// defaults\n");
    {
      PrintCapture quiet;
      FS_Reinitialize(0);
    }
    Start();
    ri.FS_ReadFile = FS_ReadFile;
    ri.FS_FreeFile = FS_FreeFile;
  }
  void TearDown() override {
    tr.externalVis = nullptr;
    FS_ResetForTests();
    RendererTest::TearDown();
  }

  // Writes the bytes as maps/m.bsp and loads them afresh; the drop error's
  // text or "<none>". What the load printed is in printed_.
  std::string Load(const std::string &bytes) {
    dir_.Write("base/rodave3/maps/m.bsp", bytes);
    tr.worldMapLoaded = 0;
    R_DeleteTextures();
    R_InitModels();
    log_.Take();
    RendererRaised raised = RaisedBy([] { RE_LoadWorldMap("maps/m.bsp"); });
    printed_ = log_.Take();
    EXPECT_EQ(FS_OpenLoadCount(), 0);
    return raised.text;
  }
  std::string Load(const MapFile &file) { return Load(file.bytes); }
  // Small image files of these names (".tga" added), so that the map's
  // shaders of the names are built from them rather than defaulted.
  void WriteImages(std::initializer_list<const char *> names) {
    for (const char *name : names)
      dir_.Write(std::string("base/rodave3/") + name + ".tga", WriteTga(TgaSpec{}).bytes);
  }

  faceSurface_t *Face(int surface) {
    EXPECT_EQ(*worldData.surfaces[surface].surface, SF_FACE);
    return (faceSurface_t *)worldData.surfaces[surface].surface;
  }

  TempDir dir_;
  std::string printed_;
};

}  // namespace xorm_test
