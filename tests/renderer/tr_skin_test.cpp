// Skins: the default skin, single-shader skins, skin files with tags,
// comments and quoted tokens, the surface limit and the registry's limit.
#include <random>

#include "renderer/tr_model_fixture.h"
#include "support/byte_mutation.h"

namespace xorm_test {
namespace {

using Skins = AssetTest;

// Flattens a skin into (surface name, shader name) pairs in stored order, so one comparison checks
// count, order and contents. A handle of 0 yields the default skin's single surface, so a failed
// registration shows up as a mismatch.
std::vector<std::pair<std::string, std::string>> SurfacesOf(assetHandle_t handle) {
  std::vector<std::pair<std::string, std::string>> out;
  const skin_t *skin = R_GetSkinByHandle(handle);
  for (int i = 0; i < skin->numSurfaces; i++)
    out.push_back({skin->surfaces[i].name, skin->surfaces[i].shader->name});
  return out;
}

TEST_F(Skins, TheTokenizerSplitsOnSpaceAndCommasAndSkipsComments) {
  // The caller steps over a ',' where a token ends at one.
  const struct {
    const char *text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"head,models/h.tga\nbody, models/b", {"head", "models/h.tga", "body", "models/b"}},
      {"// line\na /* block\n */ b", {"a", "b"}},
      {"\"quoted, with space\" next", {"quoted, with space", "next"}},
      {"\"unterminated", {"unterminated"}},
      {"a/* in a token", {"a/*", "in", "a", "token"}},
      {"/* only", {}},
      {"x\x01y", {"x", "y"}},
  };
  for (const auto &c : cases) {
    const char *p = c.text;
    std::vector<std::string> tokens;
    // Bounds the calls in case the tokenizer stops advancing. The first case needs 7: four tokens,
    // two empty results at commas and one at the end.
    for (int i = 0; i < 8; i++) {
      std::string token = R_SkinToken(&p);
      // An empty token has two meanings: the pointer rests on a comma, or the text has run out.
      // Without this step the first comma would look like the end.
      if (token.empty() && *p == ',') {
        p++;
        continue;
      }
      if (token.empty()) break;
      tokens.push_back(token);
    }
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
  // A ',' ends a token without being consumed; a token keeps 1023
  // characters.
  const char *p = "a,b";
  EXPECT_STREQ(R_SkinToken(&p), "a");
  EXPECT_STREQ(p, ",b");
  std::string longText = std::string(1500, 'x') + " y";
  p = longText.c_str();
  // The 477 characters past the limit are dropped, not handed out as a second token, so the next
  // call yields "y".
  EXPECT_EQ(std::string(R_SkinToken(&p)), std::string(1023, 'x'));
  EXPECT_STREQ(R_SkinToken(&p), "y");
}

TEST_F(Skins, SkinFilesMapSurfacesToShaders) {
  // The tag line makes no surface. The surface name is lowered in case and the shader name loses
  // its extension.
  Write("models/a.skin", "tag_head,\nHEAD_Upper,models/a/head.tga\n");
  // The comma inside the block comment must not produce a surface.
  Write("models/b.skin",
        "// comment\n\"Body\",\"models/b/body\"\n/* legs,x */ legs,models/b/legs\n");
  Write("models/tags.skin", "tag_torso,\ntag_weapon,\n");
  const assetHandle_t a = RE_RegisterSkin("models/a.skin");
  ASSERT_GT(a, 0);
  EXPECT_EQ(SurfacesOf(a),
            (std::vector<std::pair<std::string, std::string>>{{"head_upper", "models/a/head"}}));
  const assetHandle_t b = RE_RegisterSkin("models/b.skin");
  EXPECT_EQ(SurfacesOf(b), (std::vector<std::pair<std::string, std::string>>{
                               {"body", "models/b/body"}, {"legs", "models/b/legs"}}));
  // Found again in any case without reading the file.
  Reads();
  EXPECT_EQ(RE_RegisterSkin("MODELS/A.skin"), a);
  EXPECT_TRUE(Reads().empty());
  // A skin of tags alone, or a missing file, is 0 now and later.
  for (const char *name : {"models/tags.skin", "models/missing.skin"}) {
    EXPECT_EQ(RE_RegisterSkin(name), 0) << name;
    EXPECT_EQ(RE_RegisterSkin(name), 0) << name;
  }
  // Four registrations cause two reads, so a failure is remembered by name as well as a success.
  EXPECT_EQ(Reads(), (std::vector<std::string>{"models/tags.skin", "models/missing.skin"}));
}

TEST_F(Skins, OtherNamesAreSingleShaderSkinsAndBadHandlesFindTheDefault) {
  // The file exists, so only the upper case suffix keeps it from being parsed. Looking up a
  // registered name ignores case, but this suffix test does not.
  Write("models/c.SKIN", "head,models/c/head\n");
  const assetHandle_t upper = RE_RegisterSkin("models/c.SKIN");
  EXPECT_TRUE(ReadsBesidesImages().empty()) << "not read as a skin file";
  EXPECT_EQ(SurfacesOf(upper),
            (std::vector<std::pair<std::string, std::string>>{{"", "models/c"}}));
  const assetHandle_t plain = RE_RegisterSkin("textures/plain");
  EXPECT_EQ(SurfacesOf(plain),
            (std::vector<std::pair<std::string, std::string>>{{"", "textures/plain"}}));
  const skin_t *def = R_GetSkinByHandle(0);
  EXPECT_STREQ(def->name, "<default skin>");
  ASSERT_EQ(def->numSurfaces, 1);
  EXPECT_EQ(def->surfaces[0].shader, tr.defaultShader);
  // tr.numSkins is the first index past the registered skins, which checks the upper bound
  // exactly.
  for (assetHandle_t bad : {-1, 0, tr.numSkins, 5000}) EXPECT_EQ(R_GetSkinByHandle(bad), def);
}

TEST_F(Skins, BadNamesExcessSurfacesAndAFullRegistry) {
  EXPECT_EQ(RE_RegisterSkin(nullptr), 0);
  EXPECT_EQ(RE_RegisterSkin(""), 0);
  // 64 characters are already too many for a skin name.
  EXPECT_EQ(RE_RegisterSkin(std::string(64, 's').c_str()), 0);
  EXPECT_EQ(Printed(), (std::vector<std::pair<int, std::string>>{
                           {PRINT_DEVELOPER, "Empty name passed to RE_RegisterSkin\n"},
                           {PRINT_DEVELOPER, "Empty name passed to RE_RegisterSkin\n"},
                           {PRINT_DEVELOPER, "Skin name exceeds MAX_QPATH\n"}}));

  std::string many;
  for (int i = 0; i < 300; i++)
    many += "s" + std::to_string(i) + ",shaders/s" + std::to_string(i) + "\n";
  Write("models/many.skin", many);
  const assetHandle_t handle = RE_RegisterSkin("models/many.skin");
  const skin_t *skin = R_GetSkinByHandle(handle);
  // Asserted rather than expected, because the next check reads index 255. The first 256 surfaces
  // are kept and s256 to s299 are dropped.
  ASSERT_EQ(skin->numSurfaces, 256);
  EXPECT_STREQ(skin->surfaces[255].name, "s255");
  std::string warnings;
  for (auto &[level, text] : Printed())
    if (level == PRINT_WARNING) warnings += text;
  // The count of 300 shows that parsing goes on past the limit and only storing stops.
  EXPECT_EQ(warnings,
            "WARNING: Ignoring excess surfaces (found 300, max is 256) in skin "
            "'models/many.skin'!\n");

  while (tr.numSkins < MAX_SKINS) RE_RegisterSkin(("s" + std::to_string(tr.numSkins)).c_str());
  // Discards output from filling the registry, so the next comparison sees one message. Each
  // filler name uses the current count, which keeps the names distinct.
  Printed();
  EXPECT_EQ(RE_RegisterSkin("one-more"), 0);
  EXPECT_EQ(Printed(),
            (std::vector<std::pair<int, std::string>>{
                {PRINT_WARNING, "WARNING: RE_RegisterSkin( 'one-more' ) MAX_SKINS hit\n"}}));
  // A registered name is still found.
  EXPECT_EQ(RE_RegisterSkin("MODELS/MANY.SKIN"), handle);
}

TEST_F(Skins, TheSkinListShowsEverySurface) {
  Write("models/a.skin", "head,models/a/head\nbody,models/a/body\n");
  RE_RegisterSkin("models/a.skin");
  // Discards what registration printed, leaving only the list in the log.
  Printed();
  R_SkinList_f();
  // The default skin's surface has an empty name, hence the blank before its equals sign.
  EXPECT_EQ(log_.Take(),
            "------------------\n"
            "  0:<default skin> (1 surfaces)\n"
            "        = <default>\n"
            "  1:models/a.skin (2 surfaces)\n"
            "       head = models/a/head\n"
            "       body = models/a/body\n"
            "------------------\n");
}

TEST_F(Skins, SeededDamageToSkinFilesNeverReadsOutOfBounds) {
  const std::string good =
      "tag_head,\nhead,\"models/a/head\"\n// note\nbody , models/a/body /* x */\nlegs,l\n";
  // A fixed seed repeats the same generator sequence on each run, so a failing round can be
  // reproduced.
  std::mt19937 rng(7);
  const std::vector<uint32_t> values = {0, ',', '"', '/', '*', ' ', '\n', 0x2f2a2f2a};
  for (int round = 0; round < 300; round++) {
    // Each round needs a new name: a repeated one would be answered from the registry without
    // reading the damaged file.
    const std::string name = "models/m" + std::to_string(round) + ".skin";
    Write(name, MutateBytes(good, rng, values, 1));
    const assetHandle_t handle = RE_RegisterSkin(name.c_str());
    // Damage may leave no usable surface and give handle 0. The lookup then returns the default
    // skin, which must satisfy the same checks.
    const skin_t *skin = R_GetSkinByHandle(handle);
    ASSERT_LE(skin->numSurfaces, MAX_SKIN_SURFACES);
    for (int i = 0; i < skin->numSurfaces; i++) {
      // Strictly less, since the terminator needs a place within MAX_QPATH too.
      ASSERT_LT(strlen(skin->surfaces[i].name), (size_t)MAX_QPATH);
      ASSERT_NE(skin->surfaces[i].shader, nullptr);
    }
  }
}

}  // namespace
}  // namespace xorm_test
