// World sectors and entity links: a fixed binary tree over the world's
// horizontal extent keeps every linked entity near the split that would cut
// it, so that box queries visit only nearby entities.
#include <cstring>

#include "bytecode/vm.h"
#include "server/sv_world_local.h"

// Linking an entity derives its packed size, absolute box, areas and clusters, then pushes its
// server record onto the list of one tree node. A box query walks down from the root, testing the
// entities held at each node it passes and entering only the halves it reaches. The lists run
// through a single next field in the records of sv.svEntities, so a record can be in one list at a
// time and relinking has to unlink first. The tree must be built from the loaded map before
// anything is linked.
worldSectors_t svSectors;

namespace {

// Content bits whose entities get a packed size for client prediction.
constexpr int PACKED_SIZE_CONTENTS = CONTENTS_SOLID | CONTENTS_BODY;
constexpr int PACKED_BMODEL = 0xFFFFFF;

// Slots are handed out parent first, so the root is slot 0, where SectorFor and SV_AreaEntities
// start. Its children[0] subtree fills slots 1 to 15 and children[1] is slot 16.
sectorNode_t *BuildSector(int depth, const vec3_t mins, const vec3_t maxs) {
  sectorNode_t *node = &svSectors.nodes[svSectors.used++];
  if (depth == SECTOR_DEPTH) {
    node->axis = -1;
    return node;
  }
  vec3_t size;
  Vector_Subtract(maxs, mins, size);
  // The longer horizontal side is halved, y on a tie: a 4096 by 2048 world splits on x first, and
  // its square halves then on y.
  node->axis = size[0] > size[1] ? 0 : 1;
  node->dist = 0.5f * (maxs[node->axis] + mins[node->axis]);
  vec3_t upperMins, lowerMaxs;
  Vector_Copy(mins, upperMins);
  Vector_Copy(maxs, lowerMaxs);
  upperMins[node->axis] = lowerMaxs[node->axis] = node->dist;
  node->children[0] = BuildSector(depth + 1, upperMins, maxs);
  node->children[1] = BuildSector(depth + 1, mins, lowerMaxs);
  return node;
}

// One packed-size component: clamped to 1..255 before the conversion, NaN
// to the low bound, so that no value converts out of range.
int PackedComponent(float value) {
  // The negated test is what catches NaN; value < 1.0f would be false for it and let it reach the
  // conversion.
  if (!(value >= 1.0f)) return 1;
  if (value > 255.0f) return 255;
  return int(value);
}

// Only maxs[0] stands for the horizontal size. With maxs (15, 15, 32) and mins[2] = -24 the parts
// are x 15, down 24 and up 64, packed as 0x40180F.
int PackedSize(const gameEntity_t *ent) {
  if (ent->bmodel) return PACKED_BMODEL;
  if (!(ent->contents & PACKED_SIZE_CONTENTS)) return 0;
  int x = PackedComponent(ent->maxs[0]);
  int zDown = PackedComponent(-ent->mins[2]);
  // The bias of 32 keeps tops below the origin representable: a maxs[2] of -8 is stored as 24.
  int zUp = PackedComponent(ent->maxs[2] + 32.0f);
  return (zUp << 16) | (zDown << 8) | x;
}

bool Rotated(const gameEntity_t *ent) {
  return ent->currentAngles[0] || ent->currentAngles[1] || ent->currentAngles[2];
}

// The absolute box, widened by 1 so that touching entities overlap; a
// turned inline model takes the cube its bounds sweep.
void SetAbsoluteBounds(gameEntity_t *ent) {
  if (ent->bmodel && Rotated(ent)) {
    float r = Bounds_Radius(ent->mins, ent->maxs);
    for (int i = 0; i < 3; ++i) {
      ent->absMin[i] = ent->currentOrigin[i] - r;
      ent->absMax[i] = ent->currentOrigin[i] + r;
    }
  } else {
    Vector_Add(ent->currentOrigin, ent->mins, ent->absMin);
    Vector_Add(ent->currentOrigin, ent->maxs, ent->absMax);
  }
  for (int i = 0; i < 3; ++i) {
    ent->absMin[i] -= 1;
    ent->absMax[i] += 1;
  }
}

// Expects both area fields at -1. The first area found stays in areanum and a later different one
// overwrites areanum2: leaves in areas 3, 5, 3, 7 end as 3 and 7.
void NoteAreas(const gameEntity_t *ent, serverEntity_t *svEnt, const int *leafs, int count) {
  for (int i = 0; i < count; ++i) {
    int area = CM_LeafArea(leafs[i]);
    if (area == -1) continue;
    if (svEnt->areanum == -1 || svEnt->areanum == area) {
      svEnt->areanum = area;
      continue;
    }
    if (svEnt->areanum2 != -1 && svEnt->areanum2 != area && sv.state == SERVER_LOADING) {
      Com_DevPrint("Object %i touching 3 areas at %f %f %f\n", ent->s.number, ent->absMin[0],
                   ent->absMin[1], ent->absMin[2]);
    }
    svEnt->areanum2 = area;
  }
}

// Clusters are stored once per leaf, repeats included. lastCluster is set only when the list fills
// up; otherwise it keeps the caller's 0, which the snapshot's visibility test reads as a complete
// list.
void NoteClusters(serverEntity_t *svEnt, const int *leafs, int count, int lastLeaf) {
  for (int i = 0; i < count; ++i) {
    int cluster = CM_LeafCluster(leafs[i]);
    if (cluster == -1) continue;
    svEnt->clusternums[svEnt->numClusters++] = cluster;
    if (svEnt->numClusters == MAX_ENT_CLUSTERS) {
      svEnt->lastCluster = CM_LeafCluster(lastLeaf);
      return;
    }
  }
}

// The deepest node whose split does not cut the box.
sectorNode_t *SectorFor(const gameEntity_t *ent) {
  sectorNode_t *node = &svSectors.nodes[0];
  while (node->axis != -1) {
    // Both tests are strict, so a box that just touches the plane stays at this node.
    if (ent->absMin[node->axis] > node->dist) {
      node = node->children[0];
    } else if (node->dist > ent->absMax[node->axis]) {
      node = node->children[1];
    } else {
      break;
    }
  }
  return node;
}

bool BoxesTouch(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2, const vec3_t maxs2) {
  for (int i = 0; i < 3; ++i) {
    if (mins1[i] > maxs2[i] || maxs1[i] < mins2[i]) return false;
  }
  return true;
}

// How many entity numbers have records wholly inside the module's memory:
// those are read without the lookup's checks, which the rest still pass.
int TrustedRecords() {
  const vmInstance_t *vm = svGame.vm;
  if (!vm || !sv.gentities || sv.gentitySize <= 0) return 0;
  if (vm->entryPoint) return MAX_GENTITIES;
  // The mask plus one is the size of the module's data, computed in 64 bits so that a full 32-bit
  // mask does not wrap. With mask 0xFFFFF, entities at offset 0x80000 and 1024-byte records, 512
  // records fit.
  int64_t room = int64_t(uint32_t(vm->dataMask)) + 1 - (sv.gentities - vm->dataBase);
  int64_t records = room < 0 ? 0 : room / sv.gentitySize;
  return records < MAX_GENTITIES ? int(records) : MAX_GENTITIES;
}

struct areaQuery_t {
  const float *mins, *maxs;
  int *list;
  int count, maxCount;
  int trusted;  // TrustedRecords()
};

const gameEntity_t *QueryEntity(const areaQuery_t *query, const serverEntity_t *svEnt) {
  int num = int(svEnt - sv.svEntities);
  if (num >= query->trusted) return SV_GameEntityOfSvEntity(svEnt);
  return (const gameEntity_t *)(sv.gentities + int64_t(num) * sv.gentitySize);
}

void AreaEntities_r(const sectorNode_t *node, areaQuery_t *query) {
  for (const serverEntity_t *check = node->entities; check;
       check = check->nextEntityInWorldSector) {
    const gameEntity_t *ent = QueryEntity(query, check);
    if (!BoxesTouch(ent->absMin, ent->absMax, query->mins, query->maxs)) continue;
    // Checked after the overlap test, so exactly maxCount hits print nothing. The return ends only
    // this node's visit; callers still go on to their other child and may print again.
    if (query->count == query->maxCount) {
      Com_Print("SV_AreaEntities: MAXCOUNT\n");
      return;
    }
    query->list[query->count++] = int(check - sv.svEntities);
  }
  if (node->axis == -1) return;
  // Strict tests lose nothing here: SectorFor puts a box below a split only when it lies strictly
  // on one side.
  if (query->maxs[node->axis] > node->dist) AreaEntities_r(node->children[0], query);
  if (node->dist > query->mins[node->axis]) AreaEntities_r(node->children[1], query);
}

}  // namespace

void SV_ResetWorldSectors() {
  memset(&svSectors, 0, sizeof(svSectors));
  vec3_t mins, maxs;
  CM_ClipModelBounds(CM_InlineModel(0), mins, maxs);
  BuildSector(0, mins, maxs);
}

void SV_UnlinkEntity(gameEntity_t *ent) {
  serverEntity_t *svEnt = SV_SvEntityForGentity(ent);
  // Cleared even when the entity is in no sector, which also keeps it out of the next frame's
  // snapshot listing.
  ent->linked = 0;
  sectorNode_t *node = svEnt->worldSector;
  if (!node) return;
  svEnt->worldSector = nullptr;
  // Walking the address of each link lets the first record and a later one be removed by the same
  // assignment.
  for (serverEntity_t **link = &node->entities; *link; link = &(*link)->nextEntityInWorldSector) {
    if (*link == svEnt) {
      *link = svEnt->nextEntityInWorldSector;
      return;
    }
  }
  Com_Print("WARNING: SV_UnlinkEntity: not found in worldSector\n");
}

void SV_LinkEntityIntoWorld(gameEntity_t *ent) {
  serverEntity_t *svEnt = SV_SvEntityForGentity(ent);
  if (svEnt->worldSector) SV_UnlinkEntity(ent);
  ent->s.solid = PackedSize(ent);
  SetAbsoluteBounds(ent);

  svEnt->numClusters = 0;
  svEnt->lastCluster = 0;
  svEnt->areanum = svEnt->areanum2 = -1;
  int leafs[MAX_LINK_LEAFS];
  int lastLeaf = 0;
  int count = CM_BoxLeafs(ent->absMin, ent->absMax, leafs, MAX_LINK_LEAFS, &lastLeaf);
  // By now the packed size and absolute box are already updated, but linkCount is not.
  if (!count) return;
  NoteAreas(ent, svEnt, leafs, count);
  NoteClusters(svEnt, leafs, count, lastLeaf);

  ent->linkCount++;
  sectorNode_t *node = SectorFor(ent);
  svEnt->worldSector = node;
  svEnt->nextEntityInWorldSector = node->entities;
  node->entities = svEnt;
  ent->linked = 1;
}

int SV_AreaEntities(const vec3_t mins, const vec3_t maxs, int *list, int maxCount) {
  areaQuery_t query = {mins, maxs, list, 0, maxCount < 0 ? 0 : maxCount, TrustedRecords()};
  // Without a built tree the zeroed root would pass for an inner node with null children, so the
  // walk is skipped and the count is 0.
  if (svSectors.used) AreaEntities_r(&svSectors.nodes[0], &query);
  return query.count;
}

void SV_SectorCounts_f() {
  for (int i = 0; i < SECTOR_SLOTS; ++i) {
    int count = 0;
    for (const serverEntity_t *e = svSectors.nodes[i].entities; e; e = e->nextEntityInWorldSector)
      ++count;
    Com_Print("sector %i: %i entities\n", i, count);
  }
}
