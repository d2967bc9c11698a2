// Routing: the per-area tables built at set-up, area and portal caches
// filled on demand by searches backwards from a goal, the least-recently
// used list under its 12 MiB limit, route times and switching areas off.
// Travel-time sums saturate at 65535 rather than wrap.
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"

namespace {

// Only the first 128 leaving moves of an area get a reversed link, so the backward searches never
// use later ones. It also keeps a move's index within its area small enough for the one byte a
// cache stores it in.
constexpr int MAX_REACHABILITYPASSAREAS = 128;  // leaving moves entered per area
// Dropping starts at this size, so exactly 12 MiB (12582912 bytes) of caches is still allowed.
constexpr int64_t MAX_ROUTINGCACHE = 0xC00001;  // just over 12 MiB

navWorld_t &W() { return aasworld; }

// The sum is made in 32 bits and then capped: 65000 + 1000 gives 65535, where 16 bits would wrap
// to 464 and make a very long route look like the best.
uint16_t Add(uint32_t a, uint32_t b) { return uint16_t(a + b > 0xFFFF ? 0xFFFF : a + b); }

// True when no bit of flags lies outside allowed: flags 6 with allowed 2 leaves bit 4 over, so it
// fails.
bool Within(int32_t flags, int32_t allowed) { return (flags & ~allowed) == 0; }

// Asks for at least one byte, so a table with no entries still gets a valid request.
void *Zeroed(int64_t bytes) { return BotMem_AllocZeroed(int(bytes > 0 ? bytes : 1)); }

// Type 1 is an area cache, with an entry for each reachability area of its cluster; otherwise it
// is a portal cache, with an entry for each portal of the world.
int CacheEntries(int type, int cluster) {
  return type == 1 ? W().clusters[cluster].numreachabilityareas : W().numportals;
}

// An area cache is filed under its cluster and the goal's number there, so the goal must belong to
// that cluster. A portal cache is filed under the goal area alone; the cluster plays no part in
// finding it.
navRouteCache_t **Slot(int type, int cluster, int areanum) {
  if (type == 1) return &W().clusterareacache[cluster][AAS_ClusterAreaNum(cluster, areanum)];
  return &W().portalcache[areanum];
}

navRouteCache_t **Slot(const navRouteCache_t *cache) {
  return Slot(cache->type, cache->cluster, cache->areanum);
}

// A cache that is in no time list has null links and is neither end, so this leaves the list as it
// was. Touch relies on that for caches just built.
void UnlinkTime(navRouteCache_t *cache) {
  if (cache->time_prev)
    cache->time_prev->time_next = cache->time_next;
  else if (W().oldestcache == cache)
    W().oldestcache = cache->time_next;
  if (cache->time_next)
    cache->time_next->time_prev = cache->time_prev;
  else if (W().newestcache == cache)
    W().newestcache = cache->time_prev;
  cache->time_prev = cache->time_next = nullptr;
}

// The cache must be out of the list already, or its old neighbours would keep pointing at it.
void LinkNewest(navRouteCache_t *cache) {
  cache->time_prev = W().newestcache;
  cache->time_next = nullptr;
  if (W().newestcache)
    W().newestcache->time_next = cache;
  else
    W().oldestcache = cache;
  W().newestcache = cache;
}

// The cache's own prev and next are left as they were, so it must be freed or put in a slot again
// straight after.
void UnlinkSlot(navRouteCache_t *cache) {
  navRouteCache_t **slot = Slot(cache);
  if (cache->prev)
    cache->prev->next = cache->next;
  else
    *slot = cache->next;
  if (cache->next) cache->next->prev = cache->prev;
}

// A start side may point at any cache.
void ForgetStartSides() { W().forgottenstartstamp = W().startsidestamp; }

// Does not touch the slot list: the caller takes the cache out of its slot first, or the slot
// would point at freed memory. The size comes off the total before the memory goes, as it is read
// from the cache itself.
void FreeCache(navRouteCache_t *cache) {
  ForgetStartSides();
  UnlinkTime(cache);
  W().routingcachesize -= cache->size;
  BotMem_Free(cache);
}

// The head moves on before the old one is freed. The prev links are not mended, which only works
// because the whole list goes.
void FreeSlotList(navRouteCache_t **slot) {
  while (navRouteCache_t *cache = *slot) {
    *slot = cache->next;
    FreeCache(cache);
  }
}

// An entry already waiting keeps its place, and the newer time written into it is what Pop will
// hand out. So an entry is queued at most once at a time and no queue memory is needed beyond the
// update arrays.
void Append(navRouteUpdate_t *&first, navRouteUpdate_t *&last, navRouteUpdate_t *update) {
  if (update->inlist) return;
  update->inlist = 1;
  update->next = nullptr;
  update->prev = last;
  if (last)
    last->next = update;
  else
    first = update;
  last = update;
}

// The queue must not be empty. Clearing inlist lets the entry be queued again when a faster time
// for it turns up later.
navRouteUpdate_t *Pop(navRouteUpdate_t *&first, navRouteUpdate_t *&last) {
  navRouteUpdate_t *update = first;
  first = update->next;
  if (first)
    first->prev = nullptr;
  else
    last = nullptr;
  update->inlist = 0;
  return update;
}

// Works outwards from the goal over reversed links, queueing an area again whenever its time
// improves, until nothing improves. Entries still 0 at the end have no route inside the cluster
// under these travel flags.
void FillClusterRouteCache(navRouteCache_t *cache) {
  ++W().numareacacheupdates;
  ++W().frameroutingupdates;
  const navCluster_t &cluster = W().clusters[cache->cluster];
  int goal = AAS_ClusterAreaNum(cache->cluster, cache->areanum);
  // A goal without an entry in the cluster leaves the cache all zeros, which readers take as no
  // route. The cache still stays in its slot, so the search is not repeated.
  if (goal < 0 || goal >= cluster.numreachabilityareas) return;
  // The goal starts at 1 rather than 0, because 0 marks an area not reached.
  cache->traveltimes[goal] = uint16_t(cache->starttraveltime);
  navRouteUpdate_t *update = &W().areaupdate[goal];
  update->areanum = cache->areanum;
  update->tmptraveltime = uint16_t(cache->starttraveltime);
  // Nothing has to be crossed inside the goal area, so its row is all zeros, made long enough for
  // the area with the most arriving links.
  update->areatraveltimes = W().zerotraveltimes;
  navRouteUpdate_t *first = nullptr, *last = nullptr;
  Append(first, last, update);
  while (first) {
    navRouteUpdate_t *current = Pop(first, last);
    int target = current->areanum;
    const navReversedReach_t &reversed = W().reversedreachability[target];
    int i = 0;
    // i counts along with the links because the rows of crossing times were filled in this same
    // list order.
    for (const navReversedLink_t *link = reversed.first; link; link = link->next, ++i) {
      const navReach_t &reach = W().reachability[link->linknum];
      if (!Within(AAS_FlagOfTravelKind(reach.traveltype), cache->travelflags)) continue;
      // The checks on disabling and contents look at the area being entered, not the one being
      // left. A route can therefore start in a disabled area, but cannot pass through it or end in
      // it.
      if (W().areasettings[target].areaflags & AREA_DISABLED) continue;
      if (!Within(W().areacontentstravelflags[target], cache->travelflags)) continue;
      int from = link->areanum;
      int fromcluster = W().areasettings[from].cluster;
      // Areas inside another cluster are left out, while portals, whose cluster is negative, pass
      // on to the number check. Area 0-cluster numbers come back as -1 and are dropped there.
      if (fromcluster > 0 && fromcluster != cache->cluster) continue;
      int number = AAS_ClusterAreaNum(cache->cluster, from);
      if (number < 0 || number >= cluster.numreachabilityareas) continue;
      // Time onward from the target, plus crossing it from this arrival to its own leaving move,
      // plus the move itself. With 71 onward, 40 to cross and 30 for the move, the area gets 141.
      uint16_t t = Add(Add(current->tmptraveltime, current->areatraveltimes[i]), reach.traveltime);
      // Only a strictly faster time is taken. Equal ones keep the first move found, and as times
      // can only fall, the search must end.
      if (cache->traveltimes[number] && t >= cache->traveltimes[number]) continue;
      // The move is stored relative to the area's first one; readers add firstreachablearea back
      // to get the reachability number.
      int index = link->linknum - W().areasettings[from].firstreachablearea;
      cache->traveltimes[number] = t;
      cache->reachabilities[number] = uint8_t(index);
      navRouteUpdate_t *next = &W().areaupdate[number];
      next->areanum = from;
      next->tmptraveltime = t;
      // Crossing times for leaving this area by the chosen move, one for each way of arriving,
      // ready for when the area is popped as a target.
      next->areatraveltimes = W().areatraveltimes[from][index];
      Append(first, last, next);
    }
  }
}

// Searches from portal to portal, using area caches for the stretch within each cluster. The
// stored time runs from the portal's area to the goal, without the cost of crossing the portal; no
// first moves are recorded.
void FillPortalRouteCache(navRouteCache_t *cache) {
  ++W().numportalcacheupdates;
  // The goal uses the spare entry after the last portal, so it cannot collide with a portal's own
  // entry.
  navRouteUpdate_t *update = &W().portalupdate[W().numportals];
  update->cluster = cache->cluster;
  update->areanum = cache->areanum;
  update->tmptraveltime = uint16_t(cache->starttraveltime);
  int goalcluster = W().areasettings[cache->areanum].cluster;
  navRouteUpdate_t *first = nullptr, *last = nullptr;
  Append(first, last, update);
  if (goalcluster < 0) {
    // A portal goal is entered from both of its clusters: searching from
    // the front one alone would send every route from the back side the
    // long way round, or find none.
    int portalnum = -goalcluster;
    const navPortal_t &portal = W().portals[portalnum];
    // Any way back to this portal costs at least 2, so its time of 1 is never replaced and its
    // entry is not queued again by the loop below.
    cache->traveltimes[portalnum] = uint16_t(cache->starttraveltime);
    int other = portal.frontcluster == cache->cluster ? portal.backcluster : portal.frontcluster;
    if (other > 0 && other != cache->cluster) {
      navRouteUpdate_t *back = &W().portalupdate[portalnum];
      back->cluster = other;
      back->areanum = cache->areanum;
      back->tmptraveltime = uint16_t(cache->starttraveltime);
      Append(first, last, back);
    }
  }
  while (first) {
    navRouteUpdate_t *current = Pop(first, last);
    // This may build an area cache in the middle of the portal search. That is possible because
    // the area search queues entries of areaupdate, not of portalupdate.
    const navRouteCache_t *areacache =
        AAS_ClusterRouteCache(current->cluster, current->areanum, cache->travelflags);
    const navCluster_t &cluster = W().clusters[current->cluster];
    for (int i = 0; i < cluster.numportals; ++i) {
      int portalnum = W().portalindex[cluster.firstportal + i];
      const navPortal_t &portal = W().portals[portalnum];
      // The portal the search stands on leads nowhere new within this cluster.
      if (portal.areanum == current->areanum) continue;
      bool front = portal.frontcluster == current->cluster;
      // A portal has a number in each of its two clusters; the area cache is indexed by the one
      // for the current cluster.
      int number = portal.clusterareanum[front ? 0 : 1];
      if (number >= cluster.numreachabilityareas || !areacache->traveltimes[number]) continue;
      uint16_t t = Add(areacache->traveltimes[number], current->tmptraveltime);
      if (cache->traveltimes[portalnum] && t >= cache->traveltimes[portalnum]) continue;
      cache->traveltimes[portalnum] = t;
      navRouteUpdate_t *next = &W().portalupdate[portalnum];
      // The search goes on from the far side of the portal, since this side has just been covered.
      next->cluster = front ? portal.backcluster : portal.frontcluster;
      next->areanum = portal.areanum;
      // The cache cannot tell where the portal will be entered and left, so the longest crossing
      // is charged. With t at 51 and a longest crossing of 20, 51 is stored but the search goes on
      // from 71.
      next->tmptraveltime = Add(t, W().portalmaxtraveltimes[portalnum]);
      Append(first, last, next);
    }
  }
}

// One block holds the fixed part, 2 bytes of time per entry and then 1 byte of first move per
// entry: 100 entries take 300 bytes beyond the fixed part. The zeroed times mean no route until a
// fill routine runs. The cache is in no list yet.
navRouteCache_t *NewCache(int type, int cluster, int areanum, int travelflags) {
  int n = CacheEntries(type, cluster);
  int size = ROUTECACHE_FIXED + 3 * n;
  auto *cache = (navRouteCache_t *)BotMem_AllocZeroed(size);
  cache->type = uint8_t(type);
  cache->size = size;
  cache->cluster = cluster;
  cache->areanum = areanum;
  memcpy(cache->origin, W().areas[areanum].center, sizeof(cache->origin));
  cache->starttraveltime = 1;
  cache->travelflags = travelflags;
  cache->reachabilities = (uint8_t *)cache + ROUTECACHE_FIXED + 2 * n;
  W().routingcachesize += size;
  return cache;
}

// Caches for the same goal but different travel flags share a slot, newest built first.
void PutInSlot(navRouteCache_t *cache) {
  navRouteCache_t **slot = Slot(cache);
  cache->prev = nullptr;
  cache->next = *slot;
  if (*slot) (*slot)->prev = cache;
  *slot = cache;
}

// A cache just used: stamped with the clock and made the newest.
void Touch(navRouteCache_t *cache) {
  cache->time = W().time;
  // The common repeat use of one cache needs no relinking.
  if (cache == W().newestcache) return;
  UnlinkTime(cache);
  LinkNewest(cache);
}

// Finds the cache of the flags in the slot, or builds one; either way it
// becomes the newest.
navRouteCache_t *FindOrBuild(int type, int cluster, int areanum, int travelflags) {
  // The travel flags must be equal, not merely compatible, because another set could allow faster
  // moves or forbid the stored ones.
  navRouteCache_t *cache = *Slot(type, cluster, areanum);
  while (cache && cache->travelflags != travelflags) cache = cache->next;
  if (!cache) {
    cache = NewCache(type, cluster, areanum, travelflags);
    PutInSlot(cache);
    if (type == 1)
      FillClusterRouteCache(cache);
    else
      FillPortalRouteCache(cache);
  }
  cache->type = uint8_t(type);
  // Done after filling, so a new portal cache ends up newer than the area caches its search used.
  Touch(cache);
  return cache;
}

float Distance(const float *a, const float *b) {
  vec3_t d;
  Vector_Subtract(b, a, d);
  return AAS_Length(d);
}

// Turns each area's leaving moves into lists of moves arriving at the target area, which is what a
// search backwards from the goal needs. All links come from one array, so they are freed together.
void BuildReversedReachability() {
  W().reversedreachability =
      (navReversedReach_t *)Zeroed(int64_t(W().numareas) * int64_t(sizeof(navReversedReach_t)));
  W().reversedlinks = (navReversedLink_t *)Zeroed(int64_t(W().reachabilitysize) *
                                                  int64_t(sizeof(navReversedLink_t)));
  int used = 0;
  for (int a = 1; a < W().numareas; ++a) {
    const navAreaSettings_t &s = W().areasettings[a];
    if (s.numreachableareas > MAX_REACHABILITYPASSAREAS)
      botImport.Print(PRT_WARNING, "area %d has more than %d reachabilities\n", a,
                      MAX_REACHABILITYPASSAREAS);
    for (int j = 0; j < s.numreachableareas && j < MAX_REACHABILITYPASSAREAS; ++j) {
      int linknum = s.firstreachablearea + j;
      navReversedLink_t &link = W().reversedlinks[used++];
      link.linknum = linknum;
      link.areanum = a;
      navReversedReach_t &target = W().reversedreachability[W().reachability[linknum].areanum];
      // Links are pushed at the front, so a list runs from the highest-numbered move to the
      // lowest. Code pairing it with an index must walk it in list order.
      link.next = target.first;
      target.first = &link;
      ++target.numlinks;
    }
  }
}

// Fills areatraveltimes[area][leaving move][arriving link] with the time from where the arriving
// move ends to where the leaving one starts. The reversed links must exist first, as they give the
// rows their length and order.
void BuildAreaTravelTimes() {
  int maxlinks = 1;
  W().areatraveltimes = (uint16_t ***)Zeroed(int64_t(W().numareas) * int64_t(sizeof(uint16_t **)));
  for (int a = 1; a < W().numareas; ++a) {
    const navAreaSettings_t &s = W().areasettings[a];
    const navReversedReach_t &reversed = W().reversedreachability[a];
    // The longest list seen sets the length of the shared row of zeros used for goals.
    if (reversed.numlinks > maxlinks) maxlinks = reversed.numlinks;
    W().areatraveltimes[a] =
        (uint16_t **)Zeroed(int64_t(s.numreachableareas) * int64_t(sizeof(uint16_t *)));
    for (int j = 0; j < s.numreachableareas; ++j) {
      uint16_t *row = (uint16_t *)Zeroed(int64_t(reversed.numlinks) * 2);
      const navReach_t &leaving = W().reachability[s.firstreachablearea + j];
      int k = 0;
      for (const navReversedLink_t *link = reversed.first; link; link = link->next, ++k)
        row[k] = AAS_InAreaTravelTime(a, W().reachability[link->linknum].end, leaving.start);
      W().areatraveltimes[a][j] = row;
    }
  }
  W().zerotraveltimes = (uint16_t *)Zeroed(int64_t(maxlinks) * 2);
}

// Takes the slowest crossing over all pairs of arriving and leaving moves: crossings of 12, 35 and
// 20 give 35. Entries with no valid area keep 0. Must run after BuildAreaTravelTimes.
void BuildPortalMaxTravelTimes() {
  W().portalmaxtraveltimes = (uint16_t *)Zeroed(int64_t(W().numportals) * 2);
  for (int p = 0; p < W().numportals; ++p) {
    int a = W().portals[p].areanum;
    if (a <= 0 || !W().areatraveltimes || !W().areatraveltimes[a]) continue;
    uint16_t most = 0;
    for (int j = 0; j < W().areasettings[a].numreachableareas; ++j)
      for (int k = 0; k < W().reversedreachability[a].numlinks; ++k)
        if (W().areatraveltimes[a][j][k] > most) most = W().areatraveltimes[a][j][k];
    W().portalmaxtraveltimes[p] = most;
  }
}

// Slots exist for all areas of a cluster, including those without an entry in its caches, so a
// lookup toward such a goal still has a place to file its empty cache.
void AllocateSlots() {
  W().clusterareacache =
      (navRouteCache_t ***)Zeroed(int64_t(W().numclusters) * int64_t(sizeof(navRouteCache_t **)));
  for (int c = 0; c < W().numclusters; ++c)
    W().clusterareacache[c] = (navRouteCache_t **)Zeroed(int64_t(W().clusters[c].numareas) *
                                                         int64_t(sizeof(navRouteCache_t *)));
  W().portalcache =
      (navRouteCache_t **)Zeroed(int64_t(W().numareas) * int64_t(sizeof(navRouteCache_t *)));
}

// Gives the size of areaupdate, one array that serves the searches of every cluster in turn.
int LargestReachabilityCluster() {
  int most = 1;
  for (int c = 0; c < W().numclusters; ++c)
    if (W().clusters[c].numreachabilityareas > most) most = W().clusters[c].numreachabilityareas;
  return most;
}

// Start sides for a few hundred starts (the bots and the places they
// weigh), within a bound on the exits of all of them.
constexpr int MAX_START_SIDES = 1024, MAX_START_EXITS = 16384;

void AllocateStartSides() {
  int most = 1;
  for (int c = 0; c < W().numclusters; ++c)
    if (W().clusters[c].numportals > most) most = W().clusters[c].numportals;
  int sides = 1;  // a power of two, for the table place
  while (sides < MAX_START_SIDES && 2 * sides * most <= MAX_START_EXITS) sides *= 2;
  // With at most 20 portals per cluster, doubling stops at 512 sides: that uses 10240 exits, while
  // 1024 sides would need 20480 and pass the limit of 16384.
  W().numstartsides = sides;
  W().startsideexits = most;
  W().startsides = (navStartSide_t *)Zeroed(int64_t(sides) * int64_t(sizeof(navStartSide_t)));
  W().startexits =
      (navStartExit_t *)Zeroed(int64_t(sides) * int64_t(most) * int64_t(sizeof(navStartExit_t)));
  // Each side owns a fixed stretch of the shared exit array, one exit for each portal of its
  // cluster in cluster order.
  for (int n = 0; n < sides; ++n) W().startsides[n].exits = W().startexits + int64_t(n) * most;
  // The zeroed sides have stamp 0, which is never above the forgotten stamp, so none can match
  // before it is filled.
  ForgetStartSides();
}

void ReleaseStartSides() {
  BotMem_Free(W().startsides);
  BotMem_Free(W().startexits);
  W().startsides = nullptr;
  W().startexits = nullptr;
  W().numstartsides = W().startsideexits = 0;
}

bool SameStart(const navStartSide_t &side, int cluster, int areanum, const float *origin,
               int travelflags) {
  // Freeing any cache raises the forgotten stamp to the latest one given out, so every side made
  // before then fails here and its cache pointers are not followed.
  if (side.stamp <= W().forgottenstartstamp || side.cluster != cluster || side.areanum != areanum ||
      side.travelflags != travelflags || side.hasorigin != (origin != nullptr))
    return false;
  // The origin must match bit for bit; a start moved even slightly counts as a new one.
  return !origin || !memcmp(side.origin, origin, sizeof(side.origin));
}

// The side kept for the start, else its table place taken over for it;
// none when the cluster has more portals than a side holds.
navStartSide_t *StartSide(int cluster, int areanum, const float *origin, int travelflags) {
  if (!W().startsides || W().clusters[cluster].numportals > W().startsideexits) return nullptr;
  uint32_t hash = uint32_t(areanum) * 2654435761u ^ uint32_t(cluster) * 40503u;
  // The mask picks a place only because the number of sides is a power of two. Origin and travel
  // flags are not hashed, so starts in one area that differ only in those take the place from each
  // other.
  navStartSide_t &side = W().startsides[hash & uint32_t(W().numstartsides - 1)];
  if (SameStart(side, cluster, areanum, origin, travelflags)) return &side;
  side.cluster = cluster;
  side.areanum = areanum;
  side.travelflags = travelflags;
  side.hasorigin = origin != nullptr;
  if (origin) memcpy(side.origin, origin, sizeof(side.origin));
  // A fresh stamp makes all exits of the side out of date at once, without clearing them: an exit
  // counts only when its stamp equals the side's.
  side.stamp = ++W().startsidestamp;
  return &side;
}

// The way from the start (cluster area number i) to a portal's area: the
// area cache toward it, its first reachability and the time; the walk from
// the start point to that reachability is left to be asked for.
void FindExit(int cluster, int areanum, int i, int portalarea, int travelflags,
              navStartExit_t *exit) {
  exit->cache = AAS_ClusterRouteCache(cluster, portalarea, travelflags);
  // A time of 0 means the portal cannot be reached from here within the cluster. The reachability
  // is then not set and must not be read.
  exit->time = exit->cache->traveltimes[i];
  // 0 marks a walk not yet worked out; a real one is at least 1.
  exit->walk = 0;
  if (exit->time)
    exit->reach = W().areasettings[areanum].firstreachablearea + exit->cache->reachabilities[i];
}

// Worked out on first need and then kept in the exit. Call it only with an origin and for an exit
// whose time is not 0.
uint16_t Walk(int areanum, const float *origin, navStartExit_t *exit) {
  if (!exit->walk)
    exit->walk = AAS_InAreaTravelTime(areanum, origin, W().reachability[exit->reach].start);
  return exit->walk;
}

struct PortalExit {
  int time = 0, reach = 0;
};

// The fastest way from the area toward the portal cache's goal through the
// portals of one of its clusters (its own portal left out): the walk to
// each portal, the portal's time to the goal and its crossing. The walks
// come from the start's side when it has them, their caches used again
// just as a fresh look-up would use them.
void BestPortalExit(int cluster, int areanum, const float *origin,
                    const navRouteCache_t *portalcache, int travelflags, PortalExit *best) {
  if (cluster <= 0) return;
  const navCluster_t &c = W().clusters[cluster];
  int i = AAS_ClusterAreaNum(cluster, areanum);
  if (i < 0 || i >= c.numreachabilityareas) return;
  navStartSide_t *side = StartSide(cluster, areanum, origin, travelflags);
  for (int p = 0; p < c.numportals; ++p) {
    int portalnum = W().portalindex[c.firstportal + p];
    int portalarea = W().portals[portalnum].areanum;
    // Portals from which the goal cannot be reached are passed over before any area cache is built
    // for them.
    if (portalarea == areanum || !portalcache->traveltimes[portalnum]) continue;
    navStartExit_t fresh, *exit = side ? &side->exits[p] : &fresh;
    if (side && exit->stamp == side->stamp) {
      // A kept exit skips the look-up, so its cache is marked as used here; otherwise busy caches
      // would age and be dropped first.
      Touch(exit->cache);
    } else {
      FindExit(cluster, areanum, i, portalarea, travelflags, exit);
      if (side) exit->stamp = side->stamp;
    }
    if (!exit->time) continue;
    // With 30 to the portal, 71 from it to the goal and a longest crossing of 20, the way costs
    // 121 before the walk from the start point is added.
    uint16_t t = Add(Add(exit->time, portalcache->traveltimes[portalnum]),
                     W().portalmaxtraveltimes[portalnum]);
    // The walk adds at least 1, so a way already no faster needs none.
    if (best->time && t >= best->time) continue;
    if (origin) t = Add(t, Walk(areanum, origin, exit));
    // best carries over between calls, so a portal start compares the exits of both its clusters.
    // On equal times the earlier portal stays.
    if (!best->time || t < best->time) {
      best->time = t;
      best->reach = exit->reach;
    }
  }
}

}  // namespace

int32_t AAS_FlagOfTravelKind(int32_t traveltype) { return AAS_TravelFlagForType(traveltype); }

int32_t AAS_AreaContentFlags(int areanum) { return W().areacontentstravelflags[areanum]; }

// Distance is scaled by how the area is crossed: 100 units cost about 33 in a normal dry area, 100
// in a liquid one and about 130 where normal presence does not fit.
uint16_t AAS_InAreaTravelTime(int areanum, const float *start, const float *end) {
  float distance = Distance(start, end);
  const navAreaSettings_t &s = W().areasettings[areanum];
  if (!(s.presencetype & PRESENCE_NORMAL))
    distance *= 1.3f;
  else if (!(s.areaflags & AREA_LIQUID))
    distance *= 0.33f;
  // Capped while still a float, because converting a value too large for int is undefined. The
  // lower bound of 1 keeps a zero distance apart from the 0 that means no time.
  int time = distance > 65535 ? 65535 : int(distance);
  return uint16_t(time < 1 ? 1 : time);
}

// For an ordinary area the cluster given is not checked, so callers must make sure the area
// belongs to it. For a portal, any cluster other than the front one gets the back number. An area
// in no cluster gives -1.
int AAS_ClusterAreaNum(int cluster, int areanum) {
  int areacluster = W().areasettings[areanum].cluster;
  if (areacluster > 0) return W().areasettings[areanum].clusterareanum;
  if (areacluster == 0) return -1;
  const navPortal_t &portal = W().portals[-areacluster];
  return portal.clusterareanum[portal.frontcluster == cluster ? 0 : 1];
}

navRouteCache_t *AAS_ClusterRouteCache(int cluster, int areanum, int travelflags) {
  return FindOrBuild(1, cluster, areanum, travelflags);
}

// The slot ignores the cluster, so callers should always pass the same one for a given goal; the
// route query uses the front cluster for portal goals.
navRouteCache_t *AAS_PortalRouteCache(int cluster, int areanum, int travelflags) {
  return FindOrBuild(0, cluster, areanum, travelflags);
}

int AAS_DropOldestRouteCache() {
  for (navRouteCache_t *cache = W().oldestcache; cache; cache = cache->time_next) {
    // Area caches toward portals are kept, since portal searches and portal exits ask for them
    // again and again. When only those are left the result is 0, which ends the caller's loop even
    // above the limit.
    if (cache->type == 1 && W().areasettings[cache->areanum].cluster < 0) continue;
    UnlinkSlot(cache);
    FreeCache(cache);
    return 1;
  }
  return 0;
}

// Needed when an area of the cluster changes, as any cache of the cluster may run through it.
void AAS_DropClusterRouteCaches(int cluster) {
  if (!W().clusterareacache || cluster <= 0 || cluster >= W().numclusters) return;
  for (int i = 0; i < W().clusters[cluster].numareas; ++i)
    FreeSlotList(&W().clusterareacache[cluster][i]);
}

// A portal belongs to two clusters, so both lose their area caches. Portal caches go for every
// goal, because any of them may have a route through the changed area.
void AAS_DropRouteCachesOfArea(int areanum) {
  int cluster = W().areasettings[areanum].cluster;
  if (cluster > 0) {
    AAS_DropClusterRouteCaches(cluster);
  } else if (cluster < 0) {
    AAS_DropClusterRouteCaches(W().portals[-cluster].frontcluster);
    AAS_DropClusterRouteCaches(W().portals[-cluster].backcluster);
  }
  for (int a = 0; W().portalcache && a < W().numareas; ++a) FreeSlotList(&W().portalcache[a]);
}

int AAS_SetUpRouting() {
  for (int type = 0; type < MAX_TRAVELTYPES; ++type)
    W().travelflagfortype[type] = AAS_TravelFlagForType(type);
  W().areacontentstravelflags = (int32_t *)Zeroed(int64_t(W().numareas) * 4);
  for (int a = 0; a < W().numareas; ++a) {
    const navAreaSettings_t &s = W().areasettings[a];
    // One medium is chosen in the order water, slime, lava, then air, so an area marked both water
    // and lava counts as water. The flags after it are added on top.
    int32_t flags = s.contents & AREACONTENTS_WATER   ? TFL_WATER
                    : s.contents & AREACONTENTS_SLIME ? TFL_SLIME
                    : s.contents & AREACONTENTS_LAVA  ? TFL_LAVA
                                                      : TFL_AIR;
    if (s.contents & AREACONTENTS_DONOTENTER) flags |= TFL_DONOTENTER;
    if (s.contents & AREACONTENTS_NOTTEAM1) flags |= TFL_NOTTEAM1;
    if (s.contents & AREACONTENTS_NOTTEAM2) flags |= TFL_NOTTEAM2;
    if (s.areaflags & AREA_BRIDGE) flags |= TFL_FLIGHT;
    W().areacontentstravelflags[a] = flags;
  }
  int largest = LargestReachabilityCluster();
  W().areaupdate = (navRouteUpdate_t *)Zeroed(int64_t(largest) * int64_t(sizeof(navRouteUpdate_t)));
  // One entry more than there are portals, for the goal of a portal search.
  W().portalupdate =
      (navRouteUpdate_t *)Zeroed(int64_t(W().numportals + 1) * int64_t(sizeof(navRouteUpdate_t)));
  // The order matters: the crossing times need the reversed links, and the portals' longest
  // crossings need the crossing times.
  BuildReversedReachability();
  AllocateSlots();
  BuildAreaTravelTimes();
  BuildPortalMaxTravelTimes();
  AllocateStartSides();
  AAS_ListReachPassAreas();
  W().numareacacheupdates = W().numportalcacheupdates = W().frameroutingupdates = 0;
  // Zeroed before the cache file is loaded, so anything counted during loading is kept.
  W().routingcachesize = 0;
  BotSetting_NumberOrDefault("max_routingcache", "4096");
  return AAS_LoadRouteCacheFile();
}

// Clusters and area settings must still be in place, since their counts say how many slots and
// rows there are to free.
void AAS_ReleaseRouting() {
  // The caches go before the slot arrays, which are the only way to reach them list by list.
  if (W().clusterareacache) {
    for (int c = 0; c < W().numclusters; ++c) {
      for (int i = 0; i < W().clusters[c].numareas; ++i) FreeSlotList(&W().clusterareacache[c][i]);
      BotMem_Free(W().clusterareacache[c]);
    }
  }
  if (W().portalcache)
    for (int a = 0; a < W().numareas; ++a) FreeSlotList(&W().portalcache[a]);
  BotMem_Free(W().clusterareacache);
  BotMem_Free(W().portalcache);
  if (W().areatraveltimes) {
    for (int a = 0; a < W().numareas; ++a) {
      if (!W().areatraveltimes[a]) continue;
      for (int j = 0; j < W().areasettings[a].numreachableareas; ++j)
        BotMem_Free(W().areatraveltimes[a][j]);
      BotMem_Free(W().areatraveltimes[a]);
    }
  }
  BotMem_Free(W().areatraveltimes);
  BotMem_Free(W().zerotraveltimes);
  BotMem_Free(W().portalmaxtraveltimes);
  ReleaseStartSides();
  BotMem_Free(W().reversedreachability);
  BotMem_Free(W().reversedlinks);
  BotMem_Free(W().areaupdate);
  BotMem_Free(W().portalupdate);
  BotMem_Free(W().areacontentstravelflags);
  AAS_ReleaseReachPassAreas();
  // Cleared so that later calls testing these pointers, such as AAS_DropClusterRouteCaches, see
  // that the tables are gone.
  W().clusterareacache = nullptr;
  W().portalcache = nullptr;
  W().areatraveltimes = nullptr;
  W().zerotraveltimes = nullptr;
  W().portalmaxtraveltimes = nullptr;
  W().reversedreachability = nullptr;
  W().reversedlinks = nullptr;
  W().areaupdate = W().portalupdate = nullptr;
  W().areacontentstravelflags = nullptr;
  W().oldestcache = W().newestcache = nullptr;
  W().routingcachesize = 0;
}

int AAS_AreaTravelTimeToGoalArea(int areanum, const float *origin, int goalareanum, int travelflags,
                                 int *traveltime, int *reachnum) {
  *traveltime = 0;
  *reachnum = 0;
  if (!W().initialized) return 0;
  // Already there: the time is 1, as 0 would read as no route, and the reachability stays 0
  // because no move is needed.
  if (areanum == goalareanum) {
    *traveltime = 1;
    return 1;
  }
  if (areanum <= 0 || areanum >= W().numareas) {
    if (botDeveloper)
      botImport.Print(PRT_ERROR, "AAS_AreaTravelTimeToGoalArea: areanum %d out of range\n",
                      areanum);
    return 0;
  }
  if (goalareanum <= 0 || goalareanum >= W().numareas) {
    if (botDeveloper)
      botImport.Print(PRT_ERROR, "AAS_AreaTravelTimeToGoalArea: goalareanum %d out of range\n",
                      goalareanum);
    return 0;
  }
  const navAreaSettings_t &start = W().areasettings[areanum];
  const navAreaSettings_t &goal = W().areasettings[goalareanum];
  if (!start.numreachableareas || !goal.numreachableareas) return 0;
  // Room is made before any cache is asked for, never halfway, so the cache pointers held further
  // down stay valid through the query. The total may pass the limit until the next query.
  while (W().routingcachesize >= MAX_ROUTINGCACHE && AAS_DropOldestRouteCache()) {
  }
  // Without the flag, the content check would refuse to enter a goal marked this way. It then
  // holds for the whole route, not just its ends, and selects caches made with the flag.
  if ((start.contents | goal.contents) & AREACONTENTS_DONOTENTER) travelflags |= TFL_DONOTENTER;
  int clusterA = start.cluster, clusterG = goal.cluster;
  auto portalOf = [&](int cluster, int other) {
    const navPortal_t &p = W().portals[-cluster];
    return p.frontcluster == other || p.backcluster == other;
  };
  // A portal next to the other end's cluster is treated as part of it, so the area cache alone can
  // answer. Two different portals are not joined this way and go through the portal cache.
  if (clusterA < 0 && clusterG > 0 && portalOf(clusterA, clusterG)) clusterA = clusterG;
  if (clusterA > 0 && clusterG < 0 && portalOf(clusterG, clusterA)) clusterG = clusterA;
  // Without an origin the walk to the first move is left out of the time.
  auto inArea = [&](int reach) {
    return origin ? AAS_InAreaTravelTime(areanum, origin, W().reachability[reach].start) : 0;
  };
  if (clusterA == clusterG && clusterA > 0) {
    const navRouteCache_t *cache = AAS_ClusterRouteCache(clusterA, goalareanum, travelflags);
    int i = AAS_ClusterAreaNum(clusterA, areanum);
    if (i < 0 || i >= W().clusters[clusterA].numreachabilityareas) return 0;
    // A route inside the cluster is taken without comparing it with ways outside. If there is
    // none, the portal search below may still find one that leaves the cluster and comes back.
    if (cache->traveltimes[i]) {
      *reachnum = start.firstreachablearea + cache->reachabilities[i];
      *traveltime = Add(cache->traveltimes[i], inArea(*reachnum));
      return 1;
    }
  }
  // A portal goal is always filed with its front cluster; the portal search adds the back one
  // itself.
  int goalcluster = goal.cluster > 0 ? goal.cluster : W().portals[-goal.cluster].frontcluster;
  const navRouteCache_t *portalcache = AAS_PortalRouteCache(goalcluster, goalareanum, travelflags);
  if (start.cluster < 0) {
    // The portal cache keeps no first move for a portal: the fastest way
    // out through either of the portal's clusters gives it.
    int portalnum = -start.cluster;
    *traveltime = portalcache->traveltimes[portalnum];
    if (!*traveltime) return 0;
    const navPortal_t &portal = W().portals[portalnum];
    PortalExit exit;
    BestPortalExit(portal.frontcluster, areanum, origin, portalcache, travelflags, &exit);
    BestPortalExit(portal.backcluster, areanum, origin, portalcache, travelflags, &exit);
    *reachnum = exit.time ? exit.reach : start.firstreachablearea;
    return 1;
  }
  PortalExit exit;
  // An ordinary start has one cluster, so leaving through one of its portals is the only way left.
  // A start in no cluster finds nothing here and gives 0.
  BestPortalExit(start.cluster, areanum, origin, portalcache, travelflags, &exit);
  if (!exit.time) return 0;
  *traveltime = exit.time;
  *reachnum = exit.reach;
  return 1;
}

// 0 is clear as a failure value because a found route takes at least 1.
int AAS_RouteTimeToArea(int areanum, const float *origin, int goalareanum, int travelflags) {
  int time, reach;
  return AAS_AreaTravelTimeToGoalArea(areanum, origin, goalareanum, travelflags, &time, &reach)
             ? time
             : 0;
}

// A negative enable only asks for the state. The result is the state before any change, so a
// caller can put it back later.
int AAS_EnableRoutingArea(int areanum, int enable) {
  if (areanum <= 0 || areanum >= W().numareas) {
    if (botDeveloper)
      botImport.Print(PRT_ERROR, "AAS_EnableRoutingArea: areanum %d out of range\n", areanum);
    return 0;
  }
  int32_t &flags = W().areasettings[areanum].areaflags;
  int enabled = !(flags & AREA_DISABLED);
  if (enable >= 0) {
    int32_t before = flags;
    if (enable)
      flags &= ~AREA_DISABLED;
    else
      flags |= AREA_DISABLED;
    // Caches are dropped only on a real change, as setting the same state again leaves every
    // stored route valid. Before the world is initialized only the flag is set.
    if (flags != before && W().initialized) AAS_DropRouteCachesOfArea(areanum);
  }
  return enabled;
}

// The update counts are caches filled since set-up, so they keep growing; the byte count is what
// is held now and falls when caches are dropped.
void AAS_PrintRoutingStats() {
  botImport.Print(PRT_MESSAGE, "%d area cache updates\n", W().numareacacheupdates);
  botImport.Print(PRT_MESSAGE, "%d portal cache updates\n", W().numportalcacheupdates);
  botImport.Print(PRT_MESSAGE, "%d bytes routing cache\n", int(W().routingcachesize));
}
