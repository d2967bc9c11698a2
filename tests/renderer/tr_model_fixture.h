// The renderer without a window over a real filesystem in a temporary
// tree, for the model, skin and font tests: files are written below the
// game directory and every file the renderer reads is recorded.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "filesystem/fs_local.h"
#include "renderer/renderer_imports.h"
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"
#include "support/engine_runner.h"
#include "support/image_writer.h"
#include "support/model_writer.h"

namespace xorm_test {

class AssetTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    FS_ResetForTests();
    Cvar_SetString("fs_basepath", (dir_.path() + "/base").c_str());
    Cvar_SetString("fs_homepath", (dir_.path() + "/home").c_str());
    Cvar_SetString("fs_game", "velmo");
    Write("default.cfg", "// defaults\n");
    {
      PrintCapture quiet;
      FS_Reinitialize(0);
    }
    Start();
    reads.clear();
    ri.FS_ReadFile = [](const char *name, void **buffer) {
      if (buffer) reads.push_back(name);
      return FS_ReadFile(name, buffer);
    };
    ri.FS_FreeFile = FS_FreeFile;
  }
  void TearDown() override {
    EXPECT_EQ(FS_OpenLoadCount(), 0) << "a file read was not released";
    FS_ResetForTests();
    RendererTest::TearDown();
  }
  void Write(const std::string &name, const std::string &bytes) const {
    dir_.Write("base/rodave3/" + name, bytes);
  }
  // A small image file of that name (extension added) for shaders to find.
  void WriteImage(const std::string &name) const {
    Write(name + ".tga", WriteTga(TgaSpec{}).bytes);
  }
  // What was printed since the last call, with its levels.
  std::vector<std::pair<int, std::string>> Printed() {
    auto printed = std::move(log_.prints);
    log_.prints.clear();
    return printed;
  }
  // The files read since the last call.
  static std::vector<std::string> Reads() { return std::exchange(reads, {}); }
  // The same without the image files that shader lookups try.
  static std::vector<std::string> ReadsBesidesImages() {
    std::vector<std::string> out;
    for (const std::string &name : Reads()) {
      size_t dot = name.rfind('.');
      std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
      if (ext != "png" && ext != "tga" && ext != "jpg" && ext != "pcx" && ext != "bmp")
        out.push_back(name);
    }
    return out;
  }

  static inline std::vector<std::string> reads;
  TempDir dir_;
};

// A world-less view from the origin along +x, 90 degrees each way over
// 100 x 100, set up as the front end's current view for the producers.
class ModelViewTest : public AssetTest {
 protected:
  void SetUp() override {
    AssetTest::SetUp();
    tr.refdef.drawSurfs = backEndData->drawSurfs;
    tr.refdef.litSurfs = backEndData->litSurfs;
    tr.refdef.numDrawSurfs = 0;
    tr.refdef.sceneFlags = RDF_NOWORLDMODEL;
    viewParams_t view{};
    view.fovX = view.fovY = 90;
    view.viewportWidth = view.viewportHeight = 100;
    AxisSetIdentity(view.orientation.axis);
    R_BuildProjectionAndFrustum(&view, 64, 1);
    tr.viewParms = view;
    R_SetupViewerOrientation();
  }
  void TearDown() override {
    tr.viewParms = {};
    tr.orientation = {};
    tr.pc = {};
    R_ResetViewFrustum();
    R_ResetFrameScenes();
    tr.refdef.sceneFlags = 0;
    Cvar_SetString("r_lodbias", "0");
    Cvar_SetString("cg_shadows", "1");
    AssetTest::TearDown();
  }
  // A world of those fog records (record 0 unused) for the producers,
  // and back to none.
  static void UseFogs(worldFog_t *fogs, int count) {
    tr.refdef.sceneFlags = 0;
    tr.world = &worldData;
    worldData.numFogs = count;
    worldData.fogs = fogs;
  }
  static void DropFogs() {
    tr.world = nullptr;
    worldData.numFogs = 0;
    worldData.fogs = nullptr;
    tr.refdef.sceneFlags = RDF_NOWORLDMODEL;
  }
  // A model entity at x on the view's axis.
  static sceneEntity_t Entity(assetHandle_t model, float x) {
    sceneEntity_t ent{};
    ent.e.model = model;
    ent.e.origin[0] = x;
    AxisSetIdentity(ent.e.axis);
    return ent;
  }
};

// A one-frame MD3 with a single small surface.
inline Md3Spec SmallMd3(const std::string &surface = "body") {
  Md3Spec spec;
  spec.surfaces = {Md3Grid(surface, 4, 2)};
  return spec;
}

// Frame f of converted MDR data.
inline const mdrFrame_t *MdrFrame(const mdrHeader_t *mdr, int f) {
  return (const mdrFrame_t *)((const byte *)mdr + mdr->ofsFrames +
                              MDR_FrameSize(mdr->numBones) * f);
}

}  // namespace xorm_test
