// Fuzzy weights: reading weight files into sets, the file cache, plain and
// random evaluation, mutation, crossing and release.
#include <cstdlib>
#include <random>

#include "botlib/ai/ai_local.h"
#include "support/bot_data_writer.h"
#include "support/botlib_host.h"
#include "support/byte_mutation.h"

namespace {

using xorm_test::BotLibHost;
using xorm_test::WeightText;

// The largest index here, 10, is what maxInventoryIndex must come out as, and it has to stay below
// the 16 slots of the inventories the tests build.
constexpr const char *kInventoryHeader =
    "#define INV_HEALTH   1\n"
    "#define INV_PISTOL   2\n"
    "#define INV_LAUNCHER 3\n"
    "#define INV_SHELLS   10\n";

constexpr const char *kTable =
    "#include \"bots/inv.h\"\n"
    "weight \"table\"     { switch (INV_HEALTH) { case 0: return 10; case 5: return 20; "
    "default: return 30; } }\n"
    "weight \"plain\"     return 7;\n"
    "weight \"nodefault\" { switch (INV_HEALTH) { case 0: return 4; case 5: return 8; } }\n"
    "weight \"negative\"  return - 3;\n"
    "weight \"ranged\"    { switch (INV_HEALTH) { case 0: return balance(10, 5, 15); "
    "default: return balance(20, 10, 30); } }\n"
    "weight \"nested\"\n"
    "{\n"
    "  switch (INV_LAUNCHER)\n"
    "  {\n"
    "    case 1: return 0;\n"
    "    default: { switch (INV_SHELLS) { case 1: return 0; case 10: return 50; "
    "default: return 80; } }\n"
    "  }\n"
    "}\n";

// Frees counted through the library's zone import.
int frees;
// Kept outside the fixture because the replacement in SetUp has no captures, which is what lets it
// convert to a plain function pointer.
void (*realFree)(void *);

// Gives the tests two weight sources and a counting Free. SetUp saves the real Free before putting
// the counter in its place, and the counter passes the block on, so memory is still released.
// TearDown empties the file cache first, then puts the real Free back before the base class shuts
// down.
class WeightTest : public BotLibHost {
 protected:
  void SetUp() override {
    BotLibHost::SetUp();
    Write("bots/inv.h", kInventoryHeader);
    Write("bots/table_w.c", kTable);
    realFree = botImport.Free;
    botImport.Free = [](void *block) {
      ++frees;
      realFree(block);
    };
  }
  void TearDown() override {
    BotFreeAllWeightConfigs();
    botImport.Free = realFree;
    BotLibHost::TearDown();
  }
  static void Reload(const char *value) { BotSetting_Store("bot_reloadcharacters", value); }
  // The inventory is zero except for the one slot, so a weight that switches on two indexes sees 0
  // for the other. The name must exist in the set and index must be below 16: the -1 of a failed
  // lookup would go straight on to the evaluation.
  static float Eval(const fuzzyWeightSet_t *set, const char *name, int index, int value) {
    int32_t inventory[16] = {};
    inventory[index] = value;
    return BotEvalWeight(inventory, set, BotWeightIndexByName(set, name));
  }
  // Every leaf of the weight, in walking order.
  static void Leaves(const fuzzynode_t *node, std::vector<const fuzzynode_t *> *out) {
    // Siblings are followed by the loop and nested switches by recursion. A node with a child is
    // not a leaf itself. The pointers lead into the set, so they hold only until it is released.
    for (; node; node = node->next) {
      if (node->child)
        Leaves(node->child, out);
      else
        out->push_back(node);
    }
  }
};

TEST_F(WeightTest, WeightFilesEvaluateWithInterpolation) {
  fuzzyWeightSet_t *set = BotReadWeightFile("bots/table_w.c");
  ASSERT_NE(set, nullptr);
  std::string printed = TakePrintText();
  EXPECT_NE(printed.find("2:file bots/table_w.c, line 4: switch without default\n"),
            std::string::npos);
  EXPECT_NE(printed.find("2:file bots/table_w.c, line 5: negative value set to zero\n"),
            std::string::npos);
  EXPECT_NE(printed.find("1:loaded bots/table_w.c\n"), std::string::npos);
  EXPECT_EQ(set->numweights, 6);
  EXPECT_EQ(set->maxInventoryIndex, 10);
  EXPECT_EQ(BotWeightIndexByName(set, "plain"), 1);
  EXPECT_EQ(BotWeightIndexByName(set, "Plain"), -1);

  // A case value is the first count its own return no longer covers. For "table", a count of 2
  // lies 2/5 of the way from case 0 to case 5 and gives 10 + 0.4 * (20 - 10) = 14, while 5 has
  // already passed the last case and gives the default 30. "nodefault" drops to 0 there, so a
  // missing default counts as 0. The INT32 limits must not upset the comparisons or the
  // interpolation.
  const struct {
    const char *name;
    int index, value;
    float weight;
  } rows[] = {
      {"table", 1, -1, 10},        {"table", 1, 0, 10},       {"table", 1, 2, 14},
      {"table", 1, 5, 30},         {"table", 1, 9, 30},       {"table", 1, INT32_MIN, 10},
      {"table", 1, INT32_MAX, 30}, {"plain", 1, -50, 7},      {"plain", 0, 1000, 7},
      {"nodefault", 1, 0, 4},      {"nodefault", 1, 2, 5.6f}, {"nodefault", 1, 5, 0},
      {"nodefault", 1, 99, 0},     {"negative", 0, 0, 0},     {"nested", 3, 0, 0},
      {"nested", 10, 5, 0},
  };
  for (const auto &row : rows) {
    EXPECT_FLOAT_EQ(Eval(set, row.name, row.index, row.value), row.weight)
        << row.name << " " << row.value;
  }
  // The launcher held: the shells decide.
  int32_t inventory[16] = {};
  int nested = BotWeightIndexByName(set, "nested");
  inventory[3] = 1;
  // With the launcher at 1 its case is passed and the inner switch is evaluated. Five shells lie
  // 4/9 of the way from case 1 to case 10, so the result is 0 + 4/9 * 50, about 22.2. Ten shells
  // already give the default 80, not 50.
  const std::pair<int, float> shells[] = {{0, 0}, {1, 0}, {5, 50.0f * 4 / 9}, {10, 80}, {40, 80}};
  for (auto [count, weight] : shells) {
    inventory[10] = count;
    EXPECT_FLOAT_EQ(BotEvalWeight(inventory, set, nested), weight) << count;
  }
}

// Each row is one malformed file and a piece of the error it must cause. The last two rows hold
// numbers beyond the signed 32-bit range, which come out as negative indexes: 4294967295 becomes
// -1 and 0x80000000 becomes -2147483648.
TEST_F(WeightTest, BrokenWeightFilesFail) {
  const std::string deep = xorm_test::NestedWeight("deep", 65);
  const struct {
    std::string text;
    const char *error;
  } rows[] = {
      {"weight \"twodefaults\" { switch (1) { case 0: return 1; default: return 2; default: "
       "return 3; } }\n",
       "switch already has a default"},
      {"thing \"x\" return 1;\n", "invalid name thing"},
      {"weight \"x\" foo 1;\n", "invalid name foo"},
      {"weight \"x\" switch (1) { other 1: return 1; }\n", "invalid name other"},
      {"weight \"x\" return abc;\n", "invalid return value abc"},
      {"weight \"x\" return balance(1, 2 3);\n", "expected ,"},
      {"weight \"x\" return -", "Missing return value"},
      {deep, "switches nested more than 64 deep"},
      {"weight \"x\" switch (4294967295) { default: return 1; }\n", "invalid inventory index -1"},
      {"weight \"x\" switch (0x80000000) { default: return 1; }\n",
       "invalid inventory index -2147483648"},
  };
  for (const auto &row : rows) {
    Write("bots/broken_w.c", row.text);
    // Emptied first, so that the search for "loaded" below sees the prints of this read alone.
    TakePrints();
    Reload("1");  // nothing cached between the rows
    EXPECT_EQ(BotReadWeightFile("bots/broken_w.c"), nullptr) << row.text;
    std::string printed = TakePrintText();
    EXPECT_NE(printed.find(std::string("3:file bots/broken_w.c, line ")), std::string::npos)
        << printed;
    EXPECT_NE(printed.find(row.error), std::string::npos) << printed;
    EXPECT_EQ(printed.find("loaded"), std::string::npos) << printed;
  }
  // The cap itself is allowed.
  Write("bots/deep_w.c", xorm_test::NestedWeight("deep", 64));
  // The setting is still 1 from the loop, so this set is private and has to be released here.
  fuzzyWeightSet_t *set = BotReadWeightFile("bots/deep_w.c");
  ASSERT_NE(set, nullptr);
  EXPECT_FLOAT_EQ(Eval(set, "deep", 1, 1), 1);
  BotReleaseWeightConfig(set);
}

TEST_F(WeightTest, LimitsOfSetsAndTheCache) {
  // 129 weights are named w0 to w128. The reader keeps the first 128 and prints an error for the
  // rest but still returns the set, so w127 evaluates and w128 is not found.
  Write("bots/many_w.c", xorm_test::ManyWeights(129));
  fuzzyWeightSet_t *many = BotReadWeightFile("bots/many_w.c");
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many->numweights, 128);
  EXPECT_FLOAT_EQ(Eval(many, "w127", 0, 0), 127);
  EXPECT_EQ(BotWeightIndexByName(many, "w128"), -1);
  EXPECT_NE(TakePrintText().find("too many fuzzy weights"), std::string::npos);

  // Shared while the setting is 0, private while it is 1.
  EXPECT_EQ(BotReadWeightFile("bots/many_w.c"), many);
  EXPECT_EQ(TakePrintText(), "");
  Reload("1");
  fuzzyWeightSet_t *a = BotReadWeightFile("bots/table_w.c");
  fuzzyWeightSet_t *b = BotReadWeightFile("bots/table_w.c");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  BotReleaseWeightConfig(a);
  BotReleaseWeightConfig(b);
  Reload("0");

  // 127 more files fill the cache; a new one is refused, cached ones load.
  for (int i = 0; i < 128; ++i)
    Write("bots/f" + std::to_string(i) + "_w.c", "weight \"a\" return 1;\n");
  // f0 to f126 join many_w.c, which already holds a slot, and make 128 cached files. The private
  // sets a and b took none. f127 exists on disk, so its refusal can only come from the full cache.
  for (int i = 0; i < 127; ++i)
    ASSERT_NE(BotReadWeightFile(("bots/f" + std::to_string(i) + "_w.c").c_str()), nullptr);
  TakePrints();
  EXPECT_EQ(BotReadWeightFile("bots/f127_w.c"), nullptr);
  EXPECT_EQ(TakePrintText(), "3:weightFileList was full trying to load bots/f127_w.c\n");
  EXPECT_EQ(BotReadWeightFile("bots/many_w.c"), many);
  EXPECT_NE(BotReadWeightFile("bots/f5_w.c"), nullptr);

  // Names the set cannot hold whole are refused.
  BotFreeAllWeightConfigs();
  std::string name = xorm_test::LongBotFileName(64);
  Write(name, "weight \"a\" return 1;\n");
  TakePrints();
  EXPECT_EQ(BotReadWeightFile(name.c_str()), nullptr);
  EXPECT_EQ(TakePrintText(), "3:counldn't load " + name + "\n");
  // The longest name the script reader opens below "botfiles/".
  name = xorm_test::LongBotFileName(54);
  Write(name, "weight \"a\" return 1;\n");
  fuzzyWeightSet_t *fits = BotReadWeightFile(name.c_str());
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(BotReadWeightFile(name.c_str()), fits);
  EXPECT_EQ(BotReadWeightFile("bots/none_w.c"), nullptr);
  // One "loaded" line for two reads of the long name: the second came from the cache, so the whole
  // name was stored and compared equal.
  EXPECT_EQ(TakePrintText(), "1:loaded " + name + "\n3:counldn't load bots/none_w.c\n");
}

TEST_F(WeightTest, RandomEvaluationAndMutationKeepToTheRanges) {
  // Mutation changes the set in place, so the test works on a private copy and leaves nothing
  // altered in the cache.
  Reload("1");
  fuzzyWeightSet_t *set = BotReadWeightFile("bots/table_w.c");
  ASSERT_NE(set, nullptr);
  srand(80);
  int ranged = BotWeightIndexByName(set, "ranged");
  const struct {
    // A value of -1 is below case 0 and draws from that case's balance, 5 to 15. From 0 on the
    // default's 10 to 30 applies, as nothing follows case 0 to interpolate towards except the
    // default.
    int value;
    float low, high;
  } ranges[] = {{-1, 5, 15}, {0, 10, 30}, {5, 10, 30}};
  for (const auto &range : ranges) {
    int32_t inventory[16] = {};
    inventory[1] = range.value;
    float seenLow = 1e9f, seenHigh = -1e9f;
    for (int i = 0; i < 200; ++i) {
      float w = BotEvalWeightRandom(inventory, set, ranged);
      seenLow = std::min(seenLow, w);
      seenHigh = std::max(seenHigh, w);
    }
    EXPECT_GE(seenLow, range.low) << range.value;
    EXPECT_LE(seenHigh, range.high) << range.value;
    // Guards against an evaluation that returns a constant, which the two bounds above would
    // accept. The draws for 5 to 15, for example, must spread over more than 5.
    EXPECT_GT(seenHigh - seenLow, (range.high - range.low) / 2) << range.value;
  }
  // These weights have no balance leaf, so there is no range to draw from and both evaluations
  // must agree. Setting all three indexes lets "nested" reach its inner switch: at 9 it gives 50 *
  // 8/9 in both.
  for (const char *name : {"table", "plain", "nodefault", "nested"}) {
    for (int value : {-1, 0, 2, 5, 9}) {
      int32_t inventory[16] = {};
      inventory[1] = inventory[3] = inventory[10] = value;
      int index = BotWeightIndexByName(set, name);
      EXPECT_FLOAT_EQ(BotEvalWeightRandom(inventory, set, index),
                      BotEvalWeight(inventory, set, index))
          << name << " " << value;
    }
  }

  std::vector<const fuzzynode_t *> leaves;
  for (int i = 0; i < set->numweights; ++i) Leaves(set->weights[i].firstNode, &leaves);
  std::vector<fuzzynode_t> before;
  // Copies of the nodes, taken before the mutation, since the pointers in leaves show the changed
  // values afterwards.
  for (const fuzzynode_t *leaf : leaves) before.push_back(*leaf);
  for (int i = 0; i < 100; ++i) BotMutateWeightConfig(set);
  bool moved = false;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const fuzzynode_t &leaf = *leaves[i];
    if (leaf.type == WT_PLAIN) {
      EXPECT_EQ(leaf.weight, before[i].weight);
      EXPECT_EQ(leaf.minweight, before[i].minweight);
      EXPECT_EQ(leaf.maxweight, before[i].maxweight);
    } else {
      EXPECT_GE(leaf.weight, leaf.minweight);
      EXPECT_LE(leaf.weight, leaf.maxweight);
      // A range may widen to take in a mutated weight but must not shrink. Plain leaves have to
      // stay exactly as read.
      EXPECT_LE(leaf.minweight, before[i].minweight);
      EXPECT_GE(leaf.maxweight, before[i].maxweight);
      moved |= leaf.weight != before[i].weight;
    }
  }
  // Without this a mutation that did nothing would pass all the checks above.
  EXPECT_TRUE(moved);
  BotReleaseWeightConfig(set);
}

// Weight "a" has a nested switch and two leaves, weight "b" is a single leaf. The rows change the
// child's "a" to break one comparison at a time: a leaf where the parents have a switch, a plain
// return where they have a balance, and a missing second case.
TEST_F(WeightTest, CrossingTakesTheParentsMeanAndChecksShapes) {
  Reload("1");
  const std::string leafA = "return balance(2, 0, 10);", leafB = "return balance(4, 0, 10);";
  auto shaped = [](const std::string &leaf) {
    return xorm_test::WeightSwitch(
        1, {{"case 1", xorm_test::WeightSwitch(2, {{"default", leaf}})}, {"default", leaf}});
  };
  auto parents = [&](const std::string &name, const std::string &leaf) {
    Write(name, WeightText("a", shaped(leaf)) + WeightText("b", leaf));
    return BotReadWeightFile(name.c_str());
  };
  fuzzyWeightSet_t *a = parents("bots/pa_w.c", leafA);
  fuzzyWeightSet_t *b = parents("bots/pb_w.c", leafB);
  ASSERT_TRUE(a && b);
  const std::string childLeaf = "return balance(1, 0, 2);";
  const struct {
    std::string first;  // the child's weight "a"
    const char *printed;
  } rows[] = {
      {shaped(childLeaf), ""},
      {xorm_test::WeightSwitch(1, {{"case 1", childLeaf}, {"default", childLeaf}}),
       "3:cannot interbreed weight configs, unequal child\n"},
      {shaped("return 1;"), "3:cannot interbreed weight configs, unequal balance\n"},
      {xorm_test::WeightSwitch(1,
                               {{"default", xorm_test::WeightSwitch(2, {{"default", childLeaf}})}}),
       "3:cannot interbreed weight configs, unequal next\n"},
  };
  for (const auto &row : rows) {
    Write("bots/child_w.c", WeightText("a", row.first) + WeightText("b", childLeaf));
    fuzzyWeightSet_t *child = BotReadWeightFile("bots/child_w.c");
    ASSERT_NE(child, nullptr);
    TakePrints();
    BotCrossWeightConfigs(a, b, child);
    // Compared whole, so one message per broken weight is expected. The row with "return 1;" has
    // two wrong leaves but prints once, as the crossing of that weight stops at the first
    // mismatch.
    EXPECT_EQ(TakePrintText(), row.printed) << row.first;
    // The other weight is crossed whatever happened to the first.
    const fuzzynode_t *leaf = child->weights[1].firstNode;
    // The mean of the parents' 2 and 4 is 3, above the child's own maximum of 2, so the maximum is
    // raised to 3 while the minimum stays at 0.
    EXPECT_FLOAT_EQ(leaf->weight, 3);
    EXPECT_FLOAT_EQ(leaf->minweight, 0);
    EXPECT_FLOAT_EQ(leaf->maxweight, 3);
    if (!*row.printed) {
      std::vector<const fuzzynode_t *> leaves;
      Leaves(child->weights[0].firstNode, &leaves);
      for (const fuzzynode_t *l : leaves) EXPECT_FLOAT_EQ(l->weight, 3);
    }
    BotReleaseWeightConfig(child);
  }
  // One weight against the parents' two: the counts are compared before anything is crossed, so
  // the child keeps its 1.
  Write("bots/child_w.c", WeightText("b", childLeaf));
  fuzzyWeightSet_t *child = BotReadWeightFile("bots/child_w.c");
  TakePrints();
  BotCrossWeightConfigs(a, b, child);
  EXPECT_EQ(TakePrintText(), "3:cannot interbreed weight configs, unequal numweights\n");
  EXPECT_FLOAT_EQ(child->weights[0].firstNode->weight, 1);
  for (fuzzyWeightSet_t *set : {a, b, child}) BotReleaseWeightConfig(set);
}

TEST_F(WeightTest, OnlySetsOutsideTheCacheAreFreed) {
  fuzzyWeightSet_t *cached = BotReadWeightFile("bots/table_w.c");
  ASSERT_NE(cached, nullptr);
  // A module turned the setting on while others hold the cached set.
  Reload("1");
  // Reset just before the release so that frees made while reading files are not counted. The
  // set's place in the cache decides whether it is freed, not the setting at the time of the call.
  frees = 0;
  BotReleaseWeightConfig(cached);
  EXPECT_EQ(frees, 0);
  EXPECT_FLOAT_EQ(Eval(cached, "table", 1, 2), 14);
  Reload("0");
  EXPECT_EQ(BotReadWeightFile("bots/table_w.c"), cached);

  Reload("1");
  fuzzyWeightSet_t *own = BotReadWeightFile("bots/table_w.c");
  ASSERT_NE(own, cached);
  Reload("0");
  frees = 0;
  // The opposite case: the setting is 0 again, yet this set was read as a private one and must be
  // freed. The cached set of the same file name must survive it.
  BotReleaseWeightConfig(own);
  EXPECT_GT(frees, 0);
  EXPECT_EQ(BotReadWeightFile("bots/table_w.c"), cached);
}

// Damaged weight files: null or a set whose every node reads inside the
// inventory its largest index names.
TEST_F(WeightTest, SeededDamageNeverBreaksTheReader) {
  Reload("1");
  // The fixed seed makes a failing round repeatable. Every round damages a fresh copy of kTable,
  // so damage does not add up.
  std::mt19937 rng(80);
  for (int round = 0; round < 300; ++round) {
    Write("bots/damaged_w.c", xorm_test::MutateBytes(kTable, rng, {'0', '9', '{', '}', '-'}, 1));
    fuzzyWeightSet_t *set = BotReadWeightFile("bots/damaged_w.c");
    if (!set) continue;
    // Sized to end exactly at the largest index, 11 slots for an index of 10, so a node that reads
    // further leaves the vector, which a memory checker can catch. A roomy fixed array would hide
    // it.
    std::vector<int32_t> inventory(size_t(set->maxInventoryIndex + 1), 3);
    for (int i = 0; i < set->numweights; ++i) {
      BotEvalWeight(inventory.data(), set, i);
      BotEvalWeightRandom(inventory.data(), set, i);
    }
    BotMutateWeightConfig(set);
    BotReleaseWeightConfig(set);
  }
  TakePrints();
}

}  // namespace
