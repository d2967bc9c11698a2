// Windings: the square on a plane, clips, the checks and the hull.
#include "collision/cm_winding.h"

#include <cmath>
#include <vector>

#include "collision/cm_fixture.h"

using namespace cm_test;

namespace {

class WindingTest : public CmTest {};

winding_t *MakeWinding(const std::vector<Vec3> &points) {
  winding_t *w = NewWinding((int)points.size());
  for (const Vec3 &p : points) Vector_Copy(p.data(), w->p[w->numpoints++]);
  return w;
}

std::vector<Vec3> PointsOf(const winding_t *w) {
  std::vector<Vec3> points;
  for (int i = 0; i < w->numpoints; i++) points.push_back({w->p[i][0], w->p[i][1], w->p[i][2]});
  return points;
}

// A square 0..10 on z = 0, wound as windings on a plane facing +z are.
std::vector<Vec3> Square(float x0 = 0, float y0 = 0, float size = 10) {
  return {{x0, y0, 0}, {x0, y0 + size, 0}, {x0 + size, y0 + size, 0}, {x0 + size, y0, 0}};
}

}  // namespace

TEST_F(WindingTest, BaseWindingIsTheHugeSquareOnThePlane) {
  const Vec3 up = {0, 0, 1};
  winding_t *w = BaseWindingForPlane(up.data(), 64);
  std::vector<Vec3> expected = {
      {65535, 65535, 64}, {65535, -65535, 64}, {-65535, -65535, 64}, {-65535, 65535, 64}};
  EXPECT_EQ(PointsOf(w), expected);
  FreeWinding(&w);
  EXPECT_EQ(w, nullptr);
  FreeWinding(&w);  // the cleared pointer releases nothing

  // Ties keep the lower axis: x before z gives up = z's projection.
  const Vec3 tie = {0.70710678f, 0, 0.70710678f};
  w = BaseWindingForPlane(tie.data(), 0);
  EXPECT_GT(w->p[0][2], 0);
  for (const Vec3 &p : PointsOf(w)) EXPECT_NEAR(p[0] * tie[0] + p[2] * tie[2], 0, 0.05);
  FreeWinding(&w);
}

TEST_F(WindingTest, ClipsThroughCornersAlongAxesAndWithinTheEpsilon) {
  winding_t *square = MakeWinding(Square());
  // A plane through two opposite corners: they go to both parts, no split points.
  const Vec3 diagonal = {0.70710678f, -0.70710678f, 0};
  winding_t *front, *back;
  ClipWinding(square, diagonal.data(), 0, 0.1f, &front, &back);
  ASSERT_TRUE(front && back);
  EXPECT_EQ(PointsOf(front), (std::vector<Vec3>{{0, 0, 0}, {10, 10, 0}, {10, 0, 0}}));
  EXPECT_EQ(PointsOf(back), (std::vector<Vec3>{{0, 0, 0}, {0, 10, 0}, {10, 10, 0}}));
  FreeWinding(&front);
  FreeWinding(&back);

  // An axial plane puts split points exactly at its distance.
  const Vec3 x = {1, 0, 0};
  ClipWinding(square, x.data(), 3.3f, 0.1f, &front, &back);
  ASSERT_EQ(front->numpoints, 4);
  int onPlane = 0;
  for (const Vec3 &p : PointsOf(front)) onPlane += p[0] == 3.3f;
  EXPECT_EQ(onPlane, 2);
  FreeWinding(&front);
  FreeWinding(&back);

  // Entirely within the epsilon: the back part is a copy, no front part.
  const Vec3 z = {0, 0, 1};
  ClipWinding(square, z.data(), 0.05f, 0.1f, &front, &back);
  EXPECT_EQ(front, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(PointsOf(back), Square());
  FreeWinding(&back);

  // In place: nothing in front releases it; nothing behind keeps it as it was.
  winding_t *copy = DuplicateWinding(square);
  ClipWindingInPlace(&copy, z.data(), 0.05f, 0.1f);
  EXPECT_EQ(copy, nullptr);
  copy = DuplicateWinding(square);
  winding_t *same = copy;
  ClipWindingInPlace(&copy, z.data(), -1, 0.1f);
  EXPECT_EQ(copy, same);
  EXPECT_EQ(PointsOf(copy), Square());
  ClipWindingInPlace(&copy, x.data(), 5, 0.1f);
  EXPECT_EQ(copy->numpoints, 4);
  for (const Vec3 &p : PointsOf(copy)) EXPECT_GE(p[0], 5);
  FreeWinding(&copy);
  FreeWinding(&square);
}

TEST_F(WindingTest, ClipsNeverGrowPastTheirLimits) {
  std::vector<Vec3> polygon;
  for (int i = 0; i < MAX_POINTS_ON_WINDING; i++) {
    double a = -2 * M_PI * i / MAX_POINTS_ON_WINDING;
    polygon.push_back({(float)(100 * std::cos(a)), (float)(100 * std::sin(a)), 0});
  }
  winding_t *w = MakeWinding(polygon);
  // Cutting one corner off a 64-gon would give it 65 points.
  const Vec3 x = {1, 0, 0};
  EXPECT_EQ(DropOf([&] { ClipWindingInPlace(&w, x.data(), -99.9f, 0.01f); }),
            "ClipWinding: MAX_POINTS_ON_WINDING");
  const Vec3 minusX = {-1, 0, 0};
  winding_t *front, *back;
  EXPECT_EQ(DropOf([&] { ClipWinding(w, minusX.data(), -99.9f, 0.01f, &front, &back); }),
            "ClipWinding: MAX_POINTS_ON_WINDING");
  polygon.push_back({100, 1, 0});
  winding_t *big = MakeWinding(polygon);
  EXPECT_EQ(DropOf([&] { ClipWindingInPlace(&big, x.data(), 0, 0.1f); }),
            "ClipWinding: MAX_POINTS_ON_WINDING")
      << "inputs larger than the scratch arrays are refused on entry";
  EXPECT_EQ(DropOf([&] { RemoveCollinearPoints(big); }), "RemoveCollinearPoints: too many points");
  FreeWinding(&w);
  FreeWinding(&big);

  // A zigzag crosses the plane at every edge: 30 points for either part
  // where the clip has room for 24.
  std::vector<Vec3> zigzag;
  for (int i = 0; i < 20; i++) zigzag.push_back({i % 2 ? 10.0f : -10.0f, 10.0f * i, 0});
  winding_t *jagged = MakeWinding(zigzag);
  EXPECT_EQ(DropOf([&] { ClipWinding(jagged, x.data(), 0, 0.1f, &front, &back); }),
            "ClipWinding: points exceeded estimate");
  EXPECT_EQ(DropOf([&] { ClipWindingInPlace(&jagged, x.data(), 0, 0.1f); }),
            "ClipWinding: points exceeded estimate");
  FreeWinding(&jagged);
}

TEST_F(WindingTest, CheckWindingMessages) {
  struct Case {
    std::vector<Vec3> points;
    const char *message;
  };
  const Case cases[] = {
      {{{0, 0, 0}, {10, 0, 0}}, "CheckWinding: 2 points"},
      {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, "CheckWinding: 0.500000 area"},
      {{{0, 0, 0}, {0, 70000, 0}, {10, 0, 0}}, "CheckFace: BUGUS_RANGE: 70000.000000"},
      {{{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 1}}, "CheckWinding: point off plane"},
      {{{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10.05f, 10, 0}, {10, 0, 0}},
       "CheckWinding: degenerate edge"},
      {{{0, 0, 0}, {0, 10, 0}, {2, 2, 0}, {10, 0, 0}}, "CheckWinding: non-convex"},
      {Square(), "<none>"},
  };
  for (const Case &c : cases) {
    winding_t *w = MakeWinding(c.points);
    EXPECT_EQ(DropOf([&] { CheckWinding(w); }), c.message);
    FreeWinding(&w);
  }
}

TEST_F(WindingTest, SidesHullsAndMeasures) {
  winding_t *w = MakeWinding({{0, 0, 0.05f}, {0, 10, -0.05f}, {10, 10, 0.05f}, {10, 0, 0}});
  const Vec3 z = {0, 0, 1};
  EXPECT_EQ(WindingSideOfPlane(w, z.data(), 0), WS_ON);
  EXPECT_EQ(WindingSideOfPlane(w, z.data(), -1), WS_FRONT);
  EXPECT_EQ(WindingSideOfPlane(w, z.data(), 1), WS_BACK);
  EXPECT_EQ(WindingSideOfPlane(w, z.data(), 0.02f), WS_ON);
  const Vec3 x = {1, 0, 0};
  EXPECT_EQ(WindingSideOfPlane(w, x.data(), 5), WS_CROSS);
  FreeWinding(&w);

  // Two overlapping squares merge into a hexagon of area 200.
  winding_t *a = MakeWinding(Square()), *b = MakeWinding(Square(5, 5));
  winding_t *hull = nullptr;
  MergeWindingIntoHull(a, &hull, z.data());
  MergeWindingIntoHull(b, &hull, z.data());
  EXPECT_EQ(hull->numpoints, 6);
  EXPECT_NEAR(WindingSurfaceArea(hull), 200, 1e-3);
  vec3_t centre, normal;
  WindingCentroid(a, centre);
  EXPECT_FLOAT_EQ(centre[0], 5);
  float dist;
  WindingSupportPlane(a, normal, &dist);
  EXPECT_FLOAT_EQ(normal[2], 1);
  winding_t *flipped = FlipWinding(a);
  EXPECT_EQ(PointsOf(flipped)[0], Square()[3]);

  winding_t *edges = MakeWinding({{0, 0, 0}, {0, 5, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}});
  RemoveCollinearPoints(edges);
  EXPECT_EQ(PointsOf(edges), Square());
  xorm_test::PrintCapture capture;
  PrintWinding(edges);
  EXPECT_EQ(capture.Stop().substr(0, 20), "0.000000, 0.000000, ");
  for (winding_t **p : {&a, &b, &hull, &flipped, &edges}) FreeWinding(p);
}

TEST_F(WindingTest, FreeingAFreedWindingIsFatal) {
  // Through its owner a winding is released once: the pointer is cleared.
  // A count word already marked as released still stops the release.
  EXPECT_EXIT(
      {
        winding_t *w = NewWinding(3);
        w->numpoints = (int)FREED_WINDING;
        FreeWinding(&w);
      },
      testing::ExitedWithCode(1), "FreeWinding: freed a freed winding");
}
