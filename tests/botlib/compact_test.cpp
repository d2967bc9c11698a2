// The navigation compactor over box-room worlds: what is left of a world
// without ladders, a ladder face that two rooms share, the moves' face and
// edge numbers, and a compacted file that routes as the full one did.
#include <cstdlib>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/botlib_host.h"
#include "support/route_worlds.h"

namespace {

using xorm_test::BoxWorld;

constexpr int kWalk = TFL_WALK | TFL_AIR;

// Room 1 with a ladder on its +x side, which room 2 shares; room 3 north
// of room 2.
BoxWorld LadderRooms() {
  BoxWorld world =
      xorm_test::BuildBoxWorld({{{0, 0, 0}, {256, 256, 64}, 6, 0, xorm_test::kSidePosX},
                                {{256, 0, 0}, {512, 256, 64}},
                                {{256, 256, 0}, {512, 512, 64}}});
  xorm_test::SetMoves(world, {{1, 2, {250, 128, 32}, {262, 128, 32}},
                              {2, 1, {262, 128, 32}, {250, 128, 32}},
                              {2, 3, {384, 250, 32}, {384, 262, 32}},
                              {3, 2, {384, 262, 32}, {384, 250, 32}}});
  return world;
}

class CompactTest : public xorm_test::BotLibHost {
 protected:
  void Load(const BoxWorld &world) {
    dir().Write(std::string("base/") + kGameDir + "/maps/w.aas",
                xorm_test::BuildNavFile(world.spec));
    LoadAgain();
  }
  void LoadAgain() {
    if (!botlib.setup) {
      ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    }
    ASSERT_EQ(Call(131, {Word("w")}), 0);
    Call(130, {Word(0.1f)});
    ASSERT_EQ(Call(1), 1);
    TakePrints();
  }
  // The route times between all areas from their centres.
  static std::vector<int> AllTimes() {
    std::vector<int> times;
    for (int a = 1; a < aasworld.numareas; ++a)
      for (int b = 1; b < aasworld.numareas; ++b)
        times.push_back(AAS_RouteTimeToArea(a, aasworld.areas[a].center, b, kWalk));
    return times;
  }
};

int FaceWithFlag(int flag) {
  for (int f = 1; f < aasworld.numfaces; ++f)
    if (aasworld.faces[f].faceflags & flag) return f;
  return 0;
}

TEST_F(CompactTest, AWorldWithoutLaddersKeepsOnlyItsAreas) {
  Load(xorm_test::CornerWorld());
  std::vector<navArea_t> before(aasworld.areas, aasworld.areas + aasworld.numareas);
  // Moves that name faces and edges: a walk drops them, the excepted kinds
  // keep what their fields hold.
  const int ground = FaceWithFlag(FACE_GROUND);
  struct Case {
    int type, face, edge, wantFace, wantEdge;
  } cases[] = {{TRAVEL_WALK, ground, 3, 0, 0},
               {TRAVEL_WALK | TRAVELFLAG_NOTTEAM1, -ground, -3, 0, 0},
               {TRAVEL_JUMPPAD, 300, 100, 300, 100},
               {TRAVEL_ELEVATOR, 7, 2, 7, 2},
               {TRAVEL_FUNCBOB | TRAVELFLAG_NOTTEAM2, 5, 9, 5, 9}};
  ASSERT_GE(aasworld.reachabilitysize, 5);
  for (int i = 0; i < 5; ++i) {
    navReach_t &r = aasworld.reachability[i];
    r.traveltype = cases[i].type;
    r.facenum = cases[i].face;
    r.edgenum = cases[i].edge;
  }
  AAS_CompactNavData();
  EXPECT_EQ(TakePrintText(), "1:AAS data optimized.\n");
  EXPECT_EQ(aasworld.numfaces, 1);
  EXPECT_EQ(aasworld.numedges, 1);
  EXPECT_EQ(aasworld.numvertexes, 0);
  EXPECT_EQ(aasworld.edgeindexsize, 0);
  EXPECT_EQ(aasworld.faceindexsize, 0);
  ASSERT_EQ(aasworld.numareas, int(before.size()));
  for (int a = 1; a < aasworld.numareas; ++a) {
    const navArea_t &now = aasworld.areas[a], &was = before[size_t(a)];
    EXPECT_EQ(now.numfaces, 0);
    EXPECT_EQ(now.areanum, was.areanum);
    EXPECT_EQ(memcmp(now.mins, was.mins, sizeof(float) * 9), 0) << a;
  }
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(aasworld.reachability[i].facenum, cases[i].wantFace);
    EXPECT_EQ(aasworld.reachability[i].edgenum, cases[i].wantEdge);
  }
  // Point lookups still find the areas: the tree is untouched.
  const float inB[3] = {384, 128, 32};
  EXPECT_EQ(AAS_PointAreaNum(inB), 2);
}

TEST_F(CompactTest, ASharedLadderFaceIsCopiedOnce) {
  Load(LadderRooms());
  const int ladder = FaceWithFlag(FACE_LADDER);
  ASSERT_NE(ladder, 0);
  const navFace_t old = aasworld.faces[ladder];
  ASSERT_EQ(old.backarea, 1);
  ASSERT_EQ(old.frontarea, 2);
  int ladderEdge = abs(aasworld.edgeindex[old.firstedge + 2]);
  const float *oldEnd = aasworld.vertexes[aasworld.edges[ladderEdge].v[1]];
  const float end[3] = {oldEnd[0], oldEnd[1], oldEnd[2]};
  struct Case {
    int face, edge, wantFace;
  } cases[] = {{ladder, ladderEdge, 1}, {-ladder, -ladderEdge, -1}, {99999, -99999, 0}};
  for (int i = 0; i < 3; ++i) {
    navReach_t &r = aasworld.reachability[i];
    r.traveltype = TRAVEL_LADDER;
    r.facenum = cases[i].face;
    r.edgenum = cases[i].edge;
  }
  AAS_CompactNavData();
  TakePrints();
  ASSERT_EQ(aasworld.numfaces, 2);
  const navFace_t &face = aasworld.faces[1];
  EXPECT_EQ(face.faceflags, old.faceflags);
  EXPECT_EQ(face.planenum, old.planenum);
  EXPECT_EQ(face.frontarea, 2);
  EXPECT_EQ(face.backarea, 1);
  EXPECT_EQ(face.firstedge, 0);
  EXPECT_EQ(face.numedges, 4);
  EXPECT_EQ(aasworld.numedges, 5);
  EXPECT_EQ(aasworld.numvertexes, 4);  // each corner once
  EXPECT_EQ(aasworld.edgeindexsize, 4);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(aasworld.vertexes[v][0], 256);
  // Each room refers to the face with its own sign; room 3 has none.
  ASSERT_EQ(aasworld.faceindexsize, 2);
  EXPECT_EQ(aasworld.areas[1].numfaces, 1);
  EXPECT_EQ(aasworld.faceindex[aasworld.areas[1].firstface], -1);
  EXPECT_EQ(aasworld.areas[2].numfaces, 1);
  EXPECT_EQ(aasworld.faceindex[aasworld.areas[2].firstface], 1);
  EXPECT_EQ(aasworld.areas[3].numfaces, 0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const navReach_t &r = aasworld.reachability[i];
    EXPECT_EQ(r.facenum, cases[i].wantFace);
    if (!cases[i].wantFace) {
      EXPECT_EQ(r.edgenum, 0);  // outside the old edges
      continue;
    }
    const int e = abs(r.edgenum);
    ASSERT_GT(e, 0);
    ASSERT_LT(e, aasworld.numedges);
    EXPECT_EQ(r.edgenum < 0, cases[i].edge < 0);
    EXPECT_EQ(memcmp(aasworld.vertexes[aasworld.edges[e].v[1]], end, sizeof(end)), 0);
  }
  // The drawing of the kept face still reads valid numbers.
  AAS_ShowFacePolygon(1, 1, 0);
  AAS_ClearShownPolygons();
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(CompactTest, ACompactedFileRoutesAsTheFullOne) {
  Load(LadderRooms());
  const std::vector<int> full = AllTimes();
  const int fullFaces = aasworld.numfaces;
  Store("aasoptimize", "1");
  Store("forcewrite", "1");
  ASSERT_EQ(Call(131, {Word("w")}), 0);
  Call(130, {Word(0.2f)});
  ASSERT_EQ(Call(1), 1);
  const std::string printed = TakePrintText();
  EXPECT_NE(printed.find("1:AAS data optimized.\n1:writing maps/w.aas\n"), std::string::npos)
      << printed;
  EXPECT_EQ(AllTimes(), full);

  // The written file loads as compacted and routes the same.
  Store("aasoptimize", "0");
  Store("forcewrite", "0");
  Call(BOTLIB_SLOT_STOP);
  LoadAgain();
  EXPECT_EQ(aasworld.numfaces, 2);
  EXPECT_LT(aasworld.numfaces, fullFaces);
  EXPECT_EQ(AllTimes(), full);
}

}  // namespace
