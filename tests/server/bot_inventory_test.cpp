// The module buffers of the weapon calls with the real bot library: the
// inventory of call 558 is guarded as far as the weapon state's weights
// read it, the weapon record of call 559 as a whole.
#include "botlib/ai/ai_local.h"
#include "game_module_fixture.h"
#include "server/sv_bot_local.h"
#include "support/bot_data_writer.h"
#include "support/map_writer.h"

namespace {

using sv_test::GameModuleTest;
using xorm_test::DropMessage;

class BotInventoryTest : public GameModuleTest {
 protected:
  void SetUp() override {
    GameModuleTest::SetUp();
    xorm_test::BotDataWriter writer(base() + "/" + kGameDir);
    writer.Write("weapons.c",
                 "weaponinfo { number 2 name \"Pistol\" projectile \"pellet\" }\n"
                 "projectileinfo { name \"pellet\" }\n");
    writer.Write("items.c", "iteminfo \"item_health\" { name \"Health\" }\n");
    writer.Write("bots/tester_weapons.c",
                 "weight \"Pistol\" { switch (2) { case 1: return 0; default: { switch (10) { "
                 "default: return 60; } } } }\n");
    SV_BotInitBotLib();
    ASSERT_EQ(SV_BotCallExport(BOTLIB_SLOT_START, nullptr), 0);
    handle_ = BotCreateWeaponState();
    ASSERT_EQ(BotAttachWeaponWeights(handle_, "bots/tester_weapons.c"), 0);
    Printed();
  }
  void TearDown() override {
    BotLib_ResetForTests();
    SV_BotResetForTests(nullptr);
    GameModuleTest::TearDown();
  }
  int handle_ = 0;
};

TEST_F(BotInventoryTest, TheInventoryIsGuardedAsFarAsTheWeightsRead) {
  ASSERT_EQ(BotLib_InventoryBytes(BOT_STATE_WEAPON, handle_), 44);
  UseBytecode();
  // The last aligned 44 bytes the segment check lets through (it keeps the
  // segment's last byte out of every buffer).
  uint32_t inventory = (Mask() - 44) & ~3u;
  memset(At(inventory), 0, 44);
  At(inventory)[8] = 1;  // one pistol
  EXPECT_EQ(Call({558, handle_, intptr_t(inventory)}), 2);
  EXPECT_EQ(DropMessage([&] {
              Call({558, handle_, intptr_t(inventory + 4)});
            }),
            "program tried to bypass data segment bounds");
  EXPECT_EQ(Call({558, handle_, intptr_t(inventory)}), 2);

  // The weapon record of 552 bytes.
  uint32_t record = (Mask() - 552) & ~3u;
  Call({559, handle_, 2, intptr_t(record)});
  EXPECT_STREQ((const char *)At(record + 8), "Pistol");
  EXPECT_EQ(DropMessage([&] {
              Call({559, handle_, 2, intptr_t(record + 4)});
            }),
            "program tried to bypass data segment bounds");
}

// The goal choices read the inventory as far as the goal state's item
// weights do: index 5 here, 24 bytes.
TEST_F(BotInventoryTest, GoalChoiceInventoriesAreGuardedByTheItemWeights) {
  xorm_test::BotDataWriter(base() + "/" + kGameDir)
      .Write("bots/tester_items.c",
             "weight \"item_health\" { switch (5) { case 1: return 0; default: return 9; } }\n");
  int goals = BotCreateGoalState(0);
  ASSERT_EQ(BotAttachItemWeights(goals, "bots/tester_items.c"), 0);
  ASSERT_EQ(BotLib_InventoryBytes(BOT_STATE_GOAL, goals), 24);
  EXPECT_EQ(BotLib_InventoryBytes(BOT_STATE_GOAL, goals + 1), 0);
  xorm_test::MapWriter map;
  map.AddShader("textures/test/floor", 0, 1);
  map.AddBrush({-64, -64, -16}, {64, 64, 0}, 0);
  map.BuildTree();
  LoadMap(map.Build());
  UseBytecode();
  uint32_t inventory = (Mask() - 24) & ~3u;
  uint32_t origin = 64;
  memset(At(inventory), 0, 24);
  for (int call : {535, 536}) {
    SCOPED_TRACE(call);
    // No navigation is loaded, so nothing is chosen; the inventory passes.
    std::vector<intptr_t> words = {call, goals, intptr_t(origin), intptr_t(inventory), 0, 0, 0};
    EXPECT_EQ(DropMessage([&] { EXPECT_EQ(Call(words), 0); }), "<none>");
    words[3] += 4;
    EXPECT_EQ(DropMessage([&] { Call(words); }), "program tried to bypass data segment bounds");
  }
  // A state without item weights reads nothing.
  int bare = BotCreateGoalState(0);
  EXPECT_EQ(DropMessage([&] {
              EXPECT_EQ(Call({535, bare, intptr_t(origin), intptr_t(Mask() - 1), 0}), 0);
            }),
            "<none>");
  Printed();
}

TEST_F(BotInventoryTest, NativeInventoriesAreHandedOver) {
  UseNative();
  int32_t inventory[11] = {0, 0, 1};
  EXPECT_EQ(Call({558, handle_, intptr_t(inventory)}), 2);
}

}  // namespace
