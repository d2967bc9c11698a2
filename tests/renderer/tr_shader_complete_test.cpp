// Shader completion and registration: the built-in and special shaders,
// sorts and flags, vertex-light collapse, multitexture merging, implicit
// shaders from images, the registration exports and the shader list.
#include <gtest/gtest.h>

#include <string>

#include "tr_shader_fixture.h"

namespace xorm_test {
namespace {

using ShaderCompletion = ShaderTest;

// Asks with the mip-map and picmip flags, so that a test can compare the result by pointer with
// the image a script stage holds.
image_t *ImageNamed(const char *name) {
  return R_FindImageFile(name, IMGFLAG_MIPMAP | IMGFLAG_PICMIP);
}

// Finds a shader or builds it on first use. Tests that say nothing of lightmaps get LIGHTMAP_NONE,
// and since name and index together pick the record, a second index for the same name can start a
// new build.
shaderRecord_t *Lookup(const char *name, int lightmapIndex = LIGHTMAP_NONE) {
  return R_LookupOrCreateShader(name, lightmapIndex, 1);
}

TEST_F(ShaderCompletion, TheStartBuildsTheBuiltInAndSpecialShaders) {
  // Defines two of the three special shaders looked at below and leaves out the projection shadow,
  // so that both the found and the fallback outcome are seen. The script has to be there before
  // the start, which looks these names up.
  Script("special.shader",
         "flareShader\n{\n { map $whiteimage\n blendfunc add\n }\n}\n"
         "sun\n{\n { map $whiteimage\n }\n}\n");
  gfxConfig_t config;
  re_->StartLevelAssets(&config);
  bool announced = false;
  for (auto &p : log_.prints) announced |= p.second == "Initializing Shaders\n";
  EXPECT_TRUE(announced);
  // Six shaders are named in this test: default, stencil shadow, cinematic, flare, sun and
  // projection shadow.
  ASSERT_GE(tr.numShaders, 6);
  EXPECT_EQ(tr.defaultShader, tr.shaders[0]);
  EXPECT_STREQ(tr.shaders[0]->name, "<default>");
  // Sorts are stored as floats because values between the named ones occur, such as the 3.01 of a
  // blended stage that writes depth; the enum is cast to compare.
  EXPECT_EQ(tr.shaders[0]->sort, (float)SORT_OPAQUE);
  EXPECT_EQ(tr.shaders[0]->stages[0]->stateBits, GLS_DEPTHMASK_TRUE);
  EXPECT_EQ(tr.shaders[0]->stages[0]->bundle[0].images[0], tr.defaultImage);
  EXPECT_STREQ(tr.shadowShader->name, "<stencil shadow>");
  EXPECT_EQ(tr.shadowShader->sort, (float)SORT_STENCIL_SHADOW);
  EXPECT_STREQ(tr.cinematicShader->name, "<cinematic>");
  EXPECT_EQ(tr.cinematicShader->stages[0]->rgbGen, RGBGEN_IDENTITY_LIGHTING);
  EXPECT_EQ(tr.cinematicShader->stages[0]->stateBits, GLS_DEPTHTEST_DISABLE);
  // The flare is drawn over everything, without fog adjustment; the sun
  // keeps its script state; no projection shadow is defined.
  ASSERT_FALSE(tr.flareShader->defaultShader);
  // The script gives only the additive blend; the disabled depth test is added by the start. An
  // ordinary additive stage would have FOGADJUST_RGB, as the second stage of "glass" in a later
  // test does.
  EXPECT_EQ(tr.flareShader->stages[0]->stateBits, BLEND_ADD | GLS_DEPTHTEST_DISABLE);
  EXPECT_EQ(tr.flareShader->stages[0]->adjustColorsForFog, FOGADJUST_NONE);
  ASSERT_FALSE(tr.sunShader->defaultShader);
  EXPECT_EQ(tr.sunShader->stages[0]->stateBits, GLS_DEPTHMASK_TRUE);
  EXPECT_TRUE(tr.projectionShadowShader->defaultShader);
}

// Runs one lightmap-times-texture script through three set-ups: merged into one multitexture
// stage, left as two passes, and collapsed for vertex light. The last has multitexture on as well,
// which shows that the collapse wins over the merge.
TEST_F(ShaderCompletion, LightmappedTwoStageShadersMergeOrCollapse) {
  const char *script =
      "walls/lit\n{\n {\n map $lightmap\n rgbGen identity\n }\n {\n map img/a\n blendfunc "
      "filter\n rgbGen identity\n }\n}\n";
  struct Case {
    const char *multitexture, *vertexLight;
  };
  for (Case c : {Case{"1", "0"}, Case{"0", "0"}, Case{"1", "1"}}) {
    SCOPED_TRACE(std::string("multitexture ") + c.multitexture + ", vertex light " + c.vertexLight);
    // Cvars and script are set before the start, capabilities and lightmaps after it. All of them
    // must be in place before the lookup, because a shader is completed there once and later
    // changes do not reach it.
    Cvar_SetString("r_ext_multitexture", c.multitexture);
    Cvar_SetString("r_vertexLight", c.vertexLight);
    Script("walls.shader", script);
    StartShaders();
    MultitextureAndPrograms();
    Lightmaps(2);
    // Allowed in every round, so that r_vertexLight alone decides about the collapse.
    tr.vertexLightAllowed = 1;
    image_t *a = ImageNamed("img/a");
    shaderRecord_t *sh = Lookup("walls/lit", 1);
    ASSERT_FALSE(sh->defaultShader);
    EXPECT_TRUE(sh->explicitlyDefined);
    const shaderStage_t &s0 = *sh->stages[0];
    if (c.vertexLight[0] == '1') {
      // The lightmap stage is dropped and the texture stage becomes opaque, since nothing is left
      // beneath it for its filter blend to multiply. The index 1 then has no lightmap stage to
      // serve, hence the warning and the reset to LIGHTMAP_NONE.
      ASSERT_EQ(sh->numUnfoggedPasses, 1);
      EXPECT_EQ(s0.bundle[0].images[0], a);
      EXPECT_EQ(s0.rgbGen, RGBGEN_EXACT_VERTEX);
      EXPECT_EQ(s0.stateBits, GLS_DEPTHMASK_TRUE);
      EXPECT_EQ(sh->lightmapIndex, LIGHTMAP_NONE);
      EXPECT_EQ(log_.Take(), "WARNING: shader 'walls/lit' has lightmap but no lightmap stage!\n");
    } else if (c.multitexture[0] == '1') {
      ASSERT_EQ(sh->numUnfoggedPasses, 1);
      // The script draws the lightmap first, yet the texture ends up in bundle 0 and the lightmap
      // in bundle 1. The swap leaves the picture alone, as the product of the two is the same in
      // either order.
      EXPECT_EQ(s0.bundle[0].images[0], a);
      EXPECT_EQ(s0.bundle[1].images[0], tr.lightmaps[1]);
      EXPECT_EQ(s0.bundle[1].tcGen, TCGEN_LIGHTMAP);
      EXPECT_EQ(s0.mtEnv, GL_MODULATE);
      EXPECT_EQ(s0.stateBits, GLS_DEPTHMASK_TRUE);
      EXPECT_EQ(s0.tessFlags, 3);
      EXPECT_EQ(sh->multitextureEnv, 1);
      EXPECT_EQ(sh->lightmapIndex, 1);
      EXPECT_TRUE(sh->needsST2);
      // The per-pixel light pass textures with the merged texture.
      EXPECT_EQ(sh->lightingStage, 0);
      EXPECT_EQ(sh->lightingBundle, 0);
    } else {
      // Without multitexture the passes stay in script order, so the light pass has to go past the
      // lightmap in stage 0 and take its texture from stage 1.
      ASSERT_EQ(sh->numUnfoggedPasses, 2);
      EXPECT_EQ(s0.bundle[0].images[0], tr.lightmaps[1]);
      EXPECT_EQ(sh->stages[1]->stateBits, BLEND_FILTER);
      EXPECT_EQ(sh->stages[1]->tessFlags, 1);
      EXPECT_EQ(sh->lightingStage, 1);
    }
    EXPECT_EQ(sh->optimalStageIteratorFunc, RB_GenericStageIterator);
    // Gives each round a fresh renderer. The test framework makes the first SetUp and the last
    // TearDown itself, so the calls stay paired, also when a failed ASSERT leaves the test early.
    // Pointers from one round must not be used in the next.
    TearDown();
    SetUp();
  }
}

TEST_F(ShaderCompletion, SortsStagesAndFlagsFollowTheStages) {
  // Each definition isolates one rule of completion, and the names are looked up one by one below.
  Script("misc.shader",
         "white/first\n{\n {\n map $whiteimage\n rgbGen identity\n depthfunc equal\n }\n {\n "
         "map img/a\n blendfunc filter\n }\n}\n"
         "sky/empty\n{\n skyparms - 256 -\n}\n"
         "fog/empty\n{\n surfaceparm fog\n}\n"
         "glass\n{\n {\n map img/a\n blendfunc blend\n }\n {\n map img/b\n blendfunc add\n }\n "
         "{\n map img/c\n blendfunc GL_ONE GL_ONE_MINUS_SRC_ALPHA\n }\n}\n"
         "grate\n{\n {\n map img/a\n blendfunc blend\n depthwrite\n }\n {\n map img/b\n blendfunc "
         "filter\n }\n}\n"
         "decal\n{\n polygonOffset\n {\n map img/a\n tcGen environment\n }\n}\n"
         "details\n{\n {\n map img/a\n }\n {\n map img/b\n detail\n blendfunc add\n }\n {\n "
         "map img/c\n blendfunc add\n }\n}\n");
  Cvar_SetString("r_detailtextures", "0");
  // Keeps the stages apart, so that they can be counted and checked one by one.
  Cvar_SetString("r_ext_multitexture", "0");
  StartShaders();

  shaderRecord_t *white = Lookup("white/first");
  // White times the image is the image, so the white stage is folded into the filter stage after
  // it. The survivor loses its blend and takes over the first stage's depth write and equal depth
  // test; without these the surface would be drawn with the wrong depth state.
  ASSERT_EQ(white->numUnfoggedPasses, 1);
  EXPECT_EQ(white->stages[0]->bundle[0].images[0], ImageNamed("img/a"));
  EXPECT_EQ(white->stages[0]->stateBits, GLS_DEPTHMASK_TRUE | GLS_DEPTHFUNC_EQUAL);

  shaderRecord_t *sky = Lookup("sky/empty");
  // Having no stages does not make a shader a default one: sky parameters or a fog surface are
  // enough for a valid definition with zero passes.
  EXPECT_FALSE(sky->defaultShader);
  EXPECT_EQ(sky->sort, (float)SORT_SKY);
  EXPECT_EQ(sky->numUnfoggedPasses, 0);
  EXPECT_EQ(sky->fogPass, FOGPASS_EQUAL);
  EXPECT_EQ(sky->optimalStageIteratorFunc, RB_SkyIterator);

  shaderRecord_t *fog = Lookup("fog/empty");
  EXPECT_EQ(fog->sort, (float)SORT_FOG);
  // Sky, fog and glass cover the three kinds of fog pass: the sky gets the equal depth test, the
  // fog volume's own surface less-or-equal, and the blended glass none, as its stages are adjusted
  // for fog instead.
  EXPECT_EQ(fog->fogPass, FOGPASS_LEQUAL);
  EXPECT_EQ(fog->optimalStageIteratorFunc, RB_GenericStageIterator);

  shaderRecord_t *glass = Lookup("glass");
  EXPECT_EQ(glass->sort, (float)SORT_BLEND);
  EXPECT_EQ(glass->fogPass, FOGPASS_NONE);
  // What fades in fog follows from the blend. Alpha blending fades by alpha, adding fades by
  // colour towards black, and a source factor of GL_ONE with inverse source alpha needs both.
  EXPECT_EQ(glass->stages[0]->adjustColorsForFog, FOGADJUST_ALPHA);
  EXPECT_EQ(glass->stages[1]->adjustColorsForFog, FOGADJUST_RGB);
  EXPECT_EQ(glass->stages[2]->adjustColorsForFog, FOGADJUST_RGBA);

  // The first stage blends but also writes depth, which sets it apart from "glass" and its
  // SORT_BLEND.
  EXPECT_EQ(Lookup("grate")->sort, 3.01f);  // set at the stage's end, kept

  shaderRecord_t *decal = Lookup("decal");
  // The stage itself is opaque; polygonOffset alone moves the shader to the decal sort.
  // Environment mapping is computed from the normals, and without a lightmap no second texture
  // coordinates are needed.
  EXPECT_EQ(decal->sort, (float)SORT_DECAL);
  EXPECT_TRUE(decal->needsNormal);
  EXPECT_FALSE(decal->needsST2);

  // With detail textures off the middle stage goes and the last moves up.
  shaderRecord_t *details = Lookup("details");
  ASSERT_EQ(details->numUnfoggedPasses, 2);
  EXPECT_EQ(details->stages[1]->bundle[0].images[0], ImageNamed("img/c"));
}

// Looks up one generated two-stage shader for each table row and checks whether the pair became
// one stage, with which texture environment and which remaining blend.
TEST_F(ShaderCompletion, StagePairsMergeByTheirBlends) {
  struct Case {
    const char *first, *second;  // blendfunc arguments, "" for none
    int envAdd;
    int mtEnv;  // 0: no merge
    // The blend bits expected on the merged stage; 0 means that it is opaque. Not looked at when
    // there is no merge.
    uint32_t blend;
  };
  // Filter and GL_ZERO GL_SRC_COLOR both multiply, so every mix of the two merges and is
  // normalised to BLEND_FILTER. Add then filter cannot merge: with 0.2 on screen, 0.4 and 0.5 as
  // textures, two passes give (0.2 + 0.4) * 0.5 = 0.3, but adding the product of the textures
  // gives 0.2 + 0.2 = 0.4.
  const Case cases[] = {
      {"", "GL_ZERO GL_SRC_COLOR", 1, GL_MODULATE, 0},
      {"", "filter", 1, GL_MODULATE, 0},
      {"filter", "filter", 1, GL_MODULATE, BLEND_FILTER},
      {"GL_ZERO GL_SRC_COLOR", "filter", 1, GL_MODULATE, BLEND_FILTER},
      {"filter", "GL_ZERO GL_SRC_COLOR", 1, GL_MODULATE, BLEND_FILTER},
      {"GL_ZERO GL_SRC_COLOR", "GL_ZERO GL_SRC_COLOR", 1, GL_MODULATE, BLEND_FILTER},
      {"", "add", 1, GL_ADD, 0},
      {"add", "add", 1, GL_ADD, BLEND_ADD},
      {"", "add", 0, 0, 0},  // the add environment is missing
      {"add", "filter", 1, 0, 0},
      {"", "blend", 1, 0, 0},
  };
  std::string script;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    // Both stages use identity colours, so that a pair differs in nothing but image and blend. An
    // empty blend leaves the line out, which makes the stage opaque.
    auto stage = [](const char *image, const char *blend) {
      std::string s = std::string(" {\n map ") + image + "\n rgbGen identity\n";
      if (blend[0]) s += std::string(" blendfunc ") + blend + "\n";
      return s + " }\n";
    };
    script += "pair" + std::to_string(i) + "\n{\n" + stage("img/a", cases[i].first) +
              stage("img/b", cases[i].second) + "}\n";
  }
  Script("pairs.shader", script);
  StartShaders();
  MultitextureAndPrograms();
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(std::string(c.first) + " | " + c.second);
    // Can change from row to row after a single start, because each pair is completed only at its
    // lookup on the next line.
    glConfig.textureEnvAddAvailable = c.envAdd;
    shaderRecord_t *sh = Lookup(("pair" + std::to_string(i)).c_str());
    ASSERT_FALSE(sh->defaultShader);
    if (!c.mtEnv) {
      EXPECT_EQ(sh->numUnfoggedPasses, 2);
      EXPECT_EQ(sh->multitextureEnv, 0);
      continue;
    }
    ASSERT_EQ(sh->numUnfoggedPasses, 1);
    EXPECT_EQ(sh->stages[0]->mtEnv, c.mtEnv);
    // Masked, because an opaque result also carries the depth write bit, which is not what the
    // table is about.
    EXPECT_EQ(sh->stages[0]->stateBits & GLS_BLEND_BITS, c.blend);
    EXPECT_EQ(sh->stages[0]->bundle[0].images[0], ImageNamed("img/a"));
    EXPECT_EQ(sh->stages[0]->bundle[1].images[0], ImageNamed("img/b"));
  }
}

TEST_F(ShaderCompletion, ImagesWithoutDefinitionsGetStagesByLightmapIndex) {
  StartShaders();
  MultitextureAndPrograms();
  // Six lightmaps make 5 the last valid index and 6 the first beyond them; both are used below.
  Lightmaps(6);
  image_t *a = ImageNamed("img/a");
  struct Case {
    int index;
    rgbGen_t rgbGen;
    alphaGen_t alphaGen;
    uint32_t stateBits;
  };
  const Case cases[] = {
      {LIGHTMAP_2D, RGBGEN_VERTEX, ALPHAGEN_SKIP, BLEND_ALPHA | GLS_DEPTHTEST_DISABLE},
      {LIGHTMAP_BY_VERTEX, RGBGEN_EXACT_VERTEX, ALPHAGEN_SKIP, GLS_DEPTHMASK_TRUE},
      {LIGHTMAP_WHITE, RGBGEN_IDENTITY_LIGHTING, ALPHAGEN_IDENTITY, GLS_DEPTHMASK_TRUE},
      {LIGHTMAP_NONE, RGBGEN_LIGHTING_DIFFUSE, ALPHAGEN_IDENTITY, GLS_DEPTHMASK_TRUE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    // The extension is cut off before the search, so the record is called "img/a" and uses the
    // image loaded above. Each index gives a separate record under that same name.
    shaderRecord_t *sh = Lookup("img/a.jpg", c.index);
    ASSERT_EQ(sh->numUnfoggedPasses, 1);
    EXPECT_STREQ(sh->name, "img/a");
    EXPECT_FALSE(sh->explicitlyDefined);
    EXPECT_EQ(sh->stages[0]->bundle[0].images[0], a);
    EXPECT_EQ(sh->stages[0]->rgbGen, c.rgbGen);
    EXPECT_EQ(sh->stages[0]->alphaGen, c.alphaGen);
    EXPECT_EQ(sh->stages[0]->stateBits, c.stateBits);
  }
  // A world lightmap under the image, merged into one stage.
  shaderRecord_t *lit = Lookup("img/a", 5);
  ASSERT_EQ(lit->numUnfoggedPasses, 1);
  EXPECT_EQ(lit->stages[0]->bundle[0].images[0], a);
  EXPECT_EQ(lit->stages[0]->bundle[1].images[0], tr.lightmaps[5]);
  EXPECT_EQ(lit->stages[0]->mtEnv, GL_MODULATE);
  // Indexes out of range: beyond the lightmaps silently, below -4 with a
  // warning; both by vertex, which exists already.
  shaderRecord_t *byVertex = Lookup("img/a", LIGHTMAP_BY_VERTEX);
  log_.Take();
  EXPECT_EQ(Lookup("img/a", 6), byVertex);
  EXPECT_EQ(log_.Take(), "");
  EXPECT_EQ(Lookup("img/a", -9), byVertex);
  EXPECT_EQ(log_.Take(), "WARNING: shader 'img/a' has invalid lightmap index of -9\n");
  // No image: a default shader without stages, for every index.
  shaderRecord_t *missing = Lookup("img/none", 2);
  EXPECT_EQ(log_.Take(),
            "Couldn't find image file for shader img/none\nWARNING: shader 'img/none' has "
            "lightmap but no lightmap stage!\n");
  EXPECT_TRUE(missing->defaultShader);
  EXPECT_EQ(missing->numUnfoggedPasses, 0);
  EXPECT_EQ(Lookup("img/none", LIGHTMAP_2D), missing);
}

TEST_F(ShaderCompletion, AShaderIsBuiltOncePerNameAndLightmapIndex) {
  // The second shader parses up to its map line and fails there, because the image does not exist.
  Script("a.shader", "scripted\n{\n {\n map img/a\n }\n}\nbroken\n{\n {\n map img/none\n }\n}\n");
  StartShaders();
  Lightmaps(2);
  // With this on, each build logs a line and a lookup that finds an existing record logs none, so
  // the log tells the two apart. Set after the start to leave the built-in shaders out.
  Cvar_SetString("r_printShaders", "1");
  shaderRecord_t *first = Lookup("scripted.tga", LIGHTMAP_NONE);
  EXPECT_EQ(log_.Take(), "*SHADER* scripted.tga\n");
  // Neither the extension nor the case of letters counts in the search, although the log line
  // above showed the name as it was given.
  EXPECT_EQ(Lookup("Scripted", LIGHTMAP_NONE), first);
  EXPECT_EQ(log_.Take(), "");
  shaderRecord_t *other = Lookup("scripted", LIGHTMAP_WHITE);
  EXPECT_NE(other, first);
  EXPECT_EQ(log_.Take(), "*SHADER* scripted\n");
  // A failed parse is a default shader, kept for every index.
  shaderRecord_t *broken = Lookup("broken", LIGHTMAP_NONE);
  EXPECT_TRUE(broken->defaultShader);
  EXPECT_FALSE(broken->explicitlyDefined);
  // Drops the messages of the failed parse; the empty log after the next lookup then proves that
  // the script was not parsed again.
  log_.Take();
  EXPECT_EQ(Lookup("broken", LIGHTMAP_WHITE), broken);
  EXPECT_EQ(log_.Take(), "");
  // An empty or null name gives the shared default shader itself, unlike a broken one, which gets
  // a record of its own.
  EXPECT_EQ(Lookup(""), tr.defaultShader);
  EXPECT_EQ(Lookup(nullptr), tr.defaultShader);
}

// A handle is an index into tr.shaders. Slot 0 holds the default shader, so 0 can report a failure
// and still be a valid index.
TEST_F(ShaderCompletion, RegistrationGivesHandlesOrZero) {
  Script("a.shader", "ui/ok\n{\n {\n map img/a\n }\n}\n");
  StartShaders();
  Lightmaps(2);
  assetHandle_t ok = re_->RegisterShaderName("ui/ok");
  ASSERT_GT(ok, 0);
  EXPECT_EQ(tr.shaders[ok]->lightmapSearchIndex, LIGHTMAP_2D);
  EXPECT_EQ(re_->RegisterShaderName(nullptr), 0);
  EXPECT_EQ(log_.Take(), "NULL shader\n");
  // A name of 64 characters leaves no room in MAX_QPATH for the terminating null.
  EXPECT_EQ(re_->RegisterShaderName(std::string(64, 'n').c_str()), 0);
  EXPECT_EQ(log_.Take(), "Shader name exceeds MAX_QPATH\n");
  // The lookup does leave a defaulted record in the table, but callers are given 0 and not its
  // index.
  EXPECT_EQ(re_->RegisterShaderName("ui/missing"), 0);
  // Pictures without mip-maps are looked up clamped.
  Image("img/pic", IMGFLAG_CLAMPTOEDGE);
  log_.Take();
  assetHandle_t pic = re_->Register2DShader("img/pic");
  ASSERT_GT(pic, 0);
  EXPECT_EQ(tr.shaders[pic]->lightmapSearchIndex, LIGHTMAP_2D);
  EXPECT_EQ(Warnings(), "");  // no image flags mixed
  // Map surfaces name their lightmap.
  assetHandle_t wall = R_RegisterShaderWithLightmap("img/b", 1);
  ASSERT_GT(wall, 0);
  EXPECT_EQ(tr.shaders[wall]->lightmapIndex, 1);
  EXPECT_EQ(R_RegisterShaderWithLightmap(std::string(64, 'w').c_str(), 0), 0);
  EXPECT_EQ(log_.Take(), "Shader name exceeds MAX_QPATH\n");
  EXPECT_EQ(R_RegisterShaderWithLightmap("img/none", 0), 0);
  EXPECT_EQ(R_RegisterShaderWithLightmap(nullptr, 0), 0);
}

// Here the caller hands over the image, so no file is searched and the name serves only as the key
// under which the shader is found again.
TEST_F(ShaderCompletion, ShadersForLoadedImages) {
  StartShaders();
  Lightmaps(2);
  image_t *picture = Image("gfx/picture", IMGFLAG_CLAMPTOEDGE);
  assetHandle_t h = R_ShaderForImage("gfx/picture.png", LIGHTMAP_2D, picture);
  ASSERT_GT(h, 0);
  const shaderRecord_t *sh = tr.shaders[h];
  EXPECT_STREQ(sh->name, "gfx/picture.png");  // the name as given
  EXPECT_EQ(sh->stages[0]->bundle[0].images[0], picture);
  EXPECT_EQ(sh->stages[0]->rgbGen, RGBGEN_VERTEX);
  EXPECT_EQ(R_ShaderForImage("GFX/picture.png", LIGHTMAP_2D, picture), h);
  // Beyond the lightmaps means white.
  assetHandle_t white = R_ShaderForImage("gfx/picture.png", 7, picture);
  EXPECT_NE(white, h);
  EXPECT_EQ(tr.shaders[white]->lightmapSearchIndex, LIGHTMAP_WHITE);
  EXPECT_EQ(R_ShaderForImage("gfx/picture.png", LIGHTMAP_WHITE, picture), white);
}

TEST_F(ShaderCompletion, AFifthModifierIsAContentError) {
  Script("a.shader",
         "mods\n{\n {\n map img/a\n tcMod scale 1 1\n tcMod scale 2 2\n tcMod scale 3 3\n tcMod "
         "scale 4 4\n tcMod scale 5 5\n }\n}\n");
  StartShaders();
  // At start-up a warning, and the stage keeps four.
  shaderRecord_t *sh = Lookup("mods");
  EXPECT_EQ(Warnings(), "ERROR: too many tcMod stages in shader 'mods'");
  ASSERT_FALSE(sh->defaultShader);
  ASSERT_EQ(sh->stages[0]->bundle[0].numTexMods, 4);
  // The fourth scale is still 4, so the fifth modifier was left out and did not overwrite the last
  // slot.
  EXPECT_EQ(sh->stages[0]->bundle[0].texMods[3].scale[0], 4.0f);
  // Once running, a drop error.
  R_CloseStartupWindow();
  // Another lightmap index is needed to have the script parsed again; with LIGHTMAP_NONE the
  // record built above would be returned and nothing raised.
  RendererRaised raised = RaisedBy([] { Lookup("mods", LIGHTMAP_WHITE); });
  EXPECT_EQ(raised.code, ERROR_DROP);
  EXPECT_EQ(raised.text, "ERROR: too many tcMod stages in shader 'mods'");
}

TEST_F(ShaderCompletion, TheListShowsEveryShaderInHandleOrSortOrder) {
  Script("a.shader",
         "list/sky\n{\n skyparms - 512 -\n}\nlist/blend\n{\n {\n map img/a\n blendfunc blend\n "
         "}\n}\n");
  Cvar_SetString("r_ext_multitexture", "1");
  StartShaders();
  MultitextureAndPrograms();
  Lightmaps(2);
  // The order of these four lookups is the order of their handles, and so of the last rows in the
  // unsorted list.
  Lookup("list/blend");
  Lookup("list/sky");
  Lookup("img/a", 0);
  Lookup("list/none");
  int base = tr.numShaders;
  // Empties the log, sets the command's arguments and runs it, so that the result holds the output
  // of this one listing.
  auto list = [this](const char *args) {
    log_.Take();
    Cmd_SplitLine(args);
    R_ListShaders_f();
    return log_.Take();
  };
  std::string byHandle = list("shaderlist");
  EXPECT_EQ(byHandle.substr(0, 24), "-----------------------\n");
  // Only the end is compared, since the rows before it come from the start. Columns are passes, L
  // for a lightmap, the texture environment, E for a scripted shader, the iterator and the name.
  // Unused columns are blank: " L MT(x) " is 9 characters wide, hence the 9 spaces before E, and
  // 11 where E and the space after it are blank too.
  std::string tail = "1" + std::string(9, ' ') + "E gen : list/blend\n" +  //
                     "0" + std::string(9, ' ') + "E sky : list/sky\n" +    //
                     "1 L MT(x)   gen : img/a\n" +                         //
                     "0" + std::string(11, ' ') + "gen : list/none (DEFAULTED)\n" +
                     std::to_string(base) + " total shaders\n------------------\n";
  ASSERT_GE(byHandle.size(), tail.size());
  EXPECT_EQ(byHandle.substr(byHandle.size() - tail.size()), tail);
  // Sorted: the sky first, the blend after the opaque ones.
  std::string bySort = list("shaderlist sorted");
  size_t sky = bySort.find(": list/sky\n"), blend = bySort.find(": list/blend\n");
  size_t image = bySort.find(": img/a\n");
  EXPECT_LT(sky, image);
  EXPECT_LT(image, blend);
  EXPECT_NE(bySort.find(": <default>\n"), std::string::npos);
}

}  // namespace
}  // namespace xorm_test

namespace xorm_test {
namespace {

// The dynamic light pass needs one texture to multiply with the light. Each row states which stage
// should supply it, or -1 where the shader gets no such pass.
TEST_F(ShaderCompletion, TheLightPassPicksATextureBundle) {
  struct Case {
    const char *what;
    std::string body;
    int stage;  // -1: none
  };
  const std::string lightmap = " {\n map $lightmap\n }\n";
  const std::string scrolled = " {\n map img/a\n tcMod scroll 1 0\n }\n";
  const std::string plain = " {\n map img/a\n }\n";
  const std::string added = " {\n map img/b\n blendfunc add\n }\n";
  const std::string filtered = " {\n map img/b\n blendfunc filter\n }\n";
  // The third and fourth rows differ only in the scroll on the first stage. A plain first texture
  // is kept, but a scrolling one gives way to the added stage, which has no modifiers.
  const Case cases[] = {
      {"the first texture", plain + filtered, 0},
      {"past the lightmap", lightmap + filtered, 1},
      {"an added stage only over a modified pick", plain + added, 0},
      {"an added stage without modifiers over a modified pick", scrolled + added, 1},
      {"no pass on a sky", "skyparms - 512 -\n" + plain, -1},
      {"no pass with nodlight", "surfaceparm nodlight\n" + plain, -1},
      {"no pass from the fog sort on", "sort 7\n" + plain, -1},
      {"no pass on the sky sort", "sort sky\n" + plain, -1},
  };
  std::string script;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    script += "pass" + std::to_string(i) + "\n{\n" + cases[i].body + "}\n";
  Script("pass.shader", script);
  // Merging would put both textures into stage 0 and hide which one was picked.
  Cvar_SetString("r_ext_multitexture", "0");
  StartShaders();
  qglext.glGenProgramsARB = kSomeProgramFunction;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    SCOPED_TRACE(cases[i].what);
    shaderRecord_t *sh = Lookup(("pass" + std::to_string(i)).c_str());
    ASSERT_FALSE(sh->defaultShader);
    EXPECT_EQ(sh->lightingStage, cases[i].stage);
    if (cases[i].stage >= 0) {
      EXPECT_EQ(sh->lightingBundle, 0);
    }
  }
  // Without the program entry points there is no light pass.
  qglext.glGenProgramsARB = nullptr;
  // Uses a new index because "pass0" under LIGHTMAP_NONE is already built and keeps its stage 0;
  // only a new build sees the missing entry point.
  EXPECT_EQ(Lookup("pass0", LIGHTMAP_WHITE)->lightingStage, -1);
}

TEST_F(ShaderCompletion, VertexLightCollapseOfOpaqueAndBlendedShaders) {
  // The sort line makes "vl/blended" count as blended although its first stage is an opaque
  // lightmap. In "vl/opaque" the first stage has a modifier and vertex colours, so the plain
  // second one scores better.
  Script("vl.shader",
         "vl/opaque\n{\n {\n map img/a\n tcMod scroll 1 0\n rgbGen vertex\n }\n {\n map img/b\n "
         "blendfunc filter\n rgbGen identity\n }\n}\n"
         "vl/blended\n{\n sort additive\n {\n map $lightmap\n }\n {\n map img/c\n blendfunc add\n "
         "}\n}\n"
         "vl/saw\n{\n {\n map img/c\n blendfunc add\n rgbGen wave sawtooth 0 1 0 1\n }\n {\n "
         "map img/d\n blendfunc add\n rgbGen wave inversesawtooth 0 1 0 1\n }\n}\n");
  Script(
      "vl.shaderx",
      "vl/kept\n{\n novlcollapse\n {\n map img/a\n }\n {\n map img/b\n blendfunc filter\n }\n}\n");
  Cvar_SetString("r_vertexLight", "1");
  Cvar_SetString("r_ext_multitexture", "0");
  StartShaders();
  ReloadWithPrograms();
  tr.vertexLightAllowed = 1;
  // Opaque: the best-scored stage's bundle, lit from the grid.
  shaderRecord_t *opaque = Lookup("vl/opaque");
  ASSERT_EQ(opaque->numUnfoggedPasses, 1);
  EXPECT_EQ(opaque->stages[0]->bundle[0].images[0], ImageNamed("img/b"));
  // Grid lighting goes with LIGHTMAP_NONE; the earlier collapse of a shader with a world lightmap
  // used the exact vertex colours.
  EXPECT_EQ(opaque->stages[0]->rgbGen, RGBGEN_LIGHTING_DIFFUSE);
  EXPECT_EQ(opaque->stages[0]->alphaGen, ALPHAGEN_SKIP);
  EXPECT_EQ(opaque->stages[0]->stateBits, GLS_DEPTHMASK_TRUE);
  // Blended: the lightmap stage gives way to the next; a sawtooth pair
  // is drawn with identity lighting.
  shaderRecord_t *blended = Lookup("vl/blended");
  ASSERT_EQ(blended->numUnfoggedPasses, 1);
  EXPECT_EQ(blended->stages[0]->bundle[0].images[0], ImageNamed("img/c"));
  EXPECT_EQ(blended->stages[0]->stateBits, BLEND_ADD);
  shaderRecord_t *saw = Lookup("vl/saw");
  ASSERT_EQ(saw->numUnfoggedPasses, 1);
  // The two waves run against each other and add up to a constant: a quarter into the cycle they
  // are 0.25 and 0.75, together 1. One stage of steady brightness can therefore stand in for the
  // cross-fade.
  EXPECT_EQ(saw->stages[0]->rgbGen, RGBGEN_IDENTITY_LIGHTING);
  // An extended definition (here the first of the extended part) may
  // refuse the collapse.
  EXPECT_EQ(Lookup("vl/kept")->numUnfoggedPasses, 2) << log_.Take();
}

}  // namespace
}  // namespace xorm_test
