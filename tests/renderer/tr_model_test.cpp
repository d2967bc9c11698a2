// The model registry: slot 0 stands in for every invalid handle, the
// registry holds 1024 records, names are registered once, and the loaders
// are tried in their order with the extension fallbacks.
#include "renderer/tr_model_fixture.h"

namespace xorm_test {
namespace {

using ModelRegistry = RendererTest;

TEST_F(ModelRegistry, InvalidHandlesFindTheBadModelAndTheRegistryStopsAt1024) {
  Start();
  // Starting the renderer already fills slot 0 with the bad model, so the first one allocated gets
  // index 1.
  ASSERT_EQ(tr.numModels, 1);
  modelRecord_t *bad = R_ModelForHandle(0);
  EXPECT_EQ(bad->kind, MOD_BAD);
  modelRecord_t *first = R_AllocModel();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->index, 1);
  EXPECT_EQ(R_ModelForHandle(1), first);
  // A negative handle, the first unused slot and the first index past the table all lead to slot
  // 0, never to a null pointer.
  for (int handle : {-1, 2, 1024}) EXPECT_EQ(R_ModelForHandle(handle), bad) << handle;
  while (tr.numModels < MAX_MOD_KNOWN) ASSERT_NE(R_AllocModel(), nullptr);
  EXPECT_EQ(R_AllocModel(), nullptr);
  // The failed allocation leaves the last slot usable.
  EXPECT_EQ(R_ModelForHandle(1023)->index, 1023);
}

using ModelRegistration = AssetTest;

TEST_F(ModelRegistration, LoadersAreTriedInOrderWithTheirExtensions) {
  const std::string md3 = WriteMd3(SmallMd3()).bytes;
  const std::string mdr = WriteMdr(MdrBar(false)).bytes;
  // Each case has a base name of its own, because files and registered names stay for the cases
  // after it. The reads include attempts that fail, in order: a named extension has its loader
  // tried first, then the others, and the md3 loader asks for levels 2 and 1 before the base file.
  const struct {
    const char *label;
    const char *requested;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> reads;
    int kind;
    std::string warning;  // developer level
  } cases[] = {
      {"no extension, nothing there",
       "models/a",
       {},
       {"models/a.iqm", "models/a.mdr", "models/a_2.md3", "models/a_1.md3", "models/a.md3"},
       MOD_BAD,
       ""},
      {"no extension, an md3",
       "models/b",
       {{"models/b.md3", md3}},
       {"models/b.iqm", "models/b.mdr", "models/b_2.md3", "models/b_1.md3", "models/b.md3"},
       MOD_MESH,
       ""},
      {"no extension, the mdr before the md3",
       "models/c",
       {{"models/c.md3", md3}, {"models/c.mdr", mdr}},
       {"models/c.iqm", "models/c.mdr"},
       MOD_MDR,
       ""},
      {"the named md3 missing, an mdr used",
       "models/d.md3",
       {{"models/d.mdr", mdr}},
       {"models/d_2.md3", "models/d_1.md3", "models/d.md3", "models/d.iqm", "models/d.mdr"},
       MOD_MDR,
       "WARNING: models/d.md3 not present, using models/d.mdr instead\n"},
      {"the named mdr missing, an md3 used",
       "models/e.mdr",
       {{"models/e.md3", md3}},
       {"models/e.mdr", "models/e.iqm", "models/e_2.md3", "models/e_1.md3", "models/e.md3"},
       MOD_MESH,
       "WARNING: models/e.mdr not present, using models/e.md3 instead\n"},
      {"an extension in capitals picks its loader",
       "models/f.MD3",
       {{"models/f.MD3", md3}},
       {"models/f_2.MD3", "models/f_1.MD3", "models/f.MD3"},
       MOD_MESH,
       ""},
      {"another extension is part of the base",
       "models/g.obj",
       {{"models/g.obj.mdr", mdr}},
       {"models/g.obj.iqm", "models/g.obj.mdr"},
       MOD_MDR,
       ""},
  };
  for (const auto &c : cases) {
    // The files have to exist before registration, since a failed name is not looked up again.
    for (auto &[name, bytes] : c.files) Write(name, bytes);
    Printed();
    assetHandle_t handle = RE_RegisterModel(c.requested);
    // Comparing the whole list also proves that the search stops at the first loader to succeed:
    // for models/c no md3 is read.
    EXPECT_EQ(ReadsBesidesImages(), c.reads) << c.label;
    EXPECT_EQ(R_ModelForHandle(handle)->kind, c.kind) << c.label;
    EXPECT_EQ(handle != 0, c.kind != MOD_BAD) << c.label;
    // Stays empty when no substitution is reported, which is what most cases expect.
    std::string warning;
    for (auto &[level, text] : Printed())
      if (level == PRINT_DEVELOPER && text.find("not present") != std::string::npos) warning = text;
    EXPECT_EQ(warning, c.warning) << c.label;
  }
}

TEST_F(ModelRegistration, NamesAreRegisteredOnceAndFailuresAreRemembered) {
  Write("models/box.md3", WriteMd3(SmallMd3()).bytes);
  assetHandle_t box = RE_RegisterModel("models/box.md3");
  ASSERT_GT(box, 0);
  // Empties the record of reads, so the check after the first failed name sees that attempt alone.
  Reads();
  EXPECT_EQ(RE_RegisterModel("models/box.md3"), box);
  EXPECT_EQ(RE_RegisterModel("models/missing"), 0);
  EXPECT_FALSE(Reads().empty());
  EXPECT_EQ(RE_RegisterModel("models/missing"), 0);
  EXPECT_TRUE(Reads().empty()) << "a name that failed is not tried again";
  // The search is case-sensitive: another spelling is another record.
  int before = tr.numModels;
  EXPECT_NE(RE_RegisterModel("models/BOX.md3"), box);
  // Another spelling takes a new record whether or not a file is found for it.
  EXPECT_EQ(tr.numModels, before + 1);
}

TEST_F(ModelRegistration, BadNamesAndAFullRegistryAreRefused) {
  EXPECT_EQ(RE_RegisterModel(nullptr), 0);
  EXPECT_EQ(RE_RegisterModel(""), 0);
  // A name of 64 characters is refused for its length, while null and empty names share one
  // message.
  EXPECT_EQ(RE_RegisterModel(std::string(64, 'm').c_str()), 0);
  auto printed = Printed();
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed[0].second, "RE_RegisterModel: NULL name\n");
  EXPECT_EQ(printed[1].second, "RE_RegisterModel: NULL name\n");
  EXPECT_EQ(printed[2].second, "Model name exceeds MAX_QPATH\n");
  // Refused names take no slot; the bad model is still the only record.
  EXPECT_EQ(tr.numModels, 1);

  // None of these names has a file, yet each failure keeps a record, and that fills slots 1 to
  // 1023.
  for (int i = 1; i < MAX_MOD_KNOWN; i++) RE_RegisterModel(("m" + std::to_string(i)).c_str());
  ASSERT_EQ(tr.numModels, MAX_MOD_KNOWN);
  Printed();
  EXPECT_EQ(RE_RegisterModel("one-too-many"), 0);
  printed = Printed();
  ASSERT_EQ(printed.size(), 1u);
  // A full registry gives handle 0 and a single line at warning level.
  EXPECT_EQ(printed[0], std::make_pair((int)PRINT_WARNING,
                                       std::string("RE_RegisterModel: R_AllocModel() failed for "
                                                   "'one-too-many'\n")));
}

TEST_F(ModelRegistration, TheModelListCountsDistinctLevels) {
  const std::string md3 = WriteMd3(SmallMd3()).bytes;
  Write("models/one.md3", md3);
  Write("models/three_2.md3", md3);
  Write("models/three_1.md3", md3);
  Write("models/three.md3", md3);
  // There is no holed_1.md3, so the middle level has no data of its own. It must not be counted
  // twice: the list shows 2 levels and twice the file size.
  Write("models/holed_2.md3", md3);
  Write("models/holed.md3", md3);
  for (const char *name : {"models/one.md3", "models/three.md3", "models/holed.md3"})
    ASSERT_GT(RE_RegisterModel(name), 0) << name;
  // A name that failed still has a record, so it is listed, with one level and 0 bytes.
  RE_RegisterModel("models/none");
  Printed();
  R_ModelList_f();
  const int size = (int)md3.size();
  std::string expected =
      "%8i : (1) models/one.md3\n%8i : (3) models/three.md3\n"
      "%8i : (2) models/holed.md3\n%8i : (1) models/none\n%8i : Total models\n";
  char text[512];
  // The total is 1 + 3 + 2 = 6 file sizes, the failed model adding nothing.
  snprintf(text, sizeof(text), expected.c_str(), size, 3 * size, 2 * size, 0, 6 * size);
  EXPECT_EQ(log_.Take(), text);
}

}  // namespace
}  // namespace xorm_test
