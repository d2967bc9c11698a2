// Route cache files from outside, read against a fixed world of two
// clusters and a portal, then every route asked.
#include <cstdint>
#include <string>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"
#include "support/nav_file_writer.h"
#include "support/route_worlds.h"

// Offers the input as the route cache of a fixed navigation world, then asks the travel time
// between each pair of areas. Clusters are built before routing is set up, and a failure in
// loading or clustering skips both but not the cleanup.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static serverBotImports_t imports = xorm_test::PlainBotImports();
  static const std::string world = xorm_test::BuildNavFile(xorm_test::DoorwayWorld().spec);
  if (size > (1 << 20)) return 0;
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  xorm_test::BotMemoryFiles()["maps/f.aas"] = world;
  xorm_test::BotMemoryFiles()["maps/f.rcd"] = std::string((const char *)data, size);
  strcpy(aasworld.mapname, "f");
  if (AAS_LoadNavFile("maps/f.aas") == 0 && AAS_BuildClusters()) {
    aasworld.initialized = 1;
    AAS_SetUpRouting();
    // Areas are numbered from 1, so both loops leave out 0.
    for (int a = 1; a < aasworld.numareas; ++a)
      for (int b = 1; b < aasworld.numareas; ++b)
        AAS_RouteTimeToArea(a, nullptr, b, TFL_WALK | TFL_AIR);
    AAS_ReleaseRouting();
  }
  AAS_FreeNavLumps();
  // Clears the map name and the initialized flag too, so the next input starts from a zeroed
  // world.
  aasworld = {};
  BotSetting_FreeAll();
  xorm_test::ClearBotPlainHunk();
  return 0;
}
