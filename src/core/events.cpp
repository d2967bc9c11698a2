// The system and pushed event queues, the event clock and the event loop.
#include "core/events.h"

#include <cstring>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/memory.h"
#include "core/print.h"
#include "network/net.h"
#include "platform/platform.h"
#include "server/server.h"

namespace {

// Buffers input in two rings and hands it to its consumers in order. Platform input and terminal
// lines enter the system ring, Com_EventClock moves what is pending into the pushed ring to learn
// the time, and Com_EventLoop takes pushed events first, then journaled ones, until an SE_NONE
// ends the pass. The heads and tails are running counters that are masked on access, so head minus
// tail is the number waiting and equal counters mean empty. Event data has one owner at a time: a
// slot gives up its pointer when its event is taken, and the loop frees it after dispatch.
struct EventQueues {
  platformEvent_t sys[MAX_SYSTEM_EVENTS];
  int sysHead;            // next to write; low 7 bits index the ring
  int sysTail;            // next to read
  platformEvent_t dummy;  // what lastQueued points at before the first event
  platformEvent_t *lastQueued;

  platformEvent_t pushed[MAX_PUSHED_EVENTS];
  int pushedHead;  // low 8 bits index the ring
  int pushedTail;
  bool pushOverflowWarned;
};

// lastQueued starts at the dummy, so the merge test can read its type before anything was queued.
EventQueues q = {{}, 0, 0, {}, &q.dummy, {}, 0, 0, false};

// Masking with the size minus one works because the ring sizes are powers of two.
platformEvent_t &SysSlot(int counter) { return q.sys[counter & (MAX_SYSTEM_EVENTS - 1)]; }
platformEvent_t &PushedSlot(int counter) { return q.pushed[counter & (MAX_PUSHED_EVENTS - 1)]; }

// Clearing the pointer keeps a later pass over the same slot from freeing the block twice.
void FreeData(platformEvent_t *ev) {
  if (ev->ptr) Z_Free(ev->ptr);
  ev->ptr = nullptr;
}

// Frees an event's data when the dispatch ends, also when a consumer raises.
struct EventDataGuard {
  void *ptr;
  ~EventDataGuard() {
    if (ptr) Z_Free(ptr);
  }
};

// Server loopback packets are read even without a server, which discards them.
void ServerLoopbackPacket(const netaddress_t *from, msg_t *msg) {
  if (Cvar_IntegerValue("sv_running")) Com_RunServerPacket(from, msg);
}

// A terminal line becomes a console event with a zone copy of its text.
void QueueTerminalLine(int time) {
  const char *line = Sys_TTYReadLine();
  if (!line) return;
  int length = (int)strlen(line);
  char *copy = (char *)Z_Malloc(length + 1);
  memcpy(copy, line, (size_t)length);
  Sys_QueEvent(time, SE_CONSOLE, 0, 0, length + 1, copy);
}

void Dispatch(const platformEvent_t &ev) {
  switch (ev.type) {
    case SE_KEY:
      CL_HandleKey(ev.value, ev.value2, ev.time);
      break;
    case SE_CHAR:
      CL_HandleChar(ev.value);
      break;
    case SE_MOUSE:
      CL_HandleMouse(ev.value, ev.value2, ev.time);
      break;
    case SE_JOYSTICK_AXIS:
      CL_JoystickEvent(ev.value, ev.value2, ev.time);
      break;
    case SE_CONSOLE:
      // A replayed console event without data carries no line.
      if (ev.ptr) {
        Cbuf_AddText((const char *)ev.ptr);
        Cbuf_AddText("\n");
      }
      break;
    default:
      break;
  }
}

}  // namespace

const char *Com_EventTypeName(int type) {
  static const char *const names[] = {"SE_NONE",  "SE_KEY",           "SE_CHAR",
                                      "SE_MOUSE", "SE_JOYSTICK_AXIS", "SE_CONSOLE"};
  if (type < SE_NONE || type > SE_CONSOLE) return "SE_UNKNOWN";
  return names[type];
}

void Sys_QueEvent(int time, sysEventType_t type, int value, int value2, int ptrLength, void *ptr) {
  if (time == 0) time = Sys_ClockMilliseconds();
  // Merging needs the newest event to be unread; motion added to a slot already taken would be
  // lost. A key queued between two motions prevents the merge, which keeps their order.
  if (type == SE_MOUSE && q.lastQueued->type == SE_MOUSE && q.sysHead != q.sysTail) {
    q.lastQueued->value += value;
    q.lastQueued->value2 += value2;
    q.lastQueued->time = time;
    if (ptr) Z_Free(ptr);  // the queue owns it, and motion carries no data
    return;
  }
  // In a full ring the new event lands on the oldest slot: head 130 and tail 2 both give index 2.
  // The old data must therefore be freed and the tail advanced before the write.
  if (q.sysHead - q.sysTail >= MAX_SYSTEM_EVENTS) {
    Com_Print("%s(type=%s,keys=(%i,%i),time=%i): overflow\n", "Sys_QueEvent",
              Com_EventTypeName(type), value, value2, time);
    FreeData(&SysSlot(q.sysTail));
    q.sysTail++;
  }
  platformEvent_t *ev = &SysSlot(q.sysHead++);
  *ev = {time, type, value, value2, ptrLength, ptr};
  q.lastQueued = ev;
}

// The platform is pumped when the ring is empty, so waiting events go out before new input is
// gathered.
platformEvent_t Com_TakeSystemEvent() {
  if (q.sysHead == q.sysTail) {
    Sys_PumpEvents();
    QueueTerminalLine(Sys_ClockMilliseconds());
  }
  if (q.sysHead == q.sysTail) {
    platformEvent_t none = {};
    none.time = Sys_ClockMilliseconds();
    return none;
  }
  platformEvent_t ev = SysSlot(q.sysTail);
  // The returned copy now owns the data; a pointer left in the slot could be freed a second time.
  SysSlot(q.sysTail).ptr = nullptr;
  q.sysTail++;
  return ev;
}

// The warning flag is cleared by the next push that finds room, so a ring that stays full warns
// once.
void Com_PushEvent(const platformEvent_t *event) {
  if (q.pushedHead - q.pushedTail >= MAX_PUSHED_EVENTS) {
    if (!q.pushOverflowWarned) {
      Com_Print("WARNING: Com_PushEvent overflow\n");
      q.pushOverflowWarned = true;
    }
    FreeData(&PushedSlot(q.pushedTail));
    q.pushedTail++;
  } else {
    q.pushOverflowWarned = false;
  }
  PushedSlot(q.pushedHead++) = *event;
}

platformEvent_t Com_NextEvent() {
  // Pushed events were read ahead by Com_EventClock and are older, so they must go first to keep
  // the input order.
  if (q.pushedHead == q.pushedTail) return Com_GetJournaledEvent();
  platformEvent_t ev = PushedSlot(q.pushedTail);
  PushedSlot(q.pushedTail).ptr = nullptr;
  q.pushedTail++;
  return ev;
}

// Reads the journal side directly rather than through Com_NextEvent, which would hand back the
// events pushed here and keep the loop from ending.
int Com_EventClock() {
  for (;;) {
    platformEvent_t ev = Com_GetJournaledEvent();
    if (ev.type == SE_NONE) {
      FreeData(&ev);
      return ev.time;
    }
    Com_PushEvent(&ev);
  }
}

int Com_EventLoop() {
  for (;;) {
    platformEvent_t ev = Com_NextEvent();
    // The guard takes the data before the type check, so it is freed on the error path too.
    EventDataGuard guard = {ev.ptr};
    if (ev.type < SE_NONE || ev.type > SE_CONSOLE) {
      Com_Raise(ERROR_FATAL, "Com_EventLoop: bad event type %i", (int)ev.type);
    }
    // Loopback packets wait until the pending events have been dispatched.
    if (ev.type == SE_NONE) {
      NET_DeliverLoopback(0, CL_HandlePacket);
      NET_DeliverLoopback(1, ServerLoopbackPacket);
      return ev.time;
    }
    Dispatch(ev);
  }
}

void Com_RunServerPacket(const netaddress_t *from, msg_t *msg) {
  int speeds = Cvar_IntegerValue("com_speeds");
  int start = speeds ? Sys_ClockMilliseconds() : 0;
  SV_PacketEvent(from, msg);
  if (speeds == 3) Com_Print("SV_PacketEvent time: %i\n", Sys_ClockMilliseconds() - start);
}

// Forgets the slots without freeing their data; Com_ResetEvents frees it first for that reason.
void Com_ClearPushedEvents() {
  memset(q.pushed, 0, sizeof(q.pushed));
  q.pushedHead = q.pushedTail = 0;
  q.pushOverflowWarned = false;
}

void Com_ResetEvents() {
  while (q.sysTail != q.sysHead) FreeData(&SysSlot(q.sysTail++));
  while (q.pushedTail != q.pushedHead) FreeData(&PushedSlot(q.pushedTail++));
  memset(q.sys, 0, sizeof(q.sys));
  q.sysHead = q.sysTail = 0;
  q.dummy = {};
  // Back to the starting state, so the merge test does not look at an old slot.
  q.lastQueued = &q.dummy;
  Com_ClearPushedEvents();
}
