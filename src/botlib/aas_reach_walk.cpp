// The moves that follow from the shape of two neighbouring areas: swimming
// through a shared face under liquid, walking across a shared ground edge,
// stepping up, barrier and water jumps, walking down and off ledges; with
// the geometry of faces and areas and the area tests the other kinds,
// routing and movement share. Crafted geometry gives no move rather than
// a division by zero or a point that is not a number.
#include <cmath>
#include <cstdlib>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"

namespace {

navWorld_t &W() { return aasworld; }

const navArea_t &Area(int areanum) { return W().areas[areanum]; }
// The area tests answer 0 outside the world, as callers that look up an
// item's area without a world may ask.
bool InWorld(int areanum) { return areanum >= 0 && areanum < W().numareasettings; }
// The bound is the number of area settings, since that is the array read here.
int AreaFlags(int areanum) { return InWorld(areanum) ? W().areasettings[areanum].areaflags : 0; }
int AreaContents(int areanum) { return InWorld(areanum) ? W().areasettings[areanum].contents : 0; }
bool AllowsStanding(int areanum) {
  return InWorld(areanum) && (W().areasettings[areanum].presencetype & PRESENCE_NORMAL);
}

// The face index entry i of an area: signed, the sign naming the side.
int FaceEntry(const navArea_t &area, int i) { return W().faceindex[area.firstface + i]; }
// The sign of an entry tells the side and is dropped for the lookup, as a negative index would
// read outside the array.
const navFace_t &FaceOf(int entry) { return W().faces[std::abs(entry)]; }
int EdgeEntry(const navFace_t &face, int i) { return W().edgeindex[face.firstedge + i]; }
// The sign of the edge number is ignored, so which names the stored end. Callers that need the
// edge's direction work it out from the sign and pass the matching end.
const float *Vertex(int edgenum, int which) {
  return W().vertexes[W().edges[std::abs(edgenum)].v[which]];
}

// The boxes may be up to 10 units apart on the axis: with a ending at 100, a b that starts at 110
// is near and one that starts at 111 is not.
bool NearEnough(const navArea_t &a, const navArea_t &b, int axis) {
  return !(a.mins[axis] > b.maxs[axis] + 10) && !(b.mins[axis] - 10 > a.maxs[axis]);
}

bool Finite(const float *v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A unit vector, or false for a zero or broken one.
bool NormalizeTo(const double *in, double *out) {
  // The negated comparison catches a length that is not a number as well as zero. On false the
  // output is left unwritten.
  double length = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
  if (!(length > 0) || !std::isfinite(length)) return false;
  for (int i = 0; i < 3; ++i) out[i] = in[i] / length;
  return true;
}

// The output must be a different array from both inputs, because its first parts are written
// before the inputs are last read.
void CrossD(const double *a, const double *b, double *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

double DotD(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct moveSpec_t {
  int target, face, edge;
  const float *start, *end;
  int type;
  double time;
};

// A move from area a on a's list; false when the heap is used up.
bool AddMove(int a, const moveSpec_t &m) {
  // The points are tested before an entry is taken, so broken geometry costs no heap. False
  // therefore means a broken point as well as a used up heap.
  if (!Finite(m.start) || !Finite(m.end)) return false;
  navTempReach_t *reach = AAS_TakeReach();
  if (!reach) return false;
  reach->areanum = m.target;
  reach->facenum = m.face;
  reach->edgenum = m.edge;
  Vector_Copy(m.start, reach->start);
  Vector_Copy(m.end, reach->end);
  reach->traveltype = m.type;
  reach->traveltime = AAS_TravelTimeOf(m.time);
  AAS_AddAreaReach(a, reach);
  return true;
}

// The crouch cost of walking from where one stands into a crouch-only area.
double CrouchCost(int a, int b) {
  // A bot that already crouches in area a has nothing to change, so the cost applies just to the
  // step from standing to crouching.
  return AllowsStanding(a) && AAS_AreaCrouchOnly(b) ? aassettings.rs_startcrouch : 0;
}

// The time with the extra costs of a fall's impact, each sum truncated:
// a walk off a ledge pays for every threshold passed, a ledge drop only
// for the first.
double AddFallCosts(double time, float height, bool every) {
  // The impact does not depend on the sign of the height, so WalkOffLedge can pass its negative
  // difference as it is.
  const float impact = AAS_FallImpact(height);
  const bool past5 = impact > aassettings.phys_falldelta5;
  if (past5) time = std::trunc(time + aassettings.rs_falldamage5);
  if ((every || !past5) && impact > aassettings.phys_falldelta10)
    time = std::trunc(time + aassettings.rs_falldamage10);
  return time;
}

// Water softens the fall and a jump pad throws the bot on, so landing there adds no fall costs.
bool LandsOnHardGround(int areanum) {
  return !(AreaFlags(areanum) & AREA_LIQUID) && !(AreaContents(areanum) & AREACONTENTS_JUMPPAD);
}

// Whether the line passes an area that is a cluster portal.
bool CrossesClusterPortal(const float *start, const float *end) {
  int areas[10];
  int count = AAS_TraceAreas(start, end, areas, nullptr, 10);
  for (int i = 0; i < count; ++i)
    if (AAS_AreaIsClusterPortal(areas[i])) return true;
  return false;
}

}  // namespace

// ---- Geometry ----

float AAS_FacePolygonArea(int facenum) {
  const navFace_t &face = W().faces[facenum];
  if (face.numedges < 3) return 0;
  int first = EdgeEntry(face, 0);
  // The fan starts at the first vertex in the face's own direction. The first and last edges meet
  // there and would give empty triangles, so the loop leaves both out.
  const float *p0 = Vertex(first, first < 0 ? 1 : 0);
  double total = 0;
  for (int i = 1; i < face.numedges - 1; ++i) {
    int e = EdgeEntry(face, i);
    vec3_t d1, d2, cross;
    Vector_Subtract(Vertex(e, 0), p0, d1);
    Vector_Subtract(Vertex(e, 1), p0, d2);
    AAS_Cross(d1, d2, cross);
    // Half the length of the cross product is the triangle's area, whichever way the edge runs. A
    // square with sides of 10 has two triangles of 50, in all 100.
    total += 0.5 * AAS_Length(cross);
  }
  return float(total);
}

float AAS_AreaConvexVolume(int areanum) {
  const navArea_t &area = Area(areanum);
  if (area.numfaces < 1) return 0;
  const navFace_t &firstface = FaceOf(FaceEntry(area, 0));
  if (firstface.numedges < 1) return 0;
  // The convex area is cut into pyramids with their tips at this corner. Faces that touch the
  // corner have height 0 and add nothing.
  const float *corner = Vertex(EdgeEntry(firstface, 0), 0);
  double volume = 0;
  for (int i = 0; i < area.numfaces; ++i) {
    int facenum = std::abs(FaceEntry(area, i));
    const navFace_t &face = W().faces[facenum];
    const navPlane_t &plane = W().planes[face.planenum];
    // The stored normal points out of the face's back area, so for the front area the sign is
    // turned and the height comes out the same way for both.
    double side = face.backarea == areanum ? 1 : -1;
    double height = side * (double(Vector_Dot(plane.normal, corner)) - plane.dist);
    volume += -height * AAS_FacePolygonArea(facenum);
  }
  // A pyramid holds a third of base times height. In a cube with sides of 10 three faces miss the
  // corner and give 100 * 10 each; 3000 / 3 = 1000.
  return float(volume / 3);
}

int AAS_FaceMidpoint(int facenum, float *mid) {
  const navFace_t &face = W().faces[facenum];
  // Without edges there is nothing to average; mid stays unwritten, so callers must check the
  // result.
  if (face.numedges < 1) return 0;
  vec3_t sum = {0, 0, 0};
  for (int i = 0; i < face.numedges; ++i) {
    int e = EdgeEntry(face, i);
    Vector_Add(sum, Vertex(e, 0), sum);
    Vector_Add(sum, Vertex(e, 1), sum);
  }
  // In a closed face a vertex belongs to two edges and is summed twice, hence the half. Four edges
  // give eight points and a scale of 0.125. The result is the mean of the vertexes, not the centre
  // of the surface.
  const double scale = 0.5 / face.numedges;
  for (int i = 0; i < 3; ++i) mid[i] = float(sum[i] * scale);
  return 1;
}

float AAS_AreaGroundSurface(int areanum) {
  const navArea_t &area = Area(areanum);
  float total = 0;
  for (int i = 0; i < area.numfaces; ++i) {
    int facenum = std::abs(FaceEntry(area, i));
    if (W().faces[facenum].faceflags & FACE_GROUND) total += AAS_FacePolygonArea(facenum);
  }
  return total;
}

int AAS_SafeFallHeight() {
  const double g = aassettings.phys_gravity;
  // The constant is used as the speed at the end of the fall, and speed over gravity is the fall's
  // time. With gravity 800 the height is about 187.5, truncated to 187.
  const double t = 547.72253 / g;
  return AAS_TruncToInt(0.5 * g * t * t);
}

float AAS_FallImpact(float height) {
  const double g = aassettings.phys_gravity;
  // The absolute height accepts a drop with either sign and keeps the root from a negative value.
  // The result comes to 2 * g * height * 0.0001: a fall of 100 with gravity 800 gives 16.
  const double t = std::sqrt(2 * std::fabs(double(height)) / g);
  const double v = t * g;
  return float(v * v * 0.0001);
}

float AAS_JumpApexHeight(float upspeed) {
  const double g = aassettings.phys_gravity;
  // The time until gravity has used up the upward speed; the height follows from it. A speed of
  // 270 with gravity 800 gives 0.3375 seconds and about 45.6 units.
  const double t = upspeed / g;
  return float(0.5 * g * t * t);
}

float AAS_JumpReachDistance(float upspeed) {
  const double g = aassettings.phys_gravity;
  const double rise = upspeed / g;
  // The time to fall the greatest height allowed after a jump. With gravity 800, an upward speed
  // of 400 rises for 0.5 seconds and a fall of 400 takes 1, so the distance is 1.5 times the
  // greatest speed.
  const double fall = std::sqrt(aassettings.rs_maxjumpfallheight / (0.5 * g));
  return float(aassettings.phys_maxvelocity * (rise + fall));
}

// ---- Area tests ----

int AAS_AreaOnGround(int areanum) { return AreaFlags(areanum) & AREA_GROUNDED; }
// The tests that mask a flag give back the bit itself, not 1, so use the results as truth values
// and do not compare them with 1.
int AAS_AreaIsLiquid(int areanum) { return AreaFlags(areanum) & AREA_LIQUID; }
int AAS_AreaSwimmable(int areanum) { return AreaFlags(areanum) & AREA_LIQUID; }
int AAS_AreaHasLadder(int areanum) { return AreaFlags(areanum) & AREA_LADDER; }
// A number outside the world allows no standing and so answers 1 here, while the flag tests answer
// 0 for it.
int AAS_AreaCrouchOnly(int areanum) { return !AllowsStanding(areanum); }
int AAS_AreaHasLava(int areanum) { return AreaContents(areanum) & AREACONTENTS_LAVA; }
int AAS_AreaHasSlime(int areanum) { return AreaContents(areanum) & AREACONTENTS_SLIME; }
int AAS_AreaIsClusterPortal(int areanum) {
  return AreaContents(areanum) & AREACONTENTS_CLUSTERPORTAL;
}
int AAS_AreaHasTeleporter(int areanum) { return AreaContents(areanum) & AREACONTENTS_TELEPORTER; }
int AAS_AreaHasJumpPad(int areanum) { return AreaContents(areanum) & AREACONTENTS_JUMPPAD; }
int AAS_AreaIsForbidden(int areanum) { return AreaContents(areanum) & AREACONTENTS_DONOTENTER; }

// ---- Swimming ----

int AAS_LinkBySwim(int a, int b) {
  if (!AAS_AreaIsLiquid(a) || !AAS_AreaIsLiquid(b) || !AllowsStanding(b)) return 0;
  const navArea_t &areaA = Area(a), &areaB = Area(b);
  for (int axis = 0; axis < 3; ++axis)
    if (!NearEnough(areaA, areaB, axis)) return 0;
  for (int i = 0; i < areaA.numfaces; ++i) {
    const int s = FaceEntry(areaA, i), f = std::abs(s);
    for (int k = 0; k < areaB.numfaces; ++k) {
      // Two neighbours hold the same face with opposite signs at most, so the numbers are compared
      // without them.
      if (std::abs(FaceEntry(areaB, k)) != f) continue;
      vec3_t mid;
      if (!AAS_FaceMidpoint(f, mid)) continue;
      // The liquid flags describe whole areas; this asks whether the crossing point itself is
      // under liquid.
      if (!(AAS_WorldContentsAt(mid) & CONTENTS_LIQUID_BITS)) continue;
      vec3_t normal, end;
      Vector_Copy(W().planes[W().faces[f].planenum].normal, normal);
      // After this turn the normal points into a, whichever side a is on, so going 2 units against
      // it ends inside b.
      if (s < 0) Vector_Scale(normal, -1, normal);
      Vector_MA(mid, -2, normal, end);
      // A small area costs 200 more, which makes routes through cramped water less attractive.
      double time = AAS_AreaConvexVolume(b) < 800 ? 201 : 1;
      return AddMove(a, {b, f, 0, mid, end, TRAVEL_SWIM, time});
    }
  }
  return 0;
}

// ---- Level walks ----

namespace {

// An edge of 0 means that nothing was found. The large starting height lets the first real
// candidate win.
struct levelEdge_t {
  int edge = 0;
  double height = 99999, length = 0;
  vec3_t start, end;
};

// A ground edge that a's face F1 (entry e1) shares with b's ground face F2.
void ConsiderLevelEdge(int e1, const navFace_t &f2, levelEdge_t &best) {
  const navEdge_t &edge = W().edges[std::abs(e1)];
  const float *p = W().vertexes[edge.v[0]], *q = W().vertexes[edge.v[1]];
  // The sign gives the edge's direction around a's face, and that direction makes the cross
  // product below point out of a and into b.
  const int side = e1 < 0 ? 1 : 0;
  const float *from = W().vertexes[edge.v[1 - side]], *to = W().vertexes[edge.v[side]];
  double dir[3], up[3], cross[3], n[3];
  for (int i = 0; i < 3; ++i) {
    dir[i] = double(to[i]) - from[i];
    up[i] = W().planes[f2.planenum].normal[i];
  }
  CrossD(dir, up, cross);
  // An edge without length has no direction and is passed over.
  if (!NormalizeTo(cross, n)) return;
  double length = 0, mid[3];
  for (int i = 0; i < 3; ++i) {
    length += (double(q[i]) - p[i]) * (double(q[i]) - p[i]);
    mid[i] = (double(p[i]) + q[i]) / 2;
  }
  length = std::sqrt(length);
  const double height = mid[2] + 0.1 * n[2];
  // The lowest edge wins, but one less than 1 unit higher may replace it when it is longer.
  // Against a best of height 10 and length 32, an edge at 10.5 with length 64 wins and one at 11.5
  // does not.
  if (!(height < best.height || (height < best.height + 1 && length > best.length))) return;
  best.edge = e1;
  best.height = height;
  best.length = length;
  for (int i = 0; i < 3; ++i) {
    best.start[i] = float(mid[i] + 0.1 * n[i]);
    best.end[i] = float(mid[i] + 5 * n[i]);
  }
  // The end lies 5 units inside b; the lift keeps it off the floor.
  best.end[2] += 0.125f;
}

}  // namespace

int AAS_LinkByLevelWalk(int a, int b) {
  if (!AAS_AreaOnGround(a) || !AAS_AreaOnGround(b)) return 0;
  const navArea_t &areaA = Area(a), &areaB = Area(b);
  if (!NearEnough(areaA, areaB, 0) || !NearEnough(areaA, areaB, 1)) return 0;
  // Just the case of b wholly above a is refused here; the shared edge found below settles the
  // rest.
  if (areaB.mins[2] > areaA.maxs[2]) return 0;
  levelEdge_t best;
  for (int i = 0; i < areaA.numfaces; ++i) {
    const navFace_t &f1 = FaceOf(FaceEntry(areaA, i));
    if (!(f1.faceflags & FACE_GROUND)) continue;
    for (int k = 0; k < areaB.numfaces; ++k) {
      const navFace_t &f2 = FaceOf(FaceEntry(areaB, k));
      if (!(f2.faceflags & FACE_GROUND)) continue;
      for (int m = 0; m < f1.numedges; ++m) {
        const int e1 = EdgeEntry(f1, m);
        // The two faces may hold the shared edge in opposite directions, so the signs are left out
        // of the comparison.
        for (int n = 0; n < f2.numedges; ++n)
          if (std::abs(EdgeEntry(f2, n)) == std::abs(e1)) ConsiderLevelEdge(e1, f2, best);
      }
    }
  }
  if (!best.edge) return 0;
  double time = 1 + CrouchCost(a, b);
  return AddMove(a, {b, 0, best.edge, best.start, best.end, TRAVEL_WALK, std::trunc(time)});
}

// ---- Steps, jumps and drops across a vertical plane ----

namespace {

// The distance is the height of b's edge over a's edge: positive for a step up, negative for a
// drop.
struct stepBest_t {
  bool found = false;
  double distance = 99999, length = 0;
  int edge = 0;
  double start[3], end[3], normal[3];
};

// An edge of a with the vertical plane through it; the normal points
// into b.
struct planeEdge_t {
  // The two ends point into the world's vertexes and are not owned here.
  const float *a1, *a2;
  double n[3], d;
};

bool EdgePlane(int e, bool flip, planeEdge_t &out) {
  // The flip reverses the edge for a face seen from its other side, so that the normal still
  // points out of a. An edge running along +x gives a normal along -y.
  int side = e < 0 ? 1 : 0;
  if (flip) side = 1 - side;
  out.a1 = Vertex(e, 1 - side);
  out.a2 = Vertex(e, side);
  const double dir[3] = {double(out.a2[0]) - out.a1[0], double(out.a2[1]) - out.a1[1],
                         double(out.a2[2]) - out.a1[2]};
  const double up[3] = {0, 0, 1};
  double cross[3];
  CrossD(dir, up, cross);
  // An edge that runs straight up gives a zero cross product, and no vertical plane can be chosen
  // through it.
  if (!NormalizeTo(cross, out.n)) return false;
  const double a1[3] = {out.a1[0], out.a1[1], out.a1[2]};
  out.d = DotD(out.n, a1);
  return true;
}

// Takes x and y from p and the height from z; the caller works out the height between the two
// ends.
void Lerp(const float *p, double z, double *out) {
  out[0] = p[0];
  out[1] = p[1];
  out[2] = z;
}
void Copy(const float *p, double *out) { Lerp(p, p[2], out); }

// b's ground edge (B1, B2) against a's edge in its plane: the candidate's
// height difference, start, end and overlap length; false when the edges
// do not lie in one plane or do not overlap.
bool StepCandidate(const planeEdge_t &pe, const float *b1, const float *b2, double &distance,
                   double *start, double *end, double &length) {
  auto off = [&](const float *p) {
    return double(p[0]) * pe.n[0] + double(p[1]) * pe.n[1] + double(p[2]) * pe.n[2] - pe.d;
  };
  const double o1 = off(b1), o2 = off(b2);
  // Both ends must lie within 0.1 of the plane. Written this way, the test also refuses a distance
  // that is not a number.
  if (!(o1 > -0.1 && o1 < 0.1 && o2 > -0.1 && o2 < 0.1)) return false;
  // Positions along the plane: ort = up x n.
  const double ort[3] = {-pe.n[1], pe.n[0], 0};
  const double oo = DotD(ort, ort);
  auto along = [&](const float *p) {
    return (double(p[0]) * ort[0] + double(p[1]) * ort[1] + double(p[2]) * ort[2]) / oo;
  };
  const float *A1 = pe.a1, *A2 = pe.a2, *B1 = b1, *B2 = b2;
  double x1 = along(A1), x2 = along(A2), x3 = along(B1), x4 = along(B2);
  // Sorting both edges by position lets the code below speak of a left and a right end. The
  // vertexes are swapped along with the positions, because the heights are read from them
  // afterwards.
  if (x2 < x1) {
    std::swap(x1, x2);
    std::swap(A1, A2);
  }
  if (x4 < x3) {
    std::swap(x3, x4);
    std::swap(B1, B2);
  }
  const double y1 = A1[2], y2 = A2[2], y3 = B1[2], y4 = B2[2];
  // One broken value makes the whole sum infinite or not a number, so a single test covers all
  // eight.
  if (!std::isfinite(x1 + x2 + x3 + x4 + y1 + y2 + y3 + y4)) return false;
  // Edges that merely touch at a point do not overlap. Past this test, the divisors in the
  // branches taken below are greater than zero.
  if (x2 <= x3 || x4 <= x1) return false;
  double dist1, dist2, p1[3], p2[3], q1[3], q2[3];
  // When both pairs of ends agree within half a unit the edges count as equal, and the real
  // vertexes are used without working out heights between them.
  if (x1 - 0.5 < x3 && x4 < x2 + 0.5 && x3 - 0.5 < x1 && x2 < x4 + 0.5) {
    dist1 = y3 - y1;
    dist2 = y4 - y2;
    Copy(A1, p1), Copy(A2, p2), Copy(B1, q1), Copy(B2, q2);
  } else {
    if (x3 - 0.1 < x1 && x1 < x3 + 0.1) {
      dist1 = y3 - y1;
      Copy(A1, p1), Copy(B1, q1);
    } else if (x1 < x3) {
      // b's edge starts further along, so a's height is worked out at that place. If a runs from
      // position 0, height 0 to position 100, height 50, and b starts at 40 with height 30, then y
      // is 20 and dist1 is 10.
      double y = y1 + (x3 - x1) * (y2 - y1) / (x2 - x1);
      dist1 = y3 - y;
      Lerp(B1, y, p1), Copy(B1, q1);
    } else {
      double y = y3 + (x1 - x3) * (y4 - y3) / (x4 - x3);
      dist1 = y - y1;
      Copy(A1, p1), Lerp(A1, y, q1);
    }
    // The right end of the overlap is found by the same three cases as the left.
    if (x4 - 0.1 < x2 && x2 < x4 + 0.1) {
      dist2 = y4 - y2;
      Copy(A2, p2), Copy(B2, q2);
    } else if (x2 < x4) {
      double y = y3 + (x2 - x3) * (y4 - y3) / (x4 - x3);
      dist2 = y - y2;
      Copy(A2, p2), Lerp(A2, y, q2);
    } else {
      double y = y1 + (x4 - x1) * (y2 - y1) / (x2 - x1);
      dist2 = y4 - y;
      Lerp(B2, y, p2), Copy(B2, q2);
    }
  }
  // Edges that run nearly parallel are crossed in the middle of the overlap. Otherwise the end
  // with the lower difference is used: with 0 at one end and 16 at the other, the bot crosses at
  // the first and the distance is 0.
  if (dist2 - 1 < dist1 && dist1 < dist2 + 1) {
    distance = dist1;
    for (int i = 0; i < 3; ++i) {
      start[i] = (p1[i] + p2[i]) / 2;
      end[i] = (q1[i] + q2[i]) / 2;
    }
  } else {
    const bool first = dist1 < dist2;
    distance = first ? dist1 : dist2;
    for (int i = 0; i < 3; ++i) {
      start[i] = first ? p1[i] : p2[i];
      end[i] = first ? q1[i] : q2[i];
    }
  }
  double dq[3] = {q2[0] - q1[0], q2[1] - q1[1], q2[2] - q1[2]};
  // The length is measured on b's side of the overlap; it settles close calls between candidates.
  length = std::sqrt(DotD(dq, dq));
  return std::isfinite(distance);
}

void ConsiderStepEdges(int e, const planeEdge_t &pe, const navArea_t &areaB, stepBest_t &best) {
  for (int k = 0; k < areaB.numfaces; ++k) {
    const navFace_t &f = FaceOf(FaceEntry(areaB, k));
    if (!(f.faceflags & FACE_GROUND)) continue;
    for (int m = 0; m < f.numedges; ++m) {
      const int eb = EdgeEntry(f, m);
      double distance, start[3], end[3], length;
      if (!StepCandidate(pe, Vertex(eb, 0), Vertex(eb, 1), distance, start, end, length)) continue;
      // The difference keeps its sign, so the lowest candidate wins and a drop of 20 replaces a
      // step up of 8. Within 1 unit the longer overlap wins.
      if (!(distance < best.distance || (distance < best.distance + 1 && length > best.length)))
        continue;
      best.found = true;
      best.distance = distance;
      best.length = length;
      best.edge = std::abs(e);
      for (int i = 0; i < 3; ++i) {
        best.start[i] = start[i];
        best.end[i] = end[i];
        best.normal[i] = pe.n[i];
      }
    }
  }
}

// Whether face entry s of area a is a water surface: its plane, turned out
// of a, faces up.
bool IsWaterFace(int s) {
  const navPlane_t &plane = W().planes[FaceOf(s).planenum];
  // For a negative entry the stored normal already points out of a; otherwise it points inward and
  // is turned.
  const float z = s < 0 ? plane.normal[2] : -plane.normal[2];
  return z >= 0.7f;
}

void Offset(const double *p, double scale, const double *n, float *out) {
  for (int i = 0; i < 3; ++i) out[i] = float(p[i] + scale * n[i]);
}

// The walk off a ledge from the best ground edge into b, when the drop
// below its end is clear and lands in b.
bool WalkOffLedge(int a, int b, const stepBest_t &g) {
  const float maxfall = aassettings.rs_maxfallheight;
  // A limit of 0 means no limit. The negated comparison also refuses a height that is not a
  // number.
  if (maxfall != 0 && !(std::fabs(g.distance) < maxfall)) return false;
  vec3_t e, start, top, bottom;
  // The fall is tested 2 units beyond the edge, from the height of the ledge down to 4 units above
  // b's floor, so that the floor does not stop the trace.
  Offset(g.end, 2, g.normal, e);
  Offset(g.start, 0, g.normal, start);
  top[0] = bottom[0] = e[0];
  top[1] = bottom[1] = e[1];
  top[2] = start[2];
  bottom[2] = e[2] + 4;
  if (!Finite(top) || !Finite(bottom)) return false;
  navTrace_t trace = AAS_TraceBoundingBox(top, bottom, PRESENCE_NORMAL, -1);
  // The way down must be clear over its whole length; a partial trace means that something sticks
  // out below the ledge.
  if (trace.startsolid || trace.fraction < 1) return false;
  vec3_t landing = {trace.endpos[0], trace.endpos[1], trace.endpos[2] + 1};
  if (AAS_PointAreaNum(landing) != b) return false;
  if (CrossesClusterPortal(top, trace.endpos)) return false;
  // The fall adds 50 * height / gravity to the start cost: 160 units with gravity 800 add 10.
  double time = std::trunc(aassettings.rs_startwalkoffledge +
                           std::fabs(g.distance) * 50 / double(aassettings.phys_gravity));
  if (LandsOnHardGround(b)) time = AddFallCosts(time, float(g.distance), true);
  return AddMove(a, {b, 0, g.edge, start, e, TRAVEL_WALKOFFLEDGE, time});
}

// The one move the best edges give, in the order step, water jump,
// barrier jump, walk down, walk off a ledge.
bool DecideStepMove(int a, int b, const stepBest_t &g, const stepBest_t &w) {
  const navSettings_t &s = aassettings;
  vec3_t walkstart, walkend;
  Offset(g.start, 0.1, g.normal, walkstart);
  Offset(g.end, 5, g.normal, walkend);
  const bool standing = AllowsStanding(a) && AllowsStanding(b);
  // A step needs no standing room, unlike the two jumps below; moving from standing to crouching
  // just costs more time.
  if (g.found && g.distance >= 0 && g.distance < s.phys_maxstep) {
    double time = std::trunc(0 + CrouchCost(a, b));
    return AddMove(a, {b, 0, g.edge, walkstart, walkend, TRAVEL_WALK, time});
  }
  if (w.found) {
    vec3_t test;
    // The normal points into b, so this goes back 2 units over the water and then down. That place
    // must still be liquid, or the water is too shallow for the jump.
    Offset(w.end, -2, w.normal, test);
    test[2] -= s.phys_maxwaterjump;
    const int area = AAS_PointAreaNum(test);
    if (area && AAS_AreaIsLiquid(area) && w.distance < s.phys_maxwaterjump + 24 && standing) {
      vec3_t start, end;
      Offset(w.start, 0, w.normal, start);
      Offset(w.end, 15, w.normal, end);
      return AddMove(a, {b, 0, w.edge, start, end, TRAVEL_WATERJUMP, std::trunc(s.rs_waterjump)});
    }
  }
  // With the ground 30 below b's edge and the water 10 below it, the difference is 20 and the
  // barrier jump is refused: the water over the ground is too deep.
  if (g.found && g.distance > 0 && g.distance < s.phys_maxbarrier &&
      (!w.found || g.distance - w.distance < 16) && standing) {
    return AddMove(
        a, {b, 0, g.edge, walkstart, walkend, TRAVEL_BARRIERJUMP, std::trunc(s.rs_barrierjump)});
  }
  if (g.found && g.distance < 0) {
    // A drop smaller than a step is a plain walk; a drop of exactly one step already goes to the
    // ledge code.
    if (g.distance > -s.phys_maxstep)
      return AddMove(a, {b, 0, g.edge, walkstart, walkend, TRAVEL_WALK, 1});
    return WalkOffLedge(a, b, g);
  }
  return false;
}

}  // namespace

int AAS_LinkByStepOrDrop(int a, int b) {
  const int walkable = AREA_GROUNDED | AREA_LIQUID;
  if (!(AreaFlags(a) & walkable) || !(AreaFlags(b) & walkable)) return 0;
  const navArea_t &areaA = Area(a), &areaB = Area(b);
  // Height is left out of this test, because b may lie far below a.
  if (!NearEnough(areaA, areaB, 0) || !NearEnough(areaA, areaB, 1)) return 0;
  stepBest_t ground, water;
  const bool liquid = AAS_AreaIsLiquid(a);
  for (int i = 0; i < areaA.numfaces; ++i) {
    const int s = FaceEntry(areaA, i);
    const navFace_t &face = FaceOf(s);
    const bool isGround = face.faceflags & FACE_GROUND;
    // The water surface counts just for a liquid area, since a water jump starts from swimming.
    if (!isGround && !(liquid && IsWaterFace(s))) continue;
    for (int m = 0; m < face.numedges; ++m) {
      const int e = EdgeEntry(face, m);
      planeEdge_t pe;
      if (!EdgePlane(e, !isGround && s >= 0, pe)) continue;
      // The two kinds keep separate bests, because DecideStepMove compares the ground's edge with
      // the water's.
      ConsiderStepEdges(e, pe, areaB, isGround ? ground : water);
    }
  }
  return DecideStepMove(a, b, ground, water);
}

// ---- Ledge drops ----

namespace {

// Whether beyond the edge, seen from the area through its side face f2,
// there is no floor to walk on.
bool GapBeyond(int areanum, int f2num, int edgenum) {
  const navFace_t &f2 = W().faces[f2num];
  const int other = f2.frontarea == areanum ? f2.backarea : f2.frontarea;
  // An area across the face without ground has no floor to go on walking on, so the edge is a gap.
  if (!AAS_AreaOnGround(other)) return true;
  const navArea_t &area = Area(other);
  for (int i = 0; i < area.numfaces; ++i) {
    const int facenum = std::abs(FaceEntry(area, i));
    if (facenum == f2num) continue;
    const navFace_t &face = W().faces[facenum];
    for (int m = 0; m < face.numedges; ++m) {
      if (std::abs(EdgeEntry(face, m)) != edgenum) continue;
      // The first other face that holds the edge decides. If it is both solid and ground, the
      // floor goes on and there is no gap.
      return (face.faceflags & (FACE_SOLID | FACE_GROUND)) != (FACE_SOLID | FACE_GROUND);
    }
  }
  return false;
}

// The drop from the middle of ground edge e1 of face f1, 8 units out.
void DropFromEdge(int areanum, const navFace_t &f1, int e1) {
  const int side = e1 < 0 ? 1 : 0;
  const float *p = Vertex(e1, side), *q = Vertex(e1, 1 - side);
  vec3_t along, dir, mid, bottom;
  Vector_Subtract(q, p, along);
  // The edge runs the other way here than in ConsiderLevelEdge and the operands are swapped too;
  // the two changes cancel, so dir again points out over the edge.
  AAS_Cross(W().planes[f1.planenum].normal, along, dir);
  if (!(Vector_Normalize(dir) > 0)) return;
  // Going 8 units out brings the start of the fall clear of the ledge, so the box does not catch
  // on it.
  for (int i = 0; i < 3; ++i) mid[i] = (p[i] + q[i]) / 2 + 8 * dir[i];
  Vector_Copy(mid, bottom);
  bottom[2] -= 1000;
  if (!Finite(mid)) return;
  navTrace_t trace = AAS_TraceBoundingBox(mid, bottom, PRESENCE_CROUCH, -1);
  if (trace.startsolid) return;
  const int r = AAS_PointAreaNum(trace.endpos);
  // A move found earlier to the same area is kept, so several edges over one floor give a single
  // drop.
  if (r == areanum || AAS_ReachLinkExists(areanum, r)) return;
  if (!(AreaFlags(r) & (AREA_GROUNDED | AREA_LIQUID))) return;
  if (AreaContents(r) & (AREACONTENTS_LAVA | AREACONTENTS_SLIME)) return;
  if (CrossesClusterPortal(mid, bottom)) return;
  const double fall = std::fabs(double(mid[2]) - trace.endpos[2]);
  // As in WalkOffLedge a limit of 0 means no limit, but here a fall of exactly the limit is still
  // allowed.
  if (aassettings.rs_maxfallheight != 0 && fall > aassettings.rs_maxfallheight) return;
  double time =
      std::trunc(fall * 50 / double(aassettings.phys_gravity) + aassettings.rs_startwalkoffledge);
  // False asks for the first fall cost that applies, where WalkOffLedge adds each one passed.
  if (LandsOnHardGround(r)) time = AddFallCosts(time, mid[2] - trace.endpos[2], false);
  AddMove(areanum, {r, 0, e1, mid, trace.endpos, TRAVEL_WALKOFFLEDGE, time});
}

}  // namespace

void AAS_LinkLedgeDrops(int areanum) {
  // A bot in liquid swims off instead of falling, so such areas give no drops.
  if (!AAS_AreaOnGround(areanum) || AAS_AreaIsLiquid(areanum)) return;
  const navArea_t &area = Area(areanum);
  for (int i = 0; i < area.numfaces; ++i) {
    const navFace_t &f1 = FaceOf(FaceEntry(area, i));
    if (!(f1.faceflags & FACE_GROUND)) continue;
    for (int m = 0; m < f1.numedges; ++m) {
      const int e1 = EdgeEntry(f1, m);
      for (int k = 0; k < area.numfaces; ++k) {
        const int f2 = std::abs(FaceEntry(area, k));
        // The edge of interest joins a ground face to a side face of the same area, so ground
        // faces are skipped as the second of the pair.
        if (W().faces[f2].faceflags & FACE_GROUND) continue;
        const navFace_t &face2 = W().faces[f2];
        for (int n = 0; n < face2.numedges; ++n) {
          if (std::abs(EdgeEntry(face2, n)) != std::abs(e1)) continue;
          if (GapBeyond(areanum, f2, std::abs(e1))) DropFromEdge(areanum, f1, e1);
        }
      }
    }
  }
}
