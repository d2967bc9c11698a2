// A server frame of 64 bots, driven through the library's export table as a
// game module drives them: entity updates for the bots and 256 items, item
// tracking, a long-term goal choice every 10th frame, a route step, the
// bot's input taken and one chat line matched for each bot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "ai_bench_world.h"
#include "botlib/botlib.h"
#include "support/bot_data_writer.h"
#include "support/chat_files.h"

namespace {

using ai_bench::kBots;
using ai_bench::kItemCount;
using ai_bench::kWalk;

// StartLevel builds one static Level on first use: it fills the import table, trades it for the
// export table kept in exports, writes the data files, starts the library and gives each bot its
// goal, move and chat handles. Frame then advances the clock, reports bots and items through
// EntityUpdate and runs Think for each bot, which moves the origin that the next frame reports.
// Slot calls go through Call, which needs exports set, so StartLevel must come first.
constexpr int kItemEntity = 100;  // the first item entity; bots are 0..63
constexpr float kThinkTime = 0.05f;
constexpr int kChatContext = 8;

int64_t allocations;
botLibraryExports_t *exports;

// Slots read a fixed array, so words left out arrive as zero. The list must hold no more than
// BOTLIB_MAX_ARGS words, since the copy has no bound of its own.
intptr_t Call(int slot, std::initializer_list<intptr_t> words = {}) {
  intptr_t args[BOTLIB_MAX_ARGS] = {};
  std::copy(words.begin(), words.end(), args);
  return exports->slots[slot](args);
}
intptr_t Word(const void *pointer) { return intptr_t(pointer); }
// A float travels as its bit pattern, not its value: 1.0f becomes 0x3F800000, where a plain
// conversion would pass 1.
intptr_t Word(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return intptr_t(bits);
}

struct Bot {
  int goals = 0, moves = 0, chat = 0;
  std::array<float, 3> origin{}, oldOrigin{};
  botgoal_t goal{};
  // goal is used only while this is true; it holds from one choice turn to the next.
  bool hasGoal = false;
};

struct Level {
  std::vector<Bot> bots;
  std::vector<std::array<float, 3>> items;  // where the placed items rest
  int32_t inventory[16] = {0, 50};
  int frame = 0;
};

void EntityUpdate(int number, int type, int model, const std::array<float, 3> &origin,
                  const std::array<float, 3> &oldOrigin) {
  botEntityUpdate_t state{};
  state.type = type;
  state.solid = 2;
  state.modelindex = model;
  for (int k = 0; k < 3; ++k) {
    state.origin[k] = origin[size_t(k)];
    state.oldOrigin[k] = oldOrigin[size_t(k)];
    state.mins[k] = -15;
    state.maxs[k] = 15;
  }
  Call(132, {number, Word(&state)});
}

// The library started over the level, its navigation ready, and the bots'
// goal, move and chat states.
Level &StartLevel() {
  // The initializer runs once, so when the benchmark function is entered again the level goes on
  // from its last frame and positions.
  static Level level = [] {
    static serverBotImports_t imports = xorm_test::PlainBotImports();
    imports.Alloc = [](int size) {
      ++allocations;
      return malloc(size_t(size));
    };
    imports.Trace = ai_bench::FloorTrace;
    imports.EntityTrace = [](botTrace_t *out, const vec3_t, const vec3_t, const vec3_t,
                             const vec3_t end, int, int) {
      *out = {};
      out->fraction = 1;
      for (int k = 0; k < 3; ++k) out->endpos[k] = end[k];
      out->entityNum = 1023;
    };
    imports.PointContents = [](const vec3_t) { return 0; };
    imports.EntityString = [] { return ai_bench::ItemEntityText().c_str(); };
    imports.ClientCommand = [](int, const char *) {};
    exports = BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
    ai_bench::WriteLevelFiles();
    xorm_test::BotDataWriter files;
    files.Write("weapons.c",
                "weaponinfo { number 1 name \"gauntlet\" projectile \"hit\" }\n"
                "projectileinfo { name \"hit\" }\n");
    files.Write("syn.c", xorm_test::kChatSynonyms);
    files.Write("rnd.c", xorm_test::kChatRandom);
    files.Write("match.c", xorm_test::kChatMatch);
    files.Write("rchat.c", xorm_test::kChatReply);
    files.Write("bots/tester_chat.c", xorm_test::kTesterChat);
    Call(BOTLIB_SLOT_STORE_SETTING, {Word("maxclients"), Word("64")});
    if (Call(BOTLIB_SLOT_START) || Call(131, {Word("rooms")})) abort();
    // Each poll that returns zero moves the clock on by 0.05 s. After 100 steps, at 5 s, one more
    // zero aborts.
    for (int i = 1; !Call(1); ++i) {
      if (i > 100) abort();
      Call(130, {Word(float(i) * kThinkTime)});
    }
    Level l;
    // Height 15 puts the box that EntityUpdate gives an item, 15 units each way, between 0 and 30.
    for (const auto &p : ai_bench::RandomTiles(kItemCount, 11)) l.items.push_back({p[0], p[1], 15});
    for (const auto &p : ai_bench::RandomTiles(kBots, 29)) {
      Bot bot;
      bot.origin = bot.oldOrigin = p;
      // The size before push_back is the new bot's index, the same number Think later passes as
      // client.
      bot.goals = int(Call(100, {int(l.bots.size())}));
      bot.moves = int(Call(110));
      bot.chat = int(Call(53));
      if (Call(95, {bot.goals, Word("bots/bench_items.c")}) ||
          Call(70, {bot.chat, Word("bots/tester_chat.c"), Word("tester")}))
        abort();
      l.bots.push_back(bot);
    }
    return l;
  }();
  return level;
}

void Think(Level &l, int client) {
  Bot &bot = l.bots[size_t(client)];
  moveinit_t init{};
  for (int k = 0; k < 3; ++k) init.origin[k] = bot.origin[size_t(k)];
  init.viewoffset[2] = 26;
  init.entitynum = client;
  init.client = client;
  init.thinktime = kThinkTime;
  init.presencetype = 2;
  init.flags = 2;  // on the ground
  Call(112, {bot.moves, Word(&init)});
  // Choices are staggered so that no frame carries them all: in frame 12 clients 2, 12 and so on
  // to 62 choose, seven of the 64.
  if (l.frame % 10 == client % 10) {
    Call(78, {bot.goals});  // the stack emptied before a new choice
    // The goal is fetched only if the choice succeeded. If either call returns zero, the route
    // step is skipped until the bot's next turn.
    bot.hasGoal = Call(84, {bot.goals, Word(bot.origin.data()), Word(l.inventory), kWalk}) &&
                  Call(82, {bot.goals, Word(&bot.goal)});
  }
  if (bot.hasGoal) {
    moveresult_t result{};
    Call(103, {Word(&result), bot.moves, Word(&bot.goal), kWalk});
  }
  actioninput_t input{};
  Call(44, {client, Word(kThinkTime), Word(&input)});
  Call(45, {client});
  // Saved before the step, so the next update reports both ends of the move.
  bot.oldOrigin = bot.origin;
  // The cap keeps a step along a unit direction to 320 * 0.05 = 16 units a frame; height is left
  // alone.
  float speed = std::min(std::abs(input.speed), 320.0f);
  for (int k = 0; k < 2; ++k) bot.origin[size_t(k)] += input.dir[k] * speed * kThinkTime;
  matchresult_t match;
  Call(66, {Word("Player7: hello bot"), Word(&match), kChatContext});
}

// All updates are sent before the first Think, so a bot's step reaches the library only with the
// next frame's updates.
void Frame(Level &l) {
  ++l.frame;
  Call(130, {Word(float(l.frame) * kThinkTime)});
  for (int i = 0; i < kBots; ++i)
    EntityUpdate(i, 1, 0, l.bots[size_t(i)].origin, l.bots[size_t(i)].oldOrigin);
  for (int i = 0; i < kItemCount; ++i)
    EntityUpdate(kItemEntity + i, 2, 1 + i % 10, l.items[size_t(i)], l.items[size_t(i)]);
  Call(94);
  for (int i = 0; i < kBots; ++i) Think(l, i);
}

void BM_BotFrame(benchmark::State &state) {
  Level &level = StartLevel();
  for (int i = 0; i < 200; ++i) Frame(level);  // caches warm, every bot chose twice
  // Read after the warm-up, so allocations made by start-up and the first frames stay out of the
  // counter.
  int64_t before = allocations;
  for (auto _ : state) Frame(level);
  int moving = 0;
  for (const Bot &bot : level.bots) moving += bot.hasGoal;
  state.counters["bots with a goal"] = moving;
  state.counters["allocations per frame"] =
      double(allocations - before) / double(state.iterations());
}
BENCHMARK(BM_BotFrame)->Unit(benchmark::kMillisecond);

}  // namespace
