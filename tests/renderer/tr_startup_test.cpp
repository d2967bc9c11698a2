// Start-up without a driver: the variables, the commands, the sizes and
// what each shutdown code keeps for the next start.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "renderer_imports.h"

namespace xorm_test {
namespace {

using RendererStartup = RendererTest;

// A command added to or dropped from the renderer's start-up has to be changed here too, because
// the command test checks each name listed here both after a start and after a shutdown.
const char *const kCommands[] = {"imagelist",  "shaderlist",     "skinlist",      "modellist",
                                 "screenshot", "screenshotJPEG", "screenshotBMP", "gfxinfo"};

std::set<std::string> RegisteredCommands() {
  // The callback captures nothing, so it reaches the local set through this static pointer. The
  // pointer is set afresh on each call before the enumeration runs.
  static std::set<std::string> *names;
  std::set<std::string> all;
  names = &all;
  Cmd_EnumerateCommands([](const char *name) { names->insert(name); });
  return all;
}

TEST_F(RendererStartup, TheVariablesRegisterInTableOrderWithTheirRules) {
  // Static because the hook below is a lambda without captures. It is cleared first so that
  // repeating the test in one process does not add to the names of the run before.
  static std::vector<std::string> order;
  order.clear();
  imports_.Cvar_Get = [](const char *name, const char *value, uint32_t flags) {
    order.push_back(name);
    return Cvar_Get(name, value, flags);
  };
  // The import table is handed over again after the hook is placed and before Start, so the
  // registrations made from here on pass through the hook. It still forwards to Cvar_Get, so the
  // lookups below find real variables.
  re_ = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  Start();
  ASSERT_EQ(order.size(), (size_t)RENDERER_VARIABLE_COUNT);
  EXPECT_EQ(order.front(), "r_fullbright");
  EXPECT_EQ(order[19], "r_maxpolys");
  EXPECT_EQ(order[90], "cg_shadows");
  EXPECT_EQ(order.back(), "r_renderScale");
  struct Row {
    const char *name, *value;
    uint32_t flags;
    cvarValidate_t validate;
    const char *mins, *maxs;
    int group;
  };
  constexpr uint32_t kALC = CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED;
  const Row rows[] = {
      {"r_intensity", "1", kALC, CVAL_FLOAT, "1", "255", 0},
      {"r_picmip", "1", CVAR_ARCHIVE | CVAR_LATCH, CVAL_INTEGER, "0", "16", 0},
      {"r_znear", "4", CVAR_CHEAT, CVAL_FLOAT, "0.001", "200", 0},
      {"r_gamma", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "0.5", "3", 1},
      {"r_textureMode", "GL_LINEAR_MIPMAP_NEAREST", CVAR_ARCHIVE, CVAL_NONE, nullptr, nullptr, 1},
      {"r_bloom_blend_base", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_INTEGER, "0", "4", 1},
      {"r_flareCoeff", "150", CVAR_CHEAT, CVAL_FLOAT, "0.1", nullptr, 0},
      {"r_ext_max_anisotropy", "2", kALC, CVAL_INTEGER, "1", nullptr, 0},
      {"r_allowExtensions", "1", kALC | CVAR_DEV_ONLY, CVAL_NONE, nullptr, nullptr, 0},
      {"r_showImages", "0", CVAR_TRANSIENT, CVAL_NONE, nullptr, nullptr, 0},
      {"r_printShaders", "0", 0, CVAL_NONE, nullptr, nullptr, 0},
      {"r_lightmap", "0", 0, CVAL_NONE, nullptr, nullptr, 0},
  };
  // Only these bits are compared. Another flag on a variable does not fail the test, while one of
  // these set without being listed in its row does.
  const uint32_t kFlags = CVAR_ARCHIVE | CVAR_LATCH | CVAR_TRANSIENT | CVAR_CHEAT |
                          CVAR_ARCHIVE_CHANGED | CVAR_DEV_ONLY;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    cvar_t *var = Cvar_Find(r.name);
    ASSERT_NE(var, nullptr);
    EXPECT_STREQ(var->resetString, r.value);
    EXPECT_EQ(var->flags & kFlags, r.flags);
    EXPECT_EQ(var->validate, r.validate);
    // A missing limit is compared as an empty string on both sides, so a null in the row matches
    // either a null or an empty limit.
    EXPECT_STREQ(var->mins ? var->mins : "", r.mins ? r.mins : "");
    EXPECT_STREQ(var->maxs ? var->maxs : "", r.maxs ? r.maxs : "");
    EXPECT_EQ(var->group, r.group);
  }
  EXPECT_STREQ(Cvar_Find("r_picmip")->description, "Set texture quality, lower is better");
  EXPECT_NE(strstr(Cvar_Find("r_renderScale")->description, "3 - linear filter"), nullptr);
  int grouped = 0;
  // Counts group 1 over the whole table, not just the rows above, which hold three of the twelve.
  for (const std::string &name : order) grouped += Cvar_Find(name.c_str())->group == 1;
  EXPECT_EQ(grouped, 12);
}

TEST_F(RendererStartup, CommandsLiveFromTheStartToTheShutdown) {
  Start();
  std::set<std::string> names = RegisteredCommands();
  for (const char *c : kCommands) EXPECT_TRUE(names.count(c)) << c;
  // Even the code that keeps the context takes the commands away, so the next start has to
  // register them again.
  re_->Shutdown(REF_KEEP_CONTEXT);
  EXPECT_EQ(log_.Take(), "RE_Shutdown( 0 )\n");
  names = RegisteredCommands();
  for (const char *c : kCommands) EXPECT_FALSE(names.count(c)) << c;
}

TEST_F(RendererStartup, EachShutdownCodeKeepsWhatTheNextStartReuses) {
  Start();
  // The cases run one after another on the same renderer: the Start that ends one case is what the
  // next case shuts down. Keeping the context needs neither GL lookups nor a window, keeping the
  // window needs only the lookups, and the last two codes need both.
  struct {
    int code;
    bool lookups, newWindow;
  } cases[] = {{REF_KEEP_CONTEXT, false, false},
               {REF_KEEP_WINDOW, true, false},
               {REF_DESTROY_WINDOW, true, true},
               {REF_UNLOAD_VIDEO, true, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.code);
    re_->Shutdown(c.code);
    int windows = log_.windowOpens;
    // Zeroed between the shutdown and the start, so that only lookups made by the new start count.
    // Window openings are a running total and are compared by difference instead.
    glspy::record.lookups = 0;
    Start();
    EXPECT_EQ(glspy::record.lookups > 0, c.lookups);
    EXPECT_EQ(log_.windowOpens - windows, c.newWindow ? 1 : 0);
    EXPECT_EQ(glConfig.vidWidth, 640);
  }
}

TEST_F(RendererStartup, RenderScaleWithoutFramebuffersChangesNothing) {
  Cvar_SetString("r_renderScale", "1");
  // 800 differs from the window's 640, so a render width that took effect would show in one of the
  // four widths below.
  Cvar_SetString("r_renderWidth", "800");
  Start();
  EXPECT_EQ(glConfig.vidWidth, 640);
  EXPECT_EQ(glFeatures.windowWidth, 640);
  EXPECT_EQ(glFeatures.captureWidth, 640);
  EXPECT_EQ(log_.charWidth, 640);
}

TEST_F(RendererStartup, WaveTablesFollowTheirFunctions) {
  Start();
  EXPECT_EQ(rendererSinTable[0], 0.0f);
  // The table spreads 360 degrees over 1023 steps, so entry 256 lies at about 90.09 degrees, just
  // past the peak, and is not exactly 1.
  EXPECT_FLOAT_EQ(rendererSinTable[256], (float)sin(256 * 360.0f / 1023 * (float)(M_PI / 180)));
  EXPECT_EQ(rendererSquareTable[511], 1.0f);
  EXPECT_EQ(rendererSquareTable[512], -1.0f);
  // The triangle climbs to its peak over 256 entries and falls over the next 256: 128 / 256 and
  // (512 - 384) / 256 both give 0.5. The second half repeats this negated, so entry 640 is -0.5.
  EXPECT_EQ(rendererTriangleTable[128], 0.5f);
  EXPECT_EQ(rendererTriangleTable[384], 0.5f);
  EXPECT_EQ(rendererTriangleTable[640], -0.5f);
  EXPECT_EQ(rendererSawToothTable[512], 0.5f);
  EXPECT_EQ(rendererInverseSawToothTable[256], 0.75f);
  EXPECT_EQ(rendererFogTable[255], 1.0f);
  EXPECT_FLOAT_EQ(rendererFogTable[64], sqrtf(64 / 255.0f));
}

}  // namespace
}  // namespace xorm_test
