// Snapshots: the shared entity storage of a server frame, every client's
// frame of visible entities, and the delta-compressed snapshot message.
#include <cstring>

#include "bytecode/vm.h"
#include "collision/collision.h"
#include "server/sv_local.h"

namespace {

constexpr int ENTITY_END = MAX_GENTITIES - 1;  // the entity list's end marker
constexpr int NO_ENTITY = MAX_GENTITIES + 1;   // a merge side that has run out
constexpr int MAX_DELTA_DISTANCE = PACKET_BACKUP - 4;

// Within one round, clients that see an entity change between the same two
// stored states get the same bits: the first one's coding is kept per entity
// number and appended for the others. The ring and the baselines do not
// change while a round writes its messages (the frame's storage is copied
// before the first message), and the cache serves only inside a round.
struct cachedDelta_t {
  int round;
  const entityState_t *from;
  const entityState_t *to;
  int force;
  int bits;  // -1: the coding did not fit
  byte coded[(MAX_ENTITY_DELTA_BITS + 7) / 8 + 1];
};

struct deltaCache_t {
  bool active;
  int round;
  cachedDelta_t slots[MAX_GENTITIES];
};
deltaCache_t deltaCache;

// Arms the cache for one round and disarms it however the round ends.
struct deltaCacheRound_t {
  deltaCacheRound_t() {
    deltaCache.active = true;
    ++deltaCache.round;
  }
  ~deltaCacheRound_t() { deltaCache.active = false; }
};

// What one visibility pass collects: indexes into the current storage entry.
struct visibleList_t {
  int count;
  int indexes[MAX_SNAPSHOT_ENTITIES];
  bool portalsUsed;
  const gameEntity_t *viewer;  // the viewing client's own entity
};

gameEntity_t *EntityAt(int number) {
  return (gameEntity_t *)(sv.gentities + ptrdiff_t(number) * sv.gentitySize);
}

bool ClusterVisible(const byte *row, int cluster) {
  return row[cluster >> 3] & (1 << (cluster & 7));
}

// The entity's clusters against the viewer's row. An entity whose cluster
// list overflowed when it was linked is sent unless the scan from its last
// listed cluster first meets a visible one at its last cluster.
bool ClustersVisible(const serverEntity_t *svEnt, const byte *row) {
  if (svEnt->numClusters <= 0) return false;
  for (int i = 0; i < svEnt->numClusters; ++i) {
    if (ClusterVisible(row, svEnt->clusternums[i])) return true;
  }
  if (!svEnt->lastCluster) return false;
  int cluster = svEnt->clusternums[svEnt->numClusters - 1];
  for (; cluster <= svEnt->lastCluster; ++cluster) {
    if (ClusterVisible(row, cluster)) break;
  }
  return cluster != svEnt->lastCluster;
}

void Collect(visibleList_t *list, serverEntity_t *svEnt, int index) {
  svEnt->snapshotCounter = sv.snapshotCounter;
  if (list->count < MAX_SNAPSHOT_ENTITIES) list->indexes[list->count++] = index;
}

void AddVisibleEntities(const vec3_t origin, clientFrame_t *frame, visibleList_t *list,
                        bool selfPortal);

// Whether the entry passes the viewer's client rules; a mask entity seen by
// a client beyond the mask's 32 bits is a corrupt state.
bool ClientRulesPass(const gameEntity_t *ent, int clientNum) {
  if ((ent->svFlags & SVF_ONLY_CLIENT) && ent->singleClient != clientNum) return false;
  if ((ent->svFlags & SVF_EXCEPT_CLIENT) && ent->singleClient == clientNum) return false;
  if (ent->svFlags & SVF_CLIENTMASK) {
    if (clientNum > 31) Com_Raise(ERROR_DROP, "SVF_CLIENTMASK: clientNum >= 32");
    if (!(uint32_t(ent->singleClient) & (1u << clientNum))) return false;
  }
  return true;
}

// Runs the pass again from a portal's second origin when the portal is open
// at this distance.
void FollowPortal(const gameEntity_t *ent, const vec3_t origin, clientFrame_t *frame,
                  visibleList_t *list) {
  if (ent->s.generic1) {
    double squared = 0;
    for (int k = 0; k < 3; ++k) {
      double d = double(ent->s.origin[k]) - double(origin[k]);
      squared += d * d;
    }
    double range = double(ent->s.generic1);
    if (squared > range * range) return;
  }
  list->portalsUsed = true;
  AddVisibleEntities(ent->s.origin2, frame, list, false);
}

void AddVisibleEntities(const vec3_t origin, clientFrame_t *frame, visibleList_t *list,
                        bool selfPortal) {
  if (sv.state == SERVER_IDLE || !svs.currentStorage) return;
  int leaf = CM_PointLeaf(origin);
  int area = CM_LeafArea(leaf);
  const byte *row = CM_ClusterVisRow(CM_LeafCluster(leaf));
  byte connected[sizeof(frame->areabits)] = {};
  frame->areabytes = CM_AreaMaskFor(connected, area);
  for (int i = 0; i < frame->areabytes; ++i) frame->areabits[i] |= connected[i];
  // Area connection as a bit test on the viewer's mask; only without area
  // checks does every area, even none, connect.
  bool everyArea = CM_AreasLinked(-1, -1);
  auto linked = [&](int other) {
    return everyArea || (area >= 0 && uint32_t(other) < 8 * sizeof(connected) &&
                         (connected[other >> 3] & (1 << (other & 7))));
  };
  int clientNum = frame->ps.clientNum;
  const snapshotStorage_t *entry = svs.currentStorage;
  for (int j = 0; j < entry->count; ++j) {
    int number = entry->entities[j]->number;
    gameEntity_t *ent = EntityAt(number);
    serverEntity_t *svEnt = &sv.svEntities[number];
    if (!ClientRulesPass(ent, clientNum)) continue;
    if (svEnt->snapshotCounter == sv.snapshotCounter) continue;
    if (ent->svFlags & SVF_BROADCAST_ALL) {
      Collect(list, svEnt, j);
      continue;
    }
    if (!linked(svEnt->areanum) && !linked(svEnt->areanum2)) continue;
    if (!ClustersVisible(svEnt, row)) continue;
    Collect(list, svEnt, j);
    if (!selfPortal && (ent->svFlags & SVF_PORTAL_VIEW)) FollowPortal(ent, origin, frame, list);
  }
  if (!selfPortal && (list->viewer->svFlags & SVF_SELF_PORTAL2_OVP)) {
    list->portalsUsed = true;
    AddVisibleEntities(list->viewer->s2.origin2, frame, list, true);
  }
}

// Lists the linked, unhidden entities of this server frame; the walk never
// passes the engine's own entity arrays, whatever count the module gave.
int ListFrameEntities(entityState_t **listed) {
  int count = 0;
  if (sv.state == SERVER_IDLE || !sv.gentities) return 0;
  int last = sv.num_entities < MAX_GENTITIES ? sv.num_entities : MAX_GENTITIES;
  for (int i = 0; i < last; ++i) {
    gameEntity_t *ent = EntityAt(i);
    if (!ent->linked) continue;
    if (ent->s.number != i) {
      Com_DevPrint("FIXING ENT->S.NUMBER %i => %i\n", ent->s.number, i);
      ent->s.number = i;
    }
    if (ent->svFlags & SVF_HIDDEN) continue;
    listed[count++] = &ent->s;
    sv.svEntities[i].snapshotCounter = -1;
  }
  return count;
}

// Takes a storage entry for count states, reclaiming the oldest entries.
snapshotStorage_t *TakeStorage(int count) {
  int n = svs.nextStorageNum;
  snapshotStorage_t *entry = &svs.storage[n % SNAPSHOT_STORAGE_ENTRIES];
  if (n - svs.oldestStorageNum > SNAPSHOT_STORAGE_ENTRIES - 1) {
    svs.oldestStorageNum = n - (SNAPSHOT_STORAGE_ENTRIES - 1);
    svs.freeRingSlots += entry->count;
    entry->count = 0;
  }
  while (svs.oldestStorageNum != n && svs.freeRingSlots < count) {
    snapshotStorage_t *oldest = &svs.storage[svs.oldestStorageNum % SNAPSHOT_STORAGE_ENTRIES];
    svs.freeRingSlots += oldest->count;
    oldest->count = 0;
    ++svs.oldestStorageNum;
  }
  if (svs.freeRingSlots < count)
    Com_Raise(ERROR_DROP, "Not enough snapshot storage: %i < %i", svs.freeRingSlots, count);
  entry->count = count;
  entry->start = svs.ringWritePos;
  entry->frameNum = n;
  svs.freeRingSlots -= count;
  svs.ringWritePos = (svs.ringWritePos + count) % svs.ringSize;
  svs.nextStorageNum = n + 1;
  return entry;
}

// The server frame's entity states, copied into the ring once.
void BuildFrameStorage() {
  ++deltaCache.round;  // stored states are about to change
  entityState_t *listed[MAX_GENTITIES];
  int count = ListFrameEntities(listed);
  snapshotStorage_t *entry = TakeStorage(count);
  for (int k = 0; k < count; ++k) {
    entityState_t *slot = &svs.ring[(entry->start + k) % svs.ringSize];
    *slot = *listed[k];
    entry->entities[k] = slot;
  }
  svs.currentStorage = entry;
}

void SortEntityNumbers(visibleList_t *list) {
  int *a = list->indexes;
  for (int i = 1; i < list->count; ++i) {
    int value = a[i], k = i;
    for (; k > 0 && a[k - 1] > value; --k) a[k] = a[k - 1];
    a[k] = value;
  }
  for (int i = 1; i < list->count; ++i) {
    if (a[i] <= a[i - 1]) {
      Com_Raise(ERROR_DROP, "%s: invalid entity number %i", "SV_SortEntityNumbers", a[i]);
    }
  }
}

// Fills the frame's visible entities from the client's view.
void BuildVisibleEntities(serverClient_t *client, clientFrame_t *frame) {
  if (!svs.currentStorage) BuildFrameStorage();
  ++sv.snapshotCounter;
  frame->storageFrame = svs.currentStorage->frameNum;
  sv.svEntities[frame->ps.clientNum].snapshotCounter = sv.snapshotCounter;

  vec3_t origin;
  for (int k = 0; k < 3; ++k) origin[k] = frame->ps.origin[k];
  origin[2] += float(frame->ps.viewheight);
  visibleList_t list;
  list.count = 0;
  list.portalsUsed = false;
  list.viewer = client->gameEntity;
  AddVisibleEntities(origin, frame, &list, false);
  if (list.portalsUsed) SortEntityNumbers(&list);

  for (byte &b : frame->areabits) b = byte(~b);
  frame->numEntities = list.count;
  for (int k = 0; k < list.count; ++k)
    frame->entities[k] = svs.currentStorage->entities[list.indexes[k]];
}

// Builds the frame of the outgoing sequence: 0 when no message must follow
// (a bot).
void BuildFrame(serverClient_t *client, clientFrame_t *frame) {
  frame->areabytes = 0;
  memset(frame->areabits, 0, sizeof(frame->areabits));
  frame->numEntities = 0;
  frame->storageFrame = svs.frameStorageNum;
  if (client->state == CS_ZOMBIE) return;
  frame->ps = *SV_GameClientForNumber(SlotOf(client));
  if (uint32_t(frame->ps.clientNum) >= uint32_t(MAX_GENTITIES))
    Com_Raise(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
  if (!client->gameEntity) return;
  BuildVisibleEntities(client, frame);
}

// A frame can serve as delta base while its entity states are still in the
// ring: built since the last storage reset, and not yet reclaimed.
bool FrameStillStored(const clientFrame_t *frame) {
  return frame->storageFrame >= svs.oldestStorageNum && frame->storageFrame < svs.nextStorageNum;
}

const clientFrame_t *DeltaFrame(const serverClient_t *client) {
  if (client->deltaMessage <= 0 || client->state != CS_ACTIVE) return nullptr;
  int64_t distance = int64_t(client->netchan.outSequence) - client->deltaMessage;
  if (distance < 1 || distance > MAX_DELTA_DISTANCE) {
    Com_DevPrint("%s: Delta request from out of date packet.\n", client->name);
    return nullptr;
  }
  const clientFrame_t *frame = &client->frames[client->deltaMessage & (PACKET_BACKUP - 1)];
  if (!FrameStillStored(frame)) {
    Com_DevPrint("%s: Delta request from out of date frame.\n", client->name);
    return nullptr;
  }
  return frame;
}

const cachedDelta_t &CodedDelta(const entityState_t *from, const entityState_t *to, int force) {
  cachedDelta_t &slot = deltaCache.slots[to->number];
  if (slot.round == deltaCache.round && slot.from == from && slot.to == to && slot.force == force)
    return slot;
  slot.to = nullptr;  // matches nothing until the coding is complete
  msg_t scratch;
  MSG_Attach(&scratch, slot.coded, sizeof(slot.coded));
  MSG_WriteDeltaEntity(&scratch, from, to, force);
  slot.round = deltaCache.round;
  slot.from = from;
  slot.to = to;
  slot.force = force;
  slot.bits = scratch.overflowed ? -1 : scratch.bitPos;
  return slot;
}

void WriteDeltaEntity(msg_t *msg, const entityState_t *from, const entityState_t *to, int force) {
  if (deltaCache.active && to && uint32_t(to->number) < uint32_t(MAX_GENTITIES)) {
    const cachedDelta_t &coded = CodedDelta(from, to, force);
    if (coded.bits >= 0 && MSG_AppendCodedBits(msg, coded.coded, coded.bits)) return;
  }
  MSG_WriteDeltaEntity(msg, from, to, force);  // also what does not fit whole
}

int EntityNumberAt(const clientFrame_t *frame, int k) {
  return frame && k < frame->numEntities ? frame->entities[k]->number : NO_ENTITY;
}

// Both frames' entities merged by number: changes, new entities against
// their baselines, and removals.
void WriteEntityDeltas(msg_t *msg, const clientFrame_t *from, const clientFrame_t *to) {
  int oldIndex = 0, newIndex = 0;
  for (;;) {
    int newNum = EntityNumberAt(to, newIndex);
    int oldNum = EntityNumberAt(from, oldIndex);
    if (newNum == NO_ENTITY && oldNum == NO_ENTITY) break;
    if (newNum == oldNum) {
      WriteDeltaEntity(msg, from->entities[oldIndex++], to->entities[newIndex++], 0);
    } else if (newNum < oldNum) {
      WriteDeltaEntity(msg, &sv.svEntities[newNum].baseline, to->entities[newIndex++], 1);
    } else {
      MSG_WriteDeltaEntity(msg, from->entities[oldIndex++], nullptr, 1);
    }
  }
  MSG_WriteBits(msg, ENTITY_END, GENTITYNUM_BITS);
}

void WriteSnapshotHeader(msg_t *msg, const serverClient_t *client, const clientFrame_t *frame,
                         int deltaDistance) {
  MSG_PutUint8(msg, svc_snapshot);
  MSG_PutInt32(msg, sv.time + client->oldServerTime);
  MSG_PutUint8(msg, deltaDistance);
  int flags = svs.serverCountBit;
  if (client->rateDelayed) flags |= 1;
  if (client->state != CS_ACTIVE) flags |= 2;
  MSG_PutUint8(msg, flags);
  MSG_PutUint8(msg, frame->areabytes);
  MSG_PutBytes(msg, frame->areabits, frame->areabytes);
}

void WriteSnapshot(msg_t *msg, serverClient_t *client, const clientFrame_t *frame) {
  MSG_PutInt32(msg, client->lastClientCommand);
  SV_WriteReliableCommands(client, msg);
  if (client->state == CS_ZOMBIE) {
    WriteSnapshotHeader(msg, client, frame, 0);
    MSG_PutUint8(msg, 0);  // an empty player-state delta
    MSG_WriteBits(msg, 0, 1);
    MSG_WriteBits(msg, ENTITY_END, GENTITYNUM_BITS);
  } else {
    const clientFrame_t *from = DeltaFrame(client);
    int distance = from ? client->netchan.outSequence - client->deltaMessage : 0;
    WriteSnapshotHeader(msg, client, frame, distance);
    MSG_PutPlayerStateDelta(msg, from ? &from->ps : nullptr, &frame->ps);
    WriteEntityDeltas(msg, from, frame);
  }
  int pad = Cvar_IntegerValue("sv_padPackets");
  for (int i = 0; i < pad && !msg->overflowed; ++i) MSG_PutUint8(msg, svc_nop);
}

}  // namespace

void SV_BeginSnapshotFrame() {
  svs.currentStorage = nullptr;
  svs.frameStorageNum = svs.nextStorageNum;
}

void SV_BuildAndSendSnapshot(serverClient_t *client) {
  clientFrame_t *frame = &client->frames[client->netchan.outSequence & (PACKET_BACKUP - 1)];
  BuildFrame(client, frame);
  if (IsBot(client)) return;

  byte buffer[MAX_MSGLEN];
  msg_t msg;
  MSG_Attach(&msg, buffer, sizeof(buffer));
  msg.overflowAllowed = 1;
  WriteSnapshot(&msg, client, frame);
  if (msg.overflowed) {
    Com_Print("WARNING: msg overflowed for %s\n", client->name);
    MSG_Empty(&msg);
  }
  SV_TransmitClientMessage(&msg, client);
}

void SV_SendSnapshots() {
  deltaCacheRound_t cacheRound;
  svs.snapshotSendTime = NET_Milliseconds();
  float timescale = Cvar_FloatValue("timescale");
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->state == CS_FREE || client->downloadName[0]) continue;
    if (float(client->snapshotMsec) * timescale > float(svs.time - client->lastSnapshotTime))
      continue;
    if (client->netchan.unsentPending || client->netchan_start_queue ||
        SV_RateWaitTime(client) > 0) {
      client->rateDelayed = 1;
      continue;
    }
    SV_BuildAndSendSnapshot(client);
    client->lastSnapshotTime = svs.time;
    client->rateDelayed = 0;
  }
}
