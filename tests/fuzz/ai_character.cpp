// Character files from outside: read at several skills, then acquired with
// a blend and read through every getter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "botlib/ai/ai_local.h"
#include "support/bot_data_writer.h"

namespace {

// Connects the library and writes a default character file with skills 1 and 4; it runs once, and
// later inputs replace only fuzz_c.c.
void Setup() {
  static const serverBotImports_t imports = xorm_test::PlainBotImports();
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  xorm_test::BotDataWriter().Write("bots/default_c.c",
                                   "skill 1 { 0 \"d\" 1 0.5 2 3 }\nskill 4 { 0 \"d\" 1 2.0 }\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The comma expression runs Setup inside a static initialiser, hence on the first input only.
  static const bool ready = (Setup(), true);
  if (!ready || size > (1 << 16)) return 0;
  xorm_test::BotDataWriter().Write("bots/fuzz_c.c", std::string((const char *)data, size));
  for (float skill : {-1.0f, 1.0f, 3.0f}) {
    if (botchar_t *ch = BotReadCharacterSkill("bots/fuzz_c.c", skill)) BotFreeCharacter(ch);
  }
  // Skill 2.5 lies between whole levels, which leaves room for a blend.
  int handle = BotAcquireCharacter("bots/fuzz_c.c", 2.5f);
  char text[16];
  // Starts one below index 0 and includes MAX_CHARACTERISTICS itself, so the getters also meet
  // out-of-range indexes.
  for (int index = -1; index <= MAX_CHARACTERISTICS; ++index) {
    BotCharacteristicAsFloat(handle, index);
    BotCharacteristicBoundedInteger(handle, index, -5, 5);
    BotCharacteristicAsString(handle, index, text, sizeof(text));
  }
  BotFreeAllCharacters();
  return 0;
}
