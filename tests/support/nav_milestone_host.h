// The library's test host over the navigation milestone: its world map as
// the collision world, its navigation file below the base directory, the
// map's checksum and the teleport time stored as library settings, and the
// computation run over frames until the navigation is ready.
#pragma once

#include <string>

#include "botlib/aas_local.h"
#include "support/botlib_world_host.h"
#include "support/nav_milestone.h"

namespace xorm_test {

// The travel flags of the milestone's moves, and the teleport time stored in
// place of the default 50 (so that a test sees the setting taken).
inline constexpr int kMilestoneFlags =
    TFL_WALK | TFL_JUMP | TFL_LADDER | TFL_WALKOFFLEDGE | TFL_TELEPORT | TFL_AIR;
inline constexpr int kMilestoneTeleportTime = 45;

class NavMilestoneHost : public BotLibWorldHost {
 protected:
  // Makes the world the map `name` of the base directory.
  void PlaceMilestone(const NavMilestone &world, const std::string &name) {
    LoadMap(MapFile{world.bsp});
    SV_ResetWorldSectors();
    dir().Write(std::string("base/") + kGameDir + "/maps/" + name + ".aas",
                NavMilestoneFile(world));
    Store("sv_mapChecksum", std::to_string(world.checksum).c_str());
    Store("rs_teleport", std::to_string(kMilestoneTeleportTime).c_str());
  }
  // Starts the library when needed, loads the map and steps frames until
  // the navigation is ready; what it printed, and the frames it took.
  std::string ComputeMilestone(const std::string &name, int *frames = nullptr) {
    if (!botlib.setup) EXPECT_EQ(Call(BOTLIB_SLOT_START), 0);
    EXPECT_EQ(Call(131, {Word(name.c_str())}), 0);
    int steps = 0;
    while (!Call(1) && steps < 1000) Call(130, {Word(0.05f * float(++steps))});
    if (frames) *frames = steps;
    return TakePrintText();
  }
  // The route time between two areas with the milestone's flags.
  int MilestoneRoute(int from, int to) { return int(Call(16, {from, 0, to, kMilestoneFlags})); }
};

}  // namespace xorm_test
