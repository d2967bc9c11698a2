// Brush bounds of large leaves in flat groups of four, built at load time
// for the trace's bounds prefilter.
#include <cmath>
#include <utility>
#include <vector>

#include "collision/cm_local.h"

const leafScan_t *cmLeafScans;
int cmNumLeafScans;

namespace {

std::vector<leafScan_t> scans;
std::vector<size_t> offsets;  // of each scan's first group in bounds
std::vector<float> bounds;

constexpr int kGroupFloats = 24;
constexpr double kLineMargin = 1;
constexpr double kLineLimit = 1 << 20;
bool lineTests;

// Sides 0 to 5 face -x, +x, -y, +y, -z, +z exactly, so that the bounds taken
// from them hold the brush; a brush without sides holds nothing.
bool Boxed(const clipBrush_t &brush) {
  for (int i = 0; i < BOX_BRUSH_SIDES && brush.numSides; i++) {
    const float *n = brush.sides[i].plane->normal;
    for (int a = 0; a < 3; a++) {
      float want = a != i / 2 ? 0.0f : i % 2 ? 1.0f : -1.0f;
      if (n[a] != want) return false;
    }
  }
  return true;
}

void AddScan(clipLeaf_t *leaf) {
  leaf->scan = 0;
  if (leaf->numLeafBrushes < LEAF_SCAN_MIN_BRUSHES) return;
  int groups = (leaf->numLeafBrushes + 3) / 4;
  size_t at = bounds.size();
  bounds.resize(at + (size_t)groups * kGroupFloats, 0.0f);
  bool boxed = true;
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    const clipBrush_t &brush = cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
    boxed = boxed && Boxed(brush);
    float *group = &bounds[at + (size_t)(k / 4) * kGroupFloats];
    for (int a = 0; a < 3; a++) {
      group[a * 4 + k % 4] = brush.bounds[0][a] - CM_BOUNDS_EPSILON;
      group[12 + a * 4 + k % 4] = brush.bounds[1][a] + CM_BOUNDS_EPSILON;
    }
  }
  scans.push_back({groups, nullptr, boxed});
  offsets.push_back(at);
  leaf->scan = (int)scans.size();
}

}  // namespace

void CM_BuildLeafScans() {
  CM_DropLeafScans();
  for (int i = 0; i < cm.numLeafs; i++) AddScan(&cm.leafs[i]);
  for (int i = 1; i < cm.numSubModels; i++) AddScan(&cm.cmodels[i].leaf);
  for (size_t k = 0; k < scans.size(); k++) scans[k].bounds = bounds.data() + offsets[k];
  cmLeafScans = scans.data();
  cmNumLeafScans = (int)scans.size();
  for (int i = 0; i < cm.numSurfaces; i++) {
    if (cm.surfaces[i]) CM_MarkBoxedPatch(cm.surfaces[i]->pc);
  }
  lineTests = true;
}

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

bool CM_LineMisses(const moveLine_t &line, const vec3_t bounds[2]) {
  double enter = 0, leave = 1;
  for (int a = 0; a < 3; a++) {
    double low = (double)bounds[0][a] - line.reachLow[a] - kLineMargin;
    double high = (double)bounds[1][a] + line.reachHigh[a] + kLineMargin;
    if (!(low <= high)) return false;
    double s = line.start[a], d = line.delta[a];
    if (d == 0) {
      if (s < low || s > high) return true;
      continue;
    }
    double t0 = (low - s) / d, t1 = (high - s) / d;
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > enter) enter = t0;
    if (t1 < leave) leave = t1;
    if (enter > leave) return true;
  }
  return false;
}

void CM_DropLeafScans() {
  lineTests = false;
  cmLeafScans = nullptr;
  cmNumLeafScans = 0;
  scans.clear();
  offsets.clear();
  bounds.clear();
}
