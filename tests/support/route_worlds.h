// Box-room worlds with moves written by hand, for the routing tests, the
// route cache fuzz target and the benchmarks: rooms around a corner (one
// cluster) and rooms joined by a doorway (two clusters and a portal).
#pragma once

#include <algorithm>
#include <vector>

#include "support/box_world.h"

namespace xorm_test {

struct NavMove {
  int from, to;
  BoxVec start, end;
  int type = 2;
  int time = 10;
};

// The moves, grouped by the area they leave, in place of the world's.
inline void SetMoves(BoxWorld &world, std::vector<NavMove> moves) {
  std::stable_sort(moves.begin(), moves.end(),
                   [](const NavMove &a, const NavMove &b) { return a.from < b.from; });
  auto &s = world.spec;
  s.reaches = {{}};
  for (auto &settings : s.settings) settings.numReach = settings.firstReach = 0;
  for (const NavMove &m : moves) {
    auto &settings = s.settings[size_t(m.from)];
    if (!settings.numReach) settings.firstReach = int(s.reaches.size());
    ++settings.numReach;
    NavReach reach;
    reach.area = m.to;
    reach.travelType = m.type;
    reach.travelTime = uint16_t(m.time);
    for (int k = 0; k < 3; ++k) {
      reach.start[k] = m.start[size_t(k)];
      reach.end[k] = m.end[size_t(k)];
    }
    s.reaches.push_back(reach);
  }
}

inline NavBoxSpec RoomBox(float x0, float x1, float y0 = 0, float y1 = 256, int presence = 6,
                          int contents = 0) {
  return {{x0, y0, 0}, {x1, y1, 64}, presence, contents};
}

// A (1) west of B (2), C (3) north of B: one cluster, walks both ways.
inline BoxWorld CornerWorld() {
  BoxWorld world = BuildBoxWorld({RoomBox(0, 256), RoomBox(256, 512), RoomBox(256, 512, 256, 512)});
  SetMoves(world, {{1, 2, {250, 128, 32}, {262, 128, 32}},
                   {2, 1, {262, 128, 32}, {250, 128, 32}},
                   {2, 3, {384, 250, 32}, {384, 262, 32}},
                   {3, 2, {384, 262, 32}, {384, 250, 32}}});
  return world;
}

// A (1), the doorway P (2) and G (3) in a row: P becomes the portal
// between the clusters of A and G.
inline BoxWorld DoorwayWorld() {
  BoxWorld world = BuildBoxWorld({RoomBox(0, 256), RoomBox(256, 288), RoomBox(288, 544)});
  SetMoves(world, {{1, 2, {250, 128, 32}, {262, 128, 32}},
                   {2, 1, {262, 128, 32}, {250, 128, 32}},
                   {2, 3, {282, 128, 32}, {294, 128, 32}},
                   {3, 2, {294, 128, 32}, {282, 128, 32}}});
  return world;
}

}  // namespace xorm_test
