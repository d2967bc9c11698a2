// Goal states: per bot, its item weights with a table from item kind to
// weight, a small stack of goals, and the level items it avoids until they
// are back.
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"

namespace {

// Keeps a fixed table of states, reached by handles that start at 1 so that 0 can report failure.
// A state joins weights read from a file, a goal stack that is empty at top 0, and avoid entries
// in parallel arrays with a hash over their item numbers. Avoid entries end by the navigation
// clock: an expired one keeps its number and its hash slot until BotPutAvoidGoal reuses it.
// Numbers and hash have to change together, which is why only BotPutAvoidGoal and
// BotClearAvoidGoals write them.
constexpr float DEFAULT_AVOID_TIME = 30;  // an item that never respawns
constexpr float MIN_AVOID_TIME = 10;
constexpr float GONE_TIME = 0.5f;  // without an update, a seen item is gone

// Handle h lives at index h - 1; a null pointer marks a free slot.
goalstate_t *goalstates[MAX_GOAL_STATES];

// One unsigned comparison covers both ends: handle 0 wraps to the largest value and negative
// handles become huge, so both fail.
bool InRange(int handle) { return uint32_t(handle) - 1u < uint32_t(MAX_GOAL_STATES); }

// Both pointers are cleared because a state without weights is a normal condition that other
// functions test for.
void DetachWeights(goalstate_t *gs) {
  BotReleaseWeightConfig(gs->itemweightconfig);
  BotMem_Free(gs->itemweightindex);
  gs->itemweightconfig = nullptr;
  gs->itemweightindex = nullptr;
}

void ItemName(int number, char (&name)[128]) {
  // Emptied first because BotLevelItemName leaves the buffer alone when no item configuration is
  // loaded.
  name[0] = '\0';
  BotLevelItemName(number, name, sizeof(name));
}

// ---- The avoid goal index ----

int AvoidHashOf(int number) {
  // The product wraps at 32 bits and its top 9 bits are kept: number 1 gives 316 and number 2
  // gives 120 before the mask. The mask works only for a table size that is a power of two.
  return int((uint32_t(number) * 2654435761u) >> 23) & (AVOIDGOAL_HASH_SIZE - 1);
}

int NextProbe(int h) { return (h + 1) & (AVOIDGOAL_HASH_SIZE - 1); }

// The entry holding the number, or -1; number 0 marks cleared entries and
// is looked up by a scan.
int AvoidEntry(const goalstate_t *gs, int number) {
  if (!number) {
    for (int i = 0; i < MAX_AVOIDGOALS; ++i) {
      if (!gs->avoidgoals[i]) return i;
    }
    return -1;
  }
  // Only a match or an empty slot ends the probe, so the table needs more slots than there are
  // avoid entries.
  for (int h = AvoidHashOf(number);; h = NextProbe(h)) {
    // Slots hold the entry's index plus 1, which leaves 0 to mean empty.
    int e = gs->avoidgoalhash[h];
    if (!e) return -1;
    if (gs->avoidgoals[e - 1] == number) return e - 1;
  }
}

void IndexAvoidEntry(goalstate_t *gs, int entry) {
  // The number must already be stored in the entry, and must not be in the index yet.
  int h = AvoidHashOf(gs->avoidgoals[entry]);
  while (gs->avoidgoalhash[h]) h = NextProbe(h);
  gs->avoidgoalhash[h] = int16_t(entry + 1);
}

// Removes the entry's slot and moves later slots of the probe run back
// into the gap, so that no lookup stops short of them.
void UnindexAvoidEntry(goalstate_t *gs, int entry) {
  int16_t *hash = gs->avoidgoalhash;
  // The slot is found through the entry's old number, so this has to run before the number is
  // overwritten.
  int gap = AvoidHashOf(gs->avoidgoals[entry]);
  while (hash[gap] != entry + 1) gap = NextProbe(gap);
  hash[gap] = 0;
  for (int h = NextProbe(gap); hash[h]; h = NextProbe(h)) {
    int home = AvoidHashOf(gs->avoidgoals[hash[h] - 1]);
    // The slot may move when its home does not lie in (gap, h].
    bool stays = gap < h ? home > gap && home <= h : home > gap || home <= h;
    // With the gap at 5 and h at 7, a home of 6 stays, since its probe does not cross the gap,
    // while a home of 5 moves back. When the run has wrapped, the range is the slots after the gap
    // plus those up to h.
    if (stays) continue;
    hash[gap] = hash[h];
    hash[h] = 0;
    gap = h;
  }
}

// The first active avoid entry of the level item, or -1.
int ActiveAvoidGoal(const goalstate_t *gs, int number) {
  int i = AvoidEntry(gs, number);
  // An entry that ends exactly now is still active; BotPutAvoidGoal likewise reuses only times
  // strictly before now.
  return i >= 0 && gs->avoidgoaltimes[i] >= AAS_NavClock() ? i : -1;
}

int CopyGoal(const botgoal_t &from, void *to) {
  if (!to) return 0;
  memcpy(to, &from, sizeof(from));
  return 1;
}

}  // namespace

// ---- Shared with the goal choice ----

goalstate_t *BotGoalStateSlot(int handle) {
  return InRange(handle) ? goalstates[handle - 1] : nullptr;
}

// Reports a bad or unused handle, where BotGoalStateSlot quietly returns null.
goalstate_t *BotGoalStateByHandle(int handle) {
  if (!InRange(handle)) {
    botImport.Print(PRT_FATAL, "goal state handle %d out of range\n", handle);
    return nullptr;
  }
  if (!goalstates[handle - 1]) {
    botImport.Print(PRT_FATAL, "invalid goal state %d\n", handle);
    return nullptr;
  }
  return goalstates[handle - 1];
}

void BotPutAvoidGoal(goalstate_t *gs, int number, float duration) {
  float now = AAS_NavClock();
  // An entry with the same number is taken even when expired, so a number does not get two
  // entries.
  int slot = AvoidEntry(gs, number);
  for (int i = 0; i < MAX_AVOIDGOALS && slot < 0; ++i) {
    if (gs->avoidgoaltimes[i] < now) slot = i;
  }
  // With every entry still active the request is dropped without a message.
  if (slot < 0) return;
  if (gs->avoidgoals[slot] != number) {
    // The old number leaves the index before it is replaced, and the new one enters after it is
    // stored, because both steps hash the number in the entry.
    if (gs->avoidgoals[slot]) UnindexAvoidEntry(gs, slot);
    gs->avoidgoals[slot] = number;
    if (number) IndexAvoidEntry(gs, slot);
  }
  // Replaces the earlier end instead of adding to it, so a shorter duration also shortens the
  // wait.
  gs->avoidgoaltimes[slot] = now + duration;
}

// An empty configuration still gets one element, so that null means only a failed allocation. A
// kind without a weight keeps its negative index, which the goal choice reads as a weight of 0.
int32_t *BotItemWeightIndexTable(const fuzzyWeightSet_t *set, const itemconfig_t *config) {
  int count = config->numiteminfo;
  auto *table =
      static_cast<int32_t *>(BotMem_AllocZeroed(int(sizeof(int32_t)) * (count ? count : 1)));
  if (!table) return nullptr;
  for (int i = 0; i < count; ++i) {
    const char *classname = config->iteminfo[i].classname;
    table[i] = BotWeightIndexByName(set, classname);
    if (table[i] < 0) BotLog_Printf("item info %d \"%s\" has no fuzzy weight\r\n", i, classname);
  }
  return table;
}

void BotDestroyAllGoalStates() {
  for (int handle = 1; handle <= MAX_GOAL_STATES; ++handle) {
    // Free slots are skipped here, since destroying one would print a fatal message.
    if (goalstates[handle - 1]) BotDestroyGoalState(handle);
  }
}

// ---- Export slots ----

int BotCreateGoalState(int client) {
  for (int i = 0; i < MAX_GOAL_STATES; ++i) {
    if (goalstates[i]) continue;
    goalstates[i] = static_cast<goalstate_t *>(BotMem_AllocZeroed(sizeof(goalstate_t)));
    if (!goalstates[i]) return 0;
    goalstates[i]->client = client;
    return i + 1;
  }
  return 0;
}

void BotDestroyGoalState(int handle) {
  if (!InRange(handle)) {
    botImport.Print(PRT_FATAL, "goal state handle %d out of range\n", handle);
    return;
  }
  goalstate_t *gs = goalstates[handle - 1];
  if (!gs) {
    botImport.Print(PRT_FATAL, "invalid goal state handle %d\n", handle);
    return;
  }
  DetachWeights(gs);
  BotMem_Free(gs);
  goalstates[handle - 1] = nullptr;
}

// The weights stay attached; only the goals and the avoid entries go.
void BotClearGoalState(int handle) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  if (!gs) return;
  memset(gs->goalstack, 0, sizeof(gs->goalstack));
  gs->goalstacktop = 0;
  BotClearAvoidGoals(handle);
}

// An earlier set is released first, and a failed attach leaves neither a
// set nor a table.
int BotAttachItemWeights(int handle, const char *filename) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  if (!gs) return BOTLIB_NO_ITEM_WEIGHTS;
  DetachWeights(gs);
  gs->itemweightconfig = BotReadWeightFile(filename);
  if (!gs->itemweightconfig) {
    botImport.Print(PRT_FATAL, "couldn't load weights\n");
    return BOTLIB_NO_ITEM_WEIGHTS;
  }
  if (itemconfig) gs->itemweightindex = BotItemWeightIndexTable(gs->itemweightconfig, itemconfig);
  // Also reached when no item configuration is loaded: the weight set just read is then released
  // again.
  if (!gs->itemweightindex) {
    DetachWeights(gs);
    return BOTLIB_NO_ITEM_WEIGHTS;
  }
  return BOTLIB_OK;
}

void BotDetachItemWeights(int handle) {
  if (goalstate_t *gs = BotGoalStateByHandle(handle)) DetachWeights(gs);
}

void BotBreedGoalWeights(int parent1, int parent2, int child) {
  goalstate_t *p1 = BotGoalStateByHandle(parent1);
  goalstate_t *p2 = BotGoalStateByHandle(parent2);
  goalstate_t *c = BotGoalStateByHandle(child);
  if (!p1 || !p2 || !c) return;
  // The child needs a weight set of its own beforehand, as the crossing works on three existing
  // sets.
  if (!p1->itemweightconfig || !p2->itemweightconfig || !c->itemweightconfig) return;
  BotCrossWeightConfigs(p1->itemweightconfig, p2->itemweightconfig, c->itemweightconfig);
}

// Goal weights are never written back; the slot takes the module's
// arguments and ignores them.
void BotWriteGoalWeights(int, const char *) {}

void BotMutateGoalWeights(int handle, float) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  if (gs && gs->itemweightconfig) BotMutateWeightConfig(gs->itemweightconfig);
}

void BotGoalPush(int handle, void *goal) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  if (!gs || !goal) return;
  // Index 0 is never filled, so the stack holds one goal fewer than the array: with 8 elements, a
  // top of 7 is full.
  if (gs->goalstacktop >= MAX_GOALSTACK - 1) {
    botImport.Print(PRT_ERROR, "goal heap overflow\n");
    BotLogGoalStack(handle);
    return;
  }
  memcpy(&gs->goalstack[++gs->goalstacktop], goal, sizeof(botgoal_t));
}

void BotGoalPop(int handle) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  // Only the top index drops; the goal's data stays until a later push overwrites it.
  if (gs && gs->goalstacktop > 0) --gs->goalstacktop;
}

void BotGoalStackClear(int handle) {
  if (goalstate_t *gs = BotGoalStateByHandle(handle)) gs->goalstacktop = 0;
}

int BotGoalStackTop(int handle, void *goal) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  if (!gs || gs->goalstacktop <= 0) return 0;
  return CopyGoal(gs->goalstack[gs->goalstacktop], goal);
}

int BotGoalStackSecond(int handle, void *goal) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  // Needs a top of at least 2, because index 0 holds no goal.
  if (!gs || gs->goalstacktop <= 1) return 0;
  return CopyGoal(gs->goalstack[gs->goalstacktop - 1], goal);
}

void BotLogGoalStack(int handle) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  if (!gs) return;
  char name[128];
  for (int i = 1; i <= gs->goalstacktop; ++i) {
    ItemName(gs->goalstack[i].number, name);
    BotLog_Printf("%d: %s", i, name);
  }
}

void BotClearAvoidGoals(int handle) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  if (!gs) return;
  // All three arrays go together: a hash slot left behind would point to an entry that no longer
  // holds its number.
  memset(gs->avoidgoals, 0, sizeof(gs->avoidgoals));
  memset(gs->avoidgoaltimes, 0, sizeof(gs->avoidgoaltimes));
  memset(gs->avoidgoalhash, 0, sizeof(gs->avoidgoalhash));
}

void BotLogAvoidGoals(int handle) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  if (!gs) return;
  float now = AAS_NavClock();
  char name[128];
  for (int i = 0; i < MAX_AVOIDGOALS; ++i) {
    if (gs->avoidgoaltimes[i] < now) continue;
    ItemName(gs->avoidgoals[i], name);
    BotLog_Printf("avoid goal %s, number %d for %f seconds", name, gs->avoidgoals[i],
                  double(gs->avoidgoaltimes[i] - now));
  }
}

void BotDropAvoidGoal(int handle, int number) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  if (!gs) return;
  int i = ActiveAvoidGoal(gs, number);
  // Ending the time is enough. The number stays indexed, so avoiding the same item again finds
  // this entry.
  if (i >= 0) gs->avoidgoaltimes[i] = 0;
}

float BotAvoidGoalRemaining(int handle, int number) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  if (!gs) return 0;
  int i = ActiveAvoidGoal(gs, number);
  return i >= 0 ? gs->avoidgoaltimes[i] - AAS_NavClock() : 0;
}

// A negative duration lasts until the item is back.
void BotSetAvoidGoalDuration(int handle, int number, float duration) {
  goalstate_t *gs = BotGoalStateByHandle(handle);
  if (!gs) return;
  if (duration < 0) {
    const levelitem_t *li = itemconfig ? BotLevelItemByNumber(number) : nullptr;
    // An item no longer in the list has no respawn time to look up, so nothing is avoided.
    if (!li) return;
    duration = itemconfig->iteminfo[li->iteminfo].respawntime;
    if (!duration) duration = DEFAULT_AVOID_TIME;
    // A respawn time of 5 becomes 10, one of 25 stays, and 0 has already become 30.
    if (duration < MIN_AVOID_TIME) duration = MIN_AVOID_TIME;
  }
  BotPutAvoidGoal(gs, number, duration);
}

int BotInsideGoalBox(void *originIn, void *goalIn) {
  if (!originIn || !goalIn) return 0;
  const auto *origin = static_cast<const float *>(originIn);
  const auto *goal = static_cast<const botgoal_t *>(goalIn);
  float bmins[3], bmaxs[3];
  AAS_PresenceTypeBoundingBox(PRESENCE_NORMAL, bmins, bmaxs);
  for (int i = 0; i < 3; ++i) {
    // The goal's box is widened by the bot's own box, so testing the bot's origin as a point tells
    // whether the boxes touch. If the goal is at 100 with a minimum of -15 and the bot's maximum
    // is 15, the lower bound is 70, itself included.
    if (goal->origin[i] + goal->mins[i] - bmaxs[i] > origin[i]) return 0;
    if (goal->origin[i] + goal->maxs[i] - bmins[i] < origin[i]) return 0;
  }
  return 1;
}

int BotItemGoalVisibleButGone(int viewer, void *eyeIn, void *, void *goalIn) {
  if (!eyeIn || !goalIn) return 0;
  const auto *goal = static_cast<const botgoal_t *>(goalIn);
  if (!(goal->flags & GFL_ITEM)) return 0;
  float middle[3];
  for (int i = 0; i < 3; ++i) middle[i] = goal->origin[i] + (goal->mins[i] + goal->maxs[i]) * 0.5f;
  const float zero[3] = {0, 0, 0};
  botTrace_t trace;
  AAS_WorldBoxTrace(&trace, static_cast<const float *>(eyeIn), zero, zero, middle, viewer,
                    CONTENTS_SOLID_BIT);
  // Something solid in between means the spot cannot be judged, and without a linked entity there
  // is no update time to check.
  if (trace.fraction < 1 || goal->entitynum <= 0) return 0;
  navEntityInfo_t info;
  AAS_EntityInfo(goal->entitynum, &info);
  // At clock 20 an entity last updated at 19.4 counts as gone, one updated at 19.6 does not.
  return info.updateTime < AAS_NavClock() - GONE_TIME;
}
