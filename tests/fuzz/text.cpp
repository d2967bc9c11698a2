// Script text and info strings from outside (shader scripts, data files,
// packets' info strings) through the parser and the info-string readers.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text((const char *)data, size);
  text = text.c_str();  // stop at the first NUL like every caller's string

  Com_StartParse("fuzz");
  const char *cursor = text.c_str();
  for (int i = 0; cursor && i < 10000; i++) Com_ParseTokenEx(&cursor, i & 1);
  cursor = text.c_str();
  Com_SkipBraces(&cursor, 1);
  cursor = text.c_str();
  for (int i = 0; i < 10000; i++) {
    Com_ParseTypedToken(&cursor, i & 1);
    if (com_tokenType == TK_EOF) break;
  }
  std::string squeezed = text;
  Com_SqueezeScript(squeezed.data());
  Com_ParseHex(text.c_str());
  byte rgb[3];
  Com_ParseHexColor(text.c_str(), rgb);

  try {
    Info_ValueForKey(text.c_str(), "name");
  } catch (const ComAbort &) {
  }
  Info_SplitPairs(text.c_str());
  Info_LookupSplitKey("name");
  char info[MAX_STRING_CHARS];
  std::string start = text.substr(0, sizeof(info) - 1);
  memcpy(info, start.c_str(), start.size() + 1);
  Info_SetValueForKey(info, sizeof(info), "key", "value");
  Info_DeleteKey(info, "name");
  return 0;
}
