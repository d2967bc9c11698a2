// The console: 1 MB of 80-character lines with colour codes appended with
// time stamps, without filters and with three simple ones that never match;
// and a full page of 120 x 60 characters drawn through a renderer table
// whose operations do nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/cl_local.h"

namespace {

void SetColor(const float *) {}
void StretchedImage(float, float, float, float, float, float, float, float, assetHandle_t) {}

void SetUpConsole() {
  static bool once;
  if (once) return;
  once = true;
  Com_ResetMemory(16 << 20, 16 << 20);
  Cvar_Startup();
  Cvar_Get("cl_running", "1", 0);
  Con_Startup();
  clg.re.SetDrawColor = SetColor;
  clg.re.DrawStretchedImage = StretchedImage;
}

// About 1 MB of lines, each 80 characters before its line feed.
const std::vector<std::string> &Lines() {
  static std::vector<std::string> lines;
  if (lines.empty()) {
    for (int i = 0; lines.size() * 81 < (1u << 20); i++) {
      char line[96];
      snprintf(line, sizeof(line), "^3player%04d^7 picked up the ^1rocket launcher^7 at %06d", i,
               i);
      std::string text = line;
      text.resize(80, '.');
      lines.push_back(text + "\n");
    }
  }
  return lines;
}

void BM_AppendMegabyte(benchmark::State &state) {
  SetUpConsole();
  Cvar_SetInteger("con_timestamp", 1);
  Cvar_SetInteger("con_filter", state.range(0) ? 1 : 0);
  const char *filters[] = {"^Warning: ", "cheat(s|ing)", "^connection \\d+ lost$"};
  for (int i = 0; i < 3; i++) {
    char name[16];
    snprintf(name, sizeof(name), "con_filter%d", i);
    Cvar_SetString(name, state.range(0) ? filters[i] : "");
  }
  const std::vector<std::string> &lines = Lines();
  for (auto _ : state) {
    for (const std::string &line : lines) Con_AppendText(line.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lines.size()) * 81);
}
BENCHMARK(BM_AppendMegabyte)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DrawFullPage(benchmark::State &state) {
  SetUpConsole();
  Cvar_SetInteger("con_filter", 0);
  Cvar_SetInteger("con_timestamp", 0);
  smallCharWidth = 8;
  smallCharHeight = 16;
  cls.glconfig.vidWidth = 1024;   // 120 characters a line
  cls.glconfig.vidHeight = 1024;  // 60 rows of text
  cls.state = CLS_DISCONNECTED;
  Con_Resize();
  std::string line(120, 'x');
  for (int i = 0; i < 200; i++) Con_AppendText((line + "\n").c_str());
  for (auto _ : state) Con_Draw();
}
BENCHMARK(BM_DrawFullPage)->Unit(benchmark::kMicrosecond);

}  // namespace
