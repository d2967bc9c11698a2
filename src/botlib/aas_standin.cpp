// Stand-ins for the navigation's later parts: the moves of ladders, jumps,
// teleporters and platforms.
// Nothing is computed and every question answers 0.
#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

void AAS_LinkBobbingPlatforms() {}
