// Item configurations, level items placed from a room's map entities,
// map locations and camp spots, and the tracking of item entities.
#include <random>

#include "support/byte_mutation.h"
#include "support/item_room.h"

namespace {

using xorm_test::kPlaced;
using xorm_test::Vec3;

class GoalItemsTest : public xorm_test::ItemRoomHost {};

TEST_F(GoalItemsTest, TheConfigurationLoadsEveryKind) {
  // The item configuration is read by the start of the library, so no map is needed here.
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  EXPECT_TRUE(HasLine(TakePrintText(), "1:loaded items.c\n"));
  ASSERT_NE(itemconfig, nullptr);
  ASSERT_EQ(itemconfig->numiteminfo, 5);
  const iteminfo_t &red = itemconfig->iteminfo[0];
  EXPECT_STREQ(red.classname, "item_red");
  EXPECT_STREQ(red.name, "Red Cell");
  EXPECT_STREQ(red.model, "models/items/red.md3");
  EXPECT_EQ(red.modelindex, 1);
  EXPECT_EQ(red.type, 2);
  EXPECT_EQ(red.index, 1);
  EXPECT_FLOAT_EQ(red.respawntime, 25);
  EXPECT_FLOAT_EQ(red.mins[1], -15);
  EXPECT_FLOAT_EQ(red.maxs[2], 15);
  // A field that the file leaves out stays 0. The number of a kind is its index in the array.
  const iteminfo_t &roam = itemconfig->iteminfo[4];
  EXPECT_STREQ(roam.classname, "item_botroam");
  EXPECT_EQ(roam.number, 4);
  EXPECT_EQ(roam.modelindex, 0);
  EXPECT_FLOAT_EQ(roam.maxs[0], 0);
}

TEST_F(GoalItemsTest, BrokenConfigurationsFailTheStart) {
  const struct {
    const char *text;
    const char *max;
    const char *message;
  } cases[] = {
      {"itemdef \"item_red\" { name \"Red\" }\n", nullptr,
       "3:file items.c, line 1: unknown definition itemdef\n"},
      {"iteminfo \"item_red\" { name \"Red\" colour 3 }\n", nullptr,
       "3:file items.c, line 1: unknown structure field colour\n"},
      {"iteminfo \"a\" {}\niteminfo \"b\" {}\niteminfo \"c\" {}\n", "2",
       "3:file items.c, line 3: more than 2 item info defined\n"},
      {"iteminfo item_red { }\n", nullptr,
       "3:file items.c, line 1: expected a string, found item_red\n"},
      {"iteminfo \"a\" {}\n", "99999999999", "4:couldn't load item config\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Write("items.c", c.text);
    if (c.max) Store("max_iteminfo", c.max);
    EXPECT_EQ(Call(BOTLIB_SLOT_START), BOTLIB_NO_ITEM_CONFIG);
    std::string prints = TakePrintText();
    EXPECT_TRUE(HasLine(prints, c.message)) << prints;
    EXPECT_TRUE(HasLine(prints, "4:couldn't load item config\n")) << prints;
    EXPECT_FALSE(HasLine(prints, "loaded items.c")) << prints;
    // A failed start must leave neither a half-read configuration nor a library that counts as set
    // up.
    EXPECT_EQ(itemconfig, nullptr);
    EXPECT_EQ(botlib.setup, 0);
    BotLib_ResetForTests();
  }
}

TEST_F(GoalItemsTest, MissingAndEmptyConfigurations) {
  std::filesystem::remove(base() + "/" + kGameDir + "/botfiles/items.c");
  // A missing file makes the start fail, whereas the empty file below only causes a warning and
  // gives a configuration without any kinds.
  EXPECT_EQ(Call(BOTLIB_SLOT_START), 10);
  std::string prints = TakePrintText();
  EXPECT_TRUE(HasLine(prints, "3:counldn't load items.c\n4:couldn't load item config\n")) << prints;

  Write("empty.c", "// nothing here\n");
  Store("itemconfig", "empty.c");
  // There is no reset in between: after a failed start the library can simply be started again.
  EXPECT_EQ(Call(BOTLIB_SLOT_START), 0);
  prints = TakePrintText();
  EXPECT_TRUE(HasLine(prints, "2:no item info loaded\n1:loaded empty.c\n")) << prints;
  EXPECT_EQ(itemconfig->numiteminfo, 0);
}

TEST_F(GoalItemsTest, LongClassNamesAreCutWithAWarning) {
  // 40 characters go in and 31 come out, which leaves one byte of the name field for the
  // terminator. The fields after the long name must still be read correctly.
  const std::string longName(40, 'k');
  Write("items.c", "iteminfo \"" + longName + "\" { name \"Long\" }\n");
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  std::string prints = TakePrintText();
  EXPECT_TRUE(HasLine(
      prints, "2:file items.c, line 1: item class name " + longName + " cut to 31 characters\n"))
      << prints;
  EXPECT_EQ(std::string(itemconfig->iteminfo[0].classname), longName.substr(0, 31));
  EXPECT_STREQ(itemconfig->iteminfo[0].name, "Long");
}

TEST_F(GoalItemsTest, SeededDamageNeverBreaksTheReader) {
  // The fixed seed makes every run try the same 200 damaged files, so a failure can be repeated.
  std::mt19937 rng(81);
  for (int round = 0; round < 200; ++round) {
    Write("items.c", xorm_test::MutateBytes(xorm_test::kItems, rng, {'1', '{', '}', ',', '"'}, 1));
    intptr_t result = Call(BOTLIB_SLOT_START);
    // Damage may either go unnoticed or fail the start with the configuration error; no other
    // result is accepted.
    ASSERT_TRUE(result == 0 || result == BOTLIB_NO_ITEM_CONFIG) << result;
    if (result == 0) {
      for (int i = 0; i < itemconfig->numiteminfo; ++i) {
        const iteminfo_t &ii = itemconfig->iteminfo[i];
        // A length below the field's size proves that the terminator lies inside the field.
        EXPECT_LT(strnlen(ii.classname, sizeof(ii.classname)), sizeof(ii.classname));
        EXPECT_LT(strnlen(ii.name, sizeof(ii.name)), sizeof(ii.name));
        EXPECT_EQ(ii.number, i);
      }
      Call(BOTLIB_SLOT_STOP);
    }
    // Holds on both paths: after a successful start the stop has freed the configuration, and a
    // failed start has left none behind.
    EXPECT_EQ(itemconfig, nullptr);
    TakePrints();
  }
}

TEST_F(GoalItemsTest, PlacingTheRoomsItems) {
  // The log has to be running before the room is loaded, since some complaints about entities go
  // only to the log and not to the prints.
  StartLogged();
  LoadRoom();
  std::string prints = loadPrints_;
  EXPECT_TRUE(HasLine(prints, "3:item item_blue without origin\n")) << prints;
  EXPECT_TRUE(HasLine(prints, "1:item_quick in solid at (0.0 0.0 -64.0)\n")) << prints;
  EXPECT_TRUE(HasLine(prints, "1:item_quick not reachable for bots at (0.0 0.0 -64.0)\n"));
  EXPECT_TRUE(HasLine(prints, "1:found 8 level items\n")) << prints;
  EXPECT_TRUE(HasLine(prints, "1:camp spot at 0.0 0.0 -500.0 in solid\n")) << prints;
  EXPECT_TRUE(HasLine(prints, "1:2 map locations\n1:2 camp spots\n")) << prints;
  std::string log = Log();
  EXPECT_TRUE(HasLine(log, "entity item_unknown unknown item\r\n"));
  EXPECT_TRUE(HasLine(log, "item item_botroam has modelindex 0\n"));

  // Newest first; the hanging item and the broken entities are left out.
  EXPECT_EQ(Numbers(), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
  const int areas[] = {1, 2, 3};
  for (int n = 1; n <= 3; ++n) {
    const levelitem_t *li = BotLevelItemByNumber(n);
    // The iteminfo of a level item is an index into the configuration's array, so the kind has to
    // be looked up there.
    EXPECT_EQ(itemconfig->iteminfo[li->iteminfo].modelindex, 1);
    EXPECT_EQ(li->goalareanum, areas[n - 1]);
    EXPECT_NEAR(li->origin[2], 15, 0.2f);  // settled on the floor
    EXPECT_EQ(li->timeout, 0);
  }
  EXPECT_EQ(BotLevelItemByNumber(4)->flags, IFL_NOTTEAM);
  const levelitem_t *pool = BotLevelItemByNumber(5);
  EXPECT_FLOAT_EQ(pool->origin[2], 8);  // floating items stay where they are
  EXPECT_EQ(pool->goalareanum, 1);
  // An item without a goal area is still kept in the list, with area 0.
  EXPECT_EQ(BotLevelItemByNumber(6)->goalareanum, 0);
  const levelitem_t *roam = BotLevelItemByNumber(7);
  EXPECT_EQ(roam->flags, IFL_ROAM);
  EXPECT_FLOAT_EQ(roam->weight, 2);
  // The roam spot settles at height 0, where the floor is, while the red cells above rest 15 units
  // higher.
  EXPECT_NEAR(roam->origin[2], 0, 0.2f);
}

// An item in the air on the jump pad's throw is placed with the pad's
// area as its goal area.
TEST_F(GoalItemsTest, ItemsOnAJumpPadsThrow) {
  LoadRoom();
  // The room is loaded twice. The first time serves to find the pad and a point on its throw, and
  // the second adds an item at that point. If no pad is found, pad stays 0.
  int pad = 0;
  char classname[64];
  for (int ent = AAS_MapEntityAfter(0); ent && !pad; ent = AAS_MapEntityAfter(ent)) {
    AAS_MapEntityKeyString(ent, "classname", classname, sizeof(classname));
    if (!strcmp(classname, "trigger_push")) pad = ent;
  }
  float launch[3], mins[3], maxs[3], velocity[3];
  ASSERT_EQ(AAS_JumpPadLaunch(pad, launch, mins, maxs, velocity), 1);
  navMovePrediction_t move;
  const float still[3] = {0, 0, 0};
  // The movement starts with the pad's launch velocity and gets no input of its own, so its end
  // point lies on the throw.
  ASSERT_EQ(PredictMovement(&move, -1, launch, PRESENCE_NORMAL, 0, velocity, still, 0, 3, 0.1f, 0,
                            0, nullptr, nullptr, 0),
            1);
  char text[160];
  // Written with one decimal, so the item lies very close to the predicted point but not exactly
  // on it.
  snprintf(text, sizeof(text),
           "{ \"classname\" \"item_quick\" \"origin\" \"%.1f %.1f %.1f\" \"spawnflags\" \"1\" }\n",
           double(move.endPoint[0]), double(move.endPoint[1]), double(move.endPoint[2]));
  BotLib_ResetForTests();
  StartLogged();
  LoadRoom(std::string(xorm_test::kEntities) + text);
  EXPECT_TRUE(HasLine(loadPrints_, "1:found 9 level items\n")) << loadPrints_;
  // The new entity stands last in the map text and therefore gets the number after the room's own
  // items.
  const levelitem_t *li = BotLevelItemByNumber(kPlaced + 1);
  ASSERT_NE(li, nullptr);
  EXPECT_EQ(li->goalareanum, 4);
  // The goal lies at the item itself, up in the air, and only the area is that of the pad.
  EXPECT_EQ(0, memcmp(li->goalorigin, li->origin, sizeof(li->origin)));
  EXPECT_GT(li->origin[2], 100);
  EXPECT_TRUE(HasLine(Log(), "item item_quick reachable from jumppad area 4\r\n"));
  // The hanging item is on no throw.
  EXPECT_TRUE(HasLine(Log(), "item item_quick reachable from jumppad area 0\r\n"));
}

TEST_F(GoalItemsTest, ShortHeapsStopPlacing) {
  const struct {
    const char *max;
    std::vector<int> numbers;
  } cases[] = {{"4", {4, 3, 2, 1}}, {"0", {}}, {"-3", {}}, {"99999999999", {}}};
  // With room for four, the first four items of the map are placed and the rest are given up.
  // Zero, a negative number and one too large for an int all leave no room at all, and the closing
  // count is not printed in any case.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.max);
    Store("max_levelitems", c.max);
    LoadRoom();
    std::string prints = loadPrints_;
    EXPECT_TRUE(HasLine(prints, "4:out of level items\n")) << prints;
    EXPECT_FALSE(HasLine(prints, "found")) << prints;
    EXPECT_EQ(Numbers(), c.numbers);
  }
  // Tracking skips what finds no record.
  UpdateItem(100, 4, {-300, 150, 15});
  Track();
  EXPECT_EQ(TakePrintText(), "4:out of level items\n");
  EXPECT_EQ(Numbers(), std::vector<int>{});
}

TEST_F(GoalItemsTest, LevelItemGoals) {
  LoadRoom();
  botgoal_t goal;
  // The pattern makes sure that the zero fields checked below were really written.
  memset(&goal, 0x5A, sizeof(goal));
  // From the list's head: the newest red cell first.
  ASSERT_EQ(FindGoal(-1, "red cell", &goal), 3);
  const levelitem_t *li = BotLevelItemByNumber(3);
  EXPECT_EQ(goal.areanum, li->goalareanum);
  EXPECT_EQ(0, memcmp(goal.origin, li->goalorigin, sizeof(goal.origin)));
  EXPECT_FLOAT_EQ(goal.mins[0], -15);
  EXPECT_FLOAT_EQ(goal.maxs[2], 15);
  EXPECT_EQ(goal.entitynum, 0);
  EXPECT_EQ(goal.number, 3);
  EXPECT_EQ(goal.flags, GFL_ITEM);
  EXPECT_EQ(goal.iteminfo, 0);
  EXPECT_EQ(FindGoal(3, "RED CELL", &goal), 2);
  EXPECT_EQ(FindGoal(2, "Red Cell", &goal), 1);
  EXPECT_EQ(FindGoal(1, "Red Cell", &goal), -1);
  // A number that is not in the list ends the search at once and does not restart it from the
  // head.
  EXPECT_EQ(FindGoal(99, "Red Cell", &goal), -1);
  EXPECT_EQ(FindGoal(-1, "Launcher", &goal), 8);
  EXPECT_EQ(FindGoal(-1, "Gold Cell", &goal), -1);
  EXPECT_EQ(FindGoal(-1, "Blue Cell", &goal), 4);

  EXPECT_EQ(ItemName(5), "Quick Cell");
  // A size of 4 holds three letters and the terminator. An unknown item gives an empty name, but
  // with a size of 0 or less nothing at all is written and the 64 marks remain.
  EXPECT_EQ(ItemName(5, 4), "Qui");
  EXPECT_EQ(ItemName(77), "");
  EXPECT_EQ(ItemName(5, 0), std::string(64, '#'));
  EXPECT_EQ(ItemName(5, -1), std::string(64, '#'));

  // Game type 3 is a team game: the blue cell is left out.
  BotLib_ResetForTests();
  Store("g_gametype", "3");
  LoadRoom();
  EXPECT_EQ(FindGoal(-1, "Blue Cell", &goal), -1);
  EXPECT_EQ(FindGoal(-1, "Red Cell", &goal), 3);
}

// Which of the "not in" flags leaves an item out in each game type.
TEST_F(GoalItemsTest, GameTypeFilter) {
  // Type 2 is the single player game, 3 and above are team games, and the types below 2 count as
  // free for all. IFL_NOTBOT leaves nothing out in any of them.
  const struct {
    const char *gametype;
    int leftOut;
  } cases[] = {{"0", IFL_NOTFREE},
               {"1", IFL_NOTFREE},
               {"2", IFL_NOTSINGLE},
               {"3", IFL_NOTTEAM},
               {"7", IFL_NOTTEAM}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.gametype);
    // Stored before the start, and the library is stopped after each case so that the next start
    // takes up the new type.
    Store("g_gametype", c.gametype);
    ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    // Each flag is tried alone on an otherwise empty item, so the answer depends on that flag
    // only.
    for (int flag : {IFL_NOTFREE, IFL_NOTTEAM, IFL_NOTSINGLE, IFL_NOTBOT}) {
      levelitem_t li{};
      li.flags = flag;
      EXPECT_EQ(BotItemInGameType(&li), flag != c.leftOut) << flag;
    }
    Call(BOTLIB_SLOT_STOP);
  }
}

TEST_F(GoalItemsTest, LocationsAndCampSpots) {
  LoadRoom();
  botgoal_t goal;
  memset(&goal, 0x5A, sizeof(goal));
  // Slot 90 finds a map location by its name, ignoring case, and fills the goal with a box of 8
  // units to each side.
  ASSERT_EQ(Call(90, {Word("WEST hall"), Word(&goal)}), 1);
  EXPECT_FLOAT_EQ(goal.origin[0], -300);
  EXPECT_FLOAT_EQ(goal.origin[2], 64);
  EXPECT_EQ(goal.areanum, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(goal.mins[i], -8);
    EXPECT_FLOAT_EQ(goal.maxs[i], 8);
  }
  // The combined value is 0 only if all four fields are, which also shows that the pattern was
  // overwritten.
  EXPECT_EQ(goal.entitynum | goal.number | goal.flags | goal.iteminfo, 0);
  EXPECT_EQ(Call(90, {Word("north hall"), Word(&goal)}), 0);

  // Camp spots in reverse map order; the buried one was dropped.
  const struct {
    int index, result;
    float x;
  } spots[] = {{-5, 1, -300}, {0, 1, -300}, {1, 2, 300}, {2, 0, 0}};
  for (const auto &s : spots) {
    SCOPED_TRACE(s.index);
    memset(&goal, 0, sizeof(goal));
    EXPECT_EQ(Call(89, {s.index, Word(&goal)}), s.result);
    EXPECT_FLOAT_EQ(goal.origin[0], s.x);
  }
  // The last case above cleared the goal, so the second spot is fetched again.
  Call(89, {1, Word(&goal)});
  EXPECT_EQ(goal.areanum, 3);
  EXPECT_FLOAT_EQ(goal.maxs[1], 8);
}

TEST_F(GoalItemsTest, DroppedItemsComeAndGo) {
  LoadRoom();
  // All four entities are seen in the same frame, but only the first passes: it rests, has a known
  // model and lies in an area a bot can use.
  Frame(10);
  UpdateItem(100, 4, {-300, 150, 15});
  UpdateItem(101, 4, {-300, -150, 15}, {-290, -150, 15});  // moving: not in view
  UpdateItem(102, 9, {-200, 150, 15});                     // no kind has the model
  UpdateItem(103, 4, {0, 260, 15});                        // over the jump pad
  Track();
  // A dropped item is numbered by its entity, offset by the count of placed items, so it cannot
  // clash with those and gets the same number when seen again.
  EXPECT_EQ(Numbers().front(), kPlaced + 100);
  EXPECT_EQ(Numbers().size(), size_t(kPlaced + 1));
  const levelitem_t *li = BotLevelItemByNumber(kPlaced + 100);
  // The item was first seen at 10 and lasts 30 seconds. Being seen again does not extend that.
  EXPECT_FLOAT_EQ(li->timeout, 40);
  EXPECT_EQ(li->entitynum, 100);
  EXPECT_EQ(li->goalareanum, 1);
  botgoal_t goal;
  ASSERT_EQ(FindGoal(-1, "Quick Cell", &goal), kPlaced + 100);
  EXPECT_EQ(goal.flags, GFL_ITEM | GFL_DROPPED);
  EXPECT_EQ(goal.entitynum, 100);

  // Seen again later it stays the same item; past its time-out it goes.
  Frame(40);
  UpdateItem(100, 4, {-300, 150, 15});
  Track();
  EXPECT_EQ(Numbers().size(), size_t(kPlaced + 1));
  EXPECT_FLOAT_EQ(BotLevelItemByNumber(kPlaced + 100)->timeout, 40);
  Frame(40.5f);
  Track();
  EXPECT_EQ(BotLevelItemByNumber(kPlaced + 100), nullptr);
  EXPECT_EQ(Numbers().size(), size_t(kPlaced));
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(GoalItemsTest, PlacedItemsFollowTheirEntities) {
  LoadRoom();
  const levelitem_t *red = BotLevelItemByNumber(1);
  // A copy, because red points at the live item, whose origin moves with the entity below.
  Vec3 origin = {red->origin[0], red->origin[1], red->origin[2]};
  Frame(1);
  // The entity lies 10 units away with the right model, so the placed item is linked to it and
  // takes over its position: -300 + 10 = -290. No dropped item is made for it.
  UpdateItem(50, 1, {origin[0] + 10, origin[1], origin[2]});
  Track();
  EXPECT_EQ(red->entitynum, 50);
  EXPECT_FLOAT_EQ(red->origin[0], -290);
  EXPECT_FLOAT_EQ(red->goalorigin[0], -290);
  EXPECT_EQ(red->goalareanum, 1);
  EXPECT_EQ(Numbers().size(), size_t(kPlaced));

  // Linked, it follows any distance, into the next area.
  Frame(2);
  // This is 150 units from the last position, far more than a first link allows. The item follows
  // because the link goes by entity number.
  UpdateItem(50, 1, {-140, 0, origin[2]});
  Track();
  EXPECT_EQ(red->entitynum, 50);
  EXPECT_EQ(red->goalareanum, 2);

  // The entity turns into a blue cell: the red one loses it but keeps its
  // place, and the entity becomes a dropped blue cell.
  Frame(3);
  UpdateItem(50, 2, {-140, 0, origin[2]});
  Track();
  EXPECT_EQ(red->entitynum, 0);
  ASSERT_NE(BotLevelItemByNumber(1), nullptr);
  const levelitem_t *blue = BotLevelItemByNumber(kPlaced + 50);
  ASSERT_NE(blue, nullptr);
  EXPECT_EQ(blue->entitynum, 50);
  EXPECT_STREQ(itemconfig->iteminfo[blue->iteminfo].classname, "item_blue");

  // Turning back drops the dropped item; the red one is near enough to
  // take the entity again.
  Frame(4);
  // The red cell kept its last place at -140, where the entity still is, so the distance for the
  // new link is 0.
  UpdateItem(50, 1, {-140, 0, origin[2]});
  Track();
  EXPECT_EQ(BotLevelItemByNumber(kPlaced + 50), nullptr);
  EXPECT_EQ(red->entitynum, 50);

  // Matching by hand links an item to an entity of its model in view
  // within 30 units.
  levelitem_t *other = BotLevelItemByNumber(3);
  Frame(5);
  // The nearer entity, 61, has the wrong model, so the one 29 units away is taken. Track is not
  // called here, which leaves the linking to the direct call.
  UpdateItem(60, 1, {other->origin[0], other->origin[1] + 29, other->origin[2]});
  UpdateItem(61, 2, {other->origin[0], other->origin[1], other->origin[2]});
  BotMatchLevelItemEntity(other);
  EXPECT_EQ(other->entitynum, 60);
}

TEST_F(GoalItemsTest, TheLibraryStopForgetsEverything) {
  LoadRoom();
  Call(BOTLIB_SLOT_STOP);
  EXPECT_EQ(itemconfig, nullptr);
  EXPECT_EQ(BotLevelItems(), nullptr);
  botgoal_t goal;
  // Questions asked after the stop get the same answers as those that find nothing, although the
  // lists behind them are gone.
  EXPECT_EQ(Call(89, {0, Word(&goal)}), 0);
  EXPECT_EQ(Call(90, {Word("west hall"), Word(&goal)}), 0);
  EXPECT_EQ(FindGoal(-1, "Red Cell", &goal), -1);
}

}  // namespace
