// Fuzzes the ban filter's rule reader on text an operator edits: parsing,
// verdicts on a few user infos, and writing the rules back, which must read
// again into the same text.
#include <cstdint>
#include <string>

#include "core/core.h"
#include "server/sv_filter.h"

namespace {

void Discard(const char *) {}

std::string Written(const banRuleNode_t *rules) {
  std::string text;
  SV_WriteFilterTree_r(text, rules, 0);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    Cvar_Startup();
    Cvar_SetString("fuzz_value", "10.0.0.1");
    return true;
  }();
  (void)started;
  std::string text((const char *)data, size);
  text = text.c_str();  // a file's text ends at its first zero byte

  char printed[1024];
  Com_StartCapture(printed, sizeof(printed), Discard);
  int ok = 0;
  svFilter.rules = SV_ParseFilterText("fuzz", text.c_str(), &ok);
  if (ok) {
    netaddress_t from = {};
    from.type = ADDR_IP4;
    for (const char *info : {"\\ip\\10.0.0.1\\name\\^1Bob\\rate\\25000", "\\name\\x", ""}) {
      SV_FilterVerdict(info, from);
    }
    std::string once = Written(svFilter.rules);
    SV_FreeFilterRules();
    svFilter.rules = SV_ParseFilterText("written", once.c_str(), &ok);
    if (!ok || Written(svFilter.rules) != once) __builtin_trap();
  }
  SV_FreeFilterRules();
  Com_StopCapture();
  return 0;
}
