// Server messages: the op loop, reliable server commands, the game state,
// snapshots with their entity lists, and the start of every level load.
// Everything here reads what a server sent: counts, indexes and lengths are
// checked before use, and every ring position is taken by its low bits.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "client/cl_local.h"
#include "core/events.h"
#include "core/info.h"

namespace {

// Turns one server message into client state. CL_ParseServerMessage reads the acknowledge, then
// hands the same bit stream to one parser per op byte, so a parser must consume exactly its own
// fields or the next op is misread. Commands land in a ring in clc, a game state refills
// cl.gameState and the baselines, and a snapshot is decoded against an earlier one, with its
// entities in the shared cl.parseEntities ring. A game state also leads to level loading:
// CL_CheckMissingPaks either begins a download or goes on to CL_DownloadsDone, which starts the
// modules. The checks rely on Com_Raise not returning.
const char *const kOpNames[] = {"svc_bad",          "svc_nop",      "svc_gamestate",
                                "svc_configstring", "svc_baseline", "svc_serverCommand",
                                "svc_download",     "svc_snapshot", "svc_EOF",
                                "svc_voipSpeex",    "svc_voipOpus"};
constexpr int kOpCount = sizeof(kOpNames) / sizeof(kOpNames[0]);

// An old entity number past every real one: the old list is used up.
constexpr int kNoOldEntity = MAX_GENTITIES + 1;

int ShowNet() { return Cvar_IntegerValue("cl_shownet"); }

// Tests after the fact: callers read first and then call this. A position equal to the size
// passes, because the message was then used up exactly.
void CheckReadPastEnd(const msg_t *msg) {
  if (msg->readPos > msg->size)
    Com_Raise(ERROR_DROP, "CL_ParseServerMessage: read past end of server message");
}

bool StartsWith(const char *text, const char *prefix) {
  return !strncmp(text, prefix, strlen(prefix));
}

// ---- Reliable server commands ----

bool DisconnectApplies() {
  // While cURLUsed is set no disconnect is acted on. Otherwise it counts before the client game
  // starts only during a download in the connected state, and afterwards only while primed. In
  // other cases the command simply stays in the ring.
  if (clc.cURLUsed) return false;
  if (!cls.cgameStarted) return cls.state == CLS_CONNECTED && clc.download;
  return cls.state == CLS_PRIMED;
}

// True when the command ended the connection; the rest of the message then
// belongs to a connection that is gone.
bool ParseCommandString(msg_t *msg) {
  int sequence = MSG_GetInt32(msg);
  const char *text = MSG_GetString(msg);
  CheckReadPastEnd(msg);
  if (ShowNet() >= 3) Com_Print(" %3i(%3i) %s\n", sequence, clc.serverCommandSequence, text);
  // With the counter at 10, sequence 10 gives 0 and is dropped, while 11 gives 1 and is taken. A
  // jump to 14 is accepted too, and 11 to 13 would then count as seen.
  if (sequence - clc.serverCommandSequence <= 0) return false;  // seen already
  clc.serverCommandSequence = sequence;
  int slot = sequence & (MAX_RELIABLE_COMMANDS - 1);
  Orv_strncpyz(clc.serverCommands[slot], text, sizeof(clc.serverCommands[slot]));
  // The slot may still carry the mark MarkSupersededCommands gave to the command it held before.
  clc.serverCommandSuperseded[slot] = 0;
  if (DisconnectApplies()) {
    Cmd_SplitLine(clc.serverCommands[slot]);
    if (!strcmp(Cmd_ArgAt(0), "disconnect")) {
      char reason[MAX_STRING_CHARS];
      if (Cmd_ArgCount() < 2)
        Orv_strncpyz(reason, "Server disconnected.", sizeof(reason));
      else
        Com_sprintf(reason, sizeof(reason), "Server disconnected: %s", Cmd_ArgAt(1));
      Cvar_SetString("com_errorMessage", reason);
      Com_Print("%s\n", reason);
      // A zero result from CL_LeaveServer means the modules are restarted here. Either way true
      // goes back, and CL_ParseServerMessage stops reading at once.
      if (!CL_LeaveServer(1)) CL_RestartModules();
      return true;
    }
  }
  // Reached only for a newly stored command, since a repeat has returned above without setting the
  // flag.
  clc.parseFlags |= PARSE_SERVER_COMMAND;
  return false;
}

// ---- Game state ----

void MarkSupersededCommands() {
  // The blank ending each prefix matters: "cs 5 x" matches, "csx 5" does not. The whole ring is
  // scanned, and matching slots are marked while their text stays in place.
  static const char *const prefixes[] = {"cs ", "bcs0 ", "bcs1 ", "bcs2 "};
  for (int i = 0; i < MAX_RELIABLE_COMMANDS; i++) {
    for (const char *prefix : prefixes) {
      if (StartsWith(clc.serverCommands[i], prefix)) clc.serverCommandSuperseded[i] = 1;
    }
  }
}

// Appends the text to one shared character pool and notes where it starts. With dataCount at 1,
// "abc" gets offset 1, fills bytes 1 to 4 with its terminator, and leaves dataCount at 5. If an
// index comes twice, the later text wins and the earlier bytes stay used.
void ParseConfigstring(msg_t *msg) {
  int index = MSG_GetInt16(msg);  // signed: a negative index is refused too
  if (index < 0 || index >= MAX_CONFIGSTRINGS)
    Com_Raise(ERROR_DROP, "configstring > MAX_CONFIGSTRINGS");
  const char *text = MSG_GetBigString(msg);
  CheckReadPastEnd(msg);
  gamestate_t &gs = cl.gameState;
  int64_t length = (int64_t)strlen(text);
  // The extra 1 is the terminator that memcpy copies along. A pool filled to exactly
  // MAX_GAMESTATE_CHARS is still accepted.
  if (length + gs.dataCount + 1 > MAX_GAMESTATE_CHARS)
    Com_Raise(ERROR_DROP, "MAX_GAMESTATE_CHARS exceeded: %i", (int)(length + gs.dataCount + 1));
  gs.stringOffsets[index] = gs.dataCount;
  memcpy(gs.stringData + gs.dataCount, text, (size_t)length + 1);
  gs.dataCount += (int)length + 1;
}

void ParseBaseline(msg_t *msg) {
  int number = MSG_GetBits(msg, GENTITYNUM_BITS);
  if (number < 0 || number >= MAX_GENTITIES)
    Com_Raise(ERROR_DROP, "Baseline number out of range: %i", number);
  // A baseline is coded as differences from an all-zero state. CL_ParsePacketEntities later uses
  // it as the base for entities that the old frame does not hold.
  static const entityState_t nothing = {};
  MSG_ReadEntityDelta(msg, &nothing, &cl.entityBaselines[number], number);
  cl.baselineUsed[number] = 1;
}

// The server info's download settings.
void ReadServerDownloadSettings() {
  const char *info = CL_ConfigString(CS_SERVERINFO);
  clc.serverAllowDownload = atoi(Info_ValueForKey(info, "sv_allowDownload"));
  Orv_strncpyz(clc.serverDownloadURL, Info_ValueForKey(info, "sv_dlURL"),
               sizeof(clc.serverDownloadURL));
  size_t length = strlen(clc.serverDownloadURL);
  // Drops one trailing slash, so "a/b/" becomes "a/b". The length test comes first because length
  // - 1 would wrap around for an empty string.
  if (length && clc.serverDownloadURL[length - 1] == '/') clc.serverDownloadURL[length - 1] = 0;
}

// Clears the old level's state, refills it from the message, then acts on it. The order counts:
// the server info must be in the pool before its download settings are read, and the file system
// restart has to come before CL_CheckMissingPaks looks for files.
void CL_ParseGamestate(msg_t *msg) {
  Con_Dismiss();
  clc.connectPacketCount = 0;
  Cvar_SetString("com_errorMessage", "");
  CL_ClearActiveState();
  MarkSupersededCommands();
  // Taken as it stands, without the comparison in ParseCommandString. From here on, commands
  // numbered up to this one count as seen.
  clc.serverCommandSequence = MSG_GetInt32(msg);
  // Strings start at byte 1 of the pool, so offset 0 can stand for a config string that was not
  // sent.
  cl.gameState.dataCount = 1;
  for (;;) {
    int op = MSG_GetUint8(msg);
    CheckReadPastEnd(msg);
    // This end mark closes only the list of strings and baselines. The client number and checksum
    // feed still follow, and the outer op loop goes on to an end mark of its own.
    if (op == svc_EOF) break;
    if (op == svc_configstring) {
      ParseConfigstring(msg);
    } else if (op == svc_baseline) {
      ParseBaseline(msg);
    } else {
      Com_Raise(ERROR_DROP, "CL_ParseGamestate: bad command byte");
    }
  }
  clc.parseFlags |= PARSE_GAMESTATE;
  clc.clientNum = MSG_GetInt32(msg);
  clc.checksumFeed = MSG_GetInt32(msg);
  CheckReadPastEnd(msg);
  char oldGame[MAX_QPATH];
  // Copied before CL_ApplySystemInfo runs, because the earlier name is needed below if fs_game
  // turns out to be modified.
  Cvar_StringValueBuffer("fs_game", oldGame, sizeof(oldGame));
  ReadServerDownloadSettings();
  CL_ApplySystemInfo(1);
  if (Cvar_IntegerValue("cl_autoRecordDemo") && clc.demorecording && !clc.demoplaying)
    CL_EndRecording_f();
  bool gameChanged = (Cvar_FlagsOf("fs_game") & CVAR_IS_MODIFIED) != 0;
  // Only the first directory is remembered: if the game goes from a to b and then to c,
  // savedGameDir stays a for as long as savedGameDirSet is set.
  if (gameChanged && !clg.savedGameDirSet) {
    Orv_strncpyz(clg.savedGameDir, oldGame, sizeof(clg.savedGameDir));
    clg.savedGameDirSet = 1;
  }
  // Raised just for the restart call, so code running inside it can tell a change of game
  // directory from an ordinary restart.
  cls.gameDirChanging = gameChanged;
  FS_RestartIfNeeded(clc.checksumFeed, cls.gameDirChanging);
  cls.gameDirChanging = 0;
  CL_CheckMissingPaks();
  Cvar_SetString("cl_paused", "0");
}

// ---- Snapshots ----

void ReadEntity(msg_t *msg, clSnapshot_t *frame, int number, const entityState_t *from,
                bool unchanged) {
  // Decodes straight into the next ring slot, which counts as taken only when parseEntitiesNum
  // moves on. A removed entity returns before that, and the next one overwrites the slot.
  entityState_t *state = &cl.parseEntities[cl.parseEntitiesNum & (MAX_PARSE_ENTITIES - 1)];
  if (unchanged) {
    *state = *from;
  } else {
    MSG_ReadEntityDelta(msg, from, state, number);
  }
  if (state->number == ENTITYNUM_NONE) return;  // removed
  // Both counters move together, which keeps a frame's entities contiguous: they run from its
  // parseEntitiesNum for numEntities positions, masked only on access.
  cl.parseEntitiesNum++;
  frame->numEntities++;
}

// A cursor over the previous frame's entities. Without a frame, or past its end, number is
// kNoOldEntity, which is larger than any number read from the message, so the merge can compare
// numbers without a separate end test.
struct OldEntities {
  const clSnapshot_t *frame;
  int index = 0;
  const entityState_t *state = nullptr;
  int number = kNoOldEntity;

  void Next() {
    if (!frame || index >= frame->numEntities) {
      number = kNoOldEntity;
      return;
    }
    state = &cl.parseEntities[(frame->parseEntitiesNum + index++) & (MAX_PARSE_ENTITIES - 1)];
    number = state->number;
  }
};

void TraceEntity(const msg_t *msg, const char *what, int number) {
  if (ShowNet() == 3) Com_Print("%3i:  %s: %i\n", msg->readPos, what, number);
}

// Merges two lists ordered by entity number. With old entities 3, 5, 9 and a message naming 5 and
// 7, entity 3 is copied, 5 is read against its old state, 7 against its baseline, and 9 is copied
// after the end mark.
void CL_ParsePacketEntities(msg_t *msg, const clSnapshot_t *oldFrame, clSnapshot_t *newFrame) {
  newFrame->parseEntitiesNum = cl.parseEntitiesNum;
  newFrame->numEntities = 0;
  OldEntities old{oldFrame};
  old.Next();
  for (;;) {
    int number = MSG_GetBits(msg, GENTITYNUM_BITS);
    if (msg->readPos > msg->size) Com_Raise(ERROR_DROP, "CL_ParsePacketEntities: end of message");
    if (number == ENTITYNUM_NONE) break;
    // Old entities the message skips are unchanged. They are copied because each frame holds its
    // full list, not just the differences.
    while (old.number < number) {
      TraceEntity(msg, "unchanged", old.number);
      ReadEntity(msg, newFrame, old.number, old.state, true);
      old.Next();
    }
    if (old.number == number) {
      TraceEntity(msg, "delta", number);
      ReadEntity(msg, newFrame, number, old.state, false);
      old.Next();
    } else {
      // Reached when the old list has no such entity. With no delta base at all, every entity in
      // the message comes this way.
      TraceEntity(msg, "baseline", number);
      ReadEntity(msg, newFrame, number, &cl.entityBaselines[number], false);
    }
  }
  while (old.number != kNoOldEntity) {
    TraceEntity(msg, "unchanged", old.number);
    ReadEntity(msg, newFrame, old.number, old.state, true);
    old.Next();
  }
}

// The delta base of a snapshot, or NULL with valid cleared when it cannot
// be used (the message is still read through it).
const clSnapshot_t *DeltaBase(const clSnapshot_t &snap, bool *valid) {
  *valid = false;
  // The slot may have been reused since: with 32 slots, messages 100 and 132 both fall on slot 4.
  // That is why the stored message number is compared as well.
  const clSnapshot_t *old = &cl.snapshots[snap.deltaNum & (PACKET_BACKUP - 1)];
  if (!old->valid) {
    Com_Print("Delta from invalid frame (not supposed to happen!).\n");
  } else if (old->messageNum != snap.deltaNum) {
    Com_Print("Delta frame too old.\n");
  } else if (cl.parseEntitiesNum - old->parseEntitiesNum > MAX_PARSE_ENTITIES - 256) {
    // The old frame's entities lie in the ring that the new ones are written to. At the limit, 256
    // more can be written before the first old one is overwritten.
    Com_Print("Delta parseEntitiesNum too old.\n");
  } else {
    *valid = true;
  }
  // The slot is handed back whatever the checks found; only *valid tells the caller whether the
  // decoded snapshot may be kept.
  return old;
}

// Walks from the newest sent packet back to the first whose server time the snapshot's command
// time has reached. With packets of server time 1016 and 1000, the latter sent at real time 500, a
// command time of 1010 picks the second, and at real time 560 the ping is 60. If none fits it is
// 999.
int MeasurePing(const clSnapshot_t &snap) {
  for (int i = 1; i <= PACKET_BACKUP; i++) {
    const outPacket_t &packet = cl.outPackets[(clc.netchan.outSequence - i) & (PACKET_BACKUP - 1)];
    if (snap.ps.commandTime >= packet.serverTime) return cls.realtime - packet.realtime;
  }
  return 999;
}

void KeepSnapshot(const clSnapshot_t &snap) {
  // Slots between the previous snapshot and this one hold nothing usable.
  int first = cl.snap.messageNum + 1;
  // Caps the clearing at one turn of the ring. With 32 slots, a previous message 10 and a new one
  // 100, it starts at 69 and clears 69 to 99, leaving the last slot for the new snapshot.
  if (snap.messageNum - first >= PACKET_BACKUP) first = snap.messageNum - (PACKET_BACKUP - 1);
  for (int n = first; n - snap.messageNum < 0; n++) cl.snapshots[n & (PACKET_BACKUP - 1)].valid = 0;
  cl.snap = snap;
  // Measured before the copy into the ring, so that both copies carry the ping.
  cl.snap.ping = MeasurePing(cl.snap);
  cl.snapshots[cl.snap.messageNum & (PACKET_BACKUP - 1)] = cl.snap;
  if (ShowNet() == 3)
    Com_Print("   snapshot:%i  delta:%i  ping:%i\n", cl.snap.messageNum, cl.snap.deltaNum,
              cl.snap.ping);
  cl.newSnapshots = 1;
  clc.parseFlags |= PARSE_SNAPSHOT;
}

void CL_ParseSnapshot(msg_t *msg) {
  Cvar_SetModified("cl_paused", 0);
  static clSnapshot_t snap;  // large; one message at a time
  memset(&snap, 0, sizeof(snap));
  // Commands that came earlier in this same message are already included, since the ops are
  // handled in order.
  snap.serverCommandNum = clc.serverCommandSequence;
  snap.serverTime = MSG_GetInt32(msg);
  snap.messageNum = clc.serverMessageSequence;
  int delta = MSG_GetUint8(msg);
  // The base is sent as a distance: message 100 with delta 3 builds on 97. Zero means a full
  // snapshot with no base, noted as -1.
  snap.deltaNum = delta ? snap.messageNum - delta : -1;
  snap.snapFlags = MSG_GetUint8(msg);
  CheckReadPastEnd(msg);
  const clSnapshot_t *old = nullptr;
  bool valid = true;
  if (!delta) {
    clc.demowaiting = 0;
  } else {
    old = DeltaBase(snap, &valid);
  }
  int areaBytes = MSG_GetUint8(msg);
  CheckReadPastEnd(msg);
  // Must come before the bytes are read, as the size decides how much is written into
  // snap.areamask.
  if (areaBytes > MAX_MAP_AREA_BYTES)
    Com_Raise(ERROR_DROP, "CL_ParseSnapshot: Invalid size %d for areamask", areaBytes);
  snap.areabytes = areaBytes;
  MSG_GetBytes(msg, snap.areamask, areaBytes);
  CL_ShowNetTrace(msg, "playerstate");
  MSG_GetPlayerStateDelta(msg, old ? &old->ps : nullptr, &snap.ps);
  CL_ShowNetTrace(msg, "packet entities");
  CL_ParsePacketEntities(msg, old, &snap);
  CheckReadPastEnd(msg);
  // An unusable base still let the whole message be read, keeping the ops after it in step. Such a
  // snapshot leaves cl.snap alone, although parseEntitiesNum has already moved on.
  snap.valid = valid;
  if (valid) KeepSnapshot(snap);
}

// ---- Downloads ----

// Reads one block's fields so that the ops after it stay in step: the block
// number, the size that block 0 announces (a negative one carries the
// server's reason), the chunk.
}  // namespace

void CL_SkipDownloadBlock(msg_t *msg) {
  int block = MSG_GetInt16(msg) & 0xffff;
  // The condition does the reading: the 32-bit size is read only for block 0, and the string only
  // after a negative size.
  if (block == 0 && MSG_GetInt32(msg) < 0) MSG_GetString(msg);
  int size = MSG_GetInt16(msg);
  CheckReadPastEnd(msg);
  if (size < 0 || size > MAX_MSGLEN)
    Com_Raise(ERROR_DROP, "CL_ParseDownload: Invalid size %d for download chunk", size);
  static byte chunk[MAX_MSGLEN];
  MSG_GetBytes(msg, chunk, size);
}

namespace {

// False when the rest of the message is to be ignored.
bool CL_ParseDownload(msg_t *msg) {
  if (clc.demoplaying) return false;
  // An empty temporary name means no download is under way. The block is still read through, so
  // the ops after it can be handled.
  if (!clc.downloadTempName[0]) {
    Com_Print("Server sending download, but no download was requested\n");
    CL_QueueReliable("stopdl", 0);
    CL_SkipDownloadBlock(msg);
    return true;
  }
  if (clc.demorecording) CL_EndRecording_f();
  CL_ParseDownloadBlock(msg);
  return true;
}

}  // namespace

// The result points into the pool and changes meaning when the next game state refills it, so it
// should not be held across one.
const char *CL_ConfigString(int index) {
  if (index < 0 || index >= MAX_CONFIGSTRINGS) return "";
  return cl.gameState.stringData + cl.gameState.stringOffsets[index];
}

const char *CL_ServerOpName(int op) { return op >= 0 && op < kOpCount ? kOpNames[op] : nullptr; }

void CL_ShowNetTrace(const msg_t *msg, const char *text) {
  if (ShowNet() >= 2) Com_Print("%3i:%s\n", msg->readPos - 1, text);
}

void CL_ParseServerMessage(msg_t *msg) {
  int shownet = ShowNet();
  if (shownet == 1) {
    Com_Print("%i ", msg->size);
  } else if (shownet >= 2) {
    Com_Print("------------------\n");
  }
  // The parsers add their bits during the loop, so afterwards this tells which kinds of data the
  // message brought.
  clc.parseFlags = 0;
  MSG_SetBitStreamMode(msg);
  // An acknowledge outside the commands in flight says nothing more than
  // that all of them arrived.
  int ack = MSG_GetInt32(msg);
  // With reliableSequence at 70, an ack of 68 leaves 2 pending and is kept; an ack of 75 gives -5
  // and is replaced by 70.
  int pending = clc.reliableSequence - ack;
  clc.reliableAcknowledge =
      (pending > MAX_RELIABLE_COMMANDS || pending < 0) ? clc.reliableSequence : ack;
  for (;;) {
    // This check covers what the previous op read; the one below covers the op byte itself.
    CheckReadPastEnd(msg);
    int op = MSG_GetUint8(msg);
    CheckReadPastEnd(msg);
    if (op == svc_EOF) {
      CL_ShowNetTrace(msg, "END OF MESSAGE");
      return;
    }
    if (shownet >= 2) {
      const char *name = CL_ServerOpName(op);
      if (name) {
        Com_Print("%3i:%s\n", msg->readPos - 1, name);
      } else {
        Com_Print("%3i:BAD CMD %i\n", msg->readPos - 1, op);
      }
    }
    switch (op) {
      case svc_nop:
        break;
      case svc_gamestate:
        CL_ParseGamestate(msg);
        break;
      case svc_serverCommand:
        if (ParseCommandString(msg)) return;
        break;
      case svc_download:
        if (!CL_ParseDownload(msg)) return;
        break;
      case svc_snapshot:
        CL_ParseSnapshot(msg);
        break;
      case svc_voipSpeex:
      case svc_voipOpus:
        // Voice data is not decoded here, so its length is unknown and the rest of the message is
        // dropped with it.
        clc.recordPlain68 = 0;
        return;
      default:
        Com_Raise(ERROR_DROP, "CL_ParseServerMessage: Illegible server message");
    }
  }
}

// ---- Level load ----

void CL_CheckMissingPaks() {
  // Decides whether the level can load now. Once a download has begun, the state goes back to
  // connected and the function returns; with nothing to fetch it falls through to
  // CL_DownloadsDone.
  if (Cvar_IntegerValue("cl_allowDownload") & DLF_ENABLE) {
    clc.downloadList[0] = 0;
    if (FS_BuildDownloadList(clc.downloadList, sizeof(clc.downloadList), 1) &&
        clc.downloadList[0]) {
      Com_Print("Need paks: %s\n", clc.downloadList);
      cls.state = CLS_CONNECTED;
      clc.downloadName[0] = 0;
      clc.downloadTempName[0] = 0;
      Cvar_SetString("cl_downloadName", "");
      CL_BeginDownload();
      return;
    }
  } else {
    static char missing[BIG_INFO_STRING];
    missing[0] = 0;
    if (FS_BuildDownloadList(missing, sizeof(missing), 0) && missing[0]) {
      Com_Print(
          "\nWARNING: You are missing some files referenced by the server:\n%sYou might not "
          "be able to join the game\nGo to the setting menu to turn on autodownload, or get "
          "the file elsewhere\n\n",
          missing);
    }
  }
  // The map download is tried only where the server's own downloads are off or a demo is playing.
  if (Cvar_IntegerValue("cl_mapAutoDownload") &&
      (!(clc.serverAllowDownload & DLF_ENABLE) || clc.demoplaying)) {
    char mapName[MAX_QPATH], path[MAX_QPATH + 16];
    Orv_strncpyz(mapName, Info_ValueForKey(CL_ConfigString(CS_SERVERINFO), "mapname"),
                 sizeof(mapName));
    Com_sprintf(path, sizeof(path), "maps/%s.bsp", mapName);
    // The order of the tests matters: CL_DownloadMap starts the transfer, so it must run only for
    // a named map whose file could not be found.
    if (mapName[0] && FS_ReadFile(path, nullptr) < 0 && CL_DownloadMap("dlmap", mapName, 1)) {
      cls.state = CLS_CONNECTED;
      return;
    }
  }
  CL_DownloadsDone();
}

// Leaves by one of several ways: a reconnect after a transfer made while disconnected, a "donedl"
// request after new files arrived, or the level load itself.
void CL_DownloadsDone() {
  if (clc.cURLUsed) {
    clc.cURLUsed = 0;
    CL_cURL_UnloadLibrary();
    if (clc.cURLDisconnected) {
      if (clc.downloadRestart) {
        FS_Reinitialize(clc.checksumFeed);
        clc.downloadRestart = 0;
      }
      clc.cURLDisconnected = 0;
      const char *args = Cvar_StringValue("cl_reconnectArgs");
      if (args[0] && Orv_stricmp(args, "localhost")) {
        Cvar_SetString("ui_singlePlayerActive", "0");
        char text[MAX_STRING_CHARS + 16];
        Com_sprintf(text, sizeof(text), "connect %s\n", args);
        Cbuf_AddText(text);
      }
      return;
    }
    // Still connected: the server sends the new game state on "donedl".
  }
  if (clc.downloadRestart) {
    // Cleared before asking for the new game state, so that when it leads back here the load goes
    // ahead instead of asking again.
    clc.downloadRestart = 0;
    FS_Reinitialize(clc.checksumFeed);
    CL_QueueReliable("donedl", 0);
    return;
  }
  cls.state = CLS_LOADING;
  Com_EventLoop();
  // Events handled just above may have changed the connection state, and loading must then not go
  // on.
  if (cls.state != CLS_LOADING) return;
  CL_ShutdownModules();
  CL_ReleaseLevel();
  CL_StartModules();
  cls.cgameStarted = 1;
  CL_InitCGame();
  if (!clc.demoplaying) {
    for (const char *name : {"callvote", "cv"}) {
      Cmd_AddCommand(name, nullptr);
      Cmd_SetCommandCompletion(name, CL_CompleteVoteArgs);
    }
  }
  CL_SendPureChecksums();
  for (int i = 0; i < 3; i++) CL_WriteUserCmdPacket();
}

void CL_SendPureChecksums() {
  if (!clg.serverPure || clc.demoplaying) return;
  char text[MAX_STRING_CHARS];
  int length = Com_sprintf(text, sizeof(text), "cp %d ", cl.serverId);
  // The checksums get what the prefix leaves of 1022 characters: "cp 12345 " takes 9, so 1013
  // remain.
  Orv_strcat(text, sizeof(text), FS_BuildPureChecksumString(1022 - length));
  CL_QueueReliable(text, 0);
}
