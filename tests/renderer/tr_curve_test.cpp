// Curved surfaces: tessellation measured against the exact curve, grid
// normals, crack stitching between grids of one LOD group, the 65-point
// limit, and no zone memory left once the load is done.
#include <cmath>
#include <set>

#include "renderer/tr_world_fixture.h"

namespace xorm_test {
namespace {

using ControlGrid = std::vector<mapDrawVert_t>;

// width x height control points from the position of (column, row).
template <typename F>
ControlGrid Controls(int width, int height, F position) {
  ControlGrid points((size_t)width * height);
  for (int r = 0; r < height; r++) {
    for (int q = 0; q < width; q++) {
      Vec3 p = position(q, r);
      mapDrawVert_t &v = points[(size_t)r * width + q];
      memcpy(v.xyz, p.data(), sizeof(v.xyz));
      v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
    }
  }
  return points;
}

// Columns at x 0, 64, 128; the middle column raised by rise, so that the
// curve's middle strays rise / 2 from its chord. Rows straight along y.
ControlGrid Arch(float rise) {
  return Controls(3, 3, [&](int q, int r) {
    return Vec3{64.0f * q, 64.0f * r, q == 1 ? rise : 0};
  });
}

// The arch's curve at x (its x runs evenly with the curve parameter).
float ArchHeight(float rise, float x) {
  float t = x / 128;
  return 2 * t * (1 - t) * rise;
}

class Curves : public WorldTest {
 protected:
  gridSurface_t *Tessellate(const ControlGrid &points, int width, int height) {
    gridSurface_t *grid = R_TessellatePatch(width, height, points.data());
    grids_.push_back(grid);
    return grid;
  }
  void TearDown() override {
    for (gridSurface_t *grid : grids_) R_FreeGridSurface(grid);
    WorldTest::TearDown();
  }
  std::vector<gridSurface_t *> grids_;
};

const float *Position(gridSurface_t *grid, int row, int column) {
  return GridVerts(grid)[row * grid->width + column].xyz;
}

// The farthest any span of the grid's rows lies from the exact curve.
float LargestSpanDeviation(gridSurface_t *grid, float rise) {
  float largest = 0;
  for (int r = 0; r < grid->height; r++) {
    for (int q = 0; q + 1 < grid->width; q++) {
      const float *a = Position(grid, r, q), *b = Position(grid, r, q + 1);
      EXPECT_NEAR(a[2], ArchHeight(rise, a[0]), 1e-3f) << "off the curve at column " << q;
      for (int s = 1; s < 64; s++) {
        float x = a[0] + (b[0] - a[0]) * s / 64;
        float chord = a[2] + (b[2] - a[2]) * (x - a[0]) / (b[0] - a[0]);
        // The distance across the chord, not straight up.
        float slope = (b[2] - a[2]) / (b[0] - a[0]);
        largest = std::max(largest, fabsf(ArchHeight(rise, x) - chord) / sqrtf(1 + slope * slope));
      }
    }
  }
  return largest;
}

TEST_F(Curves, PatchesAreSubdividedUntilNoSpanStraysTooFar) {
  const struct {
    const char *label, *subdivisions;
    float rise;
    int width, height;
    float limit;
  } cases[] = {
      {"a flat patch", "4", 0, 2, 2, 0.1f},
      {"10 units off, r_subdivisions 4", "4", 20, 5, 2, 4},
      {"10 units off, r_subdivisions 0", "0", 20, 17, 2, 0.1f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Cvar_SetString("r_subdivisions", c.subdivisions);
    gridSurface_t *grid = Tessellate(Arch(c.rise), 3, 3);
    EXPECT_EQ(grid->kind, SF_GRID);
    EXPECT_EQ(grid->width, c.width);
    EXPECT_EQ(grid->height, c.height);
    EXPECT_LE(LargestSpanDeviation(grid, c.rise), c.limit);
    EXPECT_FLOAT_EQ(grid->bounds[1][0], 128);
    EXPECT_NEAR(grid->bounds[1][2], c.rise / 2, 1e-4f);
    EXPECT_FLOAT_EQ(grid->rowErrors[0], 0);
  }
  // A curve far off keeps splitting until the grid is 65 columns wide.
  Cvar_SetString("r_subdivisions", "0");
  gridSurface_t *wide = Tessellate(Arch(2000), 3, 3);
  EXPECT_LE(wide->width, 65);
  EXPECT_GT(wide->width, 33);
}

TEST_F(Curves, ATallGridIsTurnedOnItsSideAndMirrored) {
  // Three columns along x, five rows along y that curve up twice.
  ControlGrid tall = Controls(3, 5, [](int q, int r) {
    return Vec3{64.0f * q, 32.0f * r, r % 2 ? 20.0f : 0};
  });
  gridSurface_t *grid = Tessellate(tall, 3, 5);
  ASSERT_EQ(grid->width, 9);
  ASSERT_EQ(grid->height, 2);
  // Row 0 runs from the last row's first point back to the first row's.
  EXPECT_EQ(std::vector<float>(Position(grid, 0, 0), Position(grid, 0, 0) + 3),
            (std::vector<float>{0, 128, 0}));
  EXPECT_EQ(std::vector<float>(Position(grid, 0, 8), Position(grid, 0, 8) + 3),
            (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(std::vector<float>(Position(grid, 1, 0), Position(grid, 1, 0) + 3),
            (std::vector<float>{128, 128, 0}));
  EXPECT_NEAR(Position(grid, 0, 2)[2], 10, 1e-4f);  // a curve top
}

TEST_F(Curves, NormalsFollowThePlaneAndContinueAcrossASeam) {
  gridSurface_t *flat = Tessellate(Arch(0), 3, 3);
  for (int i = 0; i < flat->width * flat->height; i++) {
    const float *n = GridVerts(flat)[i].normal;
    EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 0, 1})) << i;
  }
  // A cylinder of four quadratic arcs around the z axis; its first and
  // last columns coincide, or stand 2 units apart.
  for (float gap : {0.0f, 2.0f}) {
    SCOPED_TRACE(gap);
    ControlGrid tube = Controls(9, 3, [&](int q, int r) {
      float angle = (float)(M_PI / 4 * q), radius = q % 2 ? 64 * sqrtf(2) : 64;
      Vec3 p = {radius * cosf(angle), radius * sinf(angle), 32.0f * r};
      if (q == 8) p[1] -= gap;
      return p;
    });
    gridSurface_t *grid = Tessellate(tube, 9, 3);
    ASSERT_GT(grid->width, 9);
    const mapDrawVert_t &first = GridVerts(grid)[0], &last = GridVerts(grid)[grid->width - 1];
    float alongRadius = fabsf(first.normal[0]);  // the seam lies on the x axis
    if (gap == 0) {
      EXPECT_GT(alongRadius, 0.9999f);
      for (int a = 0; a < 3; a++) EXPECT_NEAR(first.normal[a], last.normal[a], 1e-5f);
    } else {
      EXPECT_LT(alongRadius, 0.999f);  // one-sided at an open edge
    }
  }
}

TEST_F(Curves, AGridOf65ColumnsTakesRowsButNoMoreColumns) {
  // 65 columns whose every arc rises 2 units: none is straight, none split.
  ControlGrid wide = Controls(65, 3, [](int q, int r) {
    return Vec3{16.0f * q, 64.0f * r, q % 2 ? 2.0f : 0};
  });
  gridSurface_t *grid = Tessellate(wide, 65, 3);
  ASSERT_EQ(grid->width, 65);
  const vec3_t point = {8, 10, 5};
  EXPECT_EQ(R_GridAddColumn(grid, 1, 0, point, 0.5f), nullptr);
  EXPECT_EQ(grid->width, 65);
  gridSurface_t *taller = R_GridAddRow(grid, 1, 3, point, 0.5f);  // frees grid
  ASSERT_NE(taller, nullptr);
  grids_.back() = taller;
  EXPECT_EQ(taller->height, 3);
  EXPECT_EQ(std::vector<float>(Position(taller, 1, 3), Position(taller, 1, 3) + 3),
            (std::vector<float>{8, 10, 5}));
  EXPECT_FLOAT_EQ(taller->rowErrors[1], 0.5f);
  // The other points of the new row lie halfway between their neighbours.
  EXPECT_FLOAT_EQ(Position(taller, 1, 0)[1],
                  0.5f * (Position(taller, 0, 0)[1] + Position(taller, 2, 0)[1]));
}

// Live blocks of the renderer's zone imports.
std::set<void *> *liveBlocks;

class Stitching : public Curves {
 protected:
  void SetUp() override {
    Curves::SetUp();
    liveBlocks = &live_;
    ri.RendererMalloc = [](int size) {
      void *block = Z_TagMalloc(size, TAG_RENDERER);
      liveBlocks->insert(block);
      return block;
    };
    ri.Z_Free = [](void *block) {
      liveBlocks->erase(block);
      Z_Free(block);
    };
  }
  void TearDown() override {
    liveBlocks = nullptr;
    Curves::TearDown();
  }
  std::set<void *> live_;
};

// Two arches side by side along y sharing the edge y = 0: A from y 0 to
// 128, its far row rising 20 and its shared row 6, so that it gets 5 points
// along the edge; B from y -128 to 0, every row rising 6: 3 points.
MapFile TwoArches(bool oneGroup) {
  MapWriter w;
  w.AddShader("textures/c/arch", 0, 1);
  auto arch = [](float y0, float nearRise, float farRise) {
    std::vector<DrawVert> points;
    for (int r = 0; r < 3; r++) {
      for (int q = 0; q < 3; q++) {
        DrawVert p;
        float rise = nearRise + (farRise - nearRise) * r / 2;
        p.xyz = {64.0f * q, y0 + 64.0f * r, q == 1 ? rise : 0};
        points.push_back(p);
      }
    }
    return points;
  };
  int a = w.AddPatch(3, 3, arch(0, 6, 20), {});
  int b = w.AddPatch(3, 3, arch(-128, 6, 6), {});
  w.SetPatchLodBounds(a, {0, -128, 0}, {128, 128, 20});
  w.SetPatchLodBounds(b, {0, -128, 0}, {128, 128, oneGroup ? 20.0f : 21.0f});
  return w.Build();
}

TEST_F(Stitching, SharedEdgesOfOneLodGroupGetTheSamePoints) {
  ASSERT_EQ(Load(TwoArches(true)), "<none>");
  EXPECT_NE(printed_.find("stitched 2 LoD cracks\n"), std::string::npos) << printed_;
  EXPECT_NE(printed_.find("...loaded 0 faces, 2 meshes, 0 trisurfs, 0 flares\n"),
            std::string::npos);
  auto *a = (gridSurface_t *)worldData.surfaces[0].surface;
  auto *b = (gridSurface_t *)worldData.surfaces[1].surface;
  ASSERT_EQ(a->kind, SF_GRID);
  ASSERT_EQ(a->width, 5);
  ASSERT_EQ(b->width, 5);
  // A's first row and B's last row: no crack.
  for (int q = 0; q < 5; q++) {
    for (int k = 0; k < 3; k++)
      EXPECT_EQ(Position(a, 0, q)[k], Position(b, b->height - 1, q)[k]) << q << " " << k;
  }
  // The inserted columns carry A's errors, and their LOD sphere is kept.
  EXPECT_EQ(b->columnErrors[1], a->columnErrors[1]);
  EXPECT_FLOAT_EQ(b->lodRadius, a->lodRadius);
  // Everything moved to the hunk: no zone block of a grid is left.
  EXPECT_TRUE(live_.empty());
}

TEST_F(Stitching, GridsOfDifferentLodGroupsAreNeverStitched) {
  ASSERT_EQ(Load(TwoArches(false)), "<none>");
  EXPECT_NE(printed_.find("stitched 0 LoD cracks\n"), std::string::npos) << printed_;
  EXPECT_EQ(((gridSurface_t *)worldData.surfaces[1].surface)->width, 3);
  EXPECT_TRUE(live_.empty());
}

TEST_F(Stitching, ARefusedLoadLeavesNoZoneGrids) {
  MapFile file = TwoArches(true);
  file.SetRecordInt(LUMP_LEAFSURFACES, 0, 0, 7);  // a surface that is not there
  EXPECT_EQ(Load(file), "R_LoadMarksurfaces: bad surface number 7");
  MapFile patches = TwoArches(true);
  patches.SetRecordInt(LUMP_SURFACES, 1, 96, 5);  // the second patch 5 wide
  EXPECT_NE(Load(patches), "<none>");
  EXPECT_TRUE(live_.empty());
}

}  // namespace
}  // namespace xorm_test
