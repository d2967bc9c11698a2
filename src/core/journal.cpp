// The journal: every event of a run and every configuration file it read,
// recorded to "journal.dat" and "journaldata.dat" and replayed from them.
#include <cstring>

#include "core/cvar.h"
#include "core/events.h"
#include "core/memory.h"
#include "core/print.h"
#include "filesystem/fs.h"
#include "platform/platform.h"

namespace {

constexpr int kRecordBytes = 32;

struct Journal {
  int mode;            // 0 off, 1 recording, 2 replaying
  fsHandle_t events;   // "journal.dat"
  fsHandle_t data;     // "journaldata.dat"
  int64_t eventsLeft;  // unread bytes of each file while replaying
  int64_t dataLeft;
};

Journal journal;

void PutInt32(byte *out, int32_t value) {
  uint32_t v = (uint32_t)value;
  for (int i = 0; i < 4; i++) out[i] = (byte)(v >> (8 * i));
}

int32_t GetInt32(const byte *in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)in[i] << (8 * i);
  return (int32_t)v;
}

void PutInt64(byte *out, int64_t value) {
  uint64_t v = (uint64_t)value;
  for (int i = 0; i < 8; i++) out[i] = (byte)(v >> (8 * i));
}

int64_t GetInt64(const byte *in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= (uint64_t)in[i] << (8 * i);
  return (int64_t)v;
}

// The record as stored: the padding and the pointer are zeros, since a heap
// address and stray memory mean nothing in a file.
void EncodeRecord(const platformEvent_t &ev, byte out[kRecordBytes]) {
  memset(out, 0, kRecordBytes);
  PutInt32(out + 0, ev.time);
  PutInt32(out + 4, ev.type);
  PutInt32(out + 8, ev.value);
  PutInt32(out + 12, ev.value2);
  PutInt32(out + 16, ev.ptrLength);
}

[[noreturn]] void BadJournal() { Com_Raise(ERROR_FATAL, "Error reading from journal file"); }

// Reads exactly length bytes of the event file or ends the run.
void ReadEvents(void *buffer, int length) {
  if (length > journal.eventsLeft || FS_Read(buffer, length, journal.events) != length) {
    BadJournal();
  }
  journal.eventsLeft -= length;
}

void WriteAll(fsHandle_t file, const void *buffer, int length) {
  if (FS_Write(buffer, length, file) != length) {
    Com_Raise(ERROR_FATAL, "Error writing to journal file");
  }
}

// Nothing in the file is trusted: the type must be known and the data must
// lie inside the file. Console data always ends with a terminator.
platformEvent_t ReplayEvent() {
  Sys_PumpEvents();  // keeps the window responsive; its events are not used
  byte record[kRecordBytes];
  ReadEvents(record, kRecordBytes);
  platformEvent_t ev = {};
  int32_t type = GetInt32(record + 4);
  ev.time = GetInt32(record + 0);
  ev.value = GetInt32(record + 8);
  ev.value2 = GetInt32(record + 12);
  ev.ptrLength = GetInt32(record + 16);
  if (type < SE_NONE || type > SE_CONSOLE) BadJournal();
  ev.type = (sysEventType_t)type;
  if (ev.ptrLength < 0 || ev.ptrLength > journal.eventsLeft) BadJournal();
  if (ev.ptrLength > 0) {
    ev.ptr = Z_Malloc(ev.ptrLength + 1);
    if (FS_Read(ev.ptr, ev.ptrLength, journal.events) != ev.ptrLength) {
      Z_Free(ev.ptr);
      BadJournal();
    }
    journal.eventsLeft -= ev.ptrLength;
  }
  return ev;
}

void RecordEvent(platformEvent_t ev) {
  if (!ev.ptr) ev.ptrLength = 0;  // the record must match the bytes that follow it
  byte record[kRecordBytes];
  EncodeRecord(ev, record);
  WriteAll(journal.events, record, kRecordBytes);
  if (ev.ptrLength > 0) WriteAll(journal.events, ev.ptr, ev.ptrLength);
}

bool JournalsConfigRead(const char *name, int mode) {
  return journal.mode == mode && journal.data && name && strstr(name, ".cfg");
}

void WriteDataLength(int64_t length) {
  byte bytes[8];
  PutInt64(bytes, length);
  WriteAll(journal.data, bytes, 8);
}

[[noreturn]] void BadData() { Com_Raise(ERROR_FATAL, "Read from journalDataFile failed"); }

}  // namespace

platformEvent_t Com_GetJournaledEvent() {
  if (journal.mode == 2 && journal.events) return ReplayEvent();
  platformEvent_t ev = Com_TakeSystemEvent();
  if (journal.mode == 1 && journal.events) RecordEvent(ev);
  return ev;
}

void Com_JournalOpen(int mode) {
  if (mode == 1) {
    Com_Print("Journaling events\n");
    journal.events = FS_FOpenFileWrite("journal.dat");
    journal.data = FS_FOpenFileWrite("journaldata.dat");
  } else if (mode == 2) {
    Com_Print("Replaying journaled events\n");
    journal.eventsLeft = FS_FOpenFileRead("journal.dat", &journal.events, 1);
    journal.dataLeft = FS_FOpenFileRead("journaldata.dat", &journal.data, 1);
  } else {
    return;
  }
  journal.mode = mode;
  if (!journal.events || !journal.data) {
    Cvar_SetString("journal", "0");
    Com_JournalClose();
    Com_Print("Couldn't open journal files\n");
  }
}

void Com_JournalClose() {
  if (journal.events) FS_Close(journal.events);
  if (journal.data) FS_Close(journal.data);
  journal = {};
}

int Com_JournalReplayFile(const char *name, void **buffer, int *result) {
  if (!JournalsConfigRead(name, 2)) return 0;
  Com_DevPrint("Loading %s from journal file.\n", name);
  if (buffer) *buffer = nullptr;
  *result = -1;
  byte bytes[8];
  if (journal.dataLeft < 8 || FS_Read(bytes, 8, journal.data) != 8) return 1;
  journal.dataLeft -= 8;
  int64_t length = GetInt64(bytes);
  // A length of 0 was a missing file when recorded: a read finds nothing,
  // while a length query answers 1.
  if (length == 0) {
    if (!buffer) *result = 1;
    return 1;
  }
  if (length < 0 || length > 0x7ffffffe) BadData();
  if (!buffer) {  // a length query recorded the length alone
    *result = (int)length;
    return 1;
  }
  if (length > journal.dataLeft) BadData();
  char *data = (char *)Hunk_AllocateTempMemory((int)length + 1);
  if (FS_Read(data, (int)length, journal.data) != (int)length) {
    Hunk_FreeTempMemory(data);
    BadData();
  }
  journal.dataLeft -= length;
  data[length] = 0;
  *buffer = data;
  *result = (int)length;
  return 1;
}

void Com_JournalRecordFile(const char *name, const void *data, int length) {
  if (!JournalsConfigRead(name, 1)) return;
  if (length < 0) {
    Com_DevPrint("Writing zero for %s to journal file.\n", name);
    WriteDataLength(0);
  } else if (!data) {
    Com_DevPrint("Writing len for %s to journal file.\n", name);
    WriteDataLength(length);
  } else {
    Com_DevPrint("Writing %s to journal file.\n", name);
    WriteDataLength(length);
    WriteAll(journal.data, data, length);
  }
  FS_FlushHandle(journal.data);
}
