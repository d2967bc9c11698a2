// The server-game module host: starting, restarting and stopping the
// module, address translation and the lookups between the module's arrays
// and the server's records.
#include <cstdarg>
#include <cstring>

#include "bytecode/vm.h"
#include "collision/collision.h"
#include "server/sv_bot_local.h"
#include "server/sv_local.h"

// Keeps the one game module loaded and translates between its memory and the server's. A start and
// a restart both end in InitModule, which rewinds the entity text, drops old entity pointers and
// calls the module's init entry. Lookups by number go through ModuleRecord, which uses the array
// bases and record sizes held in sv, so they raise an error until the module has registered its
// arrays.
serverGame_t svGame;

namespace {

// Arguments a native library passes after the call number.
constexpr int NATIVE_CALL_ARGS = 13;

bool IsNative(const vmInstance_t *vm) { return vm->entryPoint != nullptr; }

// These pointers lead into the module's entity array, so none may survive into a freshly
// initialised module.
void UnbindClientEntities() {
  for (int i = 0; i < SV_ClientCount(); ++i) svs.clients[i].gameEntity = nullptr;
}

// The steps a start and a restart share once the module is loaded.
void InitModule(int restart) {
  // Set before GE_INIT because each entity token the module asks for advances this pointer.
  sv.entityParsePoint = CM_MapEntityText();
  UnbindClientEntities();
  VM_Call(svGame.vm, 3, GE_INIT, sv.time, Com_EventClock(), restart);
  SV_ReloadFilterRules(Cvar_StringValue("sv_filter"));
}

// A record of the module's arrays, checked: registered, a size above 0 and,
// for bytecode, wholly inside the data segment.
byte *ModuleRecord(const char *routine, byte *base, int size, int num) {
  if (!svGame.vm || !base || size <= 0) Com_Raise(ERROR_DROP, "%s: bad number %i", routine, num);
  // The product is taken in 64 bits, so a large number cannot wrap back into the segment.
  byte *record = base + int64_t(num) * size;
  if (!IsNative(svGame.vm)) {
    const byte *start = svGame.vm->dataBase;
    int64_t offset = record - start;
    // The last byte must fit too. With a dataMask of 0xFFFF and a size of 500, offset 65036 ends
    // exactly at 65536 and passes, while 65037 is refused.
    if (offset < 0 || offset + size > int64_t(uint32_t(svGame.vm->dataMask)) + 1) {
      Com_Raise(ERROR_DROP, "%s: bad number %i", routine, num);
    }
  }
  return record;
}

gameEntity_t *EntityRecord(const char *routine, int num) {
  return (gameEntity_t *)ModuleRecord(routine, sv.gentities, sv.gentitySize, num);
}

}  // namespace

void SV_StartGameModule() {
  const cvar_t *bots = Cvar_Get("bot_enable", "0", CVAR_LATCH);
  svGame.botEnabled = bots ? bots->integer : 0;
  svGame.vm = VM_Create(VM_GAME, SV_GameSyscallDispatch, SV_GameNativeSyscallEntry,
                        Cvar_IntegerValue("vm_game"));
  if (!svGame.vm) Com_Raise(ERROR_DROP, "VM_Create on game failed");
  InitModule(0);
}

void SV_ReloadGameModule() {
  if (!svGame.vm) return;
  // The argument 1 announces a restart; SV_StopGameModule passes 0.
  VM_Call(svGame.vm, 1, GE_SHUTDOWN, 1);
  svGame.vm = VM_Restart(svGame.vm);
  if (!svGame.vm) Com_Raise(ERROR_DROP, "VM_Restart on game failed");
  InitModule(1);
}

void SV_StopGameModule() {
  if (!svGame.vm) return;
  // The shutdown call needs the module still loaded, so the handle is freed and cleared only
  // afterwards.
  VM_Call(svGame.vm, 1, GE_SHUTDOWN, 0);
  SV_BotStopLeftoverLibrary();
  VM_Free(svGame.vm);
  svGame.vm = nullptr;
  FS_VM_CloseLeaked(FS_OWNER_GAME);
}

int SV_GameConsoleCommand() {
  if (sv.state != SERVER_GAME || !svGame.vm) return 0;
  return int(VM_Call(svGame.vm, 0, GE_CONSOLE_COMMAND));
}

void *SV_GamePointerToEngine(intptr_t value) {
  if (!value || !svGame.vm) return nullptr;
  return VM_HostPointer(svGame.vm, value);
}

void *SV_GameArgToEngine(intptr_t value) { return SV_GamePointerToEngine(value); }

const char *SV_GameText(intptr_t value) {
  const char *text = (const char *)SV_GamePointerToEngine(value);
  if (!text || IsNative(svGame.vm)) return text;
  uint32_t offset = uint32_t(value) & uint32_t(svGame.vm->dataMask);
  // The terminator must lie inside the segment: with a dataMask of 0xFFFF, offset 0xFFF0 leaves 16
  // bytes to search.
  size_t room = size_t(uint32_t(svGame.vm->dataMask)) + 1 - offset;
  if (!memchr(text, 0, room)) Com_Raise(ERROR_DROP, "program tried to bypass data segment bounds");
  return text;
}

int SV_GentityNumber(const gameEntity_t *ent) {
  if (!svGame.vm || !sv.gentities || sv.gentitySize <= 0) {
    Com_Raise(ERROR_DROP, "SV_GentityNumber: no entity array");
  }
  // A byte distance of 2000 with records of 500 bytes gives number 4. The pointer itself is not
  // range checked here.
  return int(((const byte *)ent - sv.gentities) / sv.gentitySize);
}

gameEntity_t *SV_GentityForNumber(int num) { return EntityRecord("SV_GentityForNumber", num); }

playerState_t *SV_GameClientForNumber(int num) {
  return (playerState_t *)ModuleRecord("SV_GameClientForNumber", sv.gameClients, sv.gameClientSize,
                                       num);
}

serverEntity_t *SV_SvEntityForGentity(const gameEntity_t *ent) {
  // The unsigned comparison refuses negative numbers together with those that are too large.
  if (!ent || uint32_t(ent->s.number) >= uint32_t(MAX_GENTITIES)) {
    Com_Raise(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
  }
  return &sv.svEntities[ent->s.number];
}

gameEntity_t *SV_GameEntityOfSvEntity(const serverEntity_t *svEnt) {
  return EntityRecord("SV_GameEntityOfSvEntity", int(svEnt - sv.svEntities));
}

int SV_PointsMutuallyVisible(const vec3_t a, const vec3_t b) {
  int leafA = CM_PointLeaf(a);
  int clusterA = CM_LeafCluster(leafA);
  int areaA = CM_LeafArea(leafA);
  int leafB = CM_PointLeaf(b);
  int clusterB = CM_LeafCluster(leafB);
  int areaB = CM_LeafArea(leafB);
  if (CM_HasVisibility()) {
    // A point outside every cluster has no row bit to test: never visible.
    if (clusterA < 0 || clusterB < 0) return 0;
    const byte *row = CM_ClusterVisRow(clusterA);
    // One bit per cluster: cluster 13 is bit 5 of byte 1.
    if (!(row[clusterB >> 3] & (1 << (clusterB & 7)))) return 0;
  }
  // Without visibility data, the area link alone decides.
  return CM_AreasLinked(areaA, areaB) ? 1 : 0;
}

intptr_t SV_GameNativeSyscallEntry(intptr_t number, ...) {
  va_list list;
  va_start(list, number);
  intptr_t result = VM_NativeSystemCall(svGame.vm, number, NATIVE_CALL_ARGS, list);
  va_end(list);
  return result;
}
