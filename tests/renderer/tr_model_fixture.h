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
