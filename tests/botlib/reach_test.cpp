// The reachability computation's frame over box-room worlds without moves
// in their files: when it runs, what each step prints and handles, the
// heap's limit, the store's order, the areas moves never start from, and
// the two lookups (an area's move count, the best area near a point).
#include <cstring>

#include "support/nav_file_writer.h"
#include "support/reach_worlds.h"
#include "support/route_worlds.h"

namespace {

using xorm_test::ReachRoom;

// Each test builds a small world of box rooms, runs the reachability computation over it step by
// step or straight to its end, and then inspects the shared globals aasworld and aasreach together
// with the printed text. Rooms become areas in the order they are listed, starting at 1, because
// area 0 is a dummy; one room therefore gives numareas 2. The print buffer is emptied by
// TakePrintText and TakePrints, so an expectation on text covers just what was printed since the
// last of those calls. Settings have to be stored before the load, which is where forcing is
// decided.
class ReachTest : public xorm_test::ReachHost {};

TEST_F(ReachTest, AFileWithMovesIsUsedAsItIsUnlessForced) {
  // Rooms whose file has hand-written moves, 10 hundredths each.
  const xorm_test::NavFileSpec written = xorm_test::CornerWorld().spec;
  Load(written);
  // This counter is the computation's progress. It starts at 1 when there is work to do, and
  // numareas + 2 marks a finished world, for which a step returns 0 and prints nothing.
  EXPECT_EQ(aasworld.reachabilityareas, aasworld.numareas + 2);
  EXPECT_EQ(AAS_ReachabilityStep(), 0);
  EXPECT_EQ(aasworld.savefile, 0);
  EXPECT_EQ(TakePrintText(), "");

  // A setting that truncates to 0 does not force it; 1 does.
  Store("forcereachability", "0.5");
  Load(written);
  EXPECT_EQ(AAS_ReachabilityStep(), 0);
  EXPECT_EQ(MoveTo(1, 2)->traveltime, 10);
  Store("forcereachability", "1");
  Load(written);
  // Checked before any step has run: the load itself drops the file's moves, puts the counter back
  // to 1 and marks the world to be saved.
  EXPECT_EQ(aasworld.reachabilityareas, 1);
  EXPECT_EQ(aasworld.savefile, 1);
  EXPECT_GT(RunToEnd(), 0);
  ASSERT_NE(MoveTo(1, 2), nullptr);
  // The file said 10 and a computed level walk costs 1, so the time tells which of the two moves
  // is in the store.
  EXPECT_EQ(MoveTo(1, 2)->traveltime, 1);
}

TEST_F(ReachTest, AWorldOfOneAreaStoresOnlyTheDummy) {
  LoadWithoutMoves({ReachRoom(0, 256, 0, 256, 0, 64)});
  ASSERT_EQ(aasworld.numareas, 2);
  EXPECT_EQ(AAS_ReachabilityStep(), 1);
  // The one area is both the first and the last, so a single call prints the heading, the progress
  // and the storing message. The percentage is the counter after the step over numareas, here 2 /
  // 2.
  EXPECT_EQ(TakePrintText(),
            "1:calculating reachability...\n1:\r 100.0%"
            "1:\nplease wait while storing reachability...\n");
  EXPECT_EQ(AAS_ReachabilityStep(), 1);
  EXPECT_EQ(TakePrintText(), "1:calculating clusters...\n");
  // Record 0 is an all-zero dummy and the only record here. Area 1 still gets a first index of 1,
  // which lies past the end of the store, so the index may be used only when the area's move count
  // is above 0.
  EXPECT_EQ(aasworld.reachabilitysize, 1);
  const navReach_t zero{};
  EXPECT_EQ(memcmp(&aasworld.reachability[0], &zero, sizeof(zero)), 0);
  EXPECT_EQ(aasworld.areasettings[1].numreachableareas, 0);
  EXPECT_EQ(aasworld.areasettings[1].firstreachablearea, 1);
  // The temporary records and the per-area lists are gone once the moves are in their final store.
  EXPECT_EQ(aasreach.heap, nullptr);
  EXPECT_EQ(aasreach.arealists, nullptr);
  EXPECT_EQ(AAS_ReachabilityStep(), 0);
  EXPECT_EQ(aasworld.savefile, 1);
}

TEST_F(ReachTest, FiveHundredAreasTakeOneAreaACall) {
  std::vector<xorm_test::NavBoxSpec> rooms;
  for (int i = 0; i < 499; ++i) rooms.push_back(ReachRoom(i * 64.0f, i * 64.0f + 64, 0, 64, 0, 64));
  LoadWithoutMoves(rooms);
  ASSERT_EQ(aasworld.numareas, 500);
  // The counter is 2 after the first call, and 2 / 500 gives 0.4%; each further area adds 0.2%.
  // The heading belongs to the first call alone.
  const char *expected[] = {"1:calculating reachability...\n1:\r   0.4%", "1:\r   0.6%",
                            "1:\r   0.8%", "1:\r   1.0%"};
  for (int call = 0; call < 4; ++call) {
    EXPECT_EQ(AAS_ReachabilityStep(), 1);
    EXPECT_EQ(aasworld.reachabilityareas, call + 2);
    EXPECT_EQ(TakePrintText(), expected[call]);
  }
  RunToEnd();
  // Each room walks to its neighbours and nowhere else.
  for (int area : {1, 250, 499}) {
    SCOPED_TRACE(area);
    // The rooms form a row along x, so the two end rooms have one neighbour and room 250 has two.
    int count = area == 1 || area == 499 ? 1 : 2;
    EXPECT_EQ(AAS_AreaReachability(area), count);
    for (const navReach_t &m : MovesFrom(area)) {
      EXPECT_EQ(std::abs(m.areanum - area), 1);
      EXPECT_EQ(m.traveltype, TRAVEL_WALK);
    }
  }
}

TEST_F(ReachTest, JumpPadsStartNothingAndTeleportersOnlyJoinTheirKind) {
  LoadWithoutMoves({ReachRoom(0, 256, 0, 256, 0, 64),
                    ReachRoom(256, 512, 0, 256, 0, 64, 6, AREACONTENTS_JUMPPAD),
                    ReachRoom(512, 768, 0, 256, 0, 64, 6, AREACONTENTS_TELEPORTER),
                    ReachRoom(768, 1024, 0, 256, 0, 64)});
  RunToEnd();
  EXPECT_NE(MoveTo(1, 2), nullptr);
  // Area 2 touches both 1 and 3 but gets no moves of its own, while the line above shows that it
  // can still be a target.
  EXPECT_EQ(AAS_AreaReachability(2), 0);
  // Area 3 lies between the jump pad (2) and a plain room (4), and only the jump pad is joined.
  // Area 4 may still walk into the teleporter.
  ASSERT_EQ(AAS_AreaReachability(3), 1);
  EXPECT_EQ(MovesFrom(3)[0].areanum, 2);
  EXPECT_NE(MoveTo(4, 3), nullptr);
}

TEST_F(ReachTest, TheHeapWarnsAtItsLastRecordAndThenGivesNone) {
  AAS_SetUpReachHeap();
  // Stops one short of the limit to show that nothing is printed while at least one record is
  // left.
  for (int i = 0; i < AAS_MAX_REACHABILITYSIZE - 1; ++i) ASSERT_NE(AAS_TakeReach(), nullptr);
  EXPECT_EQ(TakePrintText(), "");
  // The warning comes with the take that empties the heap, and that take still succeeds. The next
  // one returns null silently and leaves the used count alone, so callers must test the pointer
  // and not wait for a message.
  navTempReach_t *last = AAS_TakeReach();
  EXPECT_NE(last, nullptr);
  EXPECT_EQ(TakePrintText(), "4:AAS_MAX_REACHABILITYSIZE\n");
  EXPECT_EQ(AAS_TakeReach(), nullptr);
  EXPECT_EQ(TakePrintText(), "");
  EXPECT_EQ(aasreach.numreachused, AAS_MAX_REACHABILITYSIZE);

  // A returned record comes back cleared, and running out again warns again.
  last->traveltime = 7;
  AAS_ReturnReach(last);
  EXPECT_EQ(aasreach.numreachused, AAS_MAX_REACHABILITYSIZE - 1);
  navTempReach_t *again = AAS_TakeReach();
  // With all other records in use, the returned one is the only one free, so the same pointer has
  // to come back.
  EXPECT_EQ(again, last);
  EXPECT_EQ(again->traveltime, 0);
  EXPECT_EQ(TakePrintText(), "4:AAS_MAX_REACHABILITYSIZE\n");
  AAS_ReleaseReachHeap();
  EXPECT_EQ(aasreach.numreachused, 0);
  // After the release a take gives null, just as it does from an exhausted heap.
  EXPECT_EQ(AAS_TakeReach(), nullptr);
}

TEST_F(ReachTest, AnAreasMovesAreStoredNewestFirst) {
  // The middle room (2) makes its move west (1) before its move north (3).
  LoadWithoutMoves({ReachRoom(0, 256, 0, 256, 0, 64), ReachRoom(256, 512, 0, 256, 0, 64),
                    ReachRoom(256, 512, 256, 512, 0, 64)});
  RunToEnd();
  std::vector<navReach_t> moves = MovesFrom(2);
  ASSERT_EQ(moves.size(), 2u);
  // The move to 3 was made last and is stored first, so the stored order is the reverse of the
  // order of creation.
  EXPECT_EQ(moves[0].areanum, 3);
  EXPECT_EQ(moves[1].areanum, 1);
  // The areas' ranges follow each other from record 1.
  EXPECT_EQ(aasworld.areasettings[1].firstreachablearea, 1);
  // Area 1 has one move in record 1, area 2 has two in records 2 and 3, and area 3 has one in
  // record 4. With the dummy that makes 5 records.
  EXPECT_EQ(aasworld.areasettings[2].firstreachablearea, 2);
  EXPECT_EQ(aasworld.areasettings[3].firstreachablearea, 4);
  EXPECT_EQ(aasworld.reachabilitysize, 5);
}

TEST_F(ReachTest, AreaMoveCountsThroughTheExportTable) {
  LoadWithoutMoves({ReachRoom(0, 256, 0, 256, 0, 64), ReachRoom(256, 512, 0, 256, 0, 64)});
  RunToEnd();
  TakePrints();
  EXPECT_EQ(Call(15, {1}), 1);
  // The dummy area counts as in range: it gives 0 without a message. With two rooms numareas is 3,
  // so -1 and 3 are the nearest numbers outside on either side.
  EXPECT_EQ(Call(15, {0}), 0);
  for (int area : {-1, 3}) {
    EXPECT_EQ(Call(15, {area}), 0);
    EXPECT_EQ(TakePrintText(),
              "4:AAS_AreaReachability: areanum " + std::to_string(area) + " out of range\n");
  }
}

TEST_F(ReachTest, BestReachableArea) {
  const float none[3] = {0, 0, 0};
  float goal[3];
  // The library is started but no world is loaded yet, so the lookup has to report that and return
  // 0.
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  TakePrints();
  EXPECT_EQ(AAS_BestReachableArea(none, none, none, goal), 0);
  EXPECT_EQ(TakePrintText(), "3:AAS_BestReachableArea: aas not loaded\n");

  LoadWithoutMoves({ReachRoom(0, 256, 0, 256, 0, 64)});
  const float mins[3] = {-8, -8, -8}, maxs[3] = {8, 8, 8};
  struct {
    float origin[3];
    int area;
    float goal[3];
  } cases[] = {
      // In the room: settled on the floor.
      {{100, 100, 40}, 1, {100, 100, 0.25f}},
      // In solid 6 units south of the room: the second ring (spacing 8)
      // reaches it first at (-8, +8).
      {{100, -6, 10}, 1, {92, 2, 0.25f}},
      // Far outside, but the box touches the room: the origin itself.
      {{300, 100, 30}, 1, {300, 100, 30}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.origin[0]);
    // At x 300 a box of 60 reaches back to 240, inside the room that ends at 256; the usual box of
    // 8 would stop at 292 and touch nothing.
    const float big[3] = {-60, -60, -60}, bigmax[3] = {60, 60, 60};
    const bool far = c.origin[0] == 300;
    EXPECT_EQ(AAS_BestReachableArea(c.origin, far ? big : mins, far ? bigmax : maxs, goal), c.area);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(goal[k], c.goal[k], 0.01f);
  }
  // Nothing near at all.
  const float nowhere[3] = {5000, 5000, 5000};
  EXPECT_EQ(AAS_BestReachableArea(nowhere, mins, maxs, goal), 0);
}

TEST_F(ReachTest, PickLinkAreaPrefersGroundOrLiquid) {
  // 1 a floor, 2 air above it.
  LoadWithoutMoves({ReachRoom(0, 256, 0, 256, 0, 64), ReachRoom(0, 256, 0, 256, 64, 128)});
  // The links are chained by hand on the stack, since the pick needs only area numbers and next
  // pointers. A floor is chosen even when air comes before it in the chain, air is taken when
  // nothing better follows, and area 0 is passed over.
  navAreaLink_t first{}, second{};
  first.next_area = &second;
  struct {
    int a, b, picked;
  } cases[] = {{2, 1, 1}, {2, 0, 2}, {0, 2, 2}, {0, 0, 0}};
  for (const auto &c : cases) {
    first.areanum = c.a;
    second.areanum = c.b;
    EXPECT_EQ(AAS_PickLinkArea(&first), c.picked) << c.a << " " << c.b;
  }
  EXPECT_EQ(AAS_PickLinkArea(nullptr), 0);
}

// The world's lumps as bytes, in file order.
std::vector<std::string> LumpBytes() {
  const navWorld_t &w = aasworld;
  auto bytes = [](const void *data, size_t size) {
    return std::string(static_cast<const char *>(data), size);
  };
  // The bytes are copied because a later load replaces the arrays behind aasworld. Each length
  // comes from the lump's own count, so a changed count shows up as a difference too.
  return {bytes(w.bboxes, w.numbboxes * sizeof(navBBox_t)),
          bytes(w.vertexes, w.numvertexes * sizeof(float[3])),
          bytes(w.planes, w.numplanes * sizeof(navPlane_t)),
          bytes(w.edges, w.numedges * sizeof(navEdge_t)),
          bytes(w.edgeindex, w.edgeindexsize * sizeof(int32_t)),
          bytes(w.faces, w.numfaces * sizeof(navFace_t)),
          bytes(w.faceindex, w.faceindexsize * sizeof(int32_t)),
          bytes(w.areas, w.numareas * sizeof(navArea_t)),
          bytes(w.areasettings, w.numareasettings * sizeof(navAreaSettings_t)),
          bytes(w.reachability, w.reachabilitysize * sizeof(navReach_t)),
          bytes(w.nodes, w.numnodes * sizeof(navNode_t)),
          bytes(w.portals, w.numportals * sizeof(navPortal_t)),
          bytes(w.portalindex, w.portalindexsize * sizeof(int32_t)),
          bytes(w.clusters, w.numclusters * sizeof(navCluster_t))};
}

TEST_F(ReachTest, AWorldWithoutMovesBecomesReadyThroughFramesAlone) {
  // Two rooms level, a step up, a drop of 100, and a pool level with the
  // first room's floor (air above it).
  const int water = AREACONTENTS_WATER;
  LoadWithoutMoves(
      {ReachRoom(0, 256, 0, 256, 0, 64), ReachRoom(256, 512, 0, 256, 0, 64),
       ReachRoom(512, 768, 0, 256, 16, 80), ReachRoom(768, 1024, 0, 256, -100, 80),
       ReachRoom(0, 256, 256, 512, -64, 0, 6, water), ReachRoom(0, 256, 256, 512, 0, 64)},
      "e");
  std::string printed;
  // The limit of 20 keeps a computation that never finishes from hanging the test; the assertion
  // after the loop then fails instead.
  for (int frame = 1; frame < 20 && !Call(1); ++frame) {
    Call(130, {Word(0.1f * frame)});
    std::string text = TakePrintText();
    // Six rooms make numareas 7. The first frame handles one area, and 2 / 7 is 28.57%, which is
    // cut to 28.5 and not rounded.
    if (frame == 1) EXPECT_EQ(text, "1:calculating reachability...\n1:\r  28.5%");
    printed += text;
  }
  ASSERT_EQ(Call(1), 1);
  size_t at = 0;
  for (const char *line :
       {"1:\r  42.8%", "1:\r 100.0%1:\nplease wait while storing reachability...\n",
        "1:calculating clusters...\n", "clusters created\n", "1:writing maps/e.aas\n",
        "1:maps/e.aas written successfully\n", "1:AAS initialized.\n"}) {
    // Each search starts where the previous text was found, so the pieces must appear in this
    // order with anything in between. A missing piece leaves the position alone, and the later
    // ones are still checked.
    size_t found = printed.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
  const struct {
    int from, to, type;
  } moves[] = {{1, 2, TRAVEL_WALK},         {2, 3, TRAVEL_WALK},         {3, 2, TRAVEL_WALK},
               {3, 4, TRAVEL_WALKOFFLEDGE}, {1, 5, TRAVEL_WALKOFFLEDGE}, {5, 1, TRAVEL_WATERJUMP}};
  // The move from 1 goes to the pool (5) and not to the air above it (6), and the way back out is
  // a water jump.
  for (const auto &m : moves) {
    const navReach_t *reach = MoveTo(m.from, m.to);
    ASSERT_NE(reach, nullptr) << m.from << " -> " << m.to;
    EXPECT_EQ(reach->traveltype, m.type) << m.from << " -> " << m.to;
  }
  // Has to be taken before the map is loaded again, as that load overwrites the computed world.
  const std::vector<std::string> computed = LumpBytes();

  // Loaded again, the written file needs no computation.
  ASSERT_EQ(Call(131, {Word("e")}), 0);
  EXPECT_EQ(aasworld.reachabilityareas, aasworld.numareas + 2);
  TakePrints();
  Call(130, {Word(5.0f)});
  // One frame is enough, and its only message is the last one: nothing is computed, clustered or
  // written a second time.
  EXPECT_EQ(TakePrintText(), "1:AAS initialized.\n");
  const std::vector<std::string> reloaded = LumpBytes();
  for (size_t lump = 0; lump < computed.size(); ++lump)
    EXPECT_EQ(reloaded[lump], computed[lump]) << "lump " << lump;
}

}  // namespace
