/*
 * Gathers map parts in growing lists, then flattens them into one byte string: a header with a
 * lump directory, followed by the lump bodies. The Add calls mostly return the position of the
 * record they append, and later calls use that number, so shaders, planes and brushes must exist
 * before what refers to them. BuildTree turns the world's brushes and surfaces into nodes and
 * leaves, and Build runs it on a copy when there are no nodes. Build works out the drawing boxes
 * and lump positions last, when the lists are complete. The MapFile setters then patch the
 * finished bytes in place.
 */
#include "support/map_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "collision/cm_abi.h"

namespace xorm_test {

namespace {

// Bytes per record, indexed by lump number. SetRecordInt and SetRecordFloat use it as their
// stride; an entry of 1 makes the record number a plain byte offset.
constexpr int kRecordSize[MAP_LUMP_COUNT] = {44, 1, 104, 48, 1,  40, 8, 72, 12,
                                             1,  1, 1,   4,  16, 36, 4, 4};

// Writes the object's memory as it stands, so T must have exactly the file's layout. The size
// comes from T alone, which is why callers cast plain numbers to int32_t first.
template <typename T>
void Append(std::string &out, const T &value) {
  out.append((const char *)&value, sizeof(T));
}

Vec3 Centre(const Vec3 &mins, const Vec3 &maxs) {
  return {(mins[0] + maxs[0]) * 0.5f, (mins[1] + maxs[1]) * 0.5f, (mins[2] + maxs[2]) * 0.5f};
}

// Grows the first box to hold the second. A box from 1e30 down to -1e30 is the neutral start:
// adding to it gives the other box, and adding it to another changes nothing.
void AddBounds(Vec3 &mins, Vec3 &maxs, const Vec3 &lo, const Vec3 &hi) {
  for (int a = 0; a < 3; a++) {
    mins[a] = std::min(mins[a], lo[a]);
    maxs[a] = std::max(maxs[a], hi[a]);
  }
}

// Least and greatest signed distance of the box's corners from a plane.
std::pair<float, float> CornerDistances(const Vec3 &mins, const Vec3 &maxs, const Vec3 &normal,
                                        float dist) {
  float low = 1e30f, high = -1e30f;
  for (int c = 0; c < 8; c++) {
    float d = -dist;
    // Bits 0 to 2 of c pick the corner: c = 5 (binary 101) takes the greatest x, the least y and
    // the greatest z.
    for (int a = 0; a < 3; a++) d += normal[a] * ((c >> a) & 1 ? maxs[a] : mins[a]);
    low = std::min(low, d);
    high = std::max(high, d);
  }
  return {low, high};
}

}  // namespace

// ---- MapFile ----

int32_t MapFile::LumpOffset(int lump) const {
  // The directory follows eight bytes of ident and version, with an offset and a length of four
  // bytes each per lump: lump 2 has its offset at byte 24 and its length at byte 28.
  int32_t v;
  memcpy(&v, bytes.data() + 8 + 8 * lump, 4);
  return v;
}

int32_t MapFile::LumpLength(int lump) const {
  int32_t v;
  memcpy(&v, bytes.data() + 12 + 8 * lump, 4);
  return v;
}

// The other setters all end here, so a write that would pass the end of the file throws instead of
// growing it.
void MapFile::SetInt(size_t byteOffset, int32_t value) {
  if (byteOffset + 4 > bytes.size()) throw std::out_of_range("MapFile::SetInt");
  memcpy(bytes.data() + byteOffset, &value, 4);
}

void MapFile::SetFloat(size_t byteOffset, float value) {
  int32_t bits;
  memcpy(&bits, &value, 4);
  SetInt(byteOffset, bits);
}

// Changes only the directory entry; the lump's bytes stay where they are, so the entry can be made
// to point anywhere.
void MapFile::SetLump(int lump, int32_t offset, int32_t length) {
  SetInt(8 + 8 * (size_t)lump, offset);
  SetInt(12 + 8 * (size_t)lump, length);
}

// Reads the offset from the file on each call, so it follows a lump that SetLump has redirected.
// In a lump of 12-byte records, field 4 of record 2 lies 2 * 12 + 4 = 28 bytes in.
void MapFile::SetRecordInt(int lump, int record, int fieldOffset, int32_t value) {
  SetInt((size_t)LumpOffset(lump) + (size_t)record * kRecordSize[lump] + fieldOffset, value);
}

void MapFile::SetRecordFloat(int lump, int record, int fieldOffset, float value) {
  SetFloat((size_t)LumpOffset(lump) + (size_t)record * kRecordSize[lump] + fieldOffset, value);
}

// ---- Content ----

int MapWriter::AddShader(const std::string &name, int surfaceFlags, int contents) {
  shaders_.push_back({name, surfaceFlags, contents});
  return (int)shaders_.size() - 1;
}

// Compares floats exactly, with 0 and -0 counting as equal. A plane and its opposite (normal and
// distance negated) remain two planes.
int MapWriter::AddPlane(const Vec3 &normal, float dist) {
  std::array<float, 4> plane = {normal[0], normal[1], normal[2], dist};
  auto found = std::find(planes_.begin(), planes_.end(), plane);
  if (found != planes_.end()) return (int)(found - planes_.begin());
  planes_.push_back(plane);
  return (int)planes_.size() - 1;
}

int MapWriter::AddBrush(const Vec3 &mins, const Vec3 &maxs, int shader,
                        const std::vector<BrushSide> &extraSides) {
  // The first side number must be taken before any side is appended, since a brush's sides form
  // one consecutive run.
  Brush brush = {(int)sides_.size(), 6 + (int)extraSides.size(), shader, mins, maxs};
  for (int axis = 0; axis < 3; axis++) {
    Vec3 normal = {0, 0, 0};
    normal[axis] = -1;
    // Normals point out of the box, so the low side's distance is negated: mins x = -16 gives
    // normal (-1, 0, 0) and distance 16. The order is -x, +x, -y, +y, -z, +z, and extra sides
    // start at number 6.
    sides_.push_back({AddPlane(normal, -mins[axis]), shader});
    normal[axis] = 1;
    sides_.push_back({AddPlane(normal, maxs[axis]), shader});
  }
  for (const BrushSide &side : extraSides) {
    sides_.push_back({AddPlane(side.normal, side.dist), side.shader < 0 ? shader : side.shader});
  }
  // The stored bounds remain the full box even where extra sides cut it down; the tree and the
  // drawing boxes use that larger box.
  brushes_.push_back(brush);
  return (int)brushes_.size() - 1;
}

// The side counts within the brush, in the order AddBrush made them: 5 is the +z side and 6 the
// first extra one.
void MapWriter::SetSideShader(int brush, int side, int shader) {
  sides_[brushes_[brush].firstSide + side].second = shader;
}

int MapWriter::AddPatch(int width, int height, const std::vector<Vec3> &points, int shader) {
  std::vector<DrawVert> verts;
  // Vertex colours are zero here, unlike DrawVert's default of 255, and the lightmap is 0 rather
  // than SurfaceLook's -1.
  for (const Vec3 &p : points) verts.push_back({p, {0, 0}, {0, 0}, {0, 0, 0}, {0, 0, 0, 0}});
  SurfaceLook look;
  look.shader = shader;
  look.lightmap = 0;
  return AddPatch(width, height, verts, look);
}

int MapWriter::AddPatch(int width, int height, const std::vector<DrawVert> &points,
                        const SurfaceLook &look) {
  Surface surface = {look.shader, 0, width, height, {}, {}};
  surface.kind = MST_PATCH;
  surface.lightmap = look.lightmap;
  surface.fog = look.fog;
  int index = AddDrawn(surface, points, {});
  // A patch carries its LOD box in the first two vectors. They are filled after AddDrawn because
  // that is what computes the bounds.
  surfaces_[index].vectors[0] = surfaces_[index].mins;
  surfaces_[index].vectors[1] = surfaces_[index].maxs;
  return index;
}

void MapWriter::SetPatchLodBounds(int surface, const Vec3 &mins, const Vec3 &maxs) {
  surfaces_[surface].vectors[0] = mins;
  surfaces_[surface].vectors[1] = maxs;
}

// Appends vertices and indexes to the lists shared by all surfaces and records where each run
// starts. Index values are stored as given, relative to the surface's own first vertex.
int MapWriter::AddDrawn(Surface surface, const std::vector<DrawVert> &verts,
                        const std::vector<int> &indexes) {
  surface.firstVert = (int)verts_.size();
  surface.numVerts = (int)verts.size();
  surface.firstIndex = (int)indexes_.size();
  surface.numIndexes = (int)indexes.size();
  // Starting from a real vertex keeps the origin out of the bounds. A surface without vertices,
  // such as a flare, gets a box of no size at its origin.
  surface.mins = surface.maxs = verts.empty() ? surface.origin : verts[0].xyz;
  for (const DrawVert &v : verts) AddBounds(surface.mins, surface.maxs, v.xyz, v.xyz);
  verts_.insert(verts_.end(), verts.begin(), verts.end());
  indexes_.insert(indexes_.end(), indexes.begin(), indexes.end());
  surfaces_.push_back(surface);
  return (int)surfaces_.size() - 1;
}

// Four points give 0 1 2, 0 2 3; fewer than three give no triangle.
std::vector<int> MapWriter::FanIndexes(int points) {
  std::vector<int> indexes;
  for (int i = 2; i < points; i++) indexes.insert(indexes.end(), {0, i - 1, i});
  return indexes;
}

int MapWriter::AddFace(const std::vector<DrawVert> &points, const std::vector<int> &indexes,
                       const Vec3 &normal, const SurfaceLook &look) {
  Surface surface = {look.shader, 0, 0, 0, {}, {}};
  surface.kind = MST_PLANAR;
  surface.lightmap = look.lightmap;
  surface.fog = look.fog;
  surface.vectors[2] = normal;
  return AddDrawn(surface, points, indexes.empty() ? FanIndexes((int)points.size()) : indexes);
}

int MapWriter::AddTriangleSoup(const std::vector<DrawVert> &verts, const std::vector<int> &indexes,
                               const SurfaceLook &look) {
  Surface surface = {look.shader, 0, 0, 0, {}, {}};
  surface.kind = MST_TRIANGLE_SOUP;
  surface.lightmap = look.lightmap;
  surface.fog = look.fog;
  return AddDrawn(surface, verts, indexes);
}

// A flare has no vertices: its position goes in the origin, its colour in the first vector and its
// normal in the third.
int MapWriter::AddFlare(const Vec3 &origin, const Vec3 &colour, const Vec3 &normal,
                        const SurfaceLook &look) {
  Surface surface = {look.shader, 0, 0, 0, {}, {}};
  surface.kind = MST_FLARE;
  surface.lightmap = look.lightmap;
  surface.fog = look.fog;
  surface.origin = origin;
  surface.vectors[0] = colour;
  surface.vectors[2] = normal;
  return AddDrawn(surface, {}, {});
}

// Fixes how many leading brushes and surfaces belong to the world; those added later are left for
// AddModel. Calling it again moves the boundary.
void MapWriter::EndWorld() {
  worldBrushes_ = (int)brushes_.size();
  worldSurfaces_ = (int)surfaces_.size();
}

// The listed brushes and surfaces must already exist, because their bounds are merged here and not
// again in Build.
int MapWriter::AddModel(int firstBrush, int numBrushes, int firstSurface, int numSurfaces) {
  ModelRec model = {{1e30f, 1e30f, 1e30f},
                    {-1e30f, -1e30f, -1e30f},
                    firstSurface,
                    numSurfaces,
                    firstBrush,
                    numBrushes};
  for (int i = 0; i < numBrushes; i++) {
    AddBounds(model.mins, model.maxs, brushes_[firstBrush + i].mins, brushes_[firstBrush + i].maxs);
  }
  for (int i = 0; i < numSurfaces; i++) {
    const Surface &s = surfaces_[firstSurface + i];
    AddBounds(model.mins, model.maxs, s.mins, s.maxs);
  }
  models_.push_back(model);
  // Build puts the world in front of this list, so the size after the push is the model's number:
  // the first call returns 1.
  return (int)models_.size();  // model 0 is the world
}

// Recomputed from the current lists on each call. A count of -1 means EndWorld was not called, so
// everything belongs to the world; an empty world gets a zero box rather than an inverted one.
MapWriter::ModelRec MapWriter::WorldModel() const {
  int brushes = worldBrushes_ < 0 ? (int)brushes_.size() : worldBrushes_;
  int surfaces = worldSurfaces_ < 0 ? (int)surfaces_.size() : worldSurfaces_;
  ModelRec world = {{0, 0, 0}, {0, 0, 0}, 0, surfaces, 0, brushes};
  bool any = false;
  auto add = [&](const Vec3 &lo, const Vec3 &hi) {
    if (!any) world.mins = lo, world.maxs = hi, any = true;
    AddBounds(world.mins, world.maxs, lo, hi);
  };
  for (int i = 0; i < brushes; i++) add(brushes_[i].mins, brushes_[i].maxs);
  for (int i = 0; i < surfaces; i++) add(surfaces_[i].mins, surfaces_[i].maxs);
  return world;
}

// ---- Trees ----

int MapWriter::AddLeaf(int cluster, int area, const std::vector<int> &brushes,
                       const std::vector<int> &surfaces) {
  // Both starts are taken before the lists grow. Each leaf owns one run in each list, so a brush
  // that reaches several leaves is listed once for each.
  LeafRec leaf = {cluster,
                  area,
                  (int)leafSurfaces_.size(),
                  (int)surfaces.size(),
                  (int)leafBrushes_.size(),
                  (int)brushes.size()};
  leafBrushes_.insert(leafBrushes_.end(), brushes.begin(), brushes.end());
  leafSurfaces_.insert(leafSurfaces_.end(), surfaces.begin(), surfaces.end());
  leafs_.push_back(leaf);
  return (int)leafs_.size() - 1;
}

// Children of 0 or more are node numbers and negative ones are leaves, as Leaf encodes them: -1 is
// leaf 0, -3 is leaf 2. Nothing is checked, so hand-built trees may hold bad references.
int MapWriter::AddNode(int plane, int front, int back) {
  nodes_.push_back({plane, front, back});
  return (int)nodes_.size() - 1;
}

int MapWriter::AddTreeLeaf(const std::vector<int> &brushes, const std::vector<int> &surfaces,
                           const Region &region, const TreeOptions &options) {
  Vec3 centre = Centre(region.mins, region.maxs);
  // Read before AddLeaf appends, so it equals the number the new leaf will get.
  int index = (int)leafs_.size();
  int cluster = options.clusterOf ? options.clusterOf(centre) : index;
  int area = options.areaOf ? options.areaOf(centre) : 0;
  return AddLeaf(cluster, area, brushes, surfaces);
}

// Returns a node number, or a negative Leaf value when the branch ends, so the result can be
// stored directly as a child.
int MapWriter::BuildNode(const std::vector<int> &brushes, const std::vector<int> &surfaces,
                         const Region &region, int depth, const TreeOptions &options) {
  size_t count = brushes.size() + surfaces.size();
  // Surfaces count towards the limit as well as brushes. With a limit of 0 or more, the list of
  // centres below always has an entry.
  if ((int)count <= options.maxBrushesPerLeaf || depth >= options.maxDepth) {
    return Leaf(AddTreeLeaf(brushes, surfaces, region, options));
  }
  // Splits along the region's longest side; on a tie the lower axis wins.
  int axis = 0;
  for (int a = 1; a < 3; a++) {
    if (region.maxs[a] - region.mins[a] > region.maxs[axis] - region.mins[axis]) axis = a;
  }
  std::vector<float> centres;
  for (int b : brushes) centres.push_back(Centre(brushes_[b].mins, brushes_[b].maxs)[axis]);
  for (int s : surfaces) centres.push_back(Centre(surfaces_[s].mins, surfaces_[s].maxs)[axis]);
  std::sort(centres.begin(), centres.end());
  // Takes the middle centre, the upper one of an even count, as a whole number: centres -40, 10,
  // 63.6 and 100 split at 64.
  float split = std::round(centres[centres.size() / 2]);
  Vec3 normal = {0, 0, 0};
  normal[axis] = 1;
  Vec3 point = Centre(region.mins, region.maxs);
  point[axis] = split;
  if (options.style == TreeStyle::SlantedSplits) {
    // Tilts the plane towards the next axis about the chosen point. After scaling to unit length
    // the normal is about 0.936 on the split axis and 0.351 on the next.
    normal[(axis + 1) % 3] = 0.375f;
    float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    for (float &c : normal) c /= length;
  }
  float dist = normal[0] * point[0] + normal[1] * point[1] + normal[2] * point[2];
  // Everything within the straddle distance of the plane goes to both
  // sides; a split that leaves one side holding everything ends the branch.
  std::vector<int> front[2], back[2];
  // With a straddle of 1, a box reaching from -30 to -0.5 goes to both sides. With 0, a box that
  // only touches the plane from behind goes to the back alone.
  auto place = [&](const Vec3 &lo, const Vec3 &hi, int item, int kind) {
    auto [low, high] = CornerDistances(lo, hi, normal, dist);
    if (high > -options.straddle) front[kind].push_back(item);
    if (low < options.straddle) back[kind].push_back(item);
  };
  for (int b : brushes) place(brushes_[b].mins, brushes_[b].maxs, b, 0);
  for (int s : surfaces) place(surfaces_[s].mins, surfaces_[s].maxs, s, 1);
  // Such a leaf can hold more than maxBrushesPerLeaf items.
  if (front[0].size() + front[1].size() == count || back[0].size() + back[1].size() == count) {
    return Leaf(AddTreeLeaf(brushes, surfaces, region, options));
  }
  // A slanted plane's halves are approximated by the axial ones.
  Region frontRegion = region, backRegion = region;
  frontRegion.mins[axis] = split;
  backRegion.maxs[axis] = split;
  // Reserves the number before the children take theirs, so a parent comes before its descendants.
  // The record is filled by index afterwards because the recursion may move the list's storage.
  int index = AddNode(0, 0, 0);
  int frontChild = BuildNode(front[0], front[1], frontRegion, depth + 1, options);
  int backChild = BuildNode(back[0], back[1], backRegion, depth + 1, options);
  if (options.style == TreeStyle::FlippedSplits) {
    Vec3 flipped = {-normal[0], -normal[1], -normal[2]};
    // Negating both normal and distance keeps the same plane but swaps its sides, so the children
    // swap too: x = 64 becomes normal (-1, 0, 0), distance -64.
    nodes_[index] = {AddPlane(flipped, -dist), backChild, frontChild};
  } else {
    nodes_[index] = {AddPlane(normal, dist), frontChild, backChild};
  }
  return index;
}

// Appends to whatever nodes and leaves exist; the root is node 0 only when there were no nodes
// before.
void MapWriter::BuildTree(const TreeOptions &options) {
  ModelRec world = WorldModel();
  std::vector<int> brushes, surfaces;
  for (int i = 0; i < world.numBrushes; i++) brushes.push_back(i);
  for (int i = 0; i < world.numSurfaces; i++) surfaces.push_back(i);
  Region region = {world.mins, world.maxs};
  if (options.style == TreeStyle::OneLeaf) {
    int leaf = AddTreeLeaf(brushes, surfaces, region, options);
    // Both children are the same leaf, so the choice of plane has no effect on where a point ends
    // up.
    AddNode(AddPlane({1, 0, 0}, 0), Leaf(leaf), Leaf(leaf));
    return;
  }
  int root = BuildNode(brushes, surfaces, region, 0, options);
  if (root < 0) AddNode(AddPlane({1, 0, 0}, 1e6f), root, root);  // one leaf still needs a node
}

// ---- Other lumps ----

void MapWriter::SetVisibility(int numClusters, int rowBytes,
                              const std::vector<std::vector<int>> &rows) {
  visibility_.clear();
  Append(visibility_, (int32_t)numClusters);
  Append(visibility_, (int32_t)rowBytes);
  std::string data((size_t)numClusters * rowBytes, '\0');
  // Rows beyond numClusters are ignored, and clusters without a row see nothing.
  for (size_t c = 0; c < rows.size() && (int)c < numClusters; c++) {
    // One bit per cluster, lowest bit first: with 4-byte rows, cluster 2 seeing cluster 10 sets
    // bit 2 of byte 2 * 4 + 1 = 9. Each listed cluster must be below rowBytes * 8 to stay within
    // its row.
    for (int seen : rows[c]) data[c * rowBytes + (seen >> 3)] |= (char)(1 << (seen & 7));
  }
  visibility_ += data;
}

void MapWriter::AddEntity(const std::vector<std::pair<std::string, std::string>> &pairs) {
  entities_ += "{\n";
  for (const auto &[key, value] : pairs) entities_ += "\"" + key + "\" \"" + value + "\"\n";
  entities_ += "}\n";
}

// Kept aside until the end of Build, where it replaces the generated lump. If a lump is set twice,
// the last one wins.
void MapWriter::SetRawLump(int lump, const std::string &bytes) {
  rawLumps_.push_back({lump, bytes});
}

// ---- Writing ----

int MapWriter::AddLightmap(const std::string &rgb) {
  lightmaps_ += rgb.substr(0, 128 * 128 * 3);
  // Rounds the total up to whole pictures, filling with zero bytes, so a short picture cannot
  // shift the next: 100 bytes become 49,152.
  lightmaps_.resize((lightmaps_.size() + 128 * 128 * 3 - 1) / (128 * 128 * 3) * (128 * 128 * 3));
  return (int)(lightmaps_.size() / (128 * 128 * 3)) - 1;
}

// The same seed always gives the same picture. Each channel keeps the low eight bits of its sum,
// and the seed shifts red, green and blue by 1, 3 and 7 per step.
std::string MapWriter::GeneratedLightmap(uint32_t seed) {
  std::string rgb;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++)
      rgb += {(char)(x * 2 + seed), (char)(y * 2 + seed * 3), (char)((x ^ y) + seed * 7)};
  return rgb;
}

// The shader must be a valid number from AddShader, since Build looks up its name; the brush
// number is written as given.
int MapWriter::AddFog(int shader, int brush, int visibleSide) {
  fogs_.push_back({shader, brush, visibleSide});
  return (int)fogs_.size() - 1;
}

MapFile MapWriter::Build() const {
  // The tree goes into a copy, so this writer stays unchanged and can take more content. BuildTree
  // leaves at least one node, so the second Build does not come back here.
  if (nodes_.empty()) {
    MapWriter withTree = *this;
    withTree.BuildTree();
    return withTree.Build();
  }
  std::string lumps[MAP_LUMP_COUNT];
  for (const DrawVert &v : verts_) {
    mapDrawVert_t vert = {};
    memcpy(vert.xyz, v.xyz.data(), sizeof(vert.xyz));
    memcpy(vert.st, v.st.data(), sizeof(vert.st));
    memcpy(vert.lightmap, v.lightmap.data(), sizeof(vert.lightmap));
    memcpy(vert.normal, v.normal.data(), sizeof(vert.normal));
    memcpy(vert.color, v.colour.data(), sizeof(vert.color));
    Append(lumps[LUMP_DRAWVERTS], vert);
  }
  for (int index : indexes_) Append(lumps[LUMP_DRAWINDEXES], (int32_t)index);
  // The text is stored with a closing zero byte that counts in the lump's length; with no entities
  // the lump is empty.
  if (!entities_.empty()) lumps[LUMP_ENTITIES] = entities_ + '\0';
  for (const Surface &s : surfaces_) {
    // Zeroed first, so fields not set below are written as zero.
    mapSurface_t surface = {};
    surface.shaderNum = s.shader;
    surface.fogNum = s.fog;
    surface.surfaceType = s.kind;
    surface.firstVert = s.firstVert;
    surface.numVerts = s.numVerts;
    surface.firstIndex = s.firstIndex;
    surface.numIndexes = s.numIndexes;
    surface.lightmapNum = s.lightmap;
    memcpy(surface.lightmapOrigin, s.origin.data(), sizeof(surface.lightmapOrigin));
    for (int v = 0; v < 3; v++)
      memcpy(surface.lightmapVecs[v], s.vectors[v].data(), sizeof(surface.lightmapVecs[v]));
    surface.patchWidth = s.width;
    surface.patchHeight = s.height;
    Append(lumps[LUMP_SURFACES], surface);
  }
  // Drawing bounds: a leaf's box holds its brushes and surfaces, a node's
  // its children's (references outside the records are left out).
  using Box = std::pair<Vec3, Vec3>;
  const Box empty = {{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
  std::vector<Box> leafBoxes(leafs_.size(), empty);
  for (size_t i = 0; i < leafs_.size(); i++) {
    const LeafRec &l = leafs_[i];
    // Gives the record number at place k of a leaf's run, or -1 when the run leaves the list or
    // names a record that does not exist. A deliberately bad leaf is thus still written, with a
    // box made from its valid entries.
    auto listed = [](const std::vector<int> &list, int first, int k, size_t records) {
      size_t at = (size_t)first + (size_t)k;
      return first >= 0 && at < list.size() && list[at] >= 0 && (size_t)list[at] < records
                 ? list[at]
                 : -1;
    };
    for (int k = 0; k < l.numBrushes; k++) {
      int b = listed(leafBrushes_, l.firstBrush, k, brushes_.size());
      if (b >= 0)
        AddBounds(leafBoxes[i].first, leafBoxes[i].second, brushes_[b].mins, brushes_[b].maxs);
    }
    for (int k = 0; k < l.numSurfaces; k++) {
      int f = listed(leafSurfaces_, l.firstSurface, k, surfaces_.size());
      if (f >= 0)
        AddBounds(leafBoxes[i].first, leafBoxes[i].second, surfaces_[f].mins, surfaces_[f].maxs);
    }
  }
  std::vector<Box> nodeBoxes(nodes_.size(), empty);
  std::vector<char> boxed(nodes_.size(), 0);  // 1 under way, 2 done
  std::function<Box(int)> boxOf = [&](int child) -> Box {
    if (child < 0)
      return (size_t)(-1 - child) < leafBoxes.size() ? leafBoxes[(size_t)(-1 - child)] : empty;
    if ((size_t)child >= nodes_.size() || boxed[(size_t)child]) return nodeBoxes[(size_t)child];
    // Marked before visiting the children, so a tree that loops back ends: a node still under way
    // adds an empty box.
    boxed[(size_t)child] = 1;
    Box box = empty;
    for (int c : {nodes_[(size_t)child].front, nodes_[(size_t)child].back}) {
      Box sub = boxOf(c);
      AddBounds(box.first, box.second, sub.first, sub.second);
    }
    boxed[(size_t)child] = 2;
    return nodeBoxes[(size_t)child] = box;
  };
  // Starts from each node in turn, so nodes the root does not reach get boxes as well.
  for (size_t i = 0; i < nodes_.size(); i++) boxOf((int)i);
  // Rounds outwards so the whole-number box still covers its contents: -15.5 to 15.5 becomes -16
  // to 16. An empty box leaves the record's zeros.
  auto putBox = [](const Box &box, int32_t mins[3], int32_t maxs[3]) {
    if (box.first[0] > box.second[0]) return;  // nothing inside
    for (int a = 0; a < 3; a++) {
      mins[a] = (int32_t)std::floor(box.first[a]);
      maxs[a] = (int32_t)std::ceil(box.second[a]);
    }
  };
  for (size_t i = 0; i < leafs_.size(); i++) {
    const LeafRec &l = leafs_[i];
    mapLeaf_t leaf = {};
    putBox(leafBoxes[i], leaf.mins, leaf.maxs);
    leaf.cluster = l.cluster;
    leaf.area = l.area;
    leaf.firstLeafSurface = l.firstSurface;
    leaf.numLeafSurfaces = l.numSurfaces;
    leaf.firstLeafBrush = l.firstBrush;
    leaf.numLeafBrushes = l.numBrushes;
    Append(lumps[LUMP_LEAFS], leaf);
  }
  // The world must come first for the numbers AddModel returned to hold.
  std::vector<ModelRec> models = {WorldModel()};
  models.insert(models.end(), models_.begin(), models_.end());
  for (const ModelRec &m : models) {
    mapModel_t model = {};
    memcpy(model.mins, m.mins.data(), sizeof(model.mins));
    memcpy(model.maxs, m.maxs.data(), sizeof(model.maxs));
    model.firstSurface = m.firstSurface;
    model.numSurfaces = m.numSurfaces;
    model.firstBrush = m.firstBrush;
    model.numBrushes = m.numBrushes;
    Append(lumps[LUMP_MODELS], model);
  }
  for (const auto &[plane, shader] : sides_)
    Append(lumps[LUMP_BRUSHSIDES], mapBrushSide_t{plane, shader});
  for (const ShaderRec &s : shaders_) {
    mapShader_t shader = {};
    // Copies one byte less than the field holds; the zeroed record supplies the terminator, and
    // longer names are cut.
    strncpy(shader.name, s.name.c_str(), sizeof(shader.name) - 1);
    shader.surfaceFlags = s.surfaceFlags;
    shader.contentFlags = s.contents;
    Append(lumps[LUMP_SHADERS], shader);
  }
  for (const Brush &b : brushes_) {
    Append(lumps[LUMP_BRUSHES], mapBrush_t{b.firstSide, b.numSides, b.shader});
  }
  lumps[LUMP_VISIBILITY] = visibility_;
  lumps[LUMP_LIGHTMAPS] = lightmaps_;
  lumps[LUMP_LIGHTGRID] = lightGrid_;
  for (const FogRec &f : fogs_) {
    mapFog_t fog = {};
    // A fog stores its shader by name, not by number.
    strncpy(fog.shader, shaders_[f.shader].name.c_str(), sizeof(fog.shader) - 1);
    fog.brushNum = f.brush;
    fog.visibleSide = f.visibleSide;
    Append(lumps[LUMP_FOGS], fog);
  }
  for (const auto &p : planes_) Append(lumps[LUMP_PLANES], mapPlane_t{{p[0], p[1], p[2]}, p[3]});
  for (size_t i = 0; i < nodes_.size(); i++) {
    const NodeRec &n = nodes_[i];
    mapNode_t node = {};
    putBox(nodeBoxes[i], node.mins, node.maxs);
    node.planeNum = n.plane;
    node.children[0] = n.front;
    node.children[1] = n.back;
    Append(lumps[LUMP_NODES], node);
  }
  for (int s : leafSurfaces_) Append(lumps[LUMP_LEAFSURFACES], (int32_t)s);
  for (int b : leafBrushes_) Append(lumps[LUMP_LEAFBRUSHES], (int32_t)b);
  // Must follow all generated lumps to replace them, and precede the layout below so that offsets
  // and lengths fit the new bytes.
  for (const auto &[lump, bytes] : rawLumps_) lumps[lump] = bytes;

  MapFile file;
  mapHeader_t header = {};
  memcpy(&header.ident, "XRMP", 4);
  header.version = MAP_VERSION;
  std::string body;
  int offset = (int)sizeof(header);
  // A lump with content starts at a multiple of four: after a lump of 5 bytes the next begins 8
  // bytes in. The padding is not counted in either length, and empty lumps add none.
  for (int i = 0; i < MAP_LUMP_COUNT; i++) {
    while (body.size() % 4 && !lumps[i].empty()) body += '\0';
    header.lumps[i] = {offset + (int)body.size(), (int)lumps[i].size()};
    body += lumps[i];
  }
  // The header goes in front only now because its directory was filled while the body was laid
  // out.
  Append(file.bytes, header);
  file.bytes += body;
  return file;
}

}  // namespace xorm_test
