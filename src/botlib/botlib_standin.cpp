// Stand-in bot library: the exchange with its version check and a table of
// operations that do nothing and answer 0.
#include "botlib/botlib.h"

namespace {

serverBotImports_t imports;

intptr_t Nothing(const intptr_t *) { return 0; }

botLibraryExports_t BuildExports() {
  botLibraryExports_t table{};
  for (botLibOperation_t &slot : table.slots) slot = Nothing;
  return table;
}

botLibraryExports_t exports = BuildExports();

}  // namespace

botLibraryExports_t *BotLib_ExchangeTables(int apiVersion, const serverBotImports_t *engine) {
  imports = *engine;
  if (apiVersion != BOTLIB_API_VERSION) {
    imports.Print(PRT_ERROR, "Mismatched BOTLIB_API_VERSION: expected %i, got %i\n",
                  BOTLIB_API_VERSION, apiVersion);
    return nullptr;
  }
  return &exports;
}
