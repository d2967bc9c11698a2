// The library host for the reachability tests: box-room worlds written
// without moves in their files (so that a map load starts the
// computation), the computation run to its end, and the moves as they
// come out of it, by the area they leave.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "botlib/aas_local.h"
#include "support/botlib_world_host.h"
#include "support/box_world.h"

namespace xorm_test {

// A room of free space for the body's origin, floor at z0.
inline NavBoxSpec ReachRoom(float x0, float x1, float y0, float y1, float z0, float z1,
                            int presence = PRESENCE_NORMAL | PRESENCE_CROUCH, int contents = 0) {
  return {{x0, y0, z0}, {x1, y1, z1}, presence, contents, 0};
}

// Joins box areas into larger ones: join[old] is each old area's new
// number, counting up from 1 with the old areas of one new area next to
// each other, so that their faces stay one run of the face index.
inline void JoinAreas(NavFileSpec &s, const std::vector<int> &join) {
  std::vector<NavArea> areas(1);
  std::vector<NavAreaSettings> settings(1);
  for (size_t old = 1; old < s.areas.size(); ++old) {
    const NavArea &from = s.areas[old];
    const size_t n = size_t(join[old]);
    if (n == areas.size()) {
      areas.push_back(from);
      areas.back().number = int(n);
      settings.push_back(s.settings[old]);
      continue;
    }
    NavArea &to = areas[n];
    to.numFaces += from.numFaces;
    for (int k = 0; k < 3; ++k) {
      to.mins[k] = std::min(to.mins[k], from.mins[k]);
      to.maxs[k] = std::max(to.maxs[k], from.maxs[k]);
      to.center[k] = (to.mins[k] + to.maxs[k]) / 2;
    }
    settings[n].flags |= s.settings[old].flags;
  }
  for (NavFace &f : s.faces) {
    if (f.front) f.front = join[size_t(f.front)];
    if (f.back) f.back = join[size_t(f.back)];
  }
  for (NavNode &node : s.nodes)
    for (int &child : node.children)
      if (child < 0) child = -join[size_t(-child)];
  s.areas = areas;
  s.settings = settings;
}

class ReachHost : public BotLibWorldHost {
 protected:
  // Writes the world without moves, starts the library when needed and
  // loads it; the prints of the load are dropped.
  void LoadWithoutMoves(const std::vector<NavBoxSpec> &boxes, const char *map = "w") {
    BoxWorld world = BuildBoxWorld(boxes);
    world.spec.reaches.clear();
    Load(world.spec, map);
  }
  void Load(const NavFileSpec &spec, const char *map = "w") {
    dir().Write(std::string("base/") + kGameDir + "/maps/" + map + ".aas", BuildNavFile(spec));
    if (!botlib.setup) ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    ASSERT_EQ(Call(131, {Word(map)}), 0);
    TakePrints();
  }
  // Steps until the computation has nothing left; the number of steps
  // that worked.
  static int RunToEnd() {
    int steps = 0;
    while (AAS_ReachabilityStep() && steps < 100000) ++steps;
    return steps;
  }
  // The stored moves that leave the area, in stored order.
  static std::vector<navReach_t> MovesFrom(int area) {
    const navAreaSettings_t &s = aasworld.areasettings[area];
    return {aasworld.reachability + s.firstreachablearea,
            aasworld.reachability + s.firstreachablearea + s.numreachableareas};
  }
  // The stored move from a to b, or null.
  static const navReach_t *MoveTo(int a, int b) {
    const navAreaSettings_t &s = aasworld.areasettings[a];
    for (int i = 0; i < s.numreachableareas; ++i)
      if (aasworld.reachability[s.firstreachablearea + i].areanum == b)
        return &aasworld.reachability[s.firstreachablearea + i];
    return nullptr;
  }
};

}  // namespace xorm_test
