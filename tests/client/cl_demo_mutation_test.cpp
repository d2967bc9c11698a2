// Damaged demo files: seeded edits of a good recording play to their end or
// stop with a drop error, and never leave the file open or the client in a
// demo.
#include <random>

#include "cl_demo_fixture.h"
#include "support/byte_mutation.h"

namespace xorm_test {
namespace {

using DemoMutation = DemoFixture;

TEST_F(DemoMutation, DamagedDemosPlayOrAreRefused) {
  const std::string good = TwoLevels();
  std::mt19937 rng(0xde30);
  const std::vector<uint32_t> values = {0,      1,      7,          0x80,        0xff,
                                        0x4000, 0x4001, 0x7fffffff, 0x80000000u, 0xffffffffu};
  Cvar_SetString("nextdemo", "");
  int played = 0, dropped = 0;
  for (int round = 0; round < 600; round++) {
    WriteDemo("demos/mutated.dm_68", MutateBytes(good, rng, values, 4));
    std::string drop = DropMessage([] {
      Cmd_ExecuteLine("demo mutated.dm_68");
      PlayToEnd();
    });
    (drop == "<none>" ? played : dropped)++;
    ASSERT_EQ(clc.demoplaying, 0) << round;
    ASSERT_EQ(clc.demofile, 0) << round;
  }
  // Both kinds of ending were seen.
  EXPECT_GT(played, 0);
  EXPECT_GT(dropped, 0);
}

}  // namespace
}  // namespace xorm_test
