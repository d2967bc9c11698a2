// The user-interface module's system calls: one table of number and
// handler, the argument kinds and guards at the door, and the interface's
// own services (command text, configstrings, the client state, keys, the
// clipboard, extensions). A call that is the client game's under another
// number is served by the same handler.
#include <array>
#include <cstring>

#include "bytecode/vm.h"
#include "bytecode/vm_common_calls.h"
#include "client/cl_browser.h"
#include "client/cl_cgame_calls_local.h"
#include "core/ui_abi.h"
#include "platform/platform.h"

namespace {

using namespace cl_module_calls;

// Answers the requests that a loaded interface module makes of the engine. A request arrives as a
// block of arguments whose slot 0 holds the call number; the dispatcher looks that number up in a
// table built at compile time and runs the handler with a ModuleArgs view of the same block.
// Handlers fetch their values from slot 1 onward, call a client, key, browser, filesystem or
// renderer service and return an intptr_t. They keep no state of their own and work on the
// client's shared records. A second table over the same numbers supplies call names for error
// messages.
constexpr callNameRow_t NAME_ROWS[] = {UI_ALL_CALLS(VM_CALL_NAME_ROW)};
constexpr auto CALL_NAMES = BuildCallTable<UI_LAST_CALL + 1>(NAME_ROWS);

// Handed to ModuleArgs by the dispatcher, so that a handler can name its own call in an error
// without knowing its number.
const char *CallName(int number) { return CallNameIn(CALL_NAMES, number); }

using callHandler_t = intptr_t (*)(const ModuleArgs &args);

// ---- Engine services ----

intptr_t CvarValue(const ModuleArgs &a) { return FloatResult(Cvar_FloatValue(a.Text(1))); }

intptr_t CvarSetFloat(const ModuleArgs &a) {
  Cvar_SetValueRestricted(a.Text(1), a.Float(2));
  return 0;
}

intptr_t CvarRestoreDefault(const ModuleArgs &a) {
  Cvar_RestoreDefault(a.Text(1));
  return 0;
}

intptr_t CvarCreate(const ModuleArgs &a) {
  // A call made without a module instance gets the mask 0 instead of reading through a null
  // pointer.
  uint32_t privacy = a.Vm() ? uint32_t(a.Vm()->privacyMask) : 0;
  Cvar_RegisterForModule(nullptr, a.Text(1), a.Text(2), a.Word(3), privacy);
  return 0;
}

intptr_t CvarInfoString(const ModuleArgs &a) {
  // Slot 3 holds the size that belongs to the buffer in slot 2. If no buffer comes back, the
  // string is not built and the module still gets 0.
  if (char *buffer = a.TextBuffer(2, 3)) Cvar_BuildInfoStringInto(a.Word(1), buffer, a.Int(3));
  return 0;
}

// Compares only as many characters as the prefix has, so "vid_restart fast" and even
// "vid_restarting" match "vid_restart". Case matters.
bool BeginsWith(const char *text, const char *prefix) {
  return !strncmp(text, prefix, strlen(prefix));
}

// Commands that tear the module down never run inside its own call: they
// wait in the command buffer for the module to return.
intptr_t ExecuteText(const ModuleArgs &a) {
  int when = a.Int(1);
  const char *text = a.Text(2);
  // The range is checked on the plain int, before the cast to execWhen_t below, so a value outside
  // EXEC_NOW to EXECUTE_APPEND does not reach the command buffer.
  if (when < EXEC_NOW || when > EXECUTE_APPEND)
    Com_Raise(ERROR_DROP, "%s: bad exec point %i", a.Name(), when);
  // The first three are matched by prefix and so are caught with arguments behind them too, while
  // quit has to be the whole text. Other text keeps EXEC_NOW as asked.
  if (when == EXEC_NOW && (BeginsWith(text, "snd_restart") || BeginsWith(text, "vid_restart") ||
                           BeginsWith(text, "disconnect") || !strcmp(text, "quit"))) {
    // The precision of 11 is the length of snd_restart and vid_restart, so for these two the
    // message shows the command without its arguments.
    Com_Print("^3turning EXEC_NOW '%.11s' into EXEC_INSERT\n", text);
    when = EXEC_INSERT;
  }
  Cbuf_ExecuteText(execWhen_t(when), text);
  return 0;
}

intptr_t FileList(const ModuleArgs &a) {
  char *buffer = a.TextBuffer(3, 4);
  // Without a usable buffer no listing is made and the answer is 0.
  if (!buffer) return 0;
  return FS_FillFileList(a.Text(1), a.Text(2), buffer, a.Int(4));
}

// Runs the shared handler for its effect and drops the return value, so the interface receives 0
// whatever that handler returned.
intptr_t LerpTagDropped(const ModuleArgs &a) {
  cg_render_calls::LerpTag(a);
  return 0;
}

// Both n and size are argument slots, not a pointer and a byte count: CopyText(a, 2, 3, text)
// writes to the buffer of slot 2 and takes its limit from slot 3. A null text is written as an
// empty string, so the module does not go on reading old content; without a buffer nothing is
// written.
intptr_t CopyText(const ModuleArgs &a, int n, int size, const char *text) {
  if (char *buffer = a.TextBuffer(n, size)) Orv_strncpyz(buffer, text ? text : "", a.Int(size));
  return 0;
}

intptr_t KeyName(const ModuleArgs &a) { return CopyText(a, 2, 3, Key_NameOfKey(a.Int(1))); }

intptr_t KeyBinding(const ModuleArgs &a) { return CopyText(a, 2, 3, Key_BoundText(a.Int(1))); }

intptr_t KeyBind(const ModuleArgs &a) {
  Key_Bind(a.Int(1), a.Text(2));
  return 0;
}

intptr_t KeyOverstrikeOn(const ModuleArgs &) { return Key_OverstrikeOn(); }

intptr_t KeySetOverstrike(const ModuleArgs &a) {
  Key_SetOverstrike(a.Int(1));
  return 0;
}

intptr_t KeyReleaseAll(const ModuleArgs &) {
  Key_ReleaseAll();
  return 0;
}

intptr_t Clipboard(const ModuleArgs &a) {
  char *text = Sys_ReadClipboardText();
  CopyText(a, 1, 2, text);
  // The clipboard text belongs to this handler and goes back through Z_Free only after CopyText
  // has read it. A null text needs no release and has reached the module as an empty string.
  if (text) Z_Free(text);
  return 0;
}

intptr_t GetGlconfig(const ModuleArgs &a) {
  // The buffer is claimed for the full MODULE_GLCONFIG_SIZE because the copy below writes exactly
  // that many bytes.
  void *out = a.BufferOf(1, MODULE_GLCONFIG_SIZE);
  if (!out) Com_Raise(ERROR_DROP, "%s: NULL address", a.Name());
  // CopyConfig is optional in the renderer's table; without it the client's own record in cls is
  // used.
  const gfxConfig_t *config = clg.re.CopyConfig ? clg.re.CopyConfig() : &cls.glconfig;
  memcpy(out, config, MODULE_GLCONFIG_SIZE);
  return 0;
}

intptr_t GetClientState(const ModuleArgs &a) {
  void *out = a.BufferOf(1, sizeof(uiClientState_t));
  if (!out) Com_Raise(ERROR_DROP, "%s: NULL address", a.Name());
  // The record is built in a zeroed local and copied out in one piece, so a member not assigned
  // here arrives as 0. The three texts are cut to the size of their fields.
  uiClientState_t state = {};
  state.connState = cls.state;
  state.connectPacketCount = clc.connectPacketCount;
  state.clientNum = cl.snap.ps.clientNum;
  Orv_strncpyz(state.servername, cls.servername, sizeof(state.servername));
  Orv_strncpyz(state.updateInfoString, cls.updateInfoString, sizeof(state.updateInfoString));
  Orv_strncpyz(state.messageString, clc.serverMessage, sizeof(state.messageString));
  memcpy(out, &state, sizeof(state));
  return 0;
}

// Returns 1 only when a string was copied. An index outside 0 to MAX_CONFIGSTRINGS - 1 leaves the
// buffer untouched, whereas an index without a string empties it; both return 0.
intptr_t GetConfigString(const ModuleArgs &a) {
  char *buffer = (char *)a.Buffer(2, 3);
  int index = a.Int(1);
  if (index < 0 || index >= MAX_CONFIGSTRINGS) return 0;
  if (!cl.gameState.stringOffsets[index]) {
    if (buffer && a.Int(3) > 0) buffer[0] = '\0';
    return 0;
  }
  // One byte is enough for success: a size of 1 stores an empty string and returns 1, a size of 0
  // returns 0.
  if (!buffer || a.Int(3) < 1) return 0;
  Orv_strncpyz(buffer, CL_ConfigString(index), a.Int(3));
  return 1;
}

// ---- The server browser ----

intptr_t PingQueueCount(const ModuleArgs &) { return CL_PendingPingCount(); }

intptr_t ClearPing(const ModuleArgs &a) {
  CL_BrowserFreePing(a.Int(1));
  return 0;
}

intptr_t GetPing(const ModuleArgs &a) {
  char *buffer = a.TextBuffer(2, 3);
  // Starts at 0, so slot 4 receives a defined number even if the browser sets none.
  int ping = 0;
  CL_BrowserPingResult(a.Int(1), buffer, a.Int(3), &ping);
  // The address in slot 4 is optional; when it is zero the number is not stored.
  if (a.Addr(4)) a.Store(4, int32_t(ping));
  return 0;
}

intptr_t GetPingInfo(const ModuleArgs &a) {
  CL_BrowserPingInfo(a.Int(1), a.TextBuffer(2, 3), a.Int(3));
  return 0;
}

intptr_t ServerCount(const ModuleArgs &a) { return LAN_GetServerCount(a.Int(1)); }

// Without a buffer nothing is stored.
intptr_t ServerAddress(const ModuleArgs &a) {
  LAN_GetServerAddressString(a.Int(1), a.Int(2), a.TextBuffer(3, 4), a.Int(4));
  return 0;
}

intptr_t ServerInfo(const ModuleArgs &a) {
  LAN_GetServerInfo(a.Int(1), a.Int(2), a.TextBuffer(3, 4), a.Int(4));
  return 0;
}

intptr_t MarkVisible(const ModuleArgs &a) {
  LAN_MarkServerVisible(a.Int(1), a.Int(2), a.Int(3));
  return 0;
}

intptr_t UpdateVisiblePings(const ModuleArgs &a) { return CL_RefreshVisiblePings(a.Int(1)); }

intptr_t ResetPings(const ModuleArgs &a) {
  LAN_ResetPings(a.Int(1));
  return 0;
}

intptr_t LoadCache(const ModuleArgs &) {
  CL_LoadServerCache();
  return 0;
}

intptr_t SaveCache(const ModuleArgs &) {
  CL_SaveServerCache();
  return 0;
}

intptr_t AddServer(const ModuleArgs &a) { return LAN_AddServer(a.Int(1), a.Text(2), a.Text(3)); }

intptr_t RemoveServer(const ModuleArgs &a) {
  LAN_RemoveServer(a.Int(1), a.Text(2));
  return 0;
}

intptr_t ServerStatus(const ModuleArgs &a) {
  // TextOrNull lets the query go ahead without a text in slot 1, and the query's own result is
  // returned.
  return CL_BrowserStatusQuery(a.TextOrNull(1), a.TextBuffer(2, 3), a.Int(3));
}

intptr_t ServerPing(const ModuleArgs &a) { return LAN_GetServerPing(a.Int(1), a.Int(2)); }

intptr_t ServerVisible(const ModuleArgs &a) { return LAN_ServerIsVisible(a.Int(1), a.Int(2)); }

intptr_t CompareServers(const ModuleArgs &a) {
  return LAN_CompareServers(a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5));
}

// Gives UI_NOOP a handler, so the call returns 0 instead of raising the error for an unknown
// number.
intptr_t NoOp(const ModuleArgs &) { return 0; }

intptr_t CinematicPlayNoted(const ModuleArgs &a) {
  Com_DevPrint("UI_CIN_PlayCinematic\n");
  return cg_media_calls::PlayCinematic(a);
}

// Lets a module find optional calls by name at run time. The answer is the decimal text of a call
// number, which the module can then place in slot 0, so a number offered here also needs a row in
// UI_CALLS. A known name returns 1 even when the buffer is missing or its size is below 1.
intptr_t GetExtensionNumber(const ModuleArgs &a) {
  auto *buffer = (char *)a.Buffer(1, 2);
  const char *name = a.Text(3);
  int number = 0;
  if (!Orv_stricmp(name, "trap_R_AddRefEntityToScene2")) {
    number = UI_R_ADDREFENTITYTOSCENE2;
  } else if (!Orv_stricmp(name, "trap_R_AddLinearLightToScene_OVP") &&
             clg.re.AddLinearLightToScene) {
    // Offered only if the renderer provides the function; otherwise number stays 0 and the name is
    // treated as unknown.
    number = UI_R_ADDLINEARLIGHTTOSCENE_OVP;
  }
  if (!number) return 0;
  if (buffer && a.Int(2) >= 1) Com_sprintf(buffer, a.Int(2), "%i", number);
  return 1;
}

// A row pairs a call number with its handler. The number, not the row's position, decides where
// the lookup finds it.
struct uiCall_t {
  uiSyscall_t number;
  callHandler_t handler;
};

// A call needs a row here to be accepted, and its handler must read the slots in the order in
// which the module fills them. The FS_OWNER_UI argument makes the shared file handlers act for
// this module, the same owner that CL_StopInterface names at shutdown.
constexpr uiCall_t UI_CALLS[] = {
    {UI_ERROR, Error},
    {UI_PRINT, Print},
    {UI_MILLISECONDS, Milliseconds},
    {UI_CVAR_SETSTRING, CvarSet},
    {UI_CVAR_VARIABLEVALUE, CvarValue},
    {UI_CVAR_VARIABLESTRINGBUFFER, CvarString},
    {UI_CVAR_SETFLOAT, CvarSetFloat},
    {UI_CVAR_RESTOREDEFAULT, CvarRestoreDefault},
    {UI_CVAR_CREATE, CvarCreate},
    {UI_CVAR_BUILDINFOSTRINGINTO, CvarInfoString},
    {UI_ARGC, Argc},
    {UI_ARGV, Argv},
    {UI_CMD_EXECUTETEXT, ExecuteText},
    {UI_FS_FOPENFILE, FileOpen<FS_OWNER_UI>},
    {UI_FS_READ, FileRead<FS_OWNER_UI>},
    {UI_FS_WRITE, FileWrite<FS_OWNER_UI>},
    {UI_FS_FCLOSEFILE, FileClose<FS_OWNER_UI>},
    {UI_FS_GETFILELIST, FileList},
    {UI_R_REGISTERMODEL, cg_render_calls::RegisterModel},
    {UI_R_REGISTERSKIN, cg_render_calls::RegisterSkin},
    {UI_R_REGISTERSHADERNOMIP, cg_render_calls::RegisterShaderNoMip},
    {UI_R_CLEARSCENE, cg_render_calls::ClearScene},
    {UI_R_ADDREFENTITYTOSCENE, cg_render_calls::AddRefEntity},
    {UI_R_ADDPOLYTOSCENE, cg_render_calls::AddPoly},
    {UI_R_ADDLIGHTTOSCENE, cg_render_calls::AddLight},
    {UI_R_RENDERSCENE, cg_render_calls::RenderScene},
    {UI_R_SETCOLOR, cg_render_calls::SetColor},
    {UI_R_DRAWSTRETCHPIC, cg_render_calls::DrawStretchPic},
    {UI_UPDATESCREEN, UpdateScreen},
    {UI_R_LERPTAG, LerpTagDropped},
    {UI_S_LOADSOUNDHANDLE, cg_media_calls::RegisterSound},
    {UI_S_STARTLOCALSOUND, cg_media_calls::StartLocalSound},
    {UI_KEY_KEYNUMTOSTRINGBUF, KeyName},
    {UI_KEY_GETBINDINGBUF, KeyBinding},
    {UI_KEY_BIND, KeyBind},
    {UI_KEY_ISHELD, cl_module_calls::KeyIsHeld},
    {UI_KEY_OVERSTRIKEON, KeyOverstrikeOn},
    {UI_KEY_SETOVERSTRIKE, KeySetOverstrike},
    {UI_KEY_RELEASEALL, KeyReleaseAll},
    {UI_KEY_CATCHERMASK, KeyCatcherMask},
    {UI_KEY_SETCATCHERMASK, KeySetCatcherMask},
    {UI_GETCLIPBOARDDATA, Clipboard},
    {UI_GETGLCONFIG, GetGlconfig},
    {UI_GETCLIENTSTATE, GetClientState},
    {UI_GETCONFIGSTRING, GetConfigString},
    {UI_LAN_GETPINGQUEUECOUNT, PingQueueCount},
    {UI_LAN_CLEARPING, ClearPing},
    {UI_LAN_GETPING, GetPing},
    {UI_LAN_GETPINGINFO, GetPingInfo},
    {UI_CVAR_REGISTERFORMODULE, module_calls::CvarRegister},
    {UI_CVAR_UPDATE, module_calls::CvarUpdate},
    {UI_MEMORYREMAINING, MemoryRemaining},
    {UI_R_REGISTERFONT, cg_render_calls::RegisterFont},
    {UI_R_MODELBOUNDS, cg_render_calls::ModelBounds},
    {UI_PC_ADDGLOBALDEFINE, cg_script_calls::AddGlobalDefine},
    {UI_PC_LOADSOURCE, cg_script_calls::LoadSource},
    {UI_PC_FREESOURCE, cg_script_calls::FreeSource},
    {UI_PC_READTOKEN, cg_script_calls::ReadToken},
    {UI_PC_SOURCEFILEANDLINE, cg_script_calls::SourceFileAndLine},
    {UI_S_HALTMUSICTRACK, cg_media_calls::StopBackgroundTrack},
    {UI_S_STARTBACKGROUNDTRACK, cg_media_calls::StartBackgroundTrack},
    {UI_REALTIME, module_calls::RealTime},
    {UI_LAN_GETSERVERCOUNT, ServerCount},
    {UI_LAN_GETSERVERADDRESSSTRING, ServerAddress},
    {UI_LAN_GETSERVERINFO, ServerInfo},
    {UI_LAN_MARKSERVERVISIBLE, MarkVisible},
    {UI_LAN_UPDATEVISIBLEPINGS, UpdateVisiblePings},
    {UI_LAN_RESETPINGS, ResetPings},
    {UI_LAN_LOADCACHEDSERVERS, LoadCache},
    {UI_LAN_SAVECACHEDSERVERS, SaveCache},
    {UI_LAN_ADDSERVER, AddServer},
    {UI_LAN_REMOVESERVER, RemoveServer},
    {UI_CIN_PLAYCINEMATIC, CinematicPlayNoted},
    {UI_CIN_STOPCINEMATIC, cg_media_calls::StopCinematic},
    {UI_CIN_RUNCINEMATIC, cg_media_calls::RunCinematic},
    {UI_CIN_DRAWCINEMATIC, cg_media_calls::DrawCinematic},
    {UI_CIN_SETEXTENTS, cg_media_calls::SetCinematicExtents},
    {UI_R_REMAPSHADER, cg_render_calls::RemapShader},
    {UI_LAN_SERVERSTATUS, ServerStatus},
    {UI_LAN_GETSERVERPING, ServerPing},
    {UI_LAN_SERVERISVISIBLE, ServerVisible},
    {UI_LAN_COMPARESERVERS, CompareServers},
    {UI_FS_SEEK, FileSeek<FS_OWNER_UI>},
    {UI_NOOP, NoOp},
    {UI_MEMSET, module_calls::Memset},
    {UI_MEMCPY, module_calls::Memcpy},
    {UI_STRNCPY, module_calls::Strncpy},
    {UI_SIN, module_calls::Sin},
    {UI_COS, module_calls::Cos},
    {UI_ATAN2, module_calls::Atan2},
    {UI_SQRT, module_calls::Sqrt},
    {UI_FLOOR, module_calls::Floor},
    {UI_CEIL, module_calls::Ceil},
    {UI_R_ADDREFENTITYTOSCENE2, cg_render_calls::AddRefEntityIntTime},
    {UI_R_ADDLINEARLIGHTTOSCENE_OVP, cg_render_calls::AddLinearLight},
    {UI_GETEXTENSIONNUMBER, GetExtensionNumber},
};

// Indexed directly by call number from 0 to UI_LAST_CALL; a null entry is refused by the
// dispatcher.
constexpr auto DISPATCH = BuildCallTable<UI_LAST_CALL + 1>(UI_CALLS);

}  // namespace

intptr_t CL_InterfaceCallDispatch(intptr_t *args) {
  // The unsigned cast folds both bounds into one comparison: -1 becomes the largest uintptr_t,
  // exceeds UI_LAST_CALL and yields a null handler without an access to the table.
  uintptr_t number = uintptr_t(args[0]);
  callHandler_t handler = number <= uintptr_t(UI_LAST_CALL) ? DISPATCH[number] : nullptr;
  if (!handler) Com_Raise(ERROR_DROP, "Bad UI system trap: %ld", long(args[0]));
  return handler(ModuleArgs(clg.ui, args, CallName));
}
