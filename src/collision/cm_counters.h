// Trace counters of the collision model, printed by com_showtrace.
#pragma once

struct cmCounters_t {
  int traces, brushTraces, patchTraces, pointContents;
};
extern cmCounters_t cmCounters;
