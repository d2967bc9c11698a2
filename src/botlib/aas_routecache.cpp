// The route cache file "maps/%s.rcd": every portal and area cache of a map
// written as its record, and read back at routing set-up. A file can come
// from a pak, so each record is checked against the world before use and
// any bad record drops everything read from the file.
#include <cstring>
#include <vector>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

namespace {

// Saves the routing caches held in memory to one file per map and links them back into the same
// tables on loading. Saving counts the caches for the header, then writes portal caches before
// area caches, and the loader relies on that order to know which type each record must have.
// Loading compares the header with the world, then takes each record through ReadRecord,
// RecordFits and AddReadCache. All of this works on aasworld: its areas, clusters and portals must
// be in place first, since record sizes are computed from them, and its cache tables must exist
// before records are linked.
navWorld_t &W() { return aasworld; }

void CachePath(char *path, int size) { snprintf(path, size_t(size), "maps/%s.rcd", W().mapname); }

int32_t AreaCrc() {
  return CRC16_Block((const uint8_t *)W().areas, W().numareas * int(sizeof(navArea_t)));
}
int32_t ClusterCrc() {
  return CRC16_Block((const uint8_t *)W().clusters, W().numclusters * int(sizeof(navCluster_t)));
}

// The next link is read after visit returns, so visit must not free or relink the cache it is
// given. A table that is not allocated yields no visits.
template <typename F>
void ForEachCache(bool portals, F visit) {
  if (portals) {
    for (int a = 0; W().portalcache && a < W().numareas; ++a)
      for (navRouteCache_t *c = W().portalcache[a]; c; c = c->next) visit(c);
    return;
  }
  for (int cl = 0; W().clusterareacache && cl < W().numclusters; ++cl)
    for (int i = 0; i < W().clusters[cl].numareas; ++i)
      for (navRouteCache_t *c = W().clusterareacache[cl][i]; c; c = c->next) visit(c);
}

// The record as it goes to the file: its links zeroed.
bool WriteRecord(int32_t handle, const navRouteCache_t *cache) {
  // A cache is one block of cache->size bytes, so it can be copied whole and the live cache keeps
  // its links. Zeroing the copy's pointers keeps memory addresses out of the file.
  std::vector<uint8_t> bytes((const uint8_t *)cache, (const uint8_t *)cache + cache->size);
  auto *copy = (navRouteCache_t *)bytes.data();
  copy->prev = copy->next = copy->time_prev = copy->time_next = nullptr;
  copy->reachabilities = nullptr;
  return botImport.Write(bytes.data(), cache->size, handle) == cache->size;
}

// The area of each cluster area number, by cluster, for checking the
// reachability bytes of the records read.
std::vector<std::vector<int>> ClusterAreaMap() {
  // Numbers that no area claims stay 0, which RecordFits takes as an area without reachabilities.
  // Cluster 0 keeps an empty list.
  std::vector<std::vector<int>> map(size_t(W().numclusters));
  for (int c = 1; c < W().numclusters; ++c)
    map[size_t(c)].assign(size_t(W().clusters[c].numareas), 0);
  auto put = [&](int cluster, int number, int area) {
    if (cluster > 0 && number >= 0 && number < int(map[size_t(cluster)].size()))
      map[size_t(cluster)][size_t(number)] = area;
  };
  for (int a = 1; a < W().numareas; ++a) {
    const navAreaSettings_t &s = W().areasettings[a];
    if (s.cluster > 0) put(s.cluster, s.clusterareanum, a);
  }
  // A portal area has a negative cluster in its settings, so the loop above passes it by. It is
  // entered here under its own number in both clusters it joins.
  for (int p = 1; p < W().numportals; ++p) {
    const navPortal_t &portal = W().portals[p];
    put(portal.frontcluster, portal.clusterareanum[0], portal.areanum);
    put(portal.backcluster, portal.clusterareanum[1], portal.areanum);
  }
  return map;
}

// A record read from the file that the world can hold.
bool RecordFits(const navRouteCache_t &cache, const std::vector<std::vector<int>> &areaOf) {
  if (cache.type != 0 && cache.type != 1) return false;
  if (cache.areanum <= 0 || cache.areanum >= W().numareas) return false;
  if (cache.cluster <= 0 || cache.cluster >= W().numclusters) return false;
  int goalcluster = W().areasettings[cache.areanum].cluster;
  if (cache.type == 1) {
    int number = AAS_ClusterAreaNum(cache.cluster, cache.areanum);
    if (goalcluster > 0 && goalcluster != cache.cluster) return false;
    // A negative cluster is a portal number negated: -3 means portal 3. Such a goal may have an
    // area cache in either of the portal's two clusters.
    if (goalcluster < 0) {
      const navPortal_t &p = W().portals[-goalcluster];
      if (p.frontcluster != cache.cluster && p.backcluster != cache.cluster) return false;
    }
    if (goalcluster == 0 || number < 0 || number >= W().clusters[cache.cluster].numareas)
      return false;
  } else {
    // A portal cache for a goal inside a portal is filed under the front cluster. A goal with no
    // cluster expects 0, which the range check above has already ruled out.
    int expected = goalcluster > 0   ? goalcluster
                   : goalcluster < 0 ? W().portals[-goalcluster].frontcluster
                                     : 0;
    if (expected != cache.cluster) return false;
  }
  int n = cache.type == 1 ? W().clusters[cache.cluster].numreachabilityareas : W().numportals;
  // The fixed part is followed by n two-byte entries and then n reachability bytes. With n = 10
  // the bytes start 20 past the fixed part and the record ends 30 past it.
  const uint8_t *reach = (const uint8_t *)&cache + ROUTECACHE_FIXED + 2 * n;
  for (int i = 0; i < n; ++i) {
    int area = cache.type == 1 ? areaOf[size_t(cache.cluster)][size_t(i)] : W().portals[i].areanum;
    int count = area > 0 ? W().areasettings[area].numreachableareas : 0;
    // With a count of 4 the values 0 to 3 pass and 4 is refused. Zero passes even when the count
    // is 0.
    if (reach[i] && reach[i] >= count) return false;
  }
  return true;
}

// Reads one record; none when the file ends or the record does not fit.
navRouteCache_t *ReadRecord(int32_t handle, int64_t *left,
                            const std::vector<std::vector<int>> &areaOf) {
  navRouteCache_t fixed;
  if (*left < ROUTECACHE_FIXED ||
      botImport.Read(&fixed, ROUTECACHE_FIXED, handle) != ROUTECACHE_FIXED)
    return nullptr;
  *left -= ROUTECACHE_FIXED;
  // The cluster number is about to index the cluster array, so it is checked before the rest of
  // the record is read.
  if ((fixed.type != 0 && fixed.type != 1) || fixed.cluster <= 0 ||
      fixed.cluster >= W().numclusters)
    return nullptr;
  int n = fixed.type == 1 ? W().clusters[fixed.cluster].numreachabilityareas : W().numportals;
  int64_t size = ROUTECACHE_FIXED + 3 * int64_t(n);
  // The stored size must equal the one computed from the world, and the rest must fit in what
  // remains of the file. Both are settled before memory is allocated.
  if (fixed.size != size || size - ROUTECACHE_FIXED > *left) return nullptr;
  auto *cache = (navRouteCache_t *)BotMem_AllocZeroed(int(size));
  memcpy(cache, &fixed, ROUTECACHE_FIXED);
  int rest = int(size - ROUTECACHE_FIXED);
  if (rest && botImport.Read((uint8_t *)cache + ROUTECACHE_FIXED, rest, handle) != rest) {
    BotMem_Free(cache);
    return nullptr;
  }
  *left -= rest;
  // Pointer values from the file mean nothing in this process. The links are cleared for
  // AddReadCache, and the reachability pointer is set again to point into this block.
  cache->prev = cache->next = cache->time_prev = cache->time_next = nullptr;
  cache->reachabilities = (uint8_t *)cache + ROUTECACHE_FIXED + 2 * n;
  if (!RecordFits(*cache, areaOf)) {
    BotMem_Free(cache);
    return nullptr;
  }
  return cache;
}

// Puts the cache at the head of its table slot and at the newest end of the time list, so both
// lists own it from here on. It counts on ReadRecord having cleared the links, as it leaves prev
// and time_next untouched.
void AddReadCache(navRouteCache_t *cache) {
  navRouteCache_t **slot =
      cache->type == 1 ? &W().clusterareacache[cache->cluster]
                                              [AAS_ClusterAreaNum(cache->cluster, cache->areanum)]
                       : &W().portalcache[cache->areanum];
  cache->next = *slot;
  if (*slot) (*slot)->prev = cache;
  *slot = cache;
  cache->time_prev = W().newestcache;
  if (W().newestcache)
    W().newestcache->time_next = cache;
  else
    W().oldestcache = cache;
  W().newestcache = cache;
  W().routingcachesize += cache->size;
}

void DropAllCaches() {
  AAS_DropRouteCachesOfArea(0);  // every portal cache
  for (int c = 1; c < W().numclusters; ++c) AAS_DropClusterRouteCaches(c);
}

}  // namespace

void AAS_SaveRouteCacheFile() {
  if (!W().initialized || !W().clusterareacache) return;
  navRouteCacheHeader_t header{};
  memcpy(header.ident, "MERC", 4);
  header.version = 2;
  header.numareas = W().numareas;
  header.numclusters = W().numclusters;
  header.areacrc = AreaCrc();
  header.clustercrc = ClusterCrc();
  // The header comes first in the file, so the caches are counted in a pass of their own before
  // anything is written.
  ForEachCache(true, [&](navRouteCache_t *) { ++header.numportalcache; });
  ForEachCache(false, [&](navRouteCache_t *) { ++header.numareacache; });
  char path[96];
  CachePath(path, sizeof(path));
  int32_t handle = 0;
  botImport.FOpenFile(path, &handle, 1);
  if (!handle) {
    AAS_ReportError("Unable to open file: %s\n", path);
    return;
  }
  bool ok = botImport.Write(&header, sizeof(header), handle) == int(sizeof(header));
  int total = 0;
  for (bool portals : {true, false}) {
    ForEachCache(portals, [&](navRouteCache_t *cache) {
      // After one failed write no further record is written, though the walk goes on to its end
      // and the file is still closed.
      ok = ok && WriteRecord(handle, cache);
      total += cache->size;
    });
  }
  botImport.Close(handle);
  if (!ok) {
    AAS_ReportError("couldn't write %s\n", path);
    return;
  }
  botImport.Print(PRT_MESSAGE, "\nroute cache written to %s\n", path);
  botImport.Print(PRT_MESSAGE, "written %d bytes of routing cache\n", total);
}

int AAS_LoadRouteCacheFile() {
  char path[96];
  CachePath(path, sizeof(path));
  int32_t handle = 0;
  int length = botImport.FOpenFile(path, &handle, 0);
  if (!handle) return 0;
  navRouteCacheHeader_t header{};
  int result = 0;
  if (length < int(sizeof(header)) ||
      botImport.Read(&header, sizeof(header), handle) != int(sizeof(header)) ||
      memcmp(header.ident, "MERC", 4)) {
    AAS_ReportError("%s is not a route cache dump\n", path);
  } else if (header.version != 2) {
    AAS_ReportError("route cache dump has wrong version %d, should be %d\n", header.version, 2);
  } else if (header.numareas == W().numareas && header.numclusters == W().numclusters &&
             header.areacrc == AreaCrc() && header.clustercrc == ClusterCrc() &&
             header.numportalcache >= 0 && header.numareacache >= 0) {
    int64_t left = int64_t(length) - int64_t(sizeof(header));
    const std::vector<std::vector<int>> areaOf = ClusterAreaMap();
    bool ok = true;
    for (int i = 0; ok && i < header.numportalcache + header.numareacache; ++i) {
      navRouteCache_t *cache = ReadRecord(handle, &left, areaOf);
      // With 3 portal and 5 area caches, records 0 to 2 must be type 0 and records 3 to 7 type 1.
      ok = cache && (cache->type == 0) == (i < header.numportalcache);
      // ReadRecord frees the records it refuses itself. One of the wrong type has been returned
      // but not linked, so it is freed here.
      if (cache && !ok) BotMem_Free(cache);
      if (ok) AddReadCache(cache);
    }
    // Records before the bad one are already linked, so a failure empties the tables. A header
    // that does not match reads no records and leaves existing caches alone.
    if (ok)
      result = 1;
    else
      DropAllCaches();
  }
  botImport.Close(handle);
  return result;
}
