// Shader scripts in a real window: the driver's program extensions decide
// whether the extended script files are read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/render_harness.h"

namespace xorm_test {
namespace {

using ShaderWindow = RenderHarness;

// The definition of "shared" the start indexed: two stages in the extended
// file, one in the plain one.
int SharedStages() { return R_LookupOrCreateShader("shared", LIGHTMAP_NONE, 1)->numUnfoggedPasses; }

// Mesa reads its switches once per process: the case without the program
// extensions runs in a fresh one.
TEST_F(ShaderWindow, ExtendedScriptsAreReadOnlyWithTheProgramExtensions) {
  WriteGameFile("scripts/a.shader", "shared\n{\n {\n map $whiteimage\n }\n}\n");
  WriteGameFile("scripts/b.shaderx",
                "shared\n{\n {\n map $whiteimage\n }\n {\n map $whiteimage\n blendfunc blend\n "
                "}\n}\n");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_vertex_program -GL_ARB_fragment_program", 1);
        Start();
        int stages = SharedStages();
        fprintf(stderr, "stages %d\n", stages);
        _exit(stages == 1 && !qglext.glGenProgramsARB ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "stages 1");
  Start();
  ASSERT_NE(qglext.glGenProgramsARB, nullptr);
  EXPECT_EQ(SharedStages(), 2);
}

}  // namespace
}  // namespace xorm_test
