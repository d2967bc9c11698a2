// Bot script text from outside through the precompiler, with its
// expressions and a few files to include, and through the record reader.
#include "botlib/bl_precomp.h"

#include <cstddef>
#include <cstdint>

#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"

namespace {

struct item_t {
  char name[MAX_STRINGFIELD];
  int32_t number;
  uint8_t flags;
  float weights[4];
  float range;
};

// The weights entry is an array of 4 and range is bounded to 0 through 100; the empty last entry
// ends the table, as ITEM carries no count.
const fieldDef_t ITEM_FIELDS[] = {
    {"name", offsetof(item_t, name), FT_STRING, 0, 0, 0, nullptr},
    {"number", offsetof(item_t, number), FT_INT, 0, 0, 0, nullptr},
    {"flags", offsetof(item_t, flags), FT_CHAR | FT_UNSIGNED, 0, 0, 0, nullptr},
    {"weights", offsetof(item_t, weights), FT_FLOAT | FT_ARRAY, 4, 0, 0, nullptr},
    {"range", offsetof(item_t, range), FT_FLOAT | FT_BOUNDED, 0, 0, 100, nullptr},
    {}};
const structDef_t ITEM = {sizeof(item_t), ITEM_FIELDS};

void Setup() {
  static const serverBotImports_t imports = xorm_test::PlainBotImports();
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  auto &files = xorm_test::BotMemoryFiles();
  files["botfiles/a.h"] =
      "#define A(x, y) ((x) + (y) * 2)\n#define S(x) #x\n#define C(a, b) a##b\n";
  // A(1, 2) becomes ((1) + (2) * 2), which is 5, so the condition holds and the token ok is kept.
  files["botfiles/b.h"] = "#include \"a.h\"\n#if A(1, 2) == 5\nok\n#endif\n";
  files["botfiles/self.h"] = "#include \"self.h\"\n";
  Source_SetRootFolder("botfiles");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The comma expression runs Setup once per process, on the first input.
  static const bool ready = (Setup(), true);
  if (!ready || size > (1 << 16)) return 0;
  scriptSource_t *source = Source_OpenMemory((const char *)data, int(size), "fuzz");
  scriptToken_t token;
  // The cap bounds the run, since macros and includes can yield far more tokens than the input
  // holds.
  for (int n = 0; n < 100000 && Source_NextToken(source, &token); ++n) {
  }
  Source_Close(source);
  // The token loop has advanced the first source, so the record reader starts afresh on the same
  // bytes.
  source = Source_OpenMemory((const char *)data, int(size), "fuzz");
  item_t item{};
  while (Record_ReadBlock(source, &ITEM, &item)) {
  }
  Source_Close(source);
  return 0;
}
