// Direction moves and the route queries: swimming, walking with the
// prediction's refusals, barriers, crouching and jumping; the ground
// reachability area, the view target along a route and the first point of
// a route that a goal sees.
#include <cmath>
#include <cstring>

#include "support/move_host.h"

namespace {

using xorm_test::BoxVec;
using xorm_test::BoxWorld;
using xorm_test::MoveMap;
using xorm_test::NavBoxSpec;
using xorm_test::NavMove;

constexpr uint32_t kJump = 0x10, kCrouch = 0x80;
// These are model numbers counted from 1 in the order of map.models, so kPlat is the model an
// entity names as "*1". They go to PlaceMover and, for the platform, into a reachability's face.
constexpr int kPlat = 1, kBlock = 2;

// 1 A, a floor that ends at x = 256 in a drop of 64 (2 above, 3 below);
// 4 LA, the same over lava (5 above, 6 the lava); 7 D1 and 8 D2 before a
// barrier 24 high (9 E); 10 a pool; 11 a tall room without reachabilities
// over 12 Q.
std::vector<NavBoxSpec> Boxes() {
  return {
      {{0, 0, 0}, {256, 256, 64}},       {{256, 0, 0}, {768, 256, 64}},
      {{256, 0, -64}, {768, 256, 0}},    {{0, 300, 0}, {256, 556, 64}},
      {{256, 300, 0}, {768, 556, 64}},   {{256, 300, -64}, {768, 556, 0}, 6, AREACONTENTS_LAVA},
      {{0, 600, 0}, {256, 856, 24}},     {{0, 600, 24}, {256, 856, 64}},
      {{256, 600, 24}, {512, 856, 64}},  {{1000, 0, -128}, {1256, 256, 0}, 6, AREACONTENTS_WATER},
      {{2000, 0, 64}, {2256, 256, 800}}, {{2000, 0, 0}, {2256, 256, 64}},
  };
}
// The values follow the order of Boxes() from 1, and the code reads box area - 1. Inserting or
// moving a box means changing this list in step with it.
enum { kA = 1, kAir, kLow, kLavaTop, kLavaAir, kLava, kD1, kD2, kE, kPool, kTall, kQ };

class MoveRouteTest : public xorm_test::MoveHost {
 protected:
  // The order matters: SetMoves has to fill the reaches before the elevator's face can be set, and
  // both must be done before LoadWorlds takes the world.
  void LoadDirections() {
    std::vector<NavBoxSpec> boxes = Boxes();
    MoveMap map;
    map.models = {{{-64, -64, -16}, {64, 64, 0}}, {{-32, -32, -16}, {32, 32, 0}}};
    map.entities = {{{"classname", "func_plat"}, {"model", "*1"}}};
    map.water = {{{1000, 0, -200}, {1256, 256, 0}}};
    std::vector<NavBoxSpec> floors;
    // The areas left out (kAir, kLavaAir, kD2, kTall) lie on top of another area or over a drop. A
    // floor there would close the drops and the barrier that the cases rely on.
    for (int area : {kA, kLow, kLavaTop, kLava, kD1, kE, kPool, kQ})
      floors.push_back(boxes[size_t(area - 1)]);
    BoxWorld world = xorm_test::BuildBoxWorld(boxes);
    // Every area but the tall room has a way out; the platform's leads to Q.
    std::vector<NavMove> moves;
    // One walk per area is enough to make it count as having reachabilities. Start and end are the
    // same point, since these tests look at where a reachability leads and not at the way there.
    for (int area = kA; area <= kQ; ++area) {
      if (area == kTall) continue;
      const navBoxCentre c = Centre(boxes[size_t(area - 1)]);
      moves.push_back({area, area == kQ ? kA : kQ, c.p, c.p});
    }
    // This is a second way from A to Q. Its face, set below, ties it to the platform's model, so
    // standing on the platform can give Q although A lies around it.
    moves.push_back({kA, kQ, {128, 128, 0}, {2128, 128, 0}, TRAVEL_ELEVATOR});
    xorm_test::SetMoves(world, moves);
    for (auto &r : world.spec.reaches)
      if (r.travelType == TRAVEL_ELEVATOR) r.face = kPlat;
    LoadWorlds(map.Build(floors), world);
    handle_ = NewState();
  }
  struct navBoxCentre {
    BoxVec p;
  };
  // The middle in x and y but the bottom in z, so the point lies on the box's floor: area A gives
  // (128, 128, 0).
  static navBoxCentre Centre(const NavBoxSpec &b) {
    return {{(b.mins[0] + b.maxs[0]) / 2, (b.mins[1] + b.maxs[1]) / 2, b.mins[2]}};
  }
  movestate_t &Bot(const BoxVec &origin, int moveflags = 0) {
    return FreshState(handle_, origin, moveflags);
  }
  int MoveDirection(const BoxVec &dir, float speed, int movetype) {
    return int(Call(104, {handle_, Word(dir.data()), Word(speed), movetype}));
  }
  // The input is copied out before the two calls that follow, so they can't change what is
  // returned. Client 3 is the bot whose state FreshState sets up.
  actioninput_t Input() {
    actioninput_t input = TakeInput(3);
    Call(45, {3});
    Call(45, {3});
    return input;
  }
  int handle_ = 0;
};

TEST_F(MoveRouteTest, MoveDirection) {
  LoadDirections();
  // The result and the move sent are checked apart. A refused move gives 0 and sends nothing,
  // while plain flight gives 1 and still sends nothing. Swimming scales {3, 4, 0} by its length 5
  // to {0.6, 0.8, 0}, but after a barrier jump {2, 0, 0} goes out unscaled.
  const struct {
    const char *name;
    BoxVec origin;
    int moveflags;
    float runSpeed;  // the bot's speed along x
    BoxVec dir;
    float speed;
    // Bits: 0x2 asks for a crouch, 0x4 for a jump, 0x6 for both; 0 is a plain walk.
    int movetype;
    int result;
    uint32_t actions;
    BoxVec moved;  // the input's direction when a move went out
  } cases[] = {
      {"swimming: along the direction made unit",
       {1128, 128, -50},
       0,
       0,
       {3, 4, 0},
       250,
       0,
       1,
       0,
       {0.6f, 0.8f, 0}},
      {"toward the drop: a jump",
       {230, 128, 0.25f},
       0,
       300,
       {1, 0, 0},
       300,
       0,
       1,
       kJump,
       {1, 0, 0}},
      {"toward a drop into lava: refused", {230, 428, 0.25f}, 0, 300, {1, 0, 0}, 300, 0, 0, 0, {}},
      {"into a wall: refused", {3, 128, 0.25f}, 0, 0, {-1, 0, 0}, 200, 0, 0, 0, {}},
      {"crouching", {100, 128, 0.25f}, 0, 0, {1, 0, 0}, 200, 0x2, 1, kCrouch, {1, 0, 0}},
      {"jumping", {128, 240, 0.25f}, 0, 0, {0, -1, 0}, 200, 0x4, 1, kJump, {0, -1, 0}},
      {"jumping and crouching",
       {128, 240, 0.25f},
       0,
       0,
       {0, -1, 0},
       200,
       0x6,
       1,
       kJump | kCrouch,
       {0, -1, 0}},
      {"a barrier: jumped", {250, 728, 0.25f}, 0, 0, {2, 0, 0}, 400, 0, 1, kJump, {1, 0, 0}},
      {"in the air after a barrier jump",
       {400, 128, 40},
       MFL_BARRIERJUMP,
       0,
       {2, 0, 0},
       300,
       0,
       1,
       0,
       {2, 0, 0}},
      {"in the air", {400, 128, 40}, 0, 0, {2, 0, 0}, 300, 0, 1, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    movestate_t &ms = Bot(c.origin, c.moveflags);
    ms.velocity[0] = c.runSpeed;
    ms.velocity[2] = 10;
    EXPECT_EQ(MoveDirection(c.dir, c.speed, c.movetype), c.result);
    actioninput_t input = Input();
    // A zero vector in the table stands for no move, and then the input's speed must be 0 too,
    // whatever speed was asked for.
    bool moved = c.moved[0] || c.moved[1] || c.moved[2];
    EXPECT_EQ(input.actionflags, c.actions);
    EXPECT_FLOAT_EQ(input.speed, moved ? c.speed : 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(input.dir[k], c.moved[size_t(k)], 1e-5f) << k;
  }
  // The barrier jump is remembered; a plain walk on the ground forgets it.
  Bot({100, 128, 0.25f}, MFL_BARRIERJUMP);
  EXPECT_EQ(MoveDirection({1, 0, 0}, 200, 0), 1);
  EXPECT_FALSE(State(handle_).moveflags & MFL_BARRIERJUMP);
  // The same walk must also succeed once the flag is gone.
  EXPECT_EQ(MoveDirection({1, 0, 0}, 200, 0), 1);
  // Without a direction the call gives 0 silently; the bad handle after it accounts for the whole
  // message text checked below.
  EXPECT_EQ(Call(104, {handle_, 0, Word(200.0f), 0}), 0);
  EXPECT_EQ(Call(104, {99, Word(BoxVec{1, 0, 0}.data()), Word(200.0f), 0}), 0);
  EXPECT_EQ(TakePrintText(), "4:move state handle 99 out of range\n");
}

TEST_F(MoveRouteTest, GroundReachArea) {
  LoadDirections();
  // The platform's top is at its origin, so the bot at 4.125 stands 24.125 above it. The block at
  // 676 and the bot at 700.125 keep the same distance. Moving a mover means moving its case's
  // origin as well.
  PlaceMover(5, kPlat, {128, 128, -20});
  PlaceMover(6, kBlock, {2128, 128, 676});
  const struct {
    const char *name;
    BoxVec origin;
    int area;
  } cases[] = {
      {"on the elevator: where its reachability leads", {128, 128, 4.125f}, kQ},
      {"on the world's floor", {220, 230, 0.125f}, kA},
      {"in the air", {400, 128, 40}, kAir},
      {"on a block over an area without reachabilities", {2128, 128, 700.125f}, kQ},
      {"in the pool", {1128, 128, -50}, kPool},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(107, {Word(c.origin.data()), 3}), c.area);
  }
  EXPECT_EQ(TakePrintText(), "");
}

class RouteQueryTest : public xorm_test::MoveHost {
 protected:
  // With extra moves the walks are listed again, so that one SetMoves call gets the whole set. For
  // width 256 the first wall is at 256 and its walks run between 250 and 262. The order counts for
  // the tests: a middle room's walk back comes before its walk onward, and the extras come last.
  void LoadRow(int rooms, float width,
               std::vector<std::pair<xorm_test::Vec3, xorm_test::Vec3>> solids = {},
               std::vector<NavMove> extra = {}) {
    BoxWorld world = xorm_test::WalkRow(rooms, width);
    if (!extra.empty()) {
      std::vector<NavMove> moves;
      for (int i = 1; i < rooms; ++i) {
        float wall = width * float(i);
        moves.push_back({i, i + 1, {wall - 6, 128, 0}, {wall + 6, 128, 0}});
        moves.push_back({i + 1, i, {wall + 6, 128, 0}, {wall - 6, 128, 0}});
      }
      moves.insert(moves.end(), extra.begin(), extra.end());
      xorm_test::SetMoves(world, moves);
    }
    MoveMap map;
    map.solids = std::move(solids);
    LoadWorlds(map.Build(xorm_test::RowRooms(rooms, width)), world);
    handle_ = NewState();
  }
  int Visible(const BoxVec &origin, int area, const botgoal_t &goal, float *target) {
    return int(
        Call(109, {Word(origin.data()), area, Word(&goal), xorm_test::kWalkFlags, Word(target)}));
  }
  int handle_ = 0;
};

static float Dist(const float *a, const float *b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

TEST_F(RouteQueryTest, ViewTargetAlongRoute) {
  // A teleporter out of area 1 beside the walks.
  LoadRow(5, 256, {}, {{1, 5, {100, 200, 0}, {1100, 128, 0}, TRAVEL_TELEPORT, 500}});
  botgoal_t goal = GoalAt(896, 128, 0.125f);
  movestate_t &ms = FreshState(handle_, {64, 100, 0.125f});
  const int walk = aasworld.areasettings[1].firstreachablearea;
  // The query starts from the reachability held in the state, so the test sets by hand what a
  // route step would have left there.
  ms.lastreachnum = walk;
  ms.lastareanum = 1;
  ms.lastgoalareanum = 4;
  float target[3] = {0, 0, 0};
  auto ask = [&](float lookahead) {
    return int(
        Call(108, {handle_, Word(&goal), xorm_test::kWalkFlags, Word(lookahead), Word(target)}));
  };
  EXPECT_EQ(ask(0), 0);
  // 300 units: past the first walk and on along the way to the next one.
  ASSERT_EQ(ask(300), 1);
  const navReach_t &first = aasworld.reachability[walk];
  // Area 2 lists its walk back to area 1 first, hence the + 1; the assertion below guards that
  // order.
  const navReach_t &next = aasworld.reachability[aasworld.areasettings[2].firstreachablearea + 1];
  ASSERT_EQ(next.areanum, 3);
  // About 188 to the walk's start and 12 across it make 200, which leaves roughly 100 of the 300
  // units past its end, near x = 362.
  float walked = Dist(ms.origin, first.start) + Dist(first.start, first.end);
  EXPECT_NEAR(walked + Dist(first.end, target), 300, 1e-3f);
  // The two parts add up to the whole distance just when the target lies on the straight line
  // between the points.
  EXPECT_NEAR(Dist(first.end, target) + Dist(target, next.start), Dist(first.end, next.start),
              1e-3f);
  // Further than the route: the goal itself.
  ASSERT_EQ(ask(5000), 1);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(target[k], goal.origin[k]);
  // A teleporter as the reachability: its start.
  ms.lastreachnum = walk + 1;
  ASSERT_EQ(aasworld.reachability[walk + 1].traveltype, TRAVEL_TELEPORT);
  // The start is about 106 units away, so a lookahead of 1000 would reach far past it; the target
  // stays at the teleporter's start all the same.
  ASSERT_EQ(ask(1000), 1);
  EXPECT_FLOAT_EQ(target[0], 100);
  EXPECT_FLOAT_EQ(target[1], 200);
  ms.lastreachnum = 0;
  EXPECT_EQ(ask(1000), 0);
  EXPECT_EQ(Call(108, {handle_, 0, xorm_test::kWalkFlags, Word(100.0f), Word(target)}), 0);
}

TEST_F(RouteQueryTest, VisiblePointOnRoute) {
  // Open rooms: the goal sees the first walk's start.
  LoadRow(5, 256);
  botgoal_t goal = GoalAt(896, 128, 0.125f);
  float target[3];
  ASSERT_EQ(Visible({64, 100, 0.125f}, 1, goal, target), 1);
  EXPECT_FLOAT_EQ(target[0], 250);
  // Areas run from 1 to numareas - 1, so numareas is the first number past the end.
  for (int area : {0, -1, aasworld.numareas, 1 << 29})
    EXPECT_EQ(Visible({64, 100, 0.125f}, area, goal, target), 0) << area;
  botgoal_t nowhere = goal;
  nowhere.areanum = 0;
  EXPECT_EQ(Visible({64, 100, 0.125f}, 1, nowhere, target), 0);
}

TEST_F(RouteQueryTest, VisiblePointGivesUpAfterTwentyReachabilities) {
  // 25 rooms of 64; the goal in the last, shut in a box, sees nothing:
  // only a reachability into its own area gives its end.
  const float lo[3] = {1575, 118, -10}, hi[3] = {1595, 138, 10};
  std::vector<std::pair<xorm_test::Vec3, xorm_test::Vec3>> shell;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      // Both corners start as the outer box, 2 units larger on each side, and one axis is then cut
      // down to a slab. For axis 0 and side 0 that is x from 1573 to 1575. The slabs keep their
      // full outer size on the other axes, so they overlap at the edges and leave no gap to see
      // through.
      xorm_test::Vec3 a = {lo[0] - 2, lo[1] - 2, lo[2] - 2}, b = {hi[0] + 2, hi[1] + 2, hi[2] + 2};
      if (side)
        a[size_t(axis)] = hi[axis];
      else
        b[size_t(axis)] = lo[axis];
      shell.push_back({a, b});
    }
  }
  LoadRow(25, 64, shell);
  botgoal_t goal = GoalAt(1585, 128, 0.25f);
  ASSERT_EQ(goal.areanum, 25);
  float target[3];
  // From area 5 the walk into area 25 is the 20th on the route and is still reached. From area 4
  // it would be the 21st, so the search ends without a point.
  const struct { int area, result; } cases[] = {{5, 1}, {4, 0}, {1, 0}};
  for (const auto &c : cases) {
    const BoxVec origin = {64.f * float(c.area) - 32, 128, 0.125f};
    EXPECT_EQ(Visible(origin, c.area, goal, target), c.result) << c.area;
  }
  // Asked again because the later cases of the loop used the same target array.
  ASSERT_EQ(Visible({64.f * 5 - 32, 128, 0.125f}, 5, goal, target), 1);
  // The last wall is at 64 * 24 = 1536, and the walk through it ends 6 units beyond, at 1542.
  EXPECT_FLOAT_EQ(target[0], 64 * 24 + 6);
}

}  // namespace
