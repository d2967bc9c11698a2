// Box-room worlds with moves written by hand, for the routing tests, the
// route cache fuzz target and the benchmarks: rooms around a corner (one
// cluster), rooms joined by a doorway (two clusters and a portal), and
// grids of tiled rooms joined by doorways (one cluster a room).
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

// A roomsX × roomsY grid of rooms, each cells × cells floor tiles of
// 64 units with walks both ways between side-by-side tiles. A room is
// joined to the next one in x and in y by a one-tile doorway in the
// middle of the facing walls, a tile's width from both, which clustering
// makes a portal. Tile (x, y) of room (i, j) is area
// 1 + (i * roomsY + j) * cells² + x * cells + y; the doorways follow.
struct TiledRooms {
  BoxWorld world;
  int roomsX, roomsY, cells;
  int Tile(int i, int j, int x, int y) const {
    return 1 + (i * roomsY + j) * cells * cells + x * cells + y;
  }
  std::vector<int> doorways;  // in the order they were added
};

inline TiledRooms TiledRoomsWorld(int roomsX, int roomsY, int cells) {
  constexpr float kTile = 64;
  const float pitch = float(cells + 1) * kTile;  // a room and its wall gap
  TiledRooms rooms{{}, roomsX, roomsY, cells, {}};
  std::vector<NavBoxSpec> boxes;
  auto tileMins = [&](int i, int j, int x, int y) {
    return BoxVec{float(i) * pitch + float(x) * kTile, float(j) * pitch + float(y) * kTile, 0};
  };
  for (int i = 0; i < roomsX; ++i)
    for (int j = 0; j < roomsY; ++j)
      for (int x = 0; x < cells; ++x)
        for (int y = 0; y < cells; ++y) {
          BoxVec lo = tileMins(i, j, x, y);
          boxes.push_back({lo, {lo[0] + kTile, lo[1] + kTile, 64}});
        }
  std::vector<NavMove> moves;
  auto centre = [](const BoxVec &lo) { return BoxVec{lo[0] + 32, lo[1] + 32, 32}; };
  auto walk = [&](int a, const BoxVec &alo, int b, const BoxVec &blo) {
    moves.push_back({a, b, centre(alo), centre(blo)});
    moves.push_back({b, a, centre(blo), centre(alo)});
  };
  for (int i = 0; i < roomsX; ++i)
    for (int j = 0; j < roomsY; ++j)
      for (int x = 0; x < cells; ++x)
        for (int y = 0; y < cells; ++y) {
          if (x + 1 < cells)
            walk(rooms.Tile(i, j, x, y), tileMins(i, j, x, y), rooms.Tile(i, j, x + 1, y),
                 tileMins(i, j, x + 1, y));
          if (y + 1 < cells)
            walk(rooms.Tile(i, j, x, y), tileMins(i, j, x, y), rooms.Tile(i, j, x, y + 1),
                 tileMins(i, j, x, y + 1));
        }
  const int mid = cells / 2;
  auto doorway = [&](int a, const BoxVec &alo, int b, const BoxVec &blo, const BoxVec &lo) {
    int door = int(boxes.size()) + 1;
    boxes.push_back({lo, {lo[0] + kTile, lo[1] + kTile, 64}});
    rooms.doorways.push_back(door);
    walk(a, alo, door, lo);
    walk(door, lo, b, blo);
  };
  for (int i = 0; i < roomsX; ++i)
    for (int j = 0; j < roomsY; ++j) {
      if (i + 1 < roomsX) {
        BoxVec last = tileMins(i, j, cells - 1, mid), first = tileMins(i + 1, j, 0, mid);
        doorway(rooms.Tile(i, j, cells - 1, mid), last, rooms.Tile(i + 1, j, 0, mid), first,
                {last[0] + kTile, last[1], 0});
      }
      if (j + 1 < roomsY) {
        BoxVec last = tileMins(i, j, mid, cells - 1), first = tileMins(i, j + 1, mid, 0);
        doorway(rooms.Tile(i, j, mid, cells - 1), last, rooms.Tile(i, j + 1, mid, 0), first,
                {last[0], last[1] + kTile, 0});
      }
    }
  rooms.world = BuildBoxWorld(boxes);
  SetMoves(rooms.world, std::move(moves));
  return rooms;
}

}  // namespace xorm_test
