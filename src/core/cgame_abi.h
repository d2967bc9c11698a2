// What the client and its client-game module share: the snapshot record the
// module receives, the entry numbers the client calls and every system-call
// number. Plain C as well as C++, like the server game's header: the engine
// and the test modules are built against it alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/game_abi.h"
#include "core/module_abi.h"

#define CG_MAX_GAMESTATE_STRINGS 1024  // one offset per configstring
#define CG_MAX_GAMESTATE_CHARS 16000

// The configstrings of a level, packed.
typedef struct gamestate_s {
  int32_t stringOffsets[CG_MAX_GAMESTATE_STRINGS];  // into stringData; 0 = empty
  char stringData[CG_MAX_GAMESTATE_CHARS];
  int32_t dataCount;  // bytes of stringData in use
} gamestate_t;

GAME_ABI_ASSERT(sizeof(gamestate_t) == 20100);
GAME_ABI_ASSERT(offsetof(gamestate_t, stringData) == 4096);
GAME_ABI_ASSERT(offsetof(gamestate_t, dataCount) == 20096);

#define CG_MAX_ENTITIES_IN_SNAPSHOT 256
#define CG_AREAMASK_BYTES 32

// One snapshot as the module receives it (call CG_GETSNAPSHOT).
typedef struct cgameSnapshot_s {
  int32_t snapFlags;
  int32_t ping;
  int32_t serverTime;
  uint8_t areamask[CG_AREAMASK_BYTES];
  playerState_t ps;
  int32_t numEntities;  // at most CG_MAX_ENTITIES_IN_SNAPSHOT
  entityState_t entities[CG_MAX_ENTITIES_IN_SNAPSHOT];
  int32_t numServerCommands;  // never written by the engine
  int32_t serverCommandSequence;
} cgameSnapshot_t;

GAME_ABI_ASSERT(offsetof(cgameSnapshot_t, snapFlags) == 0);
GAME_ABI_ASSERT(offsetof(cgameSnapshot_t, ping) == 4);
GAME_ABI_ASSERT(offsetof(cgameSnapshot_t, serverTime) == 8);
GAME_ABI_ASSERT(offsetof(cgameSnapshot_t, areamask) == 12);
GAME_ABI_ASSERT(offsetof(cgameSnapshot_t, ps) == 44);
GAME_ABI_ASSERT(offsetof(cgameSnapshot_t, numEntities) == 512);
GAME_ABI_ASSERT(offsetof(cgameSnapshot_t, entities) == 516);
GAME_ABI_ASSERT(offsetof(cgameSnapshot_t, numServerCommands) == 53764);
GAME_ABI_ASSERT(offsetof(cgameSnapshot_t, serverCommandSequence) == 53768);
GAME_ABI_ASSERT(sizeof(cgameSnapshot_t) == 53772);

// Bytes the engine writes or reads in module buffers of fixed layout.
#define CG_FONT_RECORD_SIZE MODULE_FONT_RECORD_SIZE
#define CG_TOKEN_RECORD_SIZE MODULE_TOKEN_RECORD_SIZE
#define CG_POLY_VERTEX_SIZE 24
#define CG_GLCONFIG_SIZE MODULE_GLCONFIG_SIZE
#define CG_GAMESTATE_SIZE 20100

// Entries the client calls in the module (the first argument of vmMain).
typedef enum {
  CG_EXPORT_INIT = 0,  // server message sequence, last executed command, client number
  CG_EXPORT_SHUTDOWN,
  CG_EXPORT_CONSOLE_COMMAND,    // non-zero when the module handled the command
  CG_EXPORT_DRAW_ACTIVE_FRAME,  // server time, stereo frame, demo playback
  CG_EXPORT_CROSSHAIR_PLAYER,
  CG_EXPORT_LAST_ATTACKER,
  CG_EXPORT_KEY_EVENT,    // key, down
  CG_EXPORT_MOUSE_EVENT,  // x motion, y motion
  CG_EXPORT_EVENT_HANDLING
} cgameExport_t;

// Every system call: number and name, in one list.
// clang-format off
#define CG_ENGINE_CALLS(X)                                                              \
  X(0, CG_PRINT) X(1, CG_ERROR) X(2, CG_MILLISECONDS) X(3, CG_CVAR_REGISTER)             \
  X(4, CG_CVAR_UPDATE) X(5, CG_CVAR_SET) X(6, CG_CVAR_VARIABLESTRINGBUFFER)              \
  X(7, CG_ARGC) X(8, CG_ARGV) X(9, CG_ARGS) X(10, CG_FS_FOPENFILE) X(11, CG_FS_READ)     \
  X(12, CG_FS_WRITE) X(13, CG_FS_FCLOSEFILE) X(14, CG_SENDCONSOLECOMMAND)                \
  X(15, CG_ADDCOMMAND) X(16, CG_SENDCLIENTCOMMAND) X(17, CG_UPDATESCREEN)                \
  X(18, CG_CM_LOADMAP) X(19, CG_CM_NUMINLINEMODELS) X(20, CG_CM_INLINEMODEL)             \
  X(22, CG_CM_TEMPBOXMODEL) X(23, CG_CM_POINTCONTENTS)                                   \
  X(24, CG_CM_TRANSFORMEDPOINTCONTENTS) X(25, CG_CM_BOXTRACE)                            \
  X(26, CG_CM_TRANSFORMEDBOXTRACE) X(27, CG_CM_MARKFRAGMENTS) X(28, CG_S_STARTSOUND)     \
  X(29, CG_S_STARTLOCALSOUND) X(30, CG_S_CLEARLOOPINGSOUNDS)                             \
  X(31, CG_S_ADDLOOPINGSOUND) X(32, CG_S_UPDATEENTITYPOSITION) X(33, CG_S_RESPATIALIZE)  \
  X(34, CG_S_REGISTERSOUND) X(35, CG_S_STARTBACKGROUNDTRACK) X(36, CG_R_LOADWORLDMAP)    \
  X(37, CG_R_REGISTERMODEL) X(38, CG_R_REGISTERSKIN) X(39, CG_R_REGISTERSHADER)          \
  X(40, CG_R_CLEARSCENE) X(41, CG_R_ADDREFENTITYTOSCENE) X(42, CG_R_ADDPOLYTOSCENE)      \
  X(43, CG_R_ADDLIGHTTOSCENE) X(44, CG_R_RENDERSCENE) X(45, CG_R_SETCOLOR)               \
  X(46, CG_R_DRAWSTRETCHPIC) X(47, CG_R_MODELBOUNDS) X(48, CG_R_LERPTAG)                 \
  X(49, CG_GETGLCONFIG) X(50, CG_GETGAMESTATE) X(51, CG_GETCURRENTSNAPSHOTNUMBER)        \
  X(52, CG_GETSNAPSHOT) X(53, CG_GETSERVERCOMMAND) X(54, CG_GETCURRENTCMDNUMBER)         \
  X(55, CG_GETUSERCMD) X(56, CG_SETUSERCMDVALUE) X(57, CG_R_REGISTERSHADERNOMIP)         \
  X(58, CG_MEMORY_REMAINING) X(59, CG_R_REGISTERFONT) X(60, CG_KEY_ISDOWN)               \
  X(61, CG_KEY_GETCATCHER) X(62, CG_KEY_SETCATCHER) X(63, CG_KEY_GETKEY)                 \
  X(64, CG_PC_ADD_GLOBAL_DEFINE) X(65, CG_PC_LOAD_SOURCE) X(66, CG_PC_FREE_SOURCE)       \
  X(67, CG_PC_READ_TOKEN) X(68, CG_PC_SOURCE_FILE_AND_LINE) X(69, CG_S_STOPBACKGROUNDTRACK) \
  X(70, CG_REAL_TIME) X(71, CG_SNAPVECTOR) X(72, CG_REMOVECOMMAND)                       \
  X(73, CG_R_LIGHTFORPOINT) X(74, CG_CIN_PLAYCINEMATIC) X(75, CG_CIN_STOPCINEMATIC)      \
  X(76, CG_CIN_RUNCINEMATIC) X(77, CG_CIN_DRAWCINEMATIC) X(78, CG_CIN_SETEXTENTS)        \
  X(79, CG_R_REMAP_SHADER) X(80, CG_S_ADDREALLOOPINGSOUND) X(81, CG_S_STOPLOOPINGSOUND)  \
  X(82, CG_CM_TEMPCAPSULEMODEL) X(83, CG_CM_CAPSULETRACE)                                \
  X(84, CG_CM_TRANSFORMEDCAPSULETRACE) X(85, CG_R_ADDADDITIVELIGHTTOSCENE)               \
  X(86, CG_GET_ENTITY_TOKEN) X(87, CG_R_ADDPOLYSTOSCENE) X(88, CG_R_INPVS)               \
  X(89, CG_FS_SEEK)

#define CG_MATH_CALLS(X)                                                                \
  X(100, CG_MEMSET) X(101, CG_MEMCPY) X(102, CG_STRNCPY) X(103, CG_SIN) X(104, CG_COS)   \
  X(105, CG_ATAN2) X(106, CG_SQRT) X(107, CG_FLOOR) X(108, CG_CEIL)                      \
  X(109, CG_TESTPRINTINT) X(110, CG_TESTPRINTFLOAT) X(111, CG_ACOS)

#define CG_EXTENSION_CALLS(X)                                                           \
  X(112, CG_R_ADDREFENTITYTOSCENE2) X(113, CG_R_FORCEFIXEDDLIGHTS)                       \
  X(114, CG_R_ADDLINEARLIGHTTOSCENE) X(115, CG_IS_RECORDING_DEMO)                        \
  X(700, CG_GET_EXTENSION_NUMBER)

#define CG_ALL_CALLS(X) CG_ENGINE_CALLS(X) CG_MATH_CALLS(X) CG_EXTENSION_CALLS(X)
// clang-format on

#define CG_CALL_ENUM(number, name) name = number,
typedef enum { CG_ALL_CALLS(CG_CALL_ENUM) CG_LAST_CALL = 700 } cgameSyscall_t;
#undef CG_CALL_ENUM

// Arguments a native library passes after the call number.
#define CG_NATIVE_CALL_ARGS 9
