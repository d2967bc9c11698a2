// Linking entities into the world sectors: packed sizes, absolute bounds,
// areas, clusters, the sector lists and box queries over them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "world_fixture.h"

namespace sv_test {
namespace {

using xorm_test::ArenaMap;
using xorm_test::StripMap;

using WorldLinkTest = WorldTest;

// NaN and infinity go in as entity bounds, where a plain float to int conversion would be
// undefined behaviour.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One entity to link and the record expected afterwards. The areas form a set because the order of
// the two area fields does not matter here, while the clusters are a vector and must come in the
// order listed.
struct LinkCase {
  const char *name;
  Vec3 origin, mins, maxs, angles;
  int contents;
  const char *brushModel;  // set through SET_BRUSH_MODEL when given
  int solid;
  Vec3 absMin, absMax;
  std::set<int> areas;
  std::vector<int> clusters;
};

TEST_F(WorldLinkTest, LinksOnTheArena) {
  LoadWorld(ArenaMap());
  // The door's model bounds are its brush widened by 1: -9..9, -33..33,
  // -1..129; r is their radius plus the link's 1.
  const float r = std::sqrt(9.0f * 9 + 33 * 33 + 129 * 129) + 1;
  // The packed size is zUp * 65536 + zDown * 256 + x, where zUp is maxs z plus 32. For the player
  // box, 32 + 32 = 64, 24 and 15. The absolute box is origin plus bounds, widened by 1 on each
  // side: x runs from -256 - 15 - 1 = -272 to -256 + 15 + 1 = -240.
  const LinkCase cases[] = {
      {"player box",
       {-256, 0, 24},
       {-15, -15, -24},
       {15, 15, 32},
       {},
       CONTENTS_BODY,
       nullptr,
       64 * 65536 + 24 * 256 + 15,
       {-272, -16, -1},
       {-240, 16, 57},
       {0},
       {0}},
      {"trigger has no size",
       {-256, 0, 24},
       {-8, -8, -8},
       {8, 8, 8},
       {},
       0x40000000,
       nullptr,
       0,
       {-265, -9, 15},
       {-247, 9, 33},
       {0},
       {0}},
      {"box across the east split",
       {256, 0, 64},
       {-16, -16, -16},
       {16, 16, 16},
       {},
       CONTENTS_SOLID,
       nullptr,
       48 * 65536 + 16 * 256 + 16,
       {239, -17, 47},
       {273, 17, 81},
       {1},
       {2, 1}},
      {"door", {}, {}, {}, {}, 0, "*1", 0xFFFFFF, {-10, -34, -2}, {10, 34, 130}, {0, 1}, {1, 0}},
      {"turned door",
       {100, 0, 0},
       {},
       {},
       {0, 45, 0},
       0,
       "*1",
       0xFFFFFF,
       {100 - r, -r, -r},
       {100 + r, r, r},
       {0, 1},
       {1, 0}},
  };
  // Each case takes its own entity number and stays linked, so the box query at the end runs over
  // all five.
  int n = 1;
  for (const LinkCase &c : cases) {
    SCOPED_TRACE(c.name);
    gameEntity_t &e = Ent(n);
    for (int i = 0; i < 3; ++i) {
      e.currentOrigin[i] = c.origin[size_t(i)];
      e.currentAngles[i] = c.angles[size_t(i)];
      e.mins[i] = c.mins[size_t(i)];
      e.maxs[i] = c.maxs[size_t(i)];
    }
    e.contents = c.contents;
    if (c.brushModel) {
      // This call takes the bounds from the model and links the entity itself. A further Link here
      // would raise linkCount to 2 and fail the check below.
      Call({G_SET_BRUSH_MODEL, intptr_t(&e), intptr_t(c.brushModel)});
    } else {
      Link(e);
    }
    EXPECT_EQ(e.linked, 1);
    EXPECT_EQ(e.linkCount, 1);
    EXPECT_EQ(e.s.solid, c.solid);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(e.absMin[i], c.absMin[size_t(i)], 1e-3) << i;
      EXPECT_NEAR(e.absMax[i], c.absMax[size_t(i)], 1e-3) << i;
    }
    const serverEntity_t &s = SvEnt(n);
    // An areanum2 of -1 means the entity touches a single area, so it must not enter the set.
    std::set<int> areas = {s.areanum};
    if (s.areanum2 != -1) areas.insert(s.areanum2);
    EXPECT_EQ(areas, c.areas);
    EXPECT_EQ(std::vector<int>(s.clusternums, s.clusternums + s.numClusters), c.clusters);
    // lastCluster stays 0 as long as the cluster list holds everything the box touches.
    EXPECT_EQ(s.lastCluster, 0);
    ++n;
  }
  // Linking again replaces the old link: one list entry, one more count.
  Link(Ent(1));
  EXPECT_EQ(Ent(1).linkCount, 2);
  int list[8];
  vec3_t mins = {-300, -50, 0}, maxs = {-200, 50, 100};
  // Had the second link left the old entry in place, the player box would be counted twice and the
  // answer would be 3.
  EXPECT_EQ(SV_AreaEntities(mins, maxs, list, 8), 2);  // the player box and the trigger
}

TEST_F(WorldLinkTest, PackedSizeClampsBeforeConverting) {
  LoadWorld(ArenaMap());
  struct Case {
    float maxsX, minsZ, maxsZ;
    int x, zDown, zUp;
  };
  // Each part is limited to 1..255. In the second row 0.5 truncates to 0 and -32 + 32 is 0, so
  // both rise to 1; in the last row 223.9 + 32 = 255.9 gives 255. NaN ends at the lower limit.
  const Case cases[] = {
      {15, -24, 32, 15, 24, 64},
      {0.5f, 0, -32, 1, 1, 1},
      {1e30f, -1e30f, 1e30f, 255, 255, 255},
      {kNaN, kNaN, kNaN, 1, 1, 1},
      {kInf, -kInf, -kInf, 255, 255, 1},
      {-kInf, kInf, kInf, 1, 1, 255},
      {255.9f, -255.9f, 223.9f, 255, 255, 255},
  };
  for (const Case &c : cases) {
    // The same entity is linked again for each row, and the bounds not set here stay 0.
    gameEntity_t &e = Ent(3);
    e.contents = CONTENTS_BODY;
    e.mins[2] = c.minsZ;
    e.maxs[0] = c.maxsX;
    e.maxs[2] = c.maxsZ;
    Link(e);
    EXPECT_EQ(e.s.solid, c.zUp * 65536 + c.zDown * 256 + c.x) << c.maxsX << " " << c.minsZ;
  }
}

TEST_F(WorldLinkTest, AnEntityWithoutLeavesStaysUnlinked) {
  LoadWorld(ArenaMap());
  gameEntity_t &e = Box(5, {-256, 0, 64}, {16, 16, 16});
  ASSERT_EQ(e.linkCount, 1);
  // Once the clip map is gone no box reaches a leaf (a loaded map's tree
  // puts every box in one).
  CM_ResetMap();
  Link(e);
  // The failed link still undoes the earlier one, but linkCount keeps its value because it counts
  // links that succeeded.
  EXPECT_EQ(e.linked, 0);
  EXPECT_EQ(e.linkCount, 1);
  EXPECT_EQ(SvEnt(5).worldSector, nullptr);
}

TEST_F(WorldLinkTest, StripClustersStopAtSixteenAndThreeAreasAreReportedWhileLoading) {
  LoadWorld(StripMap());
  // Developer output is on in both rounds, so the server state alone decides whether the report
  // appears.
  Cvar_SetString("developer", "1");
  const float length = xorm_test::kStripColumns * xorm_test::kStripColumnWidth;
  for (serverState_t state : {SERVER_GAME, SERVER_LOADING}) {
    sv.state = state;
    // The box runs from x 10 to length - 10, which takes it through all the columns. The second
    // round links the same entity again.
    gameEntity_t &e = Box(7, {length / 2, 0, 32}, {length / 2 - 10, 8, 8});
    const serverEntity_t &s = SvEnt(7);
    EXPECT_EQ(s.numClusters, MAX_ENT_CLUSTERS);
    for (int i = 0; i < s.numClusters; ++i) EXPECT_EQ(s.clusternums[i], i);
    // The list ends after the first sixteen clusters, 0 to 15, and lastCluster then records the
    // final one the box reaches.
    EXPECT_EQ(s.lastCluster, xorm_test::kStripColumns - 1);
    // The record has room for two areas, so one of the three touched is not kept.
    EXPECT_EQ(s.areanum, 2);
    EXPECT_EQ(s.areanum2, 0);
    std::string touching = Com_FormatTemp("Object 7 touching 3 areas at %f %f %f\n", e.absMin[0],
                                          e.absMin[1], e.absMin[2]);
    // Printed also empties the captured text, so the second round cannot match a message from the
    // first.
    std::string printed = Printed();
    EXPECT_EQ(printed.find(touching) != std::string::npos, state == SERVER_LOADING) << printed;
  }
  // A short entity keeps the whole list and no last cluster.
  Box(8, {64, 0, 32}, {20, 8, 8});
  EXPECT_EQ(std::vector<int>(SvEnt(8).clusternums, SvEnt(8).clusternums + SvEnt(8).numClusters),
            (std::vector<int>{18, 19}));
  EXPECT_EQ(SvEnt(8).lastCluster, 0);
}

// The numbers of linked entities whose absolute box touches mins..maxs.
std::set<int> BruteForce(const std::vector<gameEntity_t *> &linked, const vec3_t mins,
                         const vec3_t maxs) {
  std::set<int> out;
  for (const gameEntity_t *e : linked) {
    bool touches = true;
    for (int i = 0; i < 3; ++i) {
      // Both comparisons are strict, so boxes that merely share a face count as touching: an
      // absMax of 10 meets a mins of 10.
      if (e->absMin[i] > maxs[i] || e->absMax[i] < mins[i]) touches = false;
    }
    if (touches) out.insert(e->s.number);
  }
  return out;
}

TEST_F(WorldLinkTest, AreaEntitiesMatchesABruteForceSearch) {
  LoadWorld(ArenaMap());
  for (unsigned seed : {1u, 7u, 23u, 2026u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(-500, 500), y(-250, 250), z(0, 250);
    std::uniform_real_distribution<float> small(1, 24), large(24, 400);
    std::vector<gameEntity_t *> linked;
    for (int n = 0; n < 1000; ++n) {
      // One in eight is large enough to straddle the upper splits.
      auto &size = n % 8 ? small : large;
      gameEntity_t &e = Box(n, {x(rng), y(rng), z(rng)}, {size(rng), size(rng), size(rng)});
      ASSERT_EQ(e.linked, 1);
      // The pointers stay valid because the entity array gets its full size in SetUp and does not
      // grow afterwards.
      linked.push_back(&e);
    }
    // Unlinked entities drop out of every later answer.
    std::shuffle(linked.begin(), linked.end(), rng);
    for (int i = 0; i < 100; ++i) {
      Unlink(*linked.back());
      linked.pop_back();
    }
    for (int q = 0; q < 100; ++q) {
      vec3_t mins = {x(rng), y(rng), z(rng)};
      // One query in ten reaches 48 to 800 units, the others 4 to 96, so both wide and narrow
      // searches are compared.
      float reach = q % 10 ? small(rng) * 4 : large(rng) * 2;
      vec3_t maxs = {mins[0] + reach, mins[1] + reach, mins[2] + reach};
      std::vector<int> list(MAX_GENTITIES);
      int count = SV_AreaEntities(mins, maxs, list.data(), MAX_GENTITIES);
      std::set<int> found(list.begin(), list.begin() + count);
      // The set merges duplicates, so a size below count shows that an entity was returned more
      // than once.
      ASSERT_EQ(found.size(), size_t(count)) << "an entity listed twice";
      ASSERT_EQ(found, BruteForce(linked, mins, maxs)) << "query " << q;
    }
    // The sector counts add up to the linked entities.
    SV_SectorCounts_f();
    std::string text = Printed();
    int total = 0, lines = 0;
    // Searching from at + 1 steps past the current match to the next line of the listing.
    for (size_t at = text.find("sector "); at != std::string::npos;
         at = text.find("sector ", at + 1)) {
      int slot, count;
      ASSERT_EQ(sscanf(text.c_str() + at, "sector %i: %i entities", &slot, &count), 2);
      EXPECT_EQ(slot, lines++);
      total += count;
    }
    EXPECT_EQ(lines, SECTOR_SLOTS);
    EXPECT_EQ(total, int(linked.size()));
    // The next seed uses the same entity numbers in the same world, so the sectors are emptied
    // first.
    for (gameEntity_t *e : linked) Unlink(*e);
  }
}

TEST_F(WorldLinkTest, AreaEntitiesStopsAtTheListSize) {
  LoadWorld(ArenaMap());
  for (int n = 0; n < 6; ++n) Box(n, {-256.0f + n * 100, 0, 64}, {8, 8, 8});
  int list[4];
  vec3_t mins = {-1000, -1000, -1000}, maxs = {1000, 1000, 1000};
  // Six boxes lie in the query but the list has room for four, so the search stops there and
  // prints the warning.
  EXPECT_EQ(SV_AreaEntities(mins, maxs, list, 4), 4);
  EXPECT_NE(Printed().find("SV_AreaEntities: MAXCOUNT\n"), std::string::npos);
  EXPECT_EQ(SV_AreaEntities(mins, maxs, list, 0), 0);
}

TEST_F(WorldLinkTest, SectorTreeSplitsTheLongerAxisFourLevelsDeep) {
  LoadWorld(ArenaMap());
  // Four levels of splits give 1 + 2 + 4 + 8 + 16 = 31 nodes, the last 16 of them leaves.
  EXPECT_EQ(svSectors.used, 31);
  const sectorNode_t &root = svSectors.nodes[0];
  EXPECT_EQ(root.axis, 0);  // the arena is longer along x
  EXPECT_FLOAT_EQ(root.dist, 0);
  // The upper half (x 0..529, y -273..273) is longer along y, its lower
  // quarter (y -273..0) along x again.
  EXPECT_EQ(root.children[0]->axis, 1);
  EXPECT_FLOAT_EQ(root.children[0]->dist, 0);
  EXPECT_EQ(root.children[0]->children[1]->axis, 0);
  EXPECT_FLOAT_EQ(root.children[0]->children[1]->dist, 264.5f);  // model bounds widen by 1
  int leaves = 0;
  // An axis of -1 marks a leaf, and each true comparison adds 1.
  for (int i = 0; i < svSectors.used; ++i) leaves += svSectors.nodes[i].axis == -1;
  EXPECT_EQ(leaves, 16);
  // A box straddling the root split stays in the root.
  Box(9, {0, 100, 64}, {4, 4, 4});
  EXPECT_EQ(SvEnt(9).worldSector, &svSectors.nodes[0]);
}

TEST_F(WorldLinkTest, UnlinkingWarnsWhenTheSectorLostTheEntity) {
  LoadWorld(ArenaMap());
  Box(1, {-256, 0, 64}, {8, 8, 8});
  Box(2, {300, 100, 64}, {8, 8, 8});
  // The boxes lie on opposite sides of the root split at x 0. If they shared a sector, the swap
  // below would change nothing.
  ASSERT_NE(SvEnt(1).worldSector, SvEnt(2).worldSector);
  // Entity 1 now names a sector whose list does not hold it, so the search during unlinking comes
  // up empty.
  sv.svEntities[1].worldSector = SvEnt(2).worldSector;
  Printed();
  Unlink(Ent(1));
  EXPECT_EQ(Printed(), "WARNING: SV_UnlinkEntity: not found in worldSector\n");
  // The entity's own link state is cleared even though the list search failed, which is why the
  // second unlink is silent.
  EXPECT_EQ(Ent(1).linked, 0);
  EXPECT_EQ(SvEnt(1).worldSector, nullptr);
  Unlink(Ent(1));  // already unlinked: nothing to say
  EXPECT_EQ(Printed(), "");
}

}  // namespace
}  // namespace sv_test
