// The export table: each slot unpacks the words the engine passes, in the
// operation's own order, into the types of the operation it calls.
#include <cstring>
#include <type_traits>
#include <utility>

#include "botlib/aas.h"
#include "botlib/ai/ai.h"
#include "botlib/bl_source.h"
#include "botlib/botlib_local.h"

namespace {

// Integers and pointers travel as words, floats as their 32-bit patterns.
template <typename T>
T Unpack(intptr_t word) {
  // The float is rebuilt from the low 32 bits of its word: 0x3F800000 gives 1.0f. The plain
  // conversion at the end would turn the same word into 1065353216.0f. memcpy moves the bits
  // without the undefined behaviour of reading an integer through a float pointer.
  if constexpr (std::is_same_v<T, float>) {
    uint32_t bits = uint32_t(word);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(word);
  } else {
    // Integers, enums and bool end here. A narrower integer keeps the low bits, so a 32-bit int
    // still gets -1 from a sign-extended word, while bool becomes true for any word other than 0.
    return T(word);
  }
}

// The mirror of Unpack for results: the caller gets a float as its bit pattern and must turn it
// back itself, so 1.0f returns as 0x3F800000 and not as 1.
template <typename R>
intptr_t Pack(R result) {
  if constexpr (std::is_same_v<R, float>) {
    // The unsigned type matters where a word has 64 bits: the pattern widens with zeros, so -1.0f
    // returns as 0xBF800000 with a clear upper half. A negative integer result takes the other
    // branch and is sign-extended.
    uint32_t bits;
    memcpy(&bits, &result, sizeof(bits));
    return intptr_t(bits);
  } else {
    return intptr_t(result);
  }
}

template <auto Fn, typename R, typename... A, size_t... I>
intptr_t Invoke(R (*)(A...), const intptr_t *args, std::index_sequence<I...>) {
  // An operation with more parameters than BOTLIB_MAX_ARGS stops the build here, so the limit must
  // grow before such an operation can enter the table.
  static_assert(sizeof...(A) <= BOTLIB_MAX_ARGS);
  // A void call has no value to hand to Pack, so it needs its own branch. The caller sees 0 for
  // it, the same word that an integer result of 0 gives.
  if constexpr (std::is_void_v<R>) {
    Fn(Unpack<A>(args[I])...);
    return 0;
  } else {
    return Pack(Fn(Unpack<A>(args[I])...));
  }
}

// Counts parameters at compile time from the pointer's type; nothing is called. Op needs the
// number as a constant, since it becomes the length of an index sequence.
template <typename R, typename... A>
constexpr size_t Arity(R (*)(A...)) {
  return sizeof...(A);
}

// Each Fn makes a separate function with the one signature the table needs, whatever the
// operation's own parameters are. The number of words is neither passed nor checked at run time:
// args must hold at least as many as Fn has parameters.
template <auto Fn>
intptr_t Op(const intptr_t *args) {
  // For three parameters the sequence is 0, 1, 2, which Invoke uses as indexes into args.
  return Invoke<Fn>(Fn, args, std::make_index_sequence<Arity(Fn)>{});
}

// The position in this list is the slot number; the numbers at the right are only notes. An entry
// put in or taken out in the middle moves the later operations to other slots, so callers using
// fixed numbers would reach the wrong one. Too many entries fail to compile, but too few leave
// null slots at the end. Since the wrappers follow the C++ signatures, changing an operation's
// parameters also changes how its words are read, with no error here.
constexpr botLibOperation_t OPERATIONS[BOTLIB_EXPORT_SLOTS] = {
    Op<AAS_EntityInfo>,                   // 0
    Op<AAS_IsReady>,                      // 1
    Op<AAS_PresenceTypeBoundingBox>,      // 2
    Op<AAS_NavClock>,                     // 3
    Op<AAS_PointAreaNum>,                 // 4
    Op<AAS_ReachAreaIndexAt>,             // 5
    Op<AAS_TraceAreas>,                   // 6
    Op<AAS_AreasTouchingBox>,             // 7
    Op<AAS_AreaInfo>,                     // 8
    Op<AAS_WorldContentsAt>,              // 9
    Op<AAS_MapEntityAfter>,               // 10
    Op<AAS_MapEntityKeyString>,           // 11
    Op<AAS_MapEntityKeyVector>,           // 12
    Op<AAS_MapEntityKeyFloat>,            // 13
    Op<AAS_MapEntityKeyInt>,              // 14
    Op<AAS_AreaReachability>,             // 15
    Op<AAS_RouteTimeToArea>,              // 16
    Op<AAS_EnableRoutingArea>,            // 17
    Op<AAS_FollowRoute>,                  // 18
    Op<AAS_FindDetourAreas>,              // 19
    Op<AAS_InLiquid>,                     // 20
    Op<AAS_SimulateMovement>,             // 21
    Op<BotClientCommand>,                 // 22
    Op<BotSay>,                           // 23
    Op<BotSayTeam>,                       // 24
    Op<BotInputAddFlags>,                 // 25
    Op<BotInputFlag20000>,                // 26
    Op<BotInputFlag10000>,                // 27
    Op<BotInputAttack>,                   // 28
    Op<BotInputFlag2>,                    // 29
    Op<BotInputFlag8>,                    // 30
    Op<BotInputMoveUp>,                   // 31
    Op<BotInputFlag100>,                  // 32
    Op<BotInputMoveForward>,              // 33
    Op<BotInputFlag800>,                  // 34
    Op<BotInputFlag1000>,                 // 35
    Op<BotInputFlag2000>,                 // 36
    Op<BotInputCrouch>,                   // 37
    Op<BotSelectWeapon>,                  // 38
    Op<BotInputJump>,                     // 39
    Op<BotInputDelayedJump>,              // 40
    Op<BotInputMove>,                     // 41
    Op<BotInputView>,                     // 42
    Op<BotInputEndFrame>,                 // 43
    Op<BotTakeInput>,                     // 44
    Op<BotResetInput>,                    // 45
    Op<BotAcquireCharacter>,              // 46
    Op<BotReleaseCharacter>,              // 47
    Op<BotCharacteristicAsFloat>,         // 48
    Op<BotCharacteristicBoundedFloat>,    // 49
    Op<BotCharacteristicAsInteger>,       // 50
    Op<BotCharacteristicBoundedInteger>,  // 51
    Op<BotCharacteristicAsString>,        // 52
    Op<BotCreateChatState>,               // 53
    Op<BotDestroyChatState>,              // 54
    Op<BotAppendConsoleMessage>,          // 55
    Op<BotDropConsoleMessage>,            // 56
    Op<BotPeekConsoleMessage>,            // 57
    Op<BotConsoleMessageCount>,           // 58
    Op<BotComposeTypeChat>,               // 59
    Op<BotCountTypeMessages>,             // 60
    Op<BotComposeReplyChat>,              // 61
    Op<BotPendingChatLength>,             // 62
    Op<BotSendPendingChat>,               // 63
    Op<BotTakePendingChat>,               // 64
    Op<BotSubstringIndex>,                // 65
    Op<BotMatchMessage>,                  // 66
    Op<BotMatchVariable>,                 // 67
    Op<BotCollapseSeparators>,            // 68
    Op<BotNormalizeSynonyms>,             // 69
    Op<BotAttachChatFile>,                // 70
    Op<BotAssignChatGender>,              // 71
    Op<BotAssignChatName>,                // 72
    Op<BotClearGoalState>,                // 73
    Op<BotClearAvoidGoals>,               // 74
    Op<BotDropAvoidGoal>,                 // 75
    Op<BotGoalPush>,                      // 76
    Op<BotGoalPop>,                       // 77
    Op<BotGoalStackClear>,                // 78
    Op<BotLogAvoidGoals>,                 // 79
    Op<BotLogGoalStack>,                  // 80
    Op<BotLevelItemName>,                 // 81
    Op<BotGoalStackTop>,                  // 82
    Op<BotGoalStackSecond>,               // 83
    Op<BotSelectLongTermItem>,            // 84
    Op<BotSelectNearbyItem>,              // 85
    Op<BotInsideGoalBox>,                 // 86
    Op<BotItemGoalVisibleButGone>,        // 87
    Op<BotFindLevelItemGoal>,             // 88
    Op<BotCampSpotGoalAfter>,             // 89
    Op<BotFindMapLocationGoal>,           // 90
    Op<BotAvoidGoalRemaining>,            // 91
    Op<BotSetAvoidGoalDuration>,          // 92
    Op<BotPlaceLevelItems>,               // 93
    Op<BotTrackEntityItems>,              // 94
    Op<BotAttachItemWeights>,             // 95
    Op<BotDetachItemWeights>,             // 96
    Op<BotBreedGoalWeights>,              // 97
    Op<BotWriteGoalWeights>,              // 98
    Op<BotMutateGoalWeights>,             // 99
    Op<BotCreateGoalState>,               // 100
    Op<BotDestroyGoalState>,              // 101
    Op<BotClearMoveState>,                // 102
    Op<BotFollowRouteToGoal>,             // 103
    Op<BotMoveDirection>,                 // 104
    Op<BotClearAvoidReach>,               // 105
    Op<BotClearLastAvoidReach>,           // 106
    Op<BotGroundReachArea>,               // 107
    Op<BotViewTargetAlongRoute>,          // 108
    Op<BotVisiblePointOnRoute>,           // 109
    Op<BotCreateMoveState>,               // 110
    Op<BotDestroyMoveState>,              // 111
    Op<BotPrepareMoveState>,              // 112
    Op<BotPlaceAvoidSpot>,                // 113
    Op<BotPickFightWeapon>,               // 114
    Op<BotCopyWeaponInfo>,                // 115
    Op<BotAttachWeaponWeights>,           // 116
    Op<BotCreateWeaponState>,             // 117
    Op<BotDestroyWeaponState>,            // 118
    Op<BotClearWeaponState>,              // 119
    Op<GeneticParentsAndChildSelection>,  // 120
    Op<BotLib_Start>,                     // 121
    Op<BotLib_Stop>,                      // 122
    Op<BotLib_StoreSetting>,              // 123
    Op<BotLib_ReadSetting>,               // 124
    Op<Source_AddGlobalMacro>,            // 125
    Op<Source_OpenHandle>,                // 126
    Op<Source_CloseHandle>,               // 127
    Op<Source_ReadHandleToken>,           // 128
    Op<Source_HandlePosition>,            // 129
    Op<BotStartFrame>,                    // 130
    Op<BotLoadMap>,                       // 131
    Op<BotUpdateEntity>,                  // 132
    Op<BotLib_DebugTest>,                 // 133
};

}  // namespace

// Copies all BOTLIB_EXPORT_SLOTS entries into the caller's table, which must not be null. Calls
// made through it then go straight to the Op wrappers.
void BotLib_FillExports(botLibraryExports_t *table) {
  for (int i = 0; i < BOTLIB_EXPORT_SLOTS; ++i) table->slots[i] = OPERATIONS[i];
}
