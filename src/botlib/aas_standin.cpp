// Stand-ins for the navigation's later parts: reachability, compaction and
// the alternative routes.
// Nothing is computed; every question answers 0 and the reachability
// computation is done at once.
#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

void AAS_ReachabilityBegin() {}
int AAS_ContinueReachability() { return 1; }
void AAS_CompactNavData() {}
void AAS_SetUpDetours() {}
void AAS_ReleaseDetours() {}

int AAS_AreaReachability(int) { return 0; }
int AAS_FindDetourAreas(const float *, int, const float *, int, int, void *, int, int) { return 0; }
