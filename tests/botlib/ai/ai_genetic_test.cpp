// Genetic selection: parents by roulette over the rankings, the child by
// roulette over the rankings turned upside down, with fixed seeds of the
// process-wide generator.
#include <cstdlib>
#include <set>
#include <vector>

#include "botlib/ai/ai_local.h"
#include "support/botlib_host.h"
#include "support/chat_files.h"

namespace {

struct Choice {
  int result = -1;
  int32_t parent1 = 7, parent2 = 7, child = 7;
};

class GeneticTest : public xorm_test::BotLibHost {
 protected:
  Choice Select(std::vector<float> rankings) {
    Choice c;
    c.result = int(Call(120, {int(rankings.size()), Word(rankings.data()), Word(&c.parent1),
                              Word(&c.parent2), Word(&c.child)}));
    return c;
  }
  // The library's draw: one call of the generator.
  static float Draw() { return float(rand() & 0x7fff) / 32767.0f; }
};

TEST_F(GeneticTest, ParentsAndChildAreThreeDistinctRankedBots) {
  srand(1);
  std::set<std::vector<int>> seen;
  for (int i = 0; i < 200; ++i) {
    Choice c = Select({5, -1, 3, 1});
    ASSERT_EQ(c.result, 1);
    std::set<int> all = {c.parent1, c.parent2, c.child};
    ASSERT_EQ(all, (std::set<int>{0, 2, 3}));
    seen.insert({c.parent1, c.parent2, c.child});
  }
  // The draws vary the roles.
  EXPECT_GE(seen.size(), 3u);
}

TEST_F(GeneticTest, AllZeroRankingsStartAtARandomIndex) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    // Each selection draws once: the first ranked index from trunc(n × u).
    srand(seed);
    const std::vector<float> r = {0, -1, 0, 0, 0};
    std::vector<bool> taken = {false, true, false, false, false};
    int expected[3];
    for (int &e : expected) {
      int i = int(5 * Draw()) % 5;
      while (taken[size_t(i)]) i = (i + 1) % 5;
      e = i;
      taken[size_t(i)] = true;
    }
    srand(seed);
    Choice c = Select(r);
    ASSERT_EQ(c.result, 1);
    EXPECT_EQ(c.parent1, expected[0]);
    EXPECT_EQ(c.parent2, expected[1]);
    EXPECT_EQ(c.child, expected[2]);
  }
}

TEST_F(GeneticTest, TooFewOrTooManyBotsChooseNothing) {
  const struct {
    std::vector<float> rankings;
    const char *message;
  } cases[] = {
      {{3, -1, 2}, "2:GeneticParentsAndChildSelection: too few valid bots\n"},
      {{}, "2:GeneticParentsAndChildSelection: too few valid bots\n"},
      {std::vector<float>(257, 1.0f), "2:GeneticParentsAndChildSelection: too many bots\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rankings.size());
    Choice choice = Select(c.rankings);
    EXPECT_EQ(choice.result, 0);
    EXPECT_EQ(choice.parent1, 0);
    EXPECT_EQ(choice.parent2, 0);
    EXPECT_EQ(choice.child, 0);
    EXPECT_EQ(TakePrintText(), c.message);
  }
  EXPECT_EQ(Select(std::vector<float>(256, 1.0f)).result, 1);
}

TEST_F(GeneticTest, ParentsAreDrawnInProportionToTheirRankings) {
  srand(7);
  int counts[4] = {};
  for (int i = 0; i < 10000; ++i) ++counts[Select({9, 1, 0, 0}).parent1];
  // 9 to 1: about 9000 and 1000, within three standard deviations (90).
  EXPECT_NEAR(counts[0], 9000, 90);
  EXPECT_NEAR(counts[1], 1000, 90);
  EXPECT_EQ(counts[2] + counts[3], 0);
}

TEST_F(GeneticTest, AFallbackDrawOfOneStartsAtTheFirstIndex) {
  // A seed whose first draw is exactly 1.
  unsigned seed = xorm_test::SeedForFullDraw();
  ASSERT_NE(seed, 0u);
  srand(seed);
  const std::vector<float> rankings = {0, -1, -1};  // exactly the rankings' size
  EXPECT_EQ(BotRouletteSelection(3, rankings.data()), 0);
}

}  // namespace
