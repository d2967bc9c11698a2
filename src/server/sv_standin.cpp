// Stand-in server: the services start-up, the frame and map start rely on
// that belong to parts of the server not built yet. Each keeps its final
// signature and prints what the real one would print here (nothing).
#include "bytecode/vm.h"
#include "core/core.h"
#include "server/sv_local.h"

void SV_RegisterRunningCommands() {}
void SV_RemoveRunningCommands() {}

// The locations table.
void SV_PrintLocations(serverClient_t *) {}
