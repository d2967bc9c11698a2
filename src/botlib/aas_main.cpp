// The navigation's life cycle: set-up, loading a map's world, the frame
// step that finishes a deferred initialisation, and shut-down.
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/strings.h"

namespace {

// Runs the navigation from set-up to shut-down. A map load leaves the world not yet ready; later
// frame steps do the reachability work bit by bit, and once that is done clusters and routing are
// set up and the ready flag is raised. The steps share aasworld, whose loaded, initialized and
// clusteringfailed flags decide what a frame may still do. Set-up comes first, since it prepares
// the entity table and finds the setting the frame step reads.
botSetting_t *saveRoutingCache;

// Debugging switches that act once and are stored back as "0".
void RunOnce(const char *name, void (*action)()) {
  if (!BotSetting_Number(name)) return;
  action();
  BotSetting_Store(name, "0");
}

}  // namespace

int AAS_PrepareWorld() {
  aasworld.maxclients = int(BotSetting_NumberOrDefault("maxclients", "128"));
  aasworld.maxentities = int(BotSetting_NumberOrDefault("maxentities", "1024"));
  // The pointer is kept so that each frame can test the setting without a look-up by name.
  saveRoutingCache = BotSetting_FindOrAdd("saveroutingcache", "0");
  AAS_SetUpEntityTable();
  aasworld.numframes = 0;
  return 0;
}

int AAS_LoadWorldForMap(const char *mapName) {
  if (!mapName || !mapName[0]) return 0;
  aasworld.initialized = 0;
  aasworld.savefile = 0;  // a new world is written back only when completed anew
  aasworld.clusteringfailed = 0;
  AAS_ReleaseRouting();
  Orv_strncpyz(aasworld.mapname, mapName, sizeof(aasworld.mapname));
  AAS_ClearEntityLinks();
  AAS_LoadMapEntities();
  for (int type = 0; type < MAX_TRAVELTYPES; ++type)
    aasworld.travelflagfortype[type] = AAS_TravelFlagForType(type);
  // The path is cut to 63 characters, as the stored name is.
  char full[96], path[64];
  // The fixed parts take 9 characters, so a map name of up to 54 fits the 63 of path with its
  // suffix whole.
  snprintf(full, sizeof(full), "maps/%s.aas", aasworld.mapname);
  Orv_strncpyz(path, full, sizeof(path));
  int result = AAS_LoadNavFile(path);
  if (result) {
    // With the flag dropped, AAS_FinishInit returns at once in the frames that follow.
    aasworld.loaded = 0;
    return result;
  }
  botImport.Print(PRT_MESSAGE, "loaded %s\n", path);
  Orv_strncpyz(aasworld.filename, path, sizeof(aasworld.filename));
  AAS_ReadPhysicsSettings();
  AAS_SetUpLinkHeap();
  AAS_SetUpAreaEntityLists();
  AAS_ReachabilityBegin();
  AAS_SetUpDetours();
  return 0;
}

void AAS_FinishInit() {
  if (!aasworld.loaded || aasworld.initialized || aasworld.clusteringfailed) return;
  // A nonzero result means the reachability work is not done yet; the next frame comes back here.
  if (AAS_ReachabilityStep()) return;
  if (!AAS_BuildClusters()) {
    // Remembered so that later frames do not try again; loading a map or shutting down clears it.
    aasworld.clusteringfailed = 1;
    return;
  }
  if (aasworld.savefile || BotSetting_Number("forcewrite")) {
    if (BotSetting_NumberOrDefault("aasoptimize", "0")) AAS_CompactNavData();
    if (AAS_WriteNavFile(aasworld.filename))
      botImport.Print(PRT_MESSAGE, "%s written successfully\n", aasworld.filename);
    else
      botImport.Print(PRT_ERROR, "couldn't write %s\n", aasworld.filename);
  }
  AAS_SetUpRouting();
  aasworld.initialized = 1;
  botImport.Print(PRT_MESSAGE, "AAS initialized.\n");
}

int AAS_FrameStep(float time) {
  aasworld.time = time;
  AAS_DropStaleEntityLinks();
  AAS_MarkEntitiesInvalid();
  AAS_FinishInit();
  aasworld.frameroutingupdates = 0;
  if (botDeveloper) {
    RunOnce("showcacheupdates", AAS_PrintRoutingStats);
    RunOnce("showmemoryusage", BotMem_ReportUsage);
    RunOnce("memorydump", BotMem_DumpBlocks);
  }
  // The pointer is null before set-up and after shut-down.
  if (saveRoutingCache && saveRoutingCache->value) {
    AAS_SaveRouteCacheFile();
    BotSetting_Store("saveroutingcache", "0");
  }
  ++aasworld.numframes;
  return 0;
}

void AAS_ReleaseWorld() {
  AAS_ReleaseReachComputation();
  AAS_ReleaseDetours();
  AAS_FreeMapEntities();
  AAS_ReleaseRouting();
  AAS_ReleaseLinkHeap();
  AAS_ReleaseAreaEntityLists();
  AAS_FreeNavLumps();
  AAS_ReleaseEntityTable();
  // Wiped only after the release calls, which may still need the pointers and counts held here.
  aasworld = {};
  saveRoutingCache = nullptr;
  botImport.Print(PRT_MESSAGE, "AAS shutdown.\n");
}

int AAS_IsDataLoaded() { return aasworld.loaded; }
int AAS_IsReady() { return aasworld.initialized; }
float AAS_NavClock() { return aasworld.time; }
