// Travel handlers for walking, jumping and swimming, called directly with a
// move state and a reachability over the "obstacles" world, the input
// record read back as the game takes it; and the helpers they share.
#include <cmath>
#include <cstring>

#include "support/move_host.h"

namespace {

using xorm_test::BoxVec;
using xorm_test::BoxWorld;
using xorm_test::MoveMap;
using xorm_test::NavBoxSpec;

// Written out as numbers instead of taken from a header, so a case fails if a bit of the input
// record changes its value. The tests compare actionflags as a whole: an extra bit fails a case
// just as a missing one does.
constexpr uint32_t kJump = 0x10, kMoveUp = 0x20, kCrouch = 0x80, kForward = 0x200;
constexpr uint32_t kDelayedJump = 0x8000, kWalk = 0x80000;

// Boxes of body origins:
//   1 A: the main floor; 2 B: the air beyond its east edge, 3 C: 64 units
//   further down (a ledge at x = 256);
//   4 D1 and 5 D2 above it: a floor north of A, and 6 E: a floor 24 units
//   higher east of it (a barrier at x = 256);
//   7 F: a tunnel only a crouching body fits; 8 G: a ladder shaft with
//   its ladder on the east side; 9 W: a pool.
std::vector<NavBoxSpec> ObstacleBoxes() {
  // Position decides the area number, counted from 1. A box inserted anywhere but at the end
  // shifts the numbers after it, and both the enum below and the reachabilities that name an area
  // must follow.
  return {
      {{0, 0, 0}, {256, 256, 64}},
      {{256, 0, 0}, {512, 256, 64}},
      {{256, 0, -64}, {512, 256, 0}},
      {{0, 256, 0}, {256, 512, 24}},
      {{0, 256, 24}, {256, 512, 64}},
      {{256, 256, 24}, {512, 512, 64}},
      {{-256, 0, 0}, {0, 256, 16}, PRESENCE_CROUCH},
      {{1000, 0, 0}, {1032, 256, 256}, 6, 0, xorm_test::kSidePosX},
      {{2000, 0, -128}, {2256, 256, 0}, 6, AREACONTENTS_WATER},
  };
}
// Starts at 1 to match the area numbers, so SetUp takes 1 off to index the vector: kW is 9 and its
// box is boxes[8].
enum { kA = 1, kB, kC, kD1, kD2, kE, kF, kG, kW };

// Fixture with one loaded world and one move state. Bot hands out the state behind handle_, so a
// reference kept from an earlier call still names the current state after a second call;
// ViewAngles, SharedHelpers and BlockersInTheWay rely on that.
class MoveTravelTest : public xorm_test::MoveHost {
 protected:
  void SetUp() override {
    MoveHost::SetUp();
    std::vector<NavBoxSpec> boxes = ObstacleBoxes();
    std::vector<NavBoxSpec> floors;
    // B and D2 are open air above C and D1: areas to the navigation world, but no floors for the
    // collision map. A floor under B would close the drop at x = 256 that the gap and ledge cases
    // need.
    for (int area : {kA, kC, kD1, kE, kF, kG, kW}) floors.push_back(boxes[size_t(area - 1)]);
    MoveMap map;
    // The water goes down to -200 although W ends at -128, because W bounds body origins and a
    // body reaches below its origin.
    map.water = {{{2000, 0, -200}, {2256, 256, 0}}};
    BoxWorld world = xorm_test::BuildBoxWorld(boxes);
    LoadWorlds(map.Build(floors), world);
    // Made once the worlds are in place; BlockersInTheWay keeps the same order when it loads a
    // world of its own.
    handle_ = NewState();
  }
  movestate_t &Bot(const BoxVec &origin, int moveflags = 0) {
    return FreshState(handle_, origin, moveflags);
  }
  // The area is the one the reachability leads into. It matters to the crouch-only walk, which
  // passes F, a PRESENCE_CROUCH box, and so expects kCrouch on top of a plain walk.
  static navReach_t Reach(int type, const BoxVec &start, const BoxVec &end, int area = kB) {
    return MakeReach(type, start, end, area);
  }
  // Compares angles modulo 360, so -71 and 289 count as equal. The half degree added to the
  // difference keeps a match away from the wrap: 359.99 against 0 becomes 360.49, which turns to
  // 0.49 and lies within 0.02 of 0.5. Without it the same pair would compare as 359.99 and fail.
  static void ExpectAngles(const float *got, float pitch, float yaw) {
    auto turn = [](float a) { return std::fmod(std::fmod(a, 360.f) + 360.f, 360.f); };
    EXPECT_NEAR(turn(got[0] - pitch + 0.5f), 0.5f, 0.02f);
    EXPECT_NEAR(turn(got[1] - yaw + 0.5f), 0.5f, 0.02f);
  }
  int handle_ = 0;
};

// Put in dir[0] by rows that give no exact direction; the loop then asks just for a positive x.
constexpr float kNoCheck = 1e9f;

TEST_F(MoveTravelTest, Handlers) {
  // The distance between origin and reach start is what most rows vary. The jump rows start at x =
  // 250: from 130 the bot runs up at speed 200, from 222, 28 short, it takes off with the delayed
  // jump bit, and from 235, 15 short, with the plain one.
  const struct Case {
    const char *name;
    travelHandler_t handler;
    navReach_t reach;
    BoxVec origin;
    int moveflags;
    // The end of a barrier jump depends on it: rising at 300 the handler sends no move, at 100 it
    // steers for the reachability's end at speed 400.
    float velocityZ;
    // Tells the end-jump handler whether a jump was started. Its two rows differ in this value
    // alone: 0 gives no input, 7 gives speed 400 toward the end.
    int jumpreach;
    // Expected: the input's speed, bits and direction, the result's flags.
    float speed;
    uint32_t actions;
    // Usually a unit vector: swimming from (2100, 128, -50) to (2130, 128, -90) is (30, 0, -40)
    // over 50, or (0.6, 0, -0.8). The end of a barrier jump and the jump pad leave the plain
    // difference, 150 - 100 = 50 and 130 - 100 = 30, so these rows must not be normalised.
    BoxVec dir;
    int flags;
  } cases[] = {
      {"walk: the start within 10, on to the end",
       BotRunReachWalk,
       Reach(TRAVEL_WALK, {105, 100, 0}, {130, 140, 0}),
       {100, 100, 0.125f},
       0,
       0,
       0,
       400,
       0,
       {0.6f, 0.8f, 0},
       0},
      {"walk: a gap 40 ahead",
       BotRunReachWalk,
       Reach(TRAVEL_WALK, {250, 128, 0}, {262, 128, 0}),
       {220, 128, 0.125f},
       0,
       0,
       0,
       120,
       0,
       {1, 0, 0},
       0},
      {"walk: a gap 40 ahead, walking",
       BotRunReachWalk,
       Reach(TRAVEL_WALK, {250, 128, 0}, {262, 128, 0}),
       {220, 128, 0.125f},
       MFL_WALK,
       0,
       0,
       60,
       kWalk,
       {1, 0, 0},
       0},
      {"walk: into a crouch-only area",
       BotRunReachWalk,
       Reach(TRAVEL_WALK, {115, 100, 0}, {127, 100, 0}, kF),
       {100, 100, 0.125f},
       0,
       0,
       0,
       400,
       kCrouch,
       {1, 0, 0},
       0},
      {"crouch",
       BotRunReachCrouch,
       Reach(TRAVEL_CROUCH, {110, 100, 0}, {150, 100, 0}),
       {100, 100, 0.125f},
       0,
       0,
       0,
       400,
       kCrouch,
       {1, 0, 0},
       0},
      {"barrier jump: within 9 only jumps",
       BotRunReachBarrierJump,
       Reach(TRAVEL_BARRIERJUMP, {105, 100, 0}, {130, 100, 24}),
       {100, 100, 0.125f},
       0,
       0,
       0,
       0,
       kJump,
       {1, 0, 0},
       0},
      {"barrier jump: at 30",
       BotRunReachBarrierJump,
       Reach(TRAVEL_BARRIERJUMP, {130, 100, 0}, {150, 100, 24}),
       {100, 100, 0.125f},
       0,
       0,
       0,
       180,
       0,
       {1, 0, 0},
       0},
      {"end barrier jump: still rising fast",
       BotEndReachBarrierJump,
       Reach(TRAVEL_BARRIERJUMP, {130, 100, 0}, {150, 100, 24}),
       {100, 100, 20},
       0,
       300,
       0,
       0,
       0,
       {0, 0, 0},
       0},
      {"end barrier jump",
       BotEndReachBarrierJump,
       Reach(TRAVEL_BARRIERJUMP, {130, 100, 0}, {150, 100, 24}),
       {100, 100, 20},
       0,
       100,
       0,
       400,
       0,
       {50, 0, 0},
       0},
      {"jump: the run-up",
       BotRunReachJump,
       Reach(TRAVEL_JUMP, {250, 128, 0}, {346, 128, 0}),
       {130, 128, 0.125f},
       0,
       0,
       0,
       200,
       0,
       {1, 0, 0},
       0},
      {"jump: a long run-up",
       BotRunReachJump,
       Reach(TRAVEL_JUMP, {250, 128, 0}, {346, 128, 0}),
       {20, 128, 0.125f},
       0,
       0,
       0,
       400,
       0,
       {1, 0, 0},
       0},
      {"jump: taking off",
       BotRunReachJump,
       Reach(TRAVEL_JUMP, {250, 128, 0}, {346, 128, 0}),
       {235, 128, 0.125f},
       0,
       0,
       0,
       400,
       kJump,
       {1, 0, 0},
       0},
      {"jump: taking off late",
       BotRunReachJump,
       Reach(TRAVEL_JUMP, {250, 128, 0}, {346, 128, 0}),
       {222, 128, 0.125f},
       0,
       0,
       0,
       400,
       kDelayedJump,
       {1, 0, 0},
       0},
      {"end jump: none started",
       BotEndReachJump,
       Reach(TRAVEL_JUMP, {250, 128, 0}, {346, 128, 0}),
       {300, 128, 20},
       0,
       0,
       0,
       0,
       0,
       {0, 0, 0},
       0},
      {"end jump",
       BotEndReachJump,
       Reach(TRAVEL_JUMP, {250, 128, 0}, {346, 128, 0}),
       {300, 128, 20},
       0,
       0,
       7,
       400,
       0,
       {1, 0, 0},
       0},
      {"ladder",
       BotRunReachLadder,
       Reach(TRAVEL_LADDER, {1016, 128, 0}, {1066, 128, 50.125f}),
       {1016, 128, 0.125f},
       0,
       0,
       0,
       0,
       kForward,
       {0.70710678f, 0, 0.70710678f},
       MRF_MOVEMENTVIEW},
      {"walk off a short ledge: near",
       BotRunReachWalkOffLedge,
       Reach(TRAVEL_WALKOFFLEDGE, {256, 128, 0}, {266, 128, -64}, kC),
       {226, 128, 0.125f},
       0,
       0,
       0,
       100,
       0,
       {1, 0, 0},
       0},
      {"walk off a short ledge: far",
       BotRunReachWalkOffLedge,
       Reach(TRAVEL_WALKOFFLEDGE, {256, 128, 0}, {266, 128, -64}, kC),
       {196, 128, 0.125f},
       0,
       0,
       0,
       384,
       0,
       {1, 0, 0},
       0},
      {"swim",
       BotRunReachSwim,
       Reach(TRAVEL_SWIM, {2130, 128, -90}, {2200, 128, -90}, kW),
       {2100, 128, -50},
       MFL_SWIMMING,
       0,
       0,
       400,
       0,
       {0.6f, 0, -0.8f},
       MRF_SWIMVIEW},
      {"water jump: near the edge",
       BotRunReachWaterJump,
       Reach(TRAVEL_WATERJUMP, {2100, 128, -10}, {2130, 128, 30}, kW),
       {2100, 128, -10},
       MFL_SWIMMING,
       0,
       0,
       0,
       kForward | kMoveUp,
       {kNoCheck, 0, 0},
       MRF_MOVEMENTVIEW},
      {"water jump: further out",
       BotRunReachWaterJump,
       Reach(TRAVEL_WATERJUMP, {2100, 128, -10}, {2160, 128, 30}, kW),
       {2100, 128, -10},
       MFL_SWIMMING,
       0,
       0,
       0,
       kForward,
       {kNoCheck, 0, 0},
       MRF_MOVEMENTVIEW},
      {"end water jump: the game's water jump",
       BotEndReachWaterJump,
       Reach(TRAVEL_WATERJUMP, {2100, 128, -10}, {2160, 128, 30}, kW),
       {2100, 128, 20},
       MFL_WATERJUMP,
       0,
       0,
       0,
       0,
       {0, 0, 0},
       0},
      {"end water jump: water below",
       BotEndReachWaterJump,
       Reach(TRAVEL_WATERJUMP, {2100, 128, -10}, {2160, 128, 30}, kW),
       {2100, 128, 20},
       0,
       0,
       0,
       400,
       0,
       {kNoCheck, 0, 0},
       MRF_MOVEMENTVIEW},
      {"end water jump: no water below",
       BotEndReachWaterJump,
       Reach(TRAVEL_WATERJUMP, {150, 100, 0}, {200, 100, 30}, kW),
       {100, 100, 20},
       0,
       0,
       0,
       0,
       0,
       {0, 0, 0},
       0},
      {"teleport: while teleported",
       BotRunReachTeleport,
       Reach(TRAVEL_TELEPORT, {120, 100, 0}, {2100, 128, 0}),
       {100, 100, 0.125f},
       MFL_TELEPORTED,
       0,
       0,
       0,
       0,
       {0, 0, 0},
       0},
      {"teleport: near",
       BotRunReachTeleport,
       Reach(TRAVEL_TELEPORT, {120, 100, 0}, {2100, 128, 0}),
       {100, 100, 0.125f},
       0,
       0,
       0,
       200,
       0,
       {1, 0, 0},
       0},
      {"teleport: far",
       BotRunReachTeleport,
       Reach(TRAVEL_TELEPORT, {200, 100, 0}, {2100, 128, 0}),
       {100, 100, 0.125f},
       0,
       0,
       0,
       400,
       0,
       {1, 0, 0},
       0},
      {"jump pad",
       BotRunReachJumpPad,
       Reach(TRAVEL_JUMPPAD, {130, 100, 0}, {130, 400, 0}),
       {100, 100, 0.125f},
       0,
       0,
       0,
       400,
       0,
       {30, 0, 0},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    movestate_t &ms = Bot(c.origin, c.moveflags);
    ms.velocity[2] = c.velocityZ;
    ms.jumpreach = c.jumpreach;
    // An arbitrary nonzero number, recognised again at the end of the loop, where a take-off must
    // have copied it to jumpreach.
    ms.lastreachnum = 7;
    ms.reachareanum = kA;
    moveresult_t r = c.handler(&ms, &c.reach);
    actioninput_t input = TakeInput(ms.client);
    Call(45, {ms.client});  // no jump held over into the next case
    EXPECT_FLOAT_EQ(input.speed, c.speed);
    EXPECT_EQ(input.actionflags, c.actions);
    EXPECT_EQ(r.flags, c.flags);
    // This world holds no movers, so a blocked result in any row would be a false one.
    EXPECT_FALSE(r.blocked);
    if (c.dir[0] != kNoCheck) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(r.movedir[k], c.dir[size_t(k)], 1e-5f) << k;
        // With speed 0 no move went out, so the input's direction says nothing. The barrier jump
        // within 9 is such a row: its result points east while its input holds just the jump.
        if (c.speed) {
          EXPECT_NEAR(input.dir[k], c.dir[size_t(k)], 1e-5f) << k;
        }
      }
    } else {
      EXPECT_GT(r.movedir[0], 0);
    }
    if (c.handler == BotRunReachJump) {
      // The & binds tighter than the ?:, so this reads as 7 if either jump bit is expected and 0
      // if not. The run-up rows thus also check that no jump is recorded too early.
      EXPECT_EQ(ms.jumpreach, c.actions & (kJump | kDelayedJump) ? 7 : 0);
    }
  }
}

TEST_F(MoveTravelTest, ViewAngles) {
  // Ladder: up the ladder, the climb tripled; swimming: straight at the start.
  movestate_t &ms = Bot({1016, 128, 0.125f});
  navReach_t ladder = Reach(TRAVEL_LADDER, {1016, 128, 0}, {1066, 128, 50.125f});
  moveresult_t r = BotRunReachLadder(&ms, &ladder);
  // The climb is (50, 0, 50); with its height tripled the slope is 3 to 1, about 71.6 degrees.
  // Looking up is a negative pitch, hence the sign, and yaw 0 faces +x.
  ExpectAngles(r.ideal_viewangles, -float(atan2(3.0, 1.0) * 180 / M_PI), 0);
  Bot({2100, 128, -50}, MFL_SWIMMING);
  navReach_t swim = Reach(TRAVEL_SWIM, {2130, 128, -90}, {2200, 128, -90}, kW);
  r = BotRunReachSwim(&ms, &swim);
  // The start lies 30 along and 40 down, so the pitch is about 53.1 degrees, positive because the
  // bot looks down.
  ExpectAngles(r.ideal_viewangles, float(atan2(4.0, 3.0) * 180 / M_PI), 0);
}

TEST_F(MoveTravelTest, SharedHelpers) {
  const float east[3] = {1, 0, 0};
  const float high[3] = {300, 128, 60};  // 124 above the floor below the ledge
  EXPECT_EQ(BotDropGapDistance(high, east, 1), 1);
  const float before[3] = {220, 128, 0.125f}, flat[3] = {100, 128, 0.125f};
  // The edge is at x = 256, 36 units away, but the answer is 40: the distance at which the drop
  // was found, not that of the edge itself. From x = 100 the edge is 156 away and the answer is 0,
  // which stands for no gap.
  EXPECT_EQ(BotDropGapDistance(before, east, 1), 40);
  EXPECT_EQ(BotDropGapDistance(flat, east, 1), 0);

  // Falling from rest onto a point 20 lower and 40 along: it is crossed in
  // the second tenth of a second, from where the bot steers at it.
  float dir[3], speed;
  const float origin[3] = {0, 0, 0}, still[3] = {0, 0, 0}, target[3] = {40, 0, -20};
  EXPECT_EQ(BotAirSteer(origin, still, target, dir, &speed), 1);
  // That is 416, more than the 400 of the full-speed moves, so the steering speed must not be
  // clamped to 400. The direction stays level although the target lies 20 lower.
  EXPECT_FLOAT_EQ(speed, 13 * 32);
  EXPECT_NEAR(dir[0], 1, 1e-6f);
  EXPECT_NEAR(dir[2], 0, 1e-6f);
  // Flung upward too fast to come down within 50 rounds.
  const float fast[3] = {0, 0, 5000}, above[3] = {0, 0, 100};
  // On failure the outputs are still written, with speed 400 and no direction, so a caller has to
  // look at the return value before steering by them.
  EXPECT_EQ(BotAirSteer(origin, fast, above, dir, &speed), 0);
  EXPECT_FLOAT_EQ(speed, 400);
  EXPECT_EQ(dir[0] + dir[1] + dir[2], 0);

  // A barrier 24 high, 6 units ahead: jumped onto. Far from it: no jump.
  movestate_t &ms = Bot({250, 384, 0.125f});
  EXPECT_EQ(BotTryBarrierJump(&ms, east, 400), 1);
  actioninput_t input = TakeInput(ms.client);
  EXPECT_EQ(input.actionflags, kJump);
  EXPECT_FLOAT_EQ(input.speed, 400);
  EXPECT_TRUE(ms.moveflags & MFL_BARRIERJUMP);
  // Clears the held jump before the second try, which has to show that it sends no jump itself.
  Call(45, {ms.client});
  Bot({150, 384, 0.125f});
  EXPECT_EQ(BotTryBarrierJump(&ms, east, 400), 0);
  EXPECT_EQ(TakeInput(ms.client).actionflags, 0u);
  EXPECT_FALSE(ms.moveflags & MFL_BARRIERJUMP);
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(MoveTravelTest, BlockersInTheWay) {
  // A solid inline model 3 units ahead of a walking bot, and one under it.
  MoveMap map;
  map.models = {{{-8, -32, -24}, {8, 32, 40}}};
  std::vector<NavBoxSpec> boxes = ObstacleBoxes();
  // The collision map gets A's floor alone, but the navigation world keeps the full list of boxes,
  // so the area numbers of the enum stay valid.
  LoadWorlds(map.Build({boxes[0]}), xorm_test::BuildBoxWorld(boxes), 2);
  handle_ = NewState();
  // Entity 9 shows inline model 1, the first after the world itself. The handler has to report the
  // entity number, not the model's.
  PlaceMover(9, 1, {125, 100, 0});
  movestate_t &ms = Bot({100, 100, 0.125f});
  navReach_t walk = Reach(TRAVEL_WALK, {200, 100, 0}, {220, 100, 0});
  moveresult_t r = BotRunReachWalk(&ms, &walk);
  EXPECT_EQ(r.blocked, 1);
  EXPECT_EQ(r.blockentity, 9);
  EXPECT_EQ(r.flags, 0);
  EXPECT_FLOAT_EQ(TakeInput(ms.client).speed, 400);  // the move still goes out

  // Standing on it in an area without reachabilities: on an obstacle.
  PlaceMover(9, 1, {100, 100, -24});
  Bot({100, 100, 40.125f});
  r = BotRunReachWalk(&ms, &walk);
  EXPECT_EQ(r.blocked, 1);
  EXPECT_EQ(r.blockentity, 9);
  EXPECT_EQ(r.flags, MRF_ONOBSTACLE);
}

// Crouching and teleporting have no finish handler, so a caller must test finish before calling
// it. Walking, ladders, swimming and the grapple use one function for both phases, and the two
// weapon jumps share their finish.
TEST(MoveHandlerTable, EveryTravelTypeAndNoneForTheReserved) {
  const struct {
    int type;
    travelHandler_t run, finish;
  } table[] = {
      {TRAVEL_WALK, BotRunReachWalk, BotRunReachWalk},
      {TRAVEL_CROUCH, BotRunReachCrouch, nullptr},
      {TRAVEL_BARRIERJUMP, BotRunReachBarrierJump, BotEndReachBarrierJump},
      {TRAVEL_JUMP, BotRunReachJump, BotEndReachJump},
      {TRAVEL_LADDER, BotRunReachLadder, BotRunReachLadder},
      {TRAVEL_WALKOFFLEDGE, BotRunReachWalkOffLedge, BotEndReachWalkOffLedge},
      {TRAVEL_SWIM, BotRunReachSwim, BotRunReachSwim},
      {TRAVEL_WATERJUMP, BotRunReachWaterJump, BotEndReachWaterJump},
      {TRAVEL_TELEPORT, BotRunReachTeleport, nullptr},
      {TRAVEL_ELEVATOR, BotRunReachElevator, BotEndReachElevator},
      {TRAVEL_ROCKETJUMP, BotRunReachRocketJump, BotEndReachWeaponJump},
      {TRAVEL_BFGJUMP, BotRunReachBfgJump, BotEndReachWeaponJump},
      {TRAVEL_GRAPPLEHOOK, BotRunReachGrapple, BotRunReachGrapple},
      {TRAVEL_JUMPPAD, BotRunReachJumpPad, BotEndReachJumpPad},
      {TRAVEL_FUNCBOB, BotRunReachFuncBob, BotEndReachFuncBob},
  };
  for (const auto &t : table) {
    const travelHandlers_t *h = BotTravelHandlers(t.type);
    ASSERT_NE(h, nullptr) << t.type;
    EXPECT_EQ(h->run, t.run) << t.type;
    EXPECT_EQ(h->finish, t.finish) << t.type;
  }
  // A type without handlers yields a null entry, not an entry of null functions. The values lie
  // below, between and far above the valid types, so the lookup has to check its range before it
  // indexes.
  for (int type : {-1, 0, int(TRAVEL_INVALID), 15, 16, 17, 20, 1 << 20})
    EXPECT_EQ(BotTravelHandlers(type), nullptr) << type;
}

}  // namespace
