// World sectors, entity links and the clip queries built on them: the
// server's fixed tree of world sectors, linking game entities into it and
// answering box, trace and point questions over the world and the entities.
#pragma once

#include "collision/collision.h"
#include "server/sv_local.h"

inline constexpr int SECTOR_DEPTH = 4;      // levels below the root
inline constexpr int SECTOR_SLOTS = 64;     // node slots; a full tree uses 31
inline constexpr int MAX_LINK_LEAFS = 128;  // leaves asked for when linking

struct sectorNode_t {
  int32_t axis;  // 0 x, 1 y, -1 for a leaf
  float dist;
  sectorNode_t *children[2];  // [0] the side above the split, [1] below
  serverEntity_t *entities;   // first entity held here
};

struct worldSectors_t {
  sectorNode_t nodes[SECTOR_SLOTS];
  int32_t used;  // the next free slot
};
extern worldSectors_t svSectors;

// SV_ResetWorldSectors (sv_local.h) clears the tree and builds it again
// over the world model's bounds once the collision map is loaded.
// Links the entity: packed size, absolute bounds, areas, clusters and its
// sector. An entity outside every leaf stays unlinked.
void SV_LinkEntityIntoWorld(gameEntity_t *ent);
void SV_UnlinkEntity(gameEntity_t *ent);
// Stores the numbers of at most maxCount linked entities whose absolute box
// touches mins..maxs and returns their count.
int SV_AreaEntities(const vec3_t mins, const vec3_t maxs, int *list, int maxCount);
// The entity's clip model: its inline model for a bmodel, else the
// temporary box (a capsule with SVF_CAPSULE_BOX).
clipHandle_t SV_EntityClipModel(const gameEntity_t *ent);
// Traces the box (NULL mins or maxs: zero) through the world and every
// entity the move may touch, apart from the pass entity, its missiles and
// its owner's missiles. entityNum is ENTITYNUM_WORLD for a world hit and
// ENTITYNUM_NONE for a clear move.
void SV_TraceWorldAndEntities(trace_t *result, const vec3_t start, const vec3_t mins,
                              const vec3_t maxs, const vec3_t end, int passEntityNum,
                              int contentMask, int capsule);
// Traces the box against one entity only.
void SV_TraceAgainstEntity(trace_t *result, const vec3_t start, const vec3_t mins,
                           const vec3_t maxs, const vec3_t end, int entityNum, int contentMask,
                           int capsule);
// The world's contents at the point ORed with every touched entity's, apart
// from passEntityNum.
int SV_ContentsAtPoint(const vec3_t point, int passEntityNum);
// The command "sectorlist": each slot's entity count.
void SV_SectorCounts_f();
