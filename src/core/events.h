// Event queues, the event loop and the journal.
#pragma once

#include "core/types.h"

enum platformEventType_t : int32_t {
  SE_NONE = 0,
  SE_KEY,
  SE_CHAR,
  SE_MOUSE,
  SE_JOYSTICK_AXIS,
  SE_CONSOLE,
  SE_MAX
};

// One event; also the record format of the journal file.
struct platformEvent_t {
  int32_t evTime;
  platformEventType_t evType;
  int32_t evValue, evValue2;
  int32_t evPtrLength;  // bytes at evPtr
  void *evPtr;          // zone memory the dispatcher frees
};
static_assert(sizeof(platformEvent_t) == 32);
static_assert(offsetof(platformEvent_t, evPtrLength) == 16);
static_assert(offsetof(platformEvent_t, evPtr) == 24);

// Queues a system event (time 0: now). ptr, when given, is zone memory
// that passes to the queue.
void Sys_QueEvent(int evTime, platformEventType_t type, int value, int value2, int ptrLength,
                  void *ptr);
// Dispatches every pending event; returns the time of the final SE_NONE.
int Com_EventLoop();
// Reads pending events into the pushed queue; returns the current event time.
int Com_EventClock();
// Clears the pushed-event queue.
void Com_ClearPushedEvents();

// Opens the journal files for recording (mode 1) or replay (mode 2), or
// turns journaling off with a message when they cannot be opened.
void Com_JournalOpen(int mode);
