// Jump moves between grounded areas whose ground edges lie close enough
// for a jump or a short drop, found from the nearest points of the two
// areas' edges and confirmed by predicting the launch.
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"

float Vec_Distance(const float *p, const float *q) {
  vec3_t d;
  Vector_Subtract(q, p, d);
  return AAS_Length(d);
}

// The two vectors to the ends point opposite ways when p lies between them. On a line with ends 0
// and 10, p = 4 gives 4 * -6 = -24 and passes, p = 12 gives 12 * 2 = 24 and fails. An end itself
// gives 0 and passes.
int Vec_IsBetween(const float *p, const float *a, const float *b) {
  vec3_t pa, pb;
  Vector_Subtract(p, a, pa);
  Vector_Subtract(p, b, pb);
  return Vector_Dot(pa, pb) <= 0;
}

void Vec_Midpoint(const float *p, const float *q, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = (p[i] + q[i]) * 0.5f;
}

namespace {

// V projected onto the horizontal line through `from` along (to - from),
// with its height on the plane.
void Project(const float *v, const float *from, const float *to, const navPlane_t &plane,
             float *out) {
  const double dx = double(to[0]) - from[0], dy = double(to[1]) - from[1];
  if (dx != 0) {
    // The edge is taken as y = slope * x + offset in the horizontal plane. For a line from (0, 0)
    // to (10, 10) and v at (4, 0), x is 40 / 20 = 2, so the foot of the perpendicular is (2, 2).
    const double slope = dy / dx, offset = from[1] - slope * from[0];
    const double x = (v[0] * dx + v[1] * dy - offset * dy) / (dx + slope * dy);
    out[0] = float(x);
    out[1] = float(slope * x + offset);
  } else {
    // A line without extent in x has no slope, so x is fixed and y is taken straight from v.
    out[0] = from[0];
    out[1] = v[1];
  }
  // The height comes from the plane, not from the edge, and the division needs a plane that is not
  // vertical. The ground faces used for jumps must meet that.
  out[2] = (plane.dist - (plane.normal[0] * out[0] + plane.normal[1] * out[1])) / plane.normal[2];
}

// A candidate pair closer than the best replaces it; one as close widens
// the spans of starts and ends instead.
void Consider(const float *start, const float *end, float &best, float *s1, float *e1, float *s2,
              float *e2) {
  const double d = Vec_Distance(start, end);
  // Within half a unit counts as a tie and leaves best alone, even when d is slightly smaller.
  // With best at 10, 9.7 only widens the spans while 9.4 replaces the pair.
  if (best - 0.5 < d && d < best + 0.5) {
    const float *points[2] = {start, end};
    float *firsts[2] = {s1, e1}, *seconds[2] = {s2, e2};
    for (int k = 0; k < 2; ++k) {
      const float u = Vec_Distance(points[k], firsts[k]), w = Vec_Distance(points[k], seconds[k]);
      const float span = Vec_Distance(firsts[k], seconds[k]);
      // The point replaces the nearer end of the span, and only when it lies outside it. For a
      // span from 0 to 10, a point at 14 moves the second end and one at 6 changes nothing. Starts
      // and ends widen independently.
      if (u > w) {
        if (u > span) Vector_Copy(points[k], seconds[k]);
      } else if (w > span) {
        Vector_Copy(points[k], firsts[k]);
      }
    }
  } else if (d < best) {
    best = float(d);
    // Both ends of each span collapse onto the new pair. At the next tie u equals w, so it is the
    // first end that moves away.
    Vector_Copy(start, s1);
    Vector_Copy(start, s2);
    Vector_Copy(end, e1);
    Vector_Copy(end, e2);
  }
}

}  // namespace

// The spans s1..s2 and e1..e2 carry over between calls together with best, so a caller passes the
// returned distance back in and keeps the four points untouched. Starts lie on edge a, ends on
// edge b.
float AAS_NearestEdgePoints(const float *a1, const float *a2, const float *b1, const float *b2,
                            const navPlane_t *plane1, const navPlane_t *plane2, float best,
                            float *s1, float *e1, float *s2, float *e2) {
  vec3_t p1, p2, p3, p4;
  Project(a1, b1, b2, *plane2, p1);
  Project(a2, b1, b2, *plane2, p2);
  Project(b1, a1, a2, *plane1, p3);
  Project(b2, a1, a2, *plane1, p4);
  // A corner counts only if its projection falls within the other edge. One such hit skips the
  // corner pairs below, even when it did not improve best.
  bool found = false;
  if (Vec_IsBetween(p1, b1, b2)) found = true, Consider(a1, p1, best, s1, e1, s2, e2);
  if (Vec_IsBetween(p2, b1, b2)) found = true, Consider(a2, p2, best, s1, e1, s2, e2);
  if (Vec_IsBetween(p3, a1, a2)) found = true, Consider(p3, b1, best, s1, e1, s2, e2);
  if (Vec_IsBetween(p4, a1, a2)) found = true, Consider(p4, b2, best, s1, e1, s2, e2);
  if (found) return best;
  const float *pairs[4][2] = {{a1, b1}, {a1, b2}, {a2, b1}, {a2, b2}};
  for (const auto &pair : pairs) {
    const float d = Vec_Distance(pair[0], pair[1]);
    // Corner to corner pairs must be strictly closer; ties do not widen the spans here.
    if (!(d < best)) continue;
    best = d;
    Vector_Copy(pair[0], s1);
    Vector_Copy(pair[0], s2);
    Vector_Copy(pair[1], e1);
    Vector_Copy(pair[1], e2);
  }
  return best;
}

namespace {

navWorld_t &W() { return aasworld; }

// An area that can be occupied only while crouching does not qualify.
bool Standing(int areanum) { return W().areasettings[areanum].presencetype & PRESENCE_NORMAL; }

// The nearest points of a's and b's ground edges: start and end, and
// their distance.
float NearestGroundEdges(int a, int b, float *start, float *end) {
  // This start value is also the result when either area has no ground face; the points are then
  // the origin, and the caller must reject the pair by its distance.
  float best = 999999;
  vec3_t s1 = {0, 0, 0}, e1 = {0, 0, 0}, s2 = {0, 0, 0}, e2 = {0, 0, 0};
  const navArea_t &areaA = W().areas[a], &areaB = W().areas[b];
  for (int i = 0; i < areaA.numfaces; ++i) {
    const navFace_t &f1 = W().faces[std::abs(W().faceindex[areaA.firstface + i])];
    if (!(f1.faceflags & FACE_GROUND)) continue;
    for (int k = 0; k < areaB.numfaces; ++k) {
      const navFace_t &f2 = W().faces[std::abs(W().faceindex[areaB.firstface + k])];
      if (!(f2.faceflags & FACE_GROUND)) continue;
      for (int m = 0; m < f1.numedges; ++m) {
        const navEdge_t &ea = W().edges[std::abs(W().edgeindex[f1.firstedge + m])];
        for (int n = 0; n < f2.numedges; ++n) {
          const navEdge_t &eb = W().edges[std::abs(W().edgeindex[f2.firstedge + n])];
          best = AAS_NearestEdgePoints(W().vertexes[ea.v[0]], W().vertexes[ea.v[1]],
                                       W().vertexes[eb.v[0]], W().vertexes[eb.v[1]],
                                       &W().planes[f1.planenum], &W().planes[f2.planenum], best, s1,
                                       e1, s2, e2);
        }
      }
    }
  }
  // Parallel edges tie along their overlap, and the middle of it is used. Edges spanning 0 to 100
  // and 40 to 200 give starts at 100 and 40, hence 70.
  Vec_Midpoint(s1, s2, start);
  Vec_Midpoint(e1, e2, end);
  return best;
}

// Walkable ground close below a point one unit beyond either end.
bool GroundNearEnds(const float *start, const float *end) {
  vec3_t dir;
  Vector_Subtract(end, start, dir);
  Vector_Normalize(dir);
  vec3_t points[2];
  // Both probes lie inside the gap, one just past the start and one just short of the end. Ground
  // there means no jump is called for, so the caller drops the pair on true.
  Vector_Add(start, dir, points[0]);
  Vector_Subtract(end, dir, points[1]);
  for (const auto &t : points) {
    const vec3_t below = {t[0], t[1], t[2] - 100};
    navTrace_t trace = AAS_TraceBoundingBox(t, below, PRESENCE_NORMAL, -1);
    // A probe that begins in solid is treated like ground.
    if (trace.startsolid) return true;
    if (trace.fraction >= 1) continue;
    const navPlane_t &plane = W().planes[trace.planenum];
    // The floor must be no steeper than about 45 degrees, free of lava and slime, and within
    // barrier height of the probe.
    if (double(plane.normal[2]) >= 0.7 &&
        !(AAS_WorldContentsAt(trace.endpos) & (CONTENTS_LAVA_BIT | CONTENTS_SLIME_BIT)) &&
        t[2] - trace.endpos[2] <= aassettings.phys_maxbarrier)
      return true;
  }
  return false;
}

// Whether a launch at the speed toward the end, or one unit to either side
// of it, lands in b.
bool LaunchLands(int a, int b, const float *start, const float *end, float speed, bool jump) {
  const vec3_t cmd = {0, 0, jump ? aassettings.phys_jumpvel : 0};
  vec3_t h = {end[0] - start[0], end[1] - start[1], 0}, side;
  Vector_Normalize(h);
  const vec3_t up = {0, 0, 1};
  AAS_Cross(h, up, side);
  int stops = STOP_HIT_GROUND | STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA |
              STOP_HIT_GROUND_DAMAGE;
  if (!AAS_AreaIsClusterPortal(a) && !AAS_AreaIsClusterPortal(b))
    stops |= STOP_TOUCH_CLUSTER_PORTAL;
  for (float offset : {0.0f, 1.0f, -1.0f}) {
    vec3_t aim, v, velocity;
    Vector_MA(end, offset, side, aim);
    v[0] = aim[0] - start[0];
    v[1] = aim[1] - start[1];
    v[2] = 0;
    Vector_Normalize(v);
    Vector_Scale(v, speed, velocity);
    navMovePrediction_t move;
    PredictLaunch(&move, start, velocity, cmd, 3, 30, 0.1f, stops);
    // Too long a flight, or a harmful or portal stop below, fails the whole test at once; the
    // remaining offsets are not tried.
    if (move.frames > 29) return false;
    if (move.stopEvent & (STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_TOUCH_CLUSTER_PORTAL))
      return false;
    vec3_t beyond;
    // The trace runs 64 units back along the heading, so a landing that overshoots b still counts
    // if it passed over b shortly before.
    Vector_MA(move.endPoint, -64, v, beyond);
    beyond[2] += 1;
    int areas[10];
    const int count = AAS_TraceAreas(move.endPoint, beyond, areas, nullptr, 10);
    for (int i = 0; i < count; ++i)
      if (areas[i] == b) return true;
  }
  return false;
}

}  // namespace

int AAS_LinkByJump(int a, int b) {
  if (!AAS_AreaOnGround(a) || !AAS_AreaOnGround(b) || !Standing(a) || !Standing(b)) return 0;
  const float reach = 2 * AAS_JumpReachDistance(aassettings.phys_jumpvel);
  const navArea_t &areaA = W().areas[a], &areaB = W().areas[b];
  // Cheap bounds tests come before the edge search, which compares the ground edges of both areas
  // pair by pair.
  for (int k = 0; k < 2; ++k)
    if (areaA.mins[k] > areaB.maxs[k] + reach || areaB.mins[k] - reach > areaA.maxs[k]) return 0;
  if (areaB.mins[2] > areaA.maxs[2] + AAS_JumpApexHeight(aassettings.phys_jumpvel)) return 0;
  vec3_t start, end;
  const float best = NearestGroundEdges(a, b, start, end);
  // Edges within 4 units practically touch and need no jump.
  if (!(best > 4 && best < reach)) return 0;
  float speed = 0;
  bool jump = false;
  // A short, nearly level gap skips the speed calculation and takes a fixed speed.
  if (best <= 48 && std::fabs(start[2] - end[2]) < 8) {
    speed = 400;
  } else if (AAS_JumpHorizontalSpeed(0, start, end, &speed)) {
    speed *= 1.2f;
  } else {
    if (!AAS_JumpHorizontalSpeed(aassettings.phys_jumpvel, start, end, &speed)) return 0;
    speed *= 1.05f;
    jump = true;
    const float dx = end[0] - start[0], dy = end[1] - start[1];
    // A nearly vertical jump is refused; this limit does not apply to walking off.
    if (std::sqrt(dx * dx + dy * dy) < 10) return 0;
  }
  if (GroundNearEnds(start, end) || !LaunchLands(a, b, start, end, speed, jump)) return 0;
  navTempReach_t *r = AAS_TakeReach();
  if (!r) return 0;
  r->areanum = b;
  Vector_Copy(start, r->start);
  Vector_Copy(end, r->end);
  r->traveltype = jump ? TRAVEL_JUMP : TRAVEL_WALKOFFLEDGE;
  const double height = double(end[2]) - start[2];
  const double horizontal = std::sqrt(double(end[0] - start[0]) * (end[0] - start[0]) +
                                      double(end[1] - start[1]) * (end[1] - start[1]));
  double time;
  if (!jump && height > horizontal)
    time = std::trunc(aassettings.rs_startwalkoffledge + height * 50 / aassettings.phys_gravity);
  else
    time = std::trunc(aassettings.rs_startjump +
                      Vec_Distance(start, end) * 240.0 / aassettings.phys_maxwalkvelocity);
  // Landing in a jump pad area adds no fall damage time.
  if (!AAS_AreaHasJumpPad(b)) {
    const float impact = AAS_FallImpact(start[2] - end[2]);
    if (impact > aassettings.phys_falldelta5)
      time = std::trunc(time + aassettings.rs_falldamage5);
    else if (impact > aassettings.phys_falldelta10)
      time = std::trunc(time + aassettings.rs_falldamage10);
  }
  r->traveltime = AAS_TravelTimeOf(time);
  // The move is filed under the area it leaves, while its areanum names the one it reaches.
  AAS_AddAreaReach(a, r);
  return 0;
}
