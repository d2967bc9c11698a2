// Spatial questions to the navigation world: presence boxes, the area of a
// point, boxes traced through the area tree, the areas along a line, area
// records, and the world questions passed to the engine.
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"

namespace {

// Answers spatial questions by walking the area tree, where a positive child is another node, a
// negative one is an area number negated and 0 is solid. A point simply descends to its leaf. The
// two line traces keep a stack of segments: Split cuts the top one at a node's plane and leaves
// the start's part on top, so leaves come up in order from start to end. The box trace ends at the
// first solid leaf, unsuitable area or entity, while the area trace collects areas and passes over
// solid. Both share the world's arrays, which must be loaded and have valid indices.
constexpr int TRACE_STACK = 127;
constexpr float TRACEPLANE_EPSILON = 0.125f;
constexpr int TRACE_ENTITY_CONTENTS = 0x10001;

// A piece of the line still to be walked, with the tree node it lies in. The plane is the one
// crossed to reach its start, or 0 when the start is that of the whole line.
struct traceSegment_t {
  vec3_t start, end;
  int planenum;
  int nodenum;
};

// The two boxes differ only in their top: standing is 56 units high, from -24 to 32, and crouching
// is 32, from -24 to 8.
const float NORMAL_MINS[3] = {-15, -15, -24}, NORMAL_MAXS[3] = {15, 15, 32};
const float CROUCH_MINS[3] = {-15, -15, -24}, CROUCH_MAXS[3] = {15, 15, 8};

// The first segment of a walk: the whole line from the tree's root (a world
// without node 1 is all solid).
traceSegment_t WholeLine(const float *start, const float *end) {
  traceSegment_t seg;
  Vector_Copy(start, seg.start);
  Vector_Copy(end, seg.end);
  seg.planenum = 0;
  seg.nodenum = aasworld.numnodes > 1 ? 1 : 0;
  return seg;
}

bool ValidArea(int areanum) { return areanum > 0 && areanum < aasworld.numareas; }

float PlaneDistance(const navPlane_t &plane, const float *point) {
  return Vector_Dot(plane.normal, point) - plane.dist;
}

// The nearest linked entity that the segment's box meets, or 0.
int TraceAreaEntities(const traceSegment_t &segment, int areanum, int presencetype, int passent,
                      botTrace_t *best) {
  float mins[3], maxs[3];
  AAS_PresenceTypeBoundingBox(presencetype, mins, maxs);
  // AAS_EntityBoxTrace replaces best only for a smaller fraction, so 1 means nothing hit yet. When
  // 0 is returned because nothing was hit, the other fields of best have not been set.
  best->fraction = 1;
  int hit = 0;
  for (const navAreaLink_t *link = aasworld.arealinkedentities[areanum]; link;
       link = link->next_ent) {
    if (link->entnum == passent) continue;
    if (AAS_EntityBoxTrace(link->entnum, segment.start, mins, maxs, segment.end,
                           TRACE_ENTITY_CONTENTS, best))
      hit = link->entnum;
  }
  return hit;
}

// The box stopped at the segment's start.
navTrace_t Stopped(navTrace_t trace, const traceSegment_t &segment, const float *start,
                   const float *end, int areanum) {
  vec3_t dir;
  Vector_Subtract(end, start, dir);
  // Start points are copied unchanged until a split moves them, so exact equality shows that the
  // walk had not left the start.
  if (segment.start[0] == start[0] && segment.start[1] == start[1] &&
      segment.start[2] == start[2]) {
    trace.startsolid = 1;
    trace.fraction = 0;
    Vector_Copy(start, trace.endpos);
  } else {
    vec3_t done;
    Vector_Subtract(segment.start, start, done);
    trace.startsolid = 0;
    // The fraction is measured to the segment's start, but the end position is then pulled back by
    // the epsilon. On a line of 200 units stopped at 50, the fraction is 0.25 and the end position
    // lies at 49.875.
    trace.fraction = AAS_Length(done) / AAS_Length(dir);
    vec3_t unit;
    VectorNormalizeInto(dir, unit);
    Vector_MA(segment.start, -TRACEPLANE_EPSILON, unit, trace.endpos);
  }
  trace.ent = 0;
  trace.area = areanum;
  trace.planenum = segment.planenum;
  const navPlane_t *plane = &aasworld.planes[segment.planenum];
  // Flipping the lowest bit selects the other plane of a pair, 6 for 7 or 7 for 6, when this one's
  // normal points along the move.
  if (Vector_Dot(plane->normal, dir) > 0) trace.planenum ^= 1;
  return trace;
}

// Splits the top segment at the node's plane: the end's part stays on top,
// the start's part is pushed after it, so the start's side is walked first.
bool Split(traceSegment_t *stack, int &top, const navNode_t &node, float f, float b, float offset) {
  traceSegment_t &seg = stack[top];
  // The offset moves the cut to the start's side of the plane. With f = 10, b = -10 and an offset
  // of 0.125, the fraction is 9.875 / 20 = 0.49375 instead of 0.5.
  float fraction = offset ? (f < 0 ? (f + offset) / (f - b) : (f - offset) / (f - b)) : f / (f - b);
  float low = offset ? 0.001f : 0, high = offset ? 0.999f : 1;
  // A start closer to the plane than the offset gives a negative fraction: f = 0.05 and b = -1
  // give about -0.07, which becomes 0.001.
  if (fraction < 0) fraction = low;
  if (fraction > 1) fraction = high;
  vec3_t mid;
  for (int i = 0; i < 3; ++i) mid[i] = seg.start[i] + (seg.end[i] - seg.start[i]) * fraction;
  bool front = f >= 0;
  // Copied before the segment is changed: this part keeps the old start and the plane that led to
  // it, while the end's part takes the new plane.
  traceSegment_t first = seg;
  Vector_Copy(mid, first.end);
  first.nodenum = node.children[front ? 0 : 1];
  Vector_Copy(mid, seg.start);
  seg.planenum = node.planenum;
  seg.nodenum = node.children[front ? 1 : 0];
  if (top + 1 >= TRACE_STACK) return false;
  stack[++top] = first;
  return true;
}

}  // namespace

// ---- Engine questions ----

void AAS_WorldBoxTrace(botTrace_t *trace, const float *start, const float *mins, const float *maxs,
                       const float *end, int passEnt, int contentMask) {
  botImport.Trace(trace, start, mins, maxs, end, passEnt, contentMask);
}

int AAS_WorldContentsAt(const float *point) { return botImport.PointContents(point); }

int AAS_EntityBoxTrace(int entnum, const float *start, const float *mins, const float *maxs,
                       const float *end, int contentMask, botTrace_t *best) {
  botTrace_t trace;
  botImport.EntityTrace(&trace, start, mins, maxs, end, entnum, contentMask);
  // An equal fraction does not replace the earlier hit. The caller must set best->fraction before
  // the first call.
  if (trace.fraction >= best->fraction) return 0;
  *best = trace;
  return 1;
}

void AAS_InlineModelBounds(int model, const float *angles, float *mins, float *maxs,
                           float *origin) {
  botImport.ModelBounds(model, angles, mins, maxs, origin);
}

void AAS_UnlinkFromLeaves(void *) {}
void *AAS_LinkToLeaves(const float *, const float *, int, int) { return nullptr; }

// ---- Navigation questions ----

void AAS_PresenceTypeBoundingBox(int presencetype, float *mins, float *maxs) {
  // The crouch box is the default, so an unknown type still fills both vectors if the fatal print
  // returns.
  const float *low = CROUCH_MINS, *high = CROUCH_MAXS;
  if (presencetype == PRESENCE_NORMAL) {
    low = NORMAL_MINS;
    high = NORMAL_MAXS;
  } else if (presencetype != PRESENCE_CROUCH) {
    botImport.Print(PRT_FATAL, "AAS_PresenceTypeBoundingBox: unknown presence type\n");
  }
  memcpy(mins, low, sizeof(vec3_t));
  memcpy(maxs, high, sizeof(vec3_t));
}

// A world without node 1 is all area 0.
int AAS_PointAreaNum(const float *point) {
  if (!aasworld.loaded) {
    botImport.Print(PRT_ERROR, "AAS_PointAreaNum: aas not loaded\n");
    return 0;
  }
  int nodenum = aasworld.numnodes > 1 ? 1 : 0;
  while (nodenum > 0) {
    const navNode_t &node = aasworld.nodes[nodenum];
    // A point exactly on the plane goes to the second child, as in AAS_TraceAreas.
    // AAS_TraceBoundingBox counts it as in front.
    nodenum = node.children[PlaneDistance(aasworld.planes[node.planenum], point) > 0 ? 0 : 1];
  }
  return -nodenum;
}

int AAS_PresenceAtPoint(const float *point) {
  if (!aasworld.loaded) return 0;
  int areanum = AAS_PointAreaNum(point);
  return areanum ? aasworld.areasettings[areanum].presencetype : PRESENCE_NONE;
}

int AAS_AreaCluster(int areanum) {
  if (!ValidArea(areanum)) {
    botImport.Print(PRT_ERROR, "AAS_AreaCluster: invalid area number\n");
    return 0;
  }
  return aasworld.areasettings[areanum].cluster;
}

int AAS_AreaPresenceType(int areanum) {
  if (!aasworld.loaded) return 0;
  if (!ValidArea(areanum)) {
    botImport.Print(PRT_ERROR, "AAS_AreaPresenceType: invalid area number\n");
    return 0;
  }
  return aasworld.areasettings[areanum].presencetype;
}

int AAS_ReachAreaIndexAt(const float *point) {
  if (!aasworld.initialized) return 0;
  // A null point asks for the total over all clusters instead of one index.
  if (!point) {
    int total = 0;
    for (int c = 0; c < aasworld.numclusters; ++c)
      total += aasworld.clusters[c].numreachabilityareas;
    return total;
  }
  if (!aasworld.loaded) {
    botImport.Print(PRT_ERROR, "AAS_PointAreaNum: aas not loaded\n");
    return 0;
  }
  int areanum = AAS_PointAreaNum(point);
  if (!areanum || !aasworld.areasettings[areanum].numreachableareas) return 0;
  const navAreaSettings_t &settings = aasworld.areasettings[areanum];
  int cluster = settings.cluster, number = settings.clusterareanum;
  // A portal area is numbered in both of its clusters. The front one is used here, so it gets a
  // single index.
  if (cluster < 0) {
    const navPortal_t &portal = aasworld.portals[-cluster];
    cluster = portal.frontcluster;
    number = portal.clusterareanum[0];
  }
  // The counts of the earlier clusters are added up. If clusters 0 and 1 have 0 and 40 such areas,
  // number 7 in cluster 2 becomes 47.
  for (int c = 0; c < cluster; ++c) number += aasworld.clusters[c].numreachabilityareas;
  return number;
}

// The line is traced through the tree as a point, and the size of the presence box matters only
// against entities. A world that is not loaded gives an all-zero trace, with fraction 0.
navTrace_t AAS_TraceBoundingBox(const float *start, const float *end, int presencetype,
                                int passent) {
  navTrace_t trace{};
  if (!aasworld.loaded) return trace;
  traceSegment_t stack[TRACE_STACK];
  int top = 0;
  stack[0] = WholeLine(start, end);
  while (top >= 0) {
    traceSegment_t &seg = stack[top];
    if (seg.nodenum < 0) {
      int areanum = -seg.nodenum;
      if (!(aasworld.areasettings[areanum].presencetype & presencetype))
        return Stopped(trace, seg, start, end, areanum);
      // A negative passent leaves entities out of the trace altogether.
      if (passent >= 0) {
        botTrace_t best;
        if (int ent = TraceAreaEntities(seg, areanum, presencetype, passent, &best)) {
          trace.startsolid = best.startsolid;
          trace.ent = ent;
          Vector_Copy(best.endpos, trace.endpos);
          trace.area = 0;
          trace.planenum = 0;
          // The entity's fraction refers to this segment alone, so it is worked out again over the
          // whole line. When the box starts inside the entity, the fraction stays 0.
          if (!trace.startsolid) {
            vec3_t done, whole;
            Vector_Subtract(best.endpos, start, done);
            Vector_Subtract(end, start, whole);
            trace.fraction = AAS_Length(done) / AAS_Length(whole);
          }
          return trace;
        }
      }
      // The piece crossed this area freely. If a later piece is stopped, the result still carries
      // this number as the last area passed.
      trace.lastarea = areanum;
      --top;
      continue;
    }
    if (seg.nodenum == 0) return Stopped(trace, seg, start, end, 0);
    const navNode_t &node = aasworld.nodes[seg.nodenum];
    const navPlane_t &plane = aasworld.planes[node.planenum];
    float f = PlaneDistance(plane, seg.start), b = PlaneDistance(plane, seg.end);
    if (f >= 0 && b >= 0) {
      seg.nodenum = node.children[0];
    } else if (f < 0 && b < 0) {
      seg.nodenum = node.children[1];
    } else if (!Split(stack, top, node, f, b, TRACEPLANE_EPSILON)) {
      botImport.Print(PRT_ERROR, "AAS_TraceBoundingBox: stack overflow\n");
      return trace;
    }
  }
  trace.startsolid = 0;
  trace.fraction = 1;
  Vector_Copy(end, trace.endpos);
  trace.ent = trace.area = trace.planenum = 0;
  return trace;
}

// A maximum below 1 writes nothing: the list lies in module memory.
int AAS_TraceAreas(const float *start, const float *end, int *areas, float *points, int maxareas) {
  if (maxareas < 1) return 0;
  // Set before the loaded check, so a caller that reads the first entry without looking at the
  // count finds area 0.
  areas[0] = 0;
  if (!aasworld.loaded) return 0;
  traceSegment_t stack[TRACE_STACK];
  int top = 0, count = 0;
  stack[0] = WholeLine(start, end);
  while (top >= 0) {
    traceSegment_t &seg = stack[top];
    if (seg.nodenum < 0) {
      areas[count] = -seg.nodenum;
      // The point stored is where the line enters the area, so points needs room for three floats
      // per area.
      if (points) Vector_Copy(seg.start, &points[3 * count]);
      if (++count >= maxareas) break;
      --top;
      continue;
    }
    // Solid space does not end this walk. The piece is dropped and the areas beyond it are still
    // listed.
    if (seg.nodenum == 0) {
      --top;
      continue;
    }
    const navNode_t &node = aasworld.nodes[seg.nodenum];
    const navPlane_t &plane = aasworld.planes[node.planenum];
    float f = PlaneDistance(plane, seg.start), b = PlaneDistance(plane, seg.end);
    if (f > 0 && b > 0) {
      seg.nodenum = node.children[0];
    } else if (f <= 0 && b <= 0) {
      seg.nodenum = node.children[1];
    } else if (!Split(stack, top, node, f, b, 0)) {
      botImport.Print(PRT_ERROR, "AAS_TraceAreas: stack overflow\n");
      return count;
    }
  }
  return count;
}

// Returns the size of the record on success. On failure it returns 0 and leaves info untouched.
int AAS_AreaInfo(int areanum, navAreaInfo_t *info) {
  if (!info) return 0;
  if (!ValidArea(areanum)) {
    botImport.Print(PRT_ERROR, "AAS_AreaInfo: areanum %d out of range\n", areanum);
    return 0;
  }
  const navAreaSettings_t &settings = aasworld.areasettings[areanum];
  const navArea_t &area = aasworld.areas[areanum];
  info->contents = settings.contents;
  info->flags = settings.areaflags;
  info->presencetype = settings.presencetype;
  info->cluster = settings.cluster;
  memcpy(info->mins, area.mins, sizeof(info->mins));
  memcpy(info->maxs, area.maxs, sizeof(info->maxs));
  memcpy(info->center, area.center, sizeof(info->center));
  return int(sizeof(navAreaInfo_t));
}

int AAS_PointWithinFace(int facenum, const float *point, float tolerance) {
  if (!aasworld.loaded) return 0;
  const navFace_t &face = aasworld.faces[facenum];
  const navPlane_t &plane = aasworld.planes[face.planenum];
  for (int i = 0; i < face.numedges; ++i) {
    int edgenum = aasworld.edgeindex[face.firstedge + i];
    // A negative index means the edge runs backwards in this face: -12 takes edge 12 from v[1] to
    // v[0].
    int side = edgenum < 0;
    const navEdge_t &edge = aasworld.edges[edgenum < 0 ? -edgenum : edgenum];
    const float *a = aasworld.vertexes[edge.v[side]], *b = aasworld.vertexes[edge.v[!side]];
    vec3_t e, s, p;
    Vector_Subtract(b, a, e);
    AAS_Cross(e, plane.normal, s);
    Vector_Subtract(point, a, p);
    // The side vector is not normalised, so with a unit normal the product is distance times edge
    // length. On an edge 64 long, a tolerance of 32 allows half a unit outside. Height above the
    // plane does not count, since the side vector is at right angles to the normal.
    if (Vector_Dot(p, s) < -tolerance) return 0;
  }
  return 1;
}

const navPlane_t *AAS_PlaneByNumber(int planenum) {
  return aasworld.loaded ? &aasworld.planes[planenum] : nullptr;
}

void AAS_PointOnLine(const float *point, const float *start, const float *end, float *out) {
  vec3_t dir, rel;
  Vector_Subtract(end, start, dir);
  Vector_Subtract(point, start, rel);
  float length2 = Vector_Dot(dir, dir);
  // The result is not held between the ends: for a line from 0 to 10 on one axis and a point at
  // 15, t is 1.5 and the result lies at 15. A line of no length gives its start.
  float t = length2 > 0 ? Vector_Dot(rel, dir) / length2 : 0;
  Vector_MA(start, t, dir, out);
}
