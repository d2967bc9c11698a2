// Records that game modules see with exactly this layout: the user command,
// the entity state and the player state. The network codes them as deltas;
// the server and the client copy them to and from module memory whole.
// Plain C as well as C++: the test modules are built from C.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define GAME_ABI_ASSERT(cond) static_assert(cond, #cond)
#else
#define GAME_ABI_ASSERT(cond) _Static_assert(cond, #cond)
#endif

enum {
  GENTITYNUM_BITS = 10,                  // bits of an entity number
  MAX_GENTITIES = 1 << GENTITYNUM_BITS,  // 1024 entity numbers
  ENTITYNUM_NONE = MAX_GENTITIES - 1,    // a removed entity; no entity
  ENTITYNUM_WORLD = MAX_GENTITIES - 2,   // the world map itself
  MAX_STATS = 16,
  MAX_PERSISTANT = 16,
  MAX_POWERUPS = 16,
  MAX_WEAPONS = 16,
  MAX_PS_EVENTS = 2
};

// One input sample of a player.
typedef struct usercmd_s {
  int32_t serverTime;
  int32_t angles[3];  // 65536ths of a turn
  int32_t buttons;
  uint8_t weapon;
  int8_t forwardMove;
  int8_t rightMove;
  int8_t upMove;
} usercmd_t;

// A trajectory inside an entity state.
typedef struct motionPath_s {
  int32_t trType;
  int32_t trTime;
  int32_t trDuration;
  float trBase[3];
  float trDelta[3];
} motionPath_t;

typedef struct entityState_s {
  int32_t number;  // 0 .. MAX_GENTITIES - 1
  int32_t eType;
  int32_t eFlags;
  motionPath_t pos;
  motionPath_t apos;
  int32_t time;
  int32_t time2;
  float origin[3];
  float origin2[3];
  float angles[3];
  float angles2[3];
  int32_t otherEntityNum;
  int32_t otherEntityNum2;
  int32_t groundEntityNum;
  int32_t constantLight;
  int32_t loopSound;
  int32_t modelindex;
  int32_t modelindex2;
  int32_t clientNum;
  int32_t frame;
  int32_t solid;
  int32_t event;
  int32_t eventParm;
  int32_t powerups;
  int32_t weapon;
  int32_t legsAnim;
  int32_t torsoAnim;
  int32_t generic1;
} entityState_t;

typedef struct playerState_s {
  int32_t commandTime;
  int32_t pm_type;
  int32_t bobCycle;
  int32_t pm_flags;
  int32_t pm_time;
  float origin[3];
  float velocity[3];
  int32_t weaponTime;
  int32_t gravity;
  int32_t speed;
  int32_t delta_angles[3];
  int32_t groundEntityNum;
  int32_t legsTimer;
  int32_t legsAnim;
  int32_t torsoTimer;
  int32_t torsoAnim;
  int32_t movementDir;
  float grapplePoint[3];
  int32_t eFlags;
  int32_t eventSequence;
  int32_t events[MAX_PS_EVENTS];
  int32_t eventParms[MAX_PS_EVENTS];
  int32_t externalEvent;
  int32_t externalEventParm;
  int32_t localOnly0;  // never sent: the receiver keeps its base's value
  int32_t clientNum;
  int32_t weapon;
  int32_t weaponstate;
  float viewangles[3];
  int32_t viewheight;
  int32_t damageEvent;
  int32_t damageYaw;
  int32_t damagePitch;
  int32_t damageCount;
  int32_t stats[MAX_STATS];
  int32_t persistant[MAX_PERSISTANT];
  int32_t powerups[MAX_POWERUPS];
  int32_t ammo[MAX_WEAPONS];
  int32_t generic1;
  int32_t loopSound;
  int32_t jumppad_ent;
  int32_t localOnly[4];  // never sent: the receiver keeps its base's value
} playerState_t;

GAME_ABI_ASSERT(sizeof(usercmd_t) == 24);
GAME_ABI_ASSERT(offsetof(usercmd_t, buttons) == 16);
GAME_ABI_ASSERT(offsetof(usercmd_t, weapon) == 20);
GAME_ABI_ASSERT(offsetof(usercmd_t, upMove) == 23);

GAME_ABI_ASSERT(sizeof(motionPath_t) == 36);
GAME_ABI_ASSERT(sizeof(entityState_t) == 208);
GAME_ABI_ASSERT(offsetof(entityState_t, pos) == 12);
GAME_ABI_ASSERT(offsetof(entityState_t, apos) == 48);
GAME_ABI_ASSERT(offsetof(entityState_t, time) == 84);
GAME_ABI_ASSERT(offsetof(entityState_t, origin) == 92);
GAME_ABI_ASSERT(offsetof(entityState_t, angles2) == 128);
GAME_ABI_ASSERT(offsetof(entityState_t, otherEntityNum) == 140);
GAME_ABI_ASSERT(offsetof(entityState_t, frame) == 172);
GAME_ABI_ASSERT(offsetof(entityState_t, generic1) == 204);

GAME_ABI_ASSERT(sizeof(playerState_t) == 468);
GAME_ABI_ASSERT(offsetof(playerState_t, origin) == 20);
GAME_ABI_ASSERT(offsetof(playerState_t, delta_angles) == 56);
GAME_ABI_ASSERT(offsetof(playerState_t, grapplePoint) == 92);
GAME_ABI_ASSERT(offsetof(playerState_t, eventSequence) == 108);
GAME_ABI_ASSERT(offsetof(playerState_t, clientNum) == 140);
GAME_ABI_ASSERT(offsetof(playerState_t, viewangles) == 152);
GAME_ABI_ASSERT(offsetof(playerState_t, stats) == 184);
GAME_ABI_ASSERT(offsetof(playerState_t, powerups) == 312);
GAME_ABI_ASSERT(offsetof(playerState_t, ammo) == 376);
GAME_ABI_ASSERT(offsetof(playerState_t, generic1) == 440);
GAME_ABI_ASSERT(offsetof(playerState_t, localOnly) == 452);
