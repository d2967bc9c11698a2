// Navigation files and map entity texts from outside: the loader with its
// validation, queries and the moves computed over what loaded, then the
// release; the entity parser and its key lookups.
#include <cstdint>
#include <cstring>
#include <string>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"
#include "support/nav_queries.h"
#include "support/reach_run.h"

namespace {

std::string entityText;

// The checksum the damaged header carries, so the lumps are reached.
void MatchChecksum(const uint8_t *data, size_t size) {
  int32_t checksum = 0;
  if (size >= 12) {
    uint8_t bytes[4];
    memcpy(bytes, data + 8, 4);
    if (size >= 8 && data[4] == 5)
      for (int i = 0; i < 4; ++i) bytes[i] ^= uint8_t(i * 119);
    memcpy(&checksum, bytes, 4);
  }
  BotSetting_Store("sv_mapChecksum", std::to_string(checksum).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static serverBotImports_t imports = [] {
    serverBotImports_t plain = xorm_test::PlainBotImports();
    plain.EntityString = [] { return entityText.c_str(); };
    // Liquid everywhere, so that swimming is tried on every shared face.
    plain.PointContents = [](const vec3_t) { return int(CONTENTS_WATER_BIT); };
    // An empty world: every trace runs its whole way.
    plain.Trace = [](botTrace_t *trace, const vec3_t, const vec3_t, const vec3_t, const vec3_t end,
                     int, int) {
      *trace = botTrace_t{};
      trace->fraction = 1;
      for (int i = 0; i < 3; ++i) trace->endpos[i] = end[i];
    };
    return plain;
  }();
  if (size > (1 << 20)) return 0;
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  xorm_test::BotMemoryFiles()["maps/f.aas"] = std::string((const char *)data, size);
  MatchChecksum(data, size);
  AAS_LoadNavFile("maps/f.aas");
  xorm_test::RunNavQueries();
  // The moves of small worlds (the computation grows with the square of
  // the areas).
  if (aasworld.numareas <= 256) xorm_test::ComputeReachabilities();
  AAS_FreeNavLumps();

  entityText.assign((const char *)data, size);
  AAS_LoadMapEntities();
  char value[64];
  float vector[3];
  for (int e = AAS_MapEntityAfter(0); e; e = AAS_MapEntityAfter(e)) {
    AAS_MapEntityKeyString(e, "classname", value, sizeof(value));
    AAS_MapEntityKeyVector(e, "origin", vector);
  }
  AAS_FreeMapEntities();
  BotSetting_FreeAll();
  xorm_test::ClearBotPlainHunk();
  return 0;
}
