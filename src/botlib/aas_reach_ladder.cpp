// Ladder moves: between two ladder areas through their shared ladder
// faces, from a ladder onto the ground at its top and back, and between a
// ladder's foot and the ground below it.
#include <cmath>
#include <cstdlib>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"

namespace {

navWorld_t &W() { return aasworld; }

int EdgeEntry(const navFace_t &face, int i) { return W().edgeindex[face.firstedge + i]; }

// The first edge entry of f1 whose edge f2 also has, or 0.
int SharedEdge(const navFace_t &f1, const navFace_t &f2) {
  for (int i = 0; i < f1.numedges; ++i)
    for (int k = 0; k < f2.numedges; ++k)
      if (std::abs(EdgeEntry(f1, i)) == std::abs(EdgeEntry(f2, k))) return EdgeEntry(f1, i);
  return 0;
}

struct ladderFaces_t {
  int e1 = 0, e2 = 0, edge = 0;  // face index entries and f1's shared edge entry
};

// The ladder faces of a and b that share an edge, the largest pair.
bool FindLadderFaces(int a, int b, ladderFaces_t &out) {
  const navArea_t &areaA = W().areas[a], &areaB = W().areas[b];
  float best1 = -9999, best2 = -9999;
  for (int i = 0; i < areaA.numfaces; ++i) {
    const int e1 = W().faceindex[areaA.firstface + i];
    const navFace_t &f1 = W().faces[std::abs(e1)];
    if (!(f1.faceflags & FACE_LADDER)) continue;
    for (int k = 0; k < areaB.numfaces; ++k) {
      const int e2 = W().faceindex[areaB.firstface + k];
      const navFace_t &f2 = W().faces[std::abs(e2)];
      if (!(f2.faceflags & FACE_LADDER)) continue;
      const int shared = SharedEdge(f1, f2);
      if (!shared) continue;
      const float area1 = AAS_FacePolygonArea(std::abs(e1));
      const float area2 = AAS_FacePolygonArea(std::abs(e2));
      if (area1 > best1 && area2 > best2) {
        best1 = area1;
        best2 = area2;
        out = {e1, e2, shared};
      }
    }
  }
  return out.e1 != 0;
}

// The face's plane normal, turned when the entry is negative.
void EntryNormal(int entry, float *n) {
  Vector_Copy(W().planes[W().faces[std::abs(entry)].planenum].normal, n);
  if (entry < 0) Vector_Scale(n, -1, n);
}

bool AddLadderReach(int from, int target, int face, int edge, const float *start, const float *end,
                    int type) {
  navTempReach_t *reach = AAS_TakeReach();
  if (!reach) return false;
  reach->areanum = target;
  reach->facenum = face;
  reach->edgenum = edge;
  Vector_Copy(start, reach->start);
  Vector_Copy(end, reach->end);
  reach->traveltype = type;
  reach->traveltime = 10;
  AAS_AddAreaReach(from, reach);
  return true;
}

bool HasVerticalLadderFace(int areanum) {
  const navArea_t &area = W().areas[areanum];
  for (int i = 0; i < area.numfaces; ++i) {
    const navFace_t &face = W().faces[std::abs(W().faceindex[area.firstface + i])];
    if ((face.faceflags & FACE_LADDER) && std::fabs(W().planes[face.planenum].normal[2]) < 0.1f)
      return true;
  }
  return false;
}

// The foot of the ladder face: a ladder move down to the area below its
// lowest edge and a jump back up onto it.
int LinkLadderFoot(int a, int e1, float rise) {
  const navFace_t &f1 = W().faces[std::abs(e1)];
  float lowz = 99999;
  int lowedge = 0;
  vec3_t low = {0, 0, 0};
  for (int i = 0; i < f1.numedges; ++i) {
    const int e = std::abs(EdgeEntry(f1, i));
    const float *p = W().vertexes[W().edges[e].v[0]], *q = W().vertexes[W().edges[e].v[1]];
    const float midz = (p[2] + q[2]) * 0.5f;
    if (!(midz < lowz)) continue;
    lowz = midz;
    lowedge = e;
    for (int k = 0; k < 3; ++k) low[k] = (p[k] + q[k]) * 0.5f;
  }
  if (!lowedge) return 0;
  const float *n = W().planes[f1.planenum].normal;
  vec3_t start, end;
  Vector_MA(low, 5, n, start);
  start[2] += 5;
  end[0] = start[0];
  end[1] = start[1];
  end[2] = low[2] + 5 * n[2] - 100;
  navTrace_t trace = AAS_TraceBoundingBox(start, end, PRESENCE_NORMAL, -1);
  vec3_t landing = {trace.endpos[0], trace.endpos[1], trace.endpos[2] + 1};
  const int r = AAS_PointAreaNum(landing);
  // A foot over solid lands in no area: nothing to link.
  if (!r || r == a || HasVerticalLadderFace(r)) return 0;
  if (AAS_ReachLinkExists(a, r) || AAS_ReachLinkExists(r, a)) return 0;
  if (!(start[2] - landing[2] < rise)) return 0;
  vec3_t back;
  Vector_MA(low, -5, n, back);
  back[2] += 10;
  if (!AddLadderReach(a, r, e1, lowedge, low, landing, TRAVEL_LADDER)) return 0;
  AddLadderReach(r, a, e1, lowedge, landing, back, TRAVEL_JUMP);
  return 1;
}

}  // namespace

int AAS_LinkByLadder(int a, int b) {
  if (!AAS_AreaHasLadder(a) || !AAS_AreaHasLadder(b)) return 0;
  const float rise = AAS_JumpApexHeight(aassettings.phys_jumpvel);
  ladderFaces_t faces;
  if (!FindLadderFaces(a, b, faces)) return 0;
  const int first = faces.edge < 0 ? 1 : 0;
  const navEdge_t &edge = W().edges[std::abs(faces.edge)];
  const float *p = W().vertexes[edge.v[first]], *q = W().vertexes[edge.v[1 - first]];
  vec3_t n1, n2, ev, dir, point1, point2;
  EntryNormal(faces.e1, n1);
  EntryNormal(faces.e2, n2);
  Vector_Subtract(q, p, ev);
  AAS_Cross(n1, ev, dir);
  if (!(Vector_Normalize(dir) > 0)) return 0;
  for (int i = 0; i < 3; ++i) point1[i] = point2[i] = (p[i] + q[i]) * 0.5f;
  Vector_MA(point1, -32, dir, point1);
  Vector_MA(point2, 32, dir, point2);
  const bool vertical1 = std::fabs(double(n1[2])) < 0.1, vertical2 = std::fabs(double(n2[2])) < 0.1;
  if (!vertical1 && !vertical2) return 0;
  const int edgenum = std::abs(faces.edge);
  if (vertical1 && vertical2 && double(Vector_Dot(n1, n2)) > 0.7 &&
      std::fabs(double(ev[2])) < 0.7) {
    // One ladder face above the other.
    vec3_t end1, end2;
    Vector_MA(point2, -3, n1, end1);
    Vector_MA(point1, -3, n1, end2);
    if (!AddLadderReach(a, b, faces.e1, edgenum, point1, end1, TRAVEL_LADDER)) return 0;
    AddLadderReach(b, a, faces.e2, edgenum, point2, end2, TRAVEL_LADDER);
    return 1;
  }
  if (!vertical1) return 0;
  if (W().faces[std::abs(faces.e2)].faceflags & FACE_GROUND) {
    // The top of the ladder: up onto the ground, and off its edge down.
    vec3_t top;
    Vector_MA(point2, -15, n1, top);
    top[2] += 16;
    if (!AddLadderReach(a, b, faces.e1, edgenum, point1, top, TRAVEL_LADDER)) return 0;
    AddLadderReach(b, a, faces.e2, edgenum, point2, point1, TRAVEL_WALKOFFLEDGE);
    return 1;
  }
  return LinkLadderFoot(a, faces.e1, rise);
}
