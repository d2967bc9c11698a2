// Traces and start-position tests against patch facets, and the debug
// drawing of the last patch hit.
#include <cmath>
#include <cstring>

#include "collision/cm_local.h"
#include "collision/cm_patch.h"
#include "collision/cm_winding.h"
#include "core/print.h"
#include "server/server.h"

namespace {

// The last patch and facet hit while r_debugSurfaceUpdate is set, and the
// variables the debugging reads (looked up when first needed).
struct patchDebug_t {
  // Both pointers are borrowed: NoteHit sets them as a pair and CM_ClearDebugPatch drops them. The
  // drawing finds the hit facet by comparing addresses, so a copy of a facet would not match.
  const patchCollision_t *patch;
  const facet_t *facet;
  cvar_t *surfaceUpdate, *surface, *size;
};
patchDebug_t debug;

cvar_t *DebugVar(cvar_t **var, const char *name, const char *value) {
  // The lookup runs once and the pointer is kept; a null pointer, as CM_ForgetDebugVariables
  // leaves it, makes the next call look the variable up again.
  if (!*var) *var = Cvar_Get(name, value, 0);
  return *var;
}

void NoteHit(const patchCollision_t *pc, const facet_t *facet) {
  if (!DebugVar(&debug.surfaceUpdate, "r_debugSurfaceUpdate", "1")->integer) return;
  debug.patch = pc;
  debug.facet = facet;
}

double DotDoubleFloat(const vec3_t a, const float *b) {
  return (double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2];
}

// A patch plane made ready for the moving shape: the plane (turned round
// for an inward border) moved out by the shape, and the points tested
// against it.
struct readyPlane_t {
  float plane[4];
  vec3_t start, end;
};

// Turns the test of a shape against a plane into the test of one point against a moved plane.
// After this call a distance of zero or less means inside the facet, for the surface and for
// borders of either direction, so callers need no cases of their own.
void ReadyPlane(const traceSweep_t *sweep, const patchFacetPlane_t &pp, bool border, bool inward,
                readyPlane_t *out) {
  memcpy(out->plane, pp.plane, sizeof(out->plane));
  // Negating all four floats keeps the plane where it is and swaps its sides. pp.signbits still
  // belongs to the normal before the turn, which matters for the box offset below.
  if (border && inward) {
    for (float &c : out->plane) c = -c;
  }
  const traceCapsule_t &cap = sweep->capsule;
  if (cap.use) {
    // The plane moves out by the radius and the tested point becomes the sphere centre further
    // behind it. With radius 15, offset z 13 and normal (0, 0, 1), that is 15 out and 13 down,
    // together the half height of 28.
    out->plane[3] += cap.radius;
    float t = Vector_Dot(out->plane, cap.offset);
    if (t > 0) {
      Vector_Subtract(sweep->start, cap.offset, out->start);
      Vector_Subtract(sweep->end, cap.offset, out->end);
    } else {
      Vector_Add(sweep->start, cap.offset, out->start);
      Vector_Add(sweep->end, cap.offset, out->end);
    }
    return;
  }
  float offset = Vector_Dot(sweep->offsets[pp.signbits], out->plane);
  // For an unturned plane the chosen corner gives a negative offset: half width 15 and normal (1,
  // 0, 0) give -15, so the plane moves out by 15. For a turned border the same corner gives +15,
  // and fabs makes both cases move outwards.
  out->plane[3] += border ? std::fabs(offset) : -offset;
  Vector_Copy(sweep->start, out->start);
  Vector_Copy(sweep->end, out->end);
}

// Clips the move against one plane: false when the move stays in front of
// it (the facet cannot be hit); *entered when it set the entry fraction.
bool ClipMoveToFacetPlane(const readyPlane_t &p, float *enter, float *leave, bool *entered) {
  float d1 = Vector_Dot(p.start, p.plane) - p.plane[3];
  float d2 = Vector_Dot(p.end, p.plane) - p.plane[3];
  *entered = false;
  // A start in front is a miss when the end is still at least the epsilon in front, or when the
  // move comes no nearer to the plane.
  if (d1 > 0 && (d2 >= CM_CLIP_EPSILON || d2 >= d1)) return false;
  // With both ends behind, this plane limits neither fraction and the other planes decide.
  if (d1 <= 0 && d2 <= 0) return true;
  // Equal distances do not get this far, since the two tests above return for them, so neither
  // division below has a zero divisor.
  if (d1 > d2) {
    // The epsilon stops the move just short of the plane: d1 = 10 and d2 = -10 give (10 - epsilon)
    // / 20, a little under 0.5. A start already within the epsilon gives a negative value, which
    // becomes 0.
    float f = (float)(((double)d1 - CM_CLIP_EPSILON) / ((double)d1 - d2));
    if (f < 0) f = 0;
    // The facet is reached only when the last of its planes is entered, so the largest entry
    // fraction counts. On a tie the plane tested earlier is kept.
    if (f > *enter) {
      *enter = f;
      *entered = true;
    }
  } else {
    float f = (float)(((double)d1 + CM_CLIP_EPSILON) / ((double)d1 - d2));
    if (f > 1) f = 1;
    if (f < *leave) *leave = f;
  }
  return true;
}

void SetPatchPlane(trace_t &trace, const float plane[4]) {
  Vector_Copy(plane, trace.plane.normal);
  trace.plane.dist = plane[3];
}

// Works in two passes: first each plane's side and crossing fraction, computed once because facets
// refer to planes by number, then for each facet whether the line is within all borders at the
// moment it crosses the surface.
void CM_TracePointThroughPatch(traceSweep_t *sweep, const patchCollision_t *pc) {
  if (!CM_VarOn(cmVars.playerCurveClip) || !sweep->isPoint) return;
  bool front[MAX_PATCH_PLANES];
  float crossing[MAX_PATCH_PLANES];
  for (int i = 0; i < pc->numPlanes; i++) {
    const patchFacetPlane_t &pp = pc->planes[i];
    float offset = Vector_Dot(sweep->offsets[pp.signbits], pp.plane);
    float d1 = Vector_Dot(sweep->start, pp.plane) - pp.plane[3] + offset;
    float d2 = Vector_Dot(sweep->end, pp.plane) - pp.plane[3] + offset;
    front[i] = d1 > 0;
    // 99999 means the plane is not crossed ahead of the start, and compares as later than any real
    // crossing. d1 = 10 and d2 = -30 give 0.25; a parallel line, or a crossing at or behind the
    // start, gets 99999.
    crossing[i] = d1 == d2 ? 99999 : d1 / (d1 - d2);
    if (crossing[i] <= 0) crossing[i] = 99999;
  }
  trace_t &trace = sweep->trace;
  for (int f = 0; f < pc->numFacets; f++) {
    const facet_t &facet = pc->facets[f];
    // A facet can be hit only from the front of its surface plane.
    if (!front[facet.surfacePlane]) continue;
    float surfaceCrossing = crossing[facet.surfacePlane];
    // The fraction starts at 1 and shrinks with each hit, so this drops crossings past the end of
    // the move, the 99999 mark and facets further off than one already hit.
    if (surfaceCrossing > trace.fraction) continue;
    int j = 0;
    for (; j < facet.numBorders; j++) {
      int k = facet.borderPlanes[j];
      // The sides differ when the start is outside this border; it must then be crossed before the
      // surface. Otherwise the start is inside, and crossing the border first means the line has
      // left the facet. With the surface at 0.5, a border crossed at 0.3 passes in the first case
      // and fails in the second.
      if (front[k] != (bool)facet.borderInward[j]) {
        if (crossing[k] > surfaceCrossing) break;
      } else if (crossing[k] < surfaceCrossing) {
        break;
      }
    }
    if (j < facet.numBorders) continue;
    NoteHit(pc, &facet);
    const patchFacetPlane_t &surface = pc->planes[facet.surfacePlane];
    float offset = Vector_Dot(sweep->offsets[surface.signbits], surface.plane);
    // The stored crossing is the exact touch. The distances are formed again in double so that the
    // fraction can be pulled back by the epsilon.
    double d1 = DotDoubleFloat(sweep->start, surface.plane) - surface.plane[3] + offset;
    double d2 = DotDoubleFloat(sweep->end, surface.plane) - surface.plane[3] + offset;
    float fraction = (float)((d1 - CM_CLIP_EPSILON) / (d1 - d2));
    trace.fraction = fraction < 0 ? 0 : fraction;
    SetPatchPlane(trace, surface.plane);
  }
}

}  // namespace

namespace {

// True when, for each of the six axial directions, one of the facet's
// borders (turned round when inward) faces exactly that way from within a
// unit of the patch's bounds: no hit on the facet then lies outside them.
bool FacetBoxed(const patchCollision_t *pc, const facet_t &facet) {
  // One bit for each axis and direction: a border facing -x sets bit 0, one facing +z sets bit 5,
  // and all six together make 0x3F.
  int found = 0;
  for (int j = 0; j < facet.numBorders; j++) {
    int k = facet.borderPlanes[j];
    if (k < 0 || k >= pc->numPlanes) continue;
    float sign = facet.borderInward[j] ? -1.0f : 1.0f;
    const float *p = pc->planes[k].plane;
    for (int a = 0; a < 3; a++) {
      float n = p[a] * sign;
      if ((n != 1 && n != -1) || p[(a + 1) % 3] != 0 || p[(a + 2) % 3] != 0) continue;
      float dist = p[3] * sign;
      // A border facing down an axis has its distance negated, hence -dist for the low side. With
      // bounds 0 to 64, an upper border at 65 still counts and one at 66 does not.
      bool inside = n > 0 ? dist <= pc->bounds[1][a] + 1 : -dist >= pc->bounds[0][a] - 1;
      if (inside) found |= 1 << (a * 2 + (n > 0));
    }
  }
  return found == 0x3F;
}

}  // namespace

// Needs the planes, facets and bounds in place. One facet that is not boxed settles the answer for
// the whole patch, because CM_TracePatch skips all facets at once on the strength of this flag.
void CM_MarkBoxedPatch(patchCollision_t *pc) {
  pc->boxed = 1;
  for (int f = 0; f < pc->numFacets && pc->boxed; f++) pc->boxed = FacetBoxed(pc, pc->facets[f]);
}

void CM_TracePatch(traceSweep_t *sweep, const patchCollision_t *pc) {
  if (!CM_BoxesOverlap(sweep->bounds[0], sweep->bounds[1], pc->bounds[0], pc->bounds[1])) return;
  // The line test against the bounds is right only for a boxed patch; a facet that reaches further
  // could be hit by a line that misses them.
  if (pc->boxed) {
    const moveLine_t &line = CM_MoveLine(sweep);
    if (line.usable && CM_LineMisses(line, pc->bounds)) return;
  }
  if (sweep->isPoint) {
    CM_TracePointThroughPatch(sweep, pc);
    return;
  }
  trace_t &trace = sweep->trace;
  for (int f = 0; f < pc->numFacets; f++) {
    const facet_t &facet = pc->facets[f];
    // The move is inside the facet between enter and leave. An enter of -1 means no plane has been
    // entered yet, and hitBorder stays -1 while the surface plane is the one that leads.
    float enter = -1, leave = 1;
    int hitBorder = -1;
    readyPlane_t ready, best = {};
    bool entered;
    ReadyPlane(sweep, pc->planes[facet.surfacePlane], false, false, &ready);
    if (!ClipMoveToFacetPlane(ready, &enter, &leave, &entered)) continue;
    if (entered) best = ready;
    int j = 0;
    for (; j < facet.numBorders; j++) {
      ReadyPlane(sweep, pc->planes[facet.borderPlanes[j]], true, facet.borderInward[j], &ready);
      if (!ClipMoveToFacetPlane(ready, &enter, &leave, &entered)) break;
      if (entered) {
        hitBorder = j;
        best = ready;
      }
    }
    if (j < facet.numBorders) continue;
    // Touching the back plane first means the move comes from behind.
    if (facet.hasBackPlane && hitBorder == facet.numBorders - 1) continue;
    // A start inside all planes leaves enter at -1 and gives no hit here. The strict comparison
    // with the trace keeps the nearest facet, and the earlier one on a tie.
    if (enter < leave && enter >= 0 && enter < trace.fraction) {
      trace.fraction = enter;
      // The readied plane is stored, so its normal points out of the facet and its distance
      // includes the reach of the shape.
      SetPatchPlane(trace, best.plane);
      NoteHit(pc, &facet);
    }
  }
}

int CM_PositionTestInPatch(traceSweep_t *sweep, const patchCollision_t *pc) {
  if (sweep->isPoint) return 0;
  for (int f = 0; f < pc->numFacets; f++) {
    const facet_t &facet = pc->facets[f];
    readyPlane_t ready;
    ReadyPlane(sweep, pc->planes[facet.surfacePlane], false, false, &ready);
    // Only a distance above zero is outside, so a shape that just touches a plane counts as inside
    // it.
    if (Vector_Dot(ready.start, ready.plane) - ready.plane[3] > 0) continue;
    int j = 0;
    for (; j < facet.numBorders; j++) {
      ReadyPlane(sweep, pc->planes[facet.borderPlanes[j]], true, facet.borderInward[j], &ready);
      if (Vector_Dot(ready.start, ready.plane) - ready.plane[3] > 0) break;
    }
    if (j == facet.numBorders) return 1;
  }
  return 0;
}

void CM_ClearDebugPatch() {
  // Patches are built in level memory, so these pointers must be dropped before that memory is
  // used again.
  debug.patch = nullptr;
  debug.facet = nullptr;
}

void CM_ForgetDebugVariables() {
  debug = {};
  CM_ResetPatchDebugBlock();
}

namespace {

// One of a facet's planes for drawing: borders 0 .. numBorders - 1, then
// the surface plane (never inward).
int DrawPlaneNum(const facet_t &facet, int k, bool *inward) {
  *inward = k < facet.numBorders && facet.borderInward[k];
  return k < facet.numBorders ? facet.borderPlanes[k] : facet.surfacePlane;
}

// The plane moved by the debug size and a player box's reach along it.
void DrawPlane(const patchCollision_t *pc, int planeNum, bool negate, float sign, float plane[4]) {
  static const vec3_t mins = {-15, -15, -28}, maxs = {15, 15, 28};
  memcpy(plane, pc->planes[planeNum].plane, sizeof(float) * 4);
  if (negate) {
    for (int c = 0; c < 4; c++) plane[c] = -plane[c];
  }
  // debug.size must have been looked up by now; CM_DrawLastPatch does so before it draws a facet.
  plane[3] += sign * debug.size->value;
  vec3_t v, back;
  // Picks the box corner furthest along the normal. For normal (0, 0, 1) the reach is 28, which
  // with a debug size of 2 moves the plane by 30.
  for (int a = 0; a < 3; a++) v[a] = plane[a] > 0 ? maxs[a] : mins[a];
  Vector_Scale(plane, -1, back);
  plane[3] += sign * std::fabs(Vector_Dot(v, back));
}

void DrawFacet(const patchCollision_t *pc, const facet_t &facet, cmDrawPoly_t drawPoly) {
  for (int k = 0; k <= facet.numBorders; k++) {
    bool inward;
    int planeNum = DrawPlaneNum(facet, k, &inward);
    float plane[4];
    DrawPlane(pc, planeNum, inward, 1, plane);
    winding_t *w = BaseWindingForPlane(plane, plane[3]);
    for (int l = 0; l <= facet.numBorders && w; l++) {
      bool otherInward;
      int other = DrawPlaneNum(facet, l, &otherInward);
      // Compared by plane number, so a facet that names the same plane twice does not cut the
      // winding with itself.
      if (other == planeNum) continue;
      float cut[4];
      // The cutting planes are turned to face into the facet, the reverse of the drawn one. The
      // sign of -1 goes with that turn and still moves the plane outwards.
      DrawPlane(pc, other, !otherInward, -1, cut);
      ClipWindingInPlace(&w, cut, cut[3], WINDING_PLANE_EPSILON);
    }
    if (!w) {
      Com_Print("winding chopped away by border planes\n");
      continue;
    }
    drawPoly(&facet == debug.facet ? 4 : 1, w->numpoints, w->p[0]);
    // drawPoly was given a pointer into the winding, which ends here.
    FreeWinding(&w);
  }
}

}  // namespace

void CM_DrawLastPatch(cmDrawPoly_t drawPoly) {
  if (DebugVar(&debug.surface, "r_debugSurface", "0")->integer != 1) {
    SV_BotForEachDebugPolygon(drawPoly);
    return;
  }
  if (!debug.patch) return;
  DebugVar(&debug.size, "cm_debugSize", "2");
  for (int f = 0; f < debug.patch->numFacets; f++)
    DrawFacet(debug.patch, debug.patch->facets[f], drawPoly);
  const vec3_t *block = CM_PatchDebugBlock();
  if (!block) return;
  // The four corners are drawn as two triangles, 0-1-2 and 2-3-0, which share the edge between
  // corners 0 and 2.
  vec3_t first[3], second[3];
  Vector_Copy(block[0], first[0]);
  Vector_Copy(block[1], first[1]);
  Vector_Copy(block[2], first[2]);
  Vector_Copy(block[2], second[0]);
  Vector_Copy(block[3], second[1]);
  Vector_Copy(block[0], second[2]);
  drawPoly(2, 3, first[0]);
  drawPoly(2, 3, second[0]);
}
