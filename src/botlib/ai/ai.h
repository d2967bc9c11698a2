// What the bot library's core calls of the bot intelligence: the set-up and
// shut-down steps of the library's start and stop, the map-load steps, and
// the operations of export slots 22 to 120 in slot order. Pointers are the
// game module's records, which the library fills or reads in place.
#pragma once

#include "botlib/botlib_abi.h"

// ---- Library start and stop ----

// Each set-up answers 0, or the library's result code when it fails.
int BotInputSetUp();
int BotWeaponSetUp();
int BotGoalSetUp();
int BotChatSetUp();
int BotMoveSetUp();
void BotChatShutDown();
void BotMoveShutDown();
void BotGoalShutDown();
void BotWeaponShutDown();
void BotFreeAllWeightConfigs();
// Empties the whole character table without looking at use counts, so a handle obtained before
// this call must not be used after it.
void BotFreeAllCharacters();
void BotInputShutDown();

// ---- Map load ----

// Sorts the map's inline models into elevators, bobbing platforms, doors
// and static models.
void BotClassifyMoverModels();

// ---- Export slots 22 to 120 ----

void BotClientCommand(int, const char *);
void BotSay(int, const char *);
void BotSayTeam(int, const char *);
void BotInputAddFlags(int, int);
void BotInputFlag20000(int);
void BotInputFlag10000(int);
void BotInputAttack(int);
void BotInputFlag2(int);
void BotInputFlag8(int);
void BotInputMoveUp(int);
void BotInputFlag100(int);
void BotInputMoveForward(int);
void BotInputFlag800(int);
void BotInputFlag1000(int);
void BotInputFlag2000(int);
void BotInputCrouch(int);
void BotSelectWeapon(int, int);
void BotInputJump(int);
void BotInputDelayedJump(int);
void BotInputMove(int, void *, float);
void BotInputView(int, void *);
void BotInputEndFrame(int, float);
void BotTakeInput(int, float, void *);
void BotResetInput(int);
// Answers a handle from 1 to 128 that carries one use, or 0 when nothing could be loaded. Skills
// are held to the range 1 to 5, so 0.5 gives the character of skill 1. Pair each non-zero answer
// with one BotReleaseCharacter.
int BotAcquireCharacter(const char *, float);
// Gives back one use of the handle. An unused character normally stays in the table, so that
// acquiring the same name and skill again need not read the file.
void BotReleaseCharacter(int);
// An integer characteristic is converted to float. A bad handle, a bad index, a string or an unset
// entry is reported and answers 0.
float BotCharacteristicAsFloat(int, int);
// Clamps the value to the two bounds, the lower one first in the arguments. A bad handle or bounds
// in the wrong order answer 0, even if 0 lies outside the bounds.
float BotCharacteristicBoundedFloat(int, int, float, float);
// Takes integer and float characteristics alike, and reports a string or an unset entry and
// answers 0 for it.
int BotCharacteristicAsInteger(int, int);
// Clamps like the float form: a stored 7 with the bounds 1 and 5 answers 5.
int BotCharacteristicBoundedInteger(int, int, int, int);
// Copies a string characteristic into the caller's buffer, whose size in bytes is the last
// argument and includes the terminating zero. Numbers are not turned into text.
void BotCharacteristicAsString(int, int, void *, int);
int BotCreateChatState();
void BotDestroyChatState(int);
void BotAppendConsoleMessage(int, int, const char *);
void BotDropConsoleMessage(int, int);
int BotPeekConsoleMessage(int, void *);
int BotConsoleMessageCount(int);
void BotComposeTypeChat(int, const char *, int, const char *, const char *, const char *,
                        const char *, const char *, const char *, const char *, const char *);
int BotCountTypeMessages(int, const char *);
int BotComposeReplyChat(int, const char *, int, int, const char *, const char *, const char *,
                        const char *, const char *, const char *, const char *, const char *);
int BotPendingChatLength(int);
void BotSendPendingChat(int, int, int);
void BotTakePendingChat(int, void *, int);
int BotSubstringIndex(const char *, const char *, int);
int BotMatchMessage(const char *, void *, int);
void BotMatchVariable(void *, int, void *, int);
void BotCollapseSeparators(const char *);
void BotNormalizeSynonyms(const char *, int);
// Arguments are the chat state handle, the file name and the name of a chat in that file. Answers
// 0 on success and 8 on failure. Once the handle and both names are accepted, the state's former
// chat is let go first, so a failed load leaves the state without a chat.
int BotAttachChatFile(int, const char *, const char *);
void BotAssignChatGender(int, int);
void BotAssignChatName(int, const char *, int);
void BotClearGoalState(int);
void BotClearAvoidGoals(int);
void BotDropAvoidGoal(int, int);
void BotGoalPush(int, void *);
void BotGoalPop(int);
void BotGoalStackClear(int);
void BotLogAvoidGoals(int);
void BotLogGoalStack(int);
void BotLevelItemName(int, void *, int);
int BotGoalStackTop(int, void *);
int BotGoalStackSecond(int, void *);
int BotSelectLongTermItem(int, void *, void *, int);
int BotSelectNearbyItem(int, void *, void *, int, void *, float);
int BotInsideGoalBox(void *, void *);
int BotItemGoalVisibleButGone(int, void *, void *, void *);
int BotFindLevelItemGoal(int, const char *, void *);
int BotCampSpotGoalAfter(int, void *);
int BotFindMapLocationGoal(const char *, void *);
float BotAvoidGoalRemaining(int, int);
void BotSetAvoidGoalDuration(int, int, float);
void BotPlaceLevelItems();
void BotTrackEntityItems();
int BotAttachItemWeights(int, const char *);
void BotDetachItemWeights(int);
void BotBreedGoalWeights(int, int, int);
void BotWriteGoalWeights(int, const char *);
void BotMutateGoalWeights(int, float);
int BotCreateGoalState(int);
void BotDestroyGoalState(int);
void BotClearMoveState(int);
void BotFollowRouteToGoal(void *, int, void *, int);
int BotMoveDirection(int, void *, float, int);
void BotClearAvoidReach(int);
void BotClearLastAvoidReach(int);
int BotGroundReachArea(void *, int);
int BotViewTargetAlongRoute(int, void *, int, float, void *);
int BotVisiblePointOnRoute(void *, int, void *, int, void *);
int BotCreateMoveState();
void BotDestroyMoveState(int);
void BotPrepareMoveState(int, void *);
void BotPlaceAvoidSpot(int, void *, float, int);
int BotPickFightWeapon(int, void *);
void BotCopyWeaponInfo(int, int, void *);
int BotAttachWeaponWeights(int, const char *);
int BotCreateWeaponState();
void BotDestroyWeaponState(int);
void BotClearWeaponState(int);
int GeneticParentsAndChildSelection(int, void *, void *, void *, void *);
