// The sky and flares of the generated room drawn through the world walk in
// a real window: the box sides and the cloud layer over the ceiling along
// each axis, the depth range variables, the sun of the sky shader, and the
// room's flares with the pillar, the fog and the r_speeds line.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "renderer/tr_world.h"
#include "support/generated_room.h"
#include "support/render_harness.h"

namespace xorm_test {
namespace {

constexpr int kW = 320, kH = 240;

struct Colour {
  byte r, g, b;
};

// The box sides by suffix, and the cloud layer added over them.
const char *const kSuffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
constexpr Colour kSideColours[6] = {{200, 0, 0},   {0, 200, 0},   {0, 0, 200},
                                    {200, 200, 0}, {0, 200, 200}, {200, 0, 200}};
constexpr Colour kCloud = {40, 40, 40};

// An 8 x 8 uncompressed TGA of one colour.
std::string FlatTga(Colour c) {
  std::string file(18, '\0');
  file[2] = 2;    // true colour
  file[12] = 8;   // width
  file[14] = 8;   // height
  file[16] = 24;  // bits per pixel
  for (int i = 0; i < 64; i++) file += {(char)c.b, (char)c.g, (char)c.r};
  return file;
}

Colour Plus(Colour a, Colour b) {
  auto add = [](int x, int y) { return (byte)std::min(255, x + y); };
  return {add(a.r, b.r), add(a.g, b.g), add(a.b, b.b)};
}

class RoomSky : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    Cvar_SetString("r_flares", "1");  // latched: set before the start
    Cvar_SetString("sv_cheats", "1");
    const char *lit =
        "{\n {\n  map $whiteimage\n }\n {\n  map $lightmap\n  blendFunc GL_DST_COLOR "
        "GL_ZERO\n }\n}\n";
    std::string script;
    for (const char *name : {"textures/room/floor", "textures/room/wall", "textures/room/curve"})
      script += std::string(name) + "\n" + lit;
    script += "textures/room/pillar\n{\n {\n  map $whiteimage\n  rgbGen vertex\n }\n}\n";
    // The sun 30 degrees above +x.
    script +=
        "textures/room/sky\n{\n surfaceparm sky\n skyParms env/room 512 -\n"
        " ov3map_sun 1 1 1 100 0 30\n {\n  map textures/room/clouds.tga\n"
        "  blendFunc GL_ONE GL_ONE\n  depthWrite\n }\n}\n";
    script += "sun\n{\n {\n  map $whiteimage\n }\n}\n";
    script +=
        "flareShader\n{\n {\n  map $whiteimage\n  blendFunc GL_ONE GL_ONE\n"
        "  rgbGen exactVertex\n }\n}\n";
    script += "textures/room/fog\n{\n surfaceparm fog\n fogparms ( 0.5 0.5 0.5 ) 8\n}\n";
    WriteGameFile("scripts/room.shader", script);
    for (int i = 0; i < 6; i++)
      WriteGameFile(std::string("env/room_") + kSuffixes[i] + ".tga", FlatTga(kSideColours[i]));
    WriteGameFile("textures/room/clouds.tga", FlatTga(kCloud));

    RoomOptions options;
    options.fogFlare = true;
    MapWriter map = GeneratedRoom(options, &room_);
    // Flat lightmaps: the walls are one mid grey once the map's overbright
    // shift has brightened them.
    std::string lump;
    for (int i = 0; i < kRoomLightmaps * 128 * 128; i++) lump += {(char)30, (char)30, (char)30};
    map.SetRawLump(LUMP_LIGHTMAPS, lump);
    WriteGameFile("maps/room.bsp", map.Build().bytes);
    Start();
    re().LoadWorldMap("maps/room.bsp");
    Printed();
  }
  void TearDown() override {
    for (const char *name : {"r_fastsky", "r_showsky", "r_drawSun", "r_speeds"})
      Cvar_SetString(name, "0");
    RenderHarness::TearDown();
  }

  static sceneView_t View(const std::array<float, 3> &origin, const vec3_t forward, const vec3_t up,
                          int time = 0) {
    sceneView_t view{};
    view.width = kW;
    view.height = kH;
    view.fovX = 90;
    view.fovY = 73.74f;  // tan 0.75
    view.time = time;
    Vector_Copy(origin.data(), view.viewOrigin);
    VectorNormalizeInto(forward, view.viewAxis[0]);
    // up made perpendicular to forward
    Vector_MA(up, -Vector_Dot(up, view.viewAxis[0]), view.viewAxis[0], view.viewAxis[2]);
    Vector_Normalize(view.viewAxis[2]);
    R_Cross(view.viewAxis[2], view.viewAxis[0], view.viewAxis[1]);
    return view;
  }
  void Draw(const sceneView_t &view) {
    Frame([&] {
      re().ResetScene();
      sceneView_t v = view;
      re().RenderScene(&v);
    });
  }
  // The window pixel (rows from the top) of a world point in the last view.
  static std::array<int, 2> PixelOf(const vec3_t point) {
    vec4_t eye, clip;
    vec3_t normalized, window;
    R_ProjectToClip(point, tr.viewParms.world.modelView, tr.viewParms.projection, eye, clip);
    R_ClipToWindow(clip, &tr.viewParms, normalized, window);
    return {(int)window[0], kH - 1 - (int)window[1]};
  }
  static bool Is(const Picture &p, int x, int y, Colour c) {
    const byte *px = p.At(x, y);
    return abs(px[0] - c.r) <= 3 && abs(px[1] - c.g) <= 3 && abs(px[2] - c.b) <= 3;
  }

  RoomSurfaces room_;
};

// The west room's centre; the ceiling is 128 above it and the walls 252 or
// more away, so rows 0 to 38 of a level view show the ceiling, the middle
// row the walls.
constexpr std::array<float, 3> kCentre = {-260, 0, 128};
constexpr int kCeilingRow = 15, kWallRow = kH / 2 + 10;

struct AxisCase {
  const char *label;
  vec3_t forward, up;
  int side;  // the box side shown
};
const AxisCase kAxes[] = {
    {"+x", {1, 0, 0}, {0, 0, 1}, 0}, {"-x", {-1, 0, 0}, {0, 0, 1}, 2},
    {"+y", {0, 1, 0}, {0, 0, 1}, 1}, {"-y", {0, -1, 0}, {0, 0, 1}, 3},
    {"+z", {0, 0, 1}, {1, 0, 0}, 4},
};

TEST_F(RoomSky, EachAxisShowsItsSideOverTheCeilingAndNothingOverTheWalls) {
  for (const AxisCase &a : kAxes) {
    SCOPED_TRACE(a.label);
    const sceneView_t view = View(kCentre, a.forward, a.up);
    Draw(view);
    Picture sky = LastFrame();
    const Colour want = Plus(kSideColours[a.side], kCloud);
    bool up = a.forward[2] > 0;
    // Columns clear of the pillar, which stands in the middle of the +y view.
    for (int x : {40, kW - 40}) {
      int y = up ? kH / 2 : kCeilingRow;
      EXPECT_TRUE(Is(sky, x, y, want)) << x << ", " << y;
    }
    if (up) continue;
    Cvar_SetString("r_fastsky", "1");
    Draw(view);
    Cvar_SetString("r_fastsky", "0");
    const Picture &fast = LastFrame();
    for (int x : {40, kW - 40}) {
      EXPECT_FALSE(Is(fast, x, kCeilingRow, want)) << "fast sky, " << x;
      // The wall is the same picture with and without the sky.
      EXPECT_TRUE(PixelNear(fast, x, kWallRow, sky.At(x, kWallRow)[0], sky.At(x, kWallRow)[1],
                            sky.At(x, kWallRow)[2], 0))
          << "wall, " << x;
      EXPECT_FALSE(Is(sky, x, kWallRow, want)) << "wall, " << x;
    }
  }
  // Looking down there is floor only: the sky does not change a pixel.
  const vec3_t down = {0, 0, -1}, north = {1, 0, 0};
  EXPECT_TRUE(Differential([] { Cvar_SetString("r_fastsky", "1"); },
                           [] { Cvar_SetString("r_fastsky", "0"); },
                           [&] {
                             re().ResetScene();
                             sceneView_t v = View(kCentre, down, north);
                             re().RenderScene(&v);
                           },
                           "room-sky-down"));
}

// Along +y the pillar stands in front of the ceiling in the middle columns,
// inside the box face's rectangle. The cloud layer writes its depth: at
// depth 0 the pillar, drawn after the sky, stays behind it.
TEST_F(RoomSky, ShowSkyDrawsTheSkyInFrontOfTheWalls) {
  const vec3_t north = {0, 1, 0}, up = {0, 0, 1};
  const Colour want = Plus(kSideColours[1], kCloud);
  Draw(View(kCentre, north, up));
  EXPECT_FALSE(Is(LastFrame(), kW / 2, kCeilingRow, want)) << "the pillar";
  EXPECT_TRUE(Is(LastFrame(), 40, kCeilingRow, want));
  Cvar_SetString("r_showsky", "1");
  Draw(View(kCentre, north, up));
  EXPECT_TRUE(Is(LastFrame(), kW / 2, kCeilingRow, want));
  EXPECT_TRUE(Is(LastFrame(), 40, kCeilingRow, want));
}

TEST_F(RoomSky, TheSunLiesWhereTheSkyShaderPutsIt) {
  // ov3map_sun's 0 degrees round and 30 up.
  EXPECT_NEAR(tr.sunDirection[0], cosf(30 * (float)M_PI / 180), 1e-5);
  EXPECT_NEAR(tr.sunDirection[1], 0, 1e-5);
  EXPECT_NEAR(tr.sunDirection[2], 0.5f, 1e-5);
  const vec3_t up = {0, 0, 1};
  const sceneView_t view = View(kCentre, tr.sunDirection, up);
  Draw(view);
  const Colour white = {255, 255, 255};
  EXPECT_FALSE(Is(LastFrame(), kW / 2, kH / 2, white));
  Cvar_SetString("r_drawSun", "1");
  Draw(view);
  // The quad's half side is a tenth of its distance: 16 pixels each way.
  EXPECT_TRUE(Is(LastFrame(), kW / 2, kH / 2, white));
  EXPECT_TRUE(Is(LastFrame(), kW / 2 + 12, kH / 2 - 12, white));
  EXPECT_FALSE(Is(LastFrame(), kW / 2 + 24, kH / 2, white));
}

// ---- Flares ----

// The room's flare hangs at (-256, -128, 200) facing down; the pillar
// stands between it and an eye at (-256, 240, 100), not between it and one
// at (-180, 240, 100).
const vec3_t kFlare = {-256, -128, 200};
constexpr std::array<float, 3> kSeen = {-180, 240, 100}, kBehindPillar = {-256, 240, 100};

flare_t *ActiveFlareAt(const vec3_t origin) {
  for (flare_t *f = rb_flares.active; f; f = f->next)
    if (f->origin[0] == origin[0] && f->origin[1] == origin[1] && f->origin[2] == origin[2])
      return f;
  return nullptr;
}

TEST_F(RoomSky, TheRoomsFlareShowsFadesBehindThePillarAndIsCounted) {
  Cvar_SetString("r_speeds", "6");
  auto toward = [](const std::array<float, 3> &eye, int time) {
    vec3_t forward;
    Vector_Subtract(kFlare, eye.data(), forward);
    const vec3_t up = {0, 0, 1};
    return View(eye, forward, up, time);
  };
  // Seen for 0.2 s: from nearly nothing to fully faded in, added over the
  // wall in the flare's colour (1, 0.5, 0.25).
  Draw(toward(kSeen, 1000));
  Picture faint = LastFrame();
  for (int t = 1050; t <= 1200; t += 50) Draw(toward(kSeen, t));
  flare_t *flare = ActiveFlareAt(kFlare);
  ASSERT_NE(flare, nullptr);
  EXPECT_FLOAT_EQ(flare->drawIntensity, 1);
  auto [x, y] = PixelOf(kFlare);
  const byte *before = faint.At(x, y), *after = LastFrame().At(x, y);
  int gain[3];
  for (int c = 0; c < 3; c++) gain[c] = after[c] - before[c];
  EXPECT_GT(gain[0], 8) << gain[0] << " " << gain[1] << " " << gain[2];
  EXPECT_GT(gain[0], gain[1]);
  EXPECT_GT(gain[1], gain[2]);
  // Each frame's line shows the frame before it: one add, test and render.
  std::string printed = Printed();
  EXPECT_NE(printed.find("flare adds:1 tests:1 renders:1\n"), std::string::npos) << printed;
  // Behind the pillar it fades out over 0.1 s and is then freed.
  Draw(toward(kBehindPillar, 1250));
  flare = ActiveFlareAt(kFlare);
  ASSERT_NE(flare, nullptr);
  EXPECT_NEAR(flare->drawIntensity, 0.99f, 1e-4);
  Draw(toward(kBehindPillar, 1301));
  EXPECT_NE(ActiveFlareAt(kFlare), nullptr);
  Draw(toward(kBehindPillar, 1360));
  EXPECT_EQ(ActiveFlareAt(kFlare), nullptr);
  Draw(toward(kBehindPillar, 1400));
  EXPECT_NE(Printed().find("flare adds:1 tests:1 renders:0\n"), std::string::npos);
}

TEST_F(RoomSky, AFlareTheFogHidesIsTestedButNotDrawn) {
  const vec3_t fogFlare = {kRoomFogFlare[0], kRoomFogFlare[1], kRoomFogFlare[2]};
  const std::array<float, 3> eye = {290, kRoomFogFlare[1], 20};
  vec3_t forward;
  Vector_Subtract(fogFlare, eye.data(), forward);
  const vec3_t up = {0, 0, 1};
  Cvar_SetString("r_speeds", "6");
  Draw(View(eye, forward, up, 1000));
  Picture faint = LastFrame();
  for (int t = 1100; t <= 1300; t += 100) Draw(View(eye, forward, up, t));
  flare_t *flare = ActiveFlareAt(fogFlare);
  ASSERT_NE(flare, nullptr);
  EXPECT_FLOAT_EQ(flare->drawIntensity, 1);
  EXPECT_NE(Printed().find("flare adds:1 tests:1 renders:1\n"), std::string::npos);
  // Fully faded in, it changes no pixel of the frame.
  EXPECT_TRUE(PicturesMatch(faint, LastFrame(), "room-fogged-flare", 1, 0));
}

}  // namespace
}  // namespace xorm_test
