// The grid tessellator: the rows and columns its level of detail keeps,
// the passes of a grid taller than one batch, and the world-buffer count
// that repeats those passes.
#include <gtest/gtest.h>

#include <vector>

#include "renderer/tr_world.h"
#include "renderer_imports.h"

namespace xorm_test {
namespace {

// A flat grid record of width x height vertices at (column, row, 0),
// laid out as the curve code lays them: the vertices after the record.
struct GridFixture {
  std::vector<byte> bytes;
  std::vector<float> columnErrors, rowErrors;
  gridSurface_t *grid() { return (gridSurface_t *)bytes.data(); }
  GridFixture(int width, int height, float error = 0)
      : columnErrors(width, error), rowErrors(height, error) {
    bytes.assign(sizeof(gridSurface_t) + sizeof(mapDrawVert_t) * width * height, 0);
    gridSurface_t *g = grid();
    g->kind = SF_GRID;
    g->width = width;
    g->height = height;
    g->columnErrors = columnErrors.data();
    g->rowErrors = rowErrors.data();
    for (int r = 0; r < height; r++) {
      for (int c = 0; c < width; c++) {
        mapDrawVert_t &v = GridVerts(g)[r * width + c];
        v.xyz[0] = (float)c;
        v.xyz[1] = (float)r;
        v.normal[2] = 1;
        v.color[3] = 255;
      }
    }
  }
};

// What each drawn batch held: its counts and the rows of its first and
// last vertices.
struct Pass {
  int vertexes, indexes;
  float firstRow, lastRow;
};
std::vector<Pass> passes;

void RecordPass() {
  passes.push_back(
      {tess.numVertexes, tess.numIndexes, tess.xyz[0][1], tess.xyz[tess.numVertexes - 1][1]});
}

class GridTessellation : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    Start();
    entity_ = {};
    AxisSetIdentity(entity_.e.axis);
    backEnd.currentEntity = &entity_;
    backEnd.orientation = {};
    AxisSetIdentity(backEnd.orientation.axis);
    backEnd.viewParms = {};
    AxisSetIdentity(backEnd.viewParms.orientation.axis);
    shader_.optimalStageIteratorFunc = RecordPass;
    passes.clear();
    RB_StartSurface(&shader_, 0);
  }
  void TearDown() override {
    tess.numVertexes = tess.numIndexes = 0;
    tess.shader = nullptr;
    backEnd.currentEntity = nullptr;
    backEnd.viewParms = {};
    RendererTest::TearDown();
  }
  // Tessellates and draws whatever the batch holds at the end.
  void Tessellate(gridSurface_t *grid) {
    rb_tessFuncs[SF_GRID](&grid->kind);
    RB_EndSurface();
  }
  sceneEntity_t entity_;
  shaderRecord_t shader_ = {};
};

TEST_F(GridTessellation, ANegativeErrorKeepsTheEdgesAndTheZeroErrorLines) {
  Cvar_SetString("r_lodCurveError", "-1");
  GridFixture f(5, 5);
  f.columnErrors = {7, 0, 5, 0, 7};
  f.rowErrors = {7, 3, 0, 2, 7};
  Tessellate(f.grid());
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].vertexes, 4 * 3);
  EXPECT_EQ(passes[0].indexes, 3 * 2 * 6);
  std::vector<std::pair<float, float>> kept;
  for (int v = 0; v < 12; v++) kept.push_back({tess.xyz[v][0], tess.xyz[v][1]});
  const std::vector<std::pair<float, float>> expected = {{0, 0}, {1, 0}, {3, 0}, {4, 0},
                                                         {0, 2}, {1, 2}, {3, 2}, {4, 2},
                                                         {0, 4}, {1, 4}, {3, 4}, {4, 4}};
  EXPECT_EQ(kept, expected);
  // The first cell: v, v + width, v + 1, v + 1, v + width, v + width + 1.
  EXPECT_EQ(std::vector<uint32_t>(tess.indexes, tess.indexes + 6),
            (std::vector<uint32_t>{0, 4, 1, 1, 4, 5}));
  EXPECT_EQ(tess.lastSurfaceKind, SF_GRID);
}

TEST_F(GridTessellation, ATallGridIsIssuedInPassesSharingTheirBoundaryRows) {
  // 65 x 40 kept whole: a pass holds 14 rows of 65 vertices, and the next
  // pass starts again at the last row drawn.
  Cvar_SetString("r_lodCurveError", "8192");
  struct Case {
    const char *label;
    int width, height, startVertexes, startIndexes;
  } cases[] = {
      {"from an empty batch", 65, 40, 0, 0},
      {"after another surface", 65, 40, 400, 2000},
      {"a nearly full batch", 33, 65, 900, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    GridFixture f(c.width, c.height);
    passes.clear();
    RB_StartSurface(&shader_, 0);
    tess.numVertexes = c.startVertexes;
    tess.numIndexes = c.startIndexes;
    int countedVertexes = 0, countedIndexes = 0;
    R_GridVboCounts(f.grid(), &countedVertexes, &countedIndexes);
    EXPECT_EQ(tess.numVertexes, 0);
    tess.numVertexes = c.startVertexes;
    tess.numIndexes = c.startIndexes;
    Tessellate(f.grid());
    ASSERT_GE(passes.size(), 2u);
    int vertexes = passes[0].vertexes, indexes = passes[0].indexes;
    for (size_t p = 1; p < passes.size(); p++) {
      EXPECT_EQ(passes[p].firstRow, passes[p - 1].lastRow) << p;
      vertexes += passes[p].vertexes;
      indexes += passes[p].indexes;
    }
    EXPECT_EQ(passes.back().lastRow, c.height - 1);
    // Every cell once: the rows shared between passes add no triangles.
    EXPECT_EQ(indexes - c.startIndexes, (c.width - 1) * (c.height - 1) * 6);
    EXPECT_EQ(countedVertexes, vertexes);
    EXPECT_EQ(countedIndexes, indexes);
  }
}

TEST_F(GridTessellation, TheViewDistanceChoosesTheDetail) {
  // An error of 250 over a distance of 500 (less the radius of 0) allows
  // lines of error up to 0.5.
  Cvar_SetString("r_lodCurveError", "250");
  GridFixture f(5, 3);
  f.columnErrors = {9, 0.25f, 0.75f, 0.5f, 9};
  f.rowErrors = {9, 0.6f, 9};
  backEnd.viewParms.orientation.origin[0] = -500;
  Tessellate(f.grid());
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].vertexes, 4 * 2);
  // Nearer than the radius counts as 1 unit: everything up to 250 stays.
  f.grid()->lodRadius = 1000;
  passes.clear();
  RB_StartSurface(&shader_, 0);
  Tessellate(f.grid());
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].vertexes, 5 * 3);
}

TEST_F(GridTessellation, AFlushWhileTheMapLoadsNeedsAWorldBufferItem) {
  // A grid taller than one batch outside the world buffers cannot be
  // drawn part by part while the map loads.
  Cvar_SetString("r_lodCurveError", "8192");
  GridFixture f(65, 40);
  tr.mapLoading = 1;
  RendererRaised raised = RaisedBy([&] { rb_tessFuncs[SF_GRID](&f.grid()->kind); });
  tr.mapLoading = 0;
  EXPECT_EQ(raised.code, ERROR_DROP);
  EXPECT_EQ(raised.text, "Unexpected grid flush during map loading!\n");
  EXPECT_TRUE(passes.empty());
}

}  // namespace
}  // namespace xorm_test
