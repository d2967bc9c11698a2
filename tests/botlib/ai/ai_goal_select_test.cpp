// Goal choice on the "star": the bot's area in the middle with one move to
// each item area, the travel times written by the test, and the bot at the
// moves' common start, so that each item's route time is the one the case
// names. Item weights are written per case; the level items come from the
// map's entities and are linked through the entity updates.
#include <string>
#include <vector>

#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "support/botlib_world_host.h"
#include "support/box_world.h"
#include "support/map_writer.h"
#include "support/route_worlds.h"

namespace {

using xorm_test::BoxVec;
using xorm_test::BoxWorld;
using xorm_test::NavMove;
using xorm_test::Vec3;

constexpr int kWalk = TFL_WALK | TFL_AIR;

// Areas: 1 the middle, 2..7 the item areas with their route times from the
// bot, 8 the long-term goal's area, 9 an area without moves.
constexpr int kLongTermArea = 8;
constexpr int kLoneArea = 9;
constexpr int kRouteTime[] = {0, 0, 100, 400, 500, 600, 299, 300, 1000};
// Area 2 leads back through the middle (the long-term goal 1200 away from
// its item); area 3 leads straight to the long-term goal (1000 away).
constexpr int kBackTo8From2 = 1200;
constexpr int kStraightTo8From3 = 1000;

float CentreX(int area) { return area == kLoneArea ? -512.0f : 256.0f * float(area - 1); }

// Where the bot stands and every move out of the middle starts.
constexpr BoxVec kStart = {0, 0, 24};

// In-area times are 1 for the short distances used here, and a route
// through areas adds 1 at its goal: an item area's route time from the
// start is its move's time + 2.
BoxWorld StarWorld() {
  std::vector<xorm_test::NavBoxSpec> boxes;
  for (int area = 1; area <= kLoneArea; ++area) {
    float x = CentreX(area);
    boxes.push_back({{x - 64, -64, 0}, {x + 64, 64, 128}});
  }
  BoxWorld world = xorm_test::BuildBoxWorld(boxes);
  std::vector<NavMove> moves;
  auto floor = [](int area) { return BoxVec{CentreX(area), 0, 0}; };
  for (int area = 2; area <= kLongTermArea; ++area)
    moves.push_back({1, area, kStart, {CentreX(area), 0, 24}, 2, kRouteTime[area] - 2});
  // Back: the item's goal origin, the move, the middle, the long-term move.
  moves.push_back({2, 1, floor(2), kStart, 2, kBackTo8From2 - kRouteTime[8] - 1});
  moves.push_back({3, kLongTermArea, floor(3), floor(8), 2, kStraightTo8From3 - 2});
  for (int area = 4; area <= kLongTermArea; ++area)
    moves.push_back({area, 1, floor(area), kStart, 2, 50});
  xorm_test::SetMoves(world, moves);
  return world;
}

// Item kinds: one for each item area, then kinds for the filters.
constexpr const char *kItems =
    "iteminfo \"item_a\" { name \"A\" modelindex 1 respawntime 25 mins {-15,-15,-15} "
    "maxs {15,15,15} }\n"
    "iteminfo \"item_b\" { name \"B\" modelindex 2 respawntime 0 mins {-15,-15,-15} "
    "maxs {15,15,15} }\n"
    "iteminfo \"item_c\" { name \"C\" modelindex 3 respawntime 5 mins {-15,-15,-15} "
    "maxs {15,15,15} }\n"
    "iteminfo \"item_d\" { name \"D\" modelindex 4 respawntime 40 mins {-15,-15,-15} "
    "maxs {15,15,15} }\n"
    "iteminfo \"item_e\" { name \"E\" modelindex 5 respawntime 30 mins {-15,-15,-15} "
    "maxs {15,15,15} }\n"
    "iteminfo \"item_f\" { name \"F\" modelindex 6 respawntime 30 mins {-16,-16,-8} "
    "maxs {16,16,8} }\n"
    "iteminfo \"item_drop\" { name \"Dropped\" modelindex 7 respawntime 60 mins {-15,-15,-15} "
    "maxs {15,15,15} }\n"
    "iteminfo \"item_notbot\" { name \"Not bot\" modelindex 9 mins {-15,-15,-15} "
    "maxs {15,15,15} }\n"
    "iteminfo \"item_nowhere\" { name \"Nowhere\" modelindex 10 mins {-15,-15,-15} "
    "maxs {15,15,15} }\n"
    "iteminfo \"item_unlinked\" { name \"Unlinked\" modelindex 11 mins {-15,-15,-15} "
    "maxs {15,15,15} }\n"
    "iteminfo \"item_botroam\" { name \"Roam\" }\n";

// Placed items 1..6 in areas 2..7 (so the list runs F, E, ..., A), the
// filtered items in area 2, and two roam spots in area 4. A game leaves
// out the items of other game types, so only a roam spot, which needs no
// entity, shows the game type filter.
std::string Entities() {
  std::string text = "{ \"classname\" \"worldspawn\" }\n";
  auto item = [&](const char *classname, float x, float y, const char *extra = "") {
    text += "{ \"classname\" \"" + std::string(classname) + "\" \"origin\" \"" +
            std::to_string(int(x)) + " " + std::to_string(int(y)) + " 40\" " + extra + "}\n";
  };
  const char *kinds[] = {"item_a", "item_b", "item_c", "item_d", "item_e", "item_f"};
  for (int area = 2; area <= 7; ++area) item(kinds[area - 2], CentreX(area), 0);
  item("item_botroam", CentreX(2), 40, "\"notfree\" \"1\" \"weight\" \"100\" ");  // 7
  item("item_notbot", CentreX(2), -40, "\"notbot\" \"1\" ");                      // 8
  item("item_nowhere", -2000, 0);                                                 // 9
  item("item_unlinked", CentreX(2) + 40, 40);                                     // 10
  item("item_botroam", CentreX(4), 40, "\"weight\" \"0\" ");                      // 11
  item("item_botroam", CentreX(4), -40, "\"weight\" \"2\" ");                     // 12
  return text;
}

constexpr int kDropEntity = 40;
// Level item numbers by the map's order.
constexpr int kItemA = 1, kItemB = 2, kItemC = 3;
constexpr int kNowhereNumber = 9, kUnlinkedNumber = 10, kRoamTwo = 12;

class GoalSelectTest : public xorm_test::BotLibWorldHost {
 protected:
  void SetUp() override {
    BotLibWorldHost::SetUp();
    Write("items.c", kItems);
    xorm_test::MapWriter map;
    map.AddShader("textures/test/floor", 0, 1);
    map.AddBrush({-640, -128, -16}, {1900, 128, 0}, 0);
    map.EndWorld();
    map.BuildTree();
    map.SetEntityText(Entities());
    LoadCollisionWorld(map);
    dir().Write(std::string("base/") + kGameDir + "/maps/star.aas",
                xorm_test::BuildNavFile(StarWorld().spec));
    ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    ASSERT_EQ(Call(131, {Word("star")}), 0);
    Frame(1);
    ASSERT_EQ(Call(1), 1);
    // Every placed item but the unlinked one is linked to an entity at
    // its place.
    for (const levelitem_t *li = BotLevelItems(); li; li = li->next) {
      if (li->number == kUnlinkedNumber || li->flags & IFL_ROAM) continue;
      UpdateItem(10 + li->number, itemconfig->iteminfo[li->iteminfo].modelindex, li->origin);
    }
    BotTrackEntityItems();
    TakePrints();
  }

  void Frame(float time) { Call(130, {Word(time)}); }
  void UpdateItem(int ent, int modelindex, const float *origin) {
    botEntityUpdate_t state{};
    state.type = 2;
    state.modelindex = modelindex;
    state.solid = 2;
    for (int i = 0; i < 3; ++i) {
      state.origin[i] = state.oldOrigin[i] = origin[i];
      state.mins[i] = -15;
      state.maxs[i] = 15;
    }
    ASSERT_EQ(Call(132, {ent, Word(&state)}), 0);
  }
  // A dropped item of the kind "item_drop" in area 2, tracked from its
  // entity alone.
  int Drop() {
    const float origin[3] = {CentreX(2) - 40, -40, 15};
    UpdateItem(kDropEntity, 7, origin);
    BotTrackEntityItems();
    const levelitem_t *li = BotLevelItems();
    EXPECT_NE(li->timeout, 0);
    return li->number;
  }

  // A goal state with the weights, one line per kind.
  int State(const std::string &weights, int client = 0) {
    static int files = 0;
    std::string name = "bots/w" + std::to_string(++files) + ".c";
    Write(name, weights);
    int handle = int(Call(100, {client}));
    EXPECT_EQ(Call(95, {handle, Word(name.c_str())}), 0);
    TakePrints();
    return handle;
  }
  int LongTerm(int handle, const BoxVec &origin = kStart) {
    return int(Call(84, {handle, Word(origin.data()), Word(inventory_), kWalk}));
  }
  int Nearby(int handle, const botgoal_t *ltg, float maxtime, const BoxVec &origin = kStart) {
    return int(
        Call(85, {handle, Word(origin.data()), Word(inventory_), kWalk, Word(ltg), Word(maxtime)}));
  }
  // The number of the goal on top of the stack, 0 when empty.
  int TopNumber(int handle) {
    botgoal_t goal{};
    return Call(82, {handle, Word(&goal)}) ? goal.number : 0;
  }
  float Avoided(int handle, int number) { return FloatResult(Call(91, {handle, number})); }
  static int KindNumber(const char *classname) {
    for (const levelitem_t *li = BotLevelItems(); li; li = li->next) {
      if (!strcmp(itemconfig->iteminfo[li->iteminfo].classname, classname)) return li->number;
    }
    return 0;
  }

  int32_t inventory_[64] = {};
};

TEST_F(GoalSelectTest, TheStarGivesTheRouteTimesOfTheCases) {
  for (int area = 2; area <= kLongTermArea; ++area) {
    SCOPED_TRACE(area);
    EXPECT_EQ(AAS_RouteTimeToArea(1, kStart.data(), area, kWalk), kRouteTime[area]);
  }
  const char *kinds[] = {"item_a", "item_b", "item_c", "item_d", "item_e", "item_f"};
  for (int area = 2; area <= 7; ++area) {
    const levelitem_t *li = BotLevelItemByNumber(KindNumber(kinds[area - 2]));
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(li->goalareanum, area);
    EXPECT_NE(li->entitynum, 0);
  }
  const levelitem_t *two = BotLevelItemByNumber(KindNumber("item_a"));
  const levelitem_t *three = BotLevelItemByNumber(KindNumber("item_b"));
  EXPECT_EQ(AAS_RouteTimeToArea(2, two->goalorigin, kLongTermArea, kWalk), kBackTo8From2);
  EXPECT_EQ(AAS_RouteTimeToArea(3, three->goalorigin, kLongTermArea, kWalk), kStraightTo8From3);
  EXPECT_EQ(BotLevelItemByNumber(kNowhereNumber)->goalareanum, 0);
  EXPECT_EQ(BotLevelItemByNumber(kUnlinkedNumber)->entitynum, 0);
  EXPECT_EQ(AAS_AreaReachability(kLoneArea), 0);
}

// The long-term choice over the cases: the number of the winner, 0 for
// none.
TEST_F(GoalSelectTest, LongTermScoresAreWeightOverTime) {
  const struct {
    const char *what;
    const char *weights;
    int winner;
  } cases[] = {
      {"10 at 100 beats 20 at 400", "weight \"item_a\" return 10;\nweight \"item_b\" return 20;\n",
       kItemA},
      {"equal scores: the item met first",
       "weight \"item_a\" return 10;\nweight \"item_b\" "
       "return 40;\n",
       kItemB},
      {"left out of the game type", "weight \"item_botroam\" return 1;\n", kRoamTwo},
      {"never a bot goal", "weight \"item_notbot\" return 9000;\nweight \"item_c\" return 1;\n",
       kItemC},
      {"no goal area", "weight \"item_nowhere\" return 9000;\nweight \"item_c\" return 1;\n",
       kItemC},
      {"no entity", "weight \"item_unlinked\" return 9000;\nweight \"item_c\" return 1;\n", kItemC},
      {"a weight of 0", "weight \"item_a\" return 0;\n", 0},
      {"a kind without a weight", "weight \"item_zzz\" return 5;\n", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int handle = State(c.weights);
    EXPECT_EQ(LongTerm(handle), c.winner ? 1 : 0);
    EXPECT_EQ(TopNumber(handle), c.winner);
    Call(101, {handle});
  }
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(GoalSelectTest, RoamSpotsOfRoamWeightZeroAreNeverChosen) {
  int handle = State("weight \"item_botroam\" return 50;\n");
  ASSERT_EQ(LongTerm(handle), 1);
  EXPECT_FLOAT_EQ(BotLevelItemByNumber(TopNumber(handle))->weight, 2);
  // The other spot is all that is left once the first is avoided.
  EXPECT_EQ(LongTerm(handle), 0);
}

TEST_F(GoalSelectTest, DroppedItemsScoreWithTheDroppedWeight) {
  int number = Drop();
  int handle = State("weight \"item_drop\" return 0;\nweight \"item_f\" return 9;\n");
  // 1000 at 100 beats 9 at 300.
  ASSERT_EQ(LongTerm(handle), 1);
  EXPECT_EQ(TopNumber(handle), number);
  Call(101, {handle});

  // With the setting at 0 a weight of 0 does not count.
  Store("droppedweight", "0");
  handle = State("weight \"item_drop\" return 0;\n");
  EXPECT_EQ(LongTerm(handle), 0);
}

TEST_F(GoalSelectTest, ItemsAvoidedAtNinetyPercentOfTheWayAreSkipped) {
  const struct {
    const char *kind;
    bool eligible;
  } cases[] = {{"item_c", false},  // 500: 5 - 4.5 above 0
               {"item_d", true}};  // 600: 5 - 5.4 below 0
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    int handle = State(std::string("weight \"") + c.kind + "\" return 10;\n");
    Call(92, {handle, KindNumber(c.kind), Word(5.0f)});
    EXPECT_EQ(LongTerm(handle), c.eligible ? 1 : 0);
    Call(101, {handle});
  }
}

TEST_F(GoalSelectTest, NearbyItemsWithinTheTimeAndOnTheWay) {
  // 300 is not below the maximum of 300; 299 is.
  int handle = State("weight \"item_f\" return 1000;\nweight \"item_e\" return 1;\n");
  ASSERT_EQ(Nearby(handle, nullptr, 300), 1);
  EXPECT_EQ(TopNumber(handle), KindNumber("item_e"));
  Call(101, {handle});

  botgoal_t ltg{};
  ltg.areanum = kLongTermArea;
  // Area 2's item is 1200 from the long-term goal, which is 1000 from the
  // bot: refused however good; area 3's is 1000 from it: accepted.
  handle = State("weight \"item_a\" return 1000;\nweight \"item_b\" return 1;\n");
  ASSERT_EQ(Nearby(handle, &ltg, 5000), 1);
  EXPECT_EQ(TopNumber(handle), KindNumber("item_b"));
  EXPECT_EQ(Nearby(handle, &ltg, 5000), 0);
  // Without a long-term goal nothing is refused.
  EXPECT_EQ(Nearby(handle, nullptr, 5000), 1);
  EXPECT_EQ(TopNumber(handle), KindNumber("item_a"));
  Call(101, {handle});

  // A dropped item is taken without the return test.
  int dropped = Drop();
  handle = State("weight \"item_drop\" return 0;\n");
  ASSERT_EQ(Nearby(handle, &ltg, 5000), 1);
  EXPECT_EQ(TopNumber(handle), dropped);
}

TEST_F(GoalSelectTest, AnAreaWithoutMovesUsesThePreviousChoicesArea) {
  const BoxVec lone = {CentreX(kLoneArea), 0, 24};
  int fresh = State("weight \"item_a\" return 10;\n");
  EXPECT_EQ(LongTerm(fresh, lone), 0);
  EXPECT_EQ(BotGoalStateByHandle(fresh)->lastreachabilityarea, 0);

  int handle = State("weight \"item_a\" return 10;\nweight \"item_b\" return 10;\n");
  ASSERT_EQ(LongTerm(handle), 1);
  EXPECT_EQ(BotGoalStateByHandle(handle)->lastreachabilityarea, 1);
  EXPECT_EQ(TopNumber(handle), KindNumber("item_a"));
  ASSERT_EQ(LongTerm(handle, lone), 1);
  EXPECT_EQ(TopNumber(handle), KindNumber("item_b"));
  EXPECT_EQ(BotGoalStateByHandle(handle)->lastreachabilityarea, 1);
}

TEST_F(GoalSelectTest, TheWinnerIsPushedAndAvoidedUntilItIsBack) {
  int dropped = Drop();
  const struct {
    const char *kind;
    float avoid;
  } cases[] = {{"item_a", 25}, {"item_b", 30}, {"item_c", 10}, {"item_drop", 10}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    int handle = State(std::string("weight \"") + c.kind + "\" return 10;\n");
    ASSERT_EQ(LongTerm(handle), 1);
    botgoal_t goal{};
    ASSERT_EQ(Call(82, {handle, Word(&goal)}), 1);
    const levelitem_t *li = BotLevelItemByNumber(goal.number);
    ASSERT_NE(li, nullptr);
    const iteminfo_t &kind = itemconfig->iteminfo[li->iteminfo];
    EXPECT_STREQ(kind.classname, c.kind);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(goal.origin[k], li->goalorigin[k]);
      EXPECT_EQ(goal.mins[k], kind.mins[k]);
      EXPECT_EQ(goal.maxs[k], kind.maxs[k]);
    }
    EXPECT_EQ(goal.areanum, li->goalareanum);
    EXPECT_EQ(goal.entitynum, li->entitynum);
    EXPECT_EQ(goal.iteminfo, li->iteminfo);
    EXPECT_EQ(goal.flags, li->number == dropped ? GFL_ITEM | GFL_DROPPED : GFL_ITEM);
    EXPECT_FLOAT_EQ(Avoided(handle, goal.number), c.avoid);
    Call(101, {handle});
  }
  int handle = State("weight \"item_botroam\" return 1;\n");
  ASSERT_EQ(LongTerm(handle), 1);
  botgoal_t roam{};
  Call(82, {handle, Word(&roam)});
  EXPECT_EQ(roam.flags, GFL_ITEM | GFL_ROAM);
  EXPECT_EQ(roam.entitynum, 0);
}

TEST_F(GoalSelectTest, ChoicesRightAwayTakeTheNextItemAndAFullStackStillCounts) {
  int handle = State(
      "weight \"item_a\" return 40;\nweight \"item_b\" return 80;\n"
      "weight \"item_c\" return 75;\n");
  // Scores 40, 20 and 15.
  std::vector<int> chosen;
  while (LongTerm(handle)) chosen.push_back(TopNumber(handle));
  EXPECT_EQ(chosen,
            (std::vector<int>{KindNumber("item_a"), KindNumber("item_b"), KindNumber("item_c")}));
  EXPECT_EQ(TakePrintText(), "");

  // Entries 1..7 of the stack are used: the eighth goal is refused.
  Call(74, {handle});  // clear the avoid goals
  botgoal_t goal{};
  for (int i = 0; i < 4; ++i) Call(76, {handle, Word(&goal)});
  EXPECT_EQ(LongTerm(handle), 1);
  EXPECT_EQ(TakePrintText(), "3:goal heap overflow\n");
  EXPECT_EQ(BotGoalStateByHandle(handle)->goalstacktop, MAX_GOALSTACK - 1);
  EXPECT_GT(Avoided(handle, KindNumber("item_a")), 0);
}

TEST_F(GoalSelectTest, BadHandlesAndMissingInputsChooseNothing) {
  EXPECT_EQ(LongTerm(0), 0);
  EXPECT_EQ(TakePrintText(), "4:goal state handle 0 out of range\n");
  EXPECT_EQ(Nearby(7, nullptr, 100), 0);
  EXPECT_EQ(TakePrintText(), "4:invalid goal state 7\n");
  int bare = int(Call(100, {0}));
  EXPECT_EQ(LongTerm(bare), 0);  // no item weights
  int handle = State("weight \"item_a\" return 10;\n");
  EXPECT_EQ(Call(84, {handle, 0, Word(inventory_), kWalk}), 0);
  EXPECT_EQ(Call(84, {handle, Word(kStart.data()), 0, kWalk}), 0);
  EXPECT_EQ(TakePrintText(), "");
  EXPECT_EQ(TopNumber(handle), 0);
}

}  // namespace
