// Shader script files: which are read, how broken ones are repaired or
// dropped, and which definition of a name the index finds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filesystem/fs_local.h"
#include "renderer_imports.h"
#include "support/byte_mutation.h"
#include "support/engine_runner.h"
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

// The renderer without a window over a real filesystem in a temporary
// tree; scripts are read when R_LoadShaderScripts runs.
class ShaderScripts : public RendererTest {
 protected:
  static constexpr const char *kGameDir = "tgame";
  void SetUp() override {
    RendererTest::SetUp();
    FS_ResetForTests();
    Cvar_SetString("fs_basepath", (dir_.path() + "/base").c_str());
    Cvar_SetString("fs_homepath", (dir_.path() + "/home").c_str());
    Cvar_SetString("fs_game", kGameDir);
    WriteGameFile("default.cfg", "// defaults\n");
    imports_.FS_ReadFile = FS_ReadFile;
    imports_.FS_FreeFile = FS_FreeFile;
    imports_.FS_ListFilesByExtension = FS_ListFilesByExtension;
    imports_.FS_ReleaseFileList = FS_ReleaseFileList;
    re_ = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
    FS_Reinitialize(0);
    Start();
  }
  void TearDown() override {
    RendererTest::TearDown();
    FS_ResetForTests();
  }
  void WriteGameFile(const std::string &name, const std::string &content) const {
    dir_.Write(std::string("base/") + kGameDir + "/" + name, content);
  }
  std::string GameDir() const { return dir_.path() + "/base/" + kGameDir; }
  // Lists and reads the scripts again, with programs or without.
  void Load(bool programs = true) {
    FS_Reinitialize(0);
    log_.Take();
    arb.available = programs;
    R_LoadShaderScripts();
    arb.available = 0;
  }
  TempDir dir_;
};

// The text of the definition the index finds for name, up to its brace
// block's end; "<none>" when there is none.
std::string DefinitionOf(const char *name, int *extended = nullptr) {
  const char *at = R_FindShaderText(name, extended);
  if (!at) return "<none>";
  const char *end = strchr(at, '}');
  return std::string(at, end ? end + 1 : at + strlen(at));
}

TEST_F(ShaderScripts, TheDefinitionNearestTheEndWins) {
  WriteGameFile("scripts/a.shader", "shared\n{\n  from a\n}\nonlya { a }\n");
  WriteGameFile("scripts/b.shader", "shared { from b }\n");
  WriteGameFile("scripts/c.shaderx", "shared { from c }\n");
  WriteGameFile("scripts/d.shaderx", "shared { from d }\nextended { x }\n");
  Load();
  int extended = -1;
  // The extended files follow the plain ones; of one kind the file listed
  // first comes last in the text.
  EXPECT_EQ(DefinitionOf("SHARED", &extended), "\nshared { from c }");
  EXPECT_EQ(extended, 1);
  EXPECT_EQ(DefinitionOf("onlya", &extended), "\nonlya { a }");
  EXPECT_EQ(extended, 0);
  EXPECT_EQ(DefinitionOf("missing"), "<none>");
}

TEST_F(ShaderScripts, WithoutProgramsNoExtendedFileIsRead) {
  WriteGameFile("scripts/a.shader", "shared { from a }\n");
  WriteGameFile("scripts/c.shaderx", "shared { from c }\nextended { x }\n");
  Load(false);
  EXPECT_EQ(DefinitionOf("shared"), "shared { from a }");
  EXPECT_EQ(DefinitionOf("extended"), "<none>");
}

TEST_F(ShaderScripts, BrokenFilesAreTrimmedOrDropped) {
  Cvar_SetString("developer", "1");
  WriteGameFile("scripts/front.shader", "stray words here\ngood { a }\n");
  WriteGameFile("scripts/later.shader", "first { a }\nsecond oops\nthird { c }\n");
  WriteGameFile("scripts/open.shader", "kept { a }\nopen { b\n");
  WriteGameFile("scripts/fine.shader", "fine { f }\n");
  Load();
  std::string printed = log_.Take();
  EXPECT_NE(printed.find("File scripts/front.shader: shader \"stray\" on line 1 missing opening "
                         "brace (found \"words\" on line 1)\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(DefinitionOf("good"), "good { a }");
  EXPECT_NE(printed.find("Ignoring entire file 'scripts/later.shader' due to error.\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(DefinitionOf("first"), "<none>");
  EXPECT_NE(printed.find("WARNING: Ignoring shader file scripts/open.shader. Shader \"open\" on "
                         "line 2 missing closing brace.\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(DefinitionOf("kept"), "<none>");
  EXPECT_EQ(DefinitionOf("fine"), "\nfine { f }");
}

TEST_F(ShaderScripts, NoFilesAndUnreadableFilesAreReported) {
  Load();
  EXPECT_EQ(log_.Take(), "WARNING: no shader files found\n");
  EXPECT_EQ(DefinitionOf("anything"), "<none>");
  // A listed file that cannot be read: a warning while starting, and the
  // others load.
  WriteGameFile("scripts/good.shader", "good { a }\n");
  ZipLayout layout;
  ZipEntrySpec entry;
  entry.name = "scripts/broken.shader";
  entry.data = "broken { b }\n";
  entry.corruptDeflate = true;  // listed, but its data cannot be read
  layout.entries.push_back(entry);
  WriteBinaryFile(GameDir() + "/damaged.pk3", BuildZip(layout));
  R_OpenStartupWindow();
  Load();
  R_CloseStartupWindow();
  std::string printed = log_.Take();
  EXPECT_NE(printed.find("Couldn't load scripts/broken.shader"), std::string::npos) << printed;
  EXPECT_EQ(DefinitionOf("good"), "good { a }");
  // After the start the same file is a drop error.
  RendererRaised raised = RaisedBy([this] { Load(); });
  EXPECT_EQ(raised.code, ERROR_DROP);
  EXPECT_EQ(raised.text, "Couldn't load scripts/broken.shader");
}

TEST_F(ShaderScripts, ANameWhosePathWouldBeCutIsSkipped) {
  std::string name = std::string(60, 'n') + ".shader";  // 8 + 67 characters
  WriteGameFile("scripts/" + name, "long { a }\n");
  Load();
  EXPECT_EQ(DefinitionOf("long"), "<none>");
  EXPECT_NE(log_.Take().find("shader file name too long"), std::string::npos);
}

// A file shaped like the stock sky script: definitions inside both ranges
// its repair comments out, one before and one after, and the marker.
std::string StockSky(const std::string &marker) {
  std::string text(35910, ' ');
  auto put = [&text](size_t at, const std::string &what) { text.replace(at, what.size(), what); };
  put(0, "pre { }\n");
  put(10300, "goneone { a }\n");
  put(15600, "gonetwo {\n");  // the marker lies inside this definition
  put(15678, marker);
  put(15700, "}\n");
  put(20000, "after { c }\n");
  return text;
}

struct StockCase {
  const char *name;
  std::string marker;
  bool repaired;
};

TEST_F(ShaderScripts, StockFixesApplyOnlyToTheExactFiles) {
  const StockCase cases[] = {{"sky.shader", "\tcloudparms ", true},
                             {"sky.shader", "\tcloudparmz ", false},
                             {"Sky.shader", "\tcloudparms ", false}};
  for (const StockCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.repaired ? " repaired" : " left"));
    WriteGameFile(std::string("scripts/") + c.name, StockSky(c.marker));
    Load();
    EXPECT_NE(DefinitionOf("pre"), "<none>") << log_.Take();
    EXPECT_NE(DefinitionOf("after"), "<none>");
    EXPECT_EQ(DefinitionOf("goneone") == "<none>", c.repaired);
    EXPECT_EQ(DefinitionOf("gonetwo") == "<none>", c.repaired);
    std::filesystem::remove(GameDir() + "/scripts/" + c.name);
  }
}

// Damaged scripts (as a downloaded archive may bring) load without reading
// or writing out of bounds, and every indexed position names a definition.
TEST_F(ShaderScripts, MutatedScriptsLoadSafely) {
  const std::string good =
      "// comment\ntextures/a { { map $lightmap } { map a.tga blendfunc filter } }\n"
      "/* block */ textures/b\n{\n  surfaceparm nodraw\n  { map \"b c.tga\" }\n}\n"
      "sky/c { skyparms - 512 - }\n";
  std::mt19937 rng(20261228);
  const std::vector<uint32_t> values = {'{', '}', '"', '/', '*', '\n', 0, 0x2f2a2f2a};
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    WriteGameFile("scripts/m.shader", MutateBytes(good, rng, values, 1));
    WriteGameFile("scripts/n.shaderx", MutateBytes(good, rng, values, 2));
    Load();
    for (const char *name : {"textures/a", "textures/b", "sky/c"}) {
      const char *at = R_FindShaderText(name, nullptr);
      if (at) {
        EXPECT_EQ(Orv_stricmp(Com_NextToken(&at), name), 0);
      }
    }
  }
}

}  // namespace
}  // namespace xorm_test
