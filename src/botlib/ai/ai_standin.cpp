// Stand-ins for the bot intelligence: every set-up succeeds and every
// operation does nothing and answers 0.
#include "botlib/ai/ai_local.h"

int BotSelectLongTermItem(int, void *, void *, int) { return 0; }
int BotSelectNearbyItem(int, void *, void *, int, void *, float) { return 0; }
int BotMoveDirection(int, void *, float, int) { return 0; }
int BotGroundReachArea(void *, int) { return 0; }
int BotViewTargetAlongRoute(int, void *, int, float, void *) { return 0; }
int BotVisiblePointOnRoute(void *, int, void *, int, void *) { return 0; }
int GeneticParentsAndChildSelection(int, void *, void *, void *, void *) { return 0; }

// The mover, grapple and weapon-jump moves: the cleared result, and no
// grapple to release.
moveresult_t BotRunReachElevator(movestate_t *, const navReach_t *) { return {}; }
moveresult_t BotEndReachElevator(movestate_t *, const navReach_t *) { return {}; }
moveresult_t BotRunReachFuncBob(movestate_t *, const navReach_t *) { return {}; }
moveresult_t BotEndReachFuncBob(movestate_t *, const navReach_t *) { return {}; }
moveresult_t BotRunReachGrapple(movestate_t *, const navReach_t *) { return {}; }
moveresult_t BotRunReachRocketJump(movestate_t *, const navReach_t *) { return {}; }
moveresult_t BotRunReachBfgJump(movestate_t *, const navReach_t *) { return {}; }
moveresult_t BotEndReachWeaponJump(movestate_t *, const navReach_t *) { return {}; }
void BotReleaseGrapple(movestate_t *) {}
