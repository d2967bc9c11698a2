// The generated world maps the server tests, benchmarks and end-to-end runs
// share.
//
// "arena": two rooms side by side along x, inside y -256..256, z 0..256.
//   West room x -512..-8: area 0, cluster 0 (A), with a step 16 high at
//   x -384..-320, y -192..-128.
//   East room x 8..512: area 1, split at x = 256 into cluster 1 (B, near
//   the wall) and cluster 2 (C, far), with a slope z = (x - 320) / 2 at
//   x 320..448, y -192..-64, rising to 64.
//   The dividing wall x -8..8 has a doorway y -32..32, z 0..128, filled by
//   inline model 1 (the door, contents solid | 0x8000). The two areas meet
//   only through the area portal the door opens.
//   Visibility: A sees A and B, B sees all, C sees B and C.
//   Entity text: worldspawn, info_player_start at -256 0 24 and 256 0 24,
//   tg_box at 128 128 16, tg_mover at -128 -128 16, func_door with model "*1".
// Every coordinate is multiplied by scale (the benchmark uses a larger
// world).
//
// "strip": a corridor x 0..1280, y -32..32, z 0..64 cut into twenty leaves
// 64 wide, one cluster each; the leaf at column i (x from 64 i) has cluster
// 19 - i and area i * 3 / 20 (three areas). Every cluster sees every other.
// A box queried over the whole strip reaches the leaves from high x to low,
// so clusters 0, 1, ... come first and the last leaf reached has cluster 19.
#pragma once

#include <functional>

#include "support/map_writer.h"

namespace xorm_test {

inline constexpr int kArenaDoorModel = 1;
inline constexpr int kArenaDoorContents = 0x1 | 0x8000;
inline constexpr int kArenaWestArea = 0, kArenaEastArea = 1;
inline constexpr int kArenaClusterA = 0, kArenaClusterB = 1, kArenaClusterC = 2;

MapWriter ArenaMap(float scale = 1);
// The arena with what addToWorld adds to the world model after the shell
// (brushes, surfaces, lightmaps, fogs); the leaves list whatever reaches
// into their x range.
MapWriter ArenaMap(float scale, const std::function<void(MapWriter &)> &addToWorld);
MapWriter StripMap();

inline constexpr int kStripColumns = 20;
inline constexpr float kStripColumnWidth = 64;

}  // namespace xorm_test
