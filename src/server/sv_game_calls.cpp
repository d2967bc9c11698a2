// The server-game module's system calls: one table of number and handler,
// the argument kinds and guards at the door, and the engine-service calls.
#include <array>
#include <cstring>

#include "bytecode/vm.h"
#include "platform/platform.h"
#include "server/sv_bot_local.h"
#include "server/sv_game_args_local.h"

namespace {

// Serves the system calls of the game module. SV_GameSyscallDispatch takes the call number from
// the first word, finds the handler in a table built at compile time and hands it the raw words
// wrapped in GameArgs. The handlers translate and check their arguments through that object before
// they touch engine state, and file calls carry FS_OWNER_GAME so that handles belong to this
// module. LocateGameData has to run before any call that finds entities or players by number,
// because it fills the fields of sv those lookups read.
uint32_t PrivacyMask() { return svGame.vm ? uint32_t(svGame.vm->privacyMask) : 0; }
bool NativeModule() { return svGame.vm && svGame.vm->entryPoint; }

// ---- Engine services ----

intptr_t Print(const GameArgs &a) {
  // The text goes in as an argument of "%s", so percent signs written by the module are printed
  // and not read as formats.
  Com_Print("%s", a.Text(1));
  return 0;
}

// Has no return statement because Com_Raise does not come back.
intptr_t Error(const GameArgs &a) { Com_Raise(ERROR_DROP, "%s", a.Text(1)); }

intptr_t Milliseconds(const GameArgs &) { return Sys_ClockMilliseconds(); }

intptr_t CvarSet(const GameArgs &a) {
  Cvar_SetRestricted(a.Text(1), a.TextOrNull(2));
  return 0;
}

intptr_t CvarInteger(const GameArgs &a) { return Cvar_IntegerValue(a.Text(1)); }

intptr_t CvarString(const GameArgs &a) {
  // A size below 1 raises an error here, before the variable is looked up.
  char *buffer = a.TextBuffer(G_CVAR_STRING, 2, 3);
  // The mask of the loaded module goes along so that hidden values such as rconPassword can be
  // withheld from bytecode.
  Cvar_StringValueBufferMasked(a.Text(1), buffer, a.Int(3), PrivacyMask());
  return 0;
}

intptr_t Argc(const GameArgs &) { return Cmd_ArgCount(); }

intptr_t Argv(const GameArgs &a) {
  Cmd_CopyArg(a.Int(1), a.TextBuffer(G_ARGV, 2, 3), a.Int(3));
  return 0;
}

intptr_t FileOpen(const GameArgs &a) { return module_calls::OpenFile(a, FS_OWNER_GAME); }

intptr_t FileRead(const GameArgs &a) {
  // Handle 0 or a negative length reads nothing and answers 0 before the buffer address is even
  // translated.
  if (a.Int(3) == 0 || a.Int(2) < 0) return 0;
  return FS_VM_Read(a.Buffer(1, 2), a.Int(2), a.Int(3), FS_OWNER_GAME);
}

intptr_t FileWrite(const GameArgs &a) {
  // A negative length is dropped before it can reach the buffer check as a size.
  if (a.Int(2) < 0) return 0;
  FS_VM_Write(a.Buffer(1, 2), a.Int(2), a.Int(3), FS_OWNER_GAME);
  return 0;
}

intptr_t FileClose(const GameArgs &a) {
  FS_VM_Close(a.Int(1), FS_OWNER_GAME);
  return 0;
}

intptr_t CommandText(const GameArgs &a) {
  // Any other execution point is fatal in the command buffer.
  int when = a.Int(1);
  if (when < EXEC_NOW || when > EXEC_APPEND)
    Com_Raise(ERROR_DROP, "G_COMMAND_TEXT: bad exec point %i", when);
  Cbuf_ExecuteText(execWhen_t(when), a.Text(2));
  return 0;
}

intptr_t LocateGameData(const GameArgs &a);

intptr_t DropClient(const GameArgs &a) {
  int clientNum = a.Int(1);
  // A number outside the client array is ignored without an error.
  if (clientNum >= 0 && clientNum < SV_ClientCount())
    SV_DisconnectClient(&svs.clients[clientNum], a.TextOrNull(2));
  return 0;
}

intptr_t ServerCommand(const GameArgs &a) {
  int clientNum = a.Int(1);
  // The number -1 is passed on as a null client instead of one slot. Any other number outside the
  // array sends nothing.
  if (clientNum == -1) {
    SV_SendCommandText(nullptr, "%s", a.Text(2));
  } else if (clientNum >= 0 && clientNum < SV_ClientCount()) {
    SV_SendCommandText(&svs.clients[clientNum], "%s", a.Text(2));
  }
  return 0;
}

intptr_t SetConfigstring(const GameArgs &a) {
  SV_SetConfigstring(a.Int(1), a.TextOrNull(2));
  return 0;
}

intptr_t GetConfigstring(const GameArgs &a) {
  SV_GetConfigstring(a.Int(1), (char *)a.Buffer(2, 3), a.Int(3));
  return 0;
}

intptr_t GetUserinfo(const GameArgs &a) {
  SV_GetUserinfo(a.Int(1), (char *)a.Buffer(2, 3), a.Int(3));
  return 0;
}

intptr_t SetUserinfo(const GameArgs &a) {
  SV_SetUserinfo(a.Int(1), a.TextOrNull(2));
  return 0;
}

intptr_t GetServerinfo(const GameArgs &a) {
  auto *buffer = (char *)a.Buffer(1, 2);
  int size = a.Int(2);
  if (size < 1) Com_Raise(ERROR_DROP, "SV_GetServerinfo: bufferSize == %i", size);
  // In play the module gets the string already published to clients. Before that, while the map is
  // still loading, the string is built from the variables, since map start publishes it only near
  // its end.
  if (sv.state == SERVER_GAME && sv.configstrings[CS_SERVERINFO]) {
    Orv_strncpyz(buffer, sv.configstrings[CS_SERVERINFO], size);
  } else {
    Orv_strncpyz(buffer, Cvar_BuildInfoString(CVAR_SERVERINFO, nullptr), size);
  }
  return 0;
}

intptr_t GetEntityToken(const GameArgs &a) {
  // Advances the shared parse point, so successive calls walk through the map's entity text once.
  const char *token = Com_NextToken(&sv.entityParsePoint);
  char *buffer = a.TextBuffer(G_GET_ENTITY_TOKEN, 1, 2);
  int size = a.Int(2);
  strncpy(buffer, token, size_t(size - 1));
  // strncpy writes no terminator when the token fills the room: with a size of 4, "model" is
  // stored as "mod" plus this zero.
  buffer[size - 1] = '\0';
  // The answer is 0 only when the parse point is null and the token is empty. An empty token with
  // text still ahead counts as a token.
  return sv.entityParsePoint || token[0] ? 1 : 0;
}

intptr_t FileList(const GameArgs &a) {
  auto *buffer = (char *)a.Buffer(3, 4);
  // With no room for even a terminator the list counts as empty.
  if (a.Int(4) < 1) return 0;
  return FS_FillFileList(a.Text(1), a.Text(2), buffer, a.Int(4));
}

intptr_t FileSeek(const GameArgs &a) {
  return FS_VM_Seek(a.Int(1), a.Int(2), a.Int(3), FS_OWNER_GAME);
}

// ---- The extension query ----

intptr_t GetExtensionValue(const GameArgs &a) {
  char *buffer = a.TextBuffer(G_GET_EXTENSION_VALUE, 1, 2);
  // A nonzero comparison means a different key: the answer is 0 and the buffer stays as it was.
  if (Orv_stricmp(a.Text(3), SG_EXTENSION_SELF_PORTAL2_KEY)) return 0;
  Com_sprintf(buffer, a.Int(2), "%i", SVF_SELF_PORTAL2_OVP);
  return 1;
}

// ---- Registering the module's arrays ----

void CheckLocatedArrays(uint32_t entities, int count, int entitySize, uint32_t clients,
                        int clientSize) {
  const char *routine = "SV_LocateGameData";
  // Held in 64 bits so that the sums and products below cannot wrap.
  int64_t length = svGame.vm->exactDataLength;
  if (count > MAX_GENTITIES || count < 1)
    Com_Raise(ERROR_DROP, "%s: bad entity count %i", routine, count);
  // The count was checked first, so the division cannot be by zero. With 1000000 bytes and 1024
  // entities, a record may take up to 976 bytes; 977 is refused.
  if (entitySize < 1 || length / count < entitySize) {
    Com_Raise(ERROR_DROP, "%s: bad entity size %i", routine, entitySize);
  }
  // The size alone is not enough: an array that would fit from offset 0 can still run past the end
  // from where it starts.
  if (int64_t(entities) + int64_t(count) * entitySize > length) {
    Com_Raise(ERROR_DROP, "%s: entities located out of data segment", routine);
  }
  // The client array is measured for MAX_GAME_CLIENTS records, whatever number of slots the server
  // has open.
  if (clientSize < 1 || length / MAX_GAME_CLIENTS < clientSize) {
    Com_Raise(ERROR_DROP, "%s: bad game client size %i", routine, clientSize);
  }
  if (int64_t(clients) + int64_t(MAX_GAME_CLIENTS) * clientSize > length) {
    Com_Raise(ERROR_DROP, "%s: clients located out of data segment", routine);
  }
}

intptr_t LocateGameData(const GameArgs &a) {
  byte *entities = (byte *)a.Addr(1);
  byte *clients = (byte *)a.Addr(4);
  // A native module's arrays are ordinary host memory with no data segment to measure against, so
  // the check is for bytecode only.
  if (svGame.vm && !NativeModule()) {
    uint32_t mask = uint32_t(svGame.vm->dataMask);
    // Masking turns the module's words into offsets in the segment, the same reduction SV_GameText
    // uses.
    CheckLocatedArrays(a.Word(1) & mask, a.Int(2), a.Int(3), a.Word(4) & mask, a.Int(5));
  }
  // Nothing is stored until the checks have passed, so a refused registration leaves the earlier
  // arrays in place.
  sv.gentities = entities;
  sv.num_entities = a.Int(2);
  sv.gentitySize = a.Int(3);
  sv.gameClients = clients;
  sv.gameClientSize = a.Int(5);
  return 0;
}

// ---- The table ----

struct gameCall_t {
  // Index into DISPATCH, so it has to lie between 0 and SG_LAST_CALL.
  int number;
  gameCallHandler_t handler;
};

// The order of the rows has no effect, as each handler is stored under its number. A new call
// needs a row here or in BOT_ROUTES; without one its slot stays null and calling it raises an
// error.
constexpr gameCall_t GAME_CALLS[] = {
    {G_PRINT, Print},
    {G_ERROR, Error},
    {G_MILLISECONDS, Milliseconds},
    {G_CVAR_REGISTER, Common<module_calls::CvarRegister>},
    {G_CVAR_UPDATE, Common<module_calls::CvarUpdate>},
    {G_CVAR_SET, CvarSet},
    {G_CVAR_INTEGER, CvarInteger},
    {G_CVAR_STRING, CvarString},
    {G_ARGC, Argc},
    {G_ARGV, Argv},
    {G_FILE_OPEN, FileOpen},
    {G_FILE_READ, FileRead},
    {G_FILE_WRITE, FileWrite},
    {G_FILE_CLOSE, FileClose},
    {G_COMMAND_TEXT, CommandText},
    {G_LOCATE_GAME_DATA, LocateGameData},
    {G_DROP_CLIENT, DropClient},
    {G_SERVER_COMMAND, ServerCommand},
    {G_SET_CONFIGSTRING, SetConfigstring},
    {G_GET_CONFIGSTRING, GetConfigstring},
    {G_GET_USERINFO, GetUserinfo},
    {G_SET_USERINFO, SetUserinfo},
    {G_GET_SERVERINFO, GetServerinfo},
    {G_SET_BRUSH_MODEL, sv_world_calls::SetBrushModel},
    {G_TRACE, sv_world_calls::Trace},
    {G_POINT_CONTENTS, sv_world_calls::PointContents},
    {G_IN_PVS, sv_world_calls::InPvs},
    {G_IN_PVS_IGNORE_PORTALS, sv_world_calls::InPvsIgnorePortals},
    {G_ADJUST_AREA_PORTAL, sv_world_calls::AdjustAreaPortal},
    {G_AREAS_CONNECTED, sv_world_calls::AreasConnected},
    {G_LINK_ENTITY, sv_world_calls::LinkEntity},
    {G_UNLINK_ENTITY, sv_world_calls::UnlinkEntity},
    {G_ENTITIES_IN_BOX, sv_world_calls::EntitiesInBox},
    {G_ENTITY_CONTACT, sv_world_calls::EntityContact},
    {G_BOT_ALLOCATE_CLIENT, sv_bot_calls::AllocateClient},
    {G_BOT_FREE_CLIENT, sv_bot_calls::FreeClient},
    {G_GET_USERCMD, sv_world_calls::GetUsercmd},
    {G_GET_ENTITY_TOKEN, GetEntityToken},
    {G_FILE_LIST, FileList},
    {G_DEBUG_POLYGON_CREATE, sv_bot_calls::DebugPolygonCreate},
    {G_DEBUG_POLYGON_DELETE, sv_bot_calls::DebugPolygonDelete},
    {G_REAL_TIME, Common<module_calls::RealTime>},
    {G_SNAP_VECTOR, Common<module_calls::SnapVector>},
    {G_TRACE_CAPSULE, sv_world_calls::TraceCapsule},
    {G_ENTITY_CONTACT_CAPSULE, sv_world_calls::EntityContactCapsule},
    {G_FILE_SEEK, FileSeek},
    {G_MEMSET, Common<module_calls::Memset>},
    {G_MEMCPY, Common<module_calls::Memcpy>},
    {G_STRNCPY, Common<module_calls::Strncpy>},
    {G_SIN, Common<module_calls::Sin>},
    {G_COS, Common<module_calls::Cos>},
    {G_ATAN2, Common<module_calls::Atan2>},
    {G_SQRT, Common<module_calls::Sqrt>},
    {G_MATRIX_MULTIPLY, sv_math_calls::MatrixMultiply},
    {G_ANGLE_VECTORS, sv_math_calls::AngleVectors},
    {G_PERPENDICULAR_VECTOR, sv_math_calls::PerpendicularVector},
    {G_FLOOR, Common<module_calls::Floor>},
    {G_CEIL, Common<module_calls::Ceil>},
    {G_INT_TO_TEXT, Common<module_calls::IntToText>},
    {G_FLOAT_TO_TEXT, Common<module_calls::FloatToText>},
    {BOTLIB_SETUP, sv_bot_calls::LibSetup},
    {BOTLIB_SHUTDOWN, sv_bot_calls::LibShutdown},
    {BOT_SNAPSHOT_ENTITY, sv_bot_calls::SnapshotEntity},
    {BOT_SERVER_COMMAND, sv_bot_calls::ServerCommand},
    {BOT_USERCMD, sv_bot_calls::Usercmd},
    {G_GET_EXTENSION_VALUE, GetExtensionValue},
};

constexpr std::array<gameCallHandler_t, SG_LAST_CALL + 1> BuildDispatchTable() {
  // Value initialisation makes every slot null, which marks numbers nobody serves.
  std::array<gameCallHandler_t, SG_LAST_CALL + 1> table{};
  for (const gameCall_t &call : GAME_CALLS) table[size_t(call.number)] = call.handler;
  // Bot routes are written last, so a number present in both lists would end up with Forward.
  for (const botRoute_t &route : BOT_ROUTES) table[size_t(route.number)] = sv_bot_calls::Forward;
  return table;
}

// Evaluated by the compiler, so a row whose number lies outside the table stops the build.
constexpr std::array<gameCallHandler_t, SG_LAST_CALL + 1> DISPATCH = BuildDispatchTable();

}  // namespace

intptr_t SV_GameSyscallDispatch(intptr_t *args) {
  // Unsigned, so -1 becomes a huge number and fails the single upper bound test below.
  uintptr_t number = uintptr_t(args[0]);
  gameCallHandler_t handler = number <= uintptr_t(SG_LAST_CALL) ? DISPATCH[number] : nullptr;
  if (!handler) Com_Raise(ERROR_DROP, "Bad game system trap: %ld", long(args[0]));
  return handler(GameArgs(args));
}
