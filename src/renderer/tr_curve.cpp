// Curved surfaces: quadratic Bezier patches subdivided into grids of
// vertices until no span strays from the curve by more than
// r_subdivisions, their normals, and, once every surface of the map is
// parsed, the stitching of cracks between grids of one LOD group, the
// sharing of their LOD errors and the move of the grids to the hunk.
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

namespace {

constexpr float STRAIGHT_ERROR = 999;  // a column or row on the line between its neighbours

// The working grid of a tessellation or insertion, [row][column], with the
// error table: [0] per column, [1] per row.
struct workGrid_t {
  mapDrawVert_t v[MAX_GRID_SIZE][MAX_GRID_SIZE];
  float errors[2][MAX_GRID_SIZE];
  int width, height;
};

// Whether zone grids of the running load are referenced from the world's
// surfaces.
bool gridsInZone;

// Position, texture and lightmap coordinates halved, colour bytes averaged;
// the normal is left alone (normals are computed once the grid is done).
void AverageVert(const mapDrawVert_t &a, const mapDrawVert_t &b, mapDrawVert_t *out) {
  for (int k = 0; k < 3; k++) out->xyz[k] = 0.5f * (a.xyz[k] + b.xyz[k]);
  for (int k = 0; k < 2; k++) {
    out->st[k] = 0.5f * (a.st[k] + b.st[k]);
    out->lightmap[k] = 0.5f * (a.lightmap[k] + b.lightmap[k]);
  }
  for (int k = 0; k < 4; k++) out->color[k] = (byte)((a.color[k] + b.color[k]) >> 1);
}

// Rows become columns. Entries outside the grid in use are copied over,
// never read as data.
void Transpose(workGrid_t &g) {
  int n = std::max(g.width, g.height);
  for (int i = 0; i < n; i++) {
    for (int j = i + 1; j < n; j++) {
      bool upper = i < g.height && j < g.width, lower = j < g.height && i < g.width;
      if (upper && lower)
        std::swap(g.v[i][j], g.v[j][i]);
      else if (upper)
        g.v[j][i] = g.v[i][j];
      else if (lower)
        g.v[i][j] = g.v[j][i];
    }
  }
  std::swap(g.width, g.height);
}

// How far the curve through columns j .. j + 2 strays from their chord, the
// largest over the rows.
float SpanDeviation(const workGrid_t &g, int j) {
  float largest = 0;
  for (int i = 0; i < g.height; i++) {
    const float *p0 = g.v[i][j].xyz, *p1 = g.v[i][j + 1].xyz, *p2 = g.v[i][j + 2].xyz;
    vec3_t mid, u, v, deviation;
    for (int k = 0; k < 3; k++) mid[k] = (p0[k] + 2 * p1[k] + p2[k]) * 0.25f;
    Vector_Subtract(p2, p0, u);
    Vector_Normalize(u);
    Vector_Subtract(mid, p0, v);
    Vector_MA(v, -Vector_Dot(v, u), u, deviation);
    largest = std::max(largest, Vector_Dot(deviation, deviation));
  }
  return sqrtf(largest);
}

// Columns j + 1 .. j + 3 become the two halves of the span's control
// polygon and the curve point between them.
void SplitSpan(workGrid_t &g, int j) {
  for (int i = 0; i < g.height; i++) {
    mapDrawVert_t prev = {}, next = {}, mid = {};
    AverageVert(g.v[i][j], g.v[i][j + 1], &prev);
    AverageVert(g.v[i][j + 1], g.v[i][j + 2], &next);
    AverageVert(prev, next, &mid);
    for (int k = g.width - 1; k > j + 1; k--) g.v[i][k + 2] = g.v[i][k];
    g.v[i][j + 1] = prev;
    g.v[i][j + 2] = mid;
    g.v[i][j + 3] = next;
  }
  g.width += 2;
}

void SubdivideColumns(workGrid_t &g, int pass, float subdivisions) {
  float *errors = g.errors[pass];
  memset(errors, 0, sizeof(g.errors[pass]));
  for (int j = 0; j + 2 < g.width; j += 2) {
    float largest = SpanDeviation(g, j);
    if (largest < 0.1f) {
      errors[j + 1] = STRAIGHT_ERROR;
    } else if (g.width >= MAX_GRID_SIZE - 1 || largest <= subdivisions) {
      errors[j + 1] = 1 / largest;
    } else {
      errors[j + 2] = 1 / largest;
      SplitSpan(g, j);
      j -= 2;  // the same span again, now shorter
    }
  }
}

// The approximating points of odd rows and then odd columns moved onto the
// curve.
void PlaceOnCurve(workGrid_t &g) {
  mapDrawVert_t a = {}, b = {};
  for (int q = 0; q < g.width; q++) {
    for (int r = 1; r < g.height; r += 2) {
      AverageVert(g.v[r - 1][q], g.v[r][q], &a);
      AverageVert(g.v[r + 1][q], g.v[r][q], &b);
      AverageVert(a, b, &g.v[r][q]);
    }
  }
  for (int r = 0; r < g.height; r++) {
    for (int q = 1; q < g.width; q += 2) {
      AverageVert(g.v[r][q - 1], g.v[r][q], &a);
      AverageVert(g.v[r][q + 1], g.v[r][q], &b);
      AverageVert(a, b, &g.v[r][q]);
    }
  }
}

void RemoveStraightColumns(workGrid_t &g) {
  for (int i = 1; i < g.width - 1; i++) {
    if (g.errors[0][i] != STRAIGHT_ERROR) continue;
    for (int j = i + 1; j < g.width; j++) {
      for (int r = 0; r < g.height; r++) g.v[r][j - 1] = g.v[r][j];
      g.errors[0][j - 1] = g.errors[0][j];
    }
    g.width--;
  }
}

void RemoveStraightRows(workGrid_t &g) {
  for (int i = 1; i < g.height - 1; i++) {
    if (g.errors[1][i] != STRAIGHT_ERROR) continue;
    for (int j = i + 1; j < g.height; j++) {
      for (int q = 0; q < g.width; q++) g.v[j - 1][q] = g.v[j][q];
      g.errors[1][j - 1] = g.errors[1][j];
    }
    g.height--;
  }
}

// A tall grid turned on its side and mirrored, so that it is never taller
// than wide.
void MakeWide(workGrid_t &g) {
  if (g.height <= g.width) return;
  float columns[MAX_GRID_SIZE], rows[MAX_GRID_SIZE];
  for (int i = 0; i < g.width; i++) rows[i] = g.errors[0][i];
  for (int i = 0; i < g.height; i++) columns[i] = g.errors[1][g.height - 1 - i];
  Transpose(g);
  memcpy(g.errors[0], columns, sizeof(columns));
  memcpy(g.errors[1], rows, sizeof(rows));
  for (int r = 0; r < g.height; r++)
    for (int q = 0; q < g.width / 2; q++) std::swap(g.v[r][q], g.v[r][g.width - 1 - q]);
}

// The position k steps along a direction from (column, row), across the
// seams of a grid that closes on itself; false outside the grid.
bool Neighbour(const workGrid_t &g, bool wrapColumns, bool wrapRows, int column, int row,
               int columnStep, int rowStep, int distance, const float **position) {
  int x = column + columnStep * distance, y = row + rowStep * distance;
  if (wrapColumns) x = x < 0 ? x + g.width - 1 : x >= g.width ? x + 1 - g.width : x;
  if (wrapRows) y = y < 0 ? y + g.height - 1 : y >= g.height ? y + 1 - g.height : y;
  if (x < 0 || x >= g.width || y < 0 || y >= g.height) return false;
  *position = g.v[y][x].xyz;
  return true;
}

bool EdgesMeet(const workGrid_t &g, bool byColumn) {
  int lines = byColumn ? g.height : g.width;
  for (int i = 0; i < lines; i++) {
    const float *first = byColumn ? g.v[i][0].xyz : g.v[0][i].xyz;
    const float *last = byColumn ? g.v[i][g.width - 1].xyz : g.v[g.height - 1][i].xyz;
    vec3_t d;
    Vector_Subtract(first, last, d);
    if (Vector_Dot(d, d) > 1.0f) return false;
  }
  return true;
}

void ComputeGridNormals(workGrid_t &g) {
  static const int directions[8][2] = {{0, 1},  {1, 1},   {1, 0},  {1, -1},
                                       {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
  bool wrapColumns = EdgesMeet(g, true), wrapRows = EdgesMeet(g, false);
  for (int row = 0; row < g.height; row++) {
    for (int column = 0; column < g.width; column++) {
      const float *base = g.v[row][column].xyz;
      vec3_t edges[8];
      bool good[8] = {};
      for (int k = 0; k < 8; k++) {
        for (int distance = 1; distance <= 3; distance++) {
          const float *p;
          if (!Neighbour(g, wrapColumns, wrapRows, column, row, directions[k][0], directions[k][1],
                         distance, &p))
            break;
          Vector_Subtract(p, base, edges[k]);
          if (Vector_Normalize(edges[k]) >= 0.001f) {
            good[k] = true;
            break;
          }
        }
      }
      vec3_t sum = {0, 0, 0};
      for (int k = 0; k < 8; k++) {
        if (!good[k] || !good[(k + 1) % 8]) continue;
        vec3_t n;
        R_Cross(edges[(k + 1) % 8], edges[k], n);
        if (Vector_Normalize(n) >= 0.001f) Vector_Add(sum, n, sum);
      }
      VectorNormalizeInto(sum, g.v[row][column].normal);
    }
  }
}

void *ZoneAlloc(size_t bytes) {
  void *block = ri.RendererMalloc((int)bytes);
  memset(block, 0, bytes);
  return block;
}

gridSurface_t *AllocGridSurface(const workGrid_t &g) {
  size_t vertBytes = (size_t)g.width * g.height * sizeof(mapDrawVert_t);
  auto *grid = (gridSurface_t *)ZoneAlloc(sizeof(gridSurface_t) + vertBytes);
  grid->kind = SF_GRID;
  grid->width = g.width;
  grid->height = g.height;
  grid->columnErrors = (float *)ZoneAlloc(g.width * sizeof(float));
  grid->rowErrors = (float *)ZoneAlloc(g.height * sizeof(float));
  memcpy(grid->columnErrors, g.errors[0], g.width * sizeof(float));
  memcpy(grid->rowErrors, g.errors[1], g.height * sizeof(float));
  Bounds_Clear(grid->bounds[0], grid->bounds[1]);
  mapDrawVert_t *verts = GridVerts(grid);
  for (int r = 0; r < g.height; r++) {
    for (int q = 0; q < g.width; q++) {
      verts[r * g.width + q] = g.v[r][q];
      Bounds_AddPoint(g.v[r][q].xyz, grid->bounds[0], grid->bounds[1]);
    }
  }
  for (int k = 0; k < 3; k++) grid->center[k] = 0.5f * (grid->bounds[0][k] + grid->bounds[1][k]);
  vec3_t d;
  Vector_Subtract(grid->bounds[0], grid->center, d);
  grid->radius = sqrtf(Vector_Dot(d, d));
  Vector_Copy(grid->center, grid->lodCenter);
  grid->lodRadius = grid->radius;
  gridsInZone = true;
  return grid;
}

// The grid's vertices and errors back in a working grid.
void LoadWorkGrid(gridSurface_t *grid, workGrid_t &g) {
  g.width = grid->width;
  g.height = grid->height;
  const mapDrawVert_t *verts = GridVerts(grid);
  for (int r = 0; r < g.height; r++)
    for (int q = 0; q < g.width; q++) g.v[r][q] = verts[r * g.width + q];
  memcpy(g.errors[0], grid->columnErrors, g.width * sizeof(float));
  memcpy(g.errors[1], grid->rowErrors, g.height * sizeof(float));
}

// The new grid of an insertion, keeping the old one's LOD sphere.
gridSurface_t *ReplaceGrid(gridSurface_t *old, workGrid_t &g) {
  ComputeGridNormals(g);
  vec3_t lodCenter;
  Vector_Copy(old->lodCenter, lodCenter);
  float lodRadius = old->lodRadius;
  R_FreeGridSurface(old);
  gridSurface_t *grid = AllocGridSurface(g);
  Vector_Copy(lodCenter, grid->lodCenter);
  grid->lodRadius = lodRadius;
  return grid;
}

gridSurface_t *GridOf(int surface) {
  surfaceKind_t *record = worldData.surfaces[surface].surface;
  return record && *record == SF_GRID ? (gridSurface_t *)record : nullptr;
}

bool SameLodGroup(const gridSurface_t *a, const gridSurface_t *b) {
  return a->lodRadius == b->lodRadius && a->lodCenter[0] == b->lodCenter[0] &&
         a->lodCenter[1] == b->lodCenter[1] && a->lodCenter[2] == b->lodCenter[2];
}

bool PointsMatch(const float *a, const float *b) {
  for (int k = 0; k < 3; k++)
    if (fabs((double)a[k] - (double)b[k]) > 0.1) return false;
  return true;
}

bool PointsCoincide(const float *a, const float *b) {
  for (int k = 0; k < 3; k++)
    if (fabs((double)a[k] - (double)b[k]) >= 0.01) return false;
  return true;
}

// One edge of a grid: a row (points along the width) or a column.
struct gridEdge_t {
  gridSurface_t *grid;
  bool isRow;
  int line;  // the row or column number

  int Length() const { return isRow ? grid->width : grid->height; }
  const float *Point(int k) const {
    int index = isRow ? line * grid->width + k : k * grid->width + line;
    return GridVerts(grid)[index].xyz;
  }
  float *Errors() const { return isRow ? grid->columnErrors : grid->rowErrors; }
  // Two interior points within 0.1 of each other.
  bool HasMergedPoints() const {
    int n = Length();
    for (int a = 1; a < n - 1; a++)
      for (int b = a + 1; b < n - 1; b++)
        if (PointsMatch(Point(a), Point(b))) return true;
    return false;
  }
};

gridEdge_t Edge(gridSurface_t *grid, bool isRow, bool last) {
  return {grid, isRow, last ? (isRow ? grid->height : grid->width) - 1 : 0};
}

// Inserts the point into grid2 where one of its outer rows or columns runs
// from p to q without it.
bool InsertAlongEdges(int surface, const float *p, const float *q, const float *point,
                      float error) {
  gridSurface_t *grid2 = GridOf(surface);
  for (bool isRow : {true, false}) {
    if ((isRow ? grid2->width : grid2->height) >= MAX_GRID_SIZE) continue;
    for (bool last : {false, true}) {
      gridEdge_t edge = Edge(grid2, isRow, last);
      for (int l = 0; l + 1 < edge.Length(); l++) {
        if (!PointsMatch(p, edge.Point(l)) || !PointsMatch(q, edge.Point(l + 1)) ||
            PointsCoincide(edge.Point(l), edge.Point(l + 1)))
          continue;
        gridSurface_t *grown = isRow ? R_GridAddColumn(grid2, l + 1, edge.line, point, error)
                                     : R_GridAddRow(grid2, l + 1, edge.line, point, error);
        if (!grown) return false;
        grown->stitchVisited = 0;
        worldData.surfaces[surface].surface = &grown->kind;
        return true;
      }
    }
  }
  return false;
}

// At most one insertion into surface j's grid from the outer edges of
// surface i's; whether one was made.
bool StitchGridPair(int i, int j) {
  gridSurface_t *grid1 = GridOf(i);
  for (bool backward : {false, true}) {
    for (bool isRow : {true, false}) {
      for (bool last : {false, true}) {
        gridEdge_t edge = Edge(grid1, isRow, last);
        if (edge.HasMergedPoints()) continue;
        int n = edge.Length(), step = backward ? -2 : 2;
        for (int k = backward ? n - 1 : 0; backward ? k > 1 : k < n - 2; k += step) {
          int mid = k + step / 2;
          if (InsertAlongEdges(j, edge.Point(k), edge.Point(k + step), edge.Point(mid),
                               edge.Errors()[mid]))
            return true;
        }
      }
    }
  }
  return false;
}

// grid2's outer rows and columns, first and last, without those that have
// merged points.
struct edgeSet_t {
  gridEdge_t edges[4];
  int count;
};

edgeSet_t UnmergedEdges(gridSurface_t *grid) {
  edgeSet_t set = {};
  for (bool isRow : {true, false}) {
    for (bool last : {false, true}) {
      gridEdge_t edge = Edge(grid, isRow, last);
      if (!edge.HasMergedPoints()) set.edges[set.count++] = edge;
    }
  }
  return set;
}

// grid2's interior edge points that match one of grid1's take its error.
bool CopyMatchingErrors(const float *point, float error, const edgeSet_t &grid2) {
  bool copied = false;
  for (int e = 0; e < grid2.count; e++) {
    const gridEdge_t &edge = grid2.edges[e];
    for (int l = 1; l < edge.Length() - 1; l++) {
      if (!PointsMatch(point, edge.Point(l))) continue;
      edge.Errors()[l] = error;
      copied = true;
    }
  }
  return copied;
}

bool ShareErrors(gridSurface_t *grid1, gridSurface_t *grid2) {
  bool copied = false;
  edgeSet_t from = UnmergedEdges(grid1), to = UnmergedEdges(grid2);
  for (int e = 0; e < from.count; e++) {
    const gridEdge_t &edge = from.edges[e];
    for (int k = 1; k < edge.Length() - 1; k++)
      copied |= CopyMatchingErrors(edge.Point(k), edge.Errors()[k], to);
  }
  return copied;
}

// Every grid of grid1's group from surface `start` on that shares edge
// points with it takes its errors and passes them on in turn, depth first.
// Each grid is passed on once, so the walk is as deep as the grids are many
// at most; it keeps its own stack rather than the machine's.
void ShareGridLodErrorsFrom(int start, gridSurface_t *first) {
  struct pending_t {
    gridSurface_t *grid;
    int next;
  };
  std::vector<pending_t> stack = {{first, start}};
  while (!stack.empty()) {
    pending_t &top = stack.back();
    if (top.next >= worldData.numSurfaces) {
      stack.pop_back();
      continue;
    }
    gridSurface_t *grid1 = top.grid, *grid2 = GridOf(top.next++);
    if (!grid2 || grid2->lodShared == 2 || !SameLodGroup(grid1, grid2)) continue;
    if (!ShareErrors(grid1, grid2)) continue;
    grid2->lodShared = 2;
    stack.push_back({grid2, start});
  }
}

}  // namespace

gridSurface_t *R_TessellatePatch(int width, int height, const mapDrawVert_t *points) {
  workGrid_t work, *g = &work;
  g->width = width;
  g->height = height;
  for (int r = 0; r < height; r++)
    for (int q = 0; q < width; q++) g->v[r][q] = points[r * width + q];
  float subdivisions = Orv_atof(ri.Cvar_StringValue("r_subdivisions"));
  for (int pass = 0; pass < 2; pass++) {
    SubdivideColumns(*g, pass, subdivisions);
    Transpose(*g);
  }
  PlaceOnCurve(*g);
  RemoveStraightColumns(*g);
  RemoveStraightRows(*g);
  MakeWide(*g);
  ComputeGridNormals(*g);
  return AllocGridSurface(*g);
}

void R_FreeGridSurface(gridSurface_t *grid) {
  ri.Z_Free(grid->columnErrors);
  ri.Z_Free(grid->rowErrors);
  ri.Z_Free(grid);
}

gridSurface_t *R_GridAddColumn(gridSurface_t *grid, int column, int row, const vec3_t point,
                               float lodError) {
  if (grid->width + 1 > MAX_GRID_SIZE) return nullptr;
  workGrid_t work, *g = &work;
  LoadWorkGrid(grid, *g);
  const mapDrawVert_t *verts = GridVerts(grid);
  g->width = grid->width + 1;
  for (int i = 0, old = 0; i < g->width; i++) {
    if (i == column) {
      for (int r = 0; r < g->height; r++) {
        g->v[r][i] = {};
        AverageVert(verts[r * grid->width + column - 1], verts[r * grid->width + column],
                    &g->v[r][i]);
        if (r == row) Vector_Copy(point, g->v[r][i].xyz);
      }
      g->errors[0][i] = lodError;
      continue;
    }
    for (int r = 0; r < g->height; r++) g->v[r][i] = verts[r * grid->width + old];
    g->errors[0][i] = grid->columnErrors[old++];
  }
  return ReplaceGrid(grid, *g);
}

gridSurface_t *R_GridAddRow(gridSurface_t *grid, int row, int column, const vec3_t point,
                            float lodError) {
  if (grid->height + 1 > MAX_GRID_SIZE) return nullptr;
  workGrid_t work, *g = &work;
  LoadWorkGrid(grid, *g);
  const mapDrawVert_t *verts = GridVerts(grid);
  g->height = grid->height + 1;
  for (int i = 0, old = 0; i < g->height; i++) {
    if (i == row) {
      for (int q = 0; q < g->width; q++) {
        g->v[i][q] = {};
        AverageVert(verts[(row - 1) * grid->width + q], verts[row * grid->width + q], &g->v[i][q]);
        if (q == column) Vector_Copy(point, g->v[i][q].xyz);
      }
      g->errors[1][i] = lodError;
      continue;
    }
    for (int q = 0; q < g->width; q++) g->v[i][q] = verts[old * grid->width + q];
    g->errors[1][i] = grid->rowErrors[old++];
  }
  return ReplaceGrid(grid, *g);
}

void R_StitchPatchCracks() {
  int stitched = 0;
  for (bool started = true; started;) {
    started = false;
    for (int i = 0; i < worldData.numSurfaces; i++) {
      gridSurface_t *grid1 = GridOf(i);
      if (!grid1 || grid1->stitchVisited) continue;
      grid1->stitchVisited = 1;
      started = true;
      for (int j = 0; j < worldData.numSurfaces; j++) {
        gridSurface_t *grid2 = GridOf(j);
        if (!grid2 || !SameLodGroup(GridOf(i), grid2)) continue;
        while (StitchGridPair(i, j)) stitched++;
      }
    }
  }
  ri.RendererPrint(PRINT_ALL, "stitched %d LoD cracks\n", stitched);
}

void R_ShareGridLodErrors() {
  for (int i = 0; i < worldData.numSurfaces; i++) {
    gridSurface_t *grid = GridOf(i);
    if (!grid || grid->lodShared) continue;
    grid->lodShared = 2;
    ShareGridLodErrorsFrom(i + 1, grid);
  }
}

void R_MoveGridsToHunk() {
  for (int i = 0; i < worldData.numSurfaces; i++) {
    gridSurface_t *grid = GridOf(i);
    if (!grid) continue;
    int size = (int)sizeof(gridSurface_t) + grid->width * grid->height * (int)sizeof(mapDrawVert_t);
    auto *copy = (gridSurface_t *)ri.Hunk_Alloc(size, HUNK_LOW);
    memcpy(copy, grid, size);
    copy->columnErrors = (float *)ri.Hunk_Alloc(grid->width * 4, HUNK_LOW);
    copy->rowErrors = (float *)ri.Hunk_Alloc(grid->height * 4, HUNK_LOW);
    memcpy(copy->columnErrors, grid->columnErrors, grid->width * 4);
    memcpy(copy->rowErrors, grid->rowErrors, grid->height * 4);
    R_FreeGridSurface(grid);
    worldData.surfaces[i].surface = &copy->kind;
  }
  gridsInZone = false;
}

void R_FreeZoneGrids() {
  if (!gridsInZone) return;
  for (int i = 0; i < worldData.numSurfaces && worldData.surfaces; i++) {
    if (gridSurface_t *grid = GridOf(i)) {
      R_FreeGridSurface(grid);
      worldData.surfaces[i].surface = nullptr;
    }
  }
  gridsInZone = false;
}
