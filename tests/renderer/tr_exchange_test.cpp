// The table exchange and the headless renderer behind it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"
#include "renderer/renderer.h"
#include "support/print_capture.h"

namespace xorm_test {
namespace {

// An import table that records what the renderer calls of it.
struct ImportLog {
  std::string printed;
  int charWidth = 0, charHeight = 0;
  float charScale = 0;
  int videoLength = -1;
  unsigned videoSum = 0;
  int windowOpens = 0;
};
ImportLog *importLog;

void Print(int, const char *fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  importLog->printed += text;
}
void CharSize(int w, int h, float scale) {
  importLog->charWidth = w;
  importLog->charHeight = h;
  importLog->charScale = scale;
}
void VideoFrame(const byte *data, int length) {
  importLog->videoLength = length;
  for (int i = 0; i < length; i++) importLog->videoSum += data[i];
}
void OpenWindow(gfxConfig_t *config) {
  importLog->windowOpens++;
  config->vidWidth = 800;
  config->vidHeight = 600;
  config->colorBits = 32;
}

class RendererExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    importLog = &log_;
    imports_.RendererPrint = Print;
    imports_.SetConsoleCharSize = CharSize;
    imports_.CL_AviWriteVideoFrame = VideoFrame;
    imports_.GLimp_Init = OpenWindow;
  }
  void TearDown() override {
    rendererExport_t *re = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
    re->Shutdown(REF_UNLOAD_VIDEO);
    importLog = nullptr;
  }
  static bool AllSlotsSet(const rendererExport_t *re) {
    auto *slots = reinterpret_cast<void *const *>(re);
    for (int i = 0; i < REF_EXPORT_SLOTS; i++)
      if (!slots[i]) return false;
    return true;
  }
  static bool AllSlotsNull(const rendererExport_t *re) {
    auto *slots = reinterpret_cast<void *const *>(re);
    for (int i = 0; i < REF_EXPORT_SLOTS; i++)
      if (slots[i]) return false;
    return true;
  }
  ImportLog log_;
  rendererImport_t imports_ = {};
};

TEST_F(RendererExchange, VersionMismatchClearsTheTableAndTheNextExchangeWorks) {
  rendererExport_t *re = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  ASSERT_NE(re, nullptr);
  EXPECT_TRUE(AllSlotsSet(re));
  EXPECT_EQ(R_ExchangeRefAPI(7, &imports_), nullptr);
  EXPECT_EQ(log_.printed, "Mismatched REF_API_VERSION: expected 8, got 7\n");
  EXPECT_TRUE(AllSlotsNull(re));
  EXPECT_EQ(R_ExchangeRefAPI(REF_API_VERSION, &imports_), re);
  EXPECT_TRUE(AllSlotsSet(re));
}

TEST_F(RendererExchange, ImportTableMayBeATemporary) {
  rendererExport_t *re;
  {
    rendererImport_t temporary = imports_;
    re = R_ExchangeRefAPI(REF_API_VERSION, &temporary);
    memset(&temporary, 0, sizeof(temporary));
  }
  gfxConfig_t config = {};
  re->StartLevelAssets(&config);  // reaches the window through the copy
  EXPECT_EQ(log_.windowOpens, 1);
}

TEST_F(RendererExchange, StartReportsTheWindowAndKeepsTheConfiguration) {
  rendererExport_t *re = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  gfxConfig_t config = {};
  re->StartLevelAssets(&config);
  EXPECT_EQ(config.vidWidth, 800);
  EXPECT_EQ(config.vidHeight, 600);
  EXPECT_EQ(config.maxTextureSize, 2048);
  EXPECT_EQ(memcmp(re->CopyConfig(), &config, sizeof(config)), 0);
  EXPECT_EQ(log_.charWidth, 800);
  EXPECT_EQ(log_.charHeight, 600);
  EXPECT_FLOAT_EQ(log_.charScale, 1.0f);
  // Keeping the window keeps the record; closing it clears it.
  re->Shutdown(REF_KEEP_WINDOW);
  EXPECT_EQ(re->CopyConfig()->vidWidth, 800);
  for (int code : {REF_DESTROY_WINDOW, REF_UNLOAD_VIDEO}) {
    re->StartLevelAssets(&config);
    re->Shutdown(code);
    EXPECT_EQ(re->CopyConfig()->vidWidth, 0) << code;
  }
}

TEST_F(RendererExchange, NamesGetOneStableHandleEach) {
  rendererExport_t *re = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  assetHandle_t white = re->Register2DShader("white");
  EXPECT_NE(white, 0);
  EXPECT_EQ(re->RegisterShaderName("WHITE"), white);
  EXPECT_NE(re->Register2DShader("console"), white);
  EXPECT_NE(re->RegisterModel("models/a.md3"), 0);
  EXPECT_EQ(re->RegisterModel("models/a.md3"), re->RegisterModel("models/a.md3"));
  EXPECT_NE(re->RegisterSkin("a.skin"), 0);
  EXPECT_EQ(re->Register2DShader(""), 0);
  EXPECT_EQ(re->RegisterShaderName(nullptr), 0);
  EXPECT_EQ(log_.printed, "");
  std::string longest(63, 's'), tooLong(64, 's');
  EXPECT_NE(re->RegisterShaderName(longest.c_str()), 0);
  EXPECT_EQ(re->RegisterShaderName(tooLong.c_str()), 0);
  EXPECT_EQ(log_.printed, "Shader name exceeds MAX_QPATH\n");
}

TEST_F(RendererExchange, CaptureHandsARawFrameOfTheAskedSize) {
  rendererExport_t *re = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  std::vector<byte> capture(64 * 64 * 4, 0xff), encode(64 * 64 * 4, 0xff);
  re->CaptureVideoFrame(5, 3, capture.data(), encode.data(), 0);
  EXPECT_EQ(log_.videoLength, 16 * 3);  // rows of 15 bytes padded to 16
  EXPECT_EQ(log_.videoSum, 0u);
}

TEST_F(RendererExchange, FrustumLetsEverythingThrough) {
  rendererExport_t *re = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  const plane_t *planes = re->ViewFrustumPlanes();
  const vec3_t boxes[][2] = {{{-1, -1, -1}, {1, 1, 1}},
                             {{1e6f, 1e6f, 1e6f}, {1e6f + 1, 1e6f + 1, 1e6f + 1}},
                             {{-1e6f, -1e6f, -1e6f}, {-1e6f + 1, -1e6f + 1, -1e6f + 1}}};
  for (const auto &box : boxes) {
    for (int i = 0; i < 4; i++) EXPECT_NE(Plane_BoxSide(box[0], box[1], &planes[i]), 2);
  }
}

TEST_F(RendererExchange, UncalledSlotsAreCallable) {
  rendererExport_t *re = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  byte vis[4] = {};
  re->SetExternalVis(vis);
  re->FinishLevelAssets();
  re->RebuildGammaTables();
  EXPECT_EQ(re->FramebuffersOn(), 0);
  re->WaitForGL();
  EXPECT_EQ(log_.printed, "");
}

}  // namespace
}  // namespace xorm_test
