// The client's parse of server messages: a full snapshot of 256 entities,
// a delta snapshot with 32 of them changed and a game state of 16,000
// characters, built by the tests' server-message builder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>

#include "client/cl_local.h"
#include "network/huffman.h"
#include "support/fuzz_client_env.h"
#include "support/server_message.h"

namespace {

using xorm_test::ServerMessage;
using xorm_test::SnapshotContent;

void Start() {
  static bool started = [] {
    Com_ResetMemory(16 << 20, 16 << 20);
    Cvar_Startup();
    Cvar_Get("cl_shownet", "0", 0);
    Cvar_Get("cl_paused", "0", CVAR_ROM);
    return true;
  }();
  (void)started;
}

SnapshotContent Full() {
  SnapshotContent full;
  full.serverTime = 10000;
  full.areaMask.assign(4, 0xff);
  full.ps.commandTime = 9990;
  for (int i = 0; i < 256; i++) {
    entityState_t e = {};
    e.number = i * 3;
    e.eType = 1 + i % 4;
    e.pos.trType = 2;
    e.pos.trBase[0] = 100.0f + (float)i;
    e.pos.trBase[1] = -40.0f;
    e.modelindex = 1 + i % 9;
    full.entities.push_back(e);
  }
  return full;
}

// Parses the message again and again as the same message number against a
// base stored in the ring, its entities written to the same ring place.
void Run(benchmark::State &state, ServerMessage &message, int sequence) {
  int parseStart = cl.parseEntitiesNum;
  for (auto _ : state) {
    cl.parseEntitiesNum = parseStart;
    clc.serverMessageSequence = sequence;
    cl.snap.messageNum = sequence - 1;
    CL_ParseServerMessage(message.Read());
    benchmark::DoNotOptimize(cl.snap.numEntities);
  }
}

void BM_FullSnapshot256(benchmark::State &state) {
  Start();
  ServerMessage message;
  message.Snapshot(Full(), nullptr).End();
  Run(state, message, 2);
}
BENCHMARK(BM_FullSnapshot256);

void BM_DeltaSnapshot32Changed(benchmark::State &state) {
  Start();
  SnapshotContent full = Full();
  ServerMessage first;
  first.Snapshot(full, nullptr).End();
  clc.serverMessageSequence = 1;
  CL_ParseServerMessage(first.Read());
  SnapshotContent delta = full;
  delta.deltaFrom = 1;
  delta.ps.commandTime = 10040;
  for (int i = 0; i < 256; i += 8) delta.entities[i].pos.trBase[0] += 4;
  ServerMessage message;
  message.Snapshot(delta, &full).End();
  Run(state, message, 2);
}
BENCHMARK(BM_DeltaSnapshot32Changed);

// Configstrings of exactly 16,000 characters of game-state data: the server
// and system info, then filler. The system info references a pak the client
// lacks, so each parse ends by handing the missing pak to the downloader
// rather than in a level load, whose filesystem and module restarts would
// swamp the figure.
std::map<int, std::string> FullGamestate() {
  std::map<int, std::string> strings = {
      {CS_SERVERINFO, "\\mapname\\arena\\sv_hostname\\bench"},
      {CS_SYSTEMINFO,
       "\\sv_serverid\\77\\fs_game\\tgame\\sv_pure\\0\\sv_referencedPaks\\12345 "
       "\\sv_referencedPakNames\\tgame/needed "}};
  // 16,000 characters fit one message only in a letter with a short code.
  char letter = 'a';
  for (int c = 1; c < 128; c++) {
    if (c != '%' && Huff_CodeLength(c) < Huff_CodeLength(letter)) letter = char(c);
  }
  int used = 1;  // the data starts with an empty string
  for (const auto &[index, text] : strings) used += int(text.size()) + 1;
  for (int index = 2; used < MAX_GAMESTATE_CHARS; index++) {
    int length = std::min(999, MAX_GAMESTATE_CHARS - used - 1);
    strings[index] = std::string(size_t(length), letter);
    used += length + 1;
  }
  return strings;
}

void BM_Gamestate16000(benchmark::State &state) {
  Start();
  static char swallowed[1024];
  Com_StartCapture(swallowed, sizeof(swallowed), [](const char *) {});  // "Need paks"
  static bool environment = (xorm_test::StartFuzzClientEnvironment(), true);
  (void)environment;
  Cvar_Get("cl_allowDownload", "1", 0);
  Cvar_Get("cl_mapAutoDownload", "0", 0);
  Cvar_Get("sv_running", "0", CVAR_ROM);
  Cvar_Get("com_errorMessage", "", CVAR_ROM);
  ServerMessage message;
  message.Gamestate(5, FullGamestate(), {}, 0, 0x5eed).End();
  try {
    for (auto _ : state) {
      cls.state = CLS_CONNECTED;
      CL_ParseServerMessage(message.Read());
      benchmark::DoNotOptimize(cl.gameState.dataCount);
    }
  } catch (const ComAbort &) {
    Com_StopCapture();
    state.SkipWithError(Cvar_StringValue("com_errorMessage"));
    return;
  }
  Com_StopCapture();
  if (cl.gameState.dataCount != MAX_GAMESTATE_CHARS || cls.state != CLS_CONNECTED)
    state.SkipWithError("the game state was not parsed whole");
}
BENCHMARK(BM_Gamestate16000);

}  // namespace
