// Debug drawing for the navigation's developers: a pool of reusable line
// numbers, lines the library never releases, a list of shown polygons, and
// the drawings of faces, areas, reachabilities and cluster floods built on
// them. The engine draws what it is handed while its bot debugging is on.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"

namespace {

// A line asked for while all 1024 slots are in use is dropped without a message.
constexpr int MAX_DEBUGLINES = 1024;
constexpr int MAX_DEBUGPOLYGONS = 8192;
constexpr int MAX_POLYGON_POINTS = 128;
constexpr int MAX_SHOWN_EDGES = 1024;
constexpr float REACH_SHOW_SECONDS = 1.5f;

// A slot ties one engine line number to its use here. AAS_ClearShownDebugLines hands the number
// back and empties the slot, so a number must not be kept outside the pool.
struct debugLineSlot_t {
  int line;  // 0 until one is reserved
  bool inUse;
};
debugLineSlot_t debugLines[MAX_DEBUGLINES];

int debugPolygons[MAX_DEBUGPOLYGONS];  // 0 for a free entry

// AAS_ShowReachableAreas shows one reachability of an area at a time.
struct reachCycle_t {
  int area;
  int index;  // the next reachability to show
  float lastChange;
  navReach_t shown;
};
reachCycle_t reachCycle;

// Expects a unit dir and a side across it, since the two strokes start 6 units behind the tip, one
// shifted by plus side and one by minus side. With the tip at (100,0,0), dir (1,0,0) and side
// (0,-6,0) they start at (94,-6,0) and (94,6,0).
void DrawArrowHead(const float *end, const float *dir, const float *side, int color) {
  vec3_t back, stroke;
  Vector_MA(end, -6, dir, back);
  Vector_Add(back, side, stroke);
  AAS_DebugLine(stroke, end, color);
  Vector_Subtract(back, side, stroke);
  AAS_DebugLine(stroke, end, color);
}

// The lists of faces and edges hold signed numbers, so callers strip the sign with abs first; a
// negative number is reported here as out of range.
bool FaceInRange(int facenum) {
  if (facenum >= 0 && facenum < aasworld.numfaces) return true;
  botImport.Print(PRT_ERROR, "facenum %d out of range\n", facenum);
  return false;
}

bool EdgeInRange(int edgenum) {
  if (edgenum >= 0 && edgenum < aasworld.numedges) return true;
  botImport.Print(PRT_ERROR, "edgenum %d out of range\n", edgenum);
  return false;
}

bool AreaInRange(int areanum) {
  if (areanum >= 0 && areanum < aasworld.numareas) return true;
  botImport.Print(PRT_ERROR, "area %d out of range [0, %d]\n", areanum, aasworld.numareas);
  return false;
}

bool GroundOrLadderFace(const navFace_t &face) {
  return (face.faceflags & (FACE_LADDER | FACE_GROUND)) != 0;
}

// Indexes the edge array without a test, so callers pass the number through EdgeInRange
// beforehand.
void DrawEdge(int edgenum, int color) {
  const navEdge_t &edge = aasworld.edges[edgenum];
  AAS_DebugLine(aasworld.vertexes[edge.v[0]], aasworld.vertexes[edge.v[1]], color);
}

// The simulated path of a jump or a walk off a ledge, and a jump's run-up.
void ShowJumpPath(const navReach_t &reach) {
  float speed;
  AAS_JumpHorizontalSpeed(aassettings.phys_jumpvel, reach.start, reach.end, &speed);
  // The height difference is left out, so that normalizing yields a purely horizontal direction
  // and the speed is not partly spent on the climb. The upward part goes in through cmdmove
  // instead.
  vec3_t dir = {reach.end[0] - reach.start[0], reach.end[1] - reach.start[1], 0}, velocity;
  Vector_Normalize(dir);
  Vector_Scale(dir, speed, velocity);
  const vec3_t cmdmove = {0, 0, aassettings.phys_jumpvel};
  navMovePrediction_t move;
  AAS_SimulateMovement(&move, -1, reach.start, PRESENCE_NORMAL, 1, velocity, cmdmove, 3, 30, 0.1f,
                       STOP_HIT_GROUND | STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA |
                           STOP_HIT_GROUND_DAMAGE,
                       0, 1);
  // The mask drops the extra flag bits kept beside the travel type, which would otherwise make the
  // comparison fail.
  if ((reach.traveltype & TRAVELTYPE_MASK) == TRAVEL_JUMP) {
    vec3_t runup;
    AAS_JumpRunUpPoint(&reach, runup);
    AAS_DrawCross(runup, 4, 3);
  }
}

// A throw into the target area: a rocket jump or a jump pad's launch.
void ShowThrow(const navReach_t &reach, const float *velocity, const float *cmdmove) {
  navMovePrediction_t move;
  // Unlike ShowJumpPath this does not stop at just any ground contact: the target area's number
  // goes in along with STOP_HIT_GROUND_AREA.
  AAS_SimulateMovement(&move, -1, reach.start, PRESENCE_NORMAL, 1, velocity, cmdmove, 30, 30, 0.1f,
                       STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA |
                           STOP_HIT_GROUND_DAMAGE | STOP_TOUCH_JUMPPAD | STOP_HIT_GROUND_AREA,
                       reach.areanum, 1);
}

// The upward speed comes first because the horizontal speed is worked out from it. The split is
// the reverse of ShowJumpPath's: here the vertical part is the starting velocity and the
// horizontal part is the commanded move.
void ShowRocketJump(const navReach_t &reach) {
  const float up = AAS_RocketJumpUpSpeed(reach.start);
  float speed;
  AAS_JumpHorizontalSpeed(up, reach.start, reach.end, &speed);
  vec3_t dir = {reach.end[0] - reach.start[0], reach.end[1] - reach.start[1], 0}, cmdmove;
  Vector_Normalize(dir);
  Vector_Scale(dir, speed, cmdmove);
  const vec3_t velocity = {0, 0, up};
  ShowThrow(reach, velocity, cmdmove);
}

void ShowJumpPad(const navReach_t &reach) {
  // A jump pad's move keeps its horizontal speed in the edge field and its
  // vertical speed in the face field.
  vec3_t dir = {reach.end[0] - reach.start[0], reach.end[1] - reach.start[1], 0}, velocity;
  Vector_Normalize(dir);
  Vector_Scale(dir, float(reach.edgenum), velocity);
  // Set after the scaling, which writes all three components and would wipe it. An edge field of
  // 400 and a face field of 600 along +x give (400, 0, 600). The compactor leaves these two fields
  // alone for jump pads, as renumbering them would change the speeds.
  velocity[2] = float(reach.facenum);
  const vec3_t cmdmove = {0, 0, 0};
  ShowThrow(reach, velocity, cmdmove);
}

// The cluster flood's walk: each frame is an area and the next of its
// neighbours to look at, faces first, then reachabilities.
struct floodFrame_t {
  int area;
  int next;
};

// Valid for k from 0 up to FloodNeighbourCount minus one. With 5 faces, k = 7 reads the area's
// third reachability, at offset 2. The result is 0 where a face has no area on its other side.
// After AAS_CompactNavData an area lists just its ladder faces, so its other neighbours are then
// found through reachabilities alone.
int FloodNeighbour(int area, int k) {
  const navArea_t &a = aasworld.areas[area];
  if (k < a.numfaces) {
    const navFace_t &face = aasworld.faces[abs(aasworld.faceindex[a.firstface + k])];
    return face.frontarea == area ? face.backarea : face.frontarea;
  }
  const navAreaSettings_t &settings = aasworld.areasettings[area];
  return aasworld.reachability[settings.firstreachablearea + k - a.numfaces].areanum;
}

int FloodNeighbourCount(int area) {
  return aasworld.areas[area].numfaces + aasworld.areasettings[area].numreachableareas;
}

}  // namespace

// Takes the first slot that is free, reserving an engine line when the slot has none yet. If the
// engine refuses, the slot stays empty and a later call tries it again.
void AAS_DebugLine(const float *start, const float *end, int color) {
  for (debugLineSlot_t &slot : debugLines) {
    if (!slot.line) {
      slot.line = botImport.AddDebugLine();
      if (!slot.line) return;  // the engine gives no more lines
    } else if (slot.inUse) {
      continue;
    }
    botImport.ShowDebugLine(slot.line, start, end, color);
    slot.inUse = true;
    return;
  }
}

void AAS_ClearShownDebugLines() {
  for (debugLineSlot_t &slot : debugLines) {
    if (slot.line) botImport.RemoveDebugLine(slot.line);
    slot = debugLineSlot_t{};
  }
}

// The number is not stored anywhere, so AAS_ClearShownDebugLines cannot remove this line.
void AAS_PermanentLine(const float *start, const float *end, int color) {
  int line = botImport.AddDebugLine();
  if (line) botImport.ShowDebugLine(line, start, end, color);
}

namespace {

// Draws through a callable so that pooled and permanent crosses share the geometry. Each of the
// three lines is twice size long: size 4 around x = 10 runs from 14 to 6.
template <typename Draw>
void CrossLines(const float *point, float size, Draw draw) {
  for (int axis = 0; axis < 3; ++axis) {
    vec3_t a, b;
    Vector_Copy(point, a);
    Vector_Copy(point, b);
    a[axis] += size;
    b[axis] -= size;
    draw(a, b);
  }
}

}  // namespace

void AAS_DrawCross(const float *point, float size, int color) {
  CrossLines(point, size, [&](const float *a, const float *b) { AAS_DebugLine(a, b, color); });
}

// The pooled copy goes with the next clear, while the permanent one stays.
void AAS_DrawPermanentCross(const float *point, float size, int color) {
  CrossLines(point, size, [&](const float *a, const float *b) {
    AAS_DebugLine(a, b, color);
    AAS_PermanentLine(a, b, color);
  });
}

// Here type is the axis the plane equation is solved for, so it must be 0 to 2 and normal[type]
// must not be zero. For normal (0.6, 0, 0.8), dist 80 and type 2, a corner at x = -6 gets height
// (80 + 3.6) / 0.8 = 104.5, and one at x = 6 gets 95.5.
void AAS_DrawPlaneCross(const float *point, const float *normal, float dist, int type, int color) {
  const int e = (type + 1) % 3, f = (type + 2) % 3;
  // Ordered in pairs of opposite corners, so that joining 0 to 1 and 2 to 3 gives the two
  // diagonals.
  static const float offsets[4][2] = {{-6, -6}, {6, 6}, {6, -6}, {-6, 6}};
  vec3_t corners[4];
  for (int i = 0; i < 4; ++i) {
    float *p = corners[i];
    Vector_Copy(point, p);
    p[e] += offsets[i][0];
    p[f] += offsets[i][1];
    p[type] = (dist - normal[e] * p[e] - normal[f] * p[f]) / normal[type];
  }
  AAS_DebugLine(corners[0], corners[1], color);
  AAS_DebugLine(corners[2], corners[3], color);
}

void AAS_ShowBoundingBox(const float *origin, const float *mins, const float *maxs) {
  // The corners run around the rectangle, each differing from the next on one axis, so joining i
  // to (i + 1) % 4 draws sides and not diagonals.
  const float xs[4] = {mins[0], maxs[0], maxs[0], mins[0]};
  const float ys[4] = {mins[1], mins[1], maxs[1], maxs[1]};
  vec3_t bottom[4], top[4];
  for (int i = 0; i < 4; ++i) {
    bottom[i][0] = top[i][0] = origin[0] + xs[i];
    bottom[i][1] = top[i][1] = origin[1] + ys[i];
    bottom[i][2] = origin[2] + mins[2];
    top[i][2] = origin[2] + maxs[2];
  }
  for (int i = 0; i < 4; ++i) {
    const int next = (i + 1) % 4;
    AAS_DebugLine(bottom[i], bottom[next], 1);
    AAS_DebugLine(top[i], top[next], 1);
    AAS_DebugLine(bottom[i], top[i], 1);
  }
}

void AAS_DrawArrow(const float *start, const float *end, int linecolor, int headcolor) {
  vec3_t dir, side = {6, 0, 0};
  Vector_Subtract(end, start, dir);
  Vector_Normalize(dir);
  // For a nearly vertical arrow the horizontal part of dir is too small to give the head any
  // width, so the fixed x offset stays. Otherwise side is dir turned a quarter circle in the
  // horizontal plane.
  if (!(fabsf(dir[2]) > 0.99f)) {
    side[0] = 6 * dir[1];
    side[1] = -6 * dir[0];
  }
  AAS_DebugLine(start, end, linecolor);
  DrawArrowHead(end, dir, side, headcolor);
}

void AAS_ShowFace(int facenum) {
  if (!FaceInRange(facenum)) return;
  const navFace_t &face = aasworld.faces[facenum];
  int color = 0;
  for (int i = 0; i < face.numedges; ++i) {
    const int edgenum = abs(aasworld.edgeindex[face.firstedge + i]);
    if (!EdgeInRange(edgenum)) continue;
    DrawEdge(edgenum, color % 4 + 1);
    ++color;
  }
  // The face's normal is drawn 20 units long from the first edge's first vertex, which needs at
  // least one edge. A bad first edge was already reported in the loop, hence the silent return
  // below.
  if (face.numedges < 1) return;
  const int first = abs(aasworld.edgeindex[face.firstedge]);
  if (first >= aasworld.numedges) return;
  const float *start = aasworld.vertexes[aasworld.edges[first].v[0]];
  vec3_t end;
  Vector_MA(start, 20, aasworld.planes[face.planenum].normal, end);
  AAS_DebugLine(start, end, 1);
}

void AAS_ShowFacePolygon(int facenum, int color, int flip) {
  if (!FaceInRange(facenum)) return;
  const navFace_t &face = aasworld.faces[facenum];
  if (face.numedges > MAX_POLYGON_POINTS) return;  // too many corners for one polygon
  vec3_t points[MAX_POLYGON_POINTS];
  int count = 0;
  for (int i = 0; i < face.numedges; ++i) {
    // Walking the edges backwards reverses the winding: corners A B C D come out as D C B A.
    const int at = flip ? face.numedges - 1 - i : i;
    const int edgenum = aasworld.edgeindex[face.firstedge + at];
    if (!EdgeInRange(abs(edgenum))) continue;
    const navEdge_t &edge = aasworld.edges[abs(edgenum)];
    // A negative edge number means the edge is walked from its second vertex to its first. Edge -7
    // therefore gives v[1] and edge 7 gives v[0], so each edge adds one corner and none is
    // doubled.
    Vector_Copy(aasworld.vertexes[edge.v[edgenum < 0]], points[count++]);
  }
  AAS_ShowPolygon(color, count, points);
}

void AAS_ShowArea(int areanum, int groundfacesonly) {
  if (!AreaInRange(areanum)) return;
  const navArea_t &area = aasworld.areas[areanum];
  int edges[MAX_SHOWN_EDGES], numedges = 0;
  for (int i = 0; i < area.numfaces; ++i) {
    const int facenum = abs(aasworld.faceindex[area.firstface + i]);
    if (!FaceInRange(facenum)) continue;
    const navFace_t &face = aasworld.faces[facenum];
    if (groundfacesonly && !GroundOrLadderFace(face)) continue;
    for (int j = 0; j < face.numedges; ++j) {
      const int edgenum = abs(aasworld.edgeindex[face.firstedge + j]);
      if (!EdgeInRange(edgenum)) continue;
      // Neighbouring faces share edges, so each edge is collected once and does not use up two
      // slots of the line pool. Edges beyond MAX_SHOWN_EDGES are left out.
      int k = 0;
      while (k < numedges && edges[k] != edgenum) ++k;
      if (k == numedges && numedges < MAX_SHOWN_EDGES) edges[numedges++] = edgenum;
    }
  }
  static const int colors[4] = {1, 3, 2, 4};
  for (int i = 0; i < numedges; ++i) DrawEdge(edges[i], colors[i % 4]);
}

void AAS_ShowAreaPolygons(int areanum, int color, int groundfacesonly) {
  if (!AreaInRange(areanum)) return;
  const navArea_t &area = aasworld.areas[areanum];
  for (int i = 0; i < area.numfaces; ++i) {
    const int facenum = abs(aasworld.faceindex[area.firstface + i]);
    if (!FaceInRange(facenum)) continue;
    const navFace_t &face = aasworld.faces[facenum];
    if (groundfacesonly && !GroundOrLadderFace(face)) continue;
    // Seen from its back area a face is wound the other way, so the same face gets opposite
    // windings when drawn for its two areas.
    AAS_ShowFacePolygon(facenum, color, face.frontarea != areanum);
  }
}

// An entry stays free when the engine returns 0, and a polygon that finds the list full is not
// shown.
void AAS_ShowPolygon(int color, int numpoints, const float (*points)[3]) {
  for (int &polygon : debugPolygons) {
    if (polygon) continue;
    polygon = botImport.AddDebugPolygon(color, numpoints, points);
    return;
  }
}

void AAS_ClearShownPolygons() {
  for (int &polygon : debugPolygons) {
    if (polygon) botImport.RemoveDebugPolygon(polygon);
    polygon = 0;
  }
}

void AAS_ShowReachability(const navReach_t *reach) {
  AAS_ShowAreaPolygons(reach->areanum, 5, 1);
  AAS_DrawArrow(reach->start, reach->end, 3, 4);
  switch (reach->traveltype & TRAVELTYPE_MASK) {
    case TRAVEL_JUMP:
    case TRAVEL_WALKOFFLEDGE:
      ShowJumpPath(*reach);
      break;
    case TRAVEL_ROCKETJUMP:
      ShowRocketJump(*reach);
      break;
    case TRAVEL_JUMPPAD:
      ShowJumpPad(*reach);
      break;
    default:
      break;
  }
}

// Meant to be called repeatedly: each call redraws the current move, and the cycle steps on once
// more than REACH_SHOW_SECONDS have passed. With 3 reachabilities the index goes 0, 1, 2 and then
// wraps from 3 to 0.
void AAS_ShowReachableAreas(int areanum) {
  if (areanum != reachCycle.area) {
    reachCycle.area = areanum;
    reachCycle.index = 0;
  }
  if (areanum < 0 || areanum >= aasworld.numareasettings) return;
  const navAreaSettings_t &settings = aasworld.areasettings[areanum];
  if (settings.numreachableareas < 1) return;
  if (reachCycle.index >= settings.numreachableareas) reachCycle.index = 0;
  const float now = AAS_NavClock();
  if (now - reachCycle.lastChange > REACH_SHOW_SECONDS) {
    reachCycle.shown = aasworld.reachability[settings.firstreachablearea + reachCycle.index];
    ++reachCycle.index;
    reachCycle.lastChange = now;
    botImport.Print(PRT_MESSAGE, "\n");
  }
  AAS_ShowReachability(&reachCycle.shown);
}

// The caller supplies marks with one zeroed entry per area and marks the start itself. An area is
// marked before it is pushed, so it is pushed at most once beyond the start, which keeps the stack
// within numareas + 1 frames.
void AAS_FloodAreas_r(int areanum, int cluster, int *marks) {
  // An explicit stack: a flood through thousands of areas would otherwise
  // nest as deep. The visiting order is that of the plain recursion.
  auto *stack = static_cast<floodFrame_t *>(
      BotMem_Alloc(int(sizeof(floodFrame_t)) * (aasworld.numareas + 1)));
  if (!stack) return;
  int depth = 0;
  AAS_ShowAreaPolygons(areanum, 1, 1);
  stack[depth++] = {areanum, 0};
  while (depth) {
    floodFrame_t &top = stack[depth - 1];
    if (top.next >= FloodNeighbourCount(top.area)) {
      --depth;
      continue;
    }
    const int other = FloodNeighbour(top.area, top.next++);
    if (!other || marks[other]) continue;
    // Marked before the tests below, so that an area turned away is not looked at again from
    // another side. View portals and areas of other clusters are neither drawn nor walked through.
    marks[other] = 1;
    if (aasworld.areasettings[other].contents & AREACONTENTS_VIEWPORTAL) continue;
    if (AAS_AreaCluster(other) != cluster) continue;
    AAS_ShowAreaPolygons(other, 1, 1);
    stack[depth++] = {other, 0};
  }
  BotMem_Free(stack);
}

// An origin outside all areas yields area 0 and draws nothing.
void AAS_FloodAreas(const float *origin) {
  const int areanum = AAS_PointAreaNum(origin);
  if (!areanum) return;
  auto *marks = static_cast<int *>(BotMem_AllocZeroed(int(sizeof(int)) * aasworld.numareas));
  if (!marks) return;
  // The start is marked, so that a way back into it does not draw it again.
  marks[areanum] = 1;
  AAS_FloodAreas_r(areanum, AAS_AreaCluster(areanum), marks);
  BotMem_Free(marks);
}

// Forgets the engine's numbers without giving them back, unlike the two clear functions, so lines
// and polygons still shown by the engine are not removed.
void AAS_ResetDebugDrawForTests() {
  memset(debugLines, 0, sizeof(debugLines));
  memset(debugPolygons, 0, sizeof(debugPolygons));
  reachCycle = reachCycle_t{};
}
