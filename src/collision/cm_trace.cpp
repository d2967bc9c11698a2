// Box, point and capsule traces through the node tree and against clip
// models, and start-position tests. Geometry is single precision; signed
// distances from slanted planes and brush sides are formed in double.
#include <emmintrin.h>

#include <cstring>

#include "collision/cm_local.h"

namespace {

// Stands for mins or maxs that were not given, and for the model origin of CM_TraceBox.
const vec3_t kZero = {0, 0, 0};

// normal . point - dist with every product and the sum in double.
double PlaneDistance(const plane_t *plane, const vec3_t point, double dist) {
  return (double)plane->normal[0] * point[0] + (double)plane->normal[1] * point[1] +
         (double)plane->normal[2] * point[2] - dist;
}

double DotDouble(const vec3_t a, const vec3_t b) {
  return (double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2];
}

// The sphere centre of the capsule that lies further behind the plane.
void CapsuleTestPoint(const traceCapsule_t &capsule, const plane_t *plane, const vec3_t point,
                      vec3_t out) {
  // Of the two centres this is the one that meets the plane first when moving in from the front.
  // With offset z 13, an upward-facing plane is tested with the lower sphere and a downward-facing
  // one with the upper.
  if (DotDouble(plane->normal, capsule.offset) > 0) {
    Vector_Subtract(point, capsule.offset, out);
  } else {
    Vector_Add(point, capsule.offset, out);
  }
}

// Returns true when the brush holds the whole move, which ends the leaf.
bool CM_SweepAgainstBrush(traceSweep_t *sweep, const clipBrush_t *brush) {
  // The move is inside the brush between these two fractions. Entering sides raise the first,
  // leaving sides lower the second, and -1 means that no side has been entered.
  float enterFrac = -1, leaveFrac = 1;
  const clipBrushSide_t *leadSide = nullptr;
  bool startOut = false, getOut = false;
  for (int i = 0; i < brush->numSides; i++) {
    const clipBrushSide_t *side = &brush->sides[i];
    const plane_t *plane = side->plane;
    double dist;
    vec3_t startPoint, endPoint;
    if (sweep->capsule.use) {
      // The sum is rounded to single precision before it takes part in the double arithmetic
      // below; dropping the cast would shift results slightly.
      dist = (float)(plane->dist + sweep->capsule.radius);
      CapsuleTestPoint(sweep->capsule, plane, sweep->start, startPoint);
      CapsuleTestPoint(sweep->capsule, plane, sweep->end, endPoint);
    } else {
      // signbits picks the corner of the shape for this side. With a half width of 15, a side
      // facing +x at 64 uses the corner at -15 and is tested at 79, where the shape's centre is on
      // contact.
      dist = (double)plane->dist - DotDouble(sweep->offsets[plane->signbits], plane->normal);
      Vector_Copy(sweep->start, startPoint);
      Vector_Copy(sweep->end, endPoint);
    }
    double d1 = PlaneDistance(plane, startPoint, dist);
    double d2 = PlaneDistance(plane, endPoint, dist);
    if (d2 > 0) getOut = true;
    if (d1 > 0) startOut = true;
    // One side that the whole move stays in front of proves a miss. The return comes before
    // startSolid is written, so it leaves the trace untouched.
    if (d1 > 0 && (d2 >= CM_CLIP_EPSILON || d2 >= d1)) return false;  // stays in front
    // With both ends behind, this side limits neither fraction.
    if (d1 <= 0 && d2 <= 0) continue;
    if (d1 > d2) {  // entering through this side
      // Pulled back by the epsilon so that the shape stops just off the side: d1 = 10 and d2 = -10
      // give a little under 0.5. A start within the epsilon gives a negative value and is raised
      // to 0.
      float f = (float)((d1 - CM_CLIP_EPSILON) / (d1 - d2));
      if (f < 0) f = 0;
      // The side entered last is where the shape meets the brush, so it supplies the plane and
      // surface flags of the hit.
      if (f > enterFrac) {
        enterFrac = f;
        leadSide = side;
      }
    } else {  // leaving
      float f = (float)((d1 + CM_CLIP_EPSILON) / (d1 - d2));
      if (f > 1) f = 1;
      if (f < leaveFrac) leaveFrac = f;
    }
  }
  trace_t &trace = sweep->trace;
  // The start is behind all sides. If the end is too, the whole move is inside, because a brush is
  // convex, and nothing else can shorten it further. If the end is outside, only startSolid is set
  // and the move may go on out of the brush.
  if (!startOut) {
    trace.startSolid = 1;
    if (getOut) return false;
    trace.allSolid = 1;
    trace.fraction = 0;
    trace.contents = brush->contents;
    return true;
  }
  // An enterFrac above -1 also guarantees that leadSide is set. Entering must come before leaving,
  // or the move passes by a corner, and only a hit nearer than the present one replaces it.
  if (enterFrac > -1 && enterFrac < leaveFrac && enterFrac < trace.fraction) {
    trace.fraction = enterFrac < 0 ? 0 : enterFrac;
    trace.plane = *leadSide->plane;
    trace.surfaceFlags = leadSide->surfaceFlags;
    trace.contents = brush->contents;
  }
  return false;
}

// Depends on the first BOX_BRUSH_SIDES sides being the axial ones that match the brush bounds; a
// brush with no others is decided by the bounds alone. Touching counts as inside, both here and on
// the slanted sides.
bool CM_PositionTestInBrush(const traceSweep_t *sweep, const clipBrush_t *brush) {
  for (int a = 0; a < 3; a++) {
    if (sweep->bounds[0][a] > brush->bounds[1][a] || brush->bounds[0][a] > sweep->bounds[1][a]) {
      return false;
    }
  }
  // The axial test covered the first six sides.
  for (int i = BOX_BRUSH_SIDES; i < brush->numSides; i++) {
    const plane_t *plane = brush->sides[i].plane;
    if (sweep->capsule.use) {
      double dist = (float)(plane->dist + sweep->capsule.radius);
      vec3_t point;
      CapsuleTestPoint(sweep->capsule, plane, sweep->start, point);
      if (PlaneDistance(plane, point, dist) > 0) return false;
    } else {
      float dist = plane->dist - Vector_Dot(sweep->offsets[plane->signbits], plane->normal);
      if (PlaneDistance(plane, sweep->start, dist) > 0) return false;
    }
  }
  return true;
}

clipPatch_t *LeafPatch(const clipLeaf_t *leaf, int k) {
  // The entry can be null for a surface without a patch, which the callers check before they use
  // it.
  return cm.surfaces[cm.leafSurfaces[leaf->firstLeafSurface + k]];
}

// The stamp keeps a brush or patch from being looked at twice in a query.
template <typename T>
bool AlreadyTested(T *item) {
  if (item->checkCount == cm.checkCount) return true;
  item->checkCount = cm.checkCount;
  return false;
}

void CM_PositionTestInWorld(traceSweep_t *sweep) {
  int leafs[POSITION_TEST_MAX_LEAVES];
  leafQuery_t query = {};
  query.maxCount = POSITION_TEST_MAX_LEAVES;
  query.list = leafs;
  query.store = CM_StoreLeafInList;
  for (int a = 0; a < 3; a++) {
    // The box is a unit larger on each side, so leaves that the shape only touches are searched as
    // well.
    query.bounds[0][a] = sweep->start[a] + sweep->size[0][a] - 1;
    query.bounds[1][a] = sweep->start[a] + sweep->size[1][a] + 1;
  }
  cm.checkCount++;
  CM_BoxLeafs_r(&query, 0);
  // Raised again so that no brush or patch bears the current stamp when the leaves are tested.
  cm.checkCount++;
  for (int i = 0; i < query.count; i++) {
    CM_PositionTestInLeaf(sweep, &cm.leafs[leafs[i]]);
    // Once the shape is stuck, further leaves cannot change the result.
    if (sweep->trace.allSolid) break;
  }
}

void SetStuck(trace_t &trace, int contents) {
  trace.startSolid = trace.allSolid = 1;
  trace.fraction = 0;
  trace.contents = contents;
}

}  // namespace

// Gives the box around the whole move, which the prefilters compare with brush and patch bounds.
// Start, end, size and capsule must be set first, and a later change to them needs another call.
void CM_SetSweepBounds(traceSweep_t *sweep) {
  for (int a = 0; a < 3; a++) {
    if (sweep->capsule.use) {
      // Each sphere reaches its offset plus the radius: with offset z 13 and radius 15 that is 28
      // up and down, and 15 along x and y.
      double reach = (double)Float_Abs(sweep->capsule.offset[a]) + sweep->capsule.radius;
      float low = sweep->start[a] < sweep->end[a] ? sweep->start[a] : sweep->end[a];
      float high = sweep->start[a] < sweep->end[a] ? sweep->end[a] : sweep->start[a];
      sweep->bounds[0][a] = (float)(low - reach);
      sweep->bounds[1][a] = (float)(high + reach);
    } else {
      bool forward = sweep->start[a] < sweep->end[a];
      // size[0] holds the negative half size and size[1] the positive one, so both are added.
      sweep->bounds[0][a] = (forward ? sweep->start[a] : sweep->end[a]) + sweep->size[0][a];
      sweep->bounds[1][a] = (forward ? sweep->end[a] : sweep->start[a]) + sweep->size[1][a];
    }
  }
}

namespace {

// CM_BoxesOverlap's false, of the sweep's bounds and bounds already widened.
bool Apart(const traceSweep_t *sweep, const float *low, const float *high) {
  for (int a = 0; a < 3; a++) {
    if (low[a] > sweep->bounds[1][a]) return true;
  }
  for (int a = 0; a < 3; a++) {
    if (sweep->bounds[0][a] > high[a]) return true;
  }
  return false;
}

// A brush that passed the prefilters; true when the leaf is done.
bool SweepLeafBrush(traceSweep_t *sweep, const clipBrush_t *brush) {
  if (brush->numSides) {
    cmCounters.brushTraces++;
    if (CM_SweepAgainstBrush(sweep, brush)) return true;
  }
  // At fraction 0 nothing nearer can be found, so the rest of the leaf is skipped.
  return sweep->trace.fraction == 0;
}

// True when the leaf is done.
bool TraceLeafBrushes(traceSweep_t *sweep, const clipLeaf_t *leaf) {
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    clipBrush_t *brush = &cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
    // The stamp is set before the contents and bounds tests, so a brush that fails them is not
    // looked at again in the next leaf.
    if (AlreadyTested(brush)) continue;
    if (!(brush->contents & sweep->contentMask)) continue;
    if (!CM_BoxesOverlap(sweep->bounds[0], sweep->bounds[1], brush->bounds[0], brush->bounds[1])) {
      continue;
    }
    if (SweepLeafBrush(sweep, brush)) return true;
  }
  return false;
}

// The same walk with the bounds test made first, four brushes at a time,
// on the leaf's flat bounds (the same comparisons of the same floats), and
// the line test after it. A brush these pass over is left unstamped: it
// fails the same tests in every other leaf of this trace, and where a leaf
// without a scan stamps and sweeps it, the sweep changes nothing.
bool ScanLeafBrushes(traceSweep_t *sweep, const clipLeaf_t *leaf, const leafScan_t &scan) {
  const moveLine_t &line = CM_MoveLine(sweep);
  // The line test is used only when both the move and this leaf's scan data allow it.
  bool lineTest = line.usable && scan.boxed;
  __m128 low[3], high[3];
  for (int a = 0; a < 3; a++) {
    low[a] = _mm_set1_ps(sweep->bounds[0][a]);
    high[a] = _mm_set1_ps(sweep->bounds[1][a]);
  }
  const int *list = cm.leafBrushes + leaf->firstLeafBrush;
  for (int g = 0; g < scan.groups; g++) {
    // A group holds six rows of four floats: the low x, y and z of four brushes, then their high
    // x, y and z. Each comparison settles one row for all four.
    const float *b = scan.bounds + g * 24;
    __m128 apart = _mm_cmpgt_ps(_mm_loadu_ps(b), high[0]);
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(_mm_loadu_ps(b + 4), high[1]));
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(_mm_loadu_ps(b + 8), high[2]));
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(low[0], _mm_loadu_ps(b + 12)));
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(low[1], _mm_loadu_ps(b + 16)));
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(low[2], _mm_loadu_ps(b + 20)));
    // The mask has a bit set for each brush that is apart; turned round, it leaves the candidates
    // in the low four bits.
    unsigned near = ~(unsigned)_mm_movemask_ps(apart) & 0xF;
    int lanes = leaf->numLeafBrushes - g * 4;
    // The last group may be partly filled. With 6 brushes the second group has 2 lanes, and the
    // mask of 3 drops the unused ones.
    if (lanes < 4) near &= (1u << lanes) - 1;
    // Takes the lowest set bit and clears it each time round, so 1010 in binary gives lane 1 and
    // then lane 3. Brushes are thus swept in leaf order, as in the plain walk, which decides
    // between equal fractions.
    for (; near; near &= near - 1) {
      clipBrush_t *brush = &cm.brushes[list[g * 4 + __builtin_ctz(near)]];
      if (lineTest && CM_LineMisses(line, brush->bounds)) continue;
      if (AlreadyTested(brush)) continue;
      if (!(brush->contents & sweep->contentMask)) continue;
      if (SweepLeafBrush(sweep, brush)) return true;
    }
  }
  return false;
}

// A patch that passed the stamp and contents tests; true when the leaf is
// done.
bool SweepLeafPatch(traceSweep_t *sweep, const clipPatch_t *patch) {
  trace_t &trace = sweep->trace;
  float before = trace.fraction;
  CM_TracePatch(sweep, patch->pc);
  // CM_TracePatch writes only the fraction and the plane. A smaller fraction is the sign of a hit,
  // and the flags and contents must then replace those of whatever was hit before.
  if (trace.fraction < before) {
    trace.surfaceFlags = patch->surfaceFlags;
    trace.contents = patch->contents;
  }
  return trace.fraction == 0;
}

// The plain patch walk on the leaf's copies of the patches' numbers,
// contents and bounds, with the stamps kept together: CM_TracePatch's first
// test is made here, and the patch's record read only when it passes.
void ScanLeafPatches(traceSweep_t *sweep, const clipLeaf_t *leaf, const leafPatch_t *patches) {
  for (int k = 0; k < leaf->numLeafSurfaces; k++) {
    const leafPatch_t &entry = patches[k];
    if (!cm.surfaces[entry.surface]) continue;
    // These stamps are kept apart from the checkCount in the patch record, which spares reading
    // the record for a patch that is then rejected.
    int &stamp = cmPatchStamps[entry.surface];
    if (stamp == cm.checkCount) continue;
    stamp = cm.checkCount;
    if (!(entry.contents & sweep->contentMask)) continue;
    cmCounters.patchTraces++;
    if (Apart(sweep, entry.low, entry.high)) continue;
    if (SweepLeafPatch(sweep, cm.surfaces[entry.surface])) return;
  }
}

}  // namespace

void CM_TraceLeaf(traceSweep_t *sweep, const clipLeaf_t *leaf) {
  const leafScan_t *scan = CM_LeafScan(leaf);
  bool scanned = scan && scan->groups;
  // Brushes come first: a leaf they finish needs no patch tests, and a hit on one shortens the
  // move for the patches that follow.
  if (scanned ? ScanLeafBrushes(sweep, leaf, *scan) : TraceLeafBrushes(sweep, leaf)) return;
  if (CM_VarOn(cmVars.noCurves)) return;
  if (scan && scan->patches) {
    ScanLeafPatches(sweep, leaf, scan->patches);
    return;
  }
  for (int k = 0; k < leaf->numLeafSurfaces; k++) {
    clipPatch_t *patch = LeafPatch(leaf, k);
    if (!patch || AlreadyTested(patch)) continue;
    if (!(patch->contents & sweep->contentMask)) continue;
    cmCounters.patchTraces++;
    if (SweepLeafPatch(sweep, patch)) return;
  }
}

void CM_PositionTestInLeaf(traceSweep_t *sweep, const clipLeaf_t *leaf) {
  trace_t &trace = sweep->trace;
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    clipBrush_t *brush = &cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
    if (AlreadyTested(brush)) continue;
    if (!(brush->contents & sweep->contentMask)) continue;
    // A brush without sides cannot hold anything and is passed over.
    if (brush->numSides && CM_PositionTestInBrush(sweep, brush)) {
      SetStuck(trace, brush->contents);
      return;
    }
    if (trace.allSolid) return;
  }
  if (CM_VarOn(cmVars.noCurves)) return;
  for (int k = 0; k < leaf->numLeafSurfaces; k++) {
    clipPatch_t *patch = LeafPatch(leaf, k);
    if (!patch || AlreadyTested(patch)) continue;
    if (!(patch->contents & sweep->contentMask)) continue;
    if (CM_PositionTestInPatch(sweep, patch->pc)) {
      SetStuck(trace, patch->contents);
      return;
    }
  }
}

// p1 to p2 is one piece of the move, and p1f and p2f are its ends as fractions of the whole. The
// child on the start's side is traced first, so a hit there lets the test at the top of the loop
// drop the far piece.
void CM_TraceThroughTree_r(traceSweep_t *sweep, int nodeNum, float p1f, float p2f, const vec3_t p1,
                           const vec3_t p2) {
  for (;;) {
    if (p1f >= sweep->trace.fraction) return;  // something nearer was hit already
    if (nodeNum < 0) {
      CM_TraceLeaf(sweep, &cm.leafs[-1 - nodeNum]);
      return;
    }
    const clipNode_t &node = cm.nodes[nodeNum];
    const plane_t *plane = node.plane;
    double t1, t2, margin;
    if (plane->type < 3) {
      t1 = (float)(p1[plane->type] - plane->dist);
      t2 = (float)(p2[plane->type] - plane->dist);
      // The half size of the shape along this axis. It is zero for a point, since Sweep fills
      // extents only for a shape with size.
      margin = sweep->extents[plane->type];
    } else {
      t1 = PlaneDistance(plane, p1, plane->dist);
      t2 = PlaneDistance(plane, p2, plane->dist);
      // For a slanted plane a shape with size gets this fixed margin, so both children are visited
      // unless the piece is well over 2048 units away.
      margin = sweep->isPoint ? 0 : 2048;
    }
    // The whole piece is clear of the plane, so one child is enough and the loop goes on without
    // recursing.
    if (t1 >= margin + 1 && t2 >= margin + 1) {
      nodeNum = node.children[0];
      continue;
    }
    if (t1 < -1 - margin && t2 < -1 - margin) {
      nodeNum = node.children[1];
      continue;
    }
    // Split the piece. Each part reaches past the crossing by the margin and
    // CM_CLIP_EPSILON, so a brush just across the plane from either part is
    // still tested.
    int side;
    float frac, frac2;
    // Moving towards the front means starting nearer the back, so child 1 comes first. idist is
    // negative here, which is why the margin and the epsilon change sign against the other case.
    if (t1 < t2) {
      float idist = (float)(1.0 / (t1 - t2));
      side = 1;
      frac2 = (float)((t1 + margin + CM_CLIP_EPSILON) * idist);
      frac = (float)((t1 - margin - CM_CLIP_EPSILON) * idist);
    } else if (t1 > t2) {
      float idist = (float)(1.0 / (t1 - t2));
      side = 0;
      // With t1 = 100, t2 = -100 and a margin of 15, frac is about 0.58 and frac2 about 0.42: the
      // first child gets the piece up to 0.58, the second the piece from 0.42, and the overlap
      // covers the width of the shape.
      frac2 = (float)((t1 - margin - CM_CLIP_EPSILON) * idist);
      frac = (float)((t1 + margin + CM_CLIP_EPSILON) * idist);
    } else {
      // A move parallel to the plane and near it has no crossing, so both children get the whole
      // piece.
      side = 0;
      frac = 1;
      frac2 = 0;
    }
    // The margin can push a split point past either end of the piece; without the clamp the part
    // would reach outside the move.
    frac = ClampFloat(0, 1, frac);
    float midf = p1f + (p2f - p1f) * frac;
    vec3_t mid;
    for (int a = 0; a < 3; a++) mid[a] = (p2[a] - p1[a]) * frac + p1[a];
    CM_TraceThroughTree_r(sweep, node.children[side], p1f, midf, p1, mid);
    frac2 = ClampFloat(0, 1, frac2);
    midf = p1f + (p2f - p1f) * frac2;
    for (int a = 0; a < 3; a++) mid[a] = (p2[a] - p1[a]) * frac2 + p1[a];
    CM_TraceThroughTree_r(sweep, node.children[side ^ 1], midf, p2f, mid, p2);
    return;
  }
}

namespace {

void SetUpSweep(traceSweep_t *sweep, const vec3_t start, const vec3_t end, const vec3_t mins,
                const vec3_t maxs, int capsule, const traceCapsule_t *capsuleDescription) {
  for (int a = 0; a < 3; a++) {
    // Moves the shape's centre to the origin and shifts the move to match. Mins z -24 and maxs z
    // 32 have their centre at 4, so the size becomes -28 to 28 and start and end rise by 4. The
    // capsule code relies on this symmetry.
    float centre = (mins[a] + maxs[a]) * 0.5f;
    sweep->size[0][a] = mins[a] - centre;
    sweep->size[1][a] = maxs[a] - centre;
    sweep->start[a] = start[a] + centre;
    sweep->end[a] = end[a] + centre;
  }
  traceCapsule_t &cap = sweep->capsule;
  if (capsuleDescription) {
    cap = *capsuleDescription;
  } else {
    cap.use = capsule;
    // The radius is the smaller of the half height and the half width in x, so the offset of the
    // sphere centres cannot be negative. A half height of 28 and a half width of 15 give radius 15
    // and offset 13.
    cap.radius = sweep->size[1][2] < sweep->size[1][0] ? sweep->size[1][2] : sweep->size[1][0];
    cap.halfHeight = sweep->size[1][2];
    cap.offset[0] = cap.offset[1] = 0;
    cap.offset[2] = sweep->size[1][2] - cap.radius;
  }
  // Builds the eight corners, with bit a of the index choosing maxs over mins on axis a: index 5
  // is high x, low y, high z. A plane's signbits then finds its corner without comparing signs for
  // each test.
  for (int s = 0; s < 8; s++) {
    for (int a = 0; a < 3; a++) sweep->offsets[s][a] = sweep->size[(s >> a) & 1][a];
  }
  // Comes last because it reads the start, end, size and capsule set above.
  CM_SetSweepBounds(sweep);
}

void PositionTest(traceSweep_t *sweep, clipHandle_t model, const clipModel_t *cmod) {
  if (model == 0) {
    CM_PositionTestInWorld(sweep);
  } else if (model == CLIP_TEMP_CAPSULE) {
    if (sweep->capsule.use) {
      CM_PositionTestCapsuleInCapsule(sweep);
    } else {
      CM_PositionTestBoxInCapsule(sweep);
    }
  } else {
    CM_PositionTestInLeaf(sweep, &cmod->leaf);
  }
}

void Sweep(traceSweep_t *sweep, clipHandle_t model, const clipModel_t *cmod) {
  const float *size = sweep->size[0];
  // Patches treat a point by a different method and slanted nodes give it no margin, so this must
  // be known before the walk starts.
  sweep->isPoint = size[0] == 0 && size[1] == 0 && size[2] == 0;
  if (!sweep->isPoint) Vector_Copy(sweep->size[1], sweep->extents);
  if (model == 0) {
    CM_TraceThroughTree_r(sweep, 0, 0, 1, sweep->start, sweep->end);
  } else if (model == CLIP_TEMP_CAPSULE) {
    if (sweep->capsule.use) {
      CM_TraceCapsuleAgainstCapsule(sweep);
    } else {
      CM_TraceBoxAgainstCapsule(sweep);
    }
  } else {
    CM_TraceLeaf(sweep, &cmod->leaf);
  }
}

}  // namespace

void CM_TraceThroughWorld(trace_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                          const vec3_t maxs, clipHandle_t model, const vec3_t modelOrigin,
                          int contentMask, int capsule, const traceCapsule_t *capsuleDescription) {
  const clipModel_t *cmod = CM_ClipHandleToModel(model);
  // A new count for each trace; the stamps of the previous one would otherwise hide its brushes
  // and patches.
  cm.checkCount++;
  cmCounters.traces++;
  traceSweep_t sweep;
  memset(&sweep, 0, sizeof(sweep));
  // A fraction of 1 means nothing was hit. The hit tests accept only smaller fractions, so without
  // this the cleared 0 would shut out all hits.
  sweep.trace.fraction = 1;
  Vector_Copy(modelOrigin, sweep.modelOrigin);
  sweep.contentMask = contentMask;
  if (!cm.numNodes) {
    *result = sweep.trace;
    return;
  }
  SetUpSweep(&sweep, start, end, mins ? mins : kZero, maxs ? maxs : kZero, capsule,
             capsuleDescription);
  // An exact comparison: a move of any length is swept, while equal ends need the position test,
  // since a move without length crosses no plane.
  if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
    PositionTest(&sweep, model, cmod);
  } else {
    Sweep(&sweep, model, cmod);
  }
  trace_t &trace = sweep.trace;
  // A free move returns the end as it was given, without rounding from the formula below. That
  // formula uses the caller's start and end rather than the centred ones, so the result needs no
  // shift back.
  if (trace.fraction == 1) {
    Vector_Copy(end, trace.endPos);
  } else {
    for (int a = 0; a < 3; a++) trace.endPos[a] = (end[a] - start[a]) * trace.fraction + start[a];
  }
  *result = trace;
}

void CM_TraceBox(trace_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                 const vec3_t maxs, clipHandle_t model, int contentMask, int capsule) {
  CM_TraceThroughWorld(result, start, end, mins, maxs, model, kZero, contentMask, capsule, nullptr);
}
