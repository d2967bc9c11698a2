// The library's life cycle: the table exchange, start and stop, and the
// frame, map and entity entries, with the settings the game module stores.
#include "botlib/aas.h"
#include "botlib/ai/ai.h"
#include "botlib/bl_source.h"
#include "botlib/botlib_local.h"
#include "core/strings.h"

serverBotImports_t botImport;
botlibState_t botlib;
int botDeveloper;

namespace {
botLibraryExports_t botExports;
}

// The imports are copied first, so the mismatch can be printed through them.
botLibraryExports_t *BotLib_ExchangeTables(int apiVersion, const serverBotImports_t *imports) {
  botImport = *imports;
  botExports = {};
  if (apiVersion != BOTLIB_API_VERSION) {
    botImport.Print(PRT_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n",
                    BOTLIB_API_VERSION, apiVersion);
    return nullptr;
  }
  BotLib_FillExports(&botExports);
  return &botExports;
}

namespace {

using setupStep_t = int (*)();

// The steps after the library's own settings, in order.
constexpr setupStep_t SETUP_STEPS[] = {AAS_PrepareWorld, BotInputSetUp, BotWeaponSetUp,
                                       BotGoalSetUp,     BotChatSetUp,  BotMoveSetUp};

bool Refused(const char *entry) {
  if (botlib.setup) return false;
  botImport.Print(PRT_ERROR, "%s: bot library used before being setup\n", entry);
  return true;
}

}  // namespace

// A failing step leaves the library not set up, with the steps before it
// as they are.
int BotLib_Start() {
  botDeveloper = int(BotSetting_Number("bot_developer"));
  botlib = {};
  if (botDeveloper) BotLog_Open("botlib.log");
  botImport.Print(PRT_MESSAGE, "------- BotLib Initialization -------\n");
  botlib.maxClients = int(BotSetting_NumberOrDefault("maxclients", "64"));
  botlib.maxEntities = int(BotSetting_NumberOrDefault("maxentities", "1024"));
  for (setupStep_t step : SETUP_STEPS) {
    if (int result = step()) return result;
  }
  botlib.setup = 1;
  return 0;
}

int BotLib_Stop() {
  if (!botlib.setup) return 1;
  BotChatShutDown();
  BotMoveShutDown();
  BotGoalShutDown();
  BotWeaponShutDown();
  BotFreeAllWeightConfigs();
  BotFreeAllCharacters();
  AAS_ReleaseWorld();
  BotInputShutDown();
  BotSetting_FreeAll();
  Source_FreeGlobalMacros();
  BotLog_Close();
  botlib.setup = 0;
  Source_ReportOpenHandles();
  return 0;
}

int BotLib_StoreSetting(const char *name, const char *value) {
  BotSetting_Store(name, value);
  return 0;
}

int BotLib_ReadSetting(const char *name, char *buffer, int size) {
  if (size < 1) return 0;
  Orv_strncpyz(buffer, BotSetting_String(name), size);
  return 0;
}

// The library clock follows the frames, so the log's time stamps are the
// game's time.
int BotStartFrame(float time) {
  if (Refused("BotStartFrame")) return 1;
  botlib.time = time;
  return AAS_FrameStep(time);
}

int BotLoadMap(const char *mapName) {
  if (Refused("BotLoadMap")) return 1;
  botImport.Print(PRT_MESSAGE, "------------ Map Loading ------------\n");
  if (int result = AAS_LoadWorldForMap(mapName)) return result;
  BotPlaceLevelItems();
  BotClassifyMoverModels();
  botImport.Print(PRT_MESSAGE, "-------------------------------------\n");
  return 0;
}

int BotUpdateEntity(int entityNum, const botEntityUpdate_t *state) {
  if (Refused("BotUpdateEntity")) return 1;
  if (uint32_t(entityNum) >= uint32_t(botlib.maxEntities)) {
    botImport.Print(PRT_ERROR, "%s: invalid entity number %d, [0, %d]\n", "BotUpdateEntity",
                    entityNum, botlib.maxEntities - 1);
    return 2;
  }
  return AAS_UpdateEntity(entityNum, state);
}

int BotLib_DebugTest(int, void *, const float *, const float *) { return 0; }

void BotLib_ResetForTests() {
  BotLib_Stop();
  Source_CloseAllHandlesForTests();
  BotSetting_FreeAll();
  Source_FreeGlobalMacros();
  BotLog_Close();
  botlib = {};
  botDeveloper = 0;
}
