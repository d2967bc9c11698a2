// Server messages as the client's channel or a demo hands them to the
// parser, on a client connected to nothing. The first input byte picks the
// connection state and the message sequence; the rest is the message.
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/cl_local.h"
#include "core/core.h"
#include "support/fuzz_client_env.h"

namespace {

void StartClient() {
  Com_ResetMemory(16 << 20, 16 << 20);
  Cvar_Startup();
  // The first drop error ends the capture and forgets its buffer, so the
  // buffer is static: a heap block would then show as a leak.
  static char printed[4096];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  Cvar_Get("cl_shownet", "0", 0);
  Cvar_Get("cl_paused", "0", CVAR_ROM);
  Cvar_Get("sv_running", "0", CVAR_ROM);
  Cvar_Get("sv_cheats", "1", CVAR_ROM | CVAR_SYSTEMINFO);
  Cvar_Get("com_errorMessage", "", CVAR_ROM);
  Cvar_Get("cl_allowDownload", "0", 0);
  Cvar_Get("cl_mapAutoDownload", "0", 0);
  xorm_test::StartFuzzClientEnvironment();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = (StartClient(), true);
  (void)started;
  if (size < 1 || size > MAX_MSGLEN) return 0;
  memset(&clc, 0, sizeof(clc));
  cls.state = (data[0] & 1) ? CLS_ACTIVE : CLS_CONNECTED;
  clc.serverMessageSequence = 1 + (data[0] >> 1);
  clc.demoplaying = (data[0] >> 7) & 1;
  // An exact heap area, so that the sanitizer sees any access outside.
  std::vector<uint8_t> area(size - 1 ? size - 1 : 1);
  memcpy(area.data(), data + 1, size - 1);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  msg.size = int(size - 1);
  try {
    CL_ParseServerMessage(&msg);
  } catch (const ComAbort &) {
  }
  if ((unsigned)cl.gameState.dataCount > MAX_GAMESTATE_CHARS) __builtin_trap();
  return 0;
}
