// The arena (tests/support/arena_map.h) dressed for drawing: faces with
// lightmaps on the inner sides of its brushes, a sky ceiling, an
// eight-sided triangle-soup pillar in the west room, a fog volume in the
// far east room with a face on its visible top side, a flare, a light grid
// over the world model and, on request, a curved patch on the near east
// floor. Its brushes, leaves, clusters, areas, visibility and entity text
// are the arena's, so the collision model loads it as it loads the arena.
//
// Shaders added to the arena's three: 3 "textures/room/floor", 4
// "textures/room/wall", 5 "textures/room/sky" (surfaceparm sky and
// noimpact), 6 "textures/room/pillar", 7 "textures/room/fog" (fog
// contents), 8 "flareShader", 9 "textures/room/curve".
#pragma once

#include "support/arena_map.h"

namespace xorm_test {

struct RoomOptions {
  bool patch = false;     // a 3 x 3 bump on the near east floor
  bool fogFlare = false;  // a second flare inside the fog volume, facing -x
};

// Surface numbers and counts of the generated room.
struct RoomSurfaces {
  int westFloor, nearFloor, farFloor;  // floors at z 0, normal up
  int westEndWall;                     // x = -512, facing +x
  int firstSky, skyCount;              // the ceiling faces at z 256, facing down
  int pillar;                          // the triangle soup
  int fogTop;                          // the fog's visible side, fog 0
  int flare;
  int patch;     // -1 without one
  int fogFlare;  // -1 without one
  int faces, soups, flares, patches;
};

inline constexpr int kRoomLightmaps = 4;
inline constexpr int kRoomFogShader = 7;
inline constexpr int kRoomGridCounts[3] = {17, 9, 3};  // 64 x 64 x 128 cells over the world
// The fog volume's box and the pillar's axis and radius.
inline constexpr float kRoomFogMins[3] = {320, 64, 0}, kRoomFogMaxs[3] = {480, 224, 96};
inline constexpr float kRoomFogFlare[3] = {400, 144, 48};
inline constexpr float kRoomPillarX = -256, kRoomPillarY = 128, kRoomPillarRadius = 24;

MapWriter GeneratedRoom(const RoomOptions &options = {}, RoomSurfaces *surfaces = nullptr);

}  // namespace xorm_test
