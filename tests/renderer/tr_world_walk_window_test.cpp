// World frames in a real window, the generated room drawn through the
// world walk: visibility and culling switches leave the picture alone,
// merged and single lightmaps look alike, a closed area disappears even
// from a cluster that sees it, and vertex lights reach the wall pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "renderer/tr_world.h"
#include "support/generated_room.h"
#include "support/render_harness.h"

namespace xorm_test {
namespace {

constexpr int kW = 320, kH = 240;
const byte kPink[3] = {255, 0, 127};  // r_clear's colour: nothing drawn there

struct ViewSpot {
  const char *label;
  std::array<float, 3> origin;
  float yaw, pitch;
};

// Views that keep to what each cluster's row holds: A and C never look
// into each other through the doorway.
const ViewSpot kSpots[] = {
    {"A, the pillar and the west end", {-128, -64, 96}, 150, 10},
    {"A, the north-west", {-300, -200, 48}, 120, 0},
    {"B, through the doorway into A", {128, 0, 64}, 180, 0},
    {"B, towards C and the fog", {64, -100, 80}, 20, 10},
    {"C, the east end", {300, 50, 100}, -20, 15},
};

class WorldWindow : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    Cvar_SetString("r_clear", "1");
    const char *lit =
        "{\n {\n  map $whiteimage\n }\n {\n  map $lightmap\n  blendFunc GL_DST_COLOR "
        "GL_ZERO\n }\n}\n";
    std::string script;
    for (const char *name : {"textures/room/floor", "textures/room/wall", "textures/room/curve"})
      script += std::string(name) + "\n" + lit;
    script += "textures/room/pillar\n{\n {\n  map $whiteimage\n  rgbGen vertex\n }\n}\n";
    WriteGameFile("scripts/room.shader", script);
  }

  // Writes the room (with flat lightmaps of four colours, or the generated
  // patterns) and starts or restarts the renderer with it loaded.
  void LoadRoom(bool flatLightmaps) {
    MapWriter map = GeneratedRoom({}, &room_);
    if (flatLightmaps) {
      const byte colours[4][3] = {{200, 60, 60}, {60, 200, 60}, {60, 60, 200}, {200, 200, 60}};
      std::string lump;
      for (const auto &c : colours)
        for (int texel = 0; texel < 128 * 128; texel++) lump.append((const char *)c, 3);
      map.SetRawLump(LUMP_LIGHTMAPS, lump);
    }
    WriteGameFile("maps/room.bsp", map.Build().bytes);
    if (started_)
      CL_VidRestart(0);
    else
      Start();
    started_ = true;
    re().LoadWorldMap("maps/room.bsp");
    Printed();
  }

  sceneView_t View(const std::array<float, 3> &origin, float yaw, float pitch) const {
    sceneView_t view{};
    view.width = kW;
    view.height = kH;
    view.fovX = 90;
    view.fovY = 73.74f;
    Vector_Copy(origin.data(), view.viewOrigin);
    const vec3_t angles = {pitch, yaw, 0};
    Angles_ToAxisMatrix(angles, view.viewAxis);
    memcpy(view.areaMask, mask_.data(), sizeof(view.areaMask));
    return view;
  }
  std::function<void()> Scene(
      const sceneView_t &view, const std::function<void()> &add = [] {}) const {
    return [this, view, add] {
      re().ResetScene();
      add();
      sceneView_t v = view;
      memcpy(v.areaMask, mask_.data(), sizeof(v.areaMask));
      re().RenderScene(&v);
    };
  }

  // The window rectangle (rows from the top) that the doorway's west face
  // covers in the view just drawn.
  static void DoorwayRect(int *x0, int *y0, int *x1, int *y1) {
    *x0 = *y0 = 1 << 20;
    *x1 = *y1 = -(1 << 20);
    for (float y : {-32.0f, 32.0f})
      for (float z : {0.0f, 128.0f}) {
        const vec3_t corner = {-8, y, z};
        vec4_t eye, clip;
        vec3_t normalized, window;
        R_ProjectToClip(corner, tr.viewParms.world.modelView, tr.viewParms.projection, eye, clip);
        R_ClipToWindow(clip, &tr.viewParms, normalized, window);
        int x = (int)window[0], row = kH - 1 - (int)window[1];
        *x0 = std::min(*x0, x), *x1 = std::max(*x1, x);
        *y0 = std::min(*y0, row), *y1 = std::max(*y1, row);
      }
  }

  static bool IsPink(const byte *p) {
    return abs(p[0] - kPink[0]) <= 2 && abs(p[1] - kPink[1]) <= 2 && abs(p[2] - kPink[2]) <= 2;
  }

  RoomSurfaces room_;
  std::array<byte, 32> mask_{};
  bool started_ = false;
};

// Each switch forces a fresh leaf marking, as a change of view cluster would.
void Set(const char *name, const char *value) {
  Cvar_SetString(name, value);
  tr.viewCluster = -2;
}

TEST_F(WorldWindow, VisibilityAndCullingSwitchesLeaveThePictureAlone) {
  LoadRoom(true);
  const struct {
    const char *name, *value, *reset;
  } switches[] = {{"r_novis", "1", "0"}, {"r_nocull", "1", "0"}, {"r_facePlaneCull", "0", "1"}};
  for (const ViewSpot &spot : kSpots) {
    SCOPED_TRACE(spot.label);
    auto draw = Scene(View(spot.origin, spot.yaw, spot.pitch));
    Frame(draw);
    // The walk drew the room: most of the frame is not the clear colour.
    int pink = 0;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) pink += IsPink(LastFrame().At(x, y));
    EXPECT_LT(pink, kW * kH / 10);
    for (const auto &s : switches) {
      SCOPED_TRACE(s.name);
      std::string label = std::string("walk-") + s.name;
      EXPECT_TRUE(Differential([&] { Set(s.name, s.reset); }, [&] { Set(s.name, s.value); }, draw,
                               label.c_str()));
      Set(s.name, s.reset);
    }
  }
}

TEST_F(WorldWindow, MergedAndSingleLightmapsLookAlike) {
  std::vector<Picture> pictures[2];
  for (const char *merge : {"1", "0"}) {
    Cvar_SetString("r_mergeLightmaps", merge);
    LoadRoom(false);
    for (const ViewSpot &spot : kSpots) {
      Frame(Scene(View(spot.origin, spot.yaw, spot.pitch)));
      pictures[merge[0] - '0'].push_back(LastFrame());
    }
  }
  for (size_t i = 0; i < std::size(kSpots); i++) {
    SCOPED_TRACE(kSpots[i].label);
    EXPECT_TRUE(PicturesMatch(pictures[1][i], pictures[0][i], "walk-merge", 2, 0));
  }
}

TEST_F(WorldWindow, AClosedAreaDisappearsEvenWhenItsClusterIsVisible) {
  LoadRoom(true);
  // From A, which sees B, through the doorway into the east room.
  sceneView_t view = View({-200, 0, 64}, 0, 0);
  Frame(Scene(view));
  int x0, y0, x1, y1;
  DoorwayRect(&x0, &y0, &x1, &y1);
  ASSERT_LT(x0 + 4, x1 - 4);
  auto countPink = [&] {
    int pink = 0, total = 0;
    for (int y = y0 + 3; y <= y1 - 3; y++)
      for (int x = x0 + 3; x <= x1 - 3; x++, total++) pink += IsPink(LastFrame().At(x, y));
    return std::make_pair(pink, total);
  };
  auto [openPink, total] = countPink();
  EXPECT_GT(total - openPink, total / 10);  // the near east room shows through
  mask_[0] = 1 << kArenaEastArea;
  Frame(Scene(view));
  EXPECT_EQ(countPink().first, total);
  // The west room around the doorway is still drawn.
  EXPECT_FALSE(IsPink(LastFrame().At(x0 - 10, (y0 + y1) / 2)));
}

TEST_F(WorldWindow, AVertexLightBrightensTheFloorWithinItsRadiusOnly) {
  Cvar_SetString("r_dlightMode", "0");
  LoadRoom(true);
  // Looking down at the west floor; the light hangs 16 above it.
  sceneView_t view = View({-256, 0, 200}, 0, 89);
  const vec3_t at = {-256, 0, 16};
  Frame(Scene(view));
  Picture dark = LastFrame();
  Frame(Scene(view, [&] { re().AddPointLight(at, 60, 1, 1, 1); }));
  const Picture &lit = LastFrame();
  int brighter = 0;
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      // The floor point under the pixel (the view looks straight down).
      float half = (200 - 0) * tanf(45 * (float)M_PI / 180);
      float wx = -256 + half * (kH / 2.0f - y) / (kW / 2.0f);
      float wy = 0 - half * (x - kW / 2.0f) / (kW / 2.0f);
      float d = sqrtf((wx - at[0]) * (wx - at[0]) + (wy - at[1]) * (wy - at[1]));
      const byte *a = dark.At(x, y), *b = lit.At(x, y);
      if (d > 75) {
        ASSERT_TRUE(PixelNear(lit, x, y, a[0], a[1], a[2], 1)) << "beyond the light";
      } else if (d < 20) {
        EXPECT_GT(b[0] + b[1] + b[2], a[0] + a[1] + a[2] + 30) << x << ", " << y;
        brighter++;
      }
    }
  }
  EXPECT_GT(brighter, 100);
}

}  // namespace
}  // namespace xorm_test
