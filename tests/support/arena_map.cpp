/*
 * Builds small test maps in memory by feeding brushes, leaves, nodes and entities to a MapWriter.
 * Both maps first lay down a shell of boxes, then give each leaf the boxes that overlap its x
 * range, and then join the leaves with planes across x. Leaves refer to brushes by number and
 * nodes to each other by number, so the order of the Add calls is part of the result. The local
 * box lists must stay in step with the brushes in the writer.
 */
#include "support/arena_map.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace xorm_test {

namespace {

using Box = std::pair<Vec3, Vec3>;

Vec3 Scaled(const Vec3 &v, float scale) { return {v[0] * scale, v[1] * scale, v[2] * scale}; }

// The world brushes (or surfaces) whose x extent reaches into lo..hi.
std::vector<int> BrushesAcross(const std::vector<Box> &brushes, float lo, float hi) {
  std::vector<int> list;
  for (size_t i = 0; i < brushes.size(); i++) {
    // Strict comparisons leave out a box that only touches the boundary. The dividing wall, x
    // -8..8, spans 0 and so lands in the leaves on both sides. The numbers returned are positions
    // in the list, which callers keep equal to the map's brush or surface numbers.
    if (brushes[i].first[0] < hi && brushes[i].second[0] > lo) list.push_back((int)i);
  }
  return list;
}

// Rounds to whole units after scaling: 24 at scale 1.5 is written as 36.
std::string Origin(float x, float y, float z, float scale) {
  auto text = [](float v) { return std::to_string((int)std::lround(v)); };
  return text(x * scale) + " " + text(y * scale) + " " + text(z * scale);
}

}  // namespace

MapWriter ArenaMap(float scale) { return ArenaMap(scale, nullptr); }

MapWriter ArenaMap(float scale, const std::function<void(MapWriter &)> &addToWorld) {
  MapWriter map;
  map.AddShader("textures/arena/floor", 0x100, 0x1);
  map.AddShader("textures/arena/wall", 0x40, 0x1);
  map.AddShader("textures/arena/door", 0, kArenaDoorContents);
  const std::vector<Box> shell = {
      {{-528, -272, -16}, {528, 272, 0}},    // floor
      {{-528, -272, 256}, {528, 272, 272}},  // ceiling
      {{-528, -272, 0}, {-512, 272, 256}},
      {{512, -272, 0}, {528, 272, 256}},
      {{-512, -272, 0}, {512, -256, 256}},
      {{-512, 256, 0}, {512, 272, 256}},
      // the dividing wall around its doorway
      {{-8, -256, 0}, {8, -32, 256}},
      {{-8, 32, 0}, {8, 256, 256}},
      {{-8, -32, 128}, {8, 32, 256}},
      {{-384, -192, 0}, {-320, -128, 16}},  // the step
      {{320, -192, 0}, {448, -64, 64}},     // the slope's block, cut below
  };
  std::vector<Box> world;
  for (const Box &b : shell) world.push_back({Scaled(b.first, scale), Scaled(b.second, scale)});
  // Stops before the last box, which is added below with an extra cutting plane. Brush 0, the
  // floor, takes shader 0 and the others take the wall shader.
  for (size_t i = 0; i + 1 < world.size(); i++)
    map.AddBrush(world[i].first, world[i].second, i ? 1 : 0);
  const Vec3 slopeNormal = {-0.4472136f, 0, 0.8944272f};  // z = (x - 320) / 2
  // The plane's distance is the normal times a point on it, here x = 320 * scale at z = 0. At
  // scale 1 and x = 448 the plane reaches z = 64, the top of the block, so the cut leaves a wedge.
  map.AddBrush(world.back().first, world.back().second, 0,
               {{slopeNormal, slopeNormal[0] * 320 * scale}});
  if (addToWorld) {
    addToWorld(map);
    // Appends the added brushes in the writer's own order, so world[i] is still brush i when the
    // leaves are filled.
    for (int i = (int)world.size(); i < map.BrushCount(); i++) world.push_back(map.BrushBounds(i));
  }
  map.EndWorld();
  // Added after EndWorld and kept out of the world list, so the door belongs to model 1 and no
  // leaf lists its brush.
  int door = map.AddBrush(Scaled({-8, -32, 0}, scale), Scaled({8, 32, 128}, scale), 2);
  map.AddModel(door, 1);

  float split = 256 * scale;
  std::vector<Box> surfaces;
  for (int i = 0; i < map.SurfaceCount(); i++) surfaces.push_back(map.SurfaceBounds(i));
  auto leaf = [&](int cluster, int area, float lo, float hi) {
    return map.AddLeaf(cluster, area, BrushesAcross(world, lo, hi),
                       BrushesAcross(surfaces, lo, hi));
  };
  // The outer leaves run to 1e9 so that they take in the shell's outside walls too.
  int west = leaf(kArenaClusterA, kArenaWestArea, -1e9f, 0);
  int near = leaf(kArenaClusterB, kArenaEastArea, 0, split);
  int far = leaf(kArenaClusterC, kArenaEastArea, split, 1e9f);
  // Child 1 is the node added next, so these two calls must keep their order. The front of x = 0
  // goes on to the split, and the back is the west leaf.
  map.AddNode(map.AddPlane({1, 0, 0}, 0), 1, MapWriter::Leaf(west));
  map.AddNode(map.AddPlane({1, 0, 0}, split), MapWriter::Leaf(far), MapWriter::Leaf(near));
  map.SetVisibility(3, 1, {{0, 1}, {0, 1, 2}, {1, 2}});

  map.AddEntity({{"classname", "worldspawn"}});
  map.AddEntity({{"classname", "info_player_start"}, {"origin", Origin(-256, 0, 24, scale)}});
  map.AddEntity({{"classname", "info_player_start"}, {"origin", Origin(256, 0, 24, scale)}});
  map.AddEntity({{"classname", "tg_box"}, {"origin", Origin(128, 128, 16, scale)}});
  map.AddEntity({{"classname", "tg_mover"}, {"origin", Origin(-128, -128, 16, scale)}});
  map.AddEntity({{"classname", "func_door"}, {"model", "*1"}});
  return map;
}

namespace {

// Adds the nodes over columns lo..hi-1 in pre-order (each node's index is
// the count so far) and returns the reference to the subtree's root.
int StripNodes(MapWriter &map, const std::vector<int> &leafs, int lo, int hi, int &nextNode) {
  if (hi - lo == 1) return MapWriter::Leaf(leafs[(size_t)lo]);
  int mid = (lo + hi) / 2;
  int self = nextNode++;
  // A tree over n leaves has n - 1 nodes, so both children's numbers are known before they exist.
  // For columns 0..20, mid is 10 and the front half has 9 nodes: front is node 1 and back is node
  // 10.
  int frontNodes = hi - mid - 1;  // internal nodes of the front subtree
  int front = frontNodes ? self + 1 : MapWriter::Leaf(leafs[(size_t)mid]);
  int back = mid - lo > 1 ? self + 1 + frontNodes : MapWriter::Leaf(leafs[(size_t)lo]);
  map.AddNode(map.AddPlane({1, 0, 0}, mid * kStripColumnWidth), front, back);
  // The front half must come first, as the numbers worked out above count on it.
  StripNodes(map, leafs, mid, hi, nextNode);
  StripNodes(map, leafs, lo, mid, nextNode);
  return self;
}

}  // namespace

MapWriter StripMap() {
  MapWriter map;
  map.AddShader("textures/strip/wall", 0, 0x1);
  const float length = kStripColumns * kStripColumnWidth;
  const std::vector<Box> shell = {{{-16, -48, -16}, {length + 16, 48, 0}},
                                  {{-16, -48, 64}, {length + 16, 48, 80}},
                                  {{-16, -48, 0}, {0, 48, 64}},
                                  {{length, -48, 0}, {length + 16, 48, 64}},
                                  {{0, -48, 0}, {length, -32, 64}},
                                  {{0, 32, 0}, {length, 48, 64}}};
  for (const Box &b : shell) map.AddBrush(b.first, b.second, 0);
  std::vector<int> leafs;
  for (int i = 0; i < kStripColumns; i++) {
    // The end columns are stretched outward so the end walls fall in their leaves.
    float lo = i ? i * kStripColumnWidth : -1e9f;
    float hi = i + 1 < kStripColumns ? (i + 1) * kStripColumnWidth : 1e9f;
    // The integer division puts columns 0..6 in area 0, 7..13 in area 1 and 14..19 in area 2.
    leafs.push_back(
        map.AddLeaf(kStripColumns - 1 - i, i * 3 / kStripColumns, BrushesAcross(shell, lo, hi)));
  }
  int nextNode = 0;
  StripNodes(map, leafs, 0, kStripColumns, nextNode);
  std::vector<std::vector<int>> rows(kStripColumns);
  for (auto &row : rows) {
    for (int c = 0; c < kStripColumns; c++) row.push_back(c);
  }
  // One bit per cluster rounded up to whole bytes: 20 clusters take 3 bytes a row.
  map.SetVisibility(kStripColumns, (kStripColumns + 7) / 8, rows);
  map.AddEntity({{"classname", "worldspawn"}});
  return map;
}

}  // namespace xorm_test
