// Item configurations from outside: read as the library's start does, then
// every kind's texts read back; the hunk is cleared after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "botlib/ai/ai_local.h"
#include "support/bot_data_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const serverBotImports_t imports = xorm_test::PlainBotImports();
  static const bool ready = BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports) != nullptr;
  if (!ready || size > (1 << 16)) return 0;
  xorm_test::BotDataWriter().Write("items.c", std::string((const char *)data, size));
  if (BotGoalSetUp() == 0) {
    for (int i = 0; i < itemconfig->numiteminfo; ++i) {
      const iteminfo_t &ii = itemconfig->iteminfo[i];
      if (strnlen(ii.classname, sizeof(ii.classname)) == sizeof(ii.classname) ||
          strnlen(ii.name, sizeof(ii.name)) == sizeof(ii.name) ||
          strnlen(ii.model, sizeof(ii.model)) == sizeof(ii.model) || ii.number != i)
        abort();
    }
  }
  BotGoalShutDown();
  xorm_test::ClearBotPlainHunk();
  return 0;
}
