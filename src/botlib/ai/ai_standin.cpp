// Stand-ins for the bot intelligence: every set-up succeeds and every
// operation does nothing and answers 0.
#include "botlib/ai/ai.h"

int BotMoveSetUp() { return 0; }
void BotMoveShutDown() {}
void BotClassifyMoverModels() {}

int BotSelectLongTermItem(int, void *, void *, int) { return 0; }
int BotSelectNearbyItem(int, void *, void *, int, void *, float) { return 0; }
void BotClearMoveState(int) {}
void BotFollowRouteToGoal(void *, int, void *, int) {}
int BotMoveDirection(int, void *, float, int) { return 0; }
void BotClearAvoidReach(int) {}
void BotClearLastAvoidReach(int) {}
int BotGroundReachArea(void *, int) { return 0; }
int BotViewTargetAlongRoute(int, void *, int, float, void *) { return 0; }
int BotVisiblePointOnRoute(void *, int, void *, int, void *) { return 0; }
int BotCreateMoveState() { return 0; }
void BotDestroyMoveState(int) {}
void BotPrepareMoveState(int, void *) {}
void BotPlaceAvoidSpot(int, void *, float, int) {}
int GeneticParentsAndChildSelection(int, void *, void *, void *, void *) { return 0; }
