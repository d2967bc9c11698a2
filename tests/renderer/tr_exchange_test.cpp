// The table exchange and the export slots behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "renderer_imports.h"

namespace xorm_test {
namespace {

using RendererExchange = RendererTest;

// Reads the table as a plain array of REF_EXPORT_SLOTS pointers, so a single empty slot fails the
// check without members being listed here. The cast needs the struct to hold nothing but
// pointer-sized slots.
bool AllSlotsSet(const rendererExport_t *re) {
  auto *slots = reinterpret_cast<void *const *>(re);
  for (int i = 0; i < REF_EXPORT_SLOTS; i++)
    if (!slots[i]) return false;
  return true;
}
// Not the negation of AllSlotsSet: a half-filled table makes both return false, so a clear that
// leaves one slot behind is caught.
bool AllSlotsNull(const rendererExport_t *re) {
  auto *slots = reinterpret_cast<void *const *>(re);
  for (int i = 0; i < REF_EXPORT_SLOTS; i++)
    if (slots[i]) return false;
  return true;
}

TEST_F(RendererExchange, VersionMismatchClearsTheTableAndTheNextExchangeWorks) {
  EXPECT_TRUE(AllSlotsSet(re_));
  // The refused exchange returns null, but re_ still points at the table handed out earlier, so
  // its slots can be inspected. The retry below must return that same address.
  EXPECT_EQ(R_ExchangeRefAPI(7, &imports_), nullptr);
  EXPECT_EQ(log_.Take(), "Mismatched REF_API_VERSION: expected 8, got 7\n");
  EXPECT_TRUE(AllSlotsNull(re_));
  EXPECT_EQ(R_ExchangeRefAPI(REF_API_VERSION, &imports_), re_);
  EXPECT_TRUE(AllSlotsSet(re_));
}

TEST_F(RendererExchange, ImportTableMayBeATemporary) {
  {
    rendererImport_t temporary = imports_;
    re_ = R_ExchangeRefAPI(REF_API_VERSION, &temporary);
    // Zeroed while still in scope, so an exchange that kept the pointer instead of a copy would
    // find null imports rather than stack contents that happen to survive.
    memset(&temporary, 0, sizeof(temporary));
  }
  gfxConfig_t config = {};
  re_->StartLevelAssets(&config);  // reaches the window through the copy
  EXPECT_EQ(log_.windowOpens, 1);
}

TEST_F(RendererExchange, StartCopiesTheWholeRecordAndRegisters) {
  // The canary sits directly behind the record and gets the same 0xAB fill. A copy longer than
  // gfxConfig_t changes it, and a shorter one leaves 0xAB bytes for the memcmp to find.
  struct {
    gfxConfig_t config;
    uint32_t canary;
  } out;
  memset(&out, 0xAB, sizeof(out));
  EXPECT_FALSE(tr.registered);
  re_->StartLevelAssets(&out.config);
  EXPECT_EQ(out.canary, 0xABABABABu);
  EXPECT_EQ(memcmp(&out.config, re_->CopyConfig(), sizeof(gfxConfig_t)), 0);
  EXPECT_EQ(re_->CopyConfig(), RE_CopyConfig());
  EXPECT_EQ(out.config.vidWidth, 640);
  EXPECT_EQ(out.config.maxTextureSize, 2048);
  EXPECT_EQ(log_.charWidth, 640);
  EXPECT_EQ(log_.charHeight, 480);
  EXPECT_TRUE(tr.registered);
  EXPECT_EQ(tr.viewCluster, -1);
  // The default shader holds handle 0.
  EXPECT_EQ(R_GetShaderByHandle(0), tr.defaultShader);
  EXPECT_STREQ(tr.defaultShader->name, "<default>");
}

TEST_F(RendererExchange, ShutdownCodesKeepOrCloseTheWindow) {
  Start();
  re_->Shutdown(REF_KEEP_CONTEXT);
  EXPECT_FALSE(tr.registered);
  Start();  // the window stays open
  EXPECT_EQ(log_.windowOpens, 1);
  re_->Shutdown(REF_KEEP_WINDOW);
  EXPECT_EQ(re_->CopyConfig()->vidWidth, 640);
  // The window is still open from the previous start, so the first pass only closes it. The second
  // pass has to open a new one before code REF_UNLOAD_VIDEO closes that too.
  for (int code : {REF_DESTROY_WINDOW, REF_UNLOAD_VIDEO}) {
    Start();
    re_->Shutdown(code);
    EXPECT_EQ(re_->CopyConfig()->vidWidth, 0) << code;
  }
  EXPECT_EQ(log_.windowOpens, 2);  // the first start and the one after code 2
  EXPECT_EQ(log_.windowCloses, 2);
}

TEST_F(RendererExchange, SlotsNoEngineCallerUsesAreCallable) {
  Start();
  re_->SetExternalVis(nullptr);         // 7
  re_->RebuildGammaTables();            // 33
  EXPECT_EQ(re_->FramebuffersOn(), 0);  // 34
  // Static because a lambda that becomes a plain function pointer cannot capture a local, and set
  // to 0 separately because it keeps its value if the test is repeated in one process.
  static int finishes;
  finishes = 0;
  qgl.glFinish = [] { finishes++; };
  re_->WaitForGL();  // 37: nothing drawn yet
  EXPECT_EQ(finishes, 0);
  // Set by hand to pose as drawn work, since WaitForGL calls glFinish only when this is nonzero.
  backEnd.doneSurfaces = 1;
  re_->WaitForGL();
  EXPECT_EQ(finishes, 1);
  qgl.glFinish = nullptr;
  backEnd.doneSurfaces = 0;
  EXPECT_EQ(log_.Take(), "");
}

TEST_F(RendererExchange, FinishLevelAssetsChangesNothing) {
  Start();
  re_->SetDrawColor(nullptr);
  auto *before = new rendererGlobals_t(tr);
  // Read after SetDrawColor, so whatever that call queued is already counted and a difference can
  // only come from FinishLevelAssets.
  int used = backEndData->commands.used;
  gfxConfig_t config = glConfig;
  re_->FinishLevelAssets();
  EXPECT_EQ(memcmp(before, &tr, sizeof(tr)), 0);
  EXPECT_EQ(backEndData->commands.used, used);
  EXPECT_EQ(memcmp(&config, &glConfig, sizeof(config)), 0);
  delete before;
}

TEST_F(RendererExchange, FrustumPlanesPassEverythingBeforeAView) {
  Start();
  const plane_t *planes = re_->ViewFrustumPlanes();
  ASSERT_EQ(planes, tr.viewParms.frustum);
  const vec3_t far = {1e9f, -1e9f, 1e9f};
  // A point passes a plane when its distance along the normal is not negative. An all-zero plane
  // gives 0 - 0 = 0 and so passes even this remote point.
  for (int i = 0; i < 4; i++) EXPECT_GE(Vector_Dot(far, planes[i].normal) - planes[i].dist, 0) << i;
}

TEST_F(RendererExchange, VertexLightFlagIsStored) {
  Start();
  re_->SetVertexLightAllowed(1);
  EXPECT_EQ(tr.vertexLightAllowed, 1);
  re_->SetVertexLightAllowed(0);
  EXPECT_EQ(tr.vertexLightAllowed, 0);
}

}  // namespace
}  // namespace xorm_test
