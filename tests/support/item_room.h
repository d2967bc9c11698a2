// The "items" room for the goal tests: an item configuration of five
// kinds, a floor 64 units thick with a water pool on it under three areas
// in a row and a jump pad area, and map entities that place items, map
// locations and camp spots. The host loads it through the library's map
// load and feeds item entities in through the entity updates.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "support/botlib_world_host.h"
#include "support/box_world.h"
#include "support/map_writer.h"

namespace xorm_test {

inline constexpr const char *kItems =
    "// botfiles/items.c\n"
    "iteminfo \"item_red\"\n"
    "{\n"
    "  name        \"Red Cell\"\n"
    "  model       \"models/items/red.md3\"\n"
    "  modelindex  1\n"
    "  type        2\n"
    "  index       1\n"
    "  respawntime 25\n"
    "  mins        {-15, -15, -15}\n"
    "  maxs        {15, 15, 15}\n"
    "}\n"
    "iteminfo \"item_blue\"       { name \"Blue Cell\"  modelindex 2 respawntime 0  "
    "mins {-15,-15,-15} maxs {15,15,15} }\n"
    "iteminfo \"weapon_launcher\" { name \"Launcher\"   modelindex 3 respawntime 60 "
    "mins {-15,-15,-15} maxs {15,15,15} }\n"
    "iteminfo \"item_quick\"      { name \"Quick Cell\" modelindex 4 respawntime 5  "
    "mins {-15,-15,-15} maxs {15,15,15} }\n"
    "iteminfo \"item_botroam\"    { name \"Bot Roam Goal\" }\n";

// Map order: three red cells (1-3), an unknown class, a blue cell kept out
// of team games (4), a quick cell hanging in the air, one floating in the
// pool (5), a blue cell without origin, a quick cell inside the floor (6),
// a roam spot (7) and a launcher (8); then map locations, camp spots, a
// buried camp spot and a jump pad aimed at a point high above the room.
inline constexpr const char *kEntities =
    "{ \"classname\" \"worldspawn\" }\n"
    "{ \"classname\" \"item_red\"  \"origin\" \"-300 0 40\" }\n"
    "{ \"classname\" \"item_red\"  \"origin\" \"0 0 40\" }\n"
    "{ \"classname\" \"item_red\"  \"origin\" \"300 0 40\" }\n"
    "{ \"classname\" \"item_unknown\" \"origin\" \"0 100 40\" }\n"
    "{ \"classname\" \"item_blue\" \"origin\" \"0 -100 40\" \"notteam\" \"1\" }\n"
    "{ \"classname\" \"item_quick\" \"origin\" \"200 100 120\" \"spawnflags\" \"1\" }\n"
    "{ \"classname\" \"item_quick\" \"origin\" \"-200 -150 8\" \"spawnflags\" \"1\" }\n"
    "{ \"classname\" \"item_blue\" }\n"
    "{ \"classname\" \"item_quick\" \"origin\" \"0 0 -64\" }\n"
    "{ \"classname\" \"item_botroam\" \"origin\" \"100 -150 40\" \"weight\" \"2\" }\n"
    "{ \"classname\" \"weapon_launcher\" \"origin\" \"300 -150 40\" }\n"
    "{ \"classname\" \"target_location\" \"origin\" \"-300 0 64\" \"message\" \"west hall\" }\n"
    "{ \"classname\" \"target_location\" \"origin\" \"300 0 64\" \"message\" \"east hall\" }\n"
    "{ \"classname\" \"info_camp\" \"origin\" \"300 150 40\" \"message\" \"corner\" \"range\" "
    "\"64\" \"weight\" \"1\" \"wait\" \"5\" \"random\" \"0\" }\n"
    "{ \"classname\" \"info_camp\" \"origin\" \"-300 150 40\" \"message\" \"door\" }\n"
    "{ \"classname\" \"info_camp\" \"origin\" \"0 0 -500\" \"message\" \"buried\" }\n"
    "{ \"classname\" \"trigger_push\" \"model\" \"*1\" \"target\" \"padtop\" }\n"
    "{ \"classname\" \"pad_target\" \"targetname\" \"padtop\" \"origin\" \"-100 150 300\" }\n";

inline constexpr int kPlaced = 8;
inline constexpr int kContentsWater = 0x20;
inline constexpr int kContentsTrigger = 0x40000000;

class ItemRoomHost : public BotLibWorldHost {
 protected:
  void SetUp() override {
    BotLibWorldHost::SetUp();
    Write("items.c", kItems);
  }

  // The room: a floor 64 thick with a pool on it, three areas in a row
  // over it and a jump pad area north of the middle one, under the trigger
  // of inline model *1; the areas reach high enough for the pad's throw.
  void LoadRoom(const std::string &entities = kEntities) {
    MapWriter map;
    map.AddShader("textures/test/floor", 0, 1);
    map.AddShader("textures/test/water", 0, kContentsWater);
    map.AddShader("textures/test/trigger", 0, kContentsTrigger);
    map.AddBrush({-450, -200, -64}, {450, 328, 0}, 0);
    map.AddBrush({-250, -200, 0}, {-150, -100, 32}, 1);
    map.EndWorld();
    map.AddModel(map.AddBrush({-40, 220, 0}, {40, 300, 16}, 2), 1);
    map.BuildTree();
    map.SetEntityText(entities);
    LoadCollisionWorld(map);
    BoxWorld world = BuildBoxWorld({
        {{-450, -200, 0}, {-150, 200, 512}},
        {{-150, -200, 0}, {150, 200, 512}},
        {{150, -200, 0}, {450, 200, 512}},
        {{-150, 200, 0}, {150, 328, 512}, 6, AREACONTENTS_JUMPPAD},
    });
    dir().Write(std::string("base/") + kGameDir + "/maps/items.aas", BuildNavFile(world.spec));
    if (!botlib.setup) ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    TakePrints();
    ASSERT_EQ(Call(131, {Word("items")}), 0);
    loadPrints_ = TakePrintText();
    // The first frame finishes the navigation's set-up.
    Frame(0);
    TakePrints();
  }
  // Starts the library with the log open.
  void StartLogged() {
    std::filesystem::create_directories(home() + "/" + kGameDir);
    Store("bot_developer", "1");
    Store("log", "1");
    ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  }
  std::string Log() const {
    BotLog_Flush();
    std::ifstream in(home() + "/" + kGameDir + "/botlib.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int FindGoal(int start, const char *name, botgoal_t *goal) {
    return int(Call(88, {start, Word(name), Word(goal)}));
  }
  std::string ItemName(int number, int size = 64) {
    char buffer[64];
    memset(buffer, '#', sizeof(buffer));
    Call(81, {number, Word(buffer), size});
    return std::string(buffer, strnlen(buffer, sizeof(buffer)));
  }
  void Frame(float time) { Call(130, {Word(time)}); }
  // An item entity at rest in view: origin and old origin equal.
  void UpdateItem(int ent, int modelindex, const Vec3 &origin, const Vec3 &oldOrigin) {
    botEntityUpdate_t state{};
    state.type = 2;
    state.modelindex = modelindex;
    state.solid = 2;
    for (int i = 0; i < 3; ++i) {
      state.origin[i] = origin[size_t(i)];
      state.oldOrigin[i] = oldOrigin[size_t(i)];
      state.mins[i] = -15;
      state.maxs[i] = 15;
    }
    ASSERT_EQ(Call(132, {ent, Word(&state)}), 0);
  }
  void UpdateItem(int ent, int modelindex, const Vec3 &origin) {
    UpdateItem(ent, modelindex, origin, origin);
  }
  static void Track() { BotTrackEntityItems(); }
  static std::vector<int> Numbers() {
    std::vector<int> numbers;
    for (const levelitem_t *li = BotLevelItems(); li; li = li->next) numbers.push_back(li->number);
    return numbers;
  }
  std::string loadPrints_;  // what the map load printed

  static bool HasLine(const std::string &text, const std::string &line) {
    return text.find(line) != std::string::npos;
  }
};

}  // namespace xorm_test
