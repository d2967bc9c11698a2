// Content errors: warnings while the renderer starts, drop errors after.
#include <gtest/gtest.h>

#include "renderer_imports.h"

namespace xorm_test {
namespace {

using StartupWindow = RendererTest;

TEST_F(StartupWindow, ContentErrorsWarnUntilTheFirstFrame) {
  const char *name = "maps/%s%n.bsp";  // an outside name stays text
  EXPECT_EQ(RaisedBy([&] { R_ContentError("broken %s", name); }).text, "broken maps/%s%n.bsp");
  Start();
  R_ContentError("broken %s", name);
  ASSERT_EQ(log_.prints.size(), 1u);
  EXPECT_EQ(log_.prints[0].first, PRINT_WARNING);
  EXPECT_EQ(log_.prints[0].second, "broken maps/%s%n.bsp");
  log_.prints.clear();
  re_->RegisterShaderName("console");  // the client's own registrations
  log_.Take();
  R_ContentError("still starting");
  EXPECT_EQ(log_.Take(), "still starting");
  re_->BeginFrame(0);
  RendererRaised raised = RaisedBy([&] { R_ContentError("broken %s", name); });
  EXPECT_EQ(raised.code, ERROR_DROP);
  EXPECT_EQ(raised.text, "broken maps/%s%n.bsp");
  EXPECT_EQ(log_.Take(), "");
  // A restart opens the window again.
  re_->Shutdown(REF_KEEP_WINDOW);
  Start();
  R_ContentError("again");
  EXPECT_EQ(log_.Take(), "again");
}

}  // namespace
}  // namespace xorm_test
