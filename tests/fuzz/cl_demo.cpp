// Demo files as the client plays them: the input is the file, read record
// by record into the parser on a client connected to nothing. A record that
// fails is dropped and reading goes on, so that later records are reached.
#include <cstdint>
#include <cstring>

#include "client/cl_local.h"
#include "core/core.h"
#include "support/fuzz_client_env.h"

namespace {

constexpr const char *kName = "demos/fuzz.dm_68";

void StartDemoClient() {
  Com_ResetMemory(16 << 20, 16 << 20);
  Cvar_Startup();
  // The first drop error ends the capture and forgets its buffer, so the
  // buffer is static: a heap block would then show as a leak.
  static char printed[4096];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  for (const char *name : {"cl_shownet", "cl_allowDownload", "cl_mapAutoDownload", "timedemo"})
    Cvar_Get(name, "0", 0);
  for (const char *name : {"cl_paused", "sv_running", "com_errorMessage"})
    Cvar_Get(name, "0", CVAR_ROM);
  Cvar_Get("sv_cheats", "1", CVAR_ROM | CVAR_SYSTEMINFO);
  xorm_test::StartFuzzClientEnvironment();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = (StartDemoClient(), true);
  (void)started;
  if (size > 4 * MAX_MSGLEN) return 0;
  fsHandle_t out = FS_FOpenFileWrite(kName);
  if (!out) __builtin_trap();
  FS_Write(data, int(size), out);
  FS_Close(out);
  memset(&clc, 0, sizeof(clc));
  cls.state = CLS_CONNECTED;
  FS_FOpenFileRead(kName, &clc.demofile, 1);
  clc.demoplaying = 1;
  // Each read takes at least the eight bytes of a record header.
  for (size_t i = 0; i <= size / 8 + 1; i++) {
    try {
      CL_ReadDemoMessage();
    } catch (const ComAbort &) {
    }
  }
  if (clc.demofile) FS_Close(clc.demofile);
  clc.demofile = 0;
  if ((unsigned)cl.gameState.dataCount > MAX_GAMESTATE_CHARS) __builtin_trap();
  return 0;
}
