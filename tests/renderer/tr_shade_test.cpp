// 2-D pictures drawn through the batch in a real window: blend modes,
// colour and alpha generators, animated bundles with clamp times and
// remaps, merged and two-pass stages, the lightmap view, modifiers over
// time and the fog pass, probed in the frames read back.
#include <gtest/gtest.h>

#include "client/cin_local.h"
#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "renderer/tr_world.h"
#include "support/render_harness.h"
#include "support/roq_writer.h"
#include "tr_shade_fixture.h"

namespace xorm_test {
namespace {

struct Rgba {
  byte r, g, b, a;
};

constexpr uint32_t k2D = GLS_DEPTHTEST_DISABLE;
const Rgba kGrey = {128, 128, 128, 255};

class BatchPictures : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    Start();
    Frame();
    Printed();
    background_ = HandShader("grey", {ImageStage({Solid("*grey", kGrey)}, k2D)});
  }

  // An image of w x h texels from a list given row by row.
  static image_t *Texels(const char *name, int w, int h, const std::vector<Rgba> &texels,
                         int flags = IMGFLAG_NOLIGHTSCALE | IMGFLAG_CLAMPTOEDGE) {
    return R_CreateImage(name, nullptr, (const byte *)texels.data(), w, h, flags);
  }
  static image_t *Solid(const char *name, Rgba c) {
    const byte rgba[4] = {c.r, c.g, c.b, c.a};
    return SolidImage(name, rgba);
  }
  // The whole window: the grey background, then the picture.
  void DrawOver(const shaderRecord_t *shader, const float *color = nullptr) {
    Frame([&] {
      re().SetDrawColor(nullptr);
      re().DrawStretchedImage(0, 0, kWidth, kHeight, 0, 0, 1, 1, background_->index);
      re().SetDrawColor(color);
      re().DrawStretchedImage(0, 0, kWidth, kHeight, 0, 0, 1, 1, shader->index);
    });
  }
  ::testing::AssertionResult Centre(Rgba c, int tolerance = 2) {
    return PixelNear(LastFrame(), kWidth / 2, kHeight / 2, c.r, c.g, c.b, tolerance);
  }

  shaderRecord_t *background_ = nullptr;
};

struct BlendCase {
  const char *label;
  Rgba image;
  uint32_t stateBits;
  rgbGen_t rgbGen;
  alphaGen_t alphaGen;
  Rgba constant;
  std::vector<float> drawColor;  // empty: white
  Rgba expected;
};

void PrintTo(const BlendCase &c, std::ostream *out) { *out << c.label; }

class BlendModes : public BatchPictures, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendModes, PictureOverGrey) {
  const BlendCase &c = GetParam();
  shaderStage_t stage =
      ImageStage({Solid("*picture", c.image)}, k2D | c.stateBits, c.rgbGen, c.alphaGen);
  memcpy(stage.constantColor, &c.constant, 4);
  DrawOver(HandShader("picture", {stage}), c.drawColor.empty() ? nullptr : c.drawColor.data());
  EXPECT_TRUE(Centre(c.expected));
}

constexpr uint32_t kAdd = GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE;
constexpr uint32_t kFilter = GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO;
constexpr uint32_t kAlpha = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
const Rgba kNone = {0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(Stages, BlendModes,
                         ::testing::Values(BlendCase{"Opaque",
                                                     {255, 0, 0, 255},
                                                     0,
                                                     RGBGEN_IDENTITY,
                                                     ALPHAGEN_IDENTITY,
                                                     kNone,
                                                     {},
                                                     {255, 0, 0, 255}},
                                           BlendCase{"Additive",
                                                     {0, 0, 100, 255},
                                                     kAdd,
                                                     RGBGEN_IDENTITY,
                                                     ALPHAGEN_IDENTITY,
                                                     kNone,
                                                     {},
                                                     {128, 128, 228, 255}},
                                           BlendCase{"Filter",
                                                     {255, 128, 0, 255},
                                                     kFilter,
                                                     RGBGEN_IDENTITY,
                                                     ALPHAGEN_IDENTITY,
                                                     kNone,
                                                     {},
                                                     {128, 64, 0, 255}},
                                           BlendCase{"ConstantColourAndAlpha",
                                                     {255, 255, 255, 255},
                                                     kAlpha,
                                                     RGBGEN_CONST,
                                                     ALPHAGEN_CONST,
                                                     {0, 0, 255, 64},
                                                     {},
                                                     {96, 96, 160, 255}},
                                           BlendCase{"VertexColourFromTheDrawColour",
                                                     {255, 255, 255, 255},
                                                     kAlpha,
                                                     RGBGEN_VERTEX,
                                                     ALPHAGEN_VERTEX,
                                                     kNone,
                                                     {1, 0.5f, 0, 0.5f},
                                                     {191, 127, 64, 255}},
                                           BlendCase{"AlphaTestRejectsTransparentTexels",
                                                     {255, 0, 0, 0},
                                                     GLS_ATEST_GE_80,
                                                     RGBGEN_IDENTITY,
                                                     ALPHAGEN_VERTEX,
                                                     kNone,
                                                     {1, 1, 1, 0},
                                                     {128, 128, 128, 255}}),
                         [](const ::testing::TestParamInfo<BlendCase> &info) {
                           return info.param.label;
                         });

// Four frames at 2 a second: the frame is the truncated shader time times
// the rate, modulo four; a clamp time stops the clock, an offset delays it.
TEST_F(BatchPictures, AnimatedBundlesFollowTheShaderClock) {
  const Rgba colours[4] = {
      {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
  std::vector<image_t *> frames;
  for (int i = 0; i < 4; i++)
    frames.push_back(Solid(("*frame" + std::to_string(i)).c_str(), colours[i]));
  shaderRecord_t *anim =
      HandShader("anim", {ImageStage(frames, k2D, RGBGEN_IDENTITY, ALPHAGEN_IDENTITY, 2)});
  struct Case {
    double clamp, offset;
    int clock;
    int frame;
  };
  const Case cases[] = {{0, 0, 1500, 3}, {0, 0, 2000, 0}, {0, 0, 500, 1},  {2, 0, 1500, 3},
                        {2, 0, 3700, 0}, {2, 0, 9900, 0}, {0, 1, 2500, 3}, {0, 0, -700, 0}};
  for (const Case &c : cases) {
    anim->clampTime = c.clamp;
    anim->timeOffset = c.offset;
    TestClock::Set(c.clock);
    DrawOver(anim);
    Rgba want = colours[c.frame];
    EXPECT_TRUE(Centre(want)) << "clamp " << c.clamp << " offset " << c.offset << " at " << c.clock;
  }
}

TEST_F(BatchPictures, ARemappedShaderDrawsWithTheTargetsStages) {
  shaderRecord_t *red =
      HandShader("remap/red", {ImageStage({Solid("*red", {255, 0, 0, 255})}, k2D)});
  HandShader("remap/blue", {ImageStage({Solid("*blue", {0, 0, 255, 255})}, k2D)});
  re().RemapShader("remap/red", "remap/blue", "0");
  DrawOver(red);
  EXPECT_TRUE(Centre({0, 0, 255, 255}));
  re().RemapShader("remap/red", "remap/red", nullptr);
  DrawOver(red);
  EXPECT_TRUE(Centre({255, 0, 0, 255}));
}

// A picture of part of an image: the rectangle's corners take (s1, t1) to
// (s2, t2), as the character cells of text do.
TEST_F(BatchPictures, SubRectanglesPickTheirTexels) {
  const Rgba colours[4] = {
      {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
  shaderRecord_t *quarters = HandShader(
      "quarters",
      {ImageStage({Texels("*quarters", 2, 2, {colours[0], colours[1], colours[2], colours[3]})},
                  k2D)});
  for (int q = 0; q < 4; q++) {
    float s = (q & 1) * 0.5f, t = (q >> 1) * 0.5f;
    Frame([&] {
      re().SetDrawColor(nullptr);
      re().DrawStretchedImage(0, 0, kWidth, kHeight, s + 0.1f, t + 0.1f, s + 0.4f, t + 0.4f,
                              quarters->index);
    });
    EXPECT_TRUE(Centre(colours[q])) << q;
  }
}

// A picture in two colours side by side, for the modifiers and stages that
// move or combine texels: the left quarter and the right quarter of the
// window sample the two texel centres.
class PatternPictures : public BatchPictures {
 protected:
  static image_t *Halves(const char *name, Rgba left, Rgba right, int flags) {
    return Texels(name, 2, 2, {left, right, left, right}, flags);
  }
  ::testing::AssertionResult Quarter(int which, Rgba c) {
    return PixelNear(LastFrame(), which == 0 ? kWidth / 4 : 3 * kWidth / 4, kHeight / 2, c.r, c.g,
                     c.b, 3);
  }
};

TEST_F(PatternPictures, ScrollAndRotationMoveTheTexelsWithTime) {
  const Rgba red = {255, 0, 0, 255}, green = {0, 255, 0, 255};
  shaderStage_t stage = ImageStage({Halves("*halves", red, green, IMGFLAG_NOLIGHTSCALE)}, k2D);
  tcMod_t scroll{};
  scroll.kind = TCMOD_SCROLL;
  scroll.scroll[0] = 0.5f;
  stage.bundle[0].texMods = &scroll;
  stage.bundle[0].numTexMods = 1;
  shaderRecord_t *scrolled = HandShader("scrolled", {stage});
  TestClock::Set(0);
  DrawOver(scrolled);
  EXPECT_TRUE(Quarter(0, red));
  EXPECT_TRUE(Quarter(1, green));
  TestClock::Set(1000);  // half a turn: the halves change places
  DrawOver(scrolled);
  EXPECT_TRUE(Quarter(0, green));
  EXPECT_TRUE(Quarter(1, red));
  TestClock::Set(2000);
  DrawOver(scrolled);
  EXPECT_TRUE(Quarter(0, red));
  // 180 degrees a second for a second turns the picture half round.
  tcMod_t rotate{};
  rotate.kind = TCMOD_ROTATE;
  rotate.rotateSpeed = 180;
  stage.bundle[0].texMods = &rotate;
  shaderRecord_t *rotated = HandShader("rotated", {stage});
  TestClock::Set(1000);
  DrawOver(rotated);
  EXPECT_TRUE(Quarter(0, green));
  EXPECT_TRUE(Quarter(1, red));
}

// The same filter drawn as one merged stage and as two passes; the same
// stage alone (computed once) and followed by a stage that adds nothing
// (computed per stage).
TEST_F(PatternPictures, MergedAndSeparateStagesDrawTheSamePicture) {
  image_t *base = Halves("*base", {200, 100, 50, 255}, {40, 220, 180, 255}, IMGFLAG_NOLIGHTSCALE);
  image_t *light = Halves("*light", {128, 255, 64, 255}, {255, 32, 200, 255}, IMGFLAG_NOLIGHTSCALE);
  shaderStage_t merged = ImageStage({base}, k2D);
  merged.bundle[1].images[0] = light;
  merged.bundle[1].numImages = 1;
  merged.bundle[1].tcGen = TCGEN_TEXTURE;
  merged.mtEnv = GL_MODULATE;
  shaderRecord_t *one = HandShader("merged", {merged});
  shaderRecord_t *two =
      HandShader("twopass", {ImageStage({base}, k2D), ImageStage({light}, k2D | kFilter)});
  DrawOver(one);
  Picture mergedPicture = LastFrame();
  EXPECT_TRUE(Quarter(0, {100, 100, 13, 255}));
  DrawOver(two);
  EXPECT_TRUE(PicturesMatch(mergedPicture, LastFrame(), "merged-vs-two-pass", 2, 0.0));

  shaderStage_t waved = ImageStage({base}, k2D, RGBGEN_WAVE);
  waved.rgbWave = {0.25f, 0.5f, 0, 0.5f, WF_SIN};
  tcMod_t scroll{};
  scroll.kind = TCMOD_SCROLL;
  scroll.scroll[0] = 0.25f;
  waved.bundle[0].texMods = &scroll;
  waved.bundle[0].numTexMods = 1;
  shaderRecord_t *once = HandShader("once", {waved});
  shaderRecord_t *perStage =
      HandShader("perstage", {waved, ImageStage({Solid("*black", {0, 0, 0, 255})}, k2D | kAdd)});
  TestClock::Set(1300);
  DrawOver(once);
  Picture oncePicture = LastFrame();
  DrawOver(perStage);
  EXPECT_TRUE(PicturesMatch(oncePicture, LastFrame(), "once-vs-per-stage", 0, 0.0));
}

TEST_F(BatchPictures, LightmapViewDrawsOnlyTheLightmap) {
  const Rgba lightColour = {64, 192, 255, 255}, baseColour = {255, 128, 0, 255};
  image_t *lightmap = Solid("*lightmap", lightColour), *base = Solid("*base", baseColour);
  shaderStage_t lightStage = ImageStage({lightmap}, k2D);
  lightStage.bundle[0].isLightmap = 1;
  shaderRecord_t *twoStage = HandShader("lit", {lightStage, ImageStage({base}, k2D | kFilter)});
  shaderStage_t merged = ImageStage({base}, k2D);
  merged.bundle[1] = lightStage.bundle[0];
  merged.mtEnv = GL_MODULATE;
  shaderRecord_t *mergedShader = HandShader("litmerged", {merged});
  const Rgba product = {64, 96, 0, 255};
  for (const shaderRecord_t *shader : {twoStage, mergedShader}) {
    SCOPED_TRACE(shader->name);
    Cvar_SetString("r_lightmap", "0");
    DrawOver(shader);
    EXPECT_TRUE(Centre(product));
    Cvar_SetString("r_lightmap", "1");
    DrawOver(shader);
    EXPECT_TRUE(Centre(lightColour));
  }
  Cvar_SetString("r_lightmap", "0");
}

// A fogged stage drawn as a 2-D quad: its colours fade with the density,
// then the fog pass lays the fog's colour over it.
TEST_F(BatchPictures, FoggedQuadTakesTheFogColour) {
  worldFog_t fogs[2] = {};
  const byte fogColour[4] = {20, 200, 60, 255};
  memcpy(fogs[1].colour, fogColour, 4);
  fogs[1].depthScale = 1;
  worldData_t world = {};
  world.numFogs = 2;
  world.fogs = fogs;
  shaderStage_t stage = ImageStage({Solid("*fogged", {250, 0, 250, 255})}, k2D);
  stage.adjustColorsForFog = FOGADJUST_RGB;
  shaderRecord_t *shader = HandShader("fogged", {stage});
  shader->fogPass = FOGPASS_LEQUAL;
  auto drawWithFog = [&](int fogNum) {
    re().BeginFrame(0);
    RB_Setup2D();
    backEnd.currentEntity = &backEnd.entity2D;
    backEnd.orientation = {};
    backEnd.orientation.modelView[2] = -1;  // fog distance grows with x
    tr.world = &world;
    RB_StartSurface(shader, fogNum);
    const float corners[4][2] = {{0, 0}, {kWidth, 0}, {kWidth, kHeight}, {0, kHeight}};
    for (int i = 0; i < 4; i++) {
      tess.xyz[i][0] = corners[i][0];
      tess.xyz[i][1] = corners[i][1];
      tess.xyz[i][2] = 0;
      tess.texCoords[i][0] = corners[i][0] / kWidth;
      tess.texCoords[i][1] = corners[i][1] / kHeight;
      memset(tess.vertexColors[i], 255, 4);
    }
    const uint32_t order[6] = {3, 0, 2, 2, 0, 1};
    memcpy(tess.indexes, order, sizeof(order));
    tess.numVertexes = 4;
    tess.numIndexes = 6;
    RB_EndSurface();
    Picture picture = ReadBackBuffer();
    tr.world = nullptr;
    re().FinishFrame(nullptr, nullptr);
    return picture;
  };
  EXPECT_TRUE(PixelNear(drawWithFog(0), kWidth / 2, kHeight / 2, 250, 0, 250));
  EXPECT_TRUE(PixelNear(drawWithFog(1), kWidth / 2, kHeight / 2, 20, 200, 60, 3));
}

// A shader's video: each frame the bundle runs its cinematic and uploads
// the frame, so the picture shows the first frame, then the next one once
// 1/30 s has passed on the client's clock.
TEST_F(BatchPictures, VideoMapsShowTheCinematicsFrames) {
  RoqWriter movie(30);
  movie.Info(16, 16);
  movie.Codebook({{{60, 60, 60, 60}, 128, 128}, {{190, 190, 190, 190}, 128, 128}},
                 {{{0, 0, 0, 0}}, {{1, 1, 1, 1}}});
  for (int k = 0; k < 3; k++) movie.Video(VqStream().Repeat(4, 2, {k % 2}));
  WriteGameFile("video/wall.roq", movie.Bytes());
  TestClock::Set(5000);
  int handle = ri.CIN_PlayCinematic("wall.roq", 0, 0, 256, 256, CIN_LOOP | CIN_SILENT | CIN_SHADER);
  ASSERT_GE(handle, 0);
  shaderStage_t stage = ImageStage({tr.defaultImage}, k2D);
  stage.bundle[0].isVideoMap = 1;
  stage.bundle[0].videoMapHandle = handle;
  shaderRecord_t *video = HandShader("video", {stage});
  byte first[4], second[4];
  CIN_YuvToRgba(60, 128, 128, first);
  CIN_YuvToRgba(190, 128, 128, second);
  DrawOver(video);  // the decoder takes up the file; no frame is due yet
  TestClock::Set(5034);
  DrawOver(video);
  EXPECT_TRUE(Centre({first[0], first[1], first[2], 255}, 3));
  TestClock::Set(5068);
  DrawOver(video);
  EXPECT_TRUE(Centre({second[0], second[1], second[2], 255}, 3));
  CIN_StopCinematic(handle);
}

// A raw frame drawn through the built-in cinematic shader, whose image is
// the handle's scratch image: the full-screen cinematic's road.
TEST_F(BatchPictures, RawFramesAppearInTheWindow) {
  std::vector<Rgba> frame(16 * 16, Rgba{30, 90, 210, 255});
  Frame([&] {
    re().DrawStretchRaw(0, 0, kWidth, kHeight, 16, 16, (const byte *)frame.data(), 3, 1);
  });
  EXPECT_TRUE(Centre({30, 90, 210, 255}));
  EXPECT_TRUE(PixelNear(LastFrame(), 2, 2, 30, 90, 210));
}

// An uncompressed 32-bit TGA file, rows stored from the bottom.
std::string Tga(int w, int h, const std::function<Rgba(int x, int y)> &pixel) {
  std::string bytes(18, '\0');
  bytes[2] = 2;
  bytes[12] = (char)(w & 255), bytes[13] = (char)(w >> 8);
  bytes[14] = (char)(h & 255), bytes[15] = (char)(h >> 8);
  bytes[16] = 32;
  bytes[17] = 8;  // alpha bits
  for (int y = h - 1; y >= 0; y--)
    for (int x = 0; x < w; x++) {
      Rgba c = pixel(x, y);
      bytes += {(char)c.b, (char)c.g, (char)c.r, (char)c.a};
    }
  return bytes;
}

// The client's own 2-D drawing through the real renderer: its console
// background and its character sheet come from image files and implicit
// shaders, and the console opened by the client appears in the window.
class ClientScreen : public RenderHarness {};

TEST_F(ClientScreen, TheOpenedConsoleShowsItsBackgroundAndCharacterCells) {
  WriteGameFile("console.tga", Tga(8, 8, [](int, int) { return Rgba{0, 255, 0, 255}; }));
  // Only the cell of ']' (93: column 13, row 5) is drawn, opaque white.
  WriteGameFile("gfx/2d/bigchars.tga", Tga(128, 128, [](int x, int y) {
                  return x / 8 == 13 && y / 8 == 5 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 0};
                }));
  Cvar_SetString("cl_conColor", "");  // the picture, not a plain panel
  Start();
  Con_AppendText("a line of text\n");  // as the engine's prints reach the console
  Cmd_ExecuteLine("toggleconsole");
  for (int i = 0; i < 20; i++) {
    TestClock::Advance(50);
    CL_RunFrame(50, 50);
  }
  ASSERT_GT(con.visLines, 4 * smallCharHeight);
  const Picture &frame = LastFrame();
  // The prompt's cell on the input line, two rows above the console's foot.
  int promptX = smallCharWidth + smallCharWidth / 2;
  int promptY = con.visLines - 2 * smallCharHeight + smallCharHeight / 2;
  EXPECT_TRUE(PixelNear(frame, promptX, promptY, 255, 255, 255, 3));
  // Beside it and above it the background shows through the empty cells.
  EXPECT_TRUE(PixelNear(frame, promptX - smallCharWidth, promptY, 0, 255, 0, 3));
  EXPECT_TRUE(PixelNear(frame, kWidth / 2, 2, 0, 255, 0, 3));
}

// A scripted filter shader: merged into one multitexture stage while
// r_ext_multitexture is on, drawn as two passes after a restart with it off;
// both pictures agree within 2 levels a channel.
TEST_F(ClientScreen, AFilterShaderDrawsAlikeMergedAndInTwoPasses) {
  auto checks = [](int x, int y, Rgba a, Rgba b) { return (x / 2 + y / 2) % 2 ? a : b; };
  WriteGameFile("base.tga", Tga(8, 8, [&](int x, int y) {
                  return checks(x, y, {200, 100, 50, 255}, {40, 220, 180, 255});
                }));
  WriteGameFile("light.tga", Tga(8, 8, [&](int x, int y) {
                  return checks(x + 1, y, {128, 255, 64, 255}, {255, 32, 200, 255});
                }));
  WriteGameFile("scripts/filter.shader",
                "filtered\n{\n\t{\n\t\tmap base.tga\n\t\trgbGen identity\n\t}\n"
                "\t{\n\t\tmap light.tga\n\t\tblendFunc filter\n\t\trgbGen identity\n\t}\n}\n");
  auto draw = [&](bool merged) {
    assetHandle_t h = re().Register2DShader("filtered");
    const shaderRecord_t *sh = R_GetShaderByHandle(h);
    EXPECT_EQ(sh->stages[0]->mtEnv != 0, merged);
    EXPECT_EQ(sh->stages[1] == nullptr, merged);
    Frame([&] { re().DrawStretchedImage(0, 0, kWidth, kHeight, 0, 0, 1, 1, h); });
    return LastFrame();
  };
  Start();
  Frame();
  Picture merged = draw(true);
  Cvar_SetString("r_ext_multitexture", "0");
  Cmd_ExecuteLine("vid_restart");
  Frame();
  EXPECT_TRUE(PicturesMatch(merged, draw(false), "filter-merged-vs-two-pass", 2, 0.0));
}

}  // namespace
}  // namespace xorm_test
