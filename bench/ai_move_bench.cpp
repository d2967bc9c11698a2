// Movement of 64 bots on a generated world of four tiled rooms (about 2,000
// areas) with warm route caches. Route-following steps: half keep their
// reachability, a quarter step between two tiles and choose again each
// time, a quarter are in the air. Direction moves on the ground, without
// and with a jump, and view targets 300 units along the route. The counter
// "allocs" is the library's allocations inside the timed loop.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "botlib/aas.h"
#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "support/bot_script_writer.h"
#include "support/nav_file_writer.h"
#include "support/route_worlds.h"

namespace {

constexpr int kBots = 64;
constexpr int kFlags = TFL_WALK | TFL_AIR;
int allocations = 0;

// Traces that hit nothing and a world of empty space: the steps' cost is
// the navigation's own.
serverBotImports_t Imports() {
  serverBotImports_t imports = xorm_test::PlainBotImports();
  imports.Alloc = [](int size) {
    ++allocations;
    return malloc(size_t(size));
  };
  imports.Trace = [](botTrace_t *out, const vec3_t, const vec3_t, const vec3_t, const vec3_t end,
                     int, int) {
    *out = botTrace_t{};
    out->fraction = 1;
    for (int k = 0; k < 3; ++k) out->endpos[k] = end[k];
    out->entityNum = 1023;
  };
  imports.PointContents = [](const vec3_t) { return 0; };
  imports.EntityString = [] { return ""; };
  return imports;
}

struct Bot {
  int handle;
  moveinit_t init;
  botgoal_t goal;
  float other[3];  // the second tile of a bot that steps between two
};

std::vector<Bot> &Bots() {
  static std::vector<Bot> bots;
  return bots;
}

void Setup() {
  static const serverBotImports_t imports = Imports();
  static bool once = [] {
    BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
    xorm_test::TiledRooms rooms = xorm_test::TiledRoomsWorld(2, 2, 22);
    xorm_test::BotMemoryFiles()["maps/rooms.aas"] = xorm_test::BuildNavFile(rooms.world.spec);
    botlib.maxClients = kBots;
    if (AAS_PrepareWorld() || AAS_LoadWorldForMap("rooms")) abort();
    AAS_FrameStep(1);
    if (!aasworld.initialized) abort();
    BotMoveSetUp();
    BotInputSetUp();
    std::mt19937 rng(7);
    auto tileCentre = [&](int area, float *p) {
      const navArea_t &a = aasworld.areas[area];
      p[0] = a.center[0];
      p[1] = a.center[1];
      p[2] = a.mins[2] + 0.125f;
    };
    for (int i = 0; i < kBots; ++i) {
      Bot bot{};
      bot.handle = BotCreateMoveState();
      int room = int(rng() % 4), x = 1 + int(rng() % 20), y = 1 + int(rng() % 20);
      tileCentre(rooms.Tile(room / 2, room % 2, x, y), bot.init.origin);
      tileCentre(rooms.Tile(room / 2, room % 2, x + 1, y), bot.other);
      int goalRoom = int(rng() % 4);
      tileCentre(rooms.Tile(goalRoom / 2, goalRoom % 2, int(rng() % 22), int(rng() % 22)),
                 bot.goal.origin);
      bot.goal.areanum = AAS_PointAreaNum(bot.goal.origin);
      bot.init.entitynum = i + 1;
      bot.init.client = i;
      bot.init.thinktime = 0.1f;
      bot.init.presencetype = PRESENCE_NORMAL;
      bot.init.flags = MFL_ONGROUND;
      Bots().push_back(bot);
    }
    // Warm the caches and give every bot a reachability; then a quarter
    // takes off.
    for (int round = 0; round < 2; ++round) {
      for (Bot &bot : Bots()) {
        moveresult_t result{};
        BotPrepareMoveState(bot.handle, &bot.init);
        BotFollowRouteToGoal(&result, bot.handle, &bot.goal, kFlags);
        BotResetInput(bot.init.client);
      }
    }
    for (int i = 3; i < kBots; i += 4) {
      Bots()[size_t(i)].init.origin[2] += 40;
      Bots()[size_t(i)].init.velocity[2] = -100;
      Bots()[size_t(i)].init.flags = 0;
    }
    return true;
  }();
  (void)once;
}

void BM_FollowRouteStep64(benchmark::State &state) {
  Setup();
  float time = 2;
  allocations = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < Bots().size(); ++i) {
      Bot &bot = Bots()[i];
      if (i % 4 == 1) std::swap_ranges(bot.init.origin, bot.init.origin + 3, bot.other);
      moveresult_t result{};
      BotPrepareMoveState(bot.handle, &bot.init);
      BotFollowRouteToGoal(&result, bot.handle, &bot.goal, kFlags);
      BotResetInput(bot.init.client);
      benchmark::DoNotOptimize(result);
    }
    time += 0.1f;
    aasworld.time = time;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBots);
  state.counters["allocs"] = allocations;
  state.counters["areas"] = aasworld.numareas - 1;
}
BENCHMARK(BM_FollowRouteStep64)->Unit(benchmark::kMicrosecond);

// Each bot standing on its tile, moving toward +x; the argument is the move
// type (0 a walk, 4 a jump predicted up to 30 frames).
void BM_MoveDirection64(benchmark::State &state) {
  Setup();
  const int movetype = int(state.range(0));
  const float dir[3] = {1, 0.25f, 0};
  allocations = 0;
  int refused = 0;
  for (auto _ : state) {
    for (Bot &bot : Bots()) {
      moveinit_t init = bot.init;
      init.origin[2] = bot.other[2] + 0.125f;  // at rest as the navigation traces see it
      init.velocity[2] = 0;
      BotPrepareMoveState(bot.handle, &init);
      refused += !BotMoveDirection(bot.handle, const_cast<float *>(dir), 300, movetype);
      BotResetInput(bot.init.client);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBots);
  state.counters["allocs"] = allocations;
  state.counters["refused"] = benchmark::Counter(refused, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MoveDirection64)->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_ViewTargetAlongRoute64(benchmark::State &state) {
  Setup();
  allocations = 0;
  int found = 0;
  for (auto _ : state) {
    for (Bot &bot : Bots()) {
      float target[3];
      found += BotViewTargetAlongRoute(bot.handle, &bot.goal, kFlags, 300, target);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBots);
  state.counters["allocs"] = allocations;
  state.counters["found"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ViewTargetAlongRoute64)->Unit(benchmark::kMicrosecond);

}  // namespace
