// The reachability computation with every kind on a generated world of
// about 5,000 areas: a 71 × 71 grid of rooms whose floors step between
// three heights (level walks, steps, barrier jumps, walking down and
// ledge drops), strips of pits (jumps and drops across them), ladder
// columns of two ladder areas each, jump pad and teleporter rooms with
// their triggers, platforms and bobbing platforms in pits, and weapon jump
// items; the grapple hook is switched on and world traces meet a wall 16
// units along their way. Reported: the longest single step in processor
// milliseconds (each step handles about areas / 1000 of them, the last
// one every entity kind) and the whole computation's processor seconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"
#include "support/box_world.h"
#include "support/nav_file_writer.h"

namespace {

constexpr int kSide = 71;
constexpr float kRoom = 64;

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct modelBox_t {
  std::array<float, 3> mins, maxs;
};

// The world's inline models (0 is the world) and entity text.
struct entities_t {
  std::vector<modelBox_t> models{{{0, 0, 0}, {0, 0, 0}}};
  std::string text = "{ \"classname\" \"worldspawn\" }\n";

  // A model over room (x, y) from z0 to z1 in the world map's heights
  // (24 below the origins the navigation world's floors give).
  std::string Model(int x, int y, float z0, float z1, float inset = 8) {
    models.push_back({{x * kRoom + inset, y * kRoom + inset, z0 - 24},
                      {(x + 1) * kRoom - inset, (y + 1) * kRoom - inset, z1 - 24}});
    return "*" + std::to_string(models.size() - 1);
  }
  void Add(const std::string &pairs) { text += "{ " + pairs + " }\n"; }
};

std::string Origin(float x, float y, float z) {
  return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z);
}

bool IsPit(int x, int y) { return x % 12 == 6 && y % 4 != 0; }
bool IsLadder(int x, int y) { return x % 12 == 9 && y % 8 == 3; }
bool IsPad(int x, int y) { return x % 14 == 2 && y % 14 == 2; }
bool IsTeleporter(int x, int y) { return x % 14 == 9 && y % 14 == 9; }

struct world_t {
  std::string file;
  entities_t entities;
};

world_t BuildWorld() {
  world_t w;
  std::vector<xorm_test::NavBoxSpec> rooms;
  int bobbing = 0, plats = 0, pads = 0, items = 0;
  for (int x = 0; x < kSide; ++x)
    for (int y = 0; y < kSide; ++y) {
      const float x0 = x * kRoom, y0 = y * kRoom, x1 = x0 + kRoom, y1 = y0 + kRoom;
      const float mx = x0 + kRoom / 2, my = y0 + kRoom / 2;
      float floor = float((x + 2 * y) % 3) * 12;
      int contents = 0;
      if (IsPit(x, y)) {
        floor = -150;
        if (y % 8 == 1 && plats < 8) {
          // A platform whose top stands level with the floors around.
          ++plats;
          w.entities.Add("\"classname\" \"func_plat\" \"model\" \"" +
                         w.entities.Model(x, y, -8, 0) + "\" \"height\" \"150\"");
        } else if (y % 8 == 5 && bobbing < 6) {
          // Bobbing platforms: up and down in the pit, or to and fro.
          const bool across = bobbing % 2;
          ++bobbing;
          w.entities.Add("\"classname\" \"func_bobbing\" \"model\" \"" +
                         w.entities.Model(x, y, across ? -8 : -80, across ? 0 : -72) +
                         "\" \"height\" \"" + (across ? "32" : "76") + "\" \"spawnflags\" \"" +
                         (across ? "1" : "0") + "\"");
        }
      }
      if (IsLadder(x, y)) {
        rooms.push_back({{x0, y0, 0}, {x1, y1, 96}, 6, 0, xorm_test::kSideNegX});
        rooms.push_back({{x0, y0, 96}, {x1, y1, 192}, 6, 0, xorm_test::kSideNegX});
        continue;
      }
      if (IsPad(x, y)) {
        contents = AREACONTENTS_JUMPPAD;
        const std::string target = "pad" + std::to_string(pads++);
        w.entities.Add("\"classname\" \"trigger_push\" \"model\" \"" +
                       w.entities.Model(x, y, floor, floor + 32) + "\" \"target\" \"" + target +
                       "\"");
        // Straight up for air control, or a throw three rooms along.
        const float along = pads % 2 ? 0 : 3 * kRoom;
        w.entities.Add("\"classname\" \"target_position\" \"targetname\" \"" + target +
                       "\" \"origin\" \"" + Origin(mx + along, my, floor + 200) + "\"");
      } else if (IsTeleporter(x, y)) {
        contents = AREACONTENTS_TELEPORTER;
        const std::string target = "dest" + std::to_string(x) + "_" + std::to_string(y);
        w.entities.Add("\"classname\" \"trigger_teleport\" \"model\" \"" +
                       w.entities.Model(x, y, floor, floor + 32) + "\" \"target\" \"" + target +
                       "\"");
        const float dx = float((x + 17) % kSide) * kRoom + kRoom / 2;
        w.entities.Add("\"classname\" \"misc_teleporter_dest\" \"targetname\" \"" + target +
                       "\" \"origin\" \"" + Origin(dx, my, 64) + "\" \"angle\" \"90\"");
      } else if ((x * 7 + y * 3) % 97 == 0 && items < 40) {
        ++items;
        w.entities.Add(std::string("\"classname\" \"") +
                       (items % 2 ? "item_quad" : "weapon_railgun") + "\" \"origin\" \"" +
                       Origin(mx, my, floor + 16) + "\"");
      }
      rooms.push_back({{x0, y0, floor}, {x1, y1, 96}, 6, contents, 0});
    }
  xorm_test::BoxWorld world = xorm_test::BuildBoxWorld(rooms);
  world.spec.reaches.clear();
  w.file = xorm_test::BuildNavFile(world.spec);
  return w;
}

const world_t &World() {
  static const world_t world = BuildWorld();
  return world;
}

void Prepare() {
  static serverBotImports_t imports = [] {
    serverBotImports_t plain = xorm_test::PlainBotImports();
    // An empty world map: no contents; traces meet a wall 16 units along.
    plain.PointContents = [](const vec3_t) { return 0; };
    plain.Trace = [](botTrace_t *trace, const vec3_t start, const vec3_t, const vec3_t,
                     const vec3_t end, int, int) {
      *trace = botTrace_t{};
      const float dx = end[0] - start[0], dy = end[1] - start[1], dz = end[2] - start[2];
      const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
      trace->fraction = length > 16 ? 16 / length : 1;
      for (int i = 0; i < 3; ++i)
        trace->endpos[i] = start[i] + (end[i] - start[i]) * trace->fraction;
    };
    plain.EntityString = [] { return World().entities.text.c_str(); };
    plain.ModelBounds = [](int model, const vec3_t, vec3_t mins, vec3_t maxs, vec3_t origin) {
      const auto &models = World().entities.models;
      const modelBox_t &box = models[size_t(model) < models.size() ? size_t(model) : 0];
      for (int i = 0; i < 3; ++i) {
        if (mins) mins[i] = box.mins[size_t(i)];
        if (maxs) maxs[i] = box.maxs[size_t(i)];
        if (origin) origin[i] = 0;
      }
    };
    return plain;
  }();
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  AAS_ReleaseReachComputation();
  AAS_FreeNavLumps();
  AAS_FreeMapEntities();
  xorm_test::ClearBotPlainHunk();
  xorm_test::BotMemoryFiles()["maps/grid.aas"] = World().file;
  BotSetting_Store("grapplereach", "1");
  AAS_LoadMapEntities();
  if (AAS_LoadNavFile("maps/grid.aas")) abort();
  AAS_ReadPhysicsSettings();
  AAS_SetUpLinkHeap();
  AAS_SetUpAreaEntityLists();
}

void BM_ReachabilityComputation(benchmark::State &state) {
  double longest = 0, last = 0, total = 0;
  int steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Prepare();
    state.ResumeTiming();
    const double start = CpuSeconds();
    AAS_ReachabilityBegin();
    steps = 0;
    for (;;) {
      const double before = CpuSeconds();
      if (!AAS_ReachabilityStep()) break;
      last = CpuSeconds() - before;
      longest = std::max(longest, last);
      ++steps;
    }
    total = CpuSeconds() - start;
  }
  int kinds[32] = {};
  for (int i = 1; i < aasworld.reachabilitysize; ++i)
    ++kinds[aasworld.reachability[i].traveltype & 31];
  state.counters["areas"] = aasworld.numareas - 1;
  state.counters["moves"] = aasworld.reachabilitysize - 1;
  state.counters["steps"] = steps;
  state.counters["longest_step_ms"] = longest * 1000;
  state.counters["final_step_ms"] = last * 1000;
  state.counters["total_cpu_s"] = total;
  const struct {
    const char *name;
    int type;
  } shown[] = {{"jump", TRAVEL_JUMP},           {"ladder", TRAVEL_LADDER},
               {"ledge", TRAVEL_WALKOFFLEDGE},  {"teleport", TRAVEL_TELEPORT},
               {"elevator", TRAVEL_ELEVATOR},   {"rocketjump", TRAVEL_ROCKETJUMP},
               {"grapple", TRAVEL_GRAPPLEHOOK}, {"jumppad", TRAVEL_JUMPPAD},
               {"funcbob", TRAVEL_FUNCBOB}};
  for (const auto &kind : shown) state.counters[kind.name] = kinds[kind.type];
}
BENCHMARK(BM_ReachabilityComputation)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
