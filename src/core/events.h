// Event queues, the event loop and the journal.
//
// Platform input enters the system queue (128 events); the event clock reads
// ahead into the pushed queue (256 events); the event loop hands every event
// to its consumer. All of it runs on the main thread.
#pragma once

#include "core/types.h"

struct netaddress_t;
struct msg_t;

enum sysEventType_t : int32_t {
  SE_NONE = 0,           // nothing pending; its time is the current time
  SE_KEY = 1,            // value: key number, value2: down flag
  SE_CHAR = 2,           // value: character
  SE_MOUSE = 3,          // value, value2: x and y motion
  SE_JOYSTICK_AXIS = 4,  // value: axis, value2: position
  SE_CONSOLE = 5,        // ptr: a terminated console line, ptrLength counting the terminator
};

// One event. The journal stores it as 32 little-endian bytes in this layout,
// with the padding and the pointer written as zeros.
struct platformEvent_t {
  int32_t time;  // Sys_ClockMilliseconds when queued
  sysEventType_t type;
  int32_t value;
  int32_t value2;
  int32_t ptrLength;  // bytes at ptr, 0 for none
  void *ptr;          // TAG_GENERAL zone block, freed by the event loop after dispatch
};
static_assert(sizeof(platformEvent_t) == 32);
static_assert(offsetof(platformEvent_t, time) == 0);
static_assert(offsetof(platformEvent_t, type) == 4);
static_assert(offsetof(platformEvent_t, value) == 8);
static_assert(offsetof(platformEvent_t, value2) == 12);
static_assert(offsetof(platformEvent_t, ptrLength) == 16);
static_assert(offsetof(platformEvent_t, ptr) == 24);

inline constexpr int MAX_SYSTEM_EVENTS = 128;
inline constexpr int MAX_PUSHED_EVENTS = 256;

// "SE_NONE" ... "SE_CONSOLE", or "SE_UNKNOWN" for any other value.
const char *Com_EventTypeName(int type);

// Queues a system event; a time of 0 means now. ptr, when given, is a zone
// block that passes to the queue. Consecutive mouse motion merges into the
// newest unread mouse event. A full queue drops its oldest event (freeing its
// data) with an overflow message.
void Sys_QueEvent(int time, sysEventType_t type, int value, int value2, int ptrLength, void *ptr);
// The oldest system event; when none is waiting, pumps the window system and
// the terminal first, and returns an SE_NONE event with the current time when
// still none is waiting. The caller owns the event's ptr.
platformEvent_t Com_TakeSystemEvent();
// The next event of the run: from the journal while replaying, else from the
// system queue (written to the journal while recording). A broken journal is
// a fatal error. The caller owns the event's ptr.
platformEvent_t Com_GetJournaledEvent();
// Adds an event to the pushed queue, which then owns its ptr; a full queue
// drops its oldest event with one warning per overflow episode.
void Com_PushEvent(const platformEvent_t *event);
// The next event for the loop: the oldest pushed event, else the next
// journaled one. The caller owns the event's ptr.
platformEvent_t Com_NextEvent();
// Reads every pending event into the pushed queue; returns the time of the
// SE_NONE that ended the reading (the recorded time while replaying).
int Com_EventClock();
// Dispatches every pending event (keys, characters, mouse and joystick to the
// client, console lines to the command buffer) and then the loopback packets;
// returns the time of the final SE_NONE. A bad event type is a fatal error.
int Com_EventLoop();
// Hands a packet that arrived from the network to the server, timed when
// com_speeds asks for it. The message stays the caller's.
void Com_RunServerPacket(const netaddress_t *from, msg_t *msg);
// Empties the pushed queue (start-up).
void Com_ClearPushedEvents();
// Empties both queues, freeing queued data (for tests).
void Com_ResetEvents();

// Opens the journal files for recording (mode 1: "journal.dat" and
// "journaldata.dat" written in the home game directory) or replay (mode 2:
// both found along the search paths). When either cannot be opened, sets
// `journal` to 0, closes the other and prints "Couldn't open journal files".
// Any other mode does nothing.
void Com_JournalOpen(int mode);
// Closes both journal files when open (quit and the fatal path).
void Com_JournalClose();

// The journal side of the filesystem's whole-file read, for names holding
// ".cfg". Before looking for the file, FS_ReadFile asks
// Com_JournalReplayFile: while replaying it answers the read from
// "journaldata.dat" and returns 1 with *result the length or -1 and, when
// buffer is given, *buffer a temporary hunk block of length + 1 bytes
// (terminated) that the filesystem counts as an outstanding load; a broken
// data file is the fatal "Read from journalDataFile failed". Otherwise it
// returns 0 and touches nothing.
int Com_JournalReplayFile(const char *name, void **buffer, int *result);
// After a read, FS_ReadFile tells the journal what it found: length -1 for a
// missing file, data NULL for a length query. Recorded only while recording.
void Com_JournalRecordFile(const char *name, const void *data, int length);
