// The browser's three server lists as the user-interface module sees them,
// the global list's duplicate filter, the storing of server info into
// entries, and the server cache file.
#include "client/cl_browser.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/cl_local.h"
#include "core/info.h"

// Everything here works on fixed arrays of server entries in `cls`, reached through a source
// number that one helper turns into an array, its count and its capacity. Readers and markers
// accept entry numbers up to the capacity, while adding and removing go by the count. Replies are
// written into each listed entry whose address matches, so one server can be refreshed in several
// lists at once. The duplicate filter lives in `clb` as hash chains of array slots and must be
// cleared before a new round of addresses. Saving dumps two of the arrays whole, and loading
// checks a copy before it replaces them.
clientBrowser_t clb;

namespace {

constexpr const char *kCacheName = "servercache.dat";
constexpr int kCacheHeader = 12;
// With 4096 global and 128 favourite entries, the total of 743424 works out to 176 bytes an entry.
// A change to browserServer_t or to either capacity that alters this total stops the build at the
// assertion, because the cache file holds raw entries.
constexpr int kGlobalBytes = MAX_GLOBAL_SERVERS * int(sizeof(browserServer_t));
constexpr int kFavoriteBytes = MAX_OTHER_SERVERS * int(sizeof(browserServer_t));
constexpr int kCacheData = kGlobalBytes + kFavoriteBytes;  // 743424
static_assert(kCacheData == 743424);
// Entries go to the file as they lie in memory, little-endian.
static_assert(std::endian::native == std::endian::little);

struct serverList_t {
  browserServer_t *entries;
  int32_t *count;
  int capacity;
};

// The list of a source; no entries for an invalid one.
serverList_t ListOf(int source) {
  switch (source) {
    case AS_LOCAL:
      return {cls.localServers, &cls.numlocalservers, MAX_OTHER_SERVERS};
    case AS_MPLAYER:
    case AS_GLOBAL:
      return {cls.globalServers, &cls.numglobalservers, MAX_GLOBAL_SERVERS};
    case AS_FAVORITES:
      return {cls.favoriteServers, &cls.numfavoriteservers, MAX_OTHER_SERVERS};
    default:
      // The zero capacity makes EntryOf refuse each number and makes loops over the capacity run
      // no times, so callers need no separate check there. Code that reads the count must test a
      // pointer first.
      return {nullptr, nullptr, 0};
  }
}

// The entry n of source, or NULL when it is not valid.
browserServer_t *EntryOf(int source, int n) {
  serverList_t list = ListOf(source);
  if (n < 0 || n >= list.capacity) return nullptr;
  return &list.entries[n];
}

// The size must be at least 1 because even an empty result needs room for its terminator.
bool Writable(const char *buffer, int size) { return buffer && size >= 1; }

// Brings a difference of any size down to -1, 0 or 1: for -7 it is 0 - 1 = -1.
int Sign(int difference) { return (difference > 0) - (difference < 0); }

int CompareEntries(const browserServer_t *a, const browserServer_t *b, int sortKey) {
  switch (sortKey) {
    case 0:
      return Sign(Orv_stricmp(a->hostName, b->hostName));
    case 1:
      return Sign(Orv_stricmp(a->mapName, b->mapName));
    case 2:
      return Sign(a->clients - b->clients);
    case 3:
      return Sign(a->gameType - b->gameType);
    case 4:
      return Sign(a->ping - b->ping);
    default:
      return 0;
  }
}

// Null text is parsed as an empty string, and the result starts zeroed.
netaddress_t ParseAnyFamily(const char *text) {
  netaddress_t address{};
  NET_ParseAddress(text ? text : "", &address, ADDR_UNSPEC);
  return address;
}

// An entry read from a file: texts end inside their fields and the address
// is one the network can send to, or none.
void SanitizeEntry(browserServer_t *server) {
  server->hostName[sizeof(server->hostName) - 1] = 0;
  server->mapName[sizeof(server->mapName) - 1] = 0;
  server->game[sizeof(server->game) - 1] = 0;
  int type = server->address.type;
  // CL_SameServer never matches ADDR_BAD, so an entry with an out-of-range type stays in its list
  // but no reply or lookup can find it.
  if (type < ADDR_BAD || type > ADDR_MULTICAST6) server->address.type = ADDR_BAD;
}

// Reads the file's counts and arrays into memory; false for a file that is
// short, foreign or damaged.
bool ReadCache(fsHandle_t file, int length) {
  if (length < kCacheHeader) return false;
  int32_t header[3];
  if (FS_Read(header, sizeof(header), file) != int(sizeof(header))) return false;
  // The stored data size doubles as a layout check: a file written with other capacities or
  // another entry size that changes the total is refused.
  if (header[2] != kCacheData) return false;
  if (header[0] < 0 || header[0] > MAX_GLOBAL_SERVERS) return false;
  if (header[1] < 0 || header[1] > MAX_OTHER_SERVERS) return false;
  // Reading into a temporary array keeps the live lists untouched when the read comes up short;
  // they are overwritten only after the last check has passed.
  std::vector<browserServer_t> entries(MAX_GLOBAL_SERVERS + MAX_OTHER_SERVERS);
  if (FS_Read(entries.data(), kCacheData, file) != kCacheData) return false;
  for (browserServer_t &server : entries) SanitizeEntry(&server);
  memcpy(cls.globalServers, entries.data(), size_t(kGlobalBytes));
  memcpy(cls.favoriteServers, entries.data() + MAX_GLOBAL_SERVERS, size_t(kFavoriteBytes));
  cls.numglobalservers = header[0];
  cls.numfavoriteservers = header[1];
  return true;
}

}  // namespace

// ---- Entries ----

int CL_SameServer(const netaddress_t *a, const netaddress_t *b) {
  if (a->type != b->type) return 0;
  // Types other than these three never equal anything, not even themselves, so two unusable
  // addresses don't count as one server.
  if (a->type != ADDR_IP4 && a->type != ADDR_IP6 && a->type != ADDR_LOOPBACK) return 0;
  return NET_SameAddress(a, b);
}

void CL_InitServerInfo(browserServer_t *server, const netaddress_t *address) {
  *server = {};
  server->address = *address;
  server->ping = -1;
}

void CL_StoreServerInfo(browserServer_t *server, const char *info, int ping) {
  // Without an info string only the ping changes, and the texts and numbers from an earlier reply
  // stay.
  if (info) {
    auto number = [info](const char *key) { return atoi(Info_ValueForKey(info, key)); };
    // The field arrives as a bare pointer, so its size can't be taken here and the limit of 32
    // bytes is written out.
    auto text = [info](char *field, const char *key) {
      Orv_strncpyz(field, Info_ValueForKey(info, key), 32);
    };
    server->clients = number("clients");
    text(server->hostName, "hostname");
    text(server->mapName, "mapname");
    server->maxClients = number("sv_maxclients");
    text(server->game, "game");
    server->gameType = number("gametype");
    server->netType = number("nettype");
    server->minPing = number("minping");
    server->maxPing = number("maxping");
    server->punkbuster = number("punkbuster");
    server->humanPlayers = number("g_humanplayers");
    server->needPassword = number("g_needpass");
  }
  server->ping = ping;
}

void CL_UpdateServerInfo(const netaddress_t *address, const char *info, int ping) {
  // AS_MPLAYER is left out because it shares its array with AS_GLOBAL and would repeat the same
  // work.
  for (int source : {AS_LOCAL, AS_GLOBAL, AS_FAVORITES}) {
    serverList_t list = ListOf(source);
    for (int i = 0; i < list.capacity; i++) {
      if (CL_SameServer(&list.entries[i].address, address))
        CL_StoreServerInfo(&list.entries[i], info, ping);
    }
  }
}

// ---- The duplicate filter ----

int CL_HashServerAddress(const netaddress_t *address) {
  // The port is not hashed, so servers on one host share a bucket and the full comparison tells
  // them apart. Other address types hash no bytes and land in bucket 0.
  int bytes = address->type == ADDR_IP4 ? 4 : address->type == ADDR_IP6 ? 16 : 0;
  uint32_t hash = 0;
  for (int i = 0; i < bytes; i++) hash = hash * 101 + address->ip[i];
  return int((hash ^ (hash >> 16)) & (SERVER_HASH_BUCKETS - 1));
}

void CL_ClearServerFilter() {
  clb.filterCount = 0;
  // Clearing the heads is enough, since old links can be reached only through them.
  memset(clb.filterHeads, 0, sizeof(clb.filterHeads));
}

// Returns 1 for an address not seen since the last clear and 0 for a repeat. Once the table is
// full, unseen addresses still return 1 but are not remembered.
int CL_FilterServerAddress(const netaddress_t *address) {
  int bucket = CL_HashServerAddress(address);
  for (int link = clb.filterHeads[bucket]; link; link = clb.filterNext[link - 1]) {
    if (CL_SameServer(&clb.filterAddresses[link - 1], address)) return 0;
  }
  if (clb.filterCount < MAX_GLOBAL_SERVERS) {
    int slot = clb.filterCount++;
    clb.filterAddresses[slot] = *address;
    clb.filterNext[slot] = clb.filterHeads[bucket];
    // Links hold the slot plus one so that 0 can end a chain. If slots 0 and 1 fall in one bucket,
    // the head is 2, filterNext[1] is 1 and filterNext[0] is 0.
    clb.filterHeads[bucket] = int16_t(slot + 1);
  }
  return 1;
}

// ---- The interface's list calls ----

int LAN_GetServerCount(int source) {
  serverList_t list = ListOf(source);
  return list.count ? *list.count : 0;
}

void LAN_GetServerAddressString(int source, int n, char *buffer, int size) {
  if (!Writable(buffer, size)) return;
  const browserServer_t *server = EntryOf(source, n);
  Orv_strncpyz(buffer, server ? NET_AddressTextWithPort(&server->address) : "", size);
}

void LAN_GetServerInfo(int source, int n, char *buffer, int size) {
  if (!Writable(buffer, size)) return;
  const browserServer_t *server = EntryOf(source, n);
  if (!server) {
    buffer[0] = 0;
    return;
  }
  char info[MAX_STRING_CHARS] = "";
  auto set = [&info](const char *key, const char *value) {
    Info_SetValueForKey(info, sizeof(info), key, value);
  };
  auto number = [&set](const char *key, int value) { set(key, Com_FormatTemp("%i", value)); };
  set("hostname", server->hostName);
  set("mapname", server->mapName);
  number("clients", server->clients);
  number("sv_maxclients", server->maxClients);
  number("ping", server->ping);
  number("minping", server->minPing);
  number("maxping", server->maxPing);
  set("game", server->game);
  number("gametype", server->gameType);
  number("nettype", server->netType);
  set("addr", NET_AddressTextWithPort(&server->address));
  number("punkbuster", server->punkbuster);
  number("g_needpass", server->needPassword);
  number("g_humanplayers", server->humanPlayers);
  Orv_strncpyz(buffer, info, size);
}

int LAN_GetServerPing(int source, int n) {
  const browserServer_t *server = EntryOf(source, n);
  return server ? server->ping : -1;
}

int LAN_ServerIsVisible(int source, int n) {
  const browserServer_t *server = EntryOf(source, n);
  return server ? server->visible : 0;
}

void LAN_MarkServerVisible(int source, int n, int visible) {
  serverList_t list = ListOf(source);
  // This has to come before EntryOf, which would reject -1 as an entry number.
  if (n == -1) {
    for (int i = 0; i < list.capacity; i++) list.entries[i].visible = visible;
    return;
  }
  if (browserServer_t *server = EntryOf(source, n)) server->visible = visible;
}

void LAN_ResetPings(int source) {
  serverList_t list = ListOf(source);
  for (int i = 0; i < list.capacity; i++) list.entries[i].ping = -1;
}

int LAN_AddServer(int source, const char *name, const char *address) {
  serverList_t list = ListOf(source);
  // The pointer test comes first because an invalid source has no count to read. A count of -1, a
  // global request still waiting, also refuses the addition.
  if (!list.entries || *list.count < 0 || *list.count >= list.capacity) return -1;
  netaddress_t parsed = ParseAnyFamily(address);
  for (int i = 0; i < *list.count; i++) {
    if (CL_SameServer(&list.entries[i].address, &parsed)) return 0;
  }
  browserServer_t *server = &list.entries[(*list.count)++];
  server->address = parsed;
  Orv_strncpyz(server->hostName, name ? name : "", sizeof(server->hostName));
  server->visible = 1;
  return 1;
}

void LAN_RemoveServer(int source, const char *address) {
  serverList_t list = ListOf(source);
  if (!list.entries) return;
  netaddress_t parsed = ParseAnyFamily(address);
  for (int i = 0; i < *list.count; i++) {
    if (!CL_SameServer(&list.entries[i].address, &parsed)) continue;
    // Closes the gap in order: removing entry 1 of 5 moves 3 entries down. For the last entry the
    // length is zero.
    memmove(&list.entries[i], &list.entries[i + 1],
            sizeof(browserServer_t) * size_t(*list.count - i - 1));
    (*list.count)--;
    return;
  }
}

int LAN_CompareServers(int source, int sortKey, int descending, int first, int second) {
  const browserServer_t *a = EntryOf(source, first);
  const browserServer_t *b = EntryOf(source, second);
  if (!a || !b) return 0;
  int result = CompareEntries(a, b, sortKey);
  return descending ? -result : result;
}

// ---- The cache file ----

void CL_SaveServerCache() {
  fsHandle_t file = FS_FOpenFileWrite(kCacheName);
  if (!file) return;
  // A request still waiting for its first reply has listed nothing yet.
  int32_t header[3] = {cls.numglobalservers < 0 ? 0 : cls.numglobalservers, cls.numfavoriteservers,
                       kCacheData};
  FS_Write(header, sizeof(header), file);
  // Whole arrays are written whatever the counts say, which keeps the data at the fixed size that
  // ReadCache demands.
  FS_Write(cls.globalServers, kGlobalBytes, file);
  FS_Write(cls.favoriteServers, kFavoriteBytes, file);
  FS_Close(file);
}

void CL_LoadServerCache() {
  // The counts are cleared before the file is opened, so the early return for a missing file
  // leaves empty lists.
  cls.numglobalservers = cls.numfavoriteservers = cls.numGlobalServerAddresses = 0;
  fsHandle_t file = 0;
  int length = FS_Home_FOpenFileRead(kCacheName, &file);
  if (!file) return;
  if (!ReadCache(file, length)) cls.numglobalservers = cls.numfavoriteservers = 0;
  FS_Close(file);
}
