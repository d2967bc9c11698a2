// What the client and its user-interface module share: the client-state
// record the module receives, the entry numbers the client calls and every
// system-call number. Plain C as well as C++: the engine and the test
// modules are built against it alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/game_abi.h"
#include "core/module_abi.h"

// The interface versions the client accepts (the answer to entry 0); the
// newer one is the one named in the refusal.
#define UI_API_VERSION 6
#define UI_API_VERSION_OLD 4

#define UI_CLIENT_STATE_TEXT 1024

// The connection as the menus see it (call UI_GETCLIENTSTATE).
typedef struct uiClientState_s {
  int32_t connState;           // the client's connection state, 0..9
  int32_t connectPacketCount;  // connection attempts sent so far
  int32_t clientNum;           // from the latest snapshot's player state
  char servername[UI_CLIENT_STATE_TEXT];
  char updateInfoString[UI_CLIENT_STATE_TEXT];
  char messageString[UI_CLIENT_STATE_TEXT];  // the server's last refusal
} uiClientState_t;

GAME_ABI_ASSERT(offsetof(uiClientState_t, connState) == 0);
GAME_ABI_ASSERT(offsetof(uiClientState_t, connectPacketCount) == 4);
GAME_ABI_ASSERT(offsetof(uiClientState_t, clientNum) == 8);
GAME_ABI_ASSERT(offsetof(uiClientState_t, servername) == 12);
GAME_ABI_ASSERT(offsetof(uiClientState_t, updateInfoString) == 1036);
GAME_ABI_ASSERT(offsetof(uiClientState_t, messageString) == 2060);
GAME_ABI_ASSERT(sizeof(uiClientState_t) == 3084);

// Entries the client calls in the module (the first argument of vmMain).
typedef enum {
  UI_EXPORT_GETAPIVERSION = 0,
  UI_EXPORT_INIT,  // 1 while connecting up to primed, else 0
  UI_EXPORT_SHUTDOWN,
  UI_EXPORT_KEY_EVENT,    // key (a typed character has 1024 added), down
  UI_EXPORT_MOUSE_EVENT,  // x motion, y motion
  UI_EXPORT_REFRESH,      // the client's real time
  UI_EXPORT_IS_FULLSCREEN,
  UI_EXPORT_SET_ACTIVE_MENU,     // menu number
  UI_EXPORT_CONSOLE_COMMAND,     // the real time; non-zero when handled
  UI_EXPORT_DRAW_CONNECT_SCREEN  // overlay flag
} uiExport_t;

// Every system call: number and name, in one list. Numbers missing here
// (30, 53, 54, 81, 88 to 99, 111 to 699) name nothing.
// clang-format off
#define UI_ENGINE_CALLS(X)                                                            \
  X(0, UI_ERROR) X(1, UI_PRINT) X(2, UI_MILLISECONDS) X(3, UI_CVAR_SETSTRING)         \
  X(4, UI_CVAR_VARIABLEVALUE) X(5, UI_CVAR_VARIABLESTRINGBUFFER)                      \
  X(6, UI_CVAR_SETFLOAT) X(7, UI_CVAR_RESTOREDEFAULT) X(8, UI_CVAR_CREATE)            \
  X(9, UI_CVAR_BUILDINFOSTRINGINTO) X(10, UI_ARGC) X(11, UI_ARGV)                     \
  X(12, UI_CMD_EXECUTETEXT) X(13, UI_FS_FOPENFILE) X(14, UI_FS_READ)                  \
  X(15, UI_FS_WRITE) X(16, UI_FS_FCLOSEFILE) X(17, UI_FS_GETFILELIST)                 \
  X(18, UI_R_REGISTERMODEL) X(19, UI_R_REGISTERSKIN) X(20, UI_R_REGISTERSHADERNOMIP)  \
  X(21, UI_R_CLEARSCENE) X(22, UI_R_ADDREFENTITYTOSCENE) X(23, UI_R_ADDPOLYTOSCENE)   \
  X(24, UI_R_ADDLIGHTTOSCENE) X(25, UI_R_RENDERSCENE) X(26, UI_R_SETCOLOR)            \
  X(27, UI_R_DRAWSTRETCHPIC) X(28, UI_UPDATESCREEN) X(29, UI_R_LERPTAG)               \
  X(31, UI_S_LOADSOUNDHANDLE) X(32, UI_S_STARTLOCALSOUND)                             \
  X(33, UI_KEY_KEYNUMTOSTRINGBUF) X(34, UI_KEY_GETBINDINGBUF) X(35, UI_KEY_BIND)      \
  X(36, UI_KEY_ISHELD) X(37, UI_KEY_OVERSTRIKEON) X(38, UI_KEY_SETOVERSTRIKE)         \
  X(39, UI_KEY_RELEASEALL) X(40, UI_KEY_CATCHERMASK) X(41, UI_KEY_SETCATCHERMASK)     \
  X(42, UI_GETCLIPBOARDDATA) X(43, UI_GETGLCONFIG) X(44, UI_GETCLIENTSTATE)           \
  X(45, UI_GETCONFIGSTRING) X(46, UI_LAN_GETPINGQUEUECOUNT) X(47, UI_LAN_CLEARPING)   \
  X(48, UI_LAN_GETPING) X(49, UI_LAN_GETPINGINFO) X(50, UI_CVAR_REGISTERFORMODULE)    \
  X(51, UI_CVAR_UPDATE) X(52, UI_MEMORYREMAINING) X(55, UI_R_REGISTERFONT)            \
  X(56, UI_R_MODELBOUNDS) X(57, UI_PC_ADDGLOBALDEFINE) X(58, UI_PC_LOADSOURCE)        \
  X(59, UI_PC_FREESOURCE) X(60, UI_PC_READTOKEN) X(61, UI_PC_SOURCEFILEANDLINE)       \
  X(62, UI_S_HALTMUSICTRACK) X(63, UI_S_STARTBACKGROUNDTRACK) X(64, UI_REALTIME)      \
  X(65, UI_LAN_GETSERVERCOUNT) X(66, UI_LAN_GETSERVERADDRESSSTRING)                   \
  X(67, UI_LAN_GETSERVERINFO) X(68, UI_LAN_MARKSERVERVISIBLE)                         \
  X(69, UI_LAN_UPDATEVISIBLEPINGS) X(70, UI_LAN_RESETPINGS)                           \
  X(71, UI_LAN_LOADCACHEDSERVERS) X(72, UI_LAN_SAVECACHEDSERVERS)                     \
  X(73, UI_LAN_ADDSERVER) X(74, UI_LAN_REMOVESERVER) X(75, UI_CIN_PLAYCINEMATIC)      \
  X(76, UI_CIN_STOPCINEMATIC) X(77, UI_CIN_RUNCINEMATIC) X(78, UI_CIN_DRAWCINEMATIC)  \
  X(79, UI_CIN_SETEXTENTS) X(80, UI_R_REMAPSHADER) X(82, UI_LAN_SERVERSTATUS)         \
  X(83, UI_LAN_GETSERVERPING) X(84, UI_LAN_SERVERISVISIBLE)                           \
  X(85, UI_LAN_COMPARESERVERS) X(86, UI_FS_SEEK) X(87, UI_NOOP)

#define UI_MATH_CALLS(X)                                                            \
  X(100, UI_MEMSET) X(101, UI_MEMCPY) X(102, UI_STRNCPY) X(103, UI_SIN)             \
  X(104, UI_COS) X(105, UI_ATAN2) X(106, UI_SQRT) X(107, UI_FLOOR) X(108, UI_CEIL)

#define UI_EXTENSION_CALLS(X)                                               \
  X(109, UI_R_ADDREFENTITYTOSCENE2) X(110, UI_R_ADDLINEARLIGHTTOSCENE_OVP)  \
  X(700, UI_GETEXTENSIONNUMBER)

#define UI_ALL_CALLS(X) UI_ENGINE_CALLS(X) UI_MATH_CALLS(X) UI_EXTENSION_CALLS(X)
// clang-format on

#define UI_CALL_ENUM(number, name) name = number,
typedef enum { UI_ALL_CALLS(UI_CALL_ENUM) UI_LAST_CALL = 700 } uiSyscall_t;
#undef UI_CALL_ENUM

// Arguments a native library passes after the call number.
#define UI_NATIVE_CALL_ARGS 9

// Browser sources, the first argument of the LAN calls.
enum {
  UI_SOURCE_LOCAL = 0,
  UI_SOURCE_GLOBAL = 1,
  UI_SOURCE_GLOBAL_ALT = 2,
  UI_SOURCE_FAVORITES = 3
};
