// The module buffers of the weapon calls with the real bot library: the
// inventory of call 558 is guarded as far as the weapon state's weights
// read it, the weapon record of call 559 as a whole.
#include "botlib/ai/ai_local.h"
#include "game_module_fixture.h"
#include "server/sv_bot_local.h"
#include "support/bot_data_writer.h"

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

TEST_F(BotInventoryTest, NativeInventoriesAreHandedOver) {
  UseNative();
  int32_t inventory[11] = {0, 0, 1};
  EXPECT_EQ(Call({558, handle_, intptr_t(inventory)}), 2);
}

}  // namespace
