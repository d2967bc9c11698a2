// Clip queries over the world and the linked entities: traces, a trace
// against one entity and the contents at a point.
#include "server/sv_world_local.h"

namespace {

// Answers what a moving box hits and what fills a point, counting both the world and the linked
// entities. A trace runs against the world first, then ClipMoveToEntities tests the entities near
// the move and keeps the nearest hit in a moveClip_t. Entities are clipped through the handle from
// SV_EntityClipModel, an inline model or a box made from their bounds. ZERO stands in for missing
// bounds and for the angles of boxes.
const vec3_t ZERO = {0, 0, 0};

// Boxes do not turn; inline models do.
const float *PlacedAngles(const gameEntity_t *ent) {
  return ent->bmodel ? ent->currentAngles : ZERO;
}

void TraceEntity(trace_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                 const vec3_t end, const gameEntity_t *ent, int contentMask, int capsule) {
  CM_TraceBoxPlaced(result, start, end, mins, maxs, SV_EntityClipModel(ent), contentMask,
                    ent->currentOrigin, PlacedAngles(ent), capsule);
}

// State of one move while its candidates are tested. The pointers are borrowed from the caller or
// point to ZERO, so the struct must not outlive the call. The trace member holds the best result
// so far and starts out as the world's.
struct moveClip_t {
  const float *start, *end, *mins, *maxs;
  vec3_t boxMins, boxMaxs;  // the whole move's box
  int passEntityNum;
  int contentMask;
  int capsule;
  trace_t trace;
};

// The pass entity, its missiles and its owner's other missiles never block.
bool PassesThrough(const moveClip_t &clip, int num, const gameEntity_t *touch, int passOwnerNum) {
  // Entities without an owner carry ENTITYNUM_NONE as ownerNum, so without this test a trace that
  // passes nobody would go through all of them.
  if (clip.passEntityNum == ENTITYNUM_NONE) return false;
  // If missiles 40 and 41 both belong to entity 3, a trace passing 40 ignores 41 but can still hit
  // 3 itself. A passOwnerNum of -1 does not match unowned entities, which hold ENTITYNUM_NONE.
  return num == clip.passEntityNum || touch->ownerNum == clip.passEntityNum ||
         touch->ownerNum == passOwnerNum;
}

void ClipMoveToEntities(moveClip_t *clip) {
  int touchList[MAX_GENTITIES];
  int count = SV_AreaEntities(clip->boxMins, clip->boxMaxs, touchList, MAX_GENTITIES);
  // Only an entity of the module's array has an owner to read; any other
  // pass number (the world, say) has none.
  int passOwnerNum = -1;
  if (clip->passEntityNum >= 0 && clip->passEntityNum < sv.num_entities &&
      clip->passEntityNum != ENTITYNUM_NONE) {
    int owner = SV_GentityForNumber(clip->passEntityNum)->ownerNum;
    if (owner != ENTITYNUM_NONE) passOwnerNum = owner;
  }
  // Once the move is solid all the way, no further candidate can change the answer, so the loop
  // ends.
  for (int i = 0; i < count && !clip->trace.allSolid; ++i) {
    const gameEntity_t *touch = SV_GentityForNumber(touchList[i]);
    if (PassesThrough(*clip, touchList[i], touch, passOwnerNum)) continue;
    // The cheap mask test comes before the trace, which is the costly part.
    if (!(clip->contentMask & touch->contents)) continue;
    trace_t trace;
    TraceEntity(&trace, clip->start, clip->mins, clip->maxs, clip->end, touch, clip->contentMask,
                clip->capsule);
    trace.entityNum = touchList[i];
    if (trace.allSolid) {
      clip->trace.allSolid = 1;
      clip->trace.entityNum = touchList[i];
    } else if (trace.startSolid) {
      // The start's entity names the result until something is hit, so
      // the answer does not depend on the order of the candidates.
      clip->trace.startSolid = 1;
      // If the move starts inside 7 and hits 9 at fraction 0.5, the result names 9 whichever of
      // the two is tested first.
      if (clip->trace.fraction == 1.0f) clip->trace.entityNum = touchList[i];
    }
    // The strict comparison keeps the earlier hit on a tie, so the world wins over an entity at
    // the same distance.
    if (trace.fraction < clip->trace.fraction) {
      // The copy below overwrites the whole trace, so the flag from earlier candidates is saved
      // and merged back in.
      int startSolid = clip->trace.startSolid;
      clip->trace = trace;
      clip->trace.startSolid |= startSolid;
    }
  }
}

}  // namespace

// The callers here use the handle at once and ask again for the next entity; they do not keep it.
clipHandle_t SV_EntityClipModel(const gameEntity_t *ent) {
  if (ent->bmodel) return CM_InlineModel(ent->s.modelindex);
  return CM_MakeTempBox(ent->mins, ent->maxs, (ent->svFlags & SVF_CAPSULE_BOX) ? 1 : 0);
}

// Null mins or maxs mean a zero extent, so with both null the move is that of a point.
void SV_TraceWorldAndEntities(trace_t *result, const vec3_t start, const vec3_t mins,
                              const vec3_t maxs, const vec3_t end, int passEntityNum,
                              int contentMask, int capsule) {
  moveClip_t clip = {};
  clip.start = start;
  clip.end = end;
  clip.mins = mins ? mins : ZERO;
  clip.maxs = maxs ? maxs : ZERO;
  CM_TraceBox(&clip.trace, start, end, clip.mins, clip.maxs, 0, contentMask, capsule);
  clip.trace.entityNum = clip.trace.fraction != 1.0f ? ENTITYNUM_WORLD : ENTITYNUM_NONE;
  // The world already blocks the move at its start and no entity can be nearer, so the entity
  // search is skipped.
  if (clip.trace.fraction == 0.0f) {
    *result = clip.trace;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    // The box covers both ends of the move plus one unit on each side. Going from x 100 to 40 with
    // bounds -15 and 15 gives 40 - 15 - 1 = 24 up to 100 + 15 + 1 = 116.
    float low = start[i] < end[i] ? start[i] : end[i];
    float high = start[i] < end[i] ? end[i] : start[i];
    clip.boxMins[i] = low + clip.mins[i] - 1;
    clip.boxMaxs[i] = high + clip.maxs[i] + 1;
  }
  clip.passEntityNum = passEntityNum;
  clip.contentMask = contentMask;
  clip.capsule = capsule;
  ClipMoveToEntities(&clip);
  *result = clip.trace;
}

// Ignores the world and pass rules. Check fraction before entityNum: when the masks do not meet,
// the result is cleared and entityNum is 0, which is an entity number too.
void SV_TraceAgainstEntity(trace_t *result, const vec3_t start, const vec3_t mins,
                           const vec3_t maxs, const vec3_t end, int entityNum, int contentMask,
                           int capsule) {
  const gameEntity_t *touch = SV_GentityForNumber(entityNum);
  *result = {};
  if (!(contentMask & touch->contents)) {
    result->fraction = 1;
    return;
  }
  TraceEntity(result, start, mins ? mins : ZERO, maxs ? maxs : ZERO, end, touch, contentMask,
              capsule);
  if (result->fraction < 1) result->entityNum = entityNum;
}

// Merges the content bits of the world and of the entities at the point. No mask or owner rule
// applies here; only the pass entity itself is left out.
int SV_ContentsAtPoint(const vec3_t point, int passEntityNum) {
  int touchList[MAX_GENTITIES];
  int contents = CM_ContentsAt(point, 0);
  // The point serves as both corners, which makes a box of no size.
  int count = SV_AreaEntities(point, point, touchList, MAX_GENTITIES);
  for (int i = 0; i < count; ++i) {
    if (touchList[i] == passEntityNum) continue;
    const gameEntity_t *hit = SV_GentityForNumber(touchList[i]);
    contents |=
        CM_ContentsAtPlaced(point, SV_EntityClipModel(hit), hit->currentOrigin, PlacedAngles(hit));
  }
  return contents;
}
