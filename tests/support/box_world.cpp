/*
 * Turns a list of disjoint boxes into the records of a navigation file. Build reserves record 0 in
 * the lists where 0 has a meaning of its own, then adds one area per box and last a tree over the
 * same boxes. AddArea asks Face for the six sides, and Face draws on Plane, Vertex and Edge, which
 * append to the shared spec and remember each number in a map, so that touching boxes refer to the
 * same records. Box i is area i + 1 throughout, so areas must be added in box order.
 */
#include "support/box_world.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace xorm_test {

namespace {

constexpr float kFar = 1e9f;

struct Region {
  BoxVec mins{-kFar, -kFar, -kFar}, maxs{kFar, kFar, kFar};
};

// Serves a single Build: the maps hold numbers into that one spec, and spec_ points at Build's
// local world. The box list is held by reference and must outlive the builder.
class Builder {
 public:
  explicit Builder(const std::vector<NavBoxSpec> &boxes) : boxes_(boxes) {}

  BoxWorld Build() {
    BoxWorld world;
    spec_ = &world.spec;
    spec_->boxes = {{2, 0, {-15, -15, -24}, {15, 15, 32}}, {4, 0, {-15, -15, -24}, {15, 15, 8}}};
    // Edge and face numbers carry a direction in their sign and area 0 means solid, so real
    // records have to start at 1.
    spec_->edges = {{}};
    spec_->edgeIndex = {0};
    spec_->faces = {{}};
    spec_->faceIndex = {0};
    spec_->areas = {{}};
    spec_->settings = {{}};
    spec_->reaches = {{}};
    spec_->nodes = {{}};
    // No portals or clusters: clustering computes them unless a test
    // writes its own.
    CheckOverlaps();
    for (size_t i = 0; i < boxes_.size(); ++i) AddArea(int(i));
    std::vector<int> all;
    for (size_t i = 0; i < boxes_.size(); ++i) all.push_back(int(i));
    spec_->nodes.push_back({});  // node 1, the root
    // A finite box never fills the unbounded starting region, so it gets its splits and the result
    // is node 1. An empty list gives 0, and node 1 then splits at z = 0 with solid on both sides.
    int root = BuildTree(all, Region{}, 1);
    if (root <= 0) {
      // A single box or none: the root node still splits on a box side.
      spec_->nodes[1] = {Plane(2, boxes_.empty() ? 0 : boxes_[0].mins[2]), {root, 0}};
    }
    return world;
  }

 private:
  // Strict comparisons let boxes touch: 0..64 and 64..128 do not overlap.
  static bool Overlap(float a0, float a1, float b0, float b1) { return a0 < b1 && b0 < a1; }

  void CheckOverlaps() const {
    for (size_t i = 0; i < boxes_.size(); ++i)
      for (size_t j = i + 1; j < boxes_.size(); ++j) {
        bool all = true;
        for (int a = 0; a < 3; ++a)
          all = all &&
                Overlap(boxes_[i].mins[a], boxes_[i].maxs[a], boxes_[j].mins[a], boxes_[j].maxs[a]);
        if (all) throw std::runtime_error("boxes overlap");
      }
  }

  // The plane pair of x[axis] = d: 2k faces the positive axis.
  int Plane(int axis, float d) {
    // Keyed by the exact distance. Faces and nodes both take the even number returned here, so
    // their front is the side of larger coordinates.
    auto key = std::make_pair(axis, d);
    auto found = planes_.find(key);
    if (found != planes_.end()) return found->second;
    int number = int(spec_->planes.size());
    NavPlane plane, reverse;
    plane.normal[axis] = 1;
    plane.dist = d;
    plane.type = axis;
    reverse.normal[axis] = -1;
    reverse.dist = -d;
    reverse.type = axis;
    spec_->planes.push_back(plane);
    spec_->planes.push_back(reverse);
    planes_[key] = number;
    return number;
  }

  int Vertex(const BoxVec &p) {
    auto key = std::make_tuple(p[0], p[1], p[2]);
    auto found = vertexes_.find(key);
    if (found != vertexes_.end()) return found->second;
    int number = int(spec_->vertexes.size());
    spec_->vertexes.push_back({{p[0], p[1], p[2]}});
    vertexes_[key] = number;
    return number;
  }

  // The signed edge from a to b.
  int Edge(int a, int b) {
    // The key ignores direction. If edge 5 was stored as 3 to 7, asking for 7 to 3 finds it and
    // returns -5.
    auto found = edges_.find({std::min(a, b), std::max(a, b)});
    if (found != edges_.end())
      return spec_->edges[size_t(found->second)].v[0] == a ? found->second : -found->second;
    int number = int(spec_->edges.size());
    spec_->edges.push_back({{a, b}});
    edges_[{std::min(a, b), std::max(a, b)}] = number;
    return number;
  }

  // The box sharing this side whole, or -1.
  int Neighbour(int i, int axis, bool positive) const {
    const NavBoxSpec &b = boxes_[size_t(i)];
    float d = positive ? b.maxs[axis] : b.mins[axis];
    for (size_t j = 0; j < boxes_.size(); ++j) {
      if (int(j) == i) continue;
      const NavBoxSpec &n = boxes_[j];
      // Sides must match exactly, without tolerance; a side covered only in part finds no
      // neighbour and becomes solid.
      if ((positive ? n.mins[axis] : n.maxs[axis]) != d) continue;
      bool same = true;
      for (int o = 0; o < 3; ++o)
        if (o != axis) same = same && n.mins[o] == b.mins[o] && n.maxs[o] == b.maxs[o];
      if (same) return int(j);
    }
    return -1;
  }

  // The side's face, made by the first of the two boxes that share it.
  int Face(int i, int axis, bool positive) {
    auto key = std::make_tuple(i, axis, positive);
    auto found = faces_.find(key);
    if (found != faces_.end()) return found->second;
    const NavBoxSpec &b = boxes_[size_t(i)];
    int neighbour = Neighbour(i, axis, positive);
    float d = positive ? b.maxs[axis] : b.mins[axis];
    NavFace face;
    face.plane = Plane(axis, d);
    int self = i + 1, other = neighbour + 1;  // 0 for solid
    // Front is the side the plane's normal points to. Where boxes 0 and 1 meet at x = 64, the face
    // has front 2 and back 1.
    face.front = positive ? other : self;
    face.back = positive ? self : other;
    if (neighbour < 0) face.flags |= 1;
    // Matches the BoxSide bits: axis 1, positive gives 1 << 3 = 8, kSidePosY. A shared face takes
    // its ladder bit from the box listed first.
    int sideBit = 1 << (2 * axis + (positive ? 1 : 0));
    if (b.ladderSides & sideBit) face.flags |= 2;
    if (axis == 2 && !positive && neighbour < 0) face.flags |= 4;
    // Corners wound so that edge x normal points into the face.
    int u = (axis + 1) % 3, v = (axis + 2) % 3;
    BoxVec corner[4];
    // For axis 2 the first edge runs along +y, and +y x +z = +x leads into the face. One order
    // serves both sides of a box because the plane always faces the positive axis.
    const float us[4] = {b.mins[u], b.mins[u], b.maxs[u], b.maxs[u]};
    const float vs[4] = {b.mins[v], b.maxs[v], b.maxs[v], b.mins[v]};
    for (int k = 0; k < 4; ++k) {
      corner[k][size_t(axis)] = d;
      corner[k][size_t(u)] = us[k];
      corner[k][size_t(v)] = vs[k];
    }
    face.firstEdge = int(spec_->edgeIndex.size());
    face.numEdges = 4;
    for (int k = 0; k < 4; ++k)
      spec_->edgeIndex.push_back(Edge(Vertex(corner[k]), Vertex(corner[(k + 1) % 4])));
    int number = int(spec_->faces.size());
    spec_->faces.push_back(face);
    faces_[key] = number;
    // Filed under the neighbour's opposite side too, so its own call finds this face instead of
    // making a second one.
    if (neighbour >= 0) faces_[std::make_tuple(neighbour, axis, !positive)] = number;
    return number;
  }

  void AddArea(int i) {
    const NavBoxSpec &b = boxes_[size_t(i)];
    NavArea area;
    area.number = i + 1;
    area.firstFace = int(spec_->faceIndex.size());
    NavAreaSettings settings;
    settings.contents = b.contents;
    settings.presence = b.presence;
    for (int axis = 0; axis < 3; ++axis) {
      for (bool positive : {false, true}) {
        int face = Face(i, axis, positive);
        // The reference holds only until the next Face call, which may grow the list.
        const NavFace &f = spec_->faces[size_t(face)];
        // The area lies behind a face whose back area it is.
        spec_->faceIndex.push_back(f.back == i + 1 ? -face : face);
        ++area.numFaces;
        // Face and area bits differ: a solid bottom is 4 on the face but 1 on the area. A ladder
        // face between two boxes marks both areas.
        if (f.flags & 2) settings.flags |= 2;
        if (f.flags & 4) settings.flags |= 1;
      }
    }
    if (b.contents & 7) settings.flags |= 4;
    for (int k = 0; k < 3; ++k) {
      area.mins[k] = b.mins[size_t(k)];
      area.maxs[k] = b.maxs[size_t(k)];
      area.center[k] = (b.mins[size_t(k)] + b.maxs[size_t(k)]) / 2;
    }
    spec_->areas.push_back(area);
    spec_->settings.push_back(settings);
  }

  bool Cuts(const std::vector<int> &set, int axis, float d) const {
    for (int i : set)
      if (boxes_[size_t(i)].mins[axis] < d && d < boxes_[size_t(i)].maxs[axis]) return true;
    return false;
  }

  // The child value for the region holding the set: a node, an area or 0.
  int BuildTree(const std::vector<int> &set, const Region &region, int nodeSlot) {
    if (set.empty()) return 0;
    const NavBoxSpec &first = boxes_[size_t(set[0])];
    // A lone box becomes a leaf only once the region has shrunk to its exact bounds; until then
    // more splits cut off the solid space around it. Box 4 returns -5.
    if (set.size() == 1 && region.mins == first.mins && region.maxs == first.maxs)
      return -(set[0] + 1);
    // The median of the boxes' lower sides along some axis when it cuts no
    // box, for a shallow tree; else the first boundary inside the region
    // that cuts no box, preferring one with boxes on both sides.
    int bestAxis = -1;
    float bestD = 0;
    bool bestSeparates = false;
    for (int axis = 0; axis < 3 && !bestSeparates; ++axis) {
      std::vector<float> lows;
      for (int i : set) lows.push_back(boxes_[size_t(i)].mins[axis]);
      // For four rooms in a row with lower sides 0, 64, 128 and 192 this picks 128, leaving two on
      // each side.
      std::nth_element(lows.begin(), lows.begin() + long(lows.size() / 2), lows.end());
      float d = lows[lows.size() / 2];
      if (!(region.mins[size_t(axis)] < d && d < region.maxs[size_t(axis)]) || Cuts(set, axis, d))
        continue;
      bool front = false, back = false;
      for (int j : set) {
        front = front || boxes_[size_t(j)].mins[axis] >= d;
        back = back || boxes_[size_t(j)].maxs[axis] <= d;
      }
      if (front && back) {
        bestAxis = axis;
        bestD = d;
        bestSeparates = true;
      }
    }
    for (int i : set) {
      if (bestSeparates) break;
      for (int axis = 0; axis < 3 && !bestSeparates; ++axis) {
        for (float d : {boxes_[size_t(i)].mins[axis], boxes_[size_t(i)].maxs[axis]}) {
          // The boundary must lie strictly inside, so that each split narrows the region and the
          // recursion ends.
          if (!(region.mins[size_t(axis)] < d && d < region.maxs[size_t(axis)])) continue;
          if (Cuts(set, axis, d)) continue;
          bool front = false, back = false;
          for (int j : set) {
            front = front || boxes_[size_t(j)].mins[axis] >= d;
            back = back || boxes_[size_t(j)].maxs[axis] <= d;
          }
          // The first usable boundary is kept as a fallback, which is how a lone box gets trimmed;
          // one that separates boxes replaces it and ends the search.
          if (bestAxis < 0 || (front && back)) {
            bestAxis = axis;
            bestD = d;
            bestSeparates = front && back;
          }
          if (bestSeparates) break;
        }
      }
      if (bestSeparates) break;
    }
    if (bestAxis < 0) throw std::runtime_error("no split cuts no box");
    std::vector<int> front, back;
    // No box is cut, so one that does not start at or beyond the split ends at or before it.
    for (int j : set) (boxes_[size_t(j)].mins[bestAxis] >= bestD ? front : back).push_back(j);
    Region frontRegion = region, backRegion = region;
    frontRegion.mins[size_t(bestAxis)] = bestD;
    backRegion.maxs[size_t(bestAxis)] = bestD;
    int node = nodeSlot;
    if (node < 0) {
      node = int(spec_->nodes.size());
      spec_->nodes.push_back({});
    }
    spec_->nodes[size_t(node)].plane = Plane(bestAxis, bestD);
    // The node's number is taken before its children are built, and it is reached by index
    // afterwards because the recursion may move the list.
    int frontChild = BuildTree(front, frontRegion, -1);
    int backChild = BuildTree(back, backRegion, -1);
    spec_->nodes[size_t(node)].children[0] = frontChild;
    spec_->nodes[size_t(node)].children[1] = backChild;
    return node;
  }

  const std::vector<NavBoxSpec> &boxes_;
  NavFileSpec *spec_ = nullptr;
  std::map<std::pair<int, float>, int> planes_;
  std::map<std::tuple<float, float, float>, int> vertexes_;
  std::map<std::pair<int, int>, int> edges_;
  std::map<std::tuple<int, int, bool>, int> faces_;
};

}  // namespace

BoxWorld BuildBoxWorld(const std::vector<NavBoxSpec> &boxes) { return Builder(boxes).Build(); }

// Cell (x, y) is box x * ny + y, so with ny = 3 cell (1, 2) is box 5 and area 6. Adjoining cells
// compute their common side from the same product, which gives Neighbour its exact match.
std::vector<NavBoxSpec> GridLayout(int nx, int ny, float size) {
  std::vector<NavBoxSpec> boxes;
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y)
      boxes.push_back({{x * size, y * size, 0}, {(x + 1) * size, (y + 1) * size, 64}});
  return boxes;
}

}  // namespace xorm_test
