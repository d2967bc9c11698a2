// Move states and the route-following step: handles and records, following
// a route through a row of rooms with a kinematic body, the reachability
// choice with its avoid lists, failures and messages, steps in the air, and
// the geometry the choice rests on.
#include <cmath>
#include <cstring>

#include "support/move_host.h"

namespace {

using xorm_test::BoxVec;
using xorm_test::BoxWorld;
using xorm_test::KinematicBody;
using xorm_test::MoveMap;
using xorm_test::NavBoxSpec;
using xorm_test::NavMove;
using xorm_test::RoomBox;

constexpr int kTeamWalk = TRAVEL_WALK | TRAVELFLAG_NOTTEAM1;
constexpr int kRowFlags = xorm_test::kWalkFlags | TFL_NOTTEAM1;
constexpr int kBobbingModel = 1;
constexpr int kBlockerModel = 2;

std::vector<NavBoxSpec> RowBoxes() {
  std::vector<NavBoxSpec> boxes;
  for (int i = 0; i < 5; ++i) boxes.push_back(RoomBox(256.f * float(i), 256.f * float(i + 1)));
  return boxes;
}

// Five rooms in a row (areas 1 to 5) joined by walks both ways. Area 1 has
// two walks into area 2 with the same route time to anything beyond; the
// walk from 3 into 4 is one that team 1 may not use.
BoxWorld RowWorld(std::vector<NavMove> extra = {}) {
  BoxWorld world = xorm_test::BuildBoxWorld(RowBoxes());
  std::vector<NavMove> moves = {
      {1, 2, {250, 64, 0}, {262, 64, 0}},     {1, 2, {250, 192, 0}, {262, 192, 0}},
      {2, 1, {262, 128, 0}, {250, 128, 0}},   {2, 3, {506, 128, 0}, {518, 128, 0}},
      {3, 2, {518, 128, 0}, {506, 128, 0}},   {3, 4, {762, 128, 0}, {774, 128, 0}, kTeamWalk},
      {4, 3, {774, 128, 0}, {762, 128, 0}},   {4, 5, {1018, 128, 0}, {1030, 128, 0}},
      {5, 4, {1030, 128, 0}, {1018, 128, 0}},
  };
  moves.insert(moves.end(), extra.begin(), extra.end());
  xorm_test::SetMoves(world, moves);
  return world;
}

// The row's map: a floor under each room, a "func_bobbing" model (*1) with
// no reachability of its own, a plain block (*2), and a door whose model
// number is out of range.
xorm_test::MapWriter RowMap() {
  MoveMap map;
  map.models = {{{-32, -32, -16}, {32, 32, 0}}, {{-8, -32, -24}, {8, 32, 40}}};
  map.entities = {{{"classname", "func_bobbing"}, {"model", "*1"}},
                  {{"classname", "func_door"}, {"model", "*300"}}};
  return map.Build(RowBoxes());
}

class MoveStateTest : public xorm_test::MoveHost {
 protected:
  void LoadRow(std::vector<NavMove> extra = {}) { LoadWorlds(RowMap(), RowWorld(extra)); }
  static KinematicBody BodyAt(float x, float y, float z = 0.125f) {
    KinematicBody body;
    body.origin[0] = x;
    body.origin[1] = y;
    body.origin[2] = z;
    return body;
  }
  static int FirstReach(int area) { return aasworld.areasettings[area].firstreachablearea; }
  // A step whose result starts as the caller's record.
  moveresult_t StepFrom(int handle, const botgoal_t *goal, moveresult_t result,
                        int travelflags = kRowFlags) {
    Call(103, {Word(&result), handle, Word(goal), travelflags});
    return result;
  }
  static moveresult_t Marked() {
    moveresult_t r;
    memset(&r, 0x5A, sizeof(r));
    return r;
  }
  static bool Cleared(const moveresult_t &r) {
    return !r.failure && !r.type && !r.blocked && !r.blockentity && !r.traveltype && !r.flags;
  }
};

// ---- Handles and records ----

TEST_F(MoveStateTest, HandlesAndRecords) {
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  TakePrints();
  for (int i = 1; i <= MAX_MOVESTATES; ++i) ASSERT_EQ(NewState(), i);
  EXPECT_EQ(NewState(), 0);
  EXPECT_EQ(TakePrintText(), "");
  Call(111, {7});
  EXPECT_EQ(NewState(), 7);
  Call(111, {9});

  const struct {
    int handle;
    const char *message;
  } bad[] = {{0, "4:move state handle 0 out of range\n"},
             {65, "4:move state handle 65 out of range\n"},
             {9, "4:invalid move state 9\n"}};
  for (const auto &b : bad) {
    SCOPED_TRACE(b.handle);
    botgoal_t goal{};
    moveresult_t r = StepFrom(b.handle, &goal, Marked());
    EXPECT_TRUE(Cleared(r));
    EXPECT_EQ(r.weapon, Marked().weapon);  // what the caller passed stays
    EXPECT_EQ(TakePrintText(), b.message);
    Call(102, {b.handle});
    EXPECT_EQ(TakePrintText(), b.message);
  }

  // The record is copied; of the move flags only the game's five follow it.
  movestate_t &ms = State(3);
  ms.moveflags = 0x3FF;
  KinematicBody body = BodyAt(1, 2, 3);
  body.velocity[0] = 4;
  body.viewangles[1] = 90;
  body.entity = 12;
  body.client = 5;
  body.presence = PRESENCE_CROUCH;
  body.flags = MFL_ONGROUND | MFL_GRAPPLEPULL | MFL_BARRIERJUMP;
  Prepare(3, body);
  EXPECT_EQ(ms.moveflags, 0x3FF & ~(MFL_TELEPORTED | MFL_WATERJUMP | MFL_WALK));
  ms.moveflags = 0;
  body.flags = MFL_TELEPORTED | MFL_WATERJUMP | MFL_WALK;
  Prepare(3, body);
  EXPECT_EQ(ms.moveflags, MFL_TELEPORTED | MFL_WATERJUMP | MFL_WALK);
  EXPECT_EQ(ms.origin[2], 3);
  EXPECT_EQ(ms.velocity[0], 4);
  EXPECT_EQ(ms.viewoffset[2], 26);
  EXPECT_EQ(ms.viewangles[1], 90);
  EXPECT_EQ(ms.entitynum, 12);
  EXPECT_EQ(ms.client, 5);
  EXPECT_FLOAT_EQ(ms.thinktime, 0.05f);
  EXPECT_EQ(ms.presencetype, PRESENCE_CROUCH);

  // 32 avoid spots; the 33rd is dropped and type 0 empties the list.
  for (int i = 0; i < 33; ++i) {
    const float spot[3] = {float(i), 0, 0};
    Call(113, {3, Word(spot), Word(10.0f), 2});
  }
  EXPECT_EQ(ms.numavoidspots, MAX_AVOIDSPOTS);
  EXPECT_EQ(ms.avoidspots[31].origin[0], 31);
  EXPECT_EQ(ms.avoidspots[31].radius, 10);
  Call(113, {3, Word(body.origin), Word(10.0f), 0});
  EXPECT_EQ(ms.numavoidspots, 0);

  // The last avoided reachability: tries fall only while its time is set.
  ms.avoidreach = 4;
  ms.avoidreachtime = 5;
  ms.avoidreachtries = 3;
  Call(106, {3});
  EXPECT_EQ(ms.avoidreachtime, 0);
  EXPECT_EQ(ms.avoidreachtries, 2);
  Call(106, {3});
  ms.avoidreachtime = -1;
  Call(106, {3});
  EXPECT_EQ(ms.avoidreachtries, 2);
  EXPECT_EQ(ms.avoidreachtime, -1);
  Call(105, {3});
  EXPECT_EQ(ms.avoidreach + ms.avoidreachtries, 0);
  EXPECT_EQ(ms.avoidreachtime, 0);
  Call(102, {3});
  const movestate_t zero{};
  EXPECT_EQ(memcmp(&ms, &zero, sizeof(ms)), 0);
  EXPECT_EQ(TakePrintText(), "");
}

// ---- Following a route ----

TEST_F(MoveStateTest, FollowsTheRowToTheGoal) {
  LoadRow();
  EXPECT_EQ(TakePrintText(), "");
  int h = NewState();
  KinematicBody body = BodyAt(64, 128);
  botgoal_t goal = GoalAt(896, 128, 0.125f);
  ASSERT_EQ(goal.areanum, 4);
  // The two walks out of area 1 take the same time to the goal: the first wins.
  int first = FirstReach(1);
  ASSERT_EQ(AAS_RouteTimeToArea(2, aasworld.reachability[first].end, 4, kRowFlags),
            AAS_RouteTimeToArea(2, aasworld.reachability[first + 1].end, 4, kRowFlags));
  std::vector<int> areas;
  int frames = 0;
  for (; frames < 200 && State(h).areanum != goal.areanum; ++frames) {
    moveresult_t r = Think(h, body, &goal, kRowFlags);
    const movestate_t &ms = State(h);
    if (areas.empty() || areas.back() != ms.areanum) areas.push_back(ms.areanum);
    ASSERT_FALSE(r.failure) << frames;
    if (ms.areanum == goal.areanum) break;
    ASSERT_NE(ms.lastreachnum, 0);
    EXPECT_EQ(r.traveltype, aasworld.reachability[ms.lastreachnum].traveltype);
    if (frames == 0) {
      EXPECT_EQ(ms.lastreachnum, first);
      EXPECT_FLOAT_EQ(ms.reachability_time, Now() - body.thinktime + 5);
    }
    if (ms.areanum == 3) {
      EXPECT_EQ(r.traveltype, kTeamWalk);
    }
  }
  EXPECT_EQ(areas, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(TakePrintText(), "");  // the team walk has its own time limit

  // Inside the goal's area: straight at the goal point, the route forgotten.
  const struct { float x, speed; } walks[] = {{896 - 120, 400}, {896 - 50, 200}, {896 + 2, 0}};
  for (const auto &w : walks) {
    SCOPED_TRACE(w.x);
    State(h).lastreachnum = 9;
    body = BodyAt(w.x, 128);
    Prepare(h, body);
    moveresult_t r = Step(h, &goal, kRowFlags);
    actioninput_t input = TakeInput(body.client);
    EXPECT_EQ(r.traveltype, TRAVEL_WALK);
    EXPECT_FALSE(r.failure);
    EXPECT_FLOAT_EQ(input.speed, w.speed);
    EXPECT_FLOAT_EQ(input.dir[0], w.x < 896 ? 1 : -1);
    EXPECT_FLOAT_EQ(r.movedir[0], input.dir[0]);
    EXPECT_EQ(State(h).lastreachnum, 0);
    EXPECT_EQ(State(h).lastareanum, 0);
    EXPECT_EQ(State(h).lastgoalareanum, 4);
    EXPECT_EQ(State(h).lastorigin[0], w.x);
  }
}

TEST_F(MoveStateTest, AvoidsAReachabilityChosenFiveTimes) {
  LoadRow();
  int h = NewState();
  KinematicBody body = BodyAt(64, 128);
  botgoal_t goals[2] = {GoalAt(896, 128, 0.125f), GoalAt(1152, 128, 0.125f)};
  int first = FirstReach(1), second = first + 1;
  // A new goal area makes each step choose again.
  std::vector<int> chosen;
  for (int i = 0; i < 7; ++i) {
    Prepare(h, body);
    Step(h, &goals[i % 2], kRowFlags);
    TakeInput(body.client);
    chosen.push_back(State(h).lastreachnum);
    Frame(Now() + 0.5f);
  }
  EXPECT_EQ(chosen, (std::vector<int>{first, first, first, first, first, second, second}));
  EXPECT_EQ(State(h).avoidreach, first);
  EXPECT_EQ(State(h).avoidreachtries, 5);
  Frame(State(h).avoidreachtime + 0.5f);
  Prepare(h, body);
  Step(h, &goals[1], kRowFlags);
  EXPECT_EQ(State(h).lastreachnum, first);
  EXPECT_EQ(State(h).avoidreachtries, 1);
}

TEST_F(MoveStateTest, BlockedStepsGiveUpTheReachabilityEarlier) {
  LoadRow();
  int h = NewState();
  botgoal_t goal = GoalAt(896, 128, 0.125f);
  // A block in the way to the first walk's start.
  PlaceMover(5, kBlockerModel, {88, 64, 0});
  KinematicBody body = BodyAt(64, 64);
  Prepare(h, body);
  moveresult_t r = Step(h, &goal, kRowFlags);
  EXPECT_EQ(r.blocked, 1);
  EXPECT_EQ(r.blockentity, 5);
  EXPECT_FLOAT_EQ(State(h).reachability_time, Now() + 5 - 10 * body.thinktime);
  EXPECT_EQ(State(h).lastorigin[0], 64);

  // Standing on the bobbing platform, which has no reachability, ends the
  // step before any reachability is looked at.
  Store("bot_developer", "1");
  botDeveloper = 1;
  PlaceMover(6, kBobbingModel, {640, 128, -20});
  body = BodyAt(640, 128, 4.125f);
  State(h).reachability_time = 3;
  Prepare(h, body);
  r = Step(h, &goal, kRowFlags);
  EXPECT_EQ(r.blocked, 1);
  EXPECT_EQ(r.blockentity, 6);
  EXPECT_EQ(r.flags, MRF_ONOBSTACLE);
  EXPECT_FALSE(r.failure);
  EXPECT_EQ(State(h).reachability_time, 3);
  EXPECT_EQ(TakePrintText(), "1:client 0: on func_bobbing without reachability\n");

  // A model number beyond the mover table is no mover either.
  State(h).lastorigin[0] = 0;
  aasworld.entities[6].i.modelindex = 300;
  r = Step(h, &goal, kRowFlags);
  EXPECT_EQ(r.blocked, 1);
  EXPECT_EQ(r.blockentity, 6);
  EXPECT_EQ(r.flags, MRF_ONOBSTACLE);
  EXPECT_EQ(State(h).lastorigin[0], 0);
  EXPECT_EQ(TakePrintText(), "");
}

// ---- Failures and messages ----

TEST_F(MoveStateTest, FailuresAndMessages) {
  // The door's model "*300" is reported when the map's movers are sorted.
  LoadCollisionWorld(RowMap());
  dir().Write(std::string("base/") + kGameDir + "/maps/m.aas", BuildNavFile(RowWorld().spec));
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  TakePrints();
  ASSERT_EQ(Call(131, {Word("m")}), 0);
  EXPECT_NE(TakePrintText().find("1:entity func_door model number out of range\n"),
            std::string::npos);
  EXPECT_EQ(BotMoverKind(kBobbingModel), MOVER_BOBBING);
  Frame(1);
  TakePrints();

  int h = NewState();
  botgoal_t goal = GoalAt(896, 128, 0.125f);
  KinematicBody body = BodyAt(64, 128);
  Prepare(h, body);
  moveresult_t r = Step(h, nullptr, kRowFlags);
  EXPECT_EQ(r.failure, 1);

  // A client number beyond the input records moves nothing and nobody.
  KinematicBody stranger = body;
  stranger.client = 1000;
  Prepare(h, stranger);
  r = Step(h, &goal, kRowFlags);
  EXPECT_FALSE(r.failure);
  EXPECT_EQ(r.traveltype, TRAVEL_WALK);
  for (int client : {0, 63}) EXPECT_FLOAT_EQ(TakeInput(client).speed, 0) << client;

  // No reachability area anywhere near.
  Prepare(h, BodyAt(5000, 5000));
  r = Step(h, &goal, kRowFlags);
  EXPECT_EQ(r.failure, 1);
  EXPECT_EQ(r.type, MRT_NO_AREA);
  EXPECT_EQ(r.blocked, 1);
  EXPECT_EQ(r.blockentity, 0);

  // A goal area from the module beyond the world's areas has no route.
  for (int area : {-1, aasworld.numareas, 1 << 30}) {
    botgoal_t far = goal;
    far.areanum = area;
    Prepare(h, body);
    r = Step(h, &far, kRowFlags);
    EXPECT_EQ(r.failure, 1) << area;
    EXPECT_EQ(r.traveltype, 0) << area;
  }

  // Avoid spots on both walks out of area 1.
  for (float y : {64.f, 192.f}) {
    const float spot[3] = {250, y, 0};
    Call(113, {h, Word(spot), Word(30.0f), 2});
  }
  Prepare(h, body);
  r = Step(h, &goal, kRowFlags);
  EXPECT_EQ(r.failure, 1);
  EXPECT_EQ(r.flags, MRF_AVOIDSPOT);
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(MoveStateTest, ReservedTravelTypesHaveNoHandler) {
  // A quicker move of a reserved type out of area 5 toward area 4.
  LoadRow({{5, 4, {1030, 100, 0}, {1018, 100, 0}, TRAVEL_RAMPJUMP, 1}});
  int h = NewState();
  botgoal_t goal = GoalAt(896, 128, 0.125f);
  Prepare(h, BodyAt(1152, 100));
  moveresult_t r = Step(h, &goal, kRowFlags | TFL_RAMPJUMP);
  EXPECT_EQ(aasworld.reachability[State(h).lastreachnum].traveltype, TRAVEL_RAMPJUMP);
  EXPECT_EQ(TakePrintText(),
            "3:travel type 16 not implemented yet\n4:travel type 16 not implemented yet\n");
  EXPECT_FALSE(r.failure);
  EXPECT_FALSE(r.blocked);
  EXPECT_EQ(r.flags, 0);
  EXPECT_FLOAT_EQ(TakeInput(0).speed, 0);  // nothing moved
}

// ---- In the air ----

// Jump pad areas: J (1) with two jump pads and a walk, K (2) with only a
// walk; the landing areas L (3) and M (4); the goal room G (5).
BoxWorld JumpPadWorld() {
  BoxWorld world = xorm_test::BuildBoxWorld({RoomBox(0, 256, 0, 256, 6, AREACONTENTS_JUMPPAD),
                                             RoomBox(256, 512, 0, 256, 6, AREACONTENTS_JUMPPAD),
                                             RoomBox(0, 256, 256, 512), RoomBox(256, 512, 256, 512),
                                             RoomBox(512, 768)});
  xorm_test::SetMoves(world, {{1, 3, {128, 128, 0}, {128, 300, 0}, TRAVEL_JUMPPAD},
                              {1, 2, {250, 128, 0}, {262, 128, 0}},
                              {1, 4, {128, 128, 0}, {300, 300, 0}, TRAVEL_JUMPPAD},
                              {2, 5, {506, 128, 0}, {518, 128, 0}},
                              {3, 1, {128, 262, 0}, {128, 250, 0}},
                              {4, 2, {300, 262, 0}, {300, 250, 0}}});
  return world;
}

TEST_F(MoveStateTest, StepsInTheAir) {
  std::vector<NavBoxSpec> floors = {RoomBox(0, 768)};
  Store("bot_developer", "1");
  LoadWorlds(MoveMap().Build(floors), JumpPadWorld());
  int h = NewState();
  botgoal_t goal = GoalAt(640, 128, 0.125f);
  // Rising over J: no route by jump pads alone, so J's last jump pad.
  KinematicBody body = BodyAt(100, 128, 50);
  body.flags = 0;
  body.velocity[2] = 100;
  Prepare(h, body);
  moveresult_t prior = Marked();
  moveresult_t r = StepFrom(h, &goal, prior);
  EXPECT_EQ(State(h).lastreachnum, FirstReach(1) + 2);
  EXPECT_EQ(State(h).lastareanum, 1);
  EXPECT_EQ(r.traveltype, TRAVEL_JUMPPAD);
  EXPECT_EQ(r.weapon, 0);  // the finish handler's whole result
  EXPECT_FALSE(r.failure);
  EXPECT_EQ(TakePrintText(), "");

  // Over K, which has no jump pad of its own.
  State(h).lastreachnum = 0;
  body.origin[0] = 384;
  Prepare(h, body);
  r = StepFrom(h, &goal, Marked());
  EXPECT_TRUE(Cleared(r));
  EXPECT_EQ(TakePrintText(), "1:client 0 didn't find jumppad reachability\n");

  // Over a room without jump pads nothing is found and nothing said.
  body.origin[0] = 640;
  Prepare(h, body);
  r = StepFrom(h, &goal, Marked());
  EXPECT_TRUE(Cleared(r));
  EXPECT_EQ(TakePrintText(), "");
}

// ---- Geometry ----

TEST(MoveGeometry, SegmentDistanceSquared) {
  const struct {
    const char *name;
    float point[3], start[3], end[3], expected;
  } cases[] = {
      {"before the start", {-10, 5, 0}, {0, 0, 0}, {10, 0, 0}, 125},
      {"past the end, on the first such axis", {20, 30, 0}, {0, 0, 0}, {10, 10, 0}, 500},
      {"past the end on y", {3, 15, 0}, {0, 0, 0}, {0, 10, 0}, 34},
      {"above the middle, as far from both ends", {5, 4, 0}, {0, 0, 0}, {10, 0, 0}, 16},
      {"inside", {2, 3, 4}, {0, 0, 0}, {10, 0, 0}, 25},
  };
  for (const auto &c : cases)
    EXPECT_FLOAT_EQ(BotSegmentDistanceSquared(c.point, c.start, c.end), c.expected) << c.name;
}

TEST(MoveGeometry, AngleDifferenceAcrossTheWrap) {
  const float cases[][3] = {{170, -170, -20}, {-170, 170, 20}, {10, 20, -10},
                            {20, 10, 10},     {180, -180, 0},  {-90, 90, -180}};
  for (const auto &c : cases) EXPECT_FLOAT_EQ(BotAngleDifference(c[0], c[1]), c[2]) << c[0];
}

TEST(MoveGeometry, ReachNearAvoidSpotByTravelType) {
  // The spot lies beside the reachability's own segment, not beside the way
  // from the origin to its start.
  navReach_t reach{};
  reach.start[0] = 100;
  reach.end[0] = 200;
  const float origin[3] = {0, 0, 0};
  moveavoid_t spot = {{150, 10, 0}, 20, 3};
  const int segmentTested[] = {0,
                               TRAVEL_INVALID,
                               TRAVEL_WALK,
                               TRAVEL_CROUCH,
                               TRAVEL_BARRIERJUMP,
                               TRAVEL_LADDER,
                               TRAVEL_SWIM,
                               TRAVEL_WATERJUMP,
                               TRAVEL_DOUBLEJUMP,
                               TRAVEL_RAMPJUMP,
                               TRAVEL_STRAFEJUMP,
                               25,
                               TRAVEL_WALK | TRAVELFLAG_NOTTEAM2};
  const int notTested[] = {TRAVEL_JUMP,        TRAVEL_WALKOFFLEDGE,
                           TRAVEL_TELEPORT,    TRAVEL_ELEVATOR,
                           TRAVEL_ROCKETJUMP,  TRAVEL_BFGJUMP,
                           TRAVEL_GRAPPLEHOOK, TRAVEL_JUMPPAD,
                           TRAVEL_FUNCBOB,     TRAVEL_JUMP | TRAVELFLAG_NOTTEAM1};
  for (int type : segmentTested) {
    reach.traveltype = type;
    EXPECT_EQ(BotReachNearAvoidSpot(origin, &reach, &spot, 1), 3) << type;
  }
  for (int type : notTested) {
    reach.traveltype = type;
    EXPECT_EQ(BotReachNearAvoidSpot(origin, &reach, &spot, 1), 0) << type;
  }
  // Any reachability passes close to a spot on the way to its start.
  moveavoid_t onTheWay = {{50, 5, 0}, 20, 4};
  EXPECT_EQ(BotReachNearAvoidSpot(origin, &reach, &onTheWay, 1), 4);

  reach.traveltype = TRAVEL_WALK;
  const moveavoid_t elsewhere = {{150, 500, 0}, 20, 2};
  const moveavoid_t lastWins[] = {spot, onTheWay, elsewhere};
  EXPECT_EQ(BotReachNearAvoidSpot(origin, &reach, lastWins, 3), 4);
  moveavoid_t always = spot;
  always.type = 1;
  const moveavoid_t firstAlways[] = {always, onTheWay};
  EXPECT_EQ(BotReachNearAvoidSpot(origin, &reach, firstAlways, 2), 1);
  EXPECT_EQ(BotReachNearAvoidSpot(origin, &reach, firstAlways, 0), 0);
}

TEST_F(MoveStateTest, NearestReachableArea) {
  // A (1) and B (2) with a 5-unit wall between, C (3) without reachabilities.
  BoxWorld world =
      xorm_test::BuildBoxWorld({RoomBox(0, 256), RoomBox(261, 517), RoomBox(1000, 1256)});
  xorm_test::SetMoves(world,
                      {{1, 2, {250, 128, 0}, {267, 128, 0}}, {2, 1, {267, 128, 0}, {250, 128, 0}}});
  LoadWorlds(MoveMap().Build({}), world);
  const struct {
    const char *name;
    float point[3];
    int area;
  } cases[] = {
      {"in an area with reachabilities", {100, 128, 10}, 1},
      {"2 below its floor: the line up", {100, 128, -2}, 1},
      {"6 below its floor: the search upward", {400, 128, -6}, 2},
      {"in the wall: the nearer entry point", {257.5f, 128, 32}, 1},
      {"under an area without reachabilities", {1100, 128, -6}, 3},
      {"in an area without reachabilities", {1100, 128, 10}, 3},
      {"nothing near", {5000, 128, 32}, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(BotNearestReachableArea(c.point), c.area) << c.name;
  EXPECT_EQ(TakePrintText(), "");
}

}  // namespace
