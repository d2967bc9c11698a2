// What the server and its game module share: the leading part of the
// module's entity record, the entity flags, the game client's leading player
// state, the entry numbers the server calls, every system-call number, the
// local-time record and the native entry types. Plain C as well as C++: the
// engine and the test modules are built against this header alone, so both
// see exactly the same layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/game_abi.h"
#include "core/module_abi.h"

// ---- The module's entity record as the server reads and writes it ----

// The module's records may be larger; the server strides by the record size
// the module registered and touches only this leading part.
typedef struct gameEntityShared_s {
  entityState_t s;       // number is set by the server to the record's index
  entityState_t s2;      // only its origin2 is read: a second view point
  int32_t linked;        // set by linking, cleared by unlinking
  int32_t linkCount;     // incremented at every successful link
  int32_t svFlags;       // SVF_* bits below
  int32_t singleClient;  // a client number or a mask of clients 0..31
  int32_t bmodel;        // 1 when the entity uses an inline map model
  float mins[3];         // relative to the origin
  float maxs[3];
  int32_t contents;  // content bits; -1 for all
  float absMin[3];   // written by linking
  float absMax[3];
  float currentOrigin[3];  // the position used for all collision
  float currentAngles[3];
  int32_t ownerNum;  // entity number of the owner, ENTITYNUM_NONE for none
} gameEntity_t;

GAME_ABI_ASSERT(offsetof(gameEntity_t, s) == 0);
GAME_ABI_ASSERT(offsetof(gameEntity_t, s.modelindex) == 160);
GAME_ABI_ASSERT(offsetof(gameEntity_t, s.solid) == 176);
GAME_ABI_ASSERT(offsetof(gameEntity_t, s2) == 208);
GAME_ABI_ASSERT(offsetof(gameEntity_t, s2.origin2) == 312);
GAME_ABI_ASSERT(offsetof(gameEntity_t, linked) == 416);
GAME_ABI_ASSERT(offsetof(gameEntity_t, linkCount) == 420);
GAME_ABI_ASSERT(offsetof(gameEntity_t, svFlags) == 424);
GAME_ABI_ASSERT(offsetof(gameEntity_t, singleClient) == 428);
GAME_ABI_ASSERT(offsetof(gameEntity_t, bmodel) == 432);
GAME_ABI_ASSERT(offsetof(gameEntity_t, mins) == 436);
GAME_ABI_ASSERT(offsetof(gameEntity_t, maxs) == 448);
GAME_ABI_ASSERT(offsetof(gameEntity_t, contents) == 460);
GAME_ABI_ASSERT(offsetof(gameEntity_t, absMin) == 464);
GAME_ABI_ASSERT(offsetof(gameEntity_t, absMax) == 476);
GAME_ABI_ASSERT(offsetof(gameEntity_t, currentOrigin) == 488);
GAME_ABI_ASSERT(offsetof(gameEntity_t, currentAngles) == 500);
GAME_ABI_ASSERT(offsetof(gameEntity_t, ownerNum) == 512);
GAME_ABI_ASSERT(sizeof(gameEntity_t) == 516);

// Entity flags (svFlags).
enum {
  SVF_HIDDEN = 0x1,               // never sent
  SVF_CLIENTMASK = 0x2,           // sent to the clients whose bit is in singleClient
  SVF_IS_BOT = 0x8,               // a bot's entity
  SVF_BROADCAST_ALL = 0x20,       // sent to everybody
  SVF_PORTAL_VIEW = 0x40,         // what is visible from origin2 is added
  SVF_ONLY_CLIENT = 0x100,        // sent only to client singleClient
  SVF_SKIP_SERVERINFO = 0x200,    // the server info configstring is not sent
  SVF_CAPSULE_BOX = 0x400,        // the temporary clip model is a capsule
  SVF_EXCEPT_CLIENT = 0x800,      // sent to all but client singleClient
  SVF_SELF_PORTAL2_OVP = 0x20000  // on a viewer: what is visible from s2.origin2 is added
};

// ---- The game client record: the module chooses its size, it begins with
// the player state. The server reads and writes these fields. ----

GAME_ABI_ASSERT(offsetof(playerState_t, origin) == 20);
GAME_ABI_ASSERT(offsetof(playerState_t, externalEventParm) == 132);
// The ping the server writes each frame: the word no delta carries.
GAME_ABI_ASSERT(offsetof(playerState_t, localOnly0) == 136);
GAME_ABI_ASSERT(offsetof(playerState_t, clientNum) == 140);
GAME_ABI_ASSERT(offsetof(playerState_t, viewheight) == 164);
GAME_ABI_ASSERT(offsetof(playerState_t, persistant) == 248);

// ---- Entries of the module that the server calls ----

typedef enum {
  GE_INIT = 0,                     // level time, event-clock time, restart flag
  GE_SHUTDOWN = 1,                 // restart flag
  GE_CLIENT_CONNECT = 2,           // client, first time, bot; returns a refusal text or 0
  GE_CLIENT_BEGIN = 3,             // client
  GE_CLIENT_USERINFO_CHANGED = 4,  // client
  GE_CLIENT_DISCONNECT = 5,        // client
  GE_CLIENT_COMMAND = 6,           // client
  GE_CLIENT_THINK = 7,             // client
  GE_RUN_FRAME = 8,                // level time
  GE_CONSOLE_COMMAND = 9,          // returns non-zero when handled
  GE_BOT_AI_FRAME = 10             // level time
} gameEntry_t;

// ---- System calls: one list of number and name ----

// clang-format off
#define SG_ENGINE_CALLS(X)                                                              \
  X(0, G_PRINT) X(1, G_ERROR) X(2, G_MILLISECONDS) X(3, G_CVAR_REGISTER)                 \
  X(4, G_CVAR_UPDATE) X(5, G_CVAR_SET) X(6, G_CVAR_INTEGER) X(7, G_CVAR_STRING)          \
  X(8, G_ARGC) X(9, G_ARGV) X(10, G_FILE_OPEN) X(11, G_FILE_READ) X(12, G_FILE_WRITE)    \
  X(13, G_FILE_CLOSE) X(14, G_COMMAND_TEXT) X(15, G_LOCATE_GAME_DATA)                    \
  X(16, G_DROP_CLIENT) X(17, G_SERVER_COMMAND) X(18, G_SET_CONFIGSTRING)                 \
  X(19, G_GET_CONFIGSTRING) X(20, G_GET_USERINFO) X(21, G_SET_USERINFO)                  \
  X(22, G_GET_SERVERINFO) X(23, G_SET_BRUSH_MODEL) X(24, G_TRACE)                        \
  X(25, G_POINT_CONTENTS) X(26, G_IN_PVS) X(27, G_IN_PVS_IGNORE_PORTALS)                 \
  X(28, G_ADJUST_AREA_PORTAL) X(29, G_AREAS_CONNECTED) X(30, G_LINK_ENTITY)              \
  X(31, G_UNLINK_ENTITY) X(32, G_ENTITIES_IN_BOX) X(33, G_ENTITY_CONTACT)                \
  X(34, G_BOT_ALLOCATE_CLIENT) X(35, G_BOT_FREE_CLIENT) X(36, G_GET_USERCMD)             \
  X(37, G_GET_ENTITY_TOKEN) X(38, G_FILE_LIST) X(39, G_DEBUG_POLYGON_CREATE)             \
  X(40, G_DEBUG_POLYGON_DELETE) X(41, G_REAL_TIME) X(42, G_SNAP_VECTOR)                  \
  X(43, G_TRACE_CAPSULE) X(44, G_ENTITY_CONTACT_CAPSULE) X(45, G_FILE_SEEK)

#define SG_MATH_CALLS(X)                                                                \
  X(100, G_MEMSET) X(101, G_MEMCPY) X(102, G_STRNCPY) X(103, G_SIN) X(104, G_COS)        \
  X(105, G_ATAN2) X(106, G_SQRT) X(107, G_MATRIX_MULTIPLY) X(108, G_ANGLE_VECTORS)       \
  X(109, G_PERPENDICULAR_VECTOR) X(110, G_FLOOR) X(111, G_CEIL) X(112, G_INT_TO_TEXT)    \
  X(113, G_FLOAT_TO_TEXT)

#define SG_BOTLIB_CALLS(X)                                                              \
  X(200, BOTLIB_SETUP) X(201, BOTLIB_SHUTDOWN) X(202, BOTLIB_VAR_SET)                    \
  X(203, BOTLIB_VAR_GET) X(204, BOTLIB_ADD_GLOBAL_DEFINE) X(205, BOTLIB_START_FRAME)     \
  X(206, BOTLIB_LOAD_MAP) X(207, BOTLIB_UPDATE_ENTITY) X(208, BOTLIB_TEST)               \
  X(209, BOT_SNAPSHOT_ENTITY) X(210, BOT_SERVER_COMMAND) X(211, BOT_USERCMD)

#define SG_NAVIGATION_CALLS(X)                                                          \
  X(300, AAS_ENABLE_ROUTING_AREA) X(301, AAS_BBOX_AREAS) X(302, AAS_AREA_INFO)           \
  X(303, AAS_ENTITY_INFO) X(304, AAS_INITIALIZED) X(305, AAS_PRESENCE_TYPE_BBOX)         \
  X(306, AAS_TIME) X(307, AAS_POINT_AREA_NUM) X(308, AAS_TRACE_AREAS)                    \
  X(309, AAS_POINT_CONTENTS) X(310, AAS_NEXT_MAP_ENTITY)                                 \
  X(311, AAS_ENTITY_VALUE_FOR_KEY) X(312, AAS_ENTITY_VECTOR_FOR_KEY)                     \
  X(313, AAS_ENTITY_FLOAT_FOR_KEY) X(314, AAS_ENTITY_INT_FOR_KEY)                        \
  X(315, AAS_AREA_REACHABILITY) X(316, AAS_TRAVEL_TIME_TO_GOAL_AREA)                     \
  X(317, AAS_SWIMMING) X(318, AAS_PREDICT_CLIENT_MOVEMENT)

#define SG_ACTION_CALLS(X)                                                              \
  X(400, EA_SAY) X(401, EA_SAY_TEAM) X(402, EA_COMMAND) X(403, EA_ACTION)                \
  X(404, EA_INPUT_BIT_20000) X(405, EA_INPUT_BIT_10000) X(406, EA_ATTACK)                \
  X(407, EA_INPUT_BIT_2) X(408, EA_INPUT_BIT_8) X(409, EA_CROUCH) X(410, EA_MOVE_UP)     \
  X(411, EA_INPUT_BIT_100) X(412, EA_MOVE_FORWARD) X(413, EA_INPUT_BIT_800)              \
  X(414, EA_INPUT_BIT_1000) X(415, EA_INPUT_BIT_2000) X(416, EA_SELECT_WEAPON)           \
  X(417, EA_JUMP) X(418, EA_DELAYED_JUMP) X(419, EA_MOVE) X(420, EA_VIEW)                \
  X(421, EA_END_FRAME) X(422, EA_GET_INPUT) X(423, EA_RESET_INPUT)

#define SG_AI_CALLS(X)                                                                  \
  X(500, AI_LOAD_CHARACTER) X(501, AI_FREE_CHARACTER) X(502, AI_CHARACTERISTIC_FLOAT)    \
  X(503, AI_CHARACTERISTIC_BOUNDED_FLOAT) X(504, AI_CHARACTERISTIC_INT)                  \
  X(505, AI_CHARACTERISTIC_BOUNDED_INT) X(506, AI_CHARACTERISTIC_STRING)                 \
  X(507, AI_ALLOC_CHAT_STATE) X(508, AI_FREE_CHAT_STATE)                                 \
  X(509, AI_QUEUE_CONSOLE_MESSAGE) X(510, AI_REMOVE_CONSOLE_MESSAGE)                     \
  X(511, AI_NEXT_CONSOLE_MESSAGE) X(512, AI_NUM_CONSOLE_MESSAGES)                        \
  X(513, AI_INITIAL_CHAT) X(514, AI_REPLY_CHAT) X(515, AI_CHAT_LENGTH)                   \
  X(516, AI_ENTER_CHAT) X(517, AI_STRING_CONTAINS) X(518, AI_FIND_MATCH)                 \
  X(519, AI_MATCH_VARIABLE) X(520, AI_UNIFY_WHITE_SPACE) X(521, AI_REPLACE_SYNONYMS)     \
  X(522, AI_LOAD_CHAT_FILE) X(523, AI_SET_CHAT_GENDER) X(524, AI_SET_CHAT_NAME)          \
  X(525, AI_RESET_GOAL_STATE) X(526, AI_RESET_AVOID_GOALS) X(527, AI_PUSH_GOAL)          \
  X(528, AI_POP_GOAL) X(529, AI_EMPTY_GOAL_STACK) X(530, AI_DUMP_AVOID_GOALS)            \
  X(531, AI_DUMP_GOAL_STACK) X(532, AI_GOAL_NAME) X(533, AI_TOP_GOAL)                    \
  X(534, AI_SECOND_GOAL) X(535, AI_CHOOSE_LONG_TERM_GOAL)                                \
  X(536, AI_CHOOSE_NEARBY_GOAL) X(537, AI_TOUCHING_GOAL)                                 \
  X(538, AI_ITEM_GOAL_VISIBLE_BUT_GONE) X(539, AI_ITEM_GOAL_BY_NAME)                     \
  X(540, AI_AVOID_GOAL_TIME) X(541, AI_INIT_LEVEL_ITEMS)                                 \
  X(542, AI_UPDATE_ENTITY_ITEMS) X(543, AI_LOAD_ITEM_WEIGHTS)                            \
  X(544, AI_FREE_ITEM_WEIGHTS) X(545, AI_SAVE_GOAL_WEIGHTS)                              \
  X(546, AI_ALLOC_GOAL_STATE) X(547, AI_FREE_GOAL_STATE) X(548, AI_RESET_MOVE_STATE)     \
  X(549, AI_MOVE_TO_GOAL) X(550, AI_MOVE_IN_DIRECTION) X(551, AI_RESET_AVOID_REACH)      \
  X(552, AI_RESET_LAST_AVOID_REACH) X(553, AI_REACHABILITY_AREA)                         \
  X(554, AI_MOVEMENT_VIEW_TARGET) X(555, AI_ALLOC_MOVE_STATE)                            \
  X(556, AI_FREE_MOVE_STATE) X(557, AI_INIT_MOVE_STATE)                                  \
  X(558, AI_CHOOSE_BEST_FIGHT_WEAPON) X(559, AI_GET_WEAPON_INFO)                         \
  X(560, AI_LOAD_WEAPON_WEIGHTS) X(561, AI_ALLOC_WEAPON_STATE)                           \
  X(562, AI_FREE_WEAPON_STATE) X(563, AI_RESET_WEAPON_STATE)                             \
  X(564, AI_GENETIC_PARENTS_AND_CHILD) X(565, AI_INTERBREED_GOAL_WEIGHTS)                \
  X(566, AI_MUTATE_GOAL_WEIGHTS) X(567, AI_NEXT_CAMP_SPOT_GOAL)                          \
  X(568, AI_MAP_LOCATION_GOAL) X(569, AI_NUM_INITIAL_CHATS)                              \
  X(570, AI_GET_CHAT_MESSAGE) X(571, AI_REMOVE_FROM_AVOID_GOALS)                         \
  X(572, AI_PREDICT_VISIBLE_POSITION) X(573, AI_SET_AVOID_GOAL_TIME)                     \
  X(574, AI_ADD_AVOID_SPOT) X(575, AAS_ALTERNATIVE_ROUTE_GOALS)                          \
  X(576, AAS_PREDICT_ROUTE) X(577, AAS_POINT_REACHABILITY_AREA_INDEX)                    \
  X(578, SOURCE_LOAD) X(579, SOURCE_FREE) X(580, SOURCE_READ_TOKEN)                      \
  X(581, SOURCE_FILE_AND_LINE)

#define SG_EXTENSION_CALLS(X)                                                           \
  X(700, G_GET_EXTENSION_VALUE)

#define SG_ALL_CALLS(X)                                                                 \
  SG_ENGINE_CALLS(X) SG_MATH_CALLS(X) SG_BOTLIB_CALLS(X) SG_NAVIGATION_CALLS(X)          \
  SG_ACTION_CALLS(X) SG_AI_CALLS(X) SG_EXTENSION_CALLS(X)
// clang-format on

#define SG_CALL_ENUM(number, name) name = number,
typedef enum { SG_ALL_CALLS(SG_CALL_ENUM) SG_LAST_CALL = 700 } gameSyscall_t;
#undef SG_CALL_ENUM

// The number a module learns from the variable "//trap_GetValue".
enum { SG_EXTENSION_CALL = G_GET_EXTENSION_VALUE };

// The key of the extension query and the flag value it answers.
#define SG_EXTENSION_SELF_PORTAL2_KEY "SVF_SELF_PORTAL2_OVP"

// ---- The local calendar time of call 41: nine 32-bit fields ----

typedef struct gameTime_s {
  int32_t tm_sec;
  int32_t tm_min;
  int32_t tm_hour;
  int32_t tm_mday;
  int32_t tm_mon;   // 0..11
  int32_t tm_year;  // years since 1900
  int32_t tm_wday;
  int32_t tm_yday;
  int32_t tm_isdst;
} gameTime_t;
GAME_ABI_ASSERT(sizeof(gameTime_t) == 36);
