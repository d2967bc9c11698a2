// Seeded mutation of whole maps for the reachability computation: small
// generated box-room worlds without moves, their area and face flags,
// contents and presence types crafted at random, physics settings from a
// table of telling values, and entity texts of every kind the computation
// reads (jump pads, teleporters, platforms, bobbing platforms, weapon jump
// items) with good and broken keys. Each world is loaded, made ready
// through library frames (the computation, clustering, the written file)
// and asked a few routes, inside the sanitizers.
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/map_writer.h"
#include "support/reach_worlds.h"

namespace {

using xorm_test::MapWriter;
using xorm_test::NavBoxSpec;

constexpr float kCell = 128;
// Every kind of move the computation makes, through air and water.
constexpr int kTravelFlags = TFL_WALK | TFL_CROUCH | TFL_BARRIERJUMP | TFL_JUMP | TFL_LADDER |
                             TFL_WALKOFFLEDGE | TFL_SWIM | TFL_WATERJUMP | TFL_TELEPORT |
                             TFL_ELEVATOR | TFL_ROCKETJUMP | TFL_GRAPPLEHOOK | TFL_JUMPPAD |
                             TFL_FUNCBOB | TFL_AIR | TFL_WATER;

template <typename T, size_t N>
const T &Pick(std::mt19937 &rng, const T (&items)[N]) {
  return items[rng() % N];
}

// Up to 2 × 3 columns of rooms at random floor heights, some with a room
// stacked on top.
std::vector<NavBoxSpec> GenerateBoxes(std::mt19937 &rng) {
  static const float floors[] = {-300, -40, 0, 0, 16, 19, 40, 150};
  static const float heights[] = {40, 64, 200};
  std::vector<NavBoxSpec> boxes;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 3; ++y) {
      if (rng() % 5 == 0) continue;
      float z = Pick(rng, floors);
      for (int stack = 0; stack < 1 + int(rng() % 2); ++stack) {
        const float top = z + Pick(rng, heights);
        boxes.push_back({{x * kCell, y * kCell, z}, {(x + 1) * kCell, (y + 1) * kCell, top}});
        z = top;
      }
    }
  return boxes;
}

// Flags, contents and presence types changed here and there.
void CraftAreas(xorm_test::NavFileSpec &spec, std::mt19937 &rng) {
  static const int contents[] = {AREACONTENTS_WATER,      AREACONTENTS_LAVA,
                                 AREACONTENTS_SLIME,      AREACONTENTS_CLUSTERPORTAL,
                                 AREACONTENTS_TELEPORTER, AREACONTENTS_JUMPPAD,
                                 AREACONTENTS_DONOTENTER};
  static const int presences[] = {PRESENCE_NORMAL, PRESENCE_CROUCH,
                                  PRESENCE_NORMAL | PRESENCE_CROUCH};
  for (size_t i = 1; i < spec.settings.size(); ++i) {
    if (rng() % 3) continue;
    auto &s = spec.settings[i];
    s.flags ^= 1 << (rng() % 3);
    if (rng() % 2) s.contents |= Pick(rng, contents);
    if (rng() % 4 == 0) s.presence = Pick(rng, presences);
  }
  for (size_t i = 1; i < spec.faces.size(); ++i)
    if (rng() % 8 == 0) spec.faces[i].flags ^= 1 << (rng() % 3);
}

std::string Entity(const std::string &pairs) { return "{ " + pairs + " }\n"; }

std::string Pair(const char *key, const std::string &value) {
  return std::string("\"") + key + "\" \"" + value + "\" ";
}

std::string Point(std::mt19937 &rng) {
  static const char *const points[] = {"64 64 30",    "200 320 100", "64 192 400", "-500 0 0",
                                       "128 128 -24", "192 64 24",   "1e9 0 0",    "64"};
  return Pick(rng, points);
}

// Entities of the kinds the computation reads, each key present or not
// and good or broken.
std::string GenerateEntities(std::mt19937 &rng) {
  static const char *const models[] = {"*1", "*2", "*3", "*0", "", "x", "*-4"};
  static const char *const numbers[] = {"0",   "-8",    "10", "64", "300", "1e9",
                                        "nan", "65535", "3",  "1",  "2"};
  static const char *const classes[] = {
      "trigger_push",    "trigger_teleport",    "trigger_multiple", "func_plat",
      "func_bobbing",    "item_quad",           "weapon_railgun",   "target_teleporter",
      "target_position", "misc_teleporter_dest"};
  static const char *const names[] = {"a", "b", "c"};
  std::string text = Entity(Pair("classname", "worldspawn"));
  const int count = 1 + int(rng() % 8);
  for (int i = 0; i < count; ++i) {
    std::string pairs = Pair("classname", Pick(rng, classes));
    if (rng() % 4) pairs += Pair("model", Pick(rng, models));
    if (rng() % 2) pairs += Pair("target", Pick(rng, names));
    if (rng() % 2) pairs += Pair("targetname", Pick(rng, names));
    if (rng() % 2) pairs += Pair("origin", Point(rng));
    for (const char *key : {"angle", "lip", "height", "speed", "spawnflags", "bot_notteam"})
      if (rng() % 3 == 0) pairs += Pair(key, Pick(rng, numbers));
    text += Entity(pairs);
  }
  return text;
}

class ReachMutationTest : public xorm_test::ReachHost {
 protected:
  // A floor under the whole grid, blocks and sky walls that the traces hit,
  // and three inline models: a pad, a platform and a bar.
  static void LoadCollisionMap(const std::string &entities) {
    MapWriter map;
    map.AddShader("textures/test/floor", 0, CONTENTS_SOLID_BIT);
    map.AddShader("textures/test/sky", 0x4, CONTENTS_SOLID_BIT);
    map.AddShader("textures/test/trigger", 0, 0x40000000);
    map.AddBrush({-128, -128, -400}, {384, 512, -340}, 0);
    map.AddBrush({0, 0, -24}, {128, 128, 16}, 0);
    map.AddBrush({-128, 0, 0}, {-64, 384, 600}, 1);
    map.BuildTree();
    map.EndWorld();
    map.AddModel(map.AddBrush({16, 16, -24}, {112, 112, 8}, 2), 1);
    map.AddModel(map.AddBrush({128, 128, -8}, {192, 192, 0}, 0), 1);
    map.AddModel(map.AddBrush({0, 256, 40}, {256, 288, 48}, 0), 1);
    map.SetEntityText(entities);
    LoadCollisionWorld(map);
  }
  // The physics settings, each its default or, now and then, a telling
  // value; stored before the load, which reads them.
  void StoreSettings(std::mt19937 &rng) const {
    static const char *const values[] = {"0", "-1", "1", "1e9", "-1e9", "0.001", "nan"};
    static const struct {
      const char *name, *value;
    } settings[] = {
        {"phys_gravity", "800"},   {"phys_jumpvel", "270"},     {"phys_maxstep", "19"},
        {"phys_maxbarrier", "33"}, {"phys_maxvelocity", "320"}, {"phys_maxwalkvelocity", "320"},
        {"phys_friction", "6"},    {"rs_maxfallheight", "0"},   {"rs_maxjumpfallheight", "450"},
        {"rs_startjump", "300"},   {"phys_falldelta5", "40"},   {"rs_funcbob", "300"}};
    for (const auto &s : settings) Store(s.name, rng() % 6 ? s.value : Pick(rng, values));
    Store("grapplereach", rng() % 2 ? "1" : "0");
  }
  // Every stored move inside the world, every area's moves inside the
  // array, and no entity link left behind.
  static void ExpectWorldWhole(int freeLinks) {
    ASSERT_GE(aasworld.reachabilitysize, 1);
    for (int i = 0; i < aasworld.reachabilitysize; ++i) {
      EXPECT_GE(aasworld.reachability[i].areanum, 0);
      EXPECT_LT(aasworld.reachability[i].areanum, aasworld.numareas);
    }
    for (int a = 0; a < aasworld.numareas; ++a) {
      const navAreaSettings_t &s = aasworld.areasettings[a];
      EXPECT_GE(s.firstreachablearea, 0);
      EXPECT_LE(s.firstreachablearea + s.numreachableareas, aasworld.reachabilitysize);
      for (const navAreaLink_t *l = aasworld.arealinkedentities[a]; l; l = l->next_ent)
        EXPECT_NE(l->entnum, -1);
    }
    EXPECT_EQ(aasworld.numfreelinks, freeLinks);
    EXPECT_EQ(aasreach.heap, nullptr);
  }
};

TEST_F(ReachMutationTest, GeneratedWorldsComputeClusterAndRoute) {
  std::mt19937 rng(76);
  int ready = 0, routed = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    xorm_test::BoxWorld world;
    try {
      world = xorm_test::BuildBoxWorld(GenerateBoxes(rng));
    } catch (const std::runtime_error &) {
      continue;
    }
    world.spec.reaches.clear();
    CraftAreas(world.spec, rng);
    LoadCollisionMap(GenerateEntities(rng));
    StoreSettings(rng);
    Load(world.spec, "m");
    if (!aasworld.loaded) continue;
    const int freeLinks = aasworld.numfreelinks;
    for (int frame = 1; frame < 200 && !Call(1); ++frame) Call(130, {Word(0.1f * frame)});
    TakePrints();
    if (!Call(1)) continue;
    ++ready;
    ExpectWorldWhole(freeLinks);
    for (int k = 0; k < 4 && aasworld.numareas > 1; ++k) {
      const int from = 1 + int(rng() % unsigned(aasworld.numareas - 1));
      const int to = 1 + int(rng() % unsigned(aasworld.numareas - 1));
      routed += AAS_RouteTimeToArea(from, aasworld.areas[from].center, to, kTravelFlags) > 0;
    }
  }
  EXPECT_GT(ready, 20);
  EXPECT_GT(routed, 0);
}

}  // namespace
