// Debug drawing over a box-room world: every line, cross, arrow, face,
// area and polygon as the engine receives it, the reachability cycling over
// navigation time and the cluster flood. The engine's line and polygon
// slots are replaced by a log of every call, in order.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/botlib_world_host.h"
#include "support/route_worlds.h"

namespace {

using xorm_test::BoxWorld;
using xorm_test::NavBoxSpec;
using Points = std::vector<float>;

enum DrawKind { kReserve, kPlace, kRelease, kPolygon, kDropPolygon };

struct DrawCall {
  DrawKind kind;
  int number;
  int color = 0;
  Points points;
};

std::vector<DrawCall> calls;
int nextNumber;

class DebugDrawTest : public xorm_test::BotLibWorldHost {
 protected:
  void SetUp() override {
    BotLibWorldHost::SetUp();
    AAS_ResetDebugDrawForTests();
    calls.clear();
    nextNumber = 0;
  }
  void TearDown() override {
    AAS_ResetDebugDrawForTests();
    BotLibWorldHost::TearDown();
  }

  // Loads the world and replaces the drawing slots of the library's copy
  // of the import table by the log.
  void Load(const BoxWorld &world) {
    dir().Write(std::string("base/") + kGameDir + "/maps/d.aas",
                xorm_test::BuildNavFile(world.spec));
    ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    ASSERT_EQ(Call(131, {Word("d")}), 0);
    Call(130, {Word(0.1f)});
    ASSERT_EQ(Call(1), 1);
    TakePrints();
    botImport.AddDebugLine = [] {
      calls.push_back({kReserve, ++nextNumber});
      return nextNumber;
    };
    botImport.RemoveDebugLine = [](int n) { calls.push_back({kRelease, n}); };
    botImport.ShowDebugLine = [](int n, const vec3_t a, const vec3_t b, int color) {
      calls.push_back({kPlace, n, color, {a[0], a[1], a[2], b[0], b[1], b[2]}});
    };
    botImport.AddDebugPolygon = [](int color, int count, const vec3_t *points) {
      calls.push_back(
          {kPolygon, ++nextNumber, color, Points(&points[0][0], &points[0][0] + 3 * count)});
      return nextNumber;
    };
    botImport.RemoveDebugPolygon = [](int n) { calls.push_back({kDropPolygon, n}); };
  }

  static std::vector<DrawCall> Taken(DrawKind kind) {
    std::vector<DrawCall> out;
    for (const DrawCall &c : calls)
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  // The placed lines as (colour, points), in order; the log is emptied.
  static std::vector<std::pair<int, Points>> TakeLines() {
    std::vector<std::pair<int, Points>> out;
    for (const DrawCall &c : Taken(kPlace)) out.push_back({c.color, c.points});
    calls.clear();
    return out;
  }
  static std::vector<std::pair<int, Points>> TakePolygons() {
    std::vector<std::pair<int, Points>> out;
    for (const DrawCall &c : Taken(kPolygon)) out.push_back({c.color, c.points});
    calls.clear();
    return out;
  }
};

Points Line(const Points &a, const Points &b) {
  Points p = a;
  p.insert(p.end(), b.begin(), b.end());
  return p;
}

void ExpectNear(const Points &got, const Points &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << "at " << i;
}

// Room 1 with a ladder on its +x side, which room 2 shares.
BoxWorld TwoRooms() {
  BoxWorld world = xorm_test::BuildBoxWorld(
      {{{0, 0, 0}, {256, 256, 64}, 6, 0, xorm_test::kSidePosX}, {{256, 0, 0}, {512, 256, 64}}});
  xorm_test::SetMoves(
      world, {{1, 2, {250, 128, 32}, {262, 128, 32}}, {2, 1, {262, 128, 32}, {250, 128, 32}}});
  return world;
}

TEST_F(DebugDrawTest, PooledLinesStopAtTheLimitAndStartAgainAfterAClear) {
  Load(TwoRooms());
  const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  for (int i = 0; i < 1025; ++i) AAS_DebugLine(a, b, 2);
  EXPECT_EQ(Taken(kReserve).size(), 1024u);
  EXPECT_EQ(Taken(kPlace).size(), 1024u);
  calls.clear();
  AAS_ClearShownDebugLines();
  EXPECT_EQ(Taken(kRelease).size(), 1024u);
  EXPECT_EQ(Taken(kRelease).front().number, 1);
  calls.clear();
  // The first entry takes a fresh number again.
  AAS_DebugLine(a, b, 3);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, kReserve);
  EXPECT_EQ(calls[1].kind, kPlace);
  EXPECT_EQ(calls[1].number, calls[0].number);
}

TEST_F(DebugDrawTest, CrossesArrowsAndBoxes) {
  Load(TwoRooms());
  const float p[3] = {10, 20, 30};
  AAS_DrawCross(p, 5, 2);
  const std::vector<std::pair<int, Points>> cross = {
      {2, {15, 20, 30, 5, 20, 30}}, {2, {10, 25, 30, 10, 15, 30}}, {2, {10, 20, 35, 10, 20, 25}}};
  EXPECT_EQ(TakeLines(), cross);
  AAS_ClearShownDebugLines();
  calls.clear();

  // Each line pooled and again permanent: a clear releases only the pooled.
  AAS_DrawPermanentCross(p, 5, 2);
  std::vector<std::pair<int, Points>> twice;
  for (const auto &line : cross) twice.insert(twice.end(), {line, line});
  EXPECT_EQ(Taken(kReserve).size(), 6u);
  EXPECT_EQ(TakeLines(), twice);
  AAS_ClearShownDebugLines();
  EXPECT_EQ(Taken(kRelease).size(), 3u);
  calls.clear();

  struct PlaneCase {
    float normal[3], dist;
    int type;
    Points first, second;
  } planes[] = {
      // Tilted about y: z = (8 - 0.6 x) / 0.8.
      {{0.6f, 0, 0.8f}, 8, 2, {-6, -6, 14.5f, 6, 6, 5.5f}, {6, -6, 5.5f, -6, 6, 14.5f}},
      // x = 5, moved along y and z.
      {{1, 0, 0}, 5, 0, {5, -6, -6, 5, 6, 6}, {5, 6, -6, 5, -6, 6}},
  };
  const float origin[3] = {0, 0, 0};
  for (const PlaneCase &c : planes) {
    AAS_DrawPlaneCross(origin, c.normal, c.dist, c.type, 4);
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, 4);
    ExpectNear(lines[0].second, c.first);
    ExpectNear(lines[1].second, c.second);
    AAS_ClearShownDebugLines();
    calls.clear();
  }

  struct ArrowCase {
    float end[3];
    Points head1, head2;
  } arrows[] = {{{0, 0, 100}, {6, 0, 94}, {-6, 0, 94}},     // straight up: side (6, 0, 0)
                {{10, 0, 0}, {4, -6, 0}, {4, 6, 0}},        // side 6 (dir.y, -dir.x, 0)
                {{0, 0, -50}, {6, 0, -44}, {-6, 0, -44}}};  // straight down
  for (const ArrowCase &c : arrows) {
    AAS_DrawArrow(origin, c.end, 3, 4);
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 3u);
    const Points end(c.end, c.end + 3);
    EXPECT_EQ(lines[0], (std::pair<int, Points>{3, Line({0, 0, 0}, end)}));
    EXPECT_EQ(lines[1].first, 4);
    ExpectNear(lines[1].second, Line(c.head1, end));
    ExpectNear(lines[2].second, Line(c.head2, end));
    AAS_ClearShownDebugLines();
    calls.clear();
  }

  const float at[3] = {100, 200, 300}, mins[3] = {-1, -2, -3}, maxs[3] = {4, 5, 6};
  AAS_ShowBoundingBox(at, mins, maxs);
  const Points b0{99, 198, 297}, b1{104, 198, 297}, b2{104, 205, 297}, b3{99, 205, 297};
  const Points t0{99, 198, 306}, t1{104, 198, 306}, t2{104, 205, 306}, t3{99, 205, 306};
  const std::vector<std::pair<int, Points>> box = {
      {1, Line(b0, b1)}, {1, Line(t0, t1)}, {1, Line(b0, t0)}, {1, Line(b1, b2)},
      {1, Line(t1, t2)}, {1, Line(b1, t1)}, {1, Line(b2, b3)}, {1, Line(t2, t3)},
      {1, Line(b2, t2)}, {1, Line(b3, b0)}, {1, Line(t3, t0)}, {1, Line(b3, t3)}};
  EXPECT_EQ(TakeLines(), box);
}

// The loaded face with the flag, belonging to the area's list.
int FaceOf(int area, int flag) {
  const navArea_t &a = aasworld.areas[area];
  for (int i = 0; i < a.numfaces; ++i) {
    const int face = abs(aasworld.faceindex[a.firstface + i]);
    if (aasworld.faces[face].faceflags & flag) return face;
  }
  return 0;
}

TEST_F(DebugDrawTest, OutOfRangeNumbersAreReportedAndNotDrawn) {
  Load(TwoRooms());
  const int faces = aasworld.numfaces, areas = aasworld.numareas;
  AAS_ShowFace(faces);
  AAS_ShowFace(-1);
  AAS_ShowFacePolygon(faces, 1, 0);
  AAS_ShowArea(-1, 0);
  AAS_ShowArea(areas, 0);
  AAS_ShowAreaPolygons(areas, 1, 0);
  const std::string n = std::to_string(areas);
  EXPECT_EQ(TakePrintText(), "3:facenum " + std::to_string(faces) + " out of range\n" +
                                 "3:facenum -1 out of range\n3:facenum " + std::to_string(faces) +
                                 " out of range\n" + "3:area -1 out of range [0, " + n + "]\n" +
                                 "3:area " + n + " out of range [0, " + n + "]\n" + "3:area " + n +
                                 " out of range [0, " + n + "]\n");
  EXPECT_TRUE(calls.empty());

  // A damaged edge number: that edge is left out, the rest drawn.
  const int floor = FaceOf(1, FACE_GROUND);
  int &entry = aasworld.edgeindex[aasworld.faces[floor].firstedge + 1];
  const int kept = entry;
  entry = 9999;
  AAS_ShowFace(floor);
  entry = kept;
  EXPECT_EQ(TakePrintText(), "3:edgenum 9999 out of range\n");
  EXPECT_EQ(Taken(kPlace).size(), 4u);  // three edges and the normal
}

TEST_F(DebugDrawTest, FacesAndAreas) {
  Load(TwoRooms());
  // The floor of room 1 runs (0,0) (0,256) (256,256) (256,0) at z 0.
  const int floor = FaceOf(1, FACE_GROUND);
  const Points corners[4] = {{0, 0, 0}, {0, 256, 0}, {256, 256, 0}, {256, 0, 0}};
  AAS_ShowFace(floor);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[size_t(i)].first, i + 1);
    // Each edge joins two neighbouring corners, in either direction.
    const Points &p = lines[size_t(i)].second;
    const Points a = Line(corners[i], corners[(i + 1) % 4]),
                 b = Line(corners[(i + 1) % 4], corners[i]);
    EXPECT_TRUE(p == a || p == b) << i;
  }
  const int first = abs(aasworld.edgeindex[aasworld.faces[floor].firstedge]);
  const float *v = aasworld.vertexes[aasworld.edges[first].v[0]];
  EXPECT_EQ(lines[4], (std::pair<int, Points>{1, {v[0], v[1], v[2], v[0], v[1], v[2] + 20}}));

  AAS_ShowFacePolygon(floor, 2, 0);
  AAS_ShowFacePolygon(floor, 2, 1);
  auto polygons = TakePolygons();
  ASSERT_EQ(polygons.size(), 2u);
  Points forward, reversed;
  for (int i = 0; i < 4; ++i) {
    forward.insert(forward.end(), corners[i].begin(), corners[i].end());
    reversed.insert(reversed.end(), corners[3 - i].begin(), corners[3 - i].end());
  }
  EXPECT_EQ(polygons[0], (std::pair<int, Points>{2, forward}));
  EXPECT_EQ(polygons[1], (std::pair<int, Points>{2, reversed}));

  // A box has 12 distinct edges; ground faces only keeps the floor and the
  // ladder side, which share one edge.
  AAS_ShowArea(1, 0);
  lines = TakeLines();
  ASSERT_EQ(lines.size(), 12u);
  const int colors[4] = {1, 3, 2, 4};
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].first, colors[i % 4]);
  AAS_ClearShownDebugLines();
  calls.clear();
  AAS_ShowArea(1, 1);
  EXPECT_EQ(TakeLines().size(), 7u);
  AAS_ClearShownDebugLines();
  calls.clear();
  AAS_ShowArea(2, 1);
  EXPECT_EQ(TakeLines().size(), 7u);  // the ladder face is room 2's too

  // Room 1 lies behind the ladder face (its front is room 2): flipped.
  const int ladder = FaceOf(1, FACE_LADDER);
  ASSERT_EQ(aasworld.faces[ladder].frontarea, 2);
  AAS_ShowFacePolygon(ladder, 5, 1);
  const Points ladderFlipped = TakePolygons().at(0).second;
  AAS_ShowAreaPolygons(1, 5, 1);
  polygons = TakePolygons();
  ASSERT_EQ(polygons.size(), 2u);
  for (const auto &polygon : polygons) EXPECT_EQ(polygon.first, 5);
  EXPECT_TRUE(polygons[0].second == forward || polygons[1].second == forward);
  EXPECT_TRUE(polygons[0].second == ladderFlipped || polygons[1].second == ladderFlipped);
  AAS_ShowAreaPolygons(1, 5, 0);
  EXPECT_EQ(TakePolygons().size(), 6u);

  AAS_ClearShownPolygons();
  EXPECT_EQ(Taken(kDropPolygon).size(), 2u + 2u + 6u + 1u);
  calls.clear();
  AAS_ClearShownPolygons();
  EXPECT_TRUE(calls.empty());
}

TEST_F(DebugDrawTest, AFaceOfMoreThan128EdgesIsNotAPolygon) {
  Load(TwoRooms());
  const int floor = FaceOf(1, FACE_GROUND);
  navFace_t &face = aasworld.faces[floor];
  const navFace_t kept = face;
  int32_t *const index = aasworld.edgeindex;
  const int size = aasworld.edgeindexsize;
  // 129 entries, each the face's first edge.
  std::vector<int32_t> long_index(129, index[face.firstedge]);
  aasworld.edgeindex = long_index.data();
  aasworld.edgeindexsize = 129;
  face.firstedge = 0;
  face.numedges = 129;
  AAS_ShowFacePolygon(floor, 1, 0);
  EXPECT_TRUE(calls.empty());
  face.numedges = 128;
  AAS_ShowFacePolygon(floor, 1, 0);
  EXPECT_EQ(TakePolygons().at(0).second.size(), 128u * 3);
  aasworld.edgeindex = index;
  aasworld.edgeindexsize = size;
  face = kept;
}

// Three rooms in a row (2 in the middle) and a long room north of them
// whose floor lies 100 lower, for the jumps and drops; room 2 has three
// moves.
BoxWorld JumpRooms() {
  BoxWorld world = xorm_test::BuildBoxWorld({{{0, 0, 0}, {256, 256, 64}},
                                             {{256, 0, 0}, {512, 256, 64}},
                                             {{512, 0, 0}, {768, 256, 64}},
                                             {{0, 400, -100}, {768, 656, 64}}});
  xorm_test::SetMoves(world, {{2, 1, {262, 128, 32}, {250, 128, 32}},
                              {2, 3, {506, 128, 32}, {518, 128, 32}},
                              {2, 4, {384, 250, 32}, {384, 500, -68}},
                              {1, 2, {250, 128, 32}, {262, 128, 32}},
                              {3, 2, {518, 128, 32}, {506, 128, 32}},
                              {4, 2, {384, 500, -68}, {384, 250, 32}}});
  return world;
}

TEST_F(DebugDrawTest, ReachabilitiesByType) {
  struct Case {
    int type;
    bool path, runup;
  } cases[] = {{TRAVEL_WALK, false, false},
               {TRAVEL_JUMP, true, true},
               {TRAVEL_WALKOFFLEDGE, true, false},
               {TRAVEL_JUMPPAD, true, false}};
  Load(JumpRooms());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    navReach_t reach = aasworld.reachability[aasworld.areasettings[2].firstreachablearea + 2];
    ASSERT_EQ(reach.areanum, 4);
    reach.traveltype = c.type;
    if (c.type == TRAVEL_JUMPPAD) {
      reach.edgenum = 100;  // horizontal speed
      reach.facenum = 300;  // vertical speed
    }
    AAS_ShowReachability(&reach);
    auto polygons = Taken(kPolygon);
    ASSERT_EQ(polygons.size(), 1u);  // room 4's floor
    EXPECT_EQ(polygons[0].color, 5);
    for (size_t k = 2; k < polygons[0].points.size(); k += 3)
      EXPECT_EQ(polygons[0].points[k], -100);
    auto lines = TakeLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], (std::pair<int, Points>{3, {384, 250, 32, 384, 500, -68}}));
    EXPECT_EQ(lines[1].first, 4);
    EXPECT_EQ(lines[2].first, 4);
    const size_t crossLines = c.runup ? 3 : 0;
    if (!c.path) {
      EXPECT_EQ(lines.size(), 3u);
    } else {
      ASSERT_GT(lines.size(), 3 + crossLines);
      // The simulated path starts where the move does.
      EXPECT_EQ(lines[3].second[0], 384);
      EXPECT_EQ(lines[3].second[1], 250);
      EXPECT_NEAR(lines[3].second[2], 32, 0.5f);
    }
    if (c.runup) {
      float runup[3];
      AAS_JumpRunUpPoint(&reach, runup);
      const size_t at = lines.size() - 3;
      for (int axis = 0; axis < 3; ++axis) {
        Points a(runup, runup + 3), b(runup, runup + 3);
        a[size_t(axis)] += 4;
        b[size_t(axis)] -= 4;
        EXPECT_EQ(lines[at + size_t(axis)], (std::pair<int, Points>{3, Line(a, b)}));
      }
    }
    AAS_ClearShownDebugLines();
    AAS_ClearShownPolygons();
    calls.clear();
  }
  TakePrints();
}

TEST_F(DebugDrawTest, ReachableAreasTakeTurnsOverNavigationTime) {
  Load(JumpRooms());
  const int first = aasworld.areasettings[2].firstreachablearea;
  ASSERT_EQ(aasworld.areasettings[2].numreachableareas, 3);
  // Frames of 1/8 s from 2 s on: a move is shown until more than 1.5 s
  // have passed, 13 frames, and the first frame changes at once.
  std::vector<int> shown;
  for (int frame = 0; frame < 13 * 4; ++frame) {
    aasworld.time = 2 + float(frame) / 8;
    AAS_ShowReachableAreas(2);
    auto lines = TakeLines();
    ASSERT_GE(lines.size(), 3u);
    int target = 0;
    for (int r = 0; r < 3; ++r) {
      const navReach_t &reach = aasworld.reachability[first + r];
      const Points arrow = {reach.start[0], reach.start[1], reach.start[2],
                            reach.end[0],   reach.end[1],   reach.end[2]};
      if (lines[0].second == arrow) target = reach.areanum;
    }
    shown.push_back(target);
    AAS_ClearShownDebugLines();
    AAS_ClearShownPolygons();
    calls.clear();
  }
  std::vector<int> want;
  for (int turn = 0; turn < 4; ++turn)
    want.insert(want.end(), 13, aasworld.reachability[first + turn % 3].areanum);
  EXPECT_EQ(shown, want);
  EXPECT_EQ(TakePrintText(), "1:\n1:\n1:\n1:\n");

  // Another area starts again from its first move; one without moves
  // shows nothing.
  aasworld.time = 20;
  AAS_ShowReachableAreas(1);
  EXPECT_EQ(TakeLines().at(0).second, Points({250, 128, 32, 262, 128, 32}));
  aasworld.areasettings[3].numreachableareas = 0;
  AAS_ShowReachableAreas(3);
  EXPECT_TRUE(calls.empty());
  TakePrints();
}

TEST_F(DebugDrawTest, FloodShowsTheReachableAreasOfTheCluster) {
  // 1 and 2 make one room, 3 is a doorway (a portal) to 4, and 5 lies far
  // off, joined to 2 by moves alone; 6, a view portal and so a cluster
  // portal as well, leads on to 7.
  BoxWorld world = xorm_test::BuildBoxWorld(
      {xorm_test::RoomBox(0, 128), xorm_test::RoomBox(128, 256),
       xorm_test::RoomBox(256, 288, 0, 256, 6, AREACONTENTS_CLUSTERPORTAL),
       xorm_test::RoomBox(288, 544), xorm_test::RoomBox(1000, 1256),
       xorm_test::RoomBox(1000, 1256, 256, 512, 6, AREACONTENTS_VIEWPORTAL),
       xorm_test::RoomBox(1000, 1256, 512, 768)});
  std::vector<xorm_test::NavMove> moves;
  auto both = [&](int a, int b) {
    moves.push_back({a, b, {}, {}});
    moves.push_back({b, a, {}, {}});
  };
  both(1, 2);
  both(2, 3);
  both(3, 4);
  both(2, 5);
  both(5, 6);
  both(6, 7);
  xorm_test::SetMoves(world, moves);
  // Without ground no other area is taken for a portal.
  for (auto &settings : world.spec.settings) settings.flags &= ~AREA_GROUNDED;
  Load(world);
  ASSERT_NE(aasworld.areasettings[3].contents & AREACONTENTS_VIEWPORTAL, 0);
  ASSERT_EQ(AAS_AreaCluster(5), AAS_AreaCluster(1));
  const float point[3] = {64, 128, 32};
  AAS_FloodAreas(point);
  auto polygons = TakePolygons();
  // Each area's floor, in flood order: 1, 2 through its face, 5 through a
  // move.
  const float xs[] = {0, 128, 1000};
  ASSERT_EQ(polygons.size(), 3u);
  for (size_t i = 0; i < polygons.size(); ++i) {
    EXPECT_EQ(polygons[i].first, 1);
    float lowest = 1e9f;
    for (size_t k = 0; k < polygons[i].second.size(); k += 3)
      lowest = std::min(lowest, polygons[i].second[k]);
    EXPECT_EQ(lowest, xs[i]) << i;
  }
  // An area of the cluster with the view-portal bit is marked, not shown.
  aasworld.areasettings[5].contents |= AREACONTENTS_VIEWPORTAL;
  AAS_FloodAreas(point);
  EXPECT_EQ(TakePolygons().size(), 2u);
  // Outside every area nothing is flooded.
  const float outside[3] = {-500, -500, -500};
  AAS_FloodAreas(outside);
  EXPECT_TRUE(calls.empty());
  TakePrints();
}

}  // namespace
