// Stand-ins for the bot intelligence: every set-up succeeds and every
// operation does nothing and answers 0.
#include "botlib/ai/ai.h"

int BotGoalSetUp() { return 0; }
int BotMoveSetUp() { return 0; }
void BotMoveShutDown() {}
void BotGoalShutDown() {}
void BotClassifyMoverModels() {}

void BotClearGoalState(int) {}
void BotClearAvoidGoals(int) {}
void BotDropAvoidGoal(int, int) {}
void BotGoalPush(int, void *) {}
void BotGoalPop(int) {}
void BotGoalStackClear(int) {}
void BotLogAvoidGoals(int) {}
void BotLogGoalStack(int) {}
void BotLevelItemName(int, void *, int) {}
int BotGoalStackTop(int, void *) { return 0; }
int BotGoalStackSecond(int, void *) { return 0; }
int BotSelectLongTermItem(int, void *, void *, int) { return 0; }
int BotSelectNearbyItem(int, void *, void *, int, void *, float) { return 0; }
int BotInsideGoalBox(void *, void *) { return 0; }
int BotItemGoalVisibleButGone(int, void *, void *, void *) { return 0; }
int BotFindLevelItemGoal(int, const char *, void *) { return 0; }
int BotCampSpotGoalAfter(int, void *) { return 0; }
int BotFindMapLocationGoal(const char *, void *) { return 0; }
float BotAvoidGoalRemaining(int, int) { return 0; }
void BotSetAvoidGoalDuration(int, int, float) {}
void BotPlaceLevelItems() {}
void BotTrackEntityItems() {}
int BotAttachItemWeights(int, const char *) { return 0; }
void BotDetachItemWeights(int) {}
void BotBreedGoalWeights(int, int, int) {}
void BotWriteGoalWeights(int, const char *) {}
void BotMutateGoalWeights(int, float) {}
int BotCreateGoalState(int) { return 0; }
void BotDestroyGoalState(int) {}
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
