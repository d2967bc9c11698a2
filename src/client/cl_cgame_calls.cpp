// The client-game module's system calls: one table of number and handler,
// the argument kinds and guards at the door, and the client's own services
// (snapshots, reliable server commands, user commands, extensions).
#include <array>
#include <cstdlib>
#include <cstring>

#include "client/cl_cgame_calls_local.h"
#include "platform/platform.h"

namespace {

// Expands the call list at compile time into an array indexed by call number. Numbers the list
// does not name stay null, which CL_CGameCallName has to allow for.
constexpr std::array<const char *, CG_LAST_CALL + 1> BuildCallNames() {
  std::array<const char *, CG_LAST_CALL + 1> names{};
#define CG_CALL_NAME(number, name) names[number] = #name;
  CG_ALL_CALLS(CG_CALL_NAME)
#undef CG_CALL_NAME
  return names;
}

constexpr std::array<const char *, CG_LAST_CALL + 1> CALL_NAMES = BuildCallNames();

// The big configstring a server sends in pieces.
char bigConfigString[BIG_INFO_STRING];

// ---- Engine services ----

intptr_t Args(const CGameArgs &a) {
  if (char *buffer = a.TextBuffer(1, 2)) Cmd_CopyAllArgs(buffer, a.Int(2));
  return 0;
}

intptr_t SendConsoleCommand(const CGameArgs &a) {
  Cbuf_AddText(a.Text(1));
  return 0;
}

intptr_t AddCommand(const CGameArgs &a) {
  Cmd_AddCommand(a.Text(1), nullptr);
  return 0;
}

intptr_t RemoveCommand(const CGameArgs &a) {
  Cmd_UnregisterRestricted(a.Text(1));
  return 0;
}

intptr_t SendClientCommand(const CGameArgs &a) {
  CL_QueueReliable(a.Text(1), 0);
  return 0;
}

intptr_t GetGlconfig(const CGameArgs &a) {
  // The size is the module interface's constant, and the same constant sizes both the requested
  // buffer and the copy, so the two must change together.
  memcpy(a.RequiredBufferOf(1, CG_GLCONFIG_SIZE), &cls.glconfig, CG_GLCONFIG_SIZE);
  return 0;
}

intptr_t GetGameState(const CGameArgs &a) {
  memcpy(a.RequiredBufferOf(1, CG_GAMESTATE_SIZE), &cl.gameState, CG_GAMESTATE_SIZE);
  return 0;
}

intptr_t GetCurrentSnapshotNumber(const CGameArgs &a) {
  a.Store(1, cl.snap.messageNum);
  a.Store(2, cl.snap.serverTime);
  return 0;
}

intptr_t GetCurrentCmdNumber(const CGameArgs &) { return cl.cmdNumber; }

intptr_t SetUserCmdValue(const CGameArgs &a) {
  cl.cgameUserCmdValue = a.Int(1);
  cl.cgameSensitivity = a.Float(2);
  return 0;
}

intptr_t KeyGetKey(const CGameArgs &a) { return Key_GetKeyForBinding(a.TextOrNull(1)); }

intptr_t IsRecordingDemo(const CGameArgs &) { return clc.demorecording; }

// ---- The client's own services ----

intptr_t GetSnapshot(const CGameArgs &a) {
  int n = a.Int(1);
  // Asking for a snapshot newer than the latest is an error that drops the game, while one that is
  // too old, invalid or has lost its entities just returns 0.
  if (n > cl.snap.messageNum)
    Com_Raise(ERROR_DROP, "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
  // Snapshots sit in a ring, so one that is PACKET_BACKUP or more behind has had its slot reused.
  // If the ring held 32 and the latest were 100, 69 would still be there and 68 would not. The
  // subtraction is done in 64 bits because a very negative n would overflow an int.
  if (int64_t(cl.snap.messageNum) - n >= PACKET_BACKUP) return 0;
  // The mask picks the ring slot and works only while PACKET_BACKUP is a power of two.
  const clSnapshot_t &snap = cl.snapshots[uint32_t(n) & (PACKET_BACKUP - 1)];
  if (!snap.valid) return 0;
  // Entities live in a ring of their own, shared by the snapshots. A valid snapshot is still
  // useless once the parser has moved MAX_PARSE_ENTITIES past its first entity, because its
  // entries may be overwritten.
  if (cl.parseEntitiesNum - snap.parseEntitiesNum >= MAX_PARSE_ENTITIES) return 0;
  // The buffer is asked for only after the refusals above, so a call that returns 0 leaves the
  // module's memory untouched.
  auto *out = (cgameSnapshot_t *)a.RequiredBufferOf(2, sizeof(cgameSnapshot_t));
  int count = snap.numEntities;
  if (count > CG_MAX_ENTITIES_IN_SNAPSHOT) {
    Com_DevPrint("CL_GetSnapshot: truncated %i entities to %i\n", count,
                 CG_MAX_ENTITIES_IN_SNAPSHOT);
    count = CG_MAX_ENTITIES_IN_SNAPSHOT;
  }
  // A negative count becomes zero so that the stored numEntities and the copy loop agree.
  if (count < 0) count = 0;
  // Module memory need not be aligned: fields go in through copies.
  auto put = [&](size_t offset, const void *from, size_t size) {
    memcpy((byte *)out + offset, from, size);
  };
  put(offsetof(cgameSnapshot_t, snapFlags), &snap.snapFlags, 4);
  put(offsetof(cgameSnapshot_t, serverCommandSequence), &snap.serverCommandNum, 4);
  put(offsetof(cgameSnapshot_t, ping), &snap.ping, 4);
  put(offsetof(cgameSnapshot_t, serverTime), &snap.serverTime, 4);
  put(offsetof(cgameSnapshot_t, areamask), snap.areamask, CG_AREAMASK_BYTES);
  put(offsetof(cgameSnapshot_t, ps), &snap.ps, sizeof(playerState_t));
  // This stores the limited count, not the snapshot's own, so the module does not look for
  // entities that were left out.
  put(offsetof(cgameSnapshot_t, numEntities), &count, 4);
  for (int i = 0; i < count; ++i) {
    // A snapshot's entities may run past the end of the ring and go on at its start, so each index
    // is wrapped separately instead of copying one block.
    const entityState_t &ent =
        cl.parseEntities[uint32_t(snap.parseEntitiesNum + i) & (MAX_PARSE_ENTITIES - 1)];
    put(offsetof(cgameSnapshot_t, entities) + size_t(i) * sizeof(entityState_t), &ent,
        sizeof(entityState_t));
  }
  return 1;
}

void AppendBig(const char *piece, int extra) {
  // The test keeps room for the terminator, and extra reserves space for characters the caller
  // adds afterwards, such as the closing quote of bcs2.
  if (strlen(bigConfigString) + strlen(piece) + extra >= BIG_INFO_STRING)
    Com_Raise(ERROR_DROP, "bcs exceeded BIG_INFO_STRING");
  Orv_strcat(bigConfigString, sizeof(bigConfigString), piece);
}

// Sets configstring index to value, rebuilding the packed game state.
void ConfigstringModified(int index, const char *value) {
  // The strings are repacked into the block they are read from, so the old state has to be copied
  // first. For the same reason value must not point into cl.gameState, which is cleared before
  // value is read.
  static gamestate_t old;
  old = cl.gameState;
  memset(&cl.gameState, 0, sizeof(cl.gameState));
  // Packing starts at byte 1 and byte 0 stays zero, so the offset 0 of an unset string reads as an
  // empty string.
  cl.gameState.dataCount = 1;
  for (int i = 0; i < MAX_GAMESTATE_STRINGS; ++i) {
    const char *text = i == index ? value : old.stringData + old.stringOffsets[i];
    // Empty strings take no space and keep offset 0 from the memset, so setting an index to an
    // empty value removes its string.
    if (!text[0]) continue;
    int length = int(strlen(text));
    // Room is needed for the text and its terminator. With dataCount at 1, "abc" needs 3 + 1 + 1 =
    // 5, gets offset 1, fills bytes 1 to 4 and moves dataCount to 5.
    if (int64_t(length) + 1 + cl.gameState.dataCount > MAX_GAMESTATE_CHARS)
      Com_Raise(ERROR_DROP, "MAX_GAMESTATE_CHARS exceeded");
    cl.gameState.stringOffsets[i] = cl.gameState.dataCount;
    memcpy(cl.gameState.stringData + cl.gameState.dataCount, text, size_t(length) + 1);
    cl.gameState.dataCount += length + 1;
  }
}

intptr_t ActOnServerCommand(const char *text);

intptr_t ConfigstringCommand(const char *text) {
  int index = atoi(Cmd_ArgAt(1));
  if (index < 0 || index >= MAX_GAMESTATE_STRINGS)
    Com_Raise(ERROR_DROP, "CL_ConfigstringModified: bad index %i", index);
  // The value is joined from argument 2 onwards, so one that was split into several arguments is
  // kept whole.
  const char *value = Cmd_JoinArgsFrom(2);
  const gamestate_t &gs = cl.gameState;
  // A value equal to the current one skips the rebuild, and with it the system info step below.
  if (strcmp(value, gs.stringData + gs.stringOffsets[index]) != 0) {
    ConfigstringModified(index, value);
    // Configstring 1 holds the system info, which must be applied after the new text is in the
    // game state.
    if (index == 1) CL_ApplySystemInfo(0);
  }
  // The module reads this command through the shared argument tokens, so they are set again from
  // text in case the steps above replaced them.
  Cmd_SplitLine(text);
  return 1;
}

// Carries out the client's share of a server command. It returns 1 when the module should act on
// the command too, with the tokens left split for it, and 0 when there is nothing for the module
// to do.
intptr_t ActOnServerCommand(const char *text) {
  Cmd_SplitLine(text);
  const char *cmd = Cmd_ArgAt(0);
  if (!strcmp(cmd, "disconnect")) {
    if (Cmd_ArgCount() > 1)
      Com_Raise(ERROR_SERVER_DISCONNECT, "Server disconnected - %s", Cmd_ArgAt(1));
    Com_Raise(ERROR_SERVER_DISCONNECT, "Server disconnected");
  }
  if (!strcmp(cmd, "bcs0")) {
    // The text is begun as a cs command with its quote left open, bcs1 adds to it, and bcs2 adds
    // the last piece and closes the quote. Pieces "ab", "cd" and "ef" for index 5 end up as cs 5
    // "abcdef". Only bcs0 supplies the index; the one in later pieces is not read.
    Com_sprintf(bigConfigString, sizeof(bigConfigString), "cs %s \"%s", Cmd_ArgAt(1), Cmd_ArgAt(2));
    return 0;
  }
  if (!strcmp(cmd, "bcs1")) {
    AppendBig(Cmd_ArgAt(2), 0);
    return 0;
  }
  if (!strcmp(cmd, "bcs2")) {
    AppendBig(Cmd_ArgAt(2), 1);
    Orv_strcat(bigConfigString, sizeof(bigConfigString), "\"");
    // The finished text goes through this function again from its own copy. After a bcs0 it begins
    // with cs, so the nested call ends in ConfigstringCommand and the module sees an ordinary cs
    // command.
    static char assembled[BIG_INFO_STRING];
    Orv_strncpyz(assembled, bigConfigString, sizeof(assembled));
    return ActOnServerCommand(assembled);
  }
  if (!strcmp(cmd, "cs")) return ConfigstringCommand(text);
  if (!strcmp(cmd, "map_restart")) {
    Con_ClearNotify_f();
    Cmd_SplitLine(text);
    // Stored user commands are wiped but cl.cmdNumber is kept, so GetUserCmd still succeeds for
    // recent numbers and hands back zeroed commands instead of input from before the restart.
    memset(cl.cmds, 0, sizeof(cl.cmds));
    cls.lastCGameStart = CL_Milliseconds();
    return 1;
  }
  if (!strcmp(cmd, "clientLevelShot")) {
    // Only a local server may ask for a level shot.
    if (!Cvar_IntegerValue("sv_running")) return 0;
    Con_Dismiss();
    // The waits hold the screenshot back in the command buffer, while the return of 1 lets the
    // module act on the command first.
    Cbuf_AddText("wait ; wait ; wait ; wait ; screenshot levelshot\n");
    return 1;
  }
  // Commands not named above need nothing from the client and go to the module as they were split.
  return 1;
}

intptr_t GetServerCommand(const CGameArgs &a) {
  int n = a.Int(1);
  // Commands sit in a ring of MAX_RELIABLE_COMMANDS. If that were 64 and the newest 100, 37 would
  // be the oldest still held and 36 would be gone.
  if (int64_t(n) <= int64_t(clc.serverCommandSequence) - MAX_RELIABLE_COMMANDS) {
    // During demo playback a lost command is passed over with empty tokens; in a live game it
    // drops the client.
    if (clc.demoplaying) {
      Cmd_ClearTokens();
      return 0;
    }
    Com_Raise(ERROR_DROP, "CL_GetServerCommand: a reliable command was cycled out");
  }
  if (n > clc.serverCommandSequence)
    Com_Raise(ERROR_DROP, "CL_GetServerCommand: requested a command not received");
  // The number is recorded before the command is acted on, so it also counts commands that are
  // superseded or that raise an error. CL_InitCGame passes it to a newly started module.
  clc.lastExecutedServerCommand = n;
  uint32_t slot = uint32_t(n) & (MAX_RELIABLE_COMMANDS - 1);
  const char *text = clc.serverCommands[slot];
  Com_DevPrint("serverCommand: %i : %s\n", n, text);
  // A superseded command is reported as nothing to do, and its tokens are cleared so that the
  // module cannot read those of an earlier command.
  if (clc.serverCommandSuperseded[slot]) {
    Cmd_ClearTokens();
    return 0;
  }
  // The command is acted on from a copy, cut to fit MAX_STRING_CHARS, so the text stays the same
  // while it is split more than once.
  static char line[MAX_STRING_CHARS];
  Orv_strncpyz(line, text, sizeof(line));
  return ActOnServerCommand(line);
}

intptr_t GetUserCmd(const CGameArgs &a) {
  int n = a.Int(1);
  if (n > cl.cmdNumber) Com_Raise(ERROR_DROP, "CL_GetUserCmd: %i >= %i", n, cl.cmdNumber);
  // User commands are a ring as well. One that is CMD_BACKUP or more behind the current number
  // returns 0 and leaves the module's structure unwritten.
  if (int64_t(n) <= int64_t(cl.cmdNumber) - CMD_BACKUP) return 0;
  a.Store(2, cl.cmds[uint32_t(n) & (CMD_BACKUP - 1)]);
  return 1;
}

intptr_t GetExtensionNumber(const CGameArgs &a) {
  // The buffer may be null: the call then still answers whether the extension exists, without
  // writing its number.
  auto *buffer = (char *)a.Buffer(1, 2);
  const char *name = a.Text(3);
  int number = 0;
  if (!Orv_stricmp(name, "trap_R_AddRefEntityToScene2")) {
    number = CG_R_ADDREFENTITYTOSCENE2;
  } else if (!Orv_stricmp(name, "trap_R_ForceFixedDLights")) {
    number = CG_R_FORCEFIXEDDLIGHTS;
  } else if (!Orv_stricmp(name, "trap_R_AddLinearLightToScene_OVP") &&
             clg.re.AddLinearLightToScene) {
    // This number is offered only when the renderer supplies the function; the other extensions do
    // not depend on such a check.
    number = CG_R_ADDLINEARLIGHTTOSCENE;
  } else if (!Orv_stricmp(name, "trap_IsRecordingDemo")) {
    number = CG_IS_RECORDING_DEMO;
  }
  if (!number) return 0;
  // The number is written as decimal text, which the module has to convert before using it as a
  // call number.
  if (buffer && a.Int(2) >= 1) Com_sprintf(buffer, a.Int(2), "%i", number);
  return 1;
}

struct cgameCall_t {
  cgameSyscall_t number;
  callHandler_t handler;
};

// Order does not matter here, because BuildDispatchTable places each handler by its number. A call
// added to CG_ALL_CALLS needs exactly one entry here, or the static_assert below stops the build.
constexpr cgameCall_t CGAME_CALLS[] = {
    {CG_PRINT, cl_module_calls::Print},
    {CG_ERROR, cl_module_calls::Error},
    {CG_MILLISECONDS, cl_module_calls::Milliseconds},
    {CG_CVAR_REGISTER, Common<module_calls::CvarRegister>},
    {CG_CVAR_UPDATE, Common<module_calls::CvarUpdate>},
    {CG_CVAR_SET, cl_module_calls::CvarSet},
    {CG_CVAR_VARIABLESTRINGBUFFER, cl_module_calls::CvarString},
    {CG_ARGC, cl_module_calls::Argc},
    {CG_ARGV, cl_module_calls::Argv},
    {CG_ARGS, Args},
    {CG_FS_FOPENFILE, cl_module_calls::FileOpen<FS_OWNER_CGAME>},
    {CG_FS_READ, cl_module_calls::FileRead<FS_OWNER_CGAME>},
    {CG_FS_WRITE, cl_module_calls::FileWrite<FS_OWNER_CGAME>},
    {CG_FS_FCLOSEFILE, cl_module_calls::FileClose<FS_OWNER_CGAME>},
    {CG_SENDCONSOLECOMMAND, SendConsoleCommand},
    {CG_ADDCOMMAND, AddCommand},
    {CG_SENDCLIENTCOMMAND, SendClientCommand},
    {CG_UPDATESCREEN, cl_module_calls::UpdateScreen},
    {CG_CM_LOADMAP, cg_world_calls::LoadMap},
    {CG_CM_NUMINLINEMODELS, cg_world_calls::InlineModelCount},
    {CG_CM_INLINEMODEL, cg_world_calls::InlineModel},
    {CG_CM_TEMPBOXMODEL, cg_world_calls::TempBox},
    {CG_CM_POINTCONTENTS, cg_world_calls::PointContents},
    {CG_CM_TRANSFORMEDPOINTCONTENTS, cg_world_calls::PlacedPointContents},
    {CG_CM_BOXTRACE, cg_world_calls::BoxTrace},
    {CG_CM_TRANSFORMEDBOXTRACE, cg_world_calls::PlacedBoxTrace},
    {CG_CM_MARKFRAGMENTS, cg_render_calls::MarkFragments},
    {CG_S_STARTSOUND, cg_media_calls::StartSound},
    {CG_S_STARTLOCALSOUND, cg_media_calls::StartLocalSound},
    {CG_S_CLEARLOOPINGSOUNDS, cg_media_calls::ClearLoopingSounds},
    {CG_S_ADDLOOPINGSOUND, cg_media_calls::AddLoopingSound},
    {CG_S_UPDATEENTITYPOSITION, cg_media_calls::UpdateEntityPosition},
    {CG_S_RESPATIALIZE, cg_media_calls::Respatialize},
    {CG_S_REGISTERSOUND, cg_media_calls::RegisterSound},
    {CG_S_STARTBACKGROUNDTRACK, cg_media_calls::StartBackgroundTrack},
    {CG_R_LOADWORLDMAP, cg_render_calls::LoadWorldMap},
    {CG_R_REGISTERMODEL, cg_render_calls::RegisterModel},
    {CG_R_REGISTERSKIN, cg_render_calls::RegisterSkin},
    {CG_R_REGISTERSHADER, cg_render_calls::RegisterShader},
    {CG_R_CLEARSCENE, cg_render_calls::ClearScene},
    {CG_R_ADDREFENTITYTOSCENE, cg_render_calls::AddRefEntity},
    {CG_R_ADDPOLYTOSCENE, cg_render_calls::AddPoly},
    {CG_R_ADDLIGHTTOSCENE, cg_render_calls::AddLight},
    {CG_R_RENDERSCENE, cg_render_calls::RenderSceneWithBrushVisuals},
    {CG_R_SETCOLOR, cg_render_calls::SetColor},
    {CG_R_DRAWSTRETCHPIC, cg_render_calls::DrawStretchPic},
    {CG_R_MODELBOUNDS, cg_render_calls::ModelBounds},
    {CG_R_LERPTAG, cg_render_calls::LerpTag},
    {CG_GETGLCONFIG, GetGlconfig},
    {CG_GETGAMESTATE, GetGameState},
    {CG_GETCURRENTSNAPSHOTNUMBER, GetCurrentSnapshotNumber},
    {CG_GETSNAPSHOT, GetSnapshot},
    {CG_GETSERVERCOMMAND, GetServerCommand},
    {CG_GETCURRENTCMDNUMBER, GetCurrentCmdNumber},
    {CG_GETUSERCMD, GetUserCmd},
    {CG_SETUSERCMDVALUE, SetUserCmdValue},
    {CG_R_REGISTERSHADERNOMIP, cg_render_calls::RegisterShaderNoMip},
    {CG_MEMORY_REMAINING, cl_module_calls::MemoryRemaining},
    {CG_R_REGISTERFONT, cg_render_calls::RegisterFont},
    {CG_KEY_ISDOWN, cl_module_calls::KeyIsHeld},
    {CG_KEY_GETCATCHER, cl_module_calls::KeyCatcherMask},
    {CG_KEY_SETCATCHER, cl_module_calls::KeySetCatcherMask},
    {CG_KEY_GETKEY, KeyGetKey},
    {CG_PC_ADD_GLOBAL_DEFINE, cg_script_calls::AddGlobalDefine},
    {CG_PC_LOAD_SOURCE, cg_script_calls::LoadSource},
    {CG_PC_FREE_SOURCE, cg_script_calls::FreeSource},
    {CG_PC_READ_TOKEN, cg_script_calls::ReadToken},
    {CG_PC_SOURCE_FILE_AND_LINE, cg_script_calls::SourceFileAndLine},
    {CG_S_STOPBACKGROUNDTRACK, cg_media_calls::StopBackgroundTrack},
    {CG_REAL_TIME, Common<module_calls::RealTime>},
    {CG_SNAPVECTOR, Common<module_calls::SnapVector>},
    {CG_REMOVECOMMAND, RemoveCommand},
    {CG_R_LIGHTFORPOINT, cg_render_calls::SampleLightGrid},
    {CG_CIN_PLAYCINEMATIC, cg_media_calls::PlayCinematic},
    {CG_CIN_STOPCINEMATIC, cg_media_calls::StopCinematic},
    {CG_CIN_RUNCINEMATIC, cg_media_calls::RunCinematic},
    {CG_CIN_DRAWCINEMATIC, cg_media_calls::DrawCinematic},
    {CG_CIN_SETEXTENTS, cg_media_calls::SetCinematicExtents},
    {CG_R_REMAP_SHADER, cg_render_calls::RemapShader},
    {CG_S_ADDREALLOOPINGSOUND, cg_media_calls::AddRealLoopingSound},
    {CG_S_STOPLOOPINGSOUND, cg_media_calls::StopLoopingSound},
    {CG_CM_TEMPCAPSULEMODEL, cg_world_calls::TempCapsule},
    {CG_CM_CAPSULETRACE, cg_world_calls::CapsuleTrace},
    {CG_CM_TRANSFORMEDCAPSULETRACE, cg_world_calls::PlacedCapsuleTrace},
    {CG_R_ADDADDITIVELIGHTTOSCENE, cg_render_calls::AddAdditiveLight},
    {CG_GET_ENTITY_TOKEN, cg_render_calls::GetEntityToken},
    {CG_R_ADDPOLYSTOSCENE, cg_render_calls::AddPolys},
    {CG_R_INPVS, cg_render_calls::InPvs},
    {CG_FS_SEEK, cl_module_calls::FileSeek<FS_OWNER_CGAME>},
    {CG_MEMSET, Common<module_calls::Memset>},
    {CG_MEMCPY, Common<module_calls::Memcpy>},
    {CG_STRNCPY, Common<module_calls::Strncpy>},
    {CG_SIN, Common<module_calls::Sin>},
    {CG_COS, Common<module_calls::Cos>},
    {CG_ATAN2, Common<module_calls::Atan2>},
    {CG_SQRT, Common<module_calls::Sqrt>},
    {CG_FLOOR, Common<module_calls::Floor>},
    {CG_CEIL, Common<module_calls::Ceil>},
    {CG_TESTPRINTINT, Common<module_calls::IntToText>},
    {CG_TESTPRINTFLOAT, Common<module_calls::FloatToText>},
    {CG_ACOS, Common<module_calls::Acos>},
    {CG_R_ADDREFENTITYTOSCENE2, cg_render_calls::AddRefEntityIntTime},
    {CG_R_FORCEFIXEDDLIGHTS, cg_render_calls::ForceFixedDLights},
    {CG_R_ADDLINEARLIGHTTOSCENE, cg_render_calls::AddLinearLight},
    {CG_IS_RECORDING_DEMO, IsRecordingDemo},
    {CG_GET_EXTENSION_NUMBER, GetExtensionNumber},
};

// Numbers without an entry stay null, and CL_ClientGameCallDispatch rejects them. A second entry
// for a number would silently replace the first, which is why EveryCallHandled counts entries.
constexpr std::array<callHandler_t, CG_LAST_CALL + 1> BuildDispatchTable() {
  std::array<callHandler_t, CG_LAST_CALL + 1> table{};
  for (const cgameCall_t &call : CGAME_CALLS) table[size_t(call.number)] = call.handler;
  return table;
}

constexpr std::array<callHandler_t, CG_LAST_CALL + 1> DISPATCH = BuildDispatchTable();

// Every number the call list names has its entry, once.
constexpr bool EveryCallHandled() {
  std::array<int, CG_LAST_CALL + 1> entries{};
  for (const cgameCall_t &call : CGAME_CALLS) ++entries[size_t(call.number)];
  bool handled = std::size(CGAME_CALLS) > 0;
// A count of 0 means a missing handler and 2 a duplicate; either makes the whole result false.
#define CG_CALL_HANDLED(number, name) handled = handled && entries[number] == 1;
  CG_ALL_CALLS(CG_CALL_HANDLED)
#undef CG_CALL_HANDLED
  return handled;
}
static_assert(EveryCallHandled());

}  // namespace

const char *CL_CGameCallName(int number) {
  return number >= 0 && number <= CG_LAST_CALL && CALL_NAMES[size_t(number)]
             ? CALL_NAMES[size_t(number)]
             : "?";
}

intptr_t CL_ClientGameCallDispatch(intptr_t *args) {
  // As an unsigned value a negative number becomes very large, so the single upper bound below
  // refuses it as well. A call number of -1, for example, gets no handler.
  uintptr_t number = uintptr_t(args[0]);
  callHandler_t handler = number <= uintptr_t(CG_LAST_CALL) ? DISPATCH[number] : nullptr;
  if (!handler) Com_Raise(ERROR_DROP, "Bad cgame system trap: %ld", long(args[0]));
  // Handlers receive the whole array, in which element 0 is the call number, so their arguments
  // are counted from 1.
  return handler(ModuleArgs(clg.cgame, args, CL_CGameCallName));
}
