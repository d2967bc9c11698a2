// Goal choice: the best level item for a bot, anywhere on the map or near
// its way to its long-term goal. Every eligible item scores its weight for
// the bot's inventory divided by the travel time to it; the winner is
// pushed on the bot's goal stack and avoided until it is back.
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "core/mathlib.h"

namespace {

constexpr int NO_LONG_TERM_GOAL_TIME = 99999;
constexpr float DROPPED_AVOID_TIME = 10;
constexpr float DEFAULT_AVOID_TIME = 30;  // an item that never respawns
constexpr float MIN_AVOID_TIME = 10;

// What both questions share: the state, the bot's area and the inputs.
struct choice_t {
  int handle;
  goalstate_t *gs;
  const float *origin;
  const int32_t *inventory;
  int travelflags;
  int areanum;
  // Nearby choice only.
  bool nearby;
  const botgoal_t *ltg;  // may be none
  int ltgtime;
  float maxtime;
};

// False when the choice cannot be made: a bad handle, no weights, no area
// known for the bot or no item configuration.
bool StartChoice(choice_t &c) {
  c.gs = BotGoalStateByHandle(c.handle);
  if (!c.gs || !c.gs->itemweightconfig || !c.gs->itemweightindex) return false;
  if (!c.origin || !c.inventory) return false;
  int areanum = BotGroundReachArea(const_cast<float *>(c.origin), c.gs->client);
  if (areanum && AAS_AreaReachability(areanum))
    c.gs->lastreachabilityarea = areanum;
  else
    areanum = c.gs->lastreachabilityarea;
  if (!areanum || !itemconfig) return false;
  c.areanum = areanum;
  if (c.nearby) {
    c.ltgtime = c.ltg ? AAS_RouteTimeToArea(areanum, c.origin, c.ltg->areanum, c.travelflags)
                      : NO_LONG_TERM_GOAL_TIME;
  }
  return true;
}

bool Eligible(const levelitem_t *li) {
  if (!BotItemInGameType(li) || (li->flags & IFL_NOTBOT) || !li->goalareanum) return false;
  return (li->flags & IFL_ROAM) || li->entitynum;
}

// The item's weight for the inventory, drawn within the balance ranges;
// 0 or less when it does not count.
float ItemWeight(const choice_t &c, const levelitem_t *li) {
  int index = c.gs->itemweightindex[li->iteminfo];
  if (index < 0) return 0;
  float weight = BotEvalWeightRandom(c.inventory, c.gs->itemweightconfig, index);
  if (li->timeout) weight += BotDroppedWeight();
  if (li->flags & IFL_ROAM) weight *= li->weight;
  return weight;
}

// Whether the long-term goal is no farther from the item than from the bot.
bool OnTheWay(const choice_t &c, const levelitem_t *li) {
  if (!c.ltg || li->timeout) return true;
  int back = AAS_RouteTimeToArea(li->goalareanum, li->goalorigin, c.ltg->areanum, c.travelflags);
  return back <= c.ltgtime;
}

// The best item in list order; equal scores keep the one met first.
levelitem_t *BestItem(const choice_t &c) {
  float bestscore = 0;
  levelitem_t *best = nullptr;
  for (levelitem_t *li = BotLevelItems(); li; li = li->next) {
    if (!Eligible(li)) continue;
    float weight = ItemWeight(c, li);
    if (weight <= 0) continue;
    int t = AAS_RouteTimeToArea(c.areanum, c.origin, li->goalareanum, c.travelflags);
    if (t <= 0) continue;
    if (c.nearby && !(float(t) < c.maxtime)) continue;
    // Still avoided when 90 percent of the way there.
    double avoid = BotAvoidGoalRemaining(c.handle, li->number);
    if (avoid - 0.009 * double(t) > 0) continue;
    float score = float(double(weight) / (double(t) * 0.01));
    if (score <= bestscore) continue;
    if (c.nearby && !OnTheWay(c, li)) continue;
    best = li;
    bestscore = score;
  }
  return best;
}

float AvoidDuration(const levelitem_t *li, const iteminfo_t &kind) {
  if (li->timeout) return DROPPED_AVOID_TIME;
  float duration = kind.respawntime;
  if (!duration) duration = DEFAULT_AVOID_TIME;
  return duration < MIN_AVOID_TIME ? MIN_AVOID_TIME : duration;
}

// Pushes the item as the bot's goal and avoids it; 1 also when the stack
// was full.
int TakeItem(const choice_t &c, const levelitem_t *li) {
  const iteminfo_t &kind = itemconfig->iteminfo[li->iteminfo];
  botgoal_t goal;
  memset(&goal, 0, sizeof(goal));
  Vector_Copy(li->goalorigin, goal.origin);
  goal.areanum = li->goalareanum;
  Vector_Copy(kind.mins, goal.mins);
  Vector_Copy(kind.maxs, goal.maxs);
  goal.entitynum = li->entitynum;
  goal.number = li->number;
  goal.flags = GFL_ITEM;
  if (li->timeout) goal.flags |= GFL_DROPPED;
  if (li->flags & IFL_ROAM) goal.flags |= GFL_ROAM;
  goal.iteminfo = li->iteminfo;
  BotPutAvoidGoal(c.gs, li->number, AvoidDuration(li, kind));
  BotGoalPush(c.handle, &goal);
  return 1;
}

int Choose(choice_t &c) {
  if (!StartChoice(c)) return 0;
  const levelitem_t *best = BestItem(c);
  return best ? TakeItem(c, best) : 0;
}

}  // namespace

int BotSelectLongTermItem(int handle, void *origin, void *inventory, int travelflags) {
  choice_t c{};
  c.handle = handle;
  c.origin = static_cast<const float *>(origin);
  c.inventory = static_cast<const int32_t *>(inventory);
  c.travelflags = travelflags;
  return Choose(c);
}

int BotSelectNearbyItem(int handle, void *origin, void *inventory, int travelflags, void *ltg,
                        float maxtime) {
  choice_t c{};
  c.handle = handle;
  c.origin = static_cast<const float *>(origin);
  c.inventory = static_cast<const int32_t *>(inventory);
  c.travelflags = travelflags;
  c.nearby = true;
  c.ltg = static_cast<const botgoal_t *>(ltg);
  c.maxtime = maxtime;
  return Choose(c);
}
