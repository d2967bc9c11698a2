#include "support/nav_milestone.h"

#include <filesystem>
#include <fstream>

#include "core/hash.h"
#include "support/map_writer.h"

namespace xorm_test {

namespace {

constexpr int kStand = 2 | 4;      // normal and crouch presence
constexpr int kTeleporter = 0x40;  // area contents
constexpr float kBodyHeight = 24;  // a standing origin above its floor
constexpr int kSolid = 0x1, kTrigger = 0x40000000;

NavBoxSpec Box(float x0, float x1, float y0, float y1, float z0, float z1, int contents = 0,
               int ladderSides = 0) {
  return {{x0, y0, z0}, {x1, y1, z1}, kStand, contents, ladderSides};
}

// In area order. Rooms meet whole only where P joins A and E and where T
// joins D (and Tp joins D at a corner), so P is the one portal candidate
// that clustering can keep; every other pair meets at edges only.
std::vector<NavBoxSpec> Boxes() {
  return {
      Box(0, 256, 0, 256, 0, 64),                         // A
      Box(0, 256, 256, 512, 16, 80),                      // B
      Box(256, 288, 0, 256, 0, 64),                       // P
      Box(288, 544, 0, 256, 0, 64),                       // E
      Box(0, 256, 512, 662, -484, 80),                    // the pit
      Box(0, 256, 662, 918, 16, 80),                      // C
      Box(-32, 0, 790, 918, 16, 144, 0, kSideNegX),       // L, its ladder on -x
      Box(-160, -32, 790, 918, 144, 208, 0, kSideNegZ),   // T, on the ladder's top
      Box(-416, -160, 790, 918, 144, 208),                // D
      Box(-416, -160, 918, 1046, 144, 208, kTeleporter),  // Tp
  };
}

std::string Entities() {
  return "{ \"classname\" \"worldspawn\" }\n"
         "{ \"classname\" \"trigger_teleport\" \"model\" \"*1\" \"target\" \"ms_dest\" }\n"
         "{ \"classname\" \"misc_teleporter_dest\" \"targetname\" \"ms_dest\" "
         "\"origin\" \"128 64 40\" }\n";
}

// Each area's floor as a block from below the pit's rim up to the floor,
// the pit's floor on its own; the trigger over Tp as inline model 1.
std::string WorldMap(const std::vector<NavBoxSpec> &boxes) {
  MapWriter map;
  map.AddShader("textures/milestone/floor", 0, kSolid);
  map.AddShader("textures/milestone/trigger", 0, kTrigger);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const NavBoxSpec &b = boxes[i];
    const float top = b.mins[2] - kBodyHeight;
    const float bottom = int(i) + 1 == kMsPit ? top - 16 : -40;
    map.AddBrush({b.mins[0], b.mins[1], bottom}, {b.maxs[0], b.maxs[1], top}, 0);
  }
  map.BuildTree();
  map.EndWorld();
  const NavBoxSpec &tp = boxes[kMsTeleporter - 1];
  const float floor = tp.mins[2] - kBodyHeight;
  map.AddModel(map.AddBrush({tp.mins[0] + 32, tp.mins[1] + 32, floor},
                            {tp.maxs[0] - 32, tp.maxs[1] - 32, floor + 64}, 1),
               1);
  map.SetEntityText(Entities());
  return map.Build().bytes;
}

void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

NavMilestone BuildNavMilestone() {
  const std::vector<NavBoxSpec> boxes = Boxes();
  NavMilestone world;
  BoxWorld nav = BuildBoxWorld(boxes);
  nav.spec.reaches.clear();
  world.nav = nav.spec;
  world.bsp = WorldMap(boxes);
  world.checksum = Com_BufferChecksum(world.bsp.data(), int(world.bsp.size()));
  for (size_t r = 0; r < NavMilestone::kRooms.size(); ++r) {
    const NavBoxSpec &b = boxes[size_t(NavMilestone::kRooms[r] - 1)];
    world.standing[r] = {(b.mins[0] + b.maxs[0]) / 2, (b.mins[1] + b.maxs[1]) / 2, b.mins[2]};
  }
  return world;
}

std::string NavMilestoneFile(const NavMilestone &world) {
  NavFileOptions options;
  options.checksum = world.checksum;
  return BuildNavFile(world.nav, options);
}

void WriteBotLibConfigs(const std::string &gameDir) {
  const std::filesystem::path dir(gameDir);
  WriteFile(dir / "botfiles" / "weapons.c",
            "weaponinfo { number 1 name \"gauntlet\" projectile \"hit\" }\n"
            "projectileinfo { name \"hit\" }\n");
  WriteFile(dir / "botfiles" / "items.c",
            "iteminfo \"item_health\" { name \"Health\" modelindex 1 }\n");
}

void WriteNavMilestone(const NavMilestone &world, const std::string &gameDir,
                       const std::string &name) {
  const std::filesystem::path dir(gameDir);
  WriteFile(dir / "maps" / (name + ".bsp"), world.bsp);
  WriteFile(dir / "maps" / (name + ".aas"), NavMilestoneFile(world));
  WriteBotLibConfigs(gameDir);
}

}  // namespace xorm_test
