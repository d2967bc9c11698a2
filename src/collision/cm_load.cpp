// Loading the world map's clip data into the collision map, the temporary
// box model and the clip-handle rule. Maps arrive from servers, so every
// number the file holds is checked before anything is read or written on its
// account; sums are formed in 64 bits.
#include <climits>
#include <cstring>
#include <vector>

#include "collision/cm_local.h"
#include "collision/cm_patch.h"
#include "core/hash.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/strings.h"
#include "filesystem/fs.h"

clipWorld_t cm;
cmVars_t cmVars;

namespace {

clipModel_t boxModel;  // the temporary model behind both temporary handles

constexpr int kBoxContents = CONTENTS_BODY;

// The file being loaded.
struct mapFile_t {
  // The name serves error messages only. The data belongs to the caller and is not freed through
  // this struct.
  const char *name;
  const byte *data;
  mapHeader_t header;
};

// Copies the record out with memcpy because a lump may start at any byte offset, where a direct
// cast could read misaligned data. The index is not checked here; callers stay below RecordCount
// or test the range first.
template <typename T>
T ReadRecord(const byte *lump, int64_t index) {
  T record;
  memcpy(&record, lump + index * (int64_t)sizeof(T), sizeof(T));
  return record;
}

const byte *LumpData(const mapFile_t &file, int lump) {
  return file.data + file.header.lumps[lump].offset;
}

// Number of whole records in a lump; a partial record is a drop error.
int RecordCount(const mapFile_t &file, int lump, int recordSize, const char *step) {
  int length = file.header.lumps[lump].length;
  if (length % recordSize) Com_Raise(ERROR_DROP, "%s: funny lump size", step);
  return length / recordSize;
}

// Cleared level memory for count elements (count checked in 64 bits).
template <typename T>
T *LevelAlloc(int64_t count, const char *step) {
  int64_t bytes = count * (int64_t)sizeof(T);
  // The limit stays 64 bytes under INT_MAX because the allocator takes an int. The caller widens
  // its count before adding spare entries, so that the sum cannot wrap on the way in.
  if (count < 0 || bytes > INT_MAX - 64) Com_Raise(ERROR_DROP, "%s: lump too large", step);
  return (T *)Hunk_Alloc((int)(bytes ? bytes : 1), HUNK_HIGH);
}

// first .. first + count - 1 lies within 0 .. total - 1.
bool RangeFits(int64_t first, int64_t count, int64_t total) {
  // The 64-bit parameters keep the sum from wrapping: first 2147483647 with count 1 gives
  // 2147483648 and fails against any int total. An empty range may begin right at total.
  return first >= 0 && count >= 0 && first + count <= total;
}

void CheckShaderNum(int shaderNum, const char *step) {
  if (shaderNum < 0 || shaderNum >= cm.numShaders) {
    Com_Raise(ERROR_DROP, "%s: bad shaderNum: %i", step, shaderNum);
  }
}

plane_t *PlaneFor(int planeNum, const char *step) {
  if (planeNum < 0 || planeNum >= cm.numPlanes) {
    Com_Raise(ERROR_DROP, "%s: bad planeNum: %i", step, planeNum);
  }
  return &cm.planes[planeNum];
}

// Runs before the other steps because CheckShaderNum tests against cm.numShaders, and brush sides,
// brushes and patches all take their flags from this table.
void CMod_LoadShaders(const mapFile_t &file) {
  const char *step = "CMod_LoadShaders";
  int count = RecordCount(file, LUMP_SHADERS, sizeof(mapShader_t), step);
  if (count < 1) Com_Raise(ERROR_DROP, "%s: map with no shaders", step);
  cm.shaders = LevelAlloc<mapShader_t>(count, step);
  cm.numShaders = count;
  memcpy(cm.shaders, LumpData(file, LUMP_SHADERS), (size_t)count * sizeof(mapShader_t));
}

// Besides the leafs this derives the cluster and area counts, which the file does not state here,
// from the highest numbers in use. The brush and surface ranges are copied unchecked; the next two
// steps test them once their lump sizes are known.
void CMod_LoadLeafs(const mapFile_t &file) {
  const char *step = "CMod_LoadLeafs";
  int count = RecordCount(file, LUMP_LEAFS, sizeof(mapLeaf_t), step);
  if (count < 1) Com_Raise(ERROR_DROP, "%s: map with no leafs", step);
  cm.leafs = LevelAlloc<clipLeaf_t>(count, step);
  cm.numLeafs = count;
  for (int i = 0; i < count; i++) {
    mapLeaf_t in = ReadRecord<mapLeaf_t>(LumpData(file, LUMP_LEAFS), i);
    // -1 is accepted as a leaf with no cluster, and likewise for the area below, so readers of
    // these fields have to expect it.
    if (in.cluster < -1 || in.cluster >= MAX_MAP_CLUSTERS) {
      Com_Raise(ERROR_DROP, "%s: bad cluster: %i", step, in.cluster);
    }
    if (in.area < -1 || in.area >= MAX_MAP_AREAS) {
      Com_Raise(ERROR_DROP, "%s: bad area: %i", step, in.area);
    }
    cm.leafs[i] = {in.cluster,          in.area,           in.firstLeafBrush, in.numLeafBrushes,
                   in.firstLeafSurface, in.numLeafSurfaces};
    // The count is the highest number plus one: a leaf in cluster 41 raises it to 42, while -1
    // never raises it.
    if (in.cluster >= cm.numClusters) cm.numClusters = in.cluster + 1;
    if (in.area >= cm.numAreas) cm.numAreas = in.area + 1;
  }
  // An area mask has at least one byte, so a map without areas has area 0.
  if (cm.numAreas < 1) cm.numAreas = 1;
  cm.areas = LevelAlloc<clipArea_t>(cm.numAreas, step);
  // One counter for each ordered pair of areas, hence the square, formed in 64 bits before
  // LevelAlloc checks it.
  cm.areaPortals = LevelAlloc<int>((int64_t)cm.numAreas * cm.numAreas, step);
}

void CMod_LoadLeafBrushes(const mapFile_t &file) {
  const char *step = "CMod_LoadLeafBrushes";
  int count = RecordCount(file, LUMP_LEAFBRUSHES, 4, step);
  // The extra entry is for the temporary box; CM_InitBoxHull stores the box brush's number in it.
  // numLeafBrushes leaves it out.
  cm.leafBrushes = LevelAlloc<int>((int64_t)count + 1, step);
  cm.numLeafBrushes = count;
  memcpy(cm.leafBrushes, LumpData(file, LUMP_LEAFBRUSHES), (size_t)count * 4);
  // Only the ranges are checked here. The brush numbers inside the list wait for
  // RepairLeafBrushes, as the brushes are not loaded yet.
  for (int i = 0; i < cm.numLeafs; i++) {
    const clipLeaf_t &leaf = cm.leafs[i];
    if (!RangeFits(leaf.firstLeafBrush, leaf.numLeafBrushes, count)) {
      Com_Raise(ERROR_DROP, "%s: leaf %i lists brushes outside the lump", step, i);
    }
  }
}

// Checks the leafs' ranges only. The surface numbers themselves are tested by
// CheckLeafSurfaceEntries once CMod_LoadPatches knows how many surfaces there are.
void CMod_LoadLeafSurfaces(const mapFile_t &file) {
  const char *step = "CMod_LoadLeafSurfaces";
  int count = RecordCount(file, LUMP_LEAFSURFACES, 4, step);
  cm.leafSurfaces = LevelAlloc<int>(count, step);
  cm.numLeafSurfaces = count;
  memcpy(cm.leafSurfaces, LumpData(file, LUMP_LEAFSURFACES), (size_t)count * 4);
  for (int i = 0; i < cm.numLeafs; i++) {
    const clipLeaf_t &leaf = cm.leafs[i];
    if (!RangeFits(leaf.firstLeafSurface, leaf.numLeafSurfaces, count)) {
      Com_Raise(ERROR_DROP, "%s: leaf %i lists surfaces outside the lump", step, i);
    }
  }
}

// Only an exact +1 component makes a plane axial. A normal of (0, 0, 1) gives 2, while (0, 0, -1)
// and slanted normals give 3.
int PlaneTypeFor(const float normal[3]) {
  for (int axis = 0; axis < 3; axis++) {
    if (normal[axis] == 1.0f) return axis;
  }
  return 3;
}

void CMod_LoadPlanes(const mapFile_t &file) {
  const char *step = "CMod_LoadPlanes";
  int count = RecordCount(file, LUMP_PLANES, sizeof(mapPlane_t), step);
  if (count < 1) Com_Raise(ERROR_DROP, "%s: map with no planes", step);
  // The BOX_PLANES entries behind the map's planes belong to the temporary box. numPlanes excludes
  // them, so PlaneFor refuses a file that names one.
  cm.planes = LevelAlloc<plane_t>((int64_t)count + BOX_PLANES, step);
  cm.numPlanes = count;
  for (int i = 0; i < count; i++) {
    mapPlane_t in = ReadRecord<mapPlane_t>(LumpData(file, LUMP_PLANES), i);
    plane_t &out = cm.planes[i];
    Vector_Copy(in.normal, out.normal);
    out.dist = in.dist;
    out.type = (byte)PlaneTypeFor(in.normal);
    Plane_ComputeSignBits(&out);
  }
}

void CMod_LoadBrushSides(const mapFile_t &file) {
  const char *step = "CMod_LoadBrushSides";
  int count = RecordCount(file, LUMP_BRUSHSIDES, sizeof(mapBrushSide_t), step);
  cm.brushSides = LevelAlloc<clipBrushSide_t>((int64_t)count + BOX_BRUSH_SIDES, step);
  cm.numBrushSides = count;
  for (int i = 0; i < count; i++) {
    mapBrushSide_t in = ReadRecord<mapBrushSide_t>(LumpData(file, LUMP_BRUSHSIDES), i);
    clipBrushSide_t &out = cm.brushSides[i];
    // Sides keep a pointer into cm.planes, so the planes must be loaded first and that array must
    // not be moved afterwards.
    out.plane = PlaneFor(in.planeNum, step);
    CheckShaderNum(in.shaderNum, step);
    out.shaderNum = in.shaderNum;
    out.surfaceFlags = cm.shaders[in.shaderNum].surfaceFlags;
  }
}

void CMod_LoadBrushes(const mapFile_t &file) {
  const char *step = "CMod_LoadBrushes";
  int count = RecordCount(file, LUMP_BRUSHES, sizeof(mapBrush_t), step);
  // The spare brush at index numBrushes becomes the temporary box.
  cm.brushes = LevelAlloc<clipBrush_t>((int64_t)count + 1, step);
  cm.numBrushes = count;
  for (int i = 0; i < count; i++) {
    mapBrush_t in = ReadRecord<mapBrush_t>(LumpData(file, LUMP_BRUSHES), i);
    // An accepted range lets out.sides be used as an array of numSides entries without further
    // tests.
    if (!RangeFits(in.firstSide, in.numSides, cm.numBrushSides)) {
      Com_Raise(ERROR_DROP, "%s: brush %i lists sides outside the lump", step, i);
    }
    // The bounds come from the six axial sides, so a brush has none or six.
    if (in.numSides > 0 && in.numSides < BOX_BRUSH_SIDES) {
      Com_Raise(ERROR_DROP, "%s: brush %i has %i sides", step, i, in.numSides);
    }
    CheckShaderNum(in.shaderNum, step);
    clipBrush_t &out = cm.brushes[i];
    out.sides = cm.brushSides + in.firstSide;
    out.numSides = in.numSides;
    out.shaderNum = in.shaderNum;
    out.contents = cm.shaders[in.shaderNum].contentFlags;
    // Needs sides and numSides set above, and the plane distances that CMod_LoadPlanes filled in.
    CM_BrushBoundsFromSides(&out);
  }
}

// A fresh list first .. first + count - 1 appended to a list array that
// already holds used entries; returns the list's first index.
int AppendRange(int *list, int *used, int first, int count) {
  // With 10 entries used, first 4 and count 3, entries 10 to 12 become 4, 5 and 6, used becomes 13
  // and 10 is returned. The array must already have room; nothing is checked here.
  int at = *used;
  for (int k = 0; k < count; k++) list[at + k] = first + k;
  *used += count;
  return at;
}

// Copies the map's own list entries (plus spare ones) into a new array with
// room for the inline models' lists behind them.
int *WidenList(const int *old, int oldCount, int64_t total, const char *step) {
  // The total includes the old entries. The old array is not released here, and the caller
  // replaces its pointer with the result.
  int *list = LevelAlloc<int>(total, step);
  if (oldCount) memcpy(list, old, (size_t)oldCount * sizeof(int));
  return list;
}

// Gives every inline model a leaf of its own, so that it can be handled like a leaf of the tree.
// Leafs refer to brushes and surfaces through index lists, whereas a model names a plain range, so
// the ranges are written out as lists behind the map's own. A first pass checks all models and
// adds up the room needed, and a second fills the lists.
void CMod_LoadSubmodels(const mapFile_t &file) {
  const char *step = "CMod_LoadSubmodels";
  int count = RecordCount(file, LUMP_MODELS, sizeof(mapModel_t), step);
  if (count < 1) Com_Raise(ERROR_DROP, "%s: map with no models", step);
  if (count > MAX_SUBMODELS) Com_Raise(ERROR_DROP, "%s: MAX_SUBMODELS exceeded", step);
  // Taken from the lump length because cm.numSurfaces stays unset until CMod_LoadPatches, which
  // also rejects a partial record.
  int surfaceCount = file.header.lumps[LUMP_SURFACES].length / (int)sizeof(mapSurface_t);
  std::vector<mapModel_t> models((size_t)count);
  int64_t brushTotal = 0, surfaceTotal = 0;
  for (int i = 0; i < count; i++) {
    models[i] = ReadRecord<mapModel_t>(LumpData(file, LUMP_MODELS), i);
    const mapModel_t &in = models[i];
    if (!RangeFits(in.firstBrush, in.numBrushes, cm.numBrushes)) {
      Com_Raise(ERROR_DROP, "%s: model %i lists brushes outside the lump", step, i);
    }
    if (!RangeFits(in.firstSurface, in.numSurfaces, surfaceCount)) {
      Com_Raise(ERROR_DROP, "%s: model %i lists surfaces outside the lump", step, i);
    }
    // Model 0 gets no list of its own, so it adds nothing to the totals. 64-bit sums matter
    // because models may name overlapping ranges, and their total can then exceed the lump.
    if (i) brushTotal += in.numBrushes, surfaceTotal += in.numSurfaces;
  }
  // With 100 map entries, index 100 is the box's and the first inline list starts at 101.
  // cm.numLeafBrushes remains 100, so later steps still find the spare entry by it.
  int brushesUsed = cm.numLeafBrushes + 1;  // the box brush's spare entry stays in place
  int surfacesUsed = cm.numLeafSurfaces;
  cm.leafBrushes = WidenList(cm.leafBrushes, brushesUsed, brushesUsed + brushTotal, step);
  cm.leafSurfaces = WidenList(cm.leafSurfaces, surfacesUsed, surfacesUsed + surfaceTotal, step);
  cm.cmodels = LevelAlloc<clipModel_t>(count, step);
  cm.numSubModels = count;
  for (int i = 0; i < count; i++) {
    const mapModel_t &in = models[i];
    clipModel_t &out = cm.cmodels[i];
    for (int a = 0; a < 3; a++) {
      // Each side is widened by one unit: a model from 0 to 64 is stored as -1 to 65.
      out.mins[a] = in.mins[a] - 1;
      out.maxs[a] = in.maxs[a] + 1;
    }
    if (i == 0) continue;  // the world is reached through the tree
    out.leaf.numLeafBrushes = in.numBrushes;
    out.leaf.firstLeafBrush =
        AppendRange(cm.leafBrushes, &brushesUsed, in.firstBrush, in.numBrushes);
    out.leaf.numLeafSurfaces = in.numSurfaces;
    out.leaf.firstLeafSurface =
        AppendRange(cm.leafSurfaces, &surfacesUsed, in.firstSurface, in.numSurfaces);
  }
}

// Every node is reached at most once from the roots (node 0 first), never
// from itself, and within MAX_TREE_DEPTH levels, so every walk ends.
void CheckNodeTree(const char *step) {
  std::vector<bool> reached((size_t)cm.numNodes);
  // An explicit stack keeps a deep or looping file from exhausting the call stack before the depth
  // test catches it.
  std::vector<std::pair<int, int>> stack;  // node, depth
  // Nodes that node 0 does not lead to are walked as roots too. If node 5 is such a node and has
  // child 3, the file is refused, because 3 was reached before the walk from 5 began.
  for (int root = 0; root < cm.numNodes; root++) {
    if (reached[root]) continue;
    stack.push_back({root, 1});
    reached[root] = true;
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      if (depth > MAX_TREE_DEPTH) {
        Com_Raise(ERROR_DROP, "%s: node tree deeper than %i", step, MAX_TREE_DEPTH);
      }
      for (int child : cm.nodes[node].children) {
        // A negative child is a leaf and ends this branch.
        if (child < 0) continue;
        // Marking a node when it is pushed, not when it is popped, also catches a node whose two
        // children are the same, and one that names itself.
        if (reached[child]) Com_Raise(ERROR_DROP, "%s: node %i is reached twice", step, child);
        reached[child] = true;
        stack.push_back({child, depth + 1});
      }
    }
  }
}

void CMod_LoadNodes(const mapFile_t &file) {
  const char *step = "CMod_LoadNodes";
  int count = RecordCount(file, LUMP_NODES, sizeof(mapNode_t), step);
  if (count < 1) Com_Raise(ERROR_DROP, "%s: map has no nodes", step);
  cm.nodes = LevelAlloc<clipNode_t>(count, step);
  cm.numNodes = count;
  for (int i = 0; i < count; i++) {
    mapNode_t in = ReadRecord<mapNode_t>(LumpData(file, LUMP_NODES), i);
    clipNode_t &out = cm.nodes[i];
    out.plane = PlaneFor(in.planeNum, step);
    for (int side = 0; side < 2; side++) {
      int child = in.children[side];
      // A child of 0 or more is a node, and a negative one is leaf -1 - child: -1 means leaf 0 and
      // -5 means leaf 4. The leafs must therefore be loaded before the nodes.
      bool fits = child >= 0 ? child < count : -1 - (int64_t)child < cm.numLeafs;
      if (!fits) Com_Raise(ERROR_DROP, "%s: node %i has bad child %i", step, i, child);
      out.children[side] = child;
    }
  }
  // Comes after the loop because the walk uses the children as indices without testing their
  // range.
  CheckNodeTree(step);
}

void CMod_LoadEntityText(const mapFile_t &file) {
  int length = file.header.lumps[LUMP_ENTITIES].length;
  // The additional byte holds the terminator, since the lump's text need not end in one.
  cm.entityString = LevelAlloc<char>((int64_t)length + 1, "CMod_LoadEntityText");
  cm.numEntityChars = length;
  memcpy(cm.entityString, LumpData(file, LUMP_ENTITIES), (size_t)length);
  cm.entityString[length] = 0;
}

// One row in which every cluster sees every cluster.
void AllVisibleRow(int bytes, const char *step) {
  cm.clusterBytes = bytes;
  cm.visibility = LevelAlloc<byte>(bytes, step);
  memset(cm.visibility, 0xff, (size_t)bytes);
}

// The lump starts with two 32-bit numbers, the cluster count and the bytes per row, followed by
// the rows. A map without rows gets a single row of set bits instead, and vised is then not set,
// which tells the two cases apart.
void CMod_LoadVisRows(const mapFile_t &file) {
  const char *step = "CMod_LoadVisRows";
  int length = file.header.lumps[LUMP_VISIBILITY].length;
  if (!length) {
    // Rounds up to a multiple of 32, so 42 clusters give 64 bytes. That is more than one bit per
    // cluster needs.
    AllVisibleRow(cm.numClusters ? (cm.numClusters + 31) & ~31 : 32, step);
    return;
  }
  const byte *lump = LumpData(file, LUMP_VISIBILITY);
  // Ensures that both header numbers can be read and that length - 8 below is not negative.
  if (length < 8) Com_Raise(ERROR_DROP, "%s: funny lump size", step);
  int32_t numClusters = ReadRecord<int32_t>(lump, 0);
  int32_t clusterBytes = ReadRecord<int32_t>(lump, 1);
  if (numClusters < 0 || numClusters > MAX_MAP_CLUSTERS) {
    Com_Raise(ERROR_DROP, "%s: bad cluster count: %i", step, numClusters);
  }
  // A row needs one bit per cluster, so 42 clusters need at least 6 bytes. The product is formed
  // in 64 bits, as two large ints could otherwise wrap to a small size and pass.
  if (clusterBytes < (numClusters + 7) >> 3 || (int64_t)numClusters * clusterBytes > length - 8) {
    Com_Raise(ERROR_DROP, "%s: bad row size: %i", step, clusterBytes);
  }
  // cm.numClusters still holds the count derived from the leafs. If the lump has fewer rows, some
  // leaf's cluster would index past the visibility data.
  if (cm.numClusters > numClusters) {
    Com_Raise(ERROR_DROP, "%s: bad cluster: %i", step, cm.numClusters - 1);
  }
  // From here the lump's count applies, which may be larger than the one the leafs gave.
  cm.numClusters = numClusters;
  if (!numClusters) {
    AllVisibleRow(32, step);
    return;
  }
  cm.vised = 1;
  cm.clusterBytes = clusterBytes;
  // Copies whatever follows the two numbers, including bytes behind the last row.
  cm.visibility = LevelAlloc<byte>(length - 8, step);
  memcpy(cm.visibility, lump + 8, (size_t)length - 8);
}

// A bad entry here ends the load, unlike a bad leaf brush, which is repaired. Only the map's own
// entries are walked; the inline models' lists were built from ranges already checked against the
// surface lump.
void CheckLeafSurfaceEntries(const char *step) {
  for (int i = 0; i < cm.numLeafSurfaces; i++) {
    int surface = cm.leafSurfaces[i];
    if (surface < 0 || surface >= cm.numSurfaces) {
      Com_Raise(ERROR_DROP, "%s: bad leaf surface: %i", step, surface);
    }
  }
}

// A patch's control points become its collision facets.
clipPatch_t *LoadPatch(const mapSurface_t &in, int index, const byte *verts, int vertCount,
                       const char *step) {
  // Both come straight from the file and may be zero or negative; the test below bounds them from
  // above only.
  int width = in.patchWidth, height = in.patchHeight;
  // Each dimension first, so that the product cannot overflow.
  if (width > MAX_PATCH_VERTS || height > MAX_PATCH_VERTS ||
      (int64_t)width * height > MAX_PATCH_VERTS) {
    Com_Raise(ERROR_DROP, "%s: MAX_PATCH_VERTS", step);
  }
  CheckShaderNum(in.shaderNum, step);
  // Requiring both to be positive keeps -3 by -3 from counting as 9 points. With no points the
  // vertex range is empty and the generator is handed null.
  int numPoints = width > 0 && height > 0 ? width * height : 0;
  if (!RangeFits(in.firstVert, numPoints, vertCount)) {
    Com_Raise(ERROR_DROP, "%s: patch %i lists vertices outside the lump", step, index);
  }
  // The fixed array is large enough because numPoints was held to MAX_PATCH_VERTS above.
  vec3_t points[MAX_PATCH_VERTS];
  for (int k = 0; k < numPoints; k++) {
    mapDrawVert_t vert = ReadRecord<mapDrawVert_t>(verts, (int64_t)in.firstVert + k);
    Vector_Copy(vert.xyz, points[k]);
  }
  clipPatch_t *patch = LevelAlloc<clipPatch_t>(1, step);
  patch->contents = cm.shaders[in.shaderNum].contentFlags;
  patch->surfaceFlags = cm.shaders[in.shaderNum].surfaceFlags;
  patch->pc = CM_GeneratePatchFacets(width, height, numPoints ? points : nullptr);
  return patch;
}

void CMod_LoadPatches(const mapFile_t &file) {
  const char *step = "CMod_LoadPatches";
  int count = RecordCount(file, LUMP_SURFACES, sizeof(mapSurface_t), step);
  int vertCount = RecordCount(file, LUMP_DRAWVERTS, sizeof(mapDrawVert_t), step);
  // Starts as null pointers and is filled for patches alone, so null is how the leaf scans
  // recognise a surface that is not a patch.
  cm.surfaces = LevelAlloc<clipPatch_t *>(count, step);
  cm.numSurfaces = count;
  CheckLeafSurfaceEntries(step);
  for (int i = 0; i < count; i++) {
    mapSurface_t in = ReadRecord<mapSurface_t>(LumpData(file, LUMP_SURFACES), i);
    if (in.surfaceType != MST_PATCH) continue;
    cm.surfaces[i] = LoadPatch(in, i, LumpData(file, LUMP_DRAWVERTS), vertCount, step);
  }
}

// Entries naming no brush are pointed at brush 0.
void RepairLeafBrushes() {
  for (int i = 0; i < cm.numLeafBrushes; i++) {
    if (cm.leafBrushes[i] < 0 || cm.leafBrushes[i] >= cm.numBrushes) {
      Com_DevPrint("^3[%i] invalid leaf brush %08x\n", i, (unsigned)cm.leafBrushes[i]);
      // Index 0 is inside the array even when the map has no brushes, because one spare entry was
      // allocated. The repair has to come before CM_BuildLeafScans, which indexes cm.brushes with
      // these numbers.
      cm.leafBrushes[i] = 0;
    }
  }
}

// The box brush and its planes live in the spare entries behind the map's.
void CM_InitBoxHull() {
  boxModel.leaf.firstLeafBrush = cm.numLeafBrushes;
  boxModel.leaf.numLeafBrushes = 1;
  cm.leafBrushes[cm.numLeafBrushes] = cm.numBrushes;
  clipBrush_t *box = &cm.brushes[cm.numBrushes];
  box->numSides = BOX_BRUSH_SIDES;
  box->sides = &cm.brushSides[cm.numBrushSides];
  box->contents = kBoxContents;
  plane_t *planes = &cm.planes[cm.numPlanes];
  // Each side gets a pair of opposite planes on its axis and uses one of them: side 0 takes
  // planes[0], facing +x, and side 1 takes planes[3], facing -x. This is the reverse of the order
  // in map brushes, so CM_BrushBoundsFromSides does not apply to this brush.
  for (int i = 0; i < BOX_BRUSH_SIDES; i++) {
    int axis = i >> 1;
    plane_t &positive = planes[i * 2];
    positive = {};
    positive.normal[axis] = 1;
    positive.type = (byte)axis;
    plane_t &negative = planes[i * 2 + 1];
    negative = {};
    negative.normal[axis] = -1;
    negative.type = (byte)(3 + axis);
    Plane_ComputeSignBits(&negative);
    box->sides[i] = {&planes[i * 2 + (i & 1)], 0, 0};
  }
}

void CheckHeader(const mapFile_t &file, int length) {
  const char *step = "CM_LoadMap";
  if (file.header.version != MAP_VERSION) {
    Com_Raise(ERROR_DROP, "%s: %s has wrong version number (%i should be %i)", step, file.name,
              file.header.version, MAP_VERSION);
  }
  // Once this loop passes, each lump lies within the buffer, which LumpData and the loaders rely
  // on. The sum is widened because offset and length may both be close to INT_MAX.
  for (int i = 0; i < MAP_LUMP_COUNT; i++) {
    const mapLump_t &lump = file.header.lumps[i];
    if (lump.offset < 0 || lump.length < 0 || (int64_t)lump.offset + lump.length > length) {
      Com_Raise(ERROR_DROP, "%s: %s has wrong lump[%i] size/offset", step, file.name, i);
    }
  }
}

void RegisterVariables() {
  cmVars.noAreas = Cvar_Get("cm_noAreas", "0", CVAR_CHEAT);
  cmVars.noCurves = Cvar_Get("cm_noCurves", "0", CVAR_CHEAT);
  cmVars.playerCurveClip =
      Cvar_Get("cm_playerCurveClip", "1", CVAR_ARCHIVE | CVAR_CHEAT | CVAR_ARCHIVE_CHANGED);
}

// Frees the file buffer however the load ends.
struct FileBuffer {
  void *data = nullptr;
  ~FileBuffer() {
    if (data) FS_FreeFile(data);
  }
};

}  // namespace

// Fills cm from a map already in memory. It expects cm to be cleared, as CM_ResetMap does, since
// the leaf step only raises the cluster and area counts. The steps run in order of dependence:
// shaders and planes before sides, sides before brushes, leafs before nodes and visibility. What
// is kept is copied, so the caller may release the data afterwards.
void CM_LoadMapBuffer(const char *name, const byte *data, int length, int *checksum) {
  mapFile_t file = {name, data, {}};
  RegisterVariables();
  // The header copy and every check after it need at least this many bytes.
  if (length < (int)sizeof(mapHeader_t)) {
    Com_Raise(ERROR_DROP, "%s: %s has truncated header", "CM_LoadMap", name);
  }
  // Covers the whole buffer and is handed out before the contents are checked, so it is set even
  // if a later step raises an error.
  cm.checksum = Com_BufferChecksum(data, length);
  *checksum = cm.checksum;
  memcpy(&file.header, data, sizeof(file.header));
  CheckHeader(file, length);
  CMod_LoadShaders(file);
  CMod_LoadLeafs(file);
  CMod_LoadLeafBrushes(file);
  CMod_LoadLeafSurfaces(file);
  CMod_LoadPlanes(file);
  CMod_LoadBrushSides(file);
  CMod_LoadBrushes(file);
  CMod_LoadSubmodels(file);
  CMod_LoadNodes(file);
  CMod_LoadEntityText(file);
  CMod_LoadVisRows(file);
  CMod_LoadPatches(file);
  // The last four steps work on the complete map: the list is repaired, the box is placed behind
  // it, the scans read brushes and patches, and the area floods are computed at the end.
  RepairLeafBrushes();
  CM_InitBoxHull();
  CM_BuildLeafScans();
  CM_RecomputeAreaFloods();
}

void CM_LoadMap(const char *name, int clientLoad, int *checksum) {
  if (!name || !name[0]) Com_Raise(ERROR_DROP, "%s: NULL name", "CM_LoadMap");
  RegisterVariables();
  Com_DevPrint("%s( '%s', %i )\n", "CM_LoadMap", name, clientLoad);
  // cm.name is stored only by a load with clientLoad 0, so this shortcut applies when such a load
  // of the same map came first. A client load by itself leaves the name empty, and repeating it
  // reads the file again.
  if (clientLoad && !strcmp(name, cm.name)) {
    *checksum = cm.checksum;
    return;
  }
  CM_ResetMap();
  FileBuffer buffer;
  int length = FS_ReadFile(name, &buffer.data);
  if (!buffer.data) Com_Raise(ERROR_DROP, "%s: couldn't load %s", "CM_LoadMap", name);
  CM_LoadMapBuffer(name, (const byte *)buffer.data, length, checksum);
  FS_FreeFile(buffer.data);
  // Cleared so that the destructor does not free the buffer a second time.
  buffer.data = nullptr;
  // Stored last: a load that fails leaves the name empty from CM_ResetMap, and the next client
  // load does not mistake it for a finished map.
  if (!clientLoad) Orv_strncpyz(cm.name, name, sizeof(cm.name));
}

// Forgets the current map, including the scans that point at its data. The level memory behind cm
// is not released here. The box leaf is emptied because its brush index belonged to the old list.
void CM_ResetMap() {
  CM_DropLeafScans();
  cm = {};
  boxModel.leaf = {};  // the bounds stay until the next CM_MakeTempBox
  CM_ClearDebugPatch();
}

void CM_ResetForTests() {
  CM_ResetMap();
  cmVars = {};
  cmCounters = {};
  CM_ForgetDebugVariables();
}

// Reads the bounds off the first six sides, assumed to face -x, +x, -y, +y, -z, +z. A side facing
// -x with distance 64 bounds x at -64, hence the minus sign for the lows. The order is not
// verified here; Boxed tests it for the leaf scans. With fewer sides the bounds are cleared to
// empty.
void CM_BrushBoundsFromSides(clipBrush_t *brush) {
  if (brush->numSides < BOX_BRUSH_SIDES) {
    Bounds_Clear(brush->bounds[0], brush->bounds[1]);
    return;
  }
  for (int axis = 0; axis < 3; axis++) {
    brush->bounds[0][axis] = -brush->sides[axis * 2].plane->dist;
    brush->bounds[1][axis] = brush->sides[axis * 2 + 1].plane->dist;
  }
}

// The handle is the index itself, which is why CM_ClipHandleToModel tries the inline models first.
// Index 0, the world, is valid.
clipHandle_t CM_InlineModel(int index) {
  if (index < 0 || index >= cm.numSubModels) Com_Raise(ERROR_DROP, "CM_InlineModel: bad number");
  return index;
}

int CM_InlineModelCount() { return cm.numSubModels; }

namespace {
const clipBrush_t &BrushAt(int brush) {
  // The temporary box at index numBrushes is refused as well.
  if (brush < 0 || brush >= cm.numBrushes) Com_Raise(ERROR_DROP, "CM_Brush: bad number %i", brush);
  return cm.brushes[brush];
}
}  // namespace

int CM_BrushCount() { return cm.numBrushes; }
int CM_BrushContents(int brush) { return BrushAt(brush).contents; }
int CM_BrushSideCount(int brush) { return BrushAt(brush).numSides; }

// The plane returned lies in cm.planes and is usable only while this map stays loaded.
const plane_t *CM_BrushSidePlane(int brush, int side, int *surfaceFlags) {
  const clipBrush_t &b = BrushAt(brush);
  if (side < 0 || side >= b.numSides) Com_Raise(ERROR_DROP, "CM_BrushSidePlane: bad side %i", side);
  *surfaceFlags = b.sides[side].surfaceFlags;
  return b.sides[side].plane;
}

// The list is the one CMod_LoadSubmodels appended and belongs to cm. Model 0 yields a count of 0,
// because the world's brushes are listed by the tree's leafs.
const int *CM_InlineModelBrushes(int model, int *count) {
  const clipLeaf_t &leaf = cm.cmodels[CM_InlineModel(model)].leaf;
  *count = leaf.numLeafBrushes;
  return cm.leafBrushes + leaf.firstLeafBrush;
}
int CM_ClusterCount() { return cm.numClusters; }
// Callers get an empty text, not null, while no map is loaded.
const char *CM_MapEntityText() { return cm.entityString ? cm.entityString : ""; }

// The result may be -1, which the loader accepts.
int CM_LeafCluster(int leaf) {
  if (leaf < 0 || leaf >= cm.numLeafs) Com_Raise(ERROR_DROP, "CM_LeafCluster: bad number");
  return cm.leafs[leaf].cluster;
}

int CM_LeafArea(int leaf) {
  if (leaf < 0 || leaf >= cm.numLeafs) Com_Raise(ERROR_DROP, "CM_LeafArea: bad number");
  return cm.leafs[leaf].area;
}

// There is one temporary model, so each call replaces the previous box or capsule, and a handle
// obtained earlier then refers to the new bounds.
clipHandle_t CM_MakeTempBox(const vec3_t mins, const vec3_t maxs, int capsule) {
  Vector_Copy(mins, boxModel.mins);
  Vector_Copy(maxs, boxModel.maxs);
  // A capsule is described by the bounds alone; the box brush and its planes keep their earlier
  // values.
  if (capsule) return CLIP_TEMP_CAPSULE;
  if (!cm.planes) return CLIP_TEMP_BOX;  // no map: nothing to set up
  plane_t *planes = &cm.planes[cm.numPlanes];
  // Sets the distances of the four planes made per axis by CM_InitBoxHull. For x from -16 to 24
  // they become 24, -24, -16 and 16; the box's sides use the first and the last.
  for (int a = 0; a < 3; a++) {
    planes[a * 4 + 0].dist = maxs[a];
    planes[a * 4 + 1].dist = -maxs[a];
    planes[a * 4 + 2].dist = mins[a];
    planes[a * 4 + 3].dist = -mins[a];
  }
  clipBrush_t *box = &cm.brushes[cm.numBrushes];
  // The brush's bounds are stored directly, as its sides are not in the order that
  // CM_BrushBoundsFromSides expects.
  Vector_Copy(mins, box->bounds[0]);
  Vector_Copy(maxs, box->bounds[1]);
  return CLIP_TEMP_BOX;
}

// Inline models take the numbers below numSubModels, and the two temporary handles share boxModel.
// The model returned does not show whether box or capsule was meant, so that distinction rests
// with the handle. Any other number raises an error, with a separate message for values below
// MAX_CLIP_HANDLES.
clipModel_t *CM_ClipHandleToModel(clipHandle_t handle) {
  if (handle < 0) Com_Raise(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
  if (handle < cm.numSubModels) return &cm.cmodels[handle];
  if (handle == CLIP_TEMP_BOX || handle == CLIP_TEMP_CAPSULE) return &boxModel;
  if (handle < MAX_CLIP_HANDLES) {
    Com_Raise(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i < %i < %i", cm.numSubModels, handle,
              MAX_CLIP_HANDLES);
  }
  Com_Raise(ERROR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
}

// For inline models the result includes the unit added on each side at load, while a temporary box
// or capsule gives back exactly what was passed in.
void CM_ClipModelBounds(clipHandle_t model, vec3_t mins, vec3_t maxs) {
  const clipModel_t *cmod = CM_ClipHandleToModel(model);
  Vector_Copy(cmod->mins, mins);
  Vector_Copy(cmod->maxs, maxs);
}
