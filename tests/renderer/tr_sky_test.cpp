// The sky: the clipper's face bounds for chosen polygons, the grid
// rectangles and cloud coordinates as tables, and the box, the depth range
// variables and the sun probed in a real window.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "renderer/tr_image.h"
#include "renderer_imports.h"
#include "support/render_harness.h"
#include "tr_hand_view.h"
#include "tr_shade_fixture.h"

namespace xorm_test {
namespace {

struct Bounds {
  float minS, minT, maxS, maxT;
};

constexpr Bounds kUntouched = {9999, 9999, -9999, -9999};

struct ClipCase {
  const char *label;
  std::vector<std::array<float, 3>> polygon;
  std::array<Bounds, 6> faces;
};

void PrintTo(const ClipCase &c, std::ostream *out) { *out << c.label; }

class SkyClip : public RendererTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(SkyClip, WidensTheFacesThePolygonCovers) {
  const ClipCase &c = GetParam();
  RB_ClearSkyBounds();
  std::vector<float> points;
  for (auto &p : c.polygon) points.insert(points.end(), p.begin(), p.end());
  ClipSkyPolygon((int)c.polygon.size(), (const float(*)[3])points.data(), 0);
  for (int face = 0; face < 6; face++) {
    const float *got = rb_sky.faceBounds[face];
    const Bounds &want = c.faces[face];
    EXPECT_NEAR(got[0], want.minS, 1e-4) << "face " << face;
    EXPECT_NEAR(got[1], want.minT, 1e-4) << "face " << face;
    EXPECT_NEAR(got[2], want.maxS, 1e-4) << "face " << face;
    EXPECT_NEAR(got[3], want.maxT, 1e-4) << "face " << face;
  }
}

// Face 0 (+x) maps a direction to s = -y / x, t = z / x; face 2 (+y) to
// s = x / y, t = z / y; face 4 (+z) to s = -y / z, t = -x / z.
INSTANTIATE_TEST_SUITE_P(
    Polygons, SkyClip,
    ::testing::Values(ClipCase{"WithinTheUpFace",
                               {{0.1f, 0.1f, 1}, {-0.2f, 0.1f, 1}, {0, -0.3f, 2}},
                               {kUntouched, kUntouched, kUntouched, kUntouched,
                                Bounds{-0.1f, -0.1f, 0.15f, 0.2f}, kUntouched}},
                      // The edge x = y is crossed at (1, 1, 1 / 30). A lies 0.05 from
                      // the plane, so it goes to both halves: face 2's largest s is A's
                      // 1 / 0.95, not the crossing's 1.
                      ClipCase{"StraddlingTheCubeEdgeWithAPointOnThePlane",
                               {{1, 0.95f, 0}, {1, 0.2f, 0.3f}, {1, 2, -0.3f}},
                               {Bounds{-1, 0, -0.2f, 0.3f}, kUntouched,
                                Bounds{0.5f, -0.15f, 1 / 0.95f, 1 / 30.0f}, kUntouched, kUntouched,
                                kUntouched}}),
    [](const ::testing::TestParamInfo<ClipCase> &info) { return info.param.label; });

class SkyTables : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    Start();
  }
  void TearDown() override {
    tess.numVertexes = tess.numIndexes = 0;
    tess.shader = nullptr;
    backEnd.currentEntity = nullptr;
    RendererTest::TearDown();
  }
};

TEST_F(SkyTables, PolygonsPastTheClipLimitAreDropErrors) {
  std::vector<float> circle;
  // 61 points round the +x axis, all in front of the first plane (x + y),
  // and one far behind it: its two crossings give the front half 63.
  for (int i = 0; i < 62; i++) {
    float a = 2 * (float)M_PI * i / 62;
    if (i == 31)
      circle.insert(circle.end(), {1, -1.5f, 0});
    else
      circle.insert(circle.end(), {1, 0.3f * cosf(a), 0.3f * sinf(a)});
  }
  RendererRaised grown = RaisedBy([&] { ClipSkyPolygon(62, (const float(*)[3])circle.data(), 0); });
  EXPECT_EQ(grown.code, ERROR_DROP);
  EXPECT_EQ(grown.text, "ClipSkyPolygon: MAX_CLIP_VERTS");
  circle.insert(circle.end(), {1, 0, 0});
  EXPECT_EQ(RaisedBy([&] { ClipSkyPolygon(63, (const float(*)[3])circle.data(), 0); }).text,
            "ClipSkyPolygon: MAX_CLIP_VERTS");
}

TEST_F(SkyTables, CloudSidesCoverTheWidenedRectanglesOnly) {
  shaderStage_t stage = ImageStage({tr.whiteImage}, 0);
  shaderRecord_t *sky = HandShader("clouds", {stage}, SORT_SKY);
  sky->sky.cloudHeight = 512;
  R_PrepareSkyCoords(512);
  HandView view;  // looking up
  view.forward[0] = 0, view.forward[2] = 1, view.up[0] = 1, view.up[2] = 0;
  view.zFar = 1750;
  InstallHandView(view);
  RB_StartSurface(sky, 0);
  RB_ClearSkyBounds();
  float *up = rb_sky.faceBounds[4];  // widened to -0.25..0.25 by 0..0.5: 3 x 3 points
  up[0] = -0.2f, up[1] = 0.1f, up[2] = 0.1f, up[3] = 0.4f;
  float *line = rb_sky.faceBounds[0];  // on a grid line: empty once widened
  line[0] = line[2] = 0.25f, line[1] = -1, line[3] = 1;
  RB_BuildCloudSides();
  EXPECT_EQ(tess.numVertexes, 9);
  EXPECT_EQ(tess.numIndexes, 4 * 6);
  EXPECT_FLOAT_EQ(up[0], -0.25f);
  EXPECT_FLOAT_EQ(up[3], 0.5f);
  // Grid point (s, t) of the up face lies at (-t, -s, 1) x 1000 from the eye
  // and takes that point's cloud coordinates.
  EXPECT_NEAR(tess.xyz[0][0], -0.0f * 1000, 1e-3);
  EXPECT_NEAR(tess.xyz[0][1], 0.25f * 1000, 1e-3);
  EXPECT_NEAR(tess.xyz[0][2], 1000, 1e-3);
  EXPECT_FLOAT_EQ(tess.texCoords[0][0], rb_sky.cloudCoords[4][4][3][0]);
  // Nothing without a cloud height.
  sky->sky.cloudHeight = 0;
  RB_BuildCloudSides();
  EXPECT_EQ(tess.numVertexes, 0);
}

TEST_F(SkyTables, RectanglesBehindOneFrustumPlaneAreNotEmitted) {
  HandView view;  // looking along +x
  InstallHandView(view);
  RB_StartSurface(tr.defaultShader, 0);
  for (auto [face, emitted] : {std::pair{0, true}, {1, false}}) {
    tess.numVertexes = tess.numIndexes = 0;
    const float d = 100;
    for (int t = -2; t <= 2; t++)
      for (int s = -2; s <= 2; s++) {
        float *p = rb_sky.points[t + SKY_HALF][s + SKY_HALF];
        p[0] = face == 0 ? d : -d;  // the +x face or the -x face
        p[1] = s * d / 4;
        p[2] = t * d / 4;
      }
    RB_EmitSkySide(-2, -2, 2, 2, rb_sky.boxCoords);
    EXPECT_EQ(tess.numVertexes, emitted ? 25 : 0) << "face " << face;
    EXPECT_EQ(tess.numIndexes, emitted ? 16 * 6 : 0) << "face " << face;
  }
  Cvar_SetString("r_nocull", "1");
  RB_EmitSkySide(-2, -2, 2, 2, rb_sky.boxCoords);
  EXPECT_EQ(tess.numVertexes, 25);
  Cvar_SetString("r_nocull", "0");
}

// The cloud coordinates are the arc cosines of the x and y of the direction,
// from the centre of a sphere of radius 4096 + h below the eye, of the point
// where the ray through the grid point meets that sphere.
TEST_F(SkyTables, CloudCoordinatesFollowTheRayToTheCloudSphere) {
  const float h = 300, R = 4096;
  R_PrepareSkyCoords(h);
  EXPECT_NEAR(rb_sky.cloudCoords[4][4][4][0], M_PI / 2, 1e-5);  // straight up
  EXPECT_NEAR(rb_sky.cloudCoords[4][4][4][1], M_PI / 2, 1e-5);
  const int probes[5][2] = {{4, 4}, {0, 0}, {0, 8}, {8, 0}, {8, 8}};
  for (int face = 0; face < 6; face++) {
    for (const int *st : probes) {
      const float *c = rb_sky.cloudCoords[face][st[1]][st[0]];
      double wx = cos(c[0]), wy = cos(c[1]);
      double wz = sqrt(fmax(0.0, 1 - wx * wx - wy * wy));
      // The grid point's direction from the eye, as the face maps it.
      const float s = (st[0] - 4) / 4.0f, t = (st[1] - 4) / 4.0f;
      const float dirs[6][3] = {{1, -s, t},  {-1, s, t},  {s, 1, t},
                                {-s, -1, t}, {-t, -s, 1}, {t, -s, -1}};
      const float *v = dirs[face];
      double best = 1e9;
      for (double sign : {1.0, -1.0}) {
        double p[3] = {(R + h) * wx, (R + h) * wy, (R + h) * sign * wz - R};
        double len = sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        double vl = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        double dot = (p[0] * v[0] + p[1] * v[1] + p[2] * v[2]) / (len * vl);
        best = fmin(best, 1 - dot);
      }
      EXPECT_LT(best, 1e-4) << "face " << face << " point " << st[0] << "," << st[1];
    }
  }
  EXPECT_FLOAT_EQ(rb_sky.boxCoords[0][8][0], 1);
  EXPECT_FLOAT_EQ(rb_sky.boxCoords[0][8][1], 1);
  EXPECT_FLOAT_EQ(rb_sky.boxCoords[8][2][0], 0.25f);
  EXPECT_FLOAT_EQ(rb_sky.boxCoords[8][2][1], 0);
}

TEST_F(SkyTables, OnlyTheOldSoftwareDriverPullsTheSkyNearer) {
  const struct {
    const char *renderer, *version;
    float depth;
  } cases[] = {{"GDI Generic", "1.1.0", 0.999f},
               {"gdi GENERIC", "1.1.0", 0.999f},
               {"GDI Generic", "1.1.1", 1},
               {"llvmpipe (LLVM 15.0.6, 256 bits)", "1.1.0", 1}};
  gfxConfig_t saved = glConfig;
  for (const auto &c : cases) {
    Orv_strncpyz(glConfig.rendererString, c.renderer, sizeof(glConfig.rendererString));
    Orv_strncpyz(glConfig.versionString, c.version, sizeof(glConfig.versionString));
    EXPECT_FLOAT_EQ(R_SkyDepthMinimum(), c.depth) << c.renderer << " " << c.version;
  }
  glConfig = saved;
}

// ---- In a window ----

struct Colour {
  byte r, g, b;
};

constexpr Colour kSides[6] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                              {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};  // rt bk lf ft up dn
constexpr Colour kWall = {128, 128, 128};
constexpr Colour kClear = {0, 0, 0};

class SkyPictures : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    Start();
    Frame();
    Printed();
    shaderRecord_t *sky = HandShader("sky", {}, SORT_SKY);
    sky->isSky = 1;
    sky->optimalStageIteratorFunc = RB_SkyIterator;
    for (int i = 0; i < 6; i++) {
      char name[16];
      snprintf(name, sizeof(name), "*side%d", i);
      sky->sky.outerbox[i] = Solid(name, kSides[i]);
    }
    R_PrepareSkyCoords(512);
    sky_ = sky;
    wall_ = HandShader("wall", {ImageStage({Solid("*wall", kWall)}, GLS_DEFAULT)});
    sun_ = HandShader("sunlike", {ImageStage({Solid("*sun", {255, 255, 255})}, 0)});
  }
  void TearDown() override {
    backEnd.currentEntity = nullptr;
    backEnd.skyRenderedThisView = 0;
    Cvar_SetString("r_fastsky", "0");
    Cvar_SetString("r_showsky", "0");
    RenderHarness::TearDown();
  }
  static image_t *Solid(const char *name, Colour c) {
    const byte rgba[4] = {c.r, c.g, c.b, 255};
    return SolidImage(name, rgba, IMGFLAG_NOLIGHTSCALE);
  }
  static void Vertex(const vec3_t p) {
    int v = tess.numVertexes++;
    Vector_Copy(p, tess.xyz[v]);
    tess.texCoords[v][0] = tess.texCoords[v][1] = 0.5f;
    memset(tess.vertexColors[v], 255, 4);
  }
  static void Quad(const vec3_t centre, const vec3_t a, const vec3_t b) {
    int first = tess.numVertexes;
    for (float sa : {-1.0f, 1.0f})
      for (float sb : {-1.0f, 1.0f}) {
        vec3_t p;
        Vector_MA(centre, sa, a, p);
        Vector_MA(p, sa * sb, b, p);
        Vertex(p);
      }
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i : order) tess.indexes[tess.numIndexes++] = first + i;
  }

  // Clears, draws a wall over the lower half of the view along forward,
  // then the sky batch: a cube of sky faces 200 units round the eye.
  Picture Draw(const vec3_t forward, const vec3_t up, bool wall = true) {
    HandView view;
    Vector_Copy(forward, view.forward);
    Vector_Copy(up, view.up);
    view.zFar = 4096;
    InstallHandView(view);
    LoadHandViewIntoGL();
    backEnd.skyRenderedThisView = 0;
    qgl.glClearColor(0, 0, 0, 1);
    GL_State(GLS_DEFAULT);
    qgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const viewOrientation_t &o = backEnd.viewParms.orientation;
    vec3_t centre, a, b;
    Vector_Scale(o.axis[0], 100, centre);
    Vector_MA(centre, -100, o.axis[2], centre);
    Vector_Scale(o.axis[1], 400, a);
    Vector_Scale(o.axis[2], 100, b);
    if (wall) {
      RB_StartSurface(wall_, 0);
      Quad(centre, a, b);
      RB_EndSurface();
    }
    RB_StartSurface(sky_, 0);
    for (int axis = 0; axis < 3; axis++)
      for (float sign : {-1.0f, 1.0f}) {
        vec3_t c = {0, 0, 0}, u = {0, 0, 0}, w = {0, 0, 0};
        c[axis] = 200 * sign;
        u[(axis + 1) % 3] = 200;
        w[(axis + 2) % 3] = 200;
        Quad(c, u, w);
      }
    RB_EndSurface();
    return ReadBackBuffer();
  }

  shaderRecord_t *sky_ = nullptr, *wall_ = nullptr, *sun_ = nullptr;
};

// Along each axis the upper half shows that side's image, the lower half
// the wall in front of the far depth.
TEST_F(SkyPictures, EachAxisShowsItsSideAboveTheWall) {
  const float axes[6][3] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int side = 0; side < 6; side++) {
    const float *f = axes[side];
    const vec3_t up = {f[2] != 0 ? 1.0f : 0, 0, f[2] != 0 ? 0 : 1.0f};
    Picture picture = Draw(f, up);
    const Colour &c = kSides[side];
    EXPECT_TRUE(PixelNear(picture, kWidth / 2, kHeight / 4, c.r, c.g, c.b)) << "side " << side;
    EXPECT_TRUE(PixelNear(picture, kWidth / 2, 3 * kHeight / 4, kWall.r, kWall.g, kWall.b))
        << "side " << side;
  }
}

TEST_F(SkyPictures, FastSkyDrawsNothingAndShowSkyCoversTheWalls) {
  const vec3_t forward = {1, 0, 0}, up = {0, 0, 1};
  const Colour &rt = kSides[0];
  Cvar_SetString("r_fastsky", "1");
  Picture fast = Draw(forward, up);
  EXPECT_TRUE(PixelNear(fast, kWidth / 2, kHeight / 4, kClear.r, kClear.g, kClear.b));
  EXPECT_FALSE(backEnd.skyRenderedThisView);
  Cvar_SetString("r_fastsky", "0");
  Cvar_SetString("r_showsky", "1");
  Picture shown = Draw(forward, up);
  EXPECT_TRUE(PixelNear(shown, kWidth / 2, kHeight / 4, rt.r, rt.g, rt.b));
  EXPECT_TRUE(PixelNear(shown, kWidth / 2, 3 * kHeight / 4, rt.r, rt.g, rt.b));
}

TEST_F(SkyPictures, TheSunLiesInItsDirectionOnlyInViewsWithSky) {
  const vec3_t sun = {0, 0.6f, 0.8f}, up = {0, 0, 1};
  Vector_Copy(sun, tr.sunDirection);
  Draw(sun, up, false);
  RB_DrawSunQuad(sun_, 0.1f);  // half a side is 0.1 of the distance: 16 pixels
  Picture lit = ReadBackBuffer();
  EXPECT_TRUE(PixelNear(lit, kWidth / 2, kHeight / 2, 255, 255, 255));
  EXPECT_FALSE(PixelNear(lit, kWidth / 2 + 40, kHeight / 2, 255, 255, 255));
  Cvar_SetString("r_fastsky", "1");  // no sky in this view
  Draw(sun, up, false);
  RB_DrawSunQuad(sun_, 0.1f);
  EXPECT_FALSE(PixelNear(ReadBackBuffer(), kWidth / 2, kHeight / 2, 255, 255, 255));
}

}  // namespace
}  // namespace xorm_test
