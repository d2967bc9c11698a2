// Statistics of the collision model, printed and cleared once a frame while
// com_showtrace is set.
#pragma once

struct cmCounters_t {
  int traces;       // calls of the trace
  int brushTraces;  // brushes swept
  int patchTraces;  // patches swept
  int points;       // point-leaf lookups
};
extern cmCounters_t cmCounters;
