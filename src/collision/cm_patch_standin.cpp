// Curved patches are not built yet: a map that has them is refused.
#include "collision/cm_local.h"
#include "collision/cm_patch.h"
#include "core/print.h"

patchCollision_t *CM_GeneratePatchFacets(int width, int height, const vec3_t *points) {
  Com_Raise(ERROR_DROP, "CMod_LoadPatches: curved surfaces are not supported yet");
}

void CM_TracePatch(traceSweep_t *sweep, const patchCollision_t *pc) {}
int CM_PositionTestInPatch(traceSweep_t *sweep, const patchCollision_t *pc) { return 0; }
void CM_ClearDebugPatch() {}
