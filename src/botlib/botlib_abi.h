/* The bot library's records that game modules read or write in their own
 * memory. Plain C as well as C++: the library and the native test modules
 * are built against this header alone, so both see the same layout. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/game_abi.h"
#include "core/module_abi.h"

/* ---- The entity state a game module hands in each frame: 112 bytes ---- */

typedef struct botEntityUpdate_s {
  int32_t type;
  int32_t flags;
  float origin[3];
  float angles[3];
  float oldOrigin[3];
  float mins[3];
  float maxs[3];
  int32_t groundEnt;
  int32_t solid; /* 2 a box, 3 an inline map model */
  int32_t modelindex;
  int32_t modelindex2;
  int32_t frame;
  int32_t event;
  int32_t eventParm;
  int32_t powerups;
  int32_t weapon;
  int32_t legsAnim;
  int32_t torsoAnim;
} botEntityUpdate_t;

GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, type) == 0);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, flags) == 4);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, origin) == 8);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, angles) == 20);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, oldOrigin) == 32);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, mins) == 44);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, maxs) == 56);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, groundEnt) == 68);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, solid) == 72);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, modelindex) == 76);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, frame) == 84);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, eventParm) == 92);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, weapon) == 100);
GAME_ABI_ASSERT(offsetof(botEntityUpdate_t, torsoAnim) == 108);
GAME_ABI_ASSERT(sizeof(botEntityUpdate_t) == 112);

/* ---- A script token as a game module reads it: 1040 bytes ---- */

typedef struct moduleScriptToken_s {
  int32_t type;     /* 1 string, 2 literal, 3 number, 4 name, 5 punctuation */
  int32_t subtype;  /* number kind flags, a name's length, a punctuation number */
  int32_t intvalue; /* the low 32 bits of a number's value */
  float floatvalue;
  char string[1024]; /* a string's double quotes stripped */
} moduleScriptToken_t;

GAME_ABI_ASSERT(offsetof(moduleScriptToken_t, type) == 0);
GAME_ABI_ASSERT(offsetof(moduleScriptToken_t, subtype) == 4);
GAME_ABI_ASSERT(offsetof(moduleScriptToken_t, intvalue) == 8);
GAME_ABI_ASSERT(offsetof(moduleScriptToken_t, floatvalue) == 12);
GAME_ABI_ASSERT(offsetof(moduleScriptToken_t, string) == 16);
GAME_ABI_ASSERT(sizeof(moduleScriptToken_t) == MODULE_TOKEN_RECORD_SIZE);

/* ---- The navigation's view of one entity: 140 bytes ---- */

typedef struct navEntityInfo_s {
  int32_t valid; /* updated since the last frame step */
  int32_t type;
  int32_t flags;
  float updateTime; /* the navigation clock at the last update */
  float updateInterval;
  int32_t number;
  float origin[3];
  float angles[3];
  float oldOrigin[3];
  float lastVisibleOrigin[3]; /* the origin before the last update */
  float mins[3];
  float maxs[3];
  int32_t groundEnt;
  int32_t solid;
  int32_t modelindex;
  int32_t modelindex2;
  int32_t frame;
  int32_t event;
  int32_t eventParm;
  int32_t powerups;
  int32_t weapon;
  int32_t legsAnim;
  int32_t torsoAnim;
} navEntityInfo_t;

GAME_ABI_ASSERT(offsetof(navEntityInfo_t, updateTime) == 12);
GAME_ABI_ASSERT(offsetof(navEntityInfo_t, number) == 20);
GAME_ABI_ASSERT(offsetof(navEntityInfo_t, origin) == 24);
GAME_ABI_ASSERT(offsetof(navEntityInfo_t, lastVisibleOrigin) == 60);
GAME_ABI_ASSERT(offsetof(navEntityInfo_t, mins) == 72);
GAME_ABI_ASSERT(offsetof(navEntityInfo_t, groundEnt) == 96);
GAME_ABI_ASSERT(offsetof(navEntityInfo_t, torsoAnim) == 136);
GAME_ABI_ASSERT(sizeof(navEntityInfo_t) == 140);

/* ---- An area as the game module asks for it: 52 bytes ---- */

typedef struct navAreaInfo_s {
  int32_t contents;
  int32_t flags;
  int32_t presencetype;
  int32_t cluster;
  float mins[3];
  float maxs[3];
  float center[3];
} navAreaInfo_t;

GAME_ABI_ASSERT(offsetof(navAreaInfo_t, mins) == 16);
GAME_ABI_ASSERT(offsetof(navAreaInfo_t, center) == 40);
GAME_ABI_ASSERT(sizeof(navAreaInfo_t) == 52);

/* ---- A bot's input for one frame, as the game module takes it: 40 bytes ---- */

typedef struct actioninput_s {
  float thinktime;
  float dir[3]; /* the direction to move in */
  float speed;  /* -400 to 400 */
  float viewangles[3];
  uint32_t actionflags;
  int32_t weapon;
} actioninput_t;

GAME_ABI_ASSERT(offsetof(actioninput_t, thinktime) == 0);
GAME_ABI_ASSERT(offsetof(actioninput_t, dir) == 4);
GAME_ABI_ASSERT(offsetof(actioninput_t, speed) == 16);
GAME_ABI_ASSERT(offsetof(actioninput_t, viewangles) == 20);
GAME_ABI_ASSERT(offsetof(actioninput_t, actionflags) == 32);
GAME_ABI_ASSERT(offsetof(actioninput_t, weapon) == 36);
GAME_ABI_ASSERT(sizeof(actioninput_t) == 40);

/* ---- A route prediction: 36 bytes ---- */

typedef struct navRoutePrediction_s {
  float endpos[3];
  int32_t endarea;
  int32_t stopevent; /* 1 no route, 2 a travel flag, 4 contents, 8 the stop area */
  int32_t endcontents;
  int32_t endtravelflags;
  int32_t numareas; /* not written */
  int32_t time;     /* hundredths of a second */
} navRoutePrediction_t;

GAME_ABI_ASSERT(offsetof(navRoutePrediction_t, endarea) == 12);
GAME_ABI_ASSERT(offsetof(navRoutePrediction_t, endtravelflags) == 24);
GAME_ABI_ASSERT(offsetof(navRoutePrediction_t, time) == 32);
GAME_ABI_ASSERT(sizeof(navRoutePrediction_t) == 36);

/* ---- An intermediate goal on another route: 24 bytes ---- */

typedef struct navAltRouteGoal_s {
  float origin[3]; /* the area's centre */
  int32_t areanum;
  uint16_t starttraveltime;
  uint16_t goaltraveltime;
  uint16_t extratraveltime; /* over the direct route, kept to 16 bits */
  uint16_t padding;
} navAltRouteGoal_t;

GAME_ABI_ASSERT(offsetof(navAltRouteGoal_t, areanum) == 12);
GAME_ABI_ASSERT(offsetof(navAltRouteGoal_t, starttraveltime) == 16);
GAME_ABI_ASSERT(offsetof(navAltRouteGoal_t, goaltraveltime) == 18);
GAME_ABI_ASSERT(offsetof(navAltRouteGoal_t, extratraveltime) == 20);
GAME_ABI_ASSERT(sizeof(navAltRouteGoal_t) == 24);

/* ---- A projectile of the weapon configuration: 208 bytes ---- */

typedef struct projectileinfo_s {
  char name[80];
  char model[80];
  int32_t flags;
  float gravity;
  int32_t damage;
  float radius;
  int32_t visdamage;
  int32_t damagetype;
  int32_t healthinc;
  float push;
  float detonation;
  float bounce;
  float bouncefric;
  float bouncestop;
} projectileinfo_t;

GAME_ABI_ASSERT(offsetof(projectileinfo_t, model) == 80);
GAME_ABI_ASSERT(offsetof(projectileinfo_t, flags) == 160);
GAME_ABI_ASSERT(offsetof(projectileinfo_t, healthinc) == 184);
GAME_ABI_ASSERT(offsetof(projectileinfo_t, bouncestop) == 204);
GAME_ABI_ASSERT(sizeof(projectileinfo_t) == 208);

/* ---- A weapon of the weapon configuration, as the module copies it: 552 bytes ---- */

typedef struct weaponinfo_s {
  int32_t valid; /* 1 when the file defined this number */
  int32_t number;
  char name[80];
  char model[80];
  int32_t level;
  int32_t weaponindex;
  int32_t flags;
  char projectile[80];
  int32_t numprojectiles;
  float hspread;
  float vspread;
  float speed;
  float acceleration;
  float recoil[3];
  float offset[3];
  float angleoffset[3];
  float extrazvelocity;
  int32_t ammoamount;
  int32_t ammoindex;
  float activate;
  float reload;
  float spinup;
  float spindown;
  projectileinfo_t proj; /* a copy of the projectile it fires */
} weaponinfo_t;

GAME_ABI_ASSERT(offsetof(weaponinfo_t, name) == 8);
GAME_ABI_ASSERT(offsetof(weaponinfo_t, model) == 88);
GAME_ABI_ASSERT(offsetof(weaponinfo_t, level) == 168);
GAME_ABI_ASSERT(offsetof(weaponinfo_t, projectile) == 180);
GAME_ABI_ASSERT(offsetof(weaponinfo_t, numprojectiles) == 260);
GAME_ABI_ASSERT(offsetof(weaponinfo_t, recoil) == 280);
GAME_ABI_ASSERT(offsetof(weaponinfo_t, extrazvelocity) == 316);
GAME_ABI_ASSERT(offsetof(weaponinfo_t, spindown) == 340);
GAME_ABI_ASSERT(offsetof(weaponinfo_t, proj) == 344);
GAME_ABI_ASSERT(sizeof(weaponinfo_t) == 552);

/* ---- A matched console message and its variables: 328 bytes ---- */

typedef struct matchvariable_s {
  int8_t offset; /* top bit set: the variable is unset */
  uint8_t padding[3];
  int32_t length;
} matchvariable_t;

typedef struct matchresult_s {
  char text[256];
  int32_t type;
  int32_t subtype;
  matchvariable_t variables[8];
} matchresult_t;

GAME_ABI_ASSERT(sizeof(matchvariable_t) == 8);
GAME_ABI_ASSERT(offsetof(matchresult_t, type) == 256);
GAME_ABI_ASSERT(offsetof(matchresult_t, subtype) == 260);
GAME_ABI_ASSERT(offsetof(matchresult_t, variables) == 264);
GAME_ABI_ASSERT(sizeof(matchresult_t) == 328);

/* ---- A queued console message as the game module peeks it: 268 bytes ---- */

typedef struct botConsoleMessage_s {
  int32_t handle; /* 1..8192 per chat state */
  float time;     /* library time when it was queued */
  int32_t type;   /* the game module's message type */
  char text[256];
} botConsoleMessage_t;

GAME_ABI_ASSERT(offsetof(botConsoleMessage_t, time) == 4);
GAME_ABI_ASSERT(offsetof(botConsoleMessage_t, type) == 8);
GAME_ABI_ASSERT(offsetof(botConsoleMessage_t, text) == 12);
GAME_ABI_ASSERT(sizeof(botConsoleMessage_t) == 268);

/* ---- A goal shared by goals, movement and the game module: 56 bytes ---- */

typedef struct botgoal_s {
  float origin[3]; /* the point to reach */
  int32_t areanum; /* navigation area of the point */
  float mins[3];   /* goal box corners, relative to the origin */
  float maxs[3];
  int32_t entitynum; /* world entity of the goal, 0 when none */
  int32_t number;    /* level item number, 0 when no level item */
  int32_t flags;     /* 1 item, 2 roam spot, 4 dropped item */
  int32_t iteminfo;  /* index of the item kind in the item configuration */
} botgoal_t;

GAME_ABI_ASSERT(offsetof(botgoal_t, areanum) == 12);
GAME_ABI_ASSERT(offsetof(botgoal_t, mins) == 16);
GAME_ABI_ASSERT(offsetof(botgoal_t, maxs) == 28);
GAME_ABI_ASSERT(offsetof(botgoal_t, entitynum) == 40);
GAME_ABI_ASSERT(offsetof(botgoal_t, number) == 44);
GAME_ABI_ASSERT(offsetof(botgoal_t, flags) == 48);
GAME_ABI_ASSERT(offsetof(botgoal_t, iteminfo) == 52);
GAME_ABI_ASSERT(sizeof(botgoal_t) == 56);
/* ---- Movement: the frame's input and the result of a step ---- */

/* What the game hands to the movement each frame: 68 bytes. */
typedef struct moveinit_s {
  float origin[3];
  float velocity[3];
  float viewoffset[3];
  int32_t entitynum;
  int32_t client;
  float thinktime;
  int32_t presencetype; /* 2 normal, 4 crouch */
  float viewangles[3];
  int32_t flags; /* move flags 0x2, 0x10, 0x20, 0x40 and 0x200 */
} moveinit_t;

GAME_ABI_ASSERT(offsetof(moveinit_t, velocity) == 12);
GAME_ABI_ASSERT(offsetof(moveinit_t, viewoffset) == 24);
GAME_ABI_ASSERT(offsetof(moveinit_t, entitynum) == 36);
GAME_ABI_ASSERT(offsetof(moveinit_t, client) == 40);
GAME_ABI_ASSERT(offsetof(moveinit_t, thinktime) == 44);
GAME_ABI_ASSERT(offsetof(moveinit_t, presencetype) == 48);
GAME_ABI_ASSERT(offsetof(moveinit_t, viewangles) == 52);
GAME_ABI_ASSERT(offsetof(moveinit_t, flags) == 64);
GAME_ABI_ASSERT(sizeof(moveinit_t) == 68);

/* One movement step's result, written into the game's memory: 52 bytes. */
typedef struct moveresult_s {
  int32_t failure;
  int32_t type; /* 1 elevator up, 2 bobbing platform away, 8 in no reachability area */
  int32_t blocked;
  int32_t blockentity;
  int32_t traveltype; /* with its team bits */
  int32_t flags;
  int32_t weapon;
  float movedir[3];
  float ideal_viewangles[3];
} moveresult_t;

GAME_ABI_ASSERT(offsetof(moveresult_t, type) == 4);
GAME_ABI_ASSERT(offsetof(moveresult_t, blockentity) == 12);
GAME_ABI_ASSERT(offsetof(moveresult_t, traveltype) == 16);
GAME_ABI_ASSERT(offsetof(moveresult_t, flags) == 20);
GAME_ABI_ASSERT(offsetof(moveresult_t, weapon) == 24);
GAME_ABI_ASSERT(offsetof(moveresult_t, movedir) == 28);
GAME_ABI_ASSERT(offsetof(moveresult_t, ideal_viewangles) == 40);
GAME_ABI_ASSERT(sizeof(moveresult_t) == 52);
