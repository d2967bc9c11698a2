// The process entry: the argument list becomes console text, the engine
// starts and the frame loop runs forever.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/client.h"
#include "core/core.h"
#include "network/net.h"
#include "platform/platform.h"
#include "platform/sys_entry.h"
#include "platform/sys_local.h"

namespace {

void PrintBanner(const char *path) {
  const char *rule = "==============================================================";
  printf("\n\n%s\n", rule);
  printf("Linux Orvek3 Full Executable  [%s %s]\n", XORM_BUILD_DATE, XORM_BUILD_TIME);
  printf(" local install: %s\n", path);
  printf("%s\n\n", rule);
  fflush(stdout);
}

// Blanks the value of "set rconPassword2 <value>" in the process's own
// argument memory once it has been copied, so process listings never show it.
void BlankPasswordArguments(int argc, char **argv) {
  for (int i = 0; i + 2 < argc; i++) {
    if (!Orv_stricmpn(argv[i] + (argv[i][0] == '+'), "set", 3) &&
        !Orv_stricmp(argv[i + 1], "rconPassword2")) {
      memset(argv[i + 2], ' ', strlen(argv[i + 2]));
    }
  }
}

void StartTerminalConsole() {
  Cvar_Get("ttycon", "1", 0);
  Cvar_Get("ttycon_ansicolor", "0", CVAR_ARCHIVE);
  switch (Sys_TTYInit()) {
    case 2:
      Com_Print("stdin is not a tty, tty console mode failed\n");
      Cvar_SetString("ttycon", "0");
      break;
    case 0:
      Com_Print("Started tty console (use +set ttycon 0 to disable)\n");
      break;
    default:
      break;
  }
}

}  // namespace

int Sys_HandleVersionArg(int argc, char **argv) {
  if (argc != 2 || (strcmp(argv[1], "--version") && strcmp(argv[1], "-v"))) return 0;
  char path[1024];
  if (!Sys_ExecutablePath(path, sizeof(path))) Orv_strncpyz(path, argv[0], sizeof(path));
  PrintBanner(path);
  return 1;
}

std::string Sys_JoinArguments(int argc, char **argv) {
  std::string line;
  for (int i = 1; i < argc; i++) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

int Sys_Main(int argc, char **argv) {
  if (argc > 1 && !strncmp(argv[1], "-psn", 4)) argc = 1;
  if (Sys_HandleVersionArg(argc, argv)) return 0;

  std::string joined = Sys_JoinArguments(argc, argv);
  // The engine keeps pointers into the command line for the whole run.
  static std::string commandLine;
  commandLine = joined;
  char conTitle[256] = "";
  int x = 0, y = 0;
  Com_EarlyParseCommandLine(commandLine.data(), conTitle, sizeof(conTitle), &x, &y);
  if (cmdLineRconPassword[0]) BlankPasswordArguments(argc, argv);

  Sys_ClockMilliseconds();
  Sys_InstallSignalHandlers();
  Com_Startup(commandLine.data());
  NET_Startup();
  Com_Print("Working directory: %s\n", Sys_ProgramDirectory());
  StartTerminalConsole();

  for (;;) {
    IN_UpdateMouseGrab();
    Com_RunFrame(CL_VideoPacing() != 0);
  }
}
