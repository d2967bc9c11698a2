// The curved-surface grid tessellator: the level of detail picks the rows
// and columns whose error tables allow them, and rows are issued in passes
// that fit the batch, each sharing its first row with the last of the pass
// before. The world-buffer count repeats the same passes without writing.
#include <cmath>
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_vbo.h"
#include "renderer/tr_world.h"

namespace {

// Rows and columns kept at an error: the two edges and every inner line
// whose error entry is at most it.
struct gridLod_t {
  int columns[MAX_GRID_SIZE], rows[MAX_GRID_SIZE];
  int width, height;
};

int LodTable(const float *errors, int count, float error, int *table) {
  int n = 0;
  table[n++] = 0;
  for (int i = 1; i < count - 1; i++)
    if (errors[i] <= error) table[n++] = i;
  table[n++] = count - 1;
  return n;
}

void ChooseLod(const gridSurface_t *grid, float error, gridLod_t &lod) {
  lod.width = LodTable(grid->columnErrors, grid->width, error, lod.columns);
  lod.height = LodTable(grid->rowErrors, grid->height, error, lod.rows);
}

// The error the view allows this grid. A grid in the world buffers keeps
// the buffers' detail while they are built and in light passes over a
// buffered shader, so that those passes meet the same triangles.
float LodError(const gridSurface_t *grid) {
  float value = r_lodCurveError->value;
  if (grid->vboItem && (tr.mapLoading || (tess.lightPass && tess.shader->isStaticShader)))
    return value;
  if (value < 0) return 0;
  const viewOrientation_t &o = backEnd.orientation;
  vec3_t world;
  Vector_Copy(o.origin, world);
  for (int k = 0; k < 3; k++) Vector_MA(world, grid->lodCenter[k], o.axis[k], world);
  const viewOrientation_t &view = backEnd.viewParms.orientation;
  float distance = fabsf(Vector_Dot(world, view.axis[0]) - Vector_Dot(view.origin, view.axis[0]));
  distance -= grid->lodRadius;
  if (distance < 1) distance = 1;
  return value / distance;
}

struct passRoom_t {
  int vrows, irows;
};

passRoom_t Room(int vertexes, int indexes, int lodWidth) {
  return {(SHADER_MAX_VERTEXES - vertexes) / lodWidth,
          (SHADER_MAX_INDEXES - indexes) / (lodWidth * 6)};
}

bool NeedsFlush(const passRoom_t &room) { return room.vrows < 2 || room.irows < 1; }

int PassRows(const passRoom_t &room, int used, int lodHeight) {
  int rows = room.irows < room.vrows ? room.irows : room.vrows - 1;
  if (used + rows > lodHeight) rows = lodHeight - used;
  return rows;
}

// Makes room for a pass: while the map loads, the batch's contents go to
// the grid's world-buffer item; otherwise the batch is drawn.
void Flush(gridSurface_t *grid) {
  if (!tr.mapLoading) {
    RB_RestartBatch();
    return;
  }
  if (!grid->vboItem) ri.Raise(ERROR_DROP, "Unexpected grid flush during map loading!\n");
  R_AppendBufferItem(grid->vboItem, &tess);
  tess.numIndexes = tess.numVertexes = 0;
}

void CopyVertex(const mapDrawVert_t &in, int v, int dlightBits) {
  Vector_Copy(in.xyz, tess.xyz[v]);
  memcpy(tess.texCoords[v], in.st, sizeof(in.st));
  memcpy(tess.texCoords2[v], in.lightmap, sizeof(in.lightmap));
  if (tess.needsNormal) Vector_Copy(in.normal, tess.normal[v]);
  memcpy(tess.vertexColors[v], in.color, 4);
  tess.vertexDlightBits[v] = dlightBits;
}

void EmitPass(gridSurface_t *grid, const gridLod_t &lod, int used, int rows) {
  const mapDrawVert_t *verts = GridVerts(grid);
  int base = tess.numVertexes;
  for (int r = 0; r < rows; r++) {
    const mapDrawVert_t *row = verts + (int64_t)lod.rows[used + r] * grid->width;
    for (int c = 0; c < lod.width; c++)
      CopyVertex(row[lod.columns[c]], base + r * lod.width + c, grid->dlightBits);
  }
  uint32_t *out = tess.indexes + tess.numIndexes;
  int n = 0;
  for (int r = 0; r < rows - 1; r++) {
    for (int c = 0; c < lod.width - 1; c++) {
      uint32_t v = (uint32_t)(base + r * lod.width + c), below = v + (uint32_t)lod.width;
      const uint32_t cell[6] = {v, below, v + 1, v + 1, below, below + 1};
      memcpy(out + n, cell, sizeof(cell));
      n += 6;
    }
  }
  tess.numIndexes += n;
  tess.numVertexes += rows * lod.width;
}

}  // namespace

void RB_TessGrid(surfaceKind_t *surface) {
  auto *grid = (gridSurface_t *)surface;
  if (RB_QueueBufferedSurface(grid->vboItem, grid->dlightBits, SF_GRID)) return;
  RB_EndVboRun();
  tess.lastSurfaceKind = SF_GRID;
  tess.dlightBits |= grid->dlightBits;
  gridLod_t lod;
  ChooseLod(grid, LodError(grid), lod);
  for (int used = 0; used < lod.height - 1;) {
    passRoom_t room = Room(tess.numVertexes, tess.numIndexes, lod.width);
    while (NeedsFlush(room)) {
      Flush(grid);
      room = Room(tess.numVertexes, tess.numIndexes, lod.width);
    }
    int rows = PassRows(room, used, lod.height);
    EmitPass(grid, lod, used, rows);
    used += rows - 1;
  }
}

void R_GridVboCounts(gridSurface_t *grid, int *vertexes, int *indexes) {
  gridLod_t lod;
  ChooseLod(grid, r_lodCurveError->value, lod);
  int batchVertexes = tess.numVertexes, batchIndexes = tess.numIndexes;
  int movedVertexes = 0, movedIndexes = 0;
  for (int used = 0; used < lod.height - 1;) {
    passRoom_t room = Room(batchVertexes, batchIndexes, lod.width);
    if (NeedsFlush(room)) {
      movedVertexes += batchVertexes;
      movedIndexes += batchIndexes;
      batchVertexes = batchIndexes = 0;
      room = Room(0, 0, lod.width);
    }
    int rows = PassRows(room, used, lod.height);
    batchVertexes += rows * lod.width;
    batchIndexes += (rows - 1) * (lod.width - 1) * 6;
    used += rows - 1;
  }
  *vertexes = batchVertexes + movedVertexes;
  *indexes = movedIndexes + batchIndexes;
  tess.numVertexes = tess.numIndexes = 0;
}
