// Reading every token of a generated megabyte of bot data from memory.
#include <benchmark/benchmark.h>

#include "botlib/bl_script.h"
#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"

namespace {

// Loads the generated text once as a script, then times full passes over it, each reading until
// Script_ReadToken returns zero; the script is freed after the loop.
void BM_LexMegabyte(benchmark::State &state) {
  static const serverBotImports_t imports = xorm_test::PlainBotImports();
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  const std::string text = xorm_test::GenerateBotScript(1 << 20, 11);
  scriptText_t *script = Script_LoadMemory(text.data(), int(text.size()), "bench");
  scriptToken_t token;
  for (auto _ : state) {
    // Each pass has to start from the beginning, or later passes would find no tokens left to
    // count.
    Script_Reset(script);
    int count = 0;
    while (Script_ReadToken(script, &token)) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  Script_Free(script);
}
BENCHMARK(BM_LexMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
