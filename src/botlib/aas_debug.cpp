// Debug lines drawn by the engine for the navigation: a pool of reusable
// line numbers and lines the library never releases.
#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

namespace {

constexpr int MAX_DEBUGLINES = 1024;

struct debugLineSlot_t {
  int line;  // 0 until one is reserved
  bool inUse;
};
debugLineSlot_t debugLines[MAX_DEBUGLINES];

}  // namespace

void AAS_DebugLine(const float *start, const float *end, int color) {
  for (debugLineSlot_t &slot : debugLines) {
    if (!slot.line) {
      slot.line = botImport.AddDebugLine();
      if (!slot.line) return;  // the engine gives no more lines
    } else if (slot.inUse) {
      continue;
    }
    botImport.ShowDebugLine(slot.line, start, end, color);
    slot.inUse = true;
    return;
  }
}

void AAS_ClearShownDebugLines() {
  for (debugLineSlot_t &slot : debugLines) {
    if (slot.line) botImport.RemoveDebugLine(slot.line);
    slot = debugLineSlot_t{};
  }
}

void AAS_PermanentLine(const float *start, const float *end, int color) {
  int line = botImport.AddDebugLine();
  if (line) botImport.ShowDebugLine(line, start, end, color);
}
