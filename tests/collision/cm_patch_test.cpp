// Curved patches: building their facets, traces and start tests against
// them, and the debug drawing of the last patch hit.
#include "collision/cm_patch.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "collision/cm_fixture.h"
#include "collision/cm_winding.h"

using namespace cm_test;

namespace {

class PatchTest : public CmTest {};

// Control points row by row: x along the width, rows towards +y; such a
// patch faces +z.
std::vector<Vec3> Grid(int width, int height, float step, float (*z)(int, int)) {
  // Point (i, j) ends up at index j * width + i, the order SurfacePoint reads back; in a 3 x 3
  // grid the middle point is index 4.
  std::vector<Vec3> points;
  for (int j = 0; j < height; j++)
    for (int i = 0; i < width; i++) points.push_back({i * step, j * step, z(i, j)});
  return points;
}

float Flat(int, int) { return 8; }
// A dome: the middle control point 64 above the rim.
float Dome(int i, int j) { return i == 1 && j == 1 ? 72.0f : 8.0f; }

patchCollision_t *Generate(int width, int height, const std::vector<Vec3> &points) {
  // No point count is passed on, so points must hold at least width * height entries.
  return CM_GeneratePatchFacets(width, height, (const vec3_t *)points.data());
}

// The room with a flat 3 x 3 patch at z 8 over x 0..64, y 0..64.
MapWriter FlatPatchRoom() {
  MapWriter map = HollowRoom();
  // The room's floor is at z 0, so the patch hangs 8 above it; a trace that passes the patch ends
  // on the floor instead.
  map.AddPatch(3, 3, Grid(3, 3, 32, Flat), 0);
  return map;
}

// A point on the quadratic surface of a 3 x 3 patch.
Vec3 SurfacePoint(const std::vector<Vec3> &c, float u, float v) {
  // The three quadratic weights for each direction sum to 1. At u = v = 0.5 the middle control
  // point weighs 0.5 * 0.5 = 0.25, so Dome peaks at 8 + 64 * 0.25 = 24, not at 72.
  float bu[3] = {(1 - u) * (1 - u), 2 * u * (1 - u), u * u};
  float bv[3] = {(1 - v) * (1 - v), 2 * v * (1 - v), v * v};
  Vec3 p = {0, 0, 0};
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < 3; k++) p[k] += bu[i] * bv[j] * c[j * 3 + i][k];
  return p;
}

// Kept outside the tests because the drawing callback is a plain function with no argument for its
// own data. It outlives a test, so clear it before counting on its contents.
std::vector<std::tuple<int, int>> drawn;
void RecordPoly(int color, int numPoints, const float *) { drawn.push_back({color, numPoints}); }

}  // namespace

TEST_F(PatchTest, SizesAreCheckedFirst) {
  // Large enough for the biggest case, 131 x 3; the values do not matter, since each case is
  // refused for its sizes or its null pointer.
  std::vector<Vec3> points(131 * 5, Vec3{0, 0, 0});
  struct Case {
    int width, height;
    bool points;
    std::string message;
  };
  // The order of the checks shows here: width 2 is even as well as too small, yet gives the bad
  // parameters message, and 131 is odd so that it gets past the even check.
  const Case cases[] = {
      {2, 3, true, "CM_GeneratePatchFacets: bad parameters: (2, 3, "},
      {3, 3, false, "CM_GeneratePatchFacets: bad parameters: (3, 3, (nil))"},
      {4, 5, true, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
      {131, 3, true, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
  };
  for (const Case &c : cases) {
    std::string message = DropOf([&] {
      CM_GeneratePatchFacets(c.width, c.height, c.points ? (const vec3_t *)points.data() : nullptr);
    });
    // Only the beginning is compared, because the first message goes on with the address of the
    // points, which can change from run to run.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.width << "x" << c.height;
  }
}

TEST_F(PatchTest, FlatPatchIsOneFacetClosedByItsEdgesAndBackPlane) {
  patchCollision_t *pc = Generate(3, 3, Grid(3, 3, 32, Flat));
  // A flat curve does not leave its chord, so the middle row and column are dropped. That leaves 2
  // x 2 points, one cell, whose two coplanar triangles share a facet.
  ASSERT_EQ(pc->numFacets, 1);
  const facet_t &facet = pc->facets[0];
  // Four edges plus the back plane, which comes last and reuses the index of the surface plane.
  EXPECT_EQ(facet.numBorders, 5);
  EXPECT_TRUE(facet.hasBackPlane);
  EXPECT_EQ(facet.borderPlanes[4], facet.surfacePlane);
  const float *surface = pc->planes[facet.surfacePlane].plane;
  EXPECT_FLOAT_EQ(surface[2], 1);
  EXPECT_FLOAT_EQ(surface[3], 8);
  // The four edge planes stand on x = 0, x = 64, y = 0 and y = -64.
  std::vector<float> edges;
  for (int k = 0; k < 4; k++) {
    // An edge normal may point either way, which flips the sign of the distance, and the order of
    // the edges is not fixed here; hence the absolute values and the sort.
    const float *p = pc->planes[facet.borderPlanes[k]].plane;
    EXPECT_FLOAT_EQ(p[2], 0) << k;
    edges.push_back(std::fabs(p[3]));
  }
  std::sort(edges.begin(), edges.end());
  EXPECT_EQ(edges, (std::vector<float>{0, 0, 64, 64}));
  // The bounds reach one unit past the points on each side: 0 - 1 in x and 8 + 1 in z.
  EXPECT_FLOAT_EQ(pc->bounds[0][0], -1);
  EXPECT_FLOAT_EQ(pc->bounds[1][2], 9);
}

TEST_F(PatchTest, RefinementSplitsAtTheDeviationThresholdAndDropsDuplicates) {
  auto grid = std::make_unique<patchGrid_t>();
  // Refills the grid as a single row. Both functions under test change the width in place, so each
  // check has to start from a fresh row.
  auto row = [&](std::vector<Vec3> points) {
    grid->width = (int)points.size();
    grid->height = 1;
    for (size_t i = 0; i < points.size(); i++) Vector_Copy(points[i].data(), grid->points[i][0]);
  };
  row({{0, 0, 0}, {32, 0, 32}, {64, 0, 0}});  // curve midpoint 16 from the chord
  CM_RefineGridColumns(grid.get());
  // The midpoint is 0.25 * 0 + 0.5 * 32 + 0.25 * 0 = 16, and a deviation of exactly 16 already
  // splits. The control point gives way to the point on the curve, so three columns remain.
  ASSERT_EQ(grid->width, 3);
  EXPECT_FLOAT_EQ(grid->points[1][0][2], 16) << "split, and the halves lie within 16";
  row({{0, 0, 0}, {32, 0, 31.8f}, {64, 0, 0}});  // 15.9 from the chord
  CM_RefineGridColumns(grid.get());
  // Below the threshold the curve counts as straight and its middle control column goes, leaving
  // the two ends.
  EXPECT_EQ(grid->width, 2);
  row({{0, 0, 0}, {0.05f, 0.05f, 0}, {10, 0, 0}});
  CM_DropDuplicateColumns(grid.get());
  EXPECT_EQ(grid->width, 2);
}

TEST_F(PatchTest, SubdivisionStopsAtTheLargestGrid) {
  Cvar_SetString("developer", "1");
  xorm_test::PrintCapture capture;
  // The curve's midpoint is 2,000,000 off its chord. Halving a quadratic curve quarters that
  // distance, so getting below 16 takes nine halvings, or 512 pieces, far more than the grid can
  // hold.
  auto sharp = [](int i, int j) { return i == 1 ? 4.0e6f : 0.0f; };
  patchCollision_t *pc = Generate(3, 3, Grid(3, 3, 32, +sharp));
  EXPECT_NE(capture.Text().find("subdivision stopped at MAX_GRID_SIZE"), std::string::npos);
  EXPECT_GT(pc->numFacets, 0);
  // The ridge is straight along the height, so two rows remain: at most MAX_GRID_SIZE - 1 cells,
  // each with no more than two facets.
  EXPECT_LE(pc->numFacets, 2 * (MAX_GRID_SIZE - 1));
}

TEST_F(PatchTest, PlaneAndFacetLimits) {
  xorm_test::PrintCapture quiet;
  // 65 control points collapse to 33 columns: 32 x 32 cells, one facet each.
  patchCollision_t *full = Generate(65, 65, Grid(65, 65, 8, Flat));
  EXPECT_EQ(full->numFacets, 1024);
  // Two more control points make one more column of cells, 33 x 32 = 1056 facets, where 1024 still
  // fitted.
  EXPECT_EQ(DropOf([] { Generate(67, 65, Grid(67, 65, 8, Flat)); }), "MAX_FACETS");
  // Heights from 0 to 6 without a regular pattern keep neighbouring triangles from sharing planes,
  // so the planes run out before the facets do. The unsigned factors let the products wrap instead
  // of overflowing.
  auto bumpy = [](int i, int j) { return (float)(((i * 73856093u) ^ (j * 19349663u)) % 7); };
  EXPECT_EQ(DropOf([&] { Generate(129, 129, Grid(129, 129, 8, +bumpy)); }), "MAX_PATCH_PLANES");
  // A patch whose points lie on a line has no facets.
  xorm_test::PrintCapture warnings;
  std::vector<Vec3> line;
  for (int k = 0; k < 9; k++) line.push_back({k * 8.0f, 0, 0});
  EXPECT_EQ(Generate(3, 3, line)->numFacets, 0);
  EXPECT_NE(warnings.Text().find("WARNING: CM_GridPlane unresolvable"), std::string::npos);
}

TEST_F(PatchTest, PlanesAreEqualEitherWayRound) {
  patchFacetPlane_t p = {{0, 0, 1, 8}, 0};
  struct Case {
    float plane[4];
    bool equal;
    int flipped;
  };
  // These cases bracket the tolerances: a normal component may be off by 0.00005 but not 0.0002,
  // the distance by 0.01 but not 0.03. Negating all four values gives the same plane turned round.
  const Case cases[] = {
      {{0, 0.00005f, 1, 8.01f}, true, 0},
      {{0, 0, -1, -8.01f}, true, 1},
      {{0, 0.0002f, 1, 8}, false, 7},
      {{0, 0, 1, 8.03f}, false, 7},
  };
  for (const Case &c : cases) {
    // The 7 is a marker: a failed comparison must leave the output as it was.
    int flipped = 7;
    EXPECT_EQ(CM_PlanesEqual(&p, c.plane, &flipped), c.equal);
    EXPECT_EQ(flipped, c.flipped);
  }
}

TEST_F(PatchTest, TracesStopInFrontOfPatchesOnly) {
  Load(FlatPatchRoom().Build());
  const Vec3 mins = {-4, -4, -4}, maxs = {4, 4, 4};
  trace_t down = Trace({16, 16, 100}, {16, 16, -100});
  // The facet is 92 below the start, and the trace stops an eighth short of it on a path 200 long.
  EXPECT_FLOAT_EQ(down.fraction, (92 - 0.125f) / 200);
  EXPECT_FLOAT_EQ(down.endPos[2], 8.125f);
  EXPECT_FLOAT_EQ(down.plane.normal[2], 1);
  EXPECT_EQ(down.surfaceFlags, kFloorFlags);
  EXPECT_EQ(down.contents, CONTENTS_SOLID);
  trace_t box = Trace({16, 16, 100}, {16, 16, -100}, mins.data(), maxs.data());
  // The box reaches 4 below its origin, so it rests at 8 + 4 + 0.125.
  EXPECT_NEAR(box.endPos[2], 12.125f, 1e-3);
  // From behind the patch passes.
  EXPECT_EQ(Trace({16, 16, 4}, {16, 16, 200}).fraction, 1);
  // This box spans z 2 to 10 at its start, across the facet, and may still move out towards the
  // front; only the start test below reports it as stuck.
  EXPECT_EQ(Trace({16, 16, 6}, {16, 16, 200}, mins.data(), maxs.data()).fraction, 1);
  // Parallel to the facet and just in front of it: never stopped.
  EXPECT_EQ(Trace({-32, 16, 8.05f}, {100, 16, 8.05f}).fraction, 1);
  // A box straddling the facet is stuck.
  trace_t stuck = Trace({16, 16, 8}, {16, 16, 8}, mins.data(), maxs.data());
  EXPECT_TRUE(stuck.allSolid);
  EXPECT_EQ(stuck.contents, CONTENTS_SOLID);
  EXPECT_FALSE(Trace({16, 16, 20}, {16, 16, 20}, mins.data(), maxs.data()).startSolid);

  Cvar_SetString("cm_playerCurveClip", "0");
  // With cm_playerCurveClip at 0 a point trace ignores the patch and falls to the floor, while a
  // box is still stopped by it.
  EXPECT_LT(Trace({16, 16, 100}, {16, 16, -100}).endPos[2], 1) << "points pass";
  EXPECT_NEAR(Trace({16, 16, 100}, {16, 16, -100}, mins.data(), maxs.data()).endPos[2], 12.125f,
              1e-3);
  // Set back to 1 first, so that the results below come from cm_noCurves alone. That one switches
  // off patches for boxes and start tests too: the box lands on the floor near 4.125.
  Cvar_SetString("cm_playerCurveClip", "1");
  Cvar_SetString("cm_noCurves", "1");
  EXPECT_LT(Trace({16, 16, 100}, {16, 16, -100}, mins.data(), maxs.data()).endPos[2], 5);
  EXPECT_FALSE(Trace({16, 16, 8}, {16, 16, 8}, mins.data(), maxs.data()).startSolid);
}

TEST_F(PatchTest, FacetWithoutABackPlaneStillStopsAtItsLastBorder) {
  Load(FlatPatchRoom().Build());
  const Vec3 mins = {-2, -2, -2}, maxs = {2, 2, 2};
  // Just below the facet (within its bounds), moving sideways: the back
  // plane keeps the box out.
  EXPECT_EQ(Trace({32, -50, 5}, {32, 30, 5}, mins.data(), maxs.data()).fraction, 1);
  // Edits the loaded map itself, so the traces that follow see the changed facet.
  facet_t &facet = cm.surfaces[0]->pc->facets[0];
  ASSERT_TRUE(facet.hasBackPlane);
  facet.numBorders--;  // as a facet whose bevels found no winding
  facet.hasBackPlane = 0;
  int last = facet.numBorders - 1;
  const float *edge = cm.surfaces[0]->pc->planes[facet.borderPlanes[last]].plane;
  ASSERT_FLOAT_EQ(std::fabs(edge[1]), 1) << "the last border is the y = 0 edge";
  trace_t tr = Trace({32, -50, 5}, {32, 30, 5}, mins.data(), maxs.data());
  ASSERT_LT(tr.fraction, 1) << "a hit on the last border counts";
  // The same move passed before the change. Now the box, reaching 2 ahead, stops an eighth before
  // the edge at y = 0.
  EXPECT_NEAR(tr.endPos[1], -2.125f, 1e-3);
}

TEST_F(PatchTest, CurvedPatchesFollowTheirSurface) {
  const std::vector<Vec3> dome = Grid(3, 3, 128, Dome);
  MapWriter map = HollowRoom();
  map.AddPatch(3, 3, dome, 0);
  Load(map.Build());
  const patchCollision_t *pc = cm.surfaces[0]->pc;
  // The middle control row bulges 0.5 * 64 = 32 from its chord, twice the threshold, so the dome
  // has to be split.
  ASSERT_GT(pc->numFacets, 4);
  // Every facet's winding lies inside all of its borders.
  for (int f = 0; f < pc->numFacets; f++) {
    const facet_t &facet = pc->facets[f];
    const float *s = pc->planes[facet.surfacePlane].plane;
    // Starts from a huge polygon on the surface plane and cuts it down border by border; w becomes
    // null if nothing is left, which ends the loop.
    winding_t *w = BaseWindingForPlane(s, s[3]);
    for (int k = 0; k < facet.numBorders && w; k++) {
      if (facet.borderPlanes[k] == facet.surfacePlane) continue;
      float plane[4];
      memcpy(plane, pc->planes[facet.borderPlanes[k]].plane, sizeof(plane));
      // Clipping keeps the front side, so a border that does not face inward is turned round, in a
      // copy that leaves the patch's own planes alone.
      if (!facet.borderInward[k])
        for (float &c : plane) c = -c;
      ClipWindingInPlace(&w, plane, plane[3], 0.1f);
    }
    ASSERT_NE(w, nullptr) << "facet " << f;
    // Checked again after the last cut, against all borders at once; 0.2 leaves room for the
    // clipping epsilon of 0.1.
    for (int k = 0; k < facet.numBorders; k++) {
      const float *b = pc->planes[facet.borderPlanes[k]].plane;
      float sign = facet.borderInward[k] ? 1.0f : -1.0f;
      for (int p = 0; p < w->numpoints; p++) {
        float d = sign * (Vector_Dot(w->p[p], b) - b[3]);
        EXPECT_GT(d, -0.2f) << "facet " << f << " border " << k;
      }
    }
    FreeWinding(&w);
  }
  // Traces down hit within the subdivision tolerance of the true surface
  // (sampled off the seams between facets, where a point may slip through).
  for (float u = 0.07f; u < 1; u += 0.1f) {
    for (float v = 0.045f; v < 1; v += 0.13f) {
      Vec3 p = SurfacePoint(dome, u, v);
      // Ends at z 1, above the floor, so a trace that slips past the patch gives fraction 1
      // instead of a floor hit.
      trace_t tr = Trace({p[0], p[1], 200}, {p[0], p[1], 1});
      ASSERT_LT(tr.fraction, 1) << u << " " << v;
      EXPECT_NEAR(tr.endPos[2], p[2], SUBDIVIDE_DISTANCE + 0.2f) << u << " " << v;
    }
  }
}

TEST_F(PatchTest, DebugDrawingShowsTheLastPatchHit) {
  Load(FlatPatchRoom().Build());
  drawn.clear();
  CM_DrawLastPatch(RecordPoly);
  EXPECT_TRUE(drawn.empty()) << "r_debugSurface 0 hands over to the bot polygons";
  Cvar_SetString("r_debugSurface", "1");
  CM_DrawLastPatch(RecordPoly);
  EXPECT_TRUE(drawn.empty()) << "no patch hit yet";

  Cvar_SetString("r_debugSurfaceUpdate", "0");
  // This hit happens with updates off and must not be remembered, so the same trace is repeated
  // below once they are on.
  Trace({16, 16, 100}, {16, 16, -100});
  CM_DrawLastPatch(RecordPoly);
  EXPECT_TRUE(drawn.empty()) << "the debug patch is kept while updates are off";
  Cvar_SetString("r_debugSurfaceUpdate", "1");
  Trace({16, 16, 100}, {16, 16, -100});
  CM_DrawLastPatch(RecordPoly);
  ASSERT_FALSE(drawn.empty());
  for (const auto &[color, points] : drawn) {
    EXPECT_EQ(color, 4) << "the facet hit";
    EXPECT_GE(points, 3);
  }
  drawn.clear();
  Cvar_SetString("r_debugSurface", "2");
  CM_DrawLastPatch(RecordPoly);
  EXPECT_TRUE(drawn.empty());
  CM_ResetMap();
  // Back to 1, since mode 2 draws nothing anyway and would hide a patch that survived the reset.
  Cvar_SetString("r_debugSurface", "1");
  CM_DrawLastPatch(RecordPoly);
  EXPECT_TRUE(drawn.empty()) << "a reset forgets the debug patch";
}
