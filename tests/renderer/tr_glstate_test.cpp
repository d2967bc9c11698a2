// The GL state cache, counted through the GL lookup: what it skips, what it
// refuses.
#include <gtest/gtest.h>

#include "renderer_imports.h"

namespace xorm_test {
namespace {

using GLStateCache = RendererTest;

// Drives the renderer's state setters and compares what reaches GL, or the error raised, with what
// is expected. The tests start the renderer, bring the cache to a known state where counts matter,
// and reset the counters before the calls under test, so that setup calls are not counted. Refused
// values go through RaisedBy, which gives the error's code and text.
TEST_F(GLStateCache, RepeatedStatesIssueNoGLCall) {
  Start();
  const uint32_t bits[] = {0x0021, GLS_DEFAULT, 0x0465, GLS_ATEST_GE_80 | GLS_POLYMODE_LINE, 0};
  for (uint32_t b : bits) {
    SCOPED_TRACE(b);
    GL_State(b);
    // The first call may change several fields; counting starts after it so that only the repeat
    // is measured.
    glspy::Reset();
    GL_State(b);
    EXPECT_EQ(glspy::TotalCalls(), 0);
  }
  // Only the fields that changed reach GL.
  GL_State(GLS_DEFAULT);
  glspy::Reset();
  GL_State(GLS_DEFAULT | GLS_DEPTHFUNC_EQUAL);
  EXPECT_EQ(glspy::counts[glspy::k_glDepthFunc], 1);
  EXPECT_EQ(glspy::TotalCalls(), 1);
  // Binding and arrays likewise.
  image_t *image = tr.whiteImage;
  GL_Bind(image);
  GL_SetClientArrays(0, CLS_COLOR_ARRAY);
  glspy::Reset();
  GL_Bind(image);
  GL_BindToUnit(0, image->texnum);
  GL_SetClientArrays(0, CLS_COLOR_ARRAY);
  GL_SetCullMode(CULL_TWO_SIDED);
  GL_SetCullMode(CULL_TWO_SIDED);
  EXPECT_EQ(glspy::TotalCalls(), 1);  // the first cull change
  EXPECT_EQ(image->frameUsed, tr.frameCount);
}

TEST_F(GLStateCache, BlendFieldsAreChecked) {
  Start();
  GL_State(GLS_DEFAULT);
  glspy::Reset();
  GL_State(0x0021);  // source ZERO, destination ONE
  EXPECT_EQ(glspy::counts[glspy::k_glEnable], 1);
  EXPECT_EQ(glspy::counts[glspy::k_glBlendFunc], 1);
  // The lowest hex digit is the source factor, the next the destination. One set without the other
  // is refused, as are destination 9 and source A. 0x0090 is wrong in both, and its message shows
  // that the source is checked first.
  struct {
    uint32_t bits;
    const char *text;
  } refused[] = {{0x0001, "GL_State: invalid dst blend state bits"},
                 {0x0091, "GL_State: invalid dst blend state bits"},
                 {0x0020, "GL_State: invalid src blend state bits"},
                 {0x002A, "GL_State: invalid src blend state bits"},
                 {0x0090, "GL_State: invalid src blend state bits"}};
  for (auto &r : refused) {
    SCOPED_TRACE(r.bits);
    RendererRaised raised = RaisedBy([&] { GL_State(r.bits); });
    EXPECT_EQ(raised.code, ERROR_DROP);
    EXPECT_EQ(raised.text, r.text);
  }
}

TEST_F(GLStateCache, UnitsEnvironmentsAndErrorsAreRefused) {
  Start();
  // Valid units are now 0 to 7, so 8 is the first one refused.
  glConfig.numTextureUnits = 8;
  EXPECT_EQ(RaisedBy([] { GL_SelectTexture(8); }).text, "GL_SelectTexture: unit = 8");
  EXPECT_EQ(RaisedBy([] { GL_SetClientArrays(8, CLS_COLOR_ARRAY); }).text,
            "GL_SelectClientTexture: unit = 8");
  RendererRaised raised = RaisedBy([] { GL_TexEnv(0x1234); });
  EXPECT_EQ(raised.code, ERROR_DROP);
  EXPECT_EQ(raised.text, "GL_TexEnv: invalid env '4660' passed");
  for (int env : {GL_MODULATE, GL_REPLACE, GL_DECAL, GL_ADD}) GL_TexEnv(env);
  // GL errors are ignored by default, fatal when asked.
  glspy::overrides.injectedError = GL_INVALID_OPERATION;
  GL_CheckErrors();
  Cvar_SetString("r_ignoreGLErrors", "0");
  struct {
    GLenum code;
    const char *text;
  } errors[] = {{GL_INVALID_OPERATION, "GL_CheckErrors: GL_INVALID_OPERATION"},
                {GL_OUT_OF_MEMORY, "GL_CheckErrors: GL_OUT_OF_MEMORY"},
                {0x506, "GL_CheckErrors: 1286"}};
  for (auto &e : errors) {
    // A check uses up the injected error, so it is set again for each code; 0x506 gets no name in
    // the message and appears in decimal, 1286.
    glspy::overrides.injectedError = e.code;
    raised = RaisedBy([] { GL_CheckErrors(); });
    EXPECT_EQ(raised.code, ERROR_FATAL);
    EXPECT_EQ(raised.text, e.text);
  }
  GL_CheckErrors();  // nothing pending
}

TEST_F(GLStateCache, MirrorViewsCullTheOtherFace) {
  Start();
  glspy::record.cullFaces.clear();
  GL_SetCullMode(CULL_FRONT);
  backEnd.viewParms.portalKind = PORTAL_MIRROR;
  GL_SetCullMode(CULL_BACK);
  GL_SetCullMode(CULL_FRONT);
  backEnd.viewParms.portalKind = PORTAL_NONE;
  GL_SetCullMode(CULL_BACK);
  // Each request differs from the one before, so all four reach GL even where the face repeats: in
  // the mirror view CULL_BACK gives GL_FRONT and CULL_FRONT gives GL_BACK.
  EXPECT_EQ(glspy::record.cullFaces, (std::vector<GLenum>{GL_FRONT, GL_FRONT, GL_BACK, GL_BACK}));
}

}  // namespace
}  // namespace xorm_test
