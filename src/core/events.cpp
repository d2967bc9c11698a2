// The event loop (first form: console lines from the terminal).
#include "core/events.h"

#include "core/cmd.h"
#include "core/memory.h"
#include "platform/platform.h"

void Sys_QueEvent(int, platformEventType_t, int, int, int, void *ptr) {
  if (ptr) Z_Free(ptr);
}

int Com_EventLoop() {
  while (const char *line = Sys_TTYReadLine()) {
    Cbuf_AddText(line);
    Cbuf_AddText("\n");
  }
  return Sys_ClockMilliseconds();
}

int Com_EventClock() { return Sys_ClockMilliseconds(); }

void Com_ClearPushedEvents() {}

void Com_JournalOpen(int) {}
