// Navigation files come with maps from servers: before a world is used,
// every number that points into another lump is checked, in 64-bit
// arithmetic, so that no reader of the world leaves its arrays. Each lump
// is scanned once without branches; only a file that fails is walked again
// to name the first bad record.
#include <vector>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

namespace {

constexpr int MAX_TREE_DEPTH = 4096;

// 0 <= value < limit, for a limit that is not negative.
inline bool Below(int64_t value, int64_t limit) { return uint64_t(value) < uint64_t(limit); }
// |value| < limit.
inline bool MagnitudeBelow(int32_t value, int64_t limit) {
  int64_t wide = value;
  return uint64_t(wide < 0 ? -wide : wide) < uint64_t(limit);
}
// [first, first + count) inside [0, size]: a range of the array.
inline bool Within(int32_t first, int32_t count, int64_t size) {
  return (first >= 0) & (count >= 0) & (int64_t(first) + int64_t(count) <= size);
}

struct checker_t {
  const char *filename;
  bool ok = true;

  // Every record passes, or the first that does not is named.
  template <typename T, typename Check>
  void Each(const T *records, int count, const char *lump, Check check) {
    if (!ok) return;
    bool all = true;
    for (int i = 0; i < count; ++i) all &= check(records[i]);
    if (all) return;
    for (int i = 0; i < count; ++i) {
      if (!check(records[i])) {
        Fail(lump, i);
        return;
      }
    }
  }
  void Fail(const char *lump, int index) {
    if (ok)
      AAS_ReportError("aas file %s: %s %d refers outside the file's lumps\n", filename, lump,
                      index);
    ok = false;
  }
};

void CheckEdges(checker_t &c, const navWorld_t &w) {
  c.Each(w.edges, w.numedges, "edge", [&](const navEdge_t &e) {
    return Below(e.v[0], w.numvertexes) & Below(e.v[1], w.numvertexes);
  });
}

void CheckEdgeIndex(checker_t &c, const navWorld_t &w) {
  c.Each(w.edgeindex, w.edgeindexsize, "edge index",
         [&](int32_t e) { return MagnitudeBelow(e, w.numedges); });
}

void CheckFaces(checker_t &c, const navWorld_t &w) {
  c.Each(w.faces, w.numfaces, "face", [&](const navFace_t &f) {
    return Below(f.planenum, w.numplanes) & Within(f.firstedge, f.numedges, w.edgeindexsize) &
           Below(f.frontarea, w.numareas) & Below(f.backarea, w.numareas);
  });
}

void CheckFaceIndex(checker_t &c, const navWorld_t &w) {
  c.Each(w.faceindex, w.faceindexsize, "face index",
         [&](int32_t f) { return MagnitudeBelow(f, w.numfaces); });
}

void CheckAreas(checker_t &c, const navWorld_t &w) {
  c.Each(w.areas, w.numareas, "area",
         [&](const navArea_t &a) { return Within(a.firstface, a.numfaces, w.faceindexsize); });
}

// A cluster's area number, for a cluster number already in range.
bool ClusterAreaBelow(const navWorld_t &w, int32_t cluster, int32_t areanum) {
  return cluster <= 0 || Below(areanum, w.clusters[cluster].numareas);
}

bool ChildInRange(const navWorld_t &w, int32_t child) {
  if (child > 0) return Below(child, w.numnodes);
  return child == 0 || Below(-int64_t(child), w.numareas);
}

// The tree from node 1, walked once: every node reached at most once and
// no deeper than any sensible tree.
void CheckNodes(checker_t &c, const navWorld_t &w) {
  c.Each(w.nodes, w.numnodes, "node", [&](const navNode_t &n) {
    return Below(n.planenum, w.numplanes) & ChildInRange(w, n.children[0]) &
           ChildInRange(w, n.children[1]);
  });
}

void CheckTree(checker_t &c, const navWorld_t &w) {
  if (!c.ok || w.numnodes < 2) return;
  // Each node may be reached once; a stack entry holds a node and its depth.
  std::vector<uint8_t> seen(size_t(w.numnodes), 0);
  std::vector<int32_t> stack(2 * size_t(w.numnodes) + 2);
  int32_t *top = stack.data();
  *top++ = 1;
  *top++ = 0;
  while (top != stack.data()) {
    int32_t depth = *--top;
    int32_t node = *--top;
    if (seen[size_t(node)] | (depth > MAX_TREE_DEPTH)) {
      c.Fail("node", node);
      return;
    }
    seen[size_t(node)] = 1;
    const int32_t *children = w.nodes[node].children;
    for (int side = 0; side < 2; ++side) {
      if (children[side] > 0) {
        // Room: every node is pushed at most once before it is refused.
        if (top - stack.data() >= int64_t(stack.size()) - 2) {
          c.Fail("node", node);
          return;
        }
        *top++ = children[side];
        *top++ = depth + 1;
      }
    }
  }
}

void CheckClusters(checker_t &c, const navWorld_t &w) {
  c.Each(w.clusters, w.numclusters, "cluster", [&](const navCluster_t &cl) {
    return Within(cl.firstportal, cl.numportals, w.portalindexsize) &
           Within(0, cl.numreachabilityareas, cl.numareas);
  });
}

void CheckPortalIndex(checker_t &c, const navWorld_t &w) {
  c.Each(w.portalindex, w.portalindexsize, "portal index",
         [&](int32_t p) { return Below(p, w.numportals); });
}

// Portals and settings name cluster area numbers: checked once the
// clusters are read.
void CheckPortals(checker_t &c, const navWorld_t &w) {
  c.Each(w.portals, w.numportals, "portal", [&](const navPortal_t &p) {
    return Below(p.areanum, w.numareas) && Below(p.frontcluster, w.numclusters) &&
           Below(p.backcluster, w.numclusters) &&
           ClusterAreaBelow(w, p.frontcluster, p.clusterareanum[0]) &&
           ClusterAreaBelow(w, p.backcluster, p.clusterareanum[1]);
  });
}

bool SettingsCluster(const navWorld_t &w, const navAreaSettings_t &s) {
  if (s.cluster > 0) return Below(s.cluster, w.numclusters);
  return s.cluster == 0 || Below(-int64_t(s.cluster), w.numportals);
}

void CheckAreaSettings(checker_t &c, const navWorld_t &w) {
  if (c.ok && w.numareasettings != w.numareas) c.Fail("area settings", w.numareasettings);
  c.Each(w.areasettings, w.numareasettings, "area settings", [&](const navAreaSettings_t &s) {
    return Within(s.firstreachablearea, s.numreachableareas, w.reachabilitysize) &
           SettingsCluster(w, s);
  });
}

void CheckSettingsClusterAreas(checker_t &c, const navWorld_t &w) {
  c.Each(w.areasettings, w.numareasettings, "area settings", [&](const navAreaSettings_t &s) {
    return ClusterAreaBelow(w, s.cluster, s.clusterareanum);
  });
}

void CheckReachability(checker_t &c, const navWorld_t &w) {
  c.Each(w.reachability, w.reachabilitysize, "reachability",
         [&](const navReach_t &r) { return Below(r.areanum, w.numareas); });
}

using lumpCheck_t = void (*)(checker_t &, const navWorld_t &);

// By lump: what a lump's own records refer to, given every lump's count.
constexpr lumpCheck_t LUMP_CHECKS[AAS_LUMPS] = {
    nullptr,    nullptr,        nullptr,          CheckEdges,        CheckEdgeIndex,
    CheckFaces, CheckFaceIndex, CheckAreas,       CheckAreaSettings, CheckReachability,
    CheckNodes, nullptr,        CheckPortalIndex, CheckClusters};

}  // namespace

int AAS_ValidateNavLump(const char *filename, int lump) {
  checker_t c{filename};
  if (LUMP_CHECKS[lump]) LUMP_CHECKS[lump](c, aasworld);
  return c.ok ? 1 : 0;
}

int AAS_ValidateNavLinks(const char *filename) {
  checker_t c{filename};
  CheckTree(c, aasworld);
  CheckPortals(c, aasworld);
  CheckSettingsClusterAreas(c, aasworld);
  return c.ok ? 1 : 0;
}

int AAS_ValidateNavLumps(const char *filename) {
  for (int lump = 0; lump < AAS_LUMPS; ++lump) {
    if (!AAS_ValidateNavLump(filename, lump)) return 0;
  }
  return AAS_ValidateNavLinks(filename);
}
