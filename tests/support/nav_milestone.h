// The milestone world of the navigation: five standing rooms joined by the
// moves a map's geometry and entities give, written as a navigation file
// without moves, portals or clusters (so a map load computes them) and a
// world map with the floors, the teleporter trigger and the entity text.
//
//   A  (floor 0)   the start room; the teleporter's destination lies in it
//   P  (floor 0)   a one-area doorway east of A, the only portal
//   E  (floor 0)   the dead end behind P
//   B  (floor 16)  north of A, one 16-unit step up
//   pit            150 units across between B and C, 500 deep
//   C  (floor 16)  beyond the pit
//   L              a ladder column on C's west wall, 128 units high
//   T  (floor 144) the ladder's top, the first area of D's level
//   D  (floor 144) west of T
//   Tp (floor 144) a teleporter area north of D under a "trigger_teleport"
//
// Coordinates are those of a standing body's origin; the world map's floors
// lie 24 units below them.
#pragma once

#include <array>
#include <string>

#include "support/box_world.h"

namespace xorm_test {

enum NavMilestoneArea {
  kMsA = 1,
  kMsB,
  kMsDoor,
  kMsE,
  kMsPit,
  kMsC,
  kMsLadder,
  kMsLadderTop,
  kMsD,
  kMsTeleporter,
};

struct NavMilestone {
  NavFileSpec nav;       // no moves, portals or clusters
  std::string bsp;       // the world map's bytes
  int32_t checksum = 0;  // the world map's checksum, as the server computes it
  // The rooms A to E: their areas and a point on each floor.
  static constexpr std::array<int, 5> kRooms = {kMsA, kMsB, kMsC, kMsD, kMsE};
  std::array<BoxVec, 5> standing{};
};

NavMilestone BuildNavMilestone();

// The navigation file's bytes, stamped with the world map's checksum.
std::string NavMilestoneFile(const NavMilestone &world);

// Writes the minimal weapon and item configurations that the library's
// start reads below gameDir.
void WriteBotLibConfigs(const std::string &gameDir);

// Writes "maps/<name>.bsp", "maps/<name>.aas" and the configurations above
// below gameDir.
void WriteNavMilestone(const NavMilestone &world, const std::string &gameDir,
                       const std::string &name);

}  // namespace xorm_test
