// Bot script text from outside through the library's lexer: every token to
// the end, under every flag combination.
#include <cstdint>

#include "botlib/bl_script.h"
#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const serverBotImports_t imports = xorm_test::PlainBotImports();
  static bool exchanged = BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports) != nullptr;
  if (!exchanged || size > (1 << 20)) return 0;
  for (int flags = 0; flags < 32; ++flags) {
    scriptText_t *script = Script_LoadMemory((const char *)data, int(size), "fuzz");
    Script_SetFlags(script, flags);
    scriptToken_t token;
    while (Script_ReadToken(script, &token)) {
    }
    while (Script_NextWhiteSpaceChar(script)) {
    }
    Script_Reset(script);
    Script_ReadSignedInt(script);
    Script_ReadSignedFloat(script);
    Script_SkipTo(script, "}");
    Script_Free(script);
  }
  return 0;
}
