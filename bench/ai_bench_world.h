// The bot benchmarks' level: 5 × 4 rooms of 10 × 10 tiles (2,031 areas with
// the doorways, one cluster a room) over a flat floor, 256 items of ten kinds
// on tiles picked at random, and item weights that favour the higher kinds
// for a bot of health 50.
#pragma once

#include <array>
#include <random>
#include <string>
#include <vector>

#include "botlib/aas_local.h"
#include "support/bot_data_writer.h"
#include "support/nav_file_writer.h"
#include "support/route_worlds.h"

namespace ai_bench {

constexpr int kRoomsX = 5, kRoomsY = 4, kCells = 10, kItemCount = 256, kBots = 64;
constexpr int kWalk = TFL_WALK | TFL_AIR;

// The collision world under every tile: a floor whose top is at z = 0.
inline void FloorTrace(botTrace_t *out, const vec3_t start, const vec3_t mins, const vec3_t,
                       const vec3_t end, int, int) {
  *out = {};
  float bottom = start[2] + mins[2], drop = start[2] - end[2];
  out->fraction = 1;
  for (int k = 0; k < 3; ++k) out->endpos[k] = end[k];
  out->entityNum = 1023;
  if (bottom < 0) {
    out->startsolid = 1;
    out->fraction = 0;
  } else if (drop > 0 && end[2] + mins[2] < 0) {
    out->fraction = bottom / drop;
    out->endpos[2] = -mins[2];
    out->entityNum = 1022;
  }
}

inline const xorm_test::TiledRooms &Rooms() {
  static const xorm_test::TiledRooms rooms = xorm_test::TiledRoomsWorld(kRoomsX, kRoomsY, kCells);
  return rooms;
}

// The centre of a random tile, at the height of a standing body's origin.
inline std::vector<std::array<float, 3>> RandomTiles(int count, unsigned seed) {
  constexpr float kTile = 64, kPitch = (kCells + 1) * kTile;  // a room and its wall gap
  std::mt19937 rng(seed);
  std::vector<std::array<float, 3>> points;
  for (int n = 0; n < count; ++n) {
    float i = float(rng() % kRoomsX), j = float(rng() % kRoomsY);
    float x = float(rng() % kCells), y = float(rng() % kCells);
    points.push_back({i * kPitch + x * kTile + 32, j * kPitch + y * kTile + 32, 24});
  }
  return points;
}

// Item k of the list is of kind "item_<1 + k % 10>" with model index 1 + k % 10.
inline const std::string &ItemEntityText() {
  static const std::string text = [] {
    std::string t = "{ \"classname\" \"worldspawn\" }\n";
    int i = 0;
    for (const auto &p : RandomTiles(kItemCount, 11))
      t += "{ \"classname\" \"item_" + std::to_string(1 + i++ % 10) + "\" \"origin\" \"" +
           std::to_string(p[0]) + " " + std::to_string(p[1]) + " 40\" }\n";
    return t;
  }();
  return text;
}

// "items.c", "bots/bench_items.c" and "maps/rooms.aas" among the in-memory
// files.
inline void WriteLevelFiles() {
  std::string items, weights = "#define INV_HEALTH 1\n";
  for (int i = 1; i <= 10; ++i) {
    items += "iteminfo \"item_" + std::to_string(i) + "\" { name \"Item " + std::to_string(i) +
             "\" modelindex " + std::to_string(i) +
             " respawntime 30 mins {-15,-15,-15} maxs {15,15,15} }\n";
    weights += "weight \"item_" + std::to_string(i) +
               "\" { switch (INV_HEALTH) { case 50: return " + std::to_string(20 * i) +
               "; default: return " + std::to_string(i) + "; } }\n";
  }
  xorm_test::BotDataWriter().Write("items.c", items);
  xorm_test::BotDataWriter().Write("bots/bench_items.c", weights);
  xorm_test::BotMemoryFiles()["maps/rooms.aas"] = xorm_test::BuildNavFile(Rooms().world.spec);
}

}  // namespace ai_bench
