// The mover, grapple and weapon-jump handlers: an elevator ("func_plat" *1)
// in a shaft and a bobbing platform ("func_bobbing" *2) over a pit, both
// raised, lowered or moved by the test between steps; a grapple across a
// chasm with a pillar in the way of one target; rocket and BFG jumps.
#include <cmath>
#include <cstring>

#include "support/move_host.h"

namespace {

using xorm_test::BoxVec;
using xorm_test::BoxWorld;
using xorm_test::KinematicBody;
using xorm_test::MoveMap;
using xorm_test::NavBoxSpec;

constexpr uint32_t kAttack = 0x1, kJump = 0x10;
constexpr int kPlat = 1, kBob = 2;
constexpr int kPlatEntity = 5, kBobEntity = 6;

// 1 L, the shaft's foot; 2 S, the shaft; 3 U, the floor at its top.
// 4 BL and 6 BR either side of the pit 5 BP that the platform crosses
// along x between 300 and 600. 7 C: the chasm's near side, 8 W: its far
// wall's foot.
std::vector<NavBoxSpec> Boxes() {
  return {
      {{0, 0, 0}, {256, 256, 64}},       {{256, 0, 0}, {384, 256, 256}},
      {{384, 0, 192}, {640, 256, 256}},  {{0, 1000, 0}, {256, 1256, 64}},
      {{256, 1000, 0}, {640, 1256, 64}}, {{640, 1000, 0}, {896, 1256, 64}},
      {{0, 2000, 0}, {256, 2256, 256}},  {{600, 2000, 0}, {856, 2256, 256}},
  };
}
enum { kL = 1, kS, kU, kBL, kBP, kBR, kC, kW };

int BobFace() { return kBob | (1 << 16); }  // moves along x
int BobEdge() { return (300 << 16) | 600; }

class MoveMoversTest : public xorm_test::MoveHost {
 protected:
  void SetUp() override {
    MoveHost::SetUp();
    std::vector<NavBoxSpec> boxes = Boxes();
    MoveMap map;
    map.models = {{{-64, -64, -16}, {64, 64, 0}}, {{-32, -32, -16}, {32, 32, 0}}};
    map.entities = {{{"classname", "func_plat"}, {"model", "*1"}},
                    {{"classname", "func_bobbing"}, {"model", "*2"}}};
    std::vector<NavBoxSpec> floors;
    for (int area : {kL, kU, kBL, kBR, kC}) floors.push_back(boxes[size_t(area - 1)]);
    // The chasm's far wall and a pillar before part of it.
    map.solids = {{{600, 2000, -24}, {640, 2256, 300}}, {{400, 2150, -24}, {420, 2256, 300}}};
    BoxWorld nav = xorm_test::BuildBoxWorld(boxes);
    xorm_test::NavMove lift{kL, kU, {250, 128, 0}, {400, 128, 192}, TRAVEL_ELEVATOR, 100};
    xorm_test::NavMove bob{kBL, kBR, {250, 1128, 0}, {660, 1128, 0}, TRAVEL_FUNCBOB, 100};
    xorm_test::SetMoves(nav, {lift,
                              bob,
                              {kC, kW, {250, 2128, 0}, {598, 2128, 100}, TRAVEL_GRAPPLEHOOK},
                              {kU, kL, {390, 128, 192}, {240, 128, 0}, TRAVEL_WALKOFFLEDGE}});
    for (auto &r : nav.spec.reaches) {
      if (r.travelType == TRAVEL_ELEVATOR) r.face = kPlat;
      if (r.travelType == TRAVEL_FUNCBOB) {
        r.face = BobFace();
        r.edge = BobEdge();
      }
    }
    LoadWorlds(map.Build(floors), nav);
    handle_ = NewState();
  }
  movestate_t &Bot(const BoxVec &origin, int moveflags = 0) {
    return FreshState(handle_, origin, moveflags);
  }
  void Plat(float z) { PlaceMover(kPlatEntity, kPlat, {320, 128, z}); }
  void Bob(float x) { PlaceMover(kBobEntity, kBob, {x, 1128, -24}); }
  static navReach_t Lift() {
    navReach_t r = MakeReach(TRAVEL_ELEVATOR, {250, 128, 0}, {400, 128, 192}, kU);
    r.facenum = kPlat;
    return r;
  }
  static navReach_t BobReach() {
    navReach_t r = MakeReach(TRAVEL_FUNCBOB, {250, 1128, 0}, {660, 1128, 0}, kBR);
    r.facenum = BobFace();
    r.edgenum = BobEdge();
    return r;
  }
  actioninput_t Input() {
    actioninput_t input = TakeInput(3);
    Call(45, {3});
    return input;
  }
  int handle_ = 0;
};

TEST_F(MoveMoversTest, ElevatorWaitsThenRides) {
  const int flags = xorm_test::kWalkFlags | TFL_ELEVATOR;
  Plat(168);  // up: its top at the upper floor
  botgoal_t goal = GoalAt(500, 128, 192.125f);
  KinematicBody body;
  body.client = 3;
  body.origin[0] = 100;
  body.origin[1] = 128;
  body.origin[2] = 0.125f;
  for (int frame = 0; frame < 40; ++frame) {
    moveresult_t r = Think(handle_, body, &goal, flags);
    ASSERT_EQ(r.type, MRT_ELEVATOR_UP) << frame;
    ASSERT_EQ(r.flags & MRF_WAITING, MRF_WAITING) << frame;
    EXPECT_EQ(r.traveltype, TRAVEL_ELEVATOR);
  }
  EXPECT_NEAR(body.origin[0], 250, 1);  // it waits by the start
  // At 60 units or more the approach runs at 360.
  movestate_t &ms = Bot({150, 128, 0.125f});
  navReach_t lift = Lift();
  BotRunReachElevator(&ms, &lift);
  EXPECT_FLOAT_EQ(Input().speed, 360);

  // Down: onto the middle of the platform, waiting no more.
  Plat(-24);
  Bot({235, 128, 0.125f});
  moveresult_t r = BotRunReachElevator(&ms, &lift);
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.flags, 0);
  EXPECT_FLOAT_EQ(r.movedir[0], 1);
  EXPECT_FLOAT_EQ(Input().speed, 360);

  const struct {
    const char *name;
    float platZ;
    BoxVec origin;
    float speed, dirX;
    bool endsReach;
  } rides[] = {
      {"on the lowered platform, off its middle", -24, {300, 128, 0.125f}, 80, 1, false},
      {"on the raised platform: off toward the end", 168, {330, 128, 192.125f}, 400, 1, false},
      {"beside the end, off the platform", 168, {420, 128, 192}, 120, -20, true},
  };
  for (const auto &ride : rides) {
    SCOPED_TRACE(ride.name);
    Plat(ride.platZ);
    Bot(ride.origin).reachability_time = 50;
    r = BotRunReachElevator(&ms, &lift);
    EXPECT_EQ(r.type, 0);
    EXPECT_NEAR(r.movedir[0], ride.dirX, 1e-4f);
    EXPECT_FLOAT_EQ(Input().speed, ride.speed);
    EXPECT_EQ(ms.reachability_time, ride.endsReach ? 0 : 50);
  }

  // Whichever of the middle and the end is nearer in height, at 300.
  Bot({330, 128, 100});
  r = BotEndReachElevator(&ms, &lift);
  actioninput_t input = Input();
  EXPECT_FLOAT_EQ(input.speed, 300);
  EXPECT_GT(input.dir[2], 0.5f);  // the end, 92 up, against the middle 100 down
  EXPECT_EQ(r.movedir[0] + r.movedir[1] + r.movedir[2], 0);
  EXPECT_EQ(TakePrintText(), "");

  // No entity of the model: waiting, with the messages.
  navReach_t missing = lift;
  missing.facenum = kBob;
  Bot({100, 128, 0.125f});
  r = BotRunReachElevator(&ms, &missing);
  EXPECT_EQ(r.type, MRT_ELEVATOR_UP);
  EXPECT_EQ(TakePrintText(), "1:no entity with model 2\n1:no entity with model 2\n");
  float centre[3];
  BotMoverBaseCenter(&missing, centre);
  EXPECT_EQ(TakePrintText(), "1:no entity with model 2\n");
  EXPECT_FLOAT_EQ(centre[2], 0);
}

TEST_F(MoveMoversTest, BobbingPlatform) {
  navReach_t bob = BobReach();
  float start[3], end[3], origin[3];
  Bob(450);
  BotFuncBobStartEnd(&bob, start, end, origin);
  EXPECT_FLOAT_EQ(start[0], 300);
  EXPECT_FLOAT_EQ(end[0], 600);
  EXPECT_FLOAT_EQ(origin[0], 450);
  EXPECT_FLOAT_EQ(origin[2], -8);  // the model's middle off the axis
  navReach_t negative = bob;
  negative.edgenum = int32_t(uint32_t(0xFF38) << 16 | 0xFFF6);  // -200 and -10
  BotFuncBobStartEnd(&negative, start, end, origin);
  EXPECT_FLOAT_EQ(start[0], -200);
  EXPECT_FLOAT_EQ(end[0], -10);

  const struct {
    const char *name;
    float platformX;
    BoxVec origin;
    int type;
    float speed, dirX;
  } cases[] = {
      {"on it near its end: off toward the reachability's end",
       590,
       {590, 1128, 0.125f},
       0,
       400,
       1},
      {"on it far from its end: to its middle", 450, {430, 1128, 0.125f}, 0, 80, 1},
      {"waiting while it is away", 450, {100, 1128, 0.125f}, MRT_WAIT_BOBBING, 360, 1},
      {"boarding once it is back", 300, {240, 1128, 0.125f}, 0, 360, 1},
  };
  movestate_t *ms = nullptr;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bob(c.platformX);
    ms = &Bot(c.origin);
    moveresult_t r = BotRunReachFuncBob(ms, &bob);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.flags, c.type ? MRF_WAITING : 0);
    actioninput_t input = Input();
    EXPECT_FLOAT_EQ(input.speed, c.speed);
    EXPECT_NEAR(input.dir[0], c.dirX, 1e-5f);
  }
  // In the air: off toward the end once the platform is there.
  Bob(595);
  ms = &Bot({560, 1128, 20});
  BotEndReachFuncBob(ms, &bob);
  EXPECT_FLOAT_EQ(Input().speed, 6 * 60);
  Bob(450);
  BotEndReachFuncBob(ms, &bob);
  EXPECT_FLOAT_EQ(Input().speed, 4 * 100);
  EXPECT_EQ(TakePrintText(), "");

  navReach_t missing = bob;
  missing.facenum = 9 | (1 << 16);
  BotFuncBobStartEnd(&missing, start, end, origin);
  EXPECT_EQ(start[0] + end[0] + origin[0], 0);
  EXPECT_EQ(TakePrintText(), "1:BotFuncBobStartEnd: no entity with model 9\n");
}

TEST_F(MoveMoversTest, Grapple) {
  navReach_t hook = MakeReach(TRAVEL_GRAPPLEHOOK, {250, 2128, 0.125f}, {598, 2128, 100}, kW);
  navReach_t hidden = MakeReach(TRAVEL_GRAPPLEHOOK, {250, 2128, 0.125f}, {598, 2200, 100}, kW);
  for (bool offhand : {false, true}) {
    SCOPED_TRACE(offhand);
    Store("offhandgrapple", offhand ? "1" : "0");
    Record().commands.clear();
    // Far from the start: a walk there, the view on the target.
    movestate_t &ms = Bot({150, 2128, 0.125f});
    moveresult_t r = BotRunReachGrapple(&ms, &hook);
    EXPECT_EQ(r.flags, offhand ? MRF_MOVEMENTVIEW : MRF_WEAPON | MRF_MOVEMENTVIEW);
    EXPECT_EQ(r.weapon, offhand ? 0 : 10);
    EXPECT_FLOAT_EQ(Input().speed, 400);
    // At the start: fired only with the view within 2 degrees of the target.
    Bot({248, 2128, 0.125f});
    r = BotRunReachGrapple(&ms, &hook);
    const float pitch = r.ideal_viewangles[0], yaw = r.ideal_viewangles[1];
    EXPECT_FLOAT_EQ(Input().speed, 8);
    ms.viewangles[0] = pitch + 3;
    ms.viewangles[1] = yaw;
    BotRunReachGrapple(&ms, &hook);
    EXPECT_FALSE(ms.moveflags & MFL_ACTIVEGRAPPLE);
    EXPECT_FLOAT_EQ(Input().speed, 8);
    ms.viewangles[0] = pitch + 1;
    ms.viewangles[1] = yaw - 1;
    r = BotRunReachGrapple(&ms, &hook);
    EXPECT_TRUE(ms.moveflags & MFL_ACTIVEGRAPPLE);
    EXPECT_FALSE(r.failure);
    EXPECT_FLOAT_EQ(ms.lastgrappledist, 999999);
    EXPECT_EQ(Input().actionflags, offhand ? 0u : kAttack);
    ASSERT_EQ(Record().commands.size(), offhand ? 1u : 0u);
    if (offhand) {
      EXPECT_EQ(Record().commands[0].text, "grappleon");
      EXPECT_EQ(Record().commands[0].client, 3);
    }
    // The pillar hides the other target: the line ends far from it.
    Bot({248, 2128, 0.125f});
    r = BotRunReachGrapple(&ms, &hidden);
    Input();
    ms.viewangles[0] = r.ideal_viewangles[0];
    ms.viewangles[1] = r.ideal_viewangles[1];
    r = BotRunReachGrapple(&ms, &hidden);
    EXPECT_EQ(r.failure, 1);
    EXPECT_FALSE(ms.moveflags & MFL_ACTIVEGRAPPLE);
    EXPECT_EQ(Input().actionflags, 0u);
  }
}

TEST_F(MoveMoversTest, GrappleEndsWithoutProgressAndIsReleased) {
  navReach_t hook = MakeReach(TRAVEL_GRAPPLEHOOK, {250, 2128, 0.125f}, {598, 2128, 100}, kW);
  // The hook in flight: a missile of the grapple's weapon.
  botEntityUpdate_t missile{};
  missile.type = 3;
  missile.weapon = 10;
  missile.origin[0] = 400;
  missile.origin[1] = 2128;
  missile.origin[2] = 50;
  ASSERT_EQ(Call(132, {20, Word(&missile)}), 0);
  Store("offhandgrapple", "1");
  movestate_t &ms = Bot({560, 2128, 60}, MFL_ACTIVEGRAPPLE);
  EXPECT_EQ(BotGrappleStatus(&ms), 1);
  ms.reachability_time = 50;
  ms.lastgrappledist = 40;  // 38 now: gaining
  BotRunReachGrapple(&ms, &hook);
  EXPECT_TRUE(ms.moveflags & MFL_ACTIVEGRAPPLE);
  EXPECT_FLOAT_EQ(ms.lastgrappledist, 38);
  ms.lastgrappledist = 38.5f;  // gaining half a unit
  BotRunReachGrapple(&ms, &hook);
  EXPECT_FALSE(ms.moveflags & MFL_ACTIVEGRAPPLE);
  EXPECT_TRUE(ms.moveflags & MFL_GRAPPLERESET);
  EXPECT_EQ(ms.reachability_time, 0);
  ASSERT_EQ(Record().commands.size(), 1u);
  EXPECT_EQ(Record().commands[0].text, "grappleoff");
  EXPECT_EQ(Record().commands[0].client, 3);

  // A route step on a reachability that is no grapple lets go.
  Record().commands.clear();
  Bot({100, 128, 0.125f}, MFL_ACTIVEGRAPPLE | MFL_ONGROUND).grapplevisible_time = 4;
  ms.lastreachnum = aasworld.areasettings[kU].firstreachablearea;
  botgoal_t goal = GoalAt(500, 128, 192.125f);
  moveresult_t result{};
  Call(103, {Word(&result), handle_, Word(&goal), xorm_test::kWalkFlags});
  EXPECT_FALSE(ms.moveflags & MFL_ACTIVEGRAPPLE);
  EXPECT_EQ(ms.grapplevisible_time, 0);
  ASSERT_EQ(Record().commands.size(), 1u);
  EXPECT_EQ(Record().commands[0].text, "grappleoff");
  EXPECT_EQ(BotGrappleStatus(&ms), 1);
  ms.moveflags |= MFL_GRAPPLEPULL;
  EXPECT_EQ(BotGrappleStatus(&ms), 2);
}

TEST_F(MoveMoversTest, WeaponJumps) {
  navReach_t rocket = MakeReach(TRAVEL_ROCKETJUMP, {100, 128, 0.125f}, {200, 128, 192}, kU);
  navReach_t bfg = rocket;
  bfg.traveltype = TRAVEL_BFGJUMP;
  const struct {
    const char *name;
    travelHandler_t handler;
    const navReach_t *reach;
    BoxVec origin;
    float pitch, yaw;
    int weapon;
    bool jumps;
  } cases[] = {
      {"rocket: lined up at the start",
       BotRunReachRocketJump,
       &rocket,
       {98, 128, 0.125f},
       88,
       3,
       5,
       true},
      {"rocket: not looking down enough",
       BotRunReachRocketJump,
       &rocket,
       {98, 128, 0.125f},
       80,
       0,
       5,
       false},
      {"rocket: too far from the start",
       BotRunReachRocketJump,
       &rocket,
       {90, 128, 0.125f},
       90,
       0,
       5,
       false},
      {"BFG: lined up at the start", BotRunReachBfgJump, &bfg, {98, 128, 0.125f}, 90, -2, 9, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    movestate_t &ms = Bot(c.origin);
    ms.viewangles[0] = c.pitch;
    ms.viewangles[1] = c.yaw;
    ms.lastreachnum = 11;
    moveresult_t r = c.handler(&ms, c.reach);
    actioninput_t input = Input();
    EXPECT_EQ(r.flags, MRF_VIEWSET | MRF_WEAPON);
    EXPECT_EQ(r.weapon, c.weapon);
    EXPECT_EQ(input.weapon, c.weapon);
    EXPECT_FLOAT_EQ(input.viewangles[0], 90);
    EXPECT_FLOAT_EQ(r.ideal_viewangles[0], 90);
    EXPECT_EQ(input.actionflags, c.jumps ? kJump | kAttack : 0u);
    EXPECT_FLOAT_EQ(input.speed, c.jumps ? 400 : 5 * (100 - c.origin[0]));
    EXPECT_EQ(ms.jumpreach, c.jumps ? 11 : 0);
  }
  // In the air the finish steers only once the jump was made.
  movestate_t &ms = Bot({150, 128, 100});
  moveresult_t r = BotEndReachWeaponJump(&ms, &rocket);
  EXPECT_FLOAT_EQ(Input().speed, 0);
  ms.jumpreach = 11;
  r = BotEndReachWeaponJump(&ms, &rocket);
  EXPECT_FLOAT_EQ(Input().speed, 400);
  EXPECT_GT(r.movedir[0], 0);
}

}  // namespace
