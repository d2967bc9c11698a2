// Brush bounds of large leaves in flat groups of four and the bounds of the
// patches a leaf lists, built at load time for the trace's bounds
// prefilter, and the line test.
#include <cmath>
#include <utility>
#include <vector>

#include "collision/cm_local.h"
#include "collision/cm_patch.h"

const leafScan_t *cmLeafScans;
int cmNumLeafScans;
int *cmPatchStamps;

namespace {

// Marks a missing entry, because 0 is a valid offset.
constexpr size_t kNone = (size_t)-1;

std::vector<leafScan_t> scans;
// Where in bounds each scan's brush groups and patch bounds begin.
std::vector<size_t> brushesAt, patchesAt;
std::vector<float> bounds;
std::vector<leafPatch_t> patchList;
std::vector<int> stamps;

// Six rows of four floats: low x, y, z, then high x, y, z, with one column per brush.
constexpr int kGroupFloats = 24;
constexpr double kLineMargin = 1;
constexpr double kLineLimit = 1 << 20;
bool lineTests;

// Sides 0 to 5 face -x, +x, -y, +y, -z, +z exactly, so that the bounds taken
// from them hold the brush; a brush without sides holds nothing.
bool Boxed(const clipBrush_t &brush) {
  // The axis is i / 2 and the parity gives the sign, so side 3 must be exactly (0, 1, 0).
  for (int i = 0; i < BOX_BRUSH_SIDES && brush.numSides; i++) {
    const float *n = brush.sides[i].plane->normal;
    for (int a = 0; a < 3; a++) {
      float want = a != i / 2 ? 0.0f : i % 2 ? 1.0f : -1.0f;
      if (n[a] != want) return false;
    }
  }
  return true;
}

// Returns an offset, not a pointer, since later leaves grow the vector and can move its storage.
size_t AddBrushBounds(const clipLeaf_t *leaf, bool *boxed) {
  *boxed = true;
  if (leaf->numLeafBrushes < LEAF_SCAN_MIN_BRUSHES) return kNone;
  int groups = (leaf->numLeafBrushes + 3) / 4;
  size_t at = bounds.size();
  // Five brushes take two groups, and the three unused columns of the second stay zero.
  bounds.resize(at + (size_t)groups * kGroupFloats, 0.0f);
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    const clipBrush_t &brush = cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
    *boxed = *boxed && Boxed(brush);
    float *group = &bounds[at + (size_t)(k / 4) * kGroupFloats];
    for (int a = 0; a < 3; a++) {
      // Brush 5 on axis 1 lands in group 1, with its low at index 5 and its high at index 17.
      group[a * 4 + k % 4] = brush.bounds[0][a] - CM_BOUNDS_EPSILON;
      group[12 + a * 4 + k % 4] = brush.bounds[1][a] + CM_BOUNDS_EPSILON;
    }
  }
  return at;
}

size_t AddPatches(const clipLeaf_t *leaf) {
  if (!leaf->numLeafSurfaces) return kNone;
  size_t at = patchList.size();
  for (int k = 0; k < leaf->numLeafSurfaces; k++) {
    int surface = cm.leafSurfaces[leaf->firstLeafSurface + k];
    leafPatch_t entry = {};
    entry.surface = surface;
    // A surface that is no patch keeps zero contents and bounds, so entry k still matches the
    // leaf's k-th surface.
    if (const clipPatch_t *patch = cm.surfaces[surface]) {
      entry.contents = patch->contents;
      for (int a = 0; a < 3; a++) {
        entry.low[a] = patch->pc->bounds[0][a] - CM_BOUNDS_EPSILON;
        entry.high[a] = patch->pc->bounds[1][a] + CM_BOUNDS_EPSILON;
      }
    }
    patchList.push_back(entry);
  }
  return at;
}

void AddScan(clipLeaf_t *leaf) {
  // 0 means no scan; otherwise the scan sits at index scan - 1.
  leaf->scan = 0;
  bool boxed;
  size_t brushes = AddBrushBounds(leaf, &boxed), patches = AddPatches(leaf);
  if (brushes == kNone && patches == kNone) return;
  int groups = brushes == kNone ? 0 : (leaf->numLeafBrushes + 3) / 4;
  scans.push_back({groups, nullptr, boxed, nullptr});
  brushesAt.push_back(brushes);
  patchesAt.push_back(patches);
  leaf->scan = (int)scans.size();
}

}  // namespace

void CM_BuildLeafScans() {
  CM_DropLeafScans();
  for (int i = 0; i < cm.numLeafs; i++) AddScan(&cm.leafs[i]);
  for (int i = 1; i < cm.numSubModels; i++) AddScan(&cm.cmodels[i].leaf);
  // Pointers are taken only now that the vectors have stopped growing; one taken during AddScan
  // could be left dangling.
  for (size_t k = 0; k < scans.size(); k++) {
    if (brushesAt[k] != kNone) scans[k].bounds = bounds.data() + brushesAt[k];
    if (patchesAt[k] != kNone) scans[k].patches = patchList.data() + patchesAt[k];
  }
  cmLeafScans = scans.data();
  cmNumLeafScans = (int)scans.size();
  stamps.assign((size_t)cm.numSurfaces + 1, 0);
  cmPatchStamps = stamps.data();
  for (int i = 0; i < cm.numSurfaces; i++) {
    if (cm.surfaces[i]) CM_MarkBoxedPatch(cm.surfaces[i]->pc);
  }
  lineTests = true;
}

// Works out the line once per sweep. lineReady makes later calls return the stored copy, so start,
// end, size and capsule must be set before the first call.
const moveLine_t &CM_MoveLine(traceSweep_t *sweep) {
  moveLine_t &line = sweep->line;
  if (sweep->lineReady) return line;
  sweep->lineReady = 1;
  line.usable = lineTests;
  for (int a = 0; a < 3; a++) {
    line.start[a] = sweep->start[a];
    line.delta[a] = (double)sweep->end[a] - sweep->start[a];
    if (sweep->capsule.use) {
      line.reachLow[a] = line.reachHigh[a] =
          Float_Abs(sweep->capsule.offset[a]) + sweep->capsule.radius;
    } else {
      // The sides swap: a box reaching 24 down and 32 up touches a low face 32 units early and a
      // high face 24 units early.
      line.reachLow[a] = sweep->size[1][a];
      line.reachHigh[a] = -sweep->size[0][a];
    }
    // NaN fails every one of these.
    for (double v : {line.start[a], (double)sweep->end[a], (double)line.reachLow[a],
                     (double)line.reachHigh[a]}) {
      if (!(std::fabs(v) < kLineLimit)) line.usable = false;
    }
  }
  return line;
}

// Clips the line to the widened bounds one axis at a time. True is a certain miss, while false
// only says that a hit is possible.
bool CM_LineMisses(const moveLine_t &line, const vec3_t bounds[2]) {
  double enter = 0, leave = 1;
  for (int a = 0; a < 3; a++) {
    double low = (double)bounds[0][a] - line.reachLow[a] - kLineMargin;
    double high = (double)bounds[1][a] + line.reachHigh[a] + kLineMargin;
    if (!(low <= high)) return false;
    double s = line.start[a], d = line.delta[a];
    // Without movement on this axis the divisions below would be by zero, so the start alone
    // decides.
    if (d == 0) {
      if (s < low || s > high) return true;
      continue;
    }
    double t0 = (low - s) / d, t1 = (high - s) / d;
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > enter) enter = t0;
    if (t1 < leave) leave = t1;
    // Inside x from 0.1 to 0.3 and inside y from 0.5 to 0.9 gives enter 0.5 and leave 0.3, a miss.
    if (enter > leave) return true;
  }
  return false;
}

void CM_DropLeafScans() {
  // From here until the next build CM_MoveLine marks new lines unusable.
  lineTests = false;
  cmLeafScans = nullptr;
  cmNumLeafScans = 0;
  scans.clear();
  brushesAt.clear();
  patchesAt.clear();
  patchList.clear();
  stamps.clear();
  cmPatchStamps = nullptr;
  bounds.clear();
}
