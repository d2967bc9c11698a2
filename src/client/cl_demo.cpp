// Demos: recording the server's messages to a file, naming the finished
// file, playing a file back through the message parser, time demos, and
// writing a new file while another one plays.
//
// A demo file is a run of records: the 32-bit message sequence, the 32-bit
// length and that many bytes of a server message as the parser reads it,
// both numbers least significant byte first. A record of -1 and -1 ends it.
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "platform/platform.h"

namespace {

constexpr int kPlaybackProtocols[] = {66, 67, 68, 71};
constexpr int kEndMarker = -1;
constexpr int kMaxNameSuffix = 999;

// The snapshot written last while re-recording, which the next one is
// coded against. Only read while clc.rerecordDelta is set.
struct rerecordBase_t {
  clSnapshot_t snap;
  int numEntities;
  entityState_t entities[MAX_GENTITIES];
};
rerecordBase_t rerecordBase;

void PutLittleLong(byte *out, int32_t value) {
  uint32_t v = uint32_t(value);
  for (int i = 0; i < 4; i++) out[i] = byte(v >> (8 * i));
}

void WriteRecord(int sequence, const byte *data, int length) {
  byte header[8];
  PutLittleLong(header, sequence);
  PutLittleLong(header + 4, length);
  FS_Write(header, sizeof(header), clc.recordfile);
  if (length > 0) FS_Write(data, length, clc.recordfile);
}

bool SupportedProtocol(int protocol) {
  for (int p : kPlaybackProtocols) {
    if (p == protocol) return true;
  }
  return protocol == Cvar_IntegerValue("com_protocol");
}

// Cuts ".dm_68" or ".dm_71" (any letter case) off a recording's name.
void CutRecordExtension(char *name) {
  const char *extension = Com_ExtensionOf(name);
  if (!Orv_stricmp(extension, "dm_68") || !Orv_stricmp(extension, "dm_71"))
    name[strlen(name) - strlen(extension) - 1] = 0;
}

// The message of a demo record: its area and the message over it.
struct demoMessage_t {
  byte data[MAX_MSGLEN];
  msg_t msg;
};

// Writes a built message as one record, or, when it did not fit, ends the
// recording so that the file stays whole and playable.
void FinishDemoMessage(demoMessage_t *m, int sequence) {
  if (m->msg.overflowed) {
    Com_Print("^3WARNING: demo message exceeds %i bytes, recording stopped\n", MAX_MSGLEN);
    CL_EndRecording_f();
    return;
  }
  int length = m->msg.size > m->msg.maxsize ? m->msg.maxsize : m->msg.size;
  WriteRecord(sequence, m->data, length);
}

void StartDemoMessage(demoMessage_t *m) {
  MSG_Attach(&m->msg, m->data, sizeof(m->data));
  MSG_PutInt32(&m->msg, clc.reliableSequence);
}

// The server commands the demo has not seen yet, at most the newest 64.
void WriteNewServerCommands(msg_t *msg) {
  int first = clc.rerecordLastCommand + 1;
  if (clc.serverCommandSequence - first >= MAX_RELIABLE_COMMANDS)
    first = clc.serverCommandSequence - (MAX_RELIABLE_COMMANDS - 1);
  for (int n = first; n - clc.serverCommandSequence <= 0; n++) {
    MSG_PutUint8(msg, svc_serverCommand);
    MSG_PutInt32(msg, n);
    MSG_WriteString(msg, clc.serverCommands[n & (MAX_RELIABLE_COMMANDS - 1)]);
  }
  clc.rerecordLastCommand = clc.serverCommandSequence;
}

void WriteGamestateBody(msg_t *msg) {
  MSG_PutUint8(msg, svc_gamestate);
  MSG_PutInt32(msg, clc.serverCommandSequence);
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
    const char *text = CL_ConfigString(i);
    if (!text[0]) continue;
    MSG_PutUint8(msg, svc_configstring);
    MSG_PutInt16(msg, i);
    MSG_WriteBigString(msg, text);
  }
  static const entityState_t nothing = {};
  for (int i = 0; i < MAX_GENTITIES; i++) {
    if (!cl.baselineUsed[i]) continue;
    MSG_PutUint8(msg, svc_baseline);
    MSG_WriteDeltaEntity(msg, &nothing, &cl.entityBaselines[i], 1);
  }
  MSG_PutUint8(msg, svc_EOF);
  MSG_PutInt32(msg, clc.clientNum);
  MSG_PutInt32(msg, clc.checksumFeed);
  MSG_PutUint8(msg, svc_EOF);
}

// The current snapshot's entities, at most one per entity number.
int CurrentEntities(const entityState_t **out) {
  static entityState_t list[MAX_GENTITIES];
  int count = cl.snap.numEntities < MAX_GENTITIES ? cl.snap.numEntities : MAX_GENTITIES;
  for (int i = 0; i < count; i++)
    list[i] = cl.parseEntities[(cl.snap.parseEntitiesNum + i) & (MAX_PARSE_ENTITIES - 1)];
  *out = list;
  return count;
}

// The entity list against the previous written one, merged by number.
void WriteEntityList(msg_t *msg, const entityState_t *now, int count) {
  int oldCount = clc.rerecordDelta ? rerecordBase.numEntities : 0;
  const entityState_t *old = rerecordBase.entities;
  int i = 0, j = 0;
  while (i < oldCount || j < count) {
    int oldNumber = i < oldCount ? old[i].number : MAX_GENTITIES;
    int newNumber = j < count ? now[j].number : MAX_GENTITIES;
    if (oldNumber == newNumber) {
      MSG_WriteDeltaEntity(msg, &old[i++], &now[j++], 0);
    } else if (newNumber < oldNumber) {
      MSG_WriteDeltaEntity(msg, &cl.entityBaselines[newNumber], &now[j++], 1);
    } else {
      MSG_WriteDeltaEntity(msg, &old[i++], nullptr, 1);
    }
  }
  MSG_WriteBits(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
}

// Writes what the last demo message changed as a message of its own: the
// new server commands and, once there is one, the current snapshot coded
// against the one written before.
void WriteRerecordedSnapshot() {
  static demoMessage_t m;
  StartDemoMessage(&m);
  WriteNewServerCommands(&m.msg);
  const entityState_t *entities = nullptr;
  int count = 0;
  // Before the level's first snapshot there is nothing to show; a snapshot
  // of zeros would stand for a server time that never was.
  if (cl.snap.valid) {
    const clSnapshot_t &snap = cl.snapshots[cl.snap.messageNum & (PACKET_BACKUP - 1)];
    count = CurrentEntities(&entities);
    MSG_PutUint8(&m.msg, svc_snapshot);
    MSG_PutInt32(&m.msg, snap.serverTime);
    MSG_PutUint8(&m.msg, clc.rerecordDelta ? 1 : 0);
    MSG_PutUint8(&m.msg, cl.snap.snapFlags);
    MSG_PutUint8(&m.msg, cl.snap.areabytes);
    MSG_PutBytes(&m.msg, cl.snap.areamask, cl.snap.areabytes);
    MSG_PutPlayerStateDelta(&m.msg, clc.rerecordDelta ? &rerecordBase.snap.ps : nullptr,
                            &cl.snap.ps);
    WriteEntityList(&m.msg, entities, count);
  }
  MSG_PutUint8(&m.msg, svc_EOF);
  FinishDemoMessage(&m, clc.rerecordSequence);
  if (!clc.demorecording || !cl.snap.valid) return;
  rerecordBase.snap = cl.snap;
  rerecordBase.numEntities = count;
  memcpy(rerecordBase.entities, entities, sizeof(entityState_t) * (size_t)count);
  clc.rerecordSequence++;
  clc.rerecordDelta = 1;
}

// The final name of the recording; false when every numbered name is taken.
bool FinalRecordName(char *name, int size) {
  int protocol = (clc.demoplaying || clc.recordPlain68) ? PROTOCOL_LEGACY : PROTOCOL_VERSION;
  Com_sprintf(name, size, "%s.dm_%d", clc.recordName, protocol);
  if (clc.recordNameGiven) {
    FS_HomeRemove(name);
    return true;
  }
  for (int n = 1; FS_HomeFileExists(name); n++) {
    if (n > kMaxNameSuffix) return false;
    Com_sprintf(name, size, "%s-%02d.dm_%d", clc.recordName, n, protocol);
  }
  return true;
}

void NameFinishedRecording() {
  char temporary[MAX_STRING_CHARS + 8], name[MAX_STRING_CHARS + 16];
  Com_sprintf(temporary, sizeof(temporary), "%s.tmp", clc.recordName);
  if (!FinalRecordName(name, sizeof(name))) {
    Com_Print("^3All names of %s are taken; the demo is kept as %s\n", clc.recordName, temporary);
    return;
  }
  if (!FS_Rename(temporary, name)) Com_Print("^3Couldn't rename %s to %s\n", temporary, name);
}

// Opens a demo for reading with the pure rules lifted; 0 when it is missing.
void OpenDemoForReading(const char *path, fsHandle_t *handle) {
  FS_SuspendPure();
  FS_FOpenFileRead(path, handle, 1);
  FS_ResumePure();
}

// Reads a 32-bit little-endian value; false at the end of the file.
bool ReadLittleLong(int32_t *value) {
  byte bytes[4];
  if (FS_Read(bytes, 4, clc.demofile) != 4) return false;
  *value = CL_FirstWord(bytes);
  return true;
}

void ReportTimeDemo() {
  if (!Cvar_IntegerValue("timedemo")) return;
  int msec = Sys_ClockMilliseconds() - clc.timeDemoStart;
  if (msec <= 0) return;
  Com_Print("%i frames, %3.*f seconds: %3.1f fps\n", clc.timeDemoFrames, msec > 10000 ? 1 : 2,
            msec / 1000.0, clc.timeDemoFrames * 1000.0 / msec);
}

}  // namespace

void CL_WriteDemoMessage(msg_t *msg, int headerBytes) {
  int length = msg->size - headerBytes;
  if (length < 0) return;
  WriteRecord(clc.serverMessageSequence, msg->data + headerBytes, length);
}

void CL_WriteDemoGamestate(int fresh) {
  static demoMessage_t m;
  StartDemoMessage(&m);
  if (fresh) {
    clc.rerecordSequence = 1;
  } else {
    WriteNewServerCommands(&m.msg);
  }
  // Whatever was written before, the next snapshot is coded in full.
  clc.rerecordDelta = 0;
  WriteGamestateBody(&m.msg);
  int sequence = clc.demoplaying ? clc.rerecordSequence : clc.serverMessageSequence;
  FinishDemoMessage(&m, sequence - 1);
}

void CL_StartRecording_f() {
  if (Cmd_ArgCount() > 2) {
    Com_Print("record <demoname>\n");
    return;
  }
  if (clc.demorecording) {
    if (!clc.spDemoRecording) Com_Print("Already recording.\n");
    return;
  }
  if (cls.state != CLS_ACTIVE) {
    Com_Print("You must be in a level to record.\n");
    return;
  }
  if (NET_IsLoopbackAddress(&clc.serverAddress) && !Cvar_IntegerValue("g_synchronousClients"))
    Com_Print("^3WARNING: You should set 'g_synchronousClients 1' for smoother demo recording\n");
  char path[MAX_STRING_CHARS];
  if (Cmd_ArgCount() == 2) {
    char name[MAX_STRING_CHARS];
    Orv_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
    CutRecordExtension(name);
    Com_sprintf(path, sizeof(path), "demos/%s", name);
    clc.recordNameGiven = 1;
  } else {
    localTime_t t;
    Com_LocalTime(&t);
    Com_sprintf(path, sizeof(path), "demos/demo-%04d%02d%02d-%02d%02d%02d", t.yearsSince1900 + 1900,
                t.month + 1, t.dayOfMonth, t.hours, t.minutes, t.seconds);
    clc.recordNameGiven = 0;
  }
  Orv_strncpyz(clc.recordName, path, sizeof(clc.recordName));
  Com_Print("recording to %s.\n", path);
  char temporary[MAX_STRING_CHARS + 8];
  Com_sprintf(temporary, sizeof(temporary), "%s.tmp", path);
  clc.recordfile = FS_FOpenFileWrite(temporary);
  if (!clc.recordfile) {
    Com_Print("ERROR: couldn't open.\n");
    clc.recordName[0] = 0;
    return;
  }
  clc.demorecording = 1;
  Com_TruncateMiddle(clc.recordNameShort, path);
  clc.spDemoRecording = Cvar_IntegerValue("ui_recordSPDemo") != 0;
  clc.demowaiting = 1;
  clc.recordPlain68 = 1;
  CL_WriteDemoGamestate(1);
}

void CL_EndRecording_f() {
  if (clc.recordfile) {
    byte end[8];
    PutLittleLong(end, kEndMarker);
    PutLittleLong(end + 4, kEndMarker);
    FS_Write(end, sizeof(end), clc.recordfile);
    FS_Close(clc.recordfile);
    clc.recordfile = 0;
    NameFinishedRecording();
  }
  Com_Print(clc.demorecording ? "Stopped demo recording.\n" : "Not recording a demo.\n");
  clc.demorecording = 0;
  clc.spDemoRecording = 0;
}

int CL_FindDemoFile(const char *name, char *path, fsHandle_t *handle) {
  for (int protocol : kPlaybackProtocols) {
    Com_sprintf(path, MAX_STRING_CHARS, "demos/%s.dm_%d", name, protocol);
    OpenDemoForReading(path, handle);
    if (*handle) {
      Com_Print("Demo file: %s\n", path);
      return protocol;
    }
    Com_Print("Not found: %s\n", path);
  }
  return -1;
}

void CL_Demo_f() {
  if (Cmd_ArgCount() != 2) {
    Com_Print("demo <demoname>\n");
    return;
  }
  char name[MAX_STRING_CHARS], path[MAX_STRING_CHARS];
  Orv_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
  fsHandle_t probe = 0;
  int protocol = -1;
  const char *extension = Com_ExtensionOf(name);
  if (Orv_stricmpn(extension, "dm_", 3)) {
    protocol = CL_FindDemoFile(name, path, &probe);
  } else {
    protocol = Com_ParseInt(extension + 3);
    if (SupportedProtocol(protocol)) {
      Com_sprintf(path, sizeof(path), "demos/%s", name);
      OpenDemoForReading(path, &probe);
    } else {
      Com_Print("Protocol %d not supported for demos\n", protocol);
      name[strlen(name) - strlen(extension) - 1] = 0;
      protocol = CL_FindDemoFile(name, path, &probe);
    }
  }
  if (!probe) {
    Com_Print("^3couldn't open %s\n", path);
    return;
  }
  FS_Close(probe);
  Cvar_SetString("sv_killserver", "2");
  CL_LeaveServer(1);
  OpenDemoForReading(path, &clc.demofile);
  if (!clc.demofile) Com_Raise(ERROR_DROP, "couldn't open %s\n", path);
  const char *fileName = Com_FileNameOfPath(path);
  Orv_strncpyz(clc.demoName, fileName, sizeof(clc.demoName));
  Con_Dismiss();
  cls.state = CLS_CONNECTED;
  clc.demoplaying = 1;
  Orv_strncpyz(cls.servername, fileName, sizeof(cls.servername));
  clc.compat = protocol < PROTOCOL_VERSION;
  while (cls.state == CLS_CONNECTED || cls.state == CLS_LOADING) {
    CL_ReadDemoMessage();
    if (Com_DL_IsActive()) break;
  }
  clc.firstDemoFrameSkipped = 0;
}

void CL_ReadDemoMessage() {
  int32_t sequence = 0, length = 0;
  if (!clc.demofile || !ReadLittleLong(&sequence)) {
    CL_NextDemo();
    return;
  }
  clc.serverMessageSequence = sequence;
  if (!ReadLittleLong(&length) || length == kEndMarker) {
    CL_NextDemo();
    return;
  }
  // A length that is no end marker and no size is as bad as a huge one.
  if (length > MAX_MSGLEN || length < 0)
    Com_Raise(ERROR_DROP, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
  static demoMessage_t m;
  MSG_Attach(&m.msg, m.data, sizeof(m.data));
  if (FS_Read(m.data, length, clc.demofile) != length) {
    Com_Print("Demo file was truncated.\n");
    CL_NextDemo();
    return;
  }
  m.msg.size = length;
  clc.lastPacketTime = cls.realtime;
  clc.rerecordLastCommand = clc.serverCommandSequence;
  CL_ParseServerMessage(&m.msg);
  if (!clc.demorecording) return;
  if (clc.parseFlags & PARSE_GAMESTATE) {
    CL_WriteDemoGamestate(0);
  } else if (clc.parseFlags & (PARSE_SNAPSHOT | PARSE_SERVER_COMMAND)) {
    WriteRerecordedSnapshot();
  }
}

void CL_NextDemo() {
  ReportTimeDemo();
  CL_LeaveServer(1);
  char next[256];
  Cvar_StringValueBuffer("nextdemo", next, sizeof(next));
  Com_DevPrint("CL_NextDemo: %s\n", next);
  if (!next[0]) return;
  Cvar_SetString("nextdemo", "");
  Cbuf_AddText(next);
  Cbuf_AddText("\n");
  Cbuf_RunLines();
}

int CL_DemoNameFilter(const char *name, int length) {
  if (length < 7) return 0;
  const char *tail = name + length - 6;
  if (Orv_stricmpn(tail, ".dm_", 4)) return 0;
  if (tail[4] < '0' || tail[4] > '9' || tail[5] < '0' || tail[5] > '9') return 0;
  int protocol = (tail[4] - '0') * 10 + (tail[5] - '0');
  return protocol >= 66 && protocol <= 71;
}

void CL_CompleteRecordFile(const char *, int argNum) {
  char extension[16];
  Com_sprintf(extension, sizeof(extension), ".dm_%d", PROTOCOL_LEGACY);
  if (argNum == 2) Field_CompleteFileName("demos", extension, 1, FS_LIST_ALL);
}

void CL_CompleteDemoFile(const char *, int argNum) {
  if (argNum != 2) return;
  FS_SetListFilter(CL_DemoNameFilter);
  Field_CompleteFileName("demos", ".dm_??", 0, FS_LIST_ALL);
  FS_SetListFilter(nullptr);
}
