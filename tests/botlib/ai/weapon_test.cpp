// Weapons: the weapon configuration read at the library's start, weapon
// states with their weights, the fight-weapon choice and the inventory
// size the server guards.
#include <random>

#include "botlib/ai/ai_local.h"
#include "support/bot_data_writer.h"
#include "support/botlib_host.h"
#include "support/byte_mutation.h"

namespace {

using xorm_test::BotLibHost;

// The order of the blocks matters to the tests: "pellet" comes last, after both weapons that use
// it, so projectiles can be linked only once the whole file is read. Launcher and Twin leave out
// many fields to show that these are optional.
constexpr const char *kWeapons =
    "weaponinfo\n"
    "{\n"
    "  number 2  name \"Pistol\"  model \"models/w/pistol.md3\"  level 1  weaponindex 2  flags 0\n"
    "  projectile \"pellet\"  numprojectiles 1  hspread 0  vspread 0  speed 0  acceleration 0\n"
    "  recoil {0, 0, 0}  offset {8, 4, -6}  angleoffset {0, 0, 0}  extrazvelocity 0\n"
    "  ammoamount 1  ammoindex 11  activate 0.4  reload 0.1  spinup 0  spindown 0\n"
    "}\n"
    "projectileinfo\n"
    "{\n"
    "  name \"shell\"  model \"models/p/shell.md3\"  flags 0  gravity 1  damage 100  radius 120\n"
    "  visdamage 100  damagetype 2  healthinc 0  push 0  detonation 0  bounce 0  bouncefric 0  "
    "bouncestop 0\n"
    "}\n"
    "weaponinfo { number 3 name \"Launcher\" model \"models/w/launcher.md3\" projectile \"shell\" "
    "speed 900 ammoindex 10 ammoamount 1 }\n"
    "weaponinfo { number 5 name \"Twin\" projectile \"pellet\" }\n"
    "projectileinfo { name \"pellet\" damage 10 }\n";

constexpr const char *kInventoryHeader =
    "#define INV_HEALTH   1\n"
    "#define INV_PISTOL   2\n"
    "#define INV_LAUNCHER 3\n"
    "#define INV_SHELLS   10\n";

// A case covers the counts below its number, so "case 1" means having none. With INV_LAUNCHER at 1
// the default is taken, and the shells then decide between 0 and 80.
constexpr const char *kTesterWeapons =
    "#include \"bots/inv.h\"\n"
    "weight \"Pistol\"   { switch (INV_PISTOL)   { case 1: return 0; default: return 60; } }\n"
    "weight \"Launcher\" { switch (INV_LAUNCHER) { case 1: return 0; default: { switch "
    "(INV_SHELLS) { case 1: return 0; default: return 80; } } } }\n";

// The fixture writes the files but does not start the library. Each test calls Start itself, so it
// can replace weapons.c or change settings first.
class WeaponTest : public BotLibHost {
 protected:
  void SetUp() override {
    BotLibHost::SetUp();
    Write("weapons.c", kWeapons);
    Write("bots/inv.h", kInventoryHeader);
    Write("bots/tester_weapons.c", kTesterWeapons);
    Write("bots/equal_weapons.c", "weight \"Pistol\" return 50;\nweight \"Twin\" return 50;\n");
  }
  // States and weights made while the library is not set up outlive its
  // stop.
  void TearDown() override {
    // Weapon states go before the weight configurations attached to them, and both before the host
    // that the tests run on.
    BotWeaponShutDown();
    BotFreeAllWeightConfigs();
    BotLibHost::TearDown();
  }
  intptr_t Start() { return Call(BOTLIB_SLOT_START); }
  // The start's prints up to the weapon configuration's.
  static std::string StartPrints() {
    std::string text = TakePrintText();
    // The 17 is the length of the searched text with its newline, so the cut falls right behind
    // it. If the text is missing, npos + 17 wraps round to 16 and the short remainder fails the
    // comparison.
    return text.substr(0, text.find("loaded weapons.c\n") + 17);
  }
  // Call 117 makes the state and 116 attaches the weights; handles start at 1, and 0 means that
  // none was made.
  int NewState(const char *weights) {
    int handle = int(Call(117));
    EXPECT_GT(handle, 0);
    EXPECT_EQ(Call(116, {handle, Word(weights)}), 0);
    return handle;
  }
  int Pick(int handle, int pistol, int launcher, int shells) {
    // Eleven entries, because the highest index the weights read is 10, for the shells. Weights
    // that use a higher index need a larger array here, or the choice would read past its end.
    int32_t inventory[11] = {};
    inventory[2] = pistol;
    inventory[3] = launcher;
    inventory[10] = shells;
    return int(Call(114, {handle, Word(inventory)}));
  }
  weaponinfo_t Copy(int handle, int number) {
    weaponinfo_t info;
    // The fill shows whether the library wrote at all. A refused call leaves valid at 0x5A5A5A5A,
    // while a number in range without a weapon comes back with valid 0.
    memset(&info, 0x5A, sizeof(info));
    Call(115, {handle, number, Word(&info)});
    return info;
  }
};

TEST_F(WeaponTest, TheConfigurationLinksEveryWeaponToItsProjectile) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(StartPrints(), "1:------- BotLib Initialization -------\n1:loaded weapons.c\n");
  int handle = int(Call(117));
  weaponinfo_t pistol = Copy(handle, 2);
  EXPECT_EQ(pistol.valid, 1);
  EXPECT_STREQ(pistol.model, "models/w/pistol.md3");
  EXPECT_EQ(pistol.offset[2], -6);
  EXPECT_FLOAT_EQ(pistol.activate, 0.4f);
  EXPECT_EQ(pistol.ammoindex, 11);
  EXPECT_STREQ(pistol.proj.name, "pellet");
  EXPECT_EQ(pistol.proj.damage, 10);
  weaponinfo_t launcher = Copy(handle, 3);
  EXPECT_EQ(launcher.speed, 900);
  EXPECT_EQ(launcher.proj.damage, 100);
  EXPECT_EQ(launcher.proj.radius, 120);
  EXPECT_STREQ(Copy(handle, 5).proj.name, "pellet");  // defined after the weapon
  EXPECT_EQ(Copy(handle, 4).valid, 0);
  // 31 is the last number under the default limit of 32, so it is answered as an empty entry, not
  // refused.
  EXPECT_EQ(Copy(handle, 31).valid, 0);
  EXPECT_EQ(TakePrintText(), "");
  Call(BOTLIB_SLOT_STOP);

  // A later block of the same number replaces the earlier.
  Write("weapons.c",
        std::string(kWeapons) +
            "weaponinfo { number 3 name \"Mortar\" projectile \"shell\" speed 400 }\n");
  ASSERT_EQ(Start(), 0);
  handle = int(Call(117));
  EXPECT_STREQ(Copy(handle, 3).name, "Mortar");
  EXPECT_EQ(Copy(handle, 3).speed, 400);
  // The replacement is whole, not merged: the first number 3 had ammoindex 10, and the later block
  // does not name one.
  EXPECT_EQ(Copy(handle, 3).ammoindex, 0);
  Call(BOTLIB_SLOT_STOP);

  Write("weapons.c", "projectileinfo { name \"lonely\" }\n");
  // Drops what the earlier stop printed, so that StartPrints sees this start alone.
  TakePrints();
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(
      StartPrints(),
      "1:------- BotLib Initialization -------\n2:no weapon info loaded\n1:loaded weapons.c\n");
}

TEST_F(WeaponTest, BrokenConfigurationsFailTheStart) {
  std::string many;
  // Makes p0 to p32, one more than the default limit. The end of the test uses the same text again
  // under a limit of 40.
  for (int i = 0; i < 33; ++i) many += "projectileinfo { name \"p" + std::to_string(i) + "\" }\n";
  const struct {
    std::string text;
    const char *printed;
  } rows[] = {
      {"weaponinfo { number 32 name \"a\" projectile \"b\" }\n",
       "3:weapon info number 32 out of range in weapons.c\n"},
      {"weaponinfo { number -1 name \"a\" projectile \"b\" }\n", "3:weapon info number"},
      {"weaponinfo { number 4 projectile \"b\" }\nprojectileinfo { name \"b\" }\n",
       "3:weapon 4 has no name in weapons.c\n"},
      {"weaponinfo { number 4 name \"a\" }\n", "3:weapon a has no projectile in weapons.c\n"},
      {"weaponinfo { number 4 name \"a\" projectile \"nothing\" }\nprojectileinfo { name \"b\" }\n",
       "3:weapon a uses undefined projectile in weapons.c\n"},
      {many, "3:more than 32 projectiles defined in weapons.c\n"},
      {"weaponthing { }\n", "3:unknown definition weaponthing in weapons.c\n"},
      {"weaponinfo { number 4 thing 1 }\n", "3:file weapons.c"},
  };
  for (const auto &row : rows) {
    Write("weapons.c", row.text);
    TakePrints();
    EXPECT_EQ(Start(), BOTLIB_NO_WEAPON_CONFIG) << row.text;
    std::string printed = TakePrintText();
    // Searched for, not compared whole, since some rows give just the beginning of their message
    // and a second line follows it.
    EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;
    EXPECT_NE(printed.find("4:couldn't load the weapon config\n"), std::string::npos) << printed;
    // A failed start must leave the library down. That is also why the loop can start it again
    // without a stop in between.
    EXPECT_EQ(Call(130, {Word(0.5f)}), 1);  // the library is not set up
  }
  // Larger limits take more.
  BotSetting_Store("max_weaponinfo", "64");
  BotSetting_Store("max_projectileinfo", "40");
  Write("weapons.c", many + "weaponinfo { number 40 name \"a\" projectile \"p32\" }\n");
  EXPECT_EQ(Start(), 0);
}

TEST_F(WeaponTest, StatesPickByTheirWeights) {
  ASSERT_EQ(Start(), 0);
  int tester = NewState("bots/tester_weapons.c");
  EXPECT_EQ(Pick(tester, 1, 1, 5), 3);  // the launcher with shells
  EXPECT_EQ(Pick(tester, 1, 1, 0), 2);  // the pistol without
  EXPECT_EQ(Pick(tester, 0, 0, 0), 0);  // every weight 0
  int equal = NewState("bots/equal_weapons.c");
  EXPECT_EQ(Pick(equal, 0, 0, 0), 2);  // weapon 2 before 5 on equal weights
  // The highest index read is 10, so the inventory needs 11 entries of 4 bytes. Weights that read
  // no index still ask for one entry, and a state without weights asks for 0 bytes.
  EXPECT_EQ(BotLib_InventoryBytes(BOT_STATE_WEAPON, tester), 44);
  EXPECT_EQ(BotLib_InventoryBytes(BOT_STATE_WEAPON, equal), 4);

  // Only Twin has a weight: weapon 2 never comes up.
  Write("bots/twin_weapons.c", "weight \"Twin\" return 5;\n");
  EXPECT_EQ(Pick(NewState("bots/twin_weapons.c"), 1, 1, 1), 5);

  int empty = int(Call(117));
  EXPECT_EQ(BotLib_InventoryBytes(BOT_STATE_WEAPON, empty), 0);
  EXPECT_EQ(Pick(empty, 1, 1, 1), 0);
  TakePrints();
  EXPECT_EQ(Call(116, {empty, Word("bots/none_w.c")}), BOTLIB_NO_WEAPON_WEIGHTS);
  EXPECT_EQ(TakePrintText(),
            "3:counldn't load bots/none_w.c\n4:couldn't load weapon config bots/none_w.c\n");

  // Copies: numbers 1 to 31, nothing for the others.
  weaponinfo_t info = Copy(tester, 0);
  EXPECT_EQ(info.valid, 0x5A5A5A5A);
  EXPECT_EQ(TakePrintText(), "3:weapon number out of range\n");
  Copy(tester, 32);
  EXPECT_EQ(TakePrintText(), "3:weapon number out of range\n");
  EXPECT_EQ(Copy(tester, 1).valid, 0);

  // Bad handles print at the fatal level and answer nothing.
  const std::pair<int, const char *> bad[] = {{0, "4:weapon state handle 0 out of range\n"},
                                              {65, "4:weapon state handle 65 out of range\n"},
                                              {-3, "4:weapon state handle -3 out of range\n"},
                                              {40, "4:invalid weapon state 40\n"}};
  for (auto [handle, printed] : bad) {
    EXPECT_EQ(Pick(handle, 1, 1, 1), 0);
    EXPECT_EQ(TakePrintText(), printed);
    EXPECT_EQ(Call(116, {handle, Word("bots/tester_weapons.c")}), BOTLIB_NO_WEAPON_WEIGHTS);
    EXPECT_EQ(TakePrintText(), printed);
    EXPECT_EQ(Copy(handle, 2).valid, 0x5A5A5A5A);
    EXPECT_EQ(TakePrintText(), printed);
    EXPECT_EQ(BotLib_InventoryBytes(BOT_STATE_WEAPON, handle), 0);
  }
  Call(118, {tester});
  EXPECT_EQ(Pick(tester, 1, 1, 1), 0);
  EXPECT_EQ(TakePrintText(), "4:invalid weapon state " + std::to_string(tester) + "\n");

  // 64 states at most.
  Call(BOTLIB_SLOT_STOP);
  TakePrints();
  // The stop has freed the earlier states, so numbering begins at 1 again. The states can be made
  // with the library stopped, and the 65th request answers 0 without a print.
  for (int i = 1; i <= 64; ++i) EXPECT_EQ(Call(117), i);
  EXPECT_EQ(Call(117), 0);
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(WeaponTest, WithoutAConfigurationAttachingAnswersTwelve) {
  Write("weapons.c", "weaponthing { }\n");
  ASSERT_EQ(Start(), BOTLIB_NO_WEAPON_CONFIG);
  int handle = int(Call(117));
  EXPECT_GT(handle, 0);
  // The weights file is a good one, so the error comes from the absent configuration and differs
  // from the BOTLIB_NO_WEAPON_WEIGHTS of an unreadable file.
  EXPECT_EQ(Call(116, {handle, Word("bots/tester_weapons.c")}), BOTLIB_NO_WEAPON_CONFIG);
  EXPECT_EQ(Pick(handle, 1, 1, 1), 0);
  Call(118, {handle});
}

// Damaged configurations: the start answers 0 or 12, never more.
TEST_F(WeaponTest, SeededDamageNeverBreaksTheReader) {
  // A fixed seed repeats the same damage in each run, so a failing round can be reproduced.
  std::mt19937 rng(85);
  for (int round = 0; round < 200; ++round) {
    Write("weapons.c", xorm_test::MutateBytes(kWeapons, rng, {'0', '3', '{', '}', '"'}, 1));
    intptr_t result = Start();
    EXPECT_TRUE(result == 0 || result == BOTLIB_NO_WEAPON_CONFIG) << result;
    if (result == 0) {
      int handle = int(Call(117));
      // Goes one past both ends, as 0 and 32 are refused, and copies whatever the damaged text
      // produced in between.
      for (int number = 0; number <= 32; ++number) Copy(handle, number);
      // Also frees the state made above; without it the 200 rounds could use up the 64 handles.
      Call(BOTLIB_SLOT_STOP);
    }
    TakePrints();
  }
}

}  // namespace
