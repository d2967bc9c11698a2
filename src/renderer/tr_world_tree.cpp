// The world's structure for drawing: planes, fog volumes, the leaf-surface
// lists, the node tree, brush submodels, cluster visibility and the light
// grid. Maps arrive from servers, so every number that names a record is
// checked before it is followed; sums are formed in 64 bits.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "renderer/tr_image.h"
#include "renderer/tr_local.h"
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

namespace {

constexpr int MAX_LEAF_AREA = 255;         // the scene's area mask holds 256 areas
constexpr int MAX_WORLD_CLUSTERS = 65536;  // as the collision model allows
constexpr int ALL_VISIBLE_ROW_ALIGN = 64;

// Needs an exact +1 component: (0,1,0) gives 1, while (0,-1,0) gives 3, as any slanted normal
// does.
int PlaneType(const float normal[3]) {
  for (int axis = 0; axis < 3; axis++)
    if (normal[axis] == 1.0f) return axis;
  return 3;
}

// The planes must be loaded before the fogs and nodes that come through here.
plane_t *CheckedPlane(int32_t planeNum, const char *step) {
  if (planeNum < 0 || planeNum >= worldData.numPlanes)
    R_WorldLoadError("%s: bad planeNum: %i", step, planeNum);
  return &worldData.planes[planeNum];
}

void BoundsFromInts(const int32_t mins[3], const int32_t maxs[3], vec3_t bounds[2]) {
  for (int a = 0; a < 3; a++) {
    bounds[0][a] = (float)mins[a];
    bounds[1][a] = (float)maxs[a];
  }
}

// The fog's colour: the shader's, greyed by a positive r_mapGreyScale only,
// then scaled by the identity light.
void FogColour(worldFog_t *fog) {
  vec3_t colour;
  Vector_Copy(fog->parms.color, colour);
  float grey = r_mapGreyScale->value;
  // At 0.5, pure red (1,0,0) has a weighted luminance of 0.1063 and becomes about (0.606, 0.106,
  // 0.106). Zero or a negative value leaves the colour alone.
  if (grey > 0) {
    float lum = (0.2126f * colour[0] + 0.7152f * colour[1] + 0.0722f * colour[2]) * grey;
    for (float &c : colour) c = c * (1 - grey) + lum;
  }
  for (int c = 0; c < 3; c++) {
    // The float colour is derived from the truncated byte, so both forms agree: with an identity
    // light of 1, 0.5 becomes 127 and then about 0.498.
    fog->colour[c] = (byte)Float_TruncToInt(colour[c] * tr.identityLight * 255);
    fog->colourFloat[c] = fog->colour[c] / 255.0f;
  }
  fog->colour[3] = 255;
  fog->colourFloat[3] = 1;
}

// Brush and side lumps with their record counts, needed only while fogs load.
struct fogLumps_t {
  const byte *brushes, *sides;
  int32_t numBrushes, numSides;
};

const plane_t *FogSidePlane(const fogLumps_t &lumps, int64_t side) {
  return CheckedPlane(R_LumpRecord<mapBrushSide_t>(lumps.sides, side).planeNum, "R_LoadFogs");
}

void LoadFog(const mapFog_t &in, const fogLumps_t &lumps, worldFog_t *fog) {
  fog->brushNumber = in.brushNum;
  // The unsigned comparison rejects negative numbers along with those past the end.
  if ((uint32_t)in.brushNum >= (uint32_t)lumps.numBrushes)
    R_WorldLoadError("fog brushNumber out of range");
  mapBrush_t brush = R_LumpRecord<mapBrush_t>(lumps.brushes, in.brushNum);
  // Widened as unsigned, a negative first side turns into a huge positive one, which the next
  // check refuses without any overflow.
  int64_t first = (uint32_t)brush.firstSide;
  if (first + 6 > lumps.numSides) R_WorldLoadError("fog brush sideNumber out of range");
  // The first six sides are the axial ones: -x, +x, -y, +y, -z, +z.
  for (int s = 0; s < 6; s++) {
    // The low bit of s picks minimum or maximum and the rest picks the axis. Planes face outward,
    // so a minimum is stored negated: a brush from x = -64 to 128 has distances 64 and 128 on
    // sides 0 and 1.
    float dist = FogSidePlane(lumps, first + s)->dist;
    fog->bounds[s & 1][s >> 1] = s & 1 ? dist : -dist;
  }
  char name[65];
  R_MapShaderName(in.shader, name);
  shaderRecord_t *shader = R_LookupOrCreateShader(name, LIGHTMAP_NONE, 1);
  fog->parms = shader->fogParms;
  FogColour(fog);
  // The floor of 1 keeps a zero or negative depth from dividing by zero or turning the scale
  // negative. A depth of 256 gives 1/2048.
  fog->depthScale = 1.0f / (std::max(1.0f, fog->parms.depthForOpaque) * 8);
  // -1 means that the fog names no visible side, so no side plane is set.
  if (in.visibleSide == -1) return;
  int64_t side = first + in.visibleSide;
  // A bad offset costs the fog only its side plane; the bounds and colour set above stay in use.
  if (side < 0 || side >= lumps.numSides) {
    ri.RendererPrint(PRINT_WARNING, "bad fog side offset %i\n", (int32_t)(uint32_t)side);
    return;
  }
  const plane_t *plane = FogSidePlane(lumps, side);
  fog->hasSidePlane = 1;
  // Normal and distance are both negated, which keeps the plane in place but turns it to face the
  // other way.
  for (int a = 0; a < 3; a++) fog->sidePlane[a] = -plane->normal[a];
  fog->sidePlane[3] = -plane->dist;
}

// Entry 0 is the root. Every node is reached at most once, so the tree has
// no loop, and no deeper than MAX_WORLD_TREE_DEPTH; parents are set on the
// way down.
void LinkNodeParents() {
  const char *step = "R_LoadNodesAndLeafs";
  if (!worldData.numNodes) return;
  std::vector<bool> reached((size_t)worldData.numInnerNodes);
  // An explicit stack with the root at depth 1, so a deep tree from a map cannot exhaust the call
  // stack.
  std::vector<std::pair<worldNode_t *, int>> pending = {{worldData.nodes, 1}};
  // Marked up front, so a node that names entry 0 as its child is refused as a loop.
  if (worldData.numInnerNodes) reached[0] = true;
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    // Leafs are not followed. LoadLeaf does not write contents, so this relies on the allocation
    // leaving a value other than -1 there.
    if (node->contents != -1) continue;
    if (depth > MAX_WORLD_TREE_DEPTH)
      R_WorldLoadError("%s: node tree deeper than %i", step, MAX_WORLD_TREE_DEPTH);
    for (worldNode_t *child : node->children) {
      child->parent = node;
      if (child->contents != -1) continue;
      // Stays within the reached array because inner nodes, the only entries with contents -1,
      // come first in the node array.
      size_t index = (size_t)(child - worldData.nodes);
      if (reached[index]) R_WorldLoadError("%s: node %i is reached twice", step, (int)index);
      reached[index] = true;
      pending.push_back({child, depth + 1});
    }
  }
}

// Child pointers are set from numbers alone, so a child may be named before it has been loaded
// itself.
void LoadNode(const mapNode_t &in, int index, int32_t numLeafs, worldNode_t *out) {
  const char *step = "R_LoadNodesAndLeafs";
  out->contents = -1;
  BoundsFromInts(in.mins, in.maxs, out->bounds);
  out->plane = CheckedPlane(in.planeNum, step);
  for (int side = 0; side < 2; side++) {
    int64_t child = in.children[side];
    // A child of 0 or more is an inner node; a negative one is leaf -1 - child. With 10 inner
    // nodes, -3 means leaf 2, which sits at entry 10 - 1 + 3 = 12, after the inner nodes.
    bool fits = child >= 0 ? child < worldData.numInnerNodes : -1 - child < numLeafs;
    if (!fits) R_WorldLoadError("%s: node %i has bad child %i", step, index, (int)child);
    out->children[side] = child >= 0 ? worldData.nodes + child
                                     : worldData.nodes + worldData.numInnerNodes - 1 - child;
  }
}

void LoadLeaf(const mapLeaf_t &in, int index, worldNode_t *out) {
  const char *step = "R_LoadNodesAndLeafs";
  BoundsFromInts(in.mins, in.maxs, out->bounds);
  // Only the upper end is limited: a leaf may carry a negative cluster, which is stored as it is
  // and does not raise the cluster count.
  if (in.cluster >= MAX_WORLD_CLUSTERS) R_WorldLoadError("%s: bad cluster: %i", step, in.cluster);
  if (in.area > MAX_LEAF_AREA) R_WorldLoadError("%s: bad area: %i", step, in.area);
  if (!R_RangeFits(in.firstLeafSurface, in.numLeafSurfaces, worldData.leafSurfaceCount))
    R_WorldLoadError("%s: leaf %i lists surfaces outside the lump", step, index);
  out->cluster = in.cluster;
  out->area = in.area;
  // Tracks the highest cluster plus one, so cluster 41 gives at least 42. The visibility step
  // later compares its header with this count.
  if (in.cluster >= worldData.clusterCount) worldData.clusterCount = in.cluster + 1;
  out->firstSurface = worldData.leafSurfaces + in.firstLeafSurface;
  out->numSurfaces = in.numLeafSurfaces;
}

// The visibility header: clusterCount rows of rowBytes bytes that hold a
// bit for every cluster and fit the lump.
void CheckVisibilityHeader(int32_t clusters, int32_t rowBytes, int64_t rowsBytes) {
  const char *step = "R_LoadClusterVisibility";
  if (clusters < 0 || clusters > MAX_WORLD_CLUSTERS)
    R_WorldLoadError("%s: bad cluster count: %i", step, clusters);
  // A row needs one bit per cluster, so 100 clusters need at least 13 bytes. The products are
  // formed in 64 bits so that large header values cannot wrap past the test.
  if (rowBytes < 0 || (int64_t)rowBytes * 8 < clusters || (int64_t)clusters * rowBytes > rowsBytes)
    R_WorldLoadError("%s: bad row size: %i", step, rowBytes);
  // The count here still comes from the leafs, so they must be loaded first. It guarantees that no
  // leaf's cluster lies past the last row.
  if (worldData.clusterCount > clusters)
    R_WorldLoadError("%s: bad cluster: %i", step, worldData.clusterCount - 1);
}

// Points per axis of the grid over submodel 0; false when a cell size is
// not positive or an axis has no point.
bool GridLayout() {
  // The caller makes sure that submodels exist before this is read.
  const worldSubmodel_t &world = worldData.submodels[0];
  for (int j = 0; j < 3; j++) {
    float size = worldData.gridCellSize[j];
    // Written as a negation so that a NaN fails too.
    if (!(size > 0)) return false;
    worldData.gridInverseCellSize[j] = 1 / size;
    // Grid points lie on multiples of the cell size inside the bounds. With size 64 and bounds
    // -100 to 200, the origin is -64, the top is 192 and the count is 256 / 64 + 1 = 5.
    worldData.gridOrigin[j] = size * ceilf(world.bounds[0][j] / size);
    float top = size * floorf(world.bounds[1][j] / size);
    double count = (double)((top - worldData.gridOrigin[j]) / size + 1);
    // Both ends are checked before the cast, since converting an out-of-range or NaN value to an
    // integer is undefined.
    if (!(count >= 1) || count > INT32_MAX) return false;
    worldData.gridCounts[j] = (int32_t)count;
  }
  return true;
}

// Grid points in 64 bits, or -1 when more than any lump can hold.
int64_t GridPoints() {
  int64_t points = 1;
  for (int32_t count : worldData.gridCounts) {
    points *= count;
    // Checked after each factor, so the running product is below 2^31 before the next
    // multiplication and cannot overflow 64 bits.
    if (points > INT32_MAX) return -1;
  }
  return points;
}

}  // namespace

// A name may fill all 64 bytes with no terminator; the extra byte in the output guarantees one.
void R_MapShaderName(const char (&in)[64], char (&out)[65]) {
  memcpy(out, in, sizeof(in));
  out[64] = '\0';
}

void R_LoadPlanes(const mapLump_t &lump) {
  const byte *data = R_WorldLump(lump, sizeof(mapPlane_t), "R_LoadPlanes", &worldData.numPlanes);
  worldData.planes = (plane_t *)ri.Hunk_Alloc(worldData.numPlanes * (int)sizeof(plane_t), HUNK_LOW);
  for (int i = 0; i < worldData.numPlanes; i++) {
    mapPlane_t in = R_LumpRecord<mapPlane_t>(data, i);
    plane_t &out = worldData.planes[i];
    Vector_Copy(in.normal, out.normal);
    out.dist = in.dist;
    out.type = (byte)PlaneType(in.normal);
    Plane_ComputeSignBits(&out);
  }
}

void R_LoadFogs(const mapLump_t &fogs, const mapLump_t &brushes, const mapLump_t &sides) {
  const char *step = "R_LoadFogs";
  int32_t count;
  const byte *data = R_WorldLump(fogs, sizeof(mapFog_t), step, &count);
  // A larger fog number would spill into the sort key's other fields.
  if (count > MAX_WORLD_FOGS)
    R_WorldLoadError("%s: %i fogs exceed the limit of %i", step, count, MAX_WORLD_FOGS);
  // One more than the file holds, because entry 0 means no fog. Without any fogs that entry is the
  // whole array, and the brush and side lumps are not touched.
  worldData.numFogs = count + 1;
  worldData.fogs =
      (worldFog_t *)ri.Hunk_Alloc(worldData.numFogs * (int)sizeof(worldFog_t), HUNK_LOW);
  if (!count) return;
  fogLumps_t lumps;
  lumps.brushes = R_WorldLump(brushes, sizeof(mapBrush_t), step, &lumps.numBrushes);
  lumps.sides = R_WorldLump(sides, sizeof(mapBrushSide_t), step, &lumps.numSides);
  for (int i = 0; i < count; i++)
    LoadFog(R_LumpRecord<mapFog_t>(data, i), lumps, &worldData.fogs[i + 1]);
}

void R_LoadMarksurfaces(const mapLump_t &lump) {
  const char *step = "R_LoadMarksurfaces";
  const byte *data = R_WorldLump(lump, 4, step, &worldData.leafSurfaceCount);
  // Surface numbers become pointers here, so the surfaces must be loaded first. Leafs then refer
  // to ranges of this list.
  worldData.leafSurfaces = (worldSurface_t **)ri.Hunk_Alloc(
      worldData.leafSurfaceCount * (int)sizeof(worldSurface_t *), HUNK_LOW);
  for (int i = 0; i < worldData.leafSurfaceCount; i++) {
    int32_t surface = R_LumpRecord<int32_t>(data, i);
    if (surface < 0 || surface >= worldData.numSurfaces)
      R_WorldLoadError("%s: bad surface number %i", step, surface);
    worldData.leafSurfaces[i] = &worldData.surfaces[surface];
  }
}

void R_LoadNodesAndLeafs(const mapLump_t &nodes, const mapLump_t &leafs) {
  const char *step = "R_LoadNodesAndLeafs";
  int32_t numLeafs;
  const byte *nodeData = R_WorldLump(nodes, sizeof(mapNode_t), step, &worldData.numInnerNodes);
  const byte *leafData = R_WorldLump(leafs, sizeof(mapLeaf_t), step, &numLeafs);
  // Inner nodes and leafs share one array, inner nodes first; the child numbering in LoadNode
  // depends on that order.
  worldData.numNodes = worldData.numInnerNodes + numLeafs;
  worldData.nodes =
      (worldNode_t *)ri.Hunk_Alloc(worldData.numNodes * (int)sizeof(worldNode_t), HUNK_LOW);
  for (int i = 0; i < worldData.numInnerNodes; i++)
    LoadNode(R_LumpRecord<mapNode_t>(nodeData, i), i, numLeafs, &worldData.nodes[i]);
  worldNode_t *leafNodes = worldData.nodes + worldData.numInnerNodes;
  for (int i = 0; i < numLeafs; i++)
    LoadLeaf(R_LumpRecord<mapLeaf_t>(leafData, i), i, &leafNodes[i]);
  // Runs after both loops because it reads every child's contents and children.
  LinkNodeParents();
}

void R_LoadSubmodels(const mapLump_t &lump) {
  const char *step = "R_LoadSubmodels";
  int32_t count;
  const byte *data = R_WorldLump(lump, sizeof(mapModel_t), step, &count);
  // worldData.submodels then stays unset, which R_BuildLightGrid tests for.
  if (!count) return;  // no world model: no light grid either
  worldData.submodels =
      (worldSubmodel_t *)ri.Hunk_Alloc(count * (int)sizeof(worldSubmodel_t), HUNK_LOW);
  for (int i = 0; i < count; i++) {
    mapModel_t in = R_LumpRecord<mapModel_t>(data, i);
    // The range is checked before firstSurface is turned into a pointer into the surface array.
    if (!R_RangeFits(in.firstSurface, in.numSurfaces, worldData.numSurfaces))
      R_WorldLoadError("%s: model %i lists surfaces outside the lump", step, i);
    modelRecord_t *model = R_AllocModel();
    if (!model) R_WorldLoadError("R_LoadSubmodels: R_AllocModel() failed");
    worldSubmodel_t &out = worldData.submodels[i];
    model->kind = MOD_BRUSH;
    model->brushModel = &out;
    // Submodels are named by their place in the lump, "*0", "*1" and so on, with "*0" the world
    // that the light grid is laid over.
    snprintf(model->name, sizeof(model->name), "*%d", i);
    Vector_Copy(in.mins, out.bounds[0]);
    Vector_Copy(in.maxs, out.bounds[1]);
    out.firstSurface = worldData.surfaces + in.firstSurface;
    out.numSurfaces = in.numSurfaces;
  }
}

void R_LoadClusterVisibility(const mapLump_t &lump) {
  const char *step = "R_LoadClusterVisibility";
  int32_t length;
  const byte *data = R_WorldLump(lump, 1, step, &length);
  if (length) {
    // The header is two 32-bit numbers, cluster count and bytes per row, and the rows start at
    // byte 8.
    if (length < 8) R_WorldLoadError("%s(): funny lump size in %s", step, worldData.name);
    int32_t clusters = R_LumpRecord<int32_t>(data, 0);
    int32_t rowBytes = R_LumpRecord<int32_t>(data, 1);
    CheckVisibilityHeader(clusters, rowBytes, length - 8);
    // Replaces the count gathered from the leafs. With an empty lump that count stays and no
    // visibility rows are set.
    worldData.clusterCount = clusters;
    worldData.rowBytes = rowBytes;
    // External visibility takes the place of the lump's rows, but it is still read with the lump's
    // cluster count and row size.
    if (tr.externalVis) {
      worldData.vis = tr.externalVis;
    } else {
      byte *copy = (byte *)ri.Hunk_Alloc(length - 8, HUNK_LOW);
      memcpy(copy, data + 8, (size_t)length - 8);
      worldData.vis = copy;
    }
  }
  // Long enough for a row of the leafs' clusters and for one of the lump's.
  int bytes = worldData.clusterCount ? std::max(worldData.clusterCount, worldData.rowBytes) : 0;
  // Rounds up to a multiple of 64: 65 becomes 128, 64 stays 64 and 0 stays 0.
  bytes = (bytes + ALL_VISIBLE_ROW_ALIGN - 1) / ALL_VISIBLE_ROW_ALIGN * ALL_VISIBLE_ROW_ALIGN;
  worldData.allVisibleRow = (byte *)ri.Hunk_Alloc(bytes, HUNK_LOW);
  // With every bit set, the row shows each cluster as visible.
  memset(worldData.allVisibleRow, 0xff, (size_t)bytes);
}

void R_BuildLightGrid(const mapLump_t &lump) {
  if (!worldData.submodels) return;
  // GridLayout must succeed first, as GridPoints multiplies the counts it stores.
  int64_t points = GridLayout() ? GridPoints() : -1;
  // The lump must hold exactly 8 bytes per point: a grid of 5 x 5 x 3 needs 600. A mismatch is
  // only a warning, and the map loads without grid samples.
  if (points < 0 || points * 8 != lump.length) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: light grid mismatch\n");
    return;
  }
  int32_t count;
  const byte *data = R_WorldLump(lump, 8, "R_BuildLightGrid", &count);
  worldData.gridSamples = (byte *)ri.Hunk_Alloc(lump.length, HUNK_LOW);
  memcpy(worldData.gridSamples, data, (size_t)lump.length);
  for (int i = 0; i < count; i++) {
    byte *point = worldData.gridSamples + i * 8;
    // Shifted in the hunk copy, not in the lump. Each sample holds two colours, one starting at
    // byte 0 and one at byte 3.
    R_ShiftMapColour(point, point);
    R_ShiftMapColour(point + 3, point + 3);
  }
}
