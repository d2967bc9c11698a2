// Clustering: portal areas found at narrow passages, clusters flooded
// along reachabilities between them, portals that do not separate exactly
// two clusters dropped pass by pass, and each cluster's areas numbered for
// the routing caches. The floods run on explicit stacks in the order a
// recursive walk would take.
#include <algorithm>
#include <cstring>
#include <vector>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

namespace {

// Portals and clusters are numbered from 1, since 0 stands for none in an area's cluster and in a
// portal's front and back. Each array therefore holds at most 65,535 real entries.
constexpr int MAX_PORTALS = 65536;
constexpr int MAX_PORTALINDEXSIZE = 65536;
constexpr int MAX_CLUSTERS = 65536;
constexpr int MAX_PORTALAREAS = 1024;

navWorld_t &W() { return aasworld; }

// Reads the area's contents bit, not its cluster number, so it answers before a pass has made the
// portal's record and changes as soon as the bit is cleared.
bool IsPortal(int areanum) {
  return W().areasettings[areanum].contents & AREACONTENTS_CLUSTERPORTAL;
}

// The area on the other side of a face from the member.
int FarArea(const navFace_t &face, int member) {
  // The member must be on one side of the face: if it is not the front area it is taken to be the
  // back one. Callers treat a result of 0 as no area.
  return face.frontarea == member ? face.backarea : face.frontarea;
}

template <typename F>
void ForEachOpenFace(int areanum, F visit) {
  const navArea_t &area = W().areas[areanum];
  for (int i = 0; i < area.numfaces; ++i) {
    // The index may hold a face number negated, so the sign is dropped before the lookup.
    int facenum = std::abs(W().faceindex[area.firstface + i]);
    const navFace_t &face = W().faces[facenum];
    if (!(face.faceflags & FACE_SOLID)) visit(facenum, face);
  }
}

// Returns 0 only when a third cluster reaches the portal, which ends the flood. Reached by
// clusters 3, 5 and 7 in turn, a portal gets front 3 and back 5, then loses its bit at 7. The
// reported errors return 1, and the flood goes on.
int AttachPortalToCluster(int areanum, int clusternum) {
  int portalnum = 1;
  while (portalnum < W().numportals && W().portals[portalnum].areanum != areanum) ++portalnum;
  if (portalnum >= W().numportals) {
    AAS_ReportError("no portal of area %d\n", areanum);
    return 1;
  }
  navPortal_t &portal = W().portals[portalnum];
  // A cluster can reach the same portal through several reachabilities; it is listed in the
  // cluster only once.
  if (portal.frontcluster == clusternum || portal.backcluster == clusternum) return 1;
  if (!portal.frontcluster) {
    portal.frontcluster = clusternum;
  } else if (!portal.backcluster) {
    portal.backcluster = clusternum;
  } else {
    // This cleared bit is what AAS_BuildClusters looks for after a failed pass: it tells that
    // another pass will run differently.
    W().areasettings[areanum].contents &= ~AREACONTENTS_CLUSTERPORTAL;
    BotLog_Printf("portal area %d is separating more than two clusters\r\n", areanum);
    return 0;
  }
  if (W().portalindexsize >= MAX_PORTALINDEXSIZE) {
    AAS_ReportError("AAS_MAX_PORTALINDEXSIZE\n");
    return 1;
  }
  // A negative number marks a portal and gives its record: -4 is portal 4. Tests for cluster > 0
  // thus find only ordinary members.
  W().areasettings[areanum].cluster = -portalnum;
  navCluster_t &cluster = W().clusters[clusternum];
  // Floods fill one cluster at a time and firstportal was the index size when it began, so its
  // entries lie together. A cluster begun at size 5 with three portals owns entries 5 to 7.
  W().portalindex[cluster.firstportal + cluster.numportals] = portalnum;
  ++W().portalindexsize;
  ++cluster.numportals;
  return 1;
}

// Entering one area of the flood: false on failure; *expand tells whether
// its reachabilities are to be followed.
bool EnterArea(int areanum, int clusternum, bool *expand) {
  *expand = false;
  if (areanum < 1 || areanum >= W().numareas) {
    AAS_ReportError("AAS_FloodClusterAreas_r: areanum out of range\n");
    return false;
  }
  navAreaSettings_t &settings = W().areasettings[areanum];
  // An area already in this cluster ends the branch without an error, which keeps loops of
  // reachabilities from running forever. One in another cluster means that two clusters touch with
  // no portal between them, and the flood fails.
  if (settings.cluster > 0) {
    if (settings.cluster == clusternum) return true;
    AAS_ReportError("cluster %d touched cluster %d at area %d\n", clusternum, settings.cluster,
                    areanum);
    return false;
  }
  // A portal is attached but not expanded, so the flood stops there and the far side is left for
  // another cluster.
  if (IsPortal(areanum)) return AttachPortalToCluster(areanum, clusternum) != 0;
  settings.cluster = clusternum;
  // This number is provisional; AAS_AssignClusterAreaNumbers gives the final ones and recounts the
  // areas.
  settings.clusterareanum = W().clusters[clusternum].numareas++;
  *expand = true;
  return true;
}

}  // namespace

// Puts the area and all it reaches without passing through a portal into the cluster, depth first.
// Each frame keeps the next reachability to follow. On failure it returns 0 and leaves the areas
// entered so far marked; the next AAS_FloodAllClusters clears them.
int AAS_FloodClusterAreas_r(int areanum, int clusternum) {
  struct frame_t {
    int area, next;
  };
  std::vector<frame_t> stack;
  bool expand;
  if (!EnterArea(areanum, clusternum, &expand)) return 0;
  if (expand) stack.push_back({areanum, 0});
  while (!stack.empty()) {
    frame_t &top = stack.back();
    const navAreaSettings_t &settings = W().areasettings[top.area];
    if (top.next >= settings.numreachableareas) {
      stack.pop_back();
      continue;
    }
    // The frame is advanced before the push below, because push_back may move the stack and leave
    // the reference to its top invalid.
    int target = W().reachability[settings.firstreachablearea + top.next++].areanum;
    // Area 0 means no target. It is skipped here, as EnterArea would report it as out of range and
    // fail the flood.
    if (!target) continue;
    if (!EnterArea(target, clusternum, &expand)) return 0;
    if (expand) stack.push_back({target, 0});
  }
  return 1;
}

int AAS_AttachPortalToCluster(int areanum, int clusternum) {
  return AttachPortalToCluster(areanum, clusternum);
}

// Numbers the areas with reachabilities first, so that they fill 0 to numreachabilityareas - 1.
// With 3 such areas and 1 such portal, then 2 areas and 1 portal without, the numbers are 0-2, 3,
// 4-5 and 6; numreachabilityareas is 4 and numareas 7.
void AAS_AssignClusterAreaNumbers(int clusternum) {
  navCluster_t &cluster = W().clusters[clusternum];
  int number = 0;
  cluster.numreachabilityareas = 0;
  auto portals = [&](bool withReach) {
    for (int i = 0; i < cluster.numportals; ++i) {
      navPortal_t &portal = W().portals[W().portalindex[cluster.firstportal + i]];
      if ((W().areasettings[portal.areanum].numreachableareas > 0) != withReach) continue;
      // A portal lies in two clusters and has a number in each: the first slot is for its front
      // cluster, the second for its back one.
      portal.clusterareanum[portal.frontcluster == clusternum ? 0 : 1] = number++;
      if (withReach) ++cluster.numreachabilityareas;
    }
  };
  auto areas = [&](bool withReach) {
    for (int a = 1; a < W().numareas; ++a) {
      navAreaSettings_t &s = W().areasettings[a];
      if (s.cluster != clusternum || (s.numreachableareas > 0) != withReach) continue;
      s.clusterareanum = number++;
      if (withReach) ++cluster.numreachabilityareas;
    }
  };
  areas(true);
  portals(true);
  areas(false);
  portals(false);
  cluster.numareas = number;  // the portals' places included
}

int AAS_FloodAllClusters() {
  for (int a = 1; a < W().numareas; ++a) W().areasettings[a].cluster = 0;
  for (int a = 1; a < W().numareas; ++a) {
    const navAreaSettings_t &s = W().areasettings[a];
    // Areas without reachabilities do not start a cluster, but they can still join one that
    // reaches them.
    if (s.cluster || !s.numreachableareas || IsPortal(a)) continue;
    if (W().numclusters >= MAX_CLUSTERS) {
      AAS_ReportError("AAS_MAX_CLUSTERS\n");
      return 0;
    }
    int clusternum = W().numclusters;
    // The cluster's portals will be appended from the current end of the index. The cluster itself
    // is counted only once it is complete.
    W().clusters[clusternum] = {0, 0, 0, W().portalindexsize};
    if (!AAS_FloodClusterAreas_r(a, clusternum)) return 0;
    // Areas that lead into the cluster join it.
    for (bool absorbed = true; absorbed;) {
      absorbed = false;
      // The scan starts again after each area that joins, since an area passed over earlier may
      // lead to the new one. If 5 leads to 9 and 9 into the cluster, the first scan takes 9 and
      // the next takes 5.
      for (int b = 1; b < W().numareas && !absorbed; ++b) {
        const navAreaSettings_t &t = W().areasettings[b];
        if (t.cluster || IsPortal(b)) continue;
        for (int r = 0; r < t.numreachableareas; ++r) {
          int target = W().reachability[t.firstreachablearea + r].areanum;
          // A positive cluster here is the one being built: each earlier one was finished only
          // when no unclaimed area led into it.
          if (IsPortal(target) || W().areasettings[target].cluster <= 0) continue;
          if (!AAS_FloodClusterAreas_r(b, clusternum)) return 0;
          absorbed = true;
          break;
        }
      }
    }
    AAS_AssignClusterAreaNumbers(clusternum);
    ++W().numclusters;
  }
  return 1;
}

// Appends the area, then those reached through open faces whose presence types are a strict subset
// of the area they are entered from. From presence 6 a neighbour of 4 joins, but another 6 does
// not, nor a 2 behind the 4. Returns the new count; a full list is reported and returned as it
// stands.
int AAS_GatherLesserPresenceAreas_r(int *list, int count, int areanum) {
  struct frame_t {
    int area, face;
  };
  auto listed = [&](int a) { return std::find(list, list + count, a) != list + count; };
  if (count >= MAX_PORTALAREAS) {
    AAS_ReportError("MAX_PORTALAREAS\n");
    return count;
  }
  list[count++] = areanum;
  std::vector<frame_t> stack{{areanum, 0}};
  while (!stack.empty()) {
    frame_t &top = stack.back();
    const navArea_t &area = W().areas[top.area];
    if (top.face >= area.numfaces) {
      stack.pop_back();
      continue;
    }
    int facenum = std::abs(W().faceindex[area.firstface + top.face++]);
    const navFace_t &face = W().faces[facenum];
    if (face.faceflags & FACE_SOLID) continue;
    int far = FarArea(face, top.area);
    if (far <= 0 || listed(far)) continue;
    int mine = W().areasettings[top.area].presencetype;
    int theirs = W().areasettings[far].presencetype;
    if ((theirs & ~mine) || theirs == mine) continue;  // not a strict subset
    if (count >= MAX_PORTALAREAS) {
      AAS_ReportError("MAX_PORTALAREAS\n");
      return count;
    }
    list[count++] = far;
    stack.push_back({far, 0});
  }
  return count;
}

// Marks the positions in the list that can be reached from the given one through open faces
// between listed areas. The marks must start at zero. Each is set when its position is pushed, so
// none is pushed twice.
void AAS_MarkFaceConnected_r(const int *list, int count, int *marks, int index) {
  std::vector<int> stack{index};
  marks[index] = 1;
  while (!stack.empty()) {
    int at = stack.back();
    stack.pop_back();
    ForEachOpenFace(list[at], [&](int, const navFace_t &face) {
      int far = FarArea(face, list[at]);
      for (int j = 0; j < count; ++j) {
        if (list[j] == far && !marks[j]) {
          marks[j] = 1;
          stack.push_back(j);
        }
      }
    });
  }
}

namespace {

struct portalSide_t {
  // -1 until a border face claims this side.
  int planepair = -1;
  std::vector<int> faces, areas;
};

bool FaceConnected(const std::vector<int> &areas) {
  // A side whose faces lead to no area at all does not count as connected, so the candidate is
  // refused.
  if (areas.empty()) return false;
  std::vector<int> marks(areas.size(), 0);
  AAS_MarkFaceConnected_r(areas.data(), int(areas.size()), marks.data(), 0);
  return std::all_of(marks.begin(), marks.end(), [](int m) { return m != 0; });
}

bool SharesAnEdge(const std::vector<int> &front, const std::vector<int> &back) {
  for (int f : front) {
    const navFace_t &a = W().faces[f];
    for (int b : back) {
      const navFace_t &c = W().faces[b];
      for (int i = 0; i < a.numedges; ++i)
        for (int j = 0; j < c.numedges; ++j)
          if (std::abs(W().edgeindex[a.firstedge + i]) == std::abs(W().edgeindex[c.firstedge + j]))
            return true;
    }
  }
  return false;
}

}  // namespace

// Tests whether the area, with its neighbours of lesser presence, forms a passage: the group's
// open border faces must lie on two plane pairs. Returns the number of areas marked, or 0. Nothing
// is marked until all the tests have passed.
int AAS_TestAreaAsPortal(int areanum) {
  const navAreaSettings_t &settings = W().areasettings[areanum];
  if ((settings.contents & AREACONTENTS_CLUSTERPORTAL) || !(settings.areaflags & AREA_GROUNDED))
    return 0;
  int group[MAX_PORTALAREAS];
  int count = AAS_GatherLesserPresenceAreas_r(group, 0, areanum);
  portalSide_t sides[2];
  std::vector<int> frontFaces(size_t(count), 0), backFaces(size_t(count), 0);
  for (int m = 0; m < count; ++m) {
    bool refused = false;
    ForEachOpenFace(group[m], [&](int facenum, const navFace_t &face) {
      int far = FarArea(face, group[m]);
      // ForEachOpenFace can't be stopped early, so after a refusal the remaining faces are passed
      // over here. So are faces between two members of the group, which are not part of its
      // border.
      if (refused || std::find(group, group + count, far) != group + count) return;
      // Next to an area already marked, the group is refused. Marks made for earlier areas count
      // too, so the result depends on the order in which areas are tested.
      if (far > 0 && IsPortal(far)) {
        refused = true;
        return;
      }
      // Planes 6 and 7 both give 6, so the two planes of a pair count as the same side.
      int pair = face.planenum & ~1;
      // The first pair met becomes side 0 and the second side 1; a third gives -1 and refuses the
      // group.
      int side = sides[0].planepair < 0 || sides[0].planepair == pair   ? 0
                 : sides[1].planepair < 0 || sides[1].planepair == pair ? 1
                                                                        : -1;
      if (side < 0) {
        refused = true;
        return;
      }
      portalSide_t &s = sides[side];
      s.planepair = pair;
      s.faces.push_back(facenum);
      if (far > 0 && std::find(s.areas.begin(), s.areas.end(), far) == s.areas.end())
        s.areas.push_back(far);
      ++(side == 0 ? frontFaces : backFaces)[size_t(m)];
    });
    if (refused) return 0;
  }
  // Each member must itself border both sides; one that touches a single side, or none, refuses
  // the whole group.
  for (int m = 0; m < count; ++m) {
    if (!frontFaces[size_t(m)] || !backFaces[size_t(m)]) return 0;
  }
  if (!FaceConnected(sides[0].areas) || !FaceConnected(sides[1].areas)) return 0;
  // Two sides with a common edge meet at a corner instead of lying apart, so the group does not
  // separate them.
  if (SharesAnEdge(sides[0].faces, sides[1].faces)) return 0;
  for (int m = 0; m < count; ++m) {
    W().areasettings[group[m]].contents |= AREACONTENTS_CLUSTERPORTAL | AREACONTENTS_ROUTEPORTAL;
    BotLog_Printf("possible portal: %d\r\n", group[m]);
  }
  return count;
}

namespace {

// The arrays are made at their full limits once, so the passes only reset the counts and overwrite
// the entries.
void AllocateClusterArrays() {
  BotMem_Free(W().portals);
  BotMem_Free(W().portalindex);
  BotMem_Free(W().clusters);
  W().portals = (navPortal_t *)BotMem_AllocZeroed(MAX_PORTALS * int(sizeof(navPortal_t)));
  W().portalindex = (int32_t *)BotMem_AllocZeroed(MAX_PORTALINDEXSIZE * int(sizeof(int32_t)));
  W().clusters = (navCluster_t *)BotMem_AllocZeroed(MAX_CLUSTERS * int(sizeof(navCluster_t)));
}

// One pass: a portal for each portal area, then the flood. False when the
// flood failed.
bool RunPass() {
  W().numportals = 1;
  W().numclusters = 1;
  W().portalindexsize = 0;
  for (int a = 1; a < W().numareas; ++a) {
    if (!IsPortal(a)) continue;
    if (W().numportals >= MAX_PORTALS) {
      AAS_ReportError("AAS_MAX_PORTALS\n");
      break;
    }
    // Front and back start at 0 in every pass, so nothing of the clusters of the pass before
    // remains.
    W().portals[W().numportals++] = {a, 0, 0, {0, 0}};
  }
  return AAS_FloodAllClusters() != 0;
}

// The first portal short of a cluster loses its bit; false when all have
// both.
bool DropOneSidedPortal() {
  // Only one portal is dropped in a pass: without it the areas around it are flooded differently,
  // which can give other portals the cluster they lacked.
  for (int p = 1; p < W().numportals; ++p) {
    navPortal_t &portal = W().portals[p];
    if (!portal.frontcluster) {
      BotLog_Printf("portal area %d has no front cluster\r\n", portal.areanum);
    } else if (!portal.backcluster) {
      BotLog_Printf("portal area %d has no back cluster\r\n", portal.areanum);
    } else {
      continue;
    }
    W().areasettings[portal.areanum].contents &= ~AREACONTENTS_CLUSTERPORTAL;
    return true;
  }
  return false;
}

int CountPortalBits() {
  int count = 0;
  for (int a = 1; a < W().numareas; ++a) count += IsPortal(a);
  return count;
}

void PrintStatistics() {
  for (int p = 1; p < W().numportals; ++p)
    BotLog_Printf("portal %d: area %d\r\n", p, W().portals[p].areanum);
  botImport.Print(PRT_MESSAGE, "%6d portals created\n", W().numportals);
  botImport.Print(PRT_MESSAGE, "%6d clusters created\n", W().numclusters);
  // The estimate is 3 * (sum of squares + portals * total). Clusters of 100 and 200 areas with a
  // portal count of 5 give 3 * (50,000 + 1,500) = 154,500. The sums are 64-bit because the squares
  // grow quickly.
  int64_t total = 0, squares = 0;
  for (int c = 1; c < W().numclusters; ++c) {
    int n = W().clusters[c].numreachabilityareas;
    botImport.Print(PRT_MESSAGE, "cluster %d has %d reachability areas\n", c, n);
    total += n;
    squares += int64_t(n) * n;
  }
  botImport.Print(PRT_MESSAGE, "%6i total reachability areas\n", int(total));
  botImport.Print(PRT_MESSAGE, "%6i AAS memory/CPU usage (the lower the better)\n",
                  int(3 * (squares + int64_t(W().numportals) * total)));
}

}  // namespace

// A pass whose flood fails while no portal loses its bit would fail the
// same way again: clustering then ends with the flood's report.
int AAS_BuildClusters() {
  if (!W().loaded) return 1;
  // Clusters that are already there are kept unless one of the two settings asks for a rebuild.
  if (W().numclusters >= 1 && !BotSetting_Number("forceclustering") &&
      !BotSetting_Number("forcereachability"))
    return 1;
  for (int a = 1; a < W().numareas; ++a) {
    navAreaSettings_t &s = W().areasettings[a];
    if (s.contents & AREACONTENTS_VIEWPORTAL) s.contents |= AREACONTENTS_CLUSTERPORTAL;
  }
  int forced = 0;
  for (int a = 1; a < W().numareas; ++a) {
    if (!IsPortal(a)) continue;
    BotLog_Printf("area %d is a forced portal area\r\n", a);
    ++forced;
  }
  botImport.Print(PRT_MESSAGE, "%6d forced portal areas\n", forced);
  for (int a = 1; a < W().numareas; ++a) W().areasettings[a].cluster = 0;
  int possible = 0;
  for (int a = 1; a < W().numareas; ++a) possible += AAS_TestAreaAsPortal(a);
  botImport.Print(PRT_MESSAGE, "\r%6d possible portal areas\n", possible);
  for (int a = 1; a < W().numareas; ++a) {
    navAreaSettings_t &s = W().areasettings[a];
    // Every candidate is recorded under the second bit before the passes begin. They clear only
    // the cluster bit, so a later rebuild starts again from all the candidates.
    if (s.contents & AREACONTENTS_CLUSTERPORTAL) s.contents |= AREACONTENTS_VIEWPORTAL;
  }
  AllocateClusterArrays();
  botImport.Print(PRT_MESSAGE, "\r%6d removed portal areas", 0);
  // Each further pass follows the loss of exactly one portal bit, in the flood or in
  // DropOneSidedPortal. The pass number is thus the count of removed portals, and the loop must
  // end, at the latest when no bits are left.
  for (int pass = 0;; ++pass) {
    botImport.Print(PRT_MESSAGE, "\r%6d", pass);
    int bits = CountPortalBits();
    if (!RunPass()) {
      if (CountPortalBits() == bits) return 0;
      continue;
    }
    if (!DropOneSidedPortal()) break;
  }
  botImport.Print(PRT_MESSAGE, "\n");
  // Reached only when the last pass left each portal between two clusters; a failed clustering
  // returns before this.
  W().savefile = 1;
  PrintStatistics();
  return 1;
}
