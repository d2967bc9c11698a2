// Goal states: handles, the goal stack, avoid goals, goal boxes, items
// seen gone, and the item weights with their genetic operations.
#include <cstdlib>
#include <random>

#include "support/item_room.h"

namespace {

using xorm_test::Vec3;

// The weights below include this header, so their switches can name inventory entries. SetUp
// writes both files into the game directory before a test starts the library.
constexpr const char *kInventory = "#define INV_HEALTH 1\n#define INV_LAUNCHER 2\n";
// There is no weight for item_blue here, and ItemWeights relies on that gap. The first two weights
// switch on an inventory entry, while the last two are constants.
constexpr const char *kItemWeights =
    "// botfiles/bots/tester_items.c\n"
    "#include \"bots/inv.h\"\n"
    "weight \"item_red\"        { switch (INV_HEALTH)   { case 100: return 10; default: return 0; "
    "} }\n"
    "weight \"weapon_launcher\" { switch (INV_LAUNCHER) { case 1: return 50; default: return 0; "
    "} }\n"
    "weight \"item_quick\"      return 5;\n"
    "weight \"item_botroam\"    return 1;\n";

// Drives the goal code mostly through the library's numbered slots, as a game module would, and
// reads the goal state record directly where no slot shows what a test needs. The tests start the
// library themselves, because some must store a setting or write files first.
class GoalStateTest : public xorm_test::ItemRoomHost {
 protected:
  void SetUp() override {
    ItemRoomHost::SetUp();
    Write("bots/inv.h", kInventory);
    Write("bots/tester_items.c", kItemWeights);
  }
  // Returns the new handle, counted from 1, or 0 when every state is taken.
  int Create(int client = 0) { return int(Call(100, {client})); }
  static goalstate_t *State(int handle) { return BotGoalStateByHandle(handle); }
  // Only the number is set, so names that show up in the log must have been found from it. The
  // goal lives no longer than this call, so reading it back later depends on the push having
  // copied it.
  void Push(int handle, int number) {
    botgoal_t goal{};
    goal.number = number;
    Call(76, {handle, Word(&goal)});
  }
  int Top(int handle, botgoal_t *goal) { return int(Call(82, {handle, Word(goal)})); }
  int Second(int handle, botgoal_t *goal) { return int(Call(83, {handle, Word(goal)})); }
  // The seconds travel as a float packed in an argument word. A negative time asks the library to
  // work out the time from the item's own respawn time.
  void SetAvoid(int handle, int number, float seconds) {
    Call(92, {handle, number, Word(seconds)});
  }
  float Remaining(int handle, int number) { return FloatResult(Call(91, {handle, number})); }
  int Attach(int handle, const char *file) { return int(Call(95, {handle, Word(file)})); }
  // Counts entries by number alone, so one that has run out still counts.
  static int AvoidEntries(const goalstate_t *gs, int number) {
    int count = 0;
    for (int n : gs->avoidgoals) count += n == number;
    return count;
  }
};

TEST_F(GoalStateTest, Handles) {
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  // The loop index doubles as the client number, so each handle equals its client until a slot is
  // reused.
  for (int i = 1; i <= MAX_GOAL_STATES; ++i) ASSERT_EQ(Create(i), i);
  EXPECT_EQ(Create(), 0);
  EXPECT_EQ(State(7)->client, 7);
  TakePrints();

  Call(101, {5});
  EXPECT_EQ(Create(99), 5);  // the freed slot is the next one handed out
  EXPECT_EQ(State(5)->client, 99);
  // Leaves 5 as the one free slot in a full table: a handle that is in range but names no state.
  Call(101, {5});
  TakePrints();

  botgoal_t goal{};
  // Each row holds a slot and the arguments that follow the handle.
  const struct {
    int slot;
    std::vector<intptr_t> args;
  } calls[] = {{73, {}},
               {74, {}},
               {75, {3}},
               {76, {Word(&goal)}},
               {77, {}},
               {78, {}},
               {79, {}},
               {80, {}},
               {82, {Word(&goal)}},
               {83, {Word(&goal)}},
               {91, {3}},
               {92, {3, Word(5.0f)}},
               {96, {}},
               {99, {}}};
  for (int handle : {0, 65, -1, 5}) {
    // A handle in range with no state behind it gets a different message from one outside the
    // table.
    std::string message = handle == 5
                              ? "4:invalid goal state 5\n"
                              : "4:goal state handle " + std::to_string(handle) + " out of range\n";
    for (const auto &c : calls) {
      SCOPED_TRACE(c.slot);
      // The words not listed stay 0, so a slot that reads further arguments gets zeros rather than
      // stray stack values.
      intptr_t words[BOTLIB_MAX_ARGS] = {handle};
      std::copy(c.args.begin(), c.args.end(), words + 1);
      EXPECT_EQ(Exports()->slots[c.slot](words), 0);
      EXPECT_EQ(TakePrintText(), message);
    }
    // Attaching stands apart from the table because it reports a bad handle with an error code
    // instead of 0.
    EXPECT_EQ(Attach(handle, "bots/tester_items.c"), BOTLIB_NO_ITEM_WEIGHTS);
    EXPECT_EQ(TakePrintText(), message);
  }
  // Destroying a free slot has its own wording, with "handle" in it, unlike the message of the
  // other calls.
  Call(101, {5});
  EXPECT_EQ(TakePrintText(), "4:invalid goal state handle 5\n");
  Call(101, {65});
  EXPECT_EQ(TakePrintText(), "4:goal state handle 65 out of range\n");
  // Handles 1 and 2 are good, so the message can only come from the second parent, 5.
  Call(97, {1, 5, 2});
  EXPECT_EQ(TakePrintText(), "4:invalid goal state 5\n");
  // None of the refused calls may have taken or lost the free slot.
  EXPECT_EQ(Create(), 5);

  // The stop destroys every state.
  Call(BOTLIB_SLOT_STOP);
  for (int i = 1; i <= MAX_GOAL_STATES; ++i) EXPECT_EQ(Create(), i);
  // These states were made after the stop, so they are cleared directly to keep them out of later
  // tests.
  BotDestroyAllGoalStates();
}

TEST_F(GoalStateTest, TheGoalStack) {
  StartLogged();
  LoadRoom();
  int gs = Create();
  botgoal_t goal;
  EXPECT_EQ(Top(gs, &goal), 0);
  Push(gs, 1);
  // A single goal is a top without a second.
  EXPECT_EQ(Second(gs, &goal), 0);
  Push(gs, 2);
  Push(gs, 3);
  ASSERT_EQ(Second(gs, &goal), 1);
  EXPECT_EQ(goal.number, 2);
  ASSERT_EQ(Top(gs, &goal), 1);
  EXPECT_EQ(goal.number, 3);
  // Goals 1 to 7 fill the stack. The eighth push is refused: it prints the message and leaves 7 on
  // top instead of replacing it.
  for (int n = 4; n <= 7; ++n) Push(gs, n);
  TakePrints();
  Push(gs, 8);
  EXPECT_EQ(TakePrintText(), "3:goal heap overflow\n");
  // The stack is logged from the bottom up, with its entries run together on one line.
  EXPECT_TRUE(HasLine(Log(),
                      "1: Red Cell2: Red Cell3: Red Cell4: Blue Cell5: Quick Cell"
                      "6: Quick Cell7: Bot Roam Goal"));
  ASSERT_EQ(Top(gs, &goal), 1);
  EXPECT_EQ(goal.number, 7);
  EXPECT_EQ(State(gs)->goalstacktop, 7);

  Call(77, {gs});
  Top(gs, &goal);
  EXPECT_EQ(goal.number, 6);
  // Slot 78 empties the whole stack, where 77 takes off only the top goal.
  Call(78, {gs});
  EXPECT_EQ(Top(gs, &goal), 0);
  // Popping an empty stack must leave the top at 0 and not move it below.
  Call(77, {gs});
  EXPECT_EQ(State(gs)->goalstacktop, 0);
  Push(gs, 4);
  Push(gs, 5);
  // Gives the reset two things to clear: slot 73 must empty the stack and the avoid goals alike.
  SetAvoid(gs, 4, 20);
  Call(73, {gs});
  EXPECT_EQ(Top(gs, &goal), 0);
  EXPECT_EQ(Remaining(gs, 4), 0);
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(GoalStateTest, AvoidGoals) {
  StartLogged();
  LoadRoom();
  Frame(10);
  int gs = Create();
  // Until the item is back: blue (respawn 0), quick (5), launcher (60).
  const struct {
    int number;
    float seconds;
  } items[] = {{4, 30}, {5, 10}, {8, 60}};
  // A respawn time of 0 gives 30 seconds, 5 is raised to 10, and 60 is used as it stands.
  for (const auto &item : items) {
    SCOPED_TRACE(item.number);
    SetAvoid(gs, item.number, -1);
    EXPECT_FLOAT_EQ(Remaining(gs, item.number), item.seconds);
  }
  // With no item to take a respawn time from, a negative time records nothing.
  SetAvoid(gs, 99, -1);  // no such item
  EXPECT_EQ(AvoidEntries(State(gs), 99), 0);

  // Setting a goal again replaces its time, even with a shorter one: the 30 seconds become 5 and
  // no second entry appears.
  SetAvoid(gs, 4, 5);
  EXPECT_EQ(AvoidEntries(State(gs), 4), 1);
  EXPECT_FLOAT_EQ(Remaining(gs, 4), 5);
  // Entries keep an end time, so the rest shrinks with the clock. The launcher, set at 10 for 60
  // seconds, ends at 70 and has 57.5 left at 12.5.
  Frame(12.5f);
  EXPECT_FLOAT_EQ(Remaining(gs, 4), 2.5f);
  EXPECT_FLOAT_EQ(Remaining(gs, 8), 57.5f);
  Call(75, {gs, 8});
  EXPECT_EQ(Remaining(gs, 8), 0);
  // Only running entries are logged: the launcher was just removed, and the quick item has 10 -
  // 2.5 = 7.5 seconds left.
  Call(79, {gs});
  EXPECT_TRUE(HasLine(Log(),
                      "avoid goal Blue Cell, number 4 for 2.500000 seconds"
                      "avoid goal Quick Cell, number 5 for 7.500000 seconds"));
  Frame(20);
  EXPECT_EQ(Remaining(gs, 4), 0);

  // With every entry active the next is not recorded.
  Call(74, {gs});
  // Fills the table with numbers 1000 to 1255. Entry 3 alone ends early, at 21, while the rest
  // last until 120.
  for (int n = 0; n < MAX_AVOIDGOALS; ++n) SetAvoid(gs, 1000 + n, n == 3 ? 1 : 100);
  SetAvoid(gs, 5000, 100);
  EXPECT_EQ(Remaining(gs, 5000), 0);
  EXPECT_FLOAT_EQ(Remaining(gs, 1255), 100);
  // An entry that ran out is taken again.
  Frame(21.5f);
  // At 21.5 only entry 3 has passed its end, so the new number must land in exactly that place.
  SetAvoid(gs, 5000, 100);
  EXPECT_FLOAT_EQ(Remaining(gs, 5000), 100);
  EXPECT_EQ(State(gs)->avoidgoals[3], 5000);
  EXPECT_EQ(TakePrintText(), "");
}

// Random puts, drops and clears over a few hundred numbers, spread wide so
// that they share hash slots, answer as a plain list that takes the first
// entry of a number, else the first that ran out.
TEST_F(GoalStateTest, AvoidGoalsAnswerAsAPlainList) {
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  int gs = Create();
  // The model starts zeroed like a fresh state, so unused entries carry number 0 and an end time
  // of 0.
  int numbers[MAX_AVOIDGOALS] = {};
  float ends[MAX_AVOIDGOALS] = {};
  // The fixed seed repeats the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 rng(82);
  std::vector<int> pool(400);
  for (int &n : pool) n = int(rng() % 1000000);
  // Number 0 also matches the unused entries, which makes it the awkward case for a lookup by
  // number.
  pool[0] = 0;
  // The clock starts above 0 because an end time of 0 has to count as run out.
  float now = 1;
  Frame(now);
  for (int step = 0; step < 20000; ++step) {
    int number = pool[rng() % pool.size()];
    int op = int(rng() % 100);
    // Out of 100 draws, 60 put, 15 remove one number, 1 clears, 9 advance the clock, and the
    // remaining 15 only read.
    if (op < 60) {
      // Whole seconds keep the float sums exact, so the results can be compared for equality. A
      // time of 0 ends at the current moment: nothing is left, but the entry is not free until the
      // clock moves.
      float seconds = float(rng() % 50);
      SetAvoid(gs, number, seconds);
      // The number's own entry wins even if an expired one comes earlier. The second search runs
      // only when the first finds nothing, and a put that finds no place is dropped.
      int slot = -1;
      for (int i = 0; i < MAX_AVOIDGOALS && slot < 0; ++i)
        if (numbers[i] == number) slot = i;
      for (int i = 0; i < MAX_AVOIDGOALS && slot < 0; ++i)
        if (ends[i] < now) slot = i;
      if (slot >= 0) {
        numbers[slot] = number;
        ends[slot] = now + seconds;
      }
    } else if (op < 75) {
      Call(75, {gs, number});
      for (int i = 0; i < MAX_AVOIDGOALS; ++i) {
        // Removal zeroes only the end time and leaves the number in place, which the comparison of
        // the arrays at the end depends on.
        if (numbers[i] == number && ends[i] >= now) {
          ends[i] = 0;
          break;
        }
      }
    } else if (op < 76) {
      Call(74, {gs});
      for (int i = 0; i < MAX_AVOIDGOALS; ++i) numbers[i] = 0, ends[i] = 0;
    } else if (op < 85) {
      now += 1;
      Frame(now);
    }
    float left = 0;
    for (int i = 0; i < MAX_AVOIDGOALS; ++i) {
      if (numbers[i] == number && ends[i] >= now) {
        left = ends[i] - now;
        break;
      }
    }
    ASSERT_EQ(Remaining(gs, number), left) << "step " << step << " number " << number;
  }
  // Equal answers are not enough: each number must also sit at the same index as in the plain
  // list.
  EXPECT_EQ(0, memcmp(State(gs)->avoidgoals, numbers, sizeof(numbers)));
}

TEST_F(GoalStateTest, GoalBoxes) {
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  botgoal_t goal{};
  goal.origin[0] = 100;
  for (int i = 0; i < 3; ++i) {
    goal.mins[i] = -8;
    goal.maxs[i] = 8;
  }
  // A standing body spans (-15, -15, -24) to (15, 15, 32) around its origin.
  const struct {
    Vec3 origin;
    int inside;
  } cases[] = {{{100, 0, 0}, 1},    {{77, 0, 0}, 1},     {{76.9f, 0, 0}, 0}, {{123, 0, 0}, 1},
               {{123.1f, 0, 0}, 0}, {{100, -23, 0}, 1},  {{100, 0, -40}, 1}, {{100, 0, -40.1f}, 0},
               {{100, 0, 32}, 1},   {{100, 0, 32.1f}, 0}};
  // The boxes overlap when they merely touch. Sideways the reach is 8 + 15 = 23, so x runs from 77
  // to 123. Upwards, a body at 32 has its feet at 32 - 24 = 8, the top of the goal; downwards, one
  // at -40 has its head at -40 + 32 = -8, the bottom.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.origin[0] << " " << c.origin[1] << " " << c.origin[2]);
    EXPECT_EQ(Call(86, {Word(c.origin.data()), Word(&goal)}), c.inside);
  }
}

TEST_F(GoalStateTest, ItemsSeenGone) {
  LoadRoom();
  Frame(10);
  // The entity is last updated at time 10, and the checks below measure its silence from there.
  UpdateItem(50, 1, {0, 0, 15});
  botgoal_t goal{};
  goal.flags = GFL_ITEM;
  goal.entitynum = 50;
  goal.origin[2] = 15;
  for (int i = 0; i < 3; ++i) {
    goal.mins[i] = -15;
    goal.maxs[i] = 15;
  }
  const Vec3 eye = {-300, 0, 60};
  auto Gone = [&](const botgoal_t &g) { return Call(87, {1, Word(eye.data()), 0, Word(&g)}); };
  Frame(10.5f);
  EXPECT_EQ(Gone(goal), 0);  // half a second is not more than half a second
  Frame(10.75f);
  EXPECT_EQ(Gone(goal), 1);
  // This case and the next two each change one field of the goal that was just reported gone, at
  // the same time, so the 0 must come from that field.
  botgoal_t other = goal;
  other.origin[2] = -30;  // the floor is in the way
  EXPECT_EQ(Gone(other), 0);
  other = goal;
  other.flags = GFL_ROAM;
  EXPECT_EQ(Gone(other), 0);
  other = goal;
  other.entitynum = 0;
  EXPECT_EQ(Gone(other), 0);
  // A fresh update at 10.75 makes the item present again.
  UpdateItem(50, 1, {0, 0, 15});
  EXPECT_EQ(Gone(goal), 0);
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(GoalStateTest, ItemWeights) {
  StartLogged();
  int gs = Create();
  ASSERT_EQ(Attach(gs, "bots/tester_items.c"), 0);
  const goalstate_t *state = State(gs);
  ASSERT_NE(state->itemweightconfig, nullptr);
  // Indexed by item, each value is the place of its weight in the file. Item 1, item_blue, has
  // none and gets -1.
  const int expected[] = {0, -1, 1, 2, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(state->itemweightindex[i], expected[i]) << i;
  EXPECT_TRUE(HasLine(Log(), "item info 1 \"item_blue\" has no fuzzy weight\r\n"));
  EXPECT_FALSE(HasLine(Log(), "item info 0"));
  TakePrints();

  // A failed attach leaves neither weights nor table.
  EXPECT_EQ(Attach(gs, "bots/missing.c"), BOTLIB_NO_ITEM_WEIGHTS);
  EXPECT_TRUE(HasLine(TakePrintText(), "4:couldn't load weights\n"));
  EXPECT_EQ(state->itemweightconfig, nullptr);
  EXPECT_EQ(state->itemweightindex, nullptr);

  itemconfig_t *config = itemconfig;
  // Without an item configuration there is nothing to match weights to, so a readable file fails
  // as well. The pointer is put back before the checks, so the library has its configuration again
  // for the shutdown.
  itemconfig = nullptr;
  EXPECT_EQ(Attach(gs, "bots/tester_items.c"), BOTLIB_NO_ITEM_WEIGHTS);
  itemconfig = config;
  EXPECT_EQ(state->itemweightconfig, nullptr);
  EXPECT_EQ(state->itemweightindex, nullptr);

  Call(98, {gs, Word("bots/out.c")});  // writing does nothing
  EXPECT_EQ(TakePrintText(), "");
  EXPECT_FALSE(std::filesystem::exists(base() + "/" + kGameDir + "/botfiles/bots/out.c"));
}

// Zone blocks in use, counted through the library's memory imports.
int liveBlocks;

TEST_F(GoalStateTest, AttachingAgainReleasesTheEarlierWeights) {
  Store("bot_reloadcharacters", "1");
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  // The imports are plain function pointers, so the replacements cannot capture anything. Static
  // variables let them reach the real functions.
  static void *(*alloc)(int) = botImport.Alloc;
  static void (*release)(void *) = botImport.Free;
  // Hooked in after the start, so blocks the library took while starting are not counted.
  botImport.Alloc = [](int size) {
    ++liveBlocks;
    return alloc(size);
  };
  botImport.Free = [](void *block) {
    --liveBlocks;
    release(block);
  };
  int gs = Create();
  ASSERT_EQ(Attach(gs, "bots/tester_items.c"), 0);
  int afterOne = liveBlocks;
  // Each further attach has to free as many blocks as it takes, or the count climbs above that of
  // a single attach.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Attach(gs, "bots/tester_items.c"), 0);
  EXPECT_EQ(liveBlocks, afterOne);
  // Freeing the weights and then the state must give back everything taken since the hooks went
  // in.
  Call(96, {gs});
  Call(101, {gs});
  EXPECT_EQ(liveBlocks, 0);
  botImport.Alloc = alloc;
  botImport.Free = release;
}

TEST_F(GoalStateTest, BreedingAndMutation) {
  Store("bot_reloadcharacters", "1");
  Write("bots/a.c",
        "weight \"item_red\" return balance(2, 0, 10);\n"
        "weight \"item_quick\" return 7;\n");
  Write("bots/b.c",
        "weight \"item_red\" return balance(6, 0, 10);\n"
        "weight \"item_quick\" return 9;\n");
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  // The last state never gets weights and stands for a missing parent or subject.
  int a = Create(), b = Create(), child = Create(), bare = Create();
  ASSERT_EQ(Attach(a, "bots/a.c"), 0);
  ASSERT_EQ(Attach(b, "bots/b.c"), 0);
  // The child loads the same file as the first parent, yet the crossing may change only the
  // child's leaf, so the two need separate copies.
  ASSERT_EQ(Attach(child, "bots/a.c"), 0);
  // These files have no switches, so the first node of a weight is its only leaf. Weight 0 is
  // item_red and weight 1 is item_quick, as in the file.
  auto Leaf = [](int handle, int weight) {
    return State(handle)->itemweightconfig->weights[weight].firstNode->weight;
  };
  // Crossing averages the parents' balance leaves, (2 + 6) / 2 = 4, and writes the result to the
  // child.
  Call(97, {a, b, child});
  EXPECT_FLOAT_EQ(Leaf(child, 0), 4);  // the balance leaves are crossed
  EXPECT_FLOAT_EQ(Leaf(child, 1), 7);  // plain leaves stay the child's
  EXPECT_FLOAT_EQ(Leaf(a, 0), 2);
  Call(97, {a, bare, child});  // a parent without weights: nothing
  EXPECT_FLOAT_EQ(Leaf(child, 0), 4);

  // Seeding makes a mutation that draws on rand come out the same on each run.
  srand(7);
  Call(99, {a, Word(0.5f)});
  EXPECT_NE(Leaf(a, 0), 2);
  // Mutation, like crossing, touches balance leaves only.
  EXPECT_FLOAT_EQ(Leaf(a, 1), 7);
  Call(99, {bare});
  EXPECT_EQ(TakePrintText().find("weight"), std::string::npos);
}

}  // namespace
