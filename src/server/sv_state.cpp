// The server's records, the client array and its resizing.
#include <cstring>

#include "server/sv_bot_local.h"

serverPersistent_t svs;
serverLevel_t sv;

namespace {

// Records in svs.clients: the variable may already hold a new count when the
// array is resized, so the array keeps its own.
int clientSlots;

// The highest slot that holds a connection, or -1.
int HighestConnectedSlot() {
  int highest = -1;
  for (int i = 0; i < clientSlots; ++i) {
    if (svs.clients[i].state >= CS_CONNECTED) highest = i;
  }
  return highest;
}

// Copies slots 0..count-1 into temporary hunk memory; free slots as zeros.
serverClient_t *SaveSlots(int count) {
  auto *saved = (serverClient_t *)Hunk_AllocateTempMemory(int(sizeof(serverClient_t) * count));
  for (int i = 0; i < count; ++i) {
    if (svs.clients[i].state >= CS_CONNECTED) {
      memcpy(&saved[i], &svs.clients[i], sizeof(serverClient_t));
    } else {
      memset(&saved[i], 0, sizeof(serverClient_t));
    }
  }
  return saved;
}

}  // namespace

int SV_MaxClients() {
  const cvar_t *var = Cvar_Find("sv_maxclients");
  return var ? var->integer : 0;
}

int SV_ClientSlots() { return svs.clients ? clientSlots : 0; }

void SV_AllocateClients(int count) {
  if (count < 1) count = 1;
  size_t bytes = sizeof(serverClient_t) * size_t(count);
  svs.clients = (serverClient_t *)Z_TagMalloc(int(bytes), TAG_CLIENTS);
  memset(svs.clients, 0, bytes);
  clientSlots = count;
}

void SV_FreeClients() {
  if (svs.clients) Z_Free(svs.clients);
  svs.clients = nullptr;
  clientSlots = 0;
}

void SV_ResizeClientArray() {
  if (!svs.clients) return;
  int highest = HighestConnectedSlot();
  cvar_t *var = Cvar_Get("sv_maxclients", "1", MAXCLIENTS_FLAGS);
  var->modified = 0;
  if (highest >= var->integer) Cvar_SetString("sv_maxclients", Com_FormatTemp("%i", highest + 1));
  int count = var->integer < 1 ? 1 : var->integer;
  if (count == clientSlots) return;

  int kept = highest + 1;
  serverClient_t *saved = kept > 0 ? SaveSlots(kept) : nullptr;
  // Slots that are not carried over (zombies among them) still own a send
  // queue or a download.
  for (int i = 0; i < clientSlots; ++i) {
    if (svs.clients[i].state < CS_CONNECTED) SV_ReleaseClientResources(&svs.clients[i]);
  }
  SV_FreeClients();
  SV_AllocateClients(count);
  for (int i = 0; i < kept; ++i) {
    if (saved[i].state >= CS_CONNECTED) memcpy(&svs.clients[i], &saved[i], sizeof(serverClient_t));
  }
  if (saved) Hunk_FreeTempMemory(saved);
  svs.ringSize = SNAPSHOT_RING_SIZE;
}

void SV_ResetForTests() {
  SV_SyncFilterFile("", nullptr);  // frees the ban rules
  SV_BotResetForTests(nullptr);
  SV_FreeConfigstrings();
  SV_FreeIP4DB();
  SV_FreeClients();
  memset(&svs, 0, sizeof(svs));
  memset(&sv, 0, sizeof(sv));
}

int SV_ClientCount() {
  int count = SV_MaxClients();
  return count < SV_ClientSlots() ? (count < 0 ? 0 : count) : SV_ClientSlots();
}
