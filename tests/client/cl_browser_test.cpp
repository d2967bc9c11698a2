// The browser's lists as the user-interface module reads and edits them,
// the duplicate filter's hash, and the server cache file.
#include "client/cl_browser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/info.h"
#include "support/client_fixture.h"
#include "support/server_cache_writer.h"

namespace xorm_test {
namespace {

// Starts from zeros, so the address bytes IPv4 does not use are equal when entries are compared
// with memcmp. The port is swapped into network byte order, as the address text expects it.
netaddress_t Ip4(int a, int b, int c, int d, int port) {
  netaddress_t address{};
  address.type = ADDR_IP4;
  address.ip[0] = byte(a), address.ip[1] = byte(b), address.ip[2] = byte(c),
  address.ip[3] = byte(d);
  address.port = Swap16(port);
  return address;
}

// An entry with every field set, told apart by n.
browserServer_t Entry(int n) {
  browserServer_t s{};
  s.address = Ip4(10, 0, n >> 8 & 255, n & 255, 27960 + n % 7);
  Com_sprintf(s.hostName, sizeof(s.hostName), "host %d", n);
  Com_sprintf(s.mapName, sizeof(s.mapName), "map%d", n);
  Orv_strncpyz(s.game, "velmo", sizeof(s.game));
  s.netType = 1, s.gameType = n % 5, s.clients = n % 17, s.maxClients = 16;
  // The ping is at least 20 and visible is 1 or 2, so neither can be mistaken for the -1 and 0
  // that an invalid entry answers with.
  s.minPing = 5, s.maxPing = 500, s.ping = 20 + n % 300, s.visible = 1 + n % 2;
  s.punkbuster = n % 2, s.humanPlayers = n % 3, s.needPassword = 1 - n % 2;
  return s;
}

// The buffer starts full of 'x', so an empty result shows that the call stored a terminator
// itself.
std::string AddressText(int source, int n) {
  char text[64];
  memset(text, 'x', sizeof(text));
  LAN_GetServerAddressString(source, n, text, sizeof(text));
  return text;
}

class Browser : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    Cvar_Get("net_enabled", "1", 0);  // addresses resolve in the IPv4 family
  }
  // The path is relative to the test directory, where the home directory lies under "home".
  std::string CacheFile() const { return std::string("home/") + kGameDir + "/servercache.dat"; }
  void WriteCache(const std::string &bytes) const { dir().Write(CacheFile(), bytes); }
};

// Sources 1 and 2 both name the global list, 0 the local one and 3 the favourites. The counts are
// not set here: an index is valid by the size of the array, even behind the count.
TEST_F(Browser, EntriesAreValidUpToTheCapacityOfTheirSource) {
  cls.localServers[127] = Entry(1);
  cls.globalServers[4095] = Entry(2);
  cls.favoriteServers[127] = Entry(3);
  struct {
    int source, n;
    const browserServer_t *entry;  // NULL: not a valid entry
  } cases[] = {
      {0, 127, &cls.localServers[127]},
      {0, 128, nullptr},
      {1, 4095, &cls.globalServers[4095]},
      {2, 4095, &cls.globalServers[4095]},
      {2, 4096, nullptr},
      {3, 127, &cls.favoriteServers[127]},
      {3, 128, nullptr},
      {3, -1, nullptr},
      {4, 0, nullptr},
      {-1, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << c.source << " entry " << c.n);
    char info[MAX_STRING_CHARS];
    // Filled for the same reason as in AddressText: an invalid entry has to clear the buffer, not
    // leave it as it was.
    memset(info, 'x', sizeof(info));
    LAN_GetServerInfo(c.source, c.n, info, sizeof(info));
    if (c.entry) {
      EXPECT_EQ(AddressText(c.source, c.n), NET_AddressTextWithPort(&c.entry->address));
      EXPECT_STREQ(Info_ValueForKey(info, "hostname"), c.entry->hostName);
      EXPECT_EQ(LAN_GetServerPing(c.source, c.n), c.entry->ping);
      EXPECT_EQ(LAN_ServerIsVisible(c.source, c.n), c.entry->visible);
    } else {
      EXPECT_EQ(AddressText(c.source, c.n), "");
      EXPECT_STREQ(info, "");
      EXPECT_EQ(LAN_GetServerPing(c.source, c.n), -1);
      EXPECT_EQ(LAN_ServerIsVisible(c.source, c.n), 0);
    }
  }
}

TEST_F(Browser, ServerInfoGivesItsKeysInOrder) {
  cls.favoriteServers[5] = Entry(7);
  char info[MAX_STRING_CHARS];
  LAN_GetServerInfo(3, 5, info, sizeof(info));
  EXPECT_STREQ(info,
               "\\hostname\\host 7\\mapname\\map7\\clients\\7\\sv_maxclients\\16\\ping\\27"
               "\\minping\\5\\maxping\\500\\game\\velmo\\gametype\\2\\nettype\\1"
               "\\addr\\10.0.0.7:27960\\punkbuster\\1\\g_needpass\\0\\g_humanplayers\\1");
  // A short buffer takes what fits, terminated.
  char shortBuffer[10];
  // The key with its backslash is nine characters, so with the terminator it fills the ten bytes
  // exactly and the value is lost.
  LAN_GetServerInfo(3, 5, shortBuffer, sizeof(shortBuffer));
  EXPECT_STREQ(shortBuffer, "\\hostname");
}

// Without a buffer, or with no room in it, nothing is stored: not even the
// terminator of an invalid entry.
TEST_F(Browser, TextCallsStoreNothingWithoutABuffer) {
  cls.globalServers[0] = Entry(1);
  LAN_GetServerAddressString(2, 9999, nullptr, 64);
  LAN_GetServerAddressString(2, 0, nullptr, 64);
  LAN_GetServerInfo(2, 9999, nullptr, 64);
  LAN_GetServerInfo(2, 0, nullptr, 64);
  char text[4] = "abc";
  // Both a valid and an invalid entry are asked for at each size. The text must survive, so a
  // negative size must not be taken as a large unsigned one.
  for (int size : {0, -5}) {
    LAN_GetServerAddressString(2, 9999, text, size);
    LAN_GetServerAddressString(2, 0, text, size);
    LAN_GetServerInfo(2, 9999, text, size);
    LAN_GetServerInfo(2, 0, text, size);
    EXPECT_STREQ(text, "abc");
  }
}

// The waiting mark -1 is handed on unchanged for both global sources, while an unknown source
// counts 0. Callers can therefore tell a pending request from an empty list.
TEST_F(Browser, CountsOfEachSource) {
  cls.numlocalservers = 3, cls.numglobalservers = -1, cls.numfavoriteservers = 9;
  EXPECT_EQ(LAN_GetServerCount(0), 3);
  EXPECT_EQ(LAN_GetServerCount(1), -1);
  EXPECT_EQ(LAN_GetServerCount(2), -1);
  EXPECT_EQ(LAN_GetServerCount(3), 9);
  EXPECT_EQ(LAN_GetServerCount(4), 0);
  EXPECT_EQ(LAN_GetServerCount(-1), 0);
}

// The result is 1 for an added server, 0 for an address already listed and -1 when the list is
// full, unknown or waiting.
TEST_F(Browser, AddServerAppendsOnceAndRefusesAFullList) {
  cls.favoriteServers[0] = Entry(1);
  cls.favoriteServers[1] = Entry(2);  // behind the count: its other fields stay
  cls.numfavoriteservers = 1;
  EXPECT_EQ(LAN_AddServer(3, "a name longer than thirty-one characters", "1.2.3.4:5000"), 1);
  // The address alone decides what is a duplicate; the new name neither adds an entry nor renames
  // the old one.
  EXPECT_EQ(LAN_AddServer(3, "again", "1.2.3.4:5000"), 0);
  EXPECT_EQ(cls.numfavoriteservers, 2);
  const browserServer_t &added = cls.favoriteServers[1];
  EXPECT_EQ(AddressText(3, 1), "1.2.3.4:5000");
  // The name field has 32 bytes, so 31 characters and the terminator remain.
  EXPECT_STREQ(added.hostName, "a name longer than thirty-one c");
  EXPECT_EQ(added.visible, 1);
  // Adding writes the address, name and visibility only. The map name and ping are still those of
  // Entry(2), which lay in this slot before.
  EXPECT_STREQ(added.mapName, "map2");
  EXPECT_EQ(added.ping, Entry(2).ping);
  // Another port is another server.
  EXPECT_EQ(LAN_AddServer(3, "b", "1.2.3.4:5001"), 1);

  // Three entries are listed by now, so this fills slots 3 to 127 with addresses not used before.
  for (int i = cls.numfavoriteservers; i < MAX_OTHER_SERVERS; i++)
    ASSERT_EQ(LAN_AddServer(3, "x", Com_FormatTemp("10.1.0.%d:1", i)), 1);
  EXPECT_EQ(LAN_AddServer(3, "x", "10.2.0.1:1"), -1);
  EXPECT_EQ(cls.numfavoriteservers, MAX_OTHER_SERVERS);
  EXPECT_EQ(LAN_AddServer(4, "x", "10.2.0.1:1"), -1);
  EXPECT_EQ(LAN_AddServer(-1, "x", "10.2.0.1:1"), -1);
  // While a master request waits, the global list has no place to add to.
  cls.numglobalservers = -1;
  EXPECT_EQ(LAN_AddServer(2, "x", "10.2.0.1:1"), -1);
  EXPECT_EQ(cls.numglobalservers, -1);
}

// Entry(i) has address 10.0.0.i and port 27960 + i here, so the text given must match in both
// parts before anything is removed.
TEST_F(Browser, RemoveServerMovesLaterEntriesDown) {
  for (int i = 0; i < 4; i++) cls.localServers[i] = Entry(i);
  cls.numlocalservers = 4;
  LAN_RemoveServer(0, "10.0.0.9:27962");  // not listed
  LAN_RemoveServer(0, "10.0.0.1:27962");  // listed host, other port
  LAN_RemoveServer(7, "10.0.0.1:27961");
  EXPECT_EQ(cls.numlocalservers, 4);
  LAN_RemoveServer(0, "10.0.0.1:27961");
  EXPECT_EQ(cls.numlocalservers, 3);
  // Entries 2 and 3 move down to slots 1 and 2, and entry 0 stays. The whole struct is compared,
  // so a move that misses a field is found.
  for (int i : {0, 2, 3}) {
    browserServer_t expected = Entry(i);
    const browserServer_t &now = cls.localServers[i == 0 ? 0 : i - 1];
    EXPECT_EQ(memcmp(&now, &expected, sizeof(now)), 0) << i;
  }
}

TEST_F(Browser, CompareServersBySortKey) {
  browserServer_t &a = cls.globalServers[0], &b = cls.globalServers[1];
  // Both start as the same entry, so only the fields set below can decide an order.
  a = Entry(0), b = Entry(0);
  a.ping = 50, b.ping = 80;
  // Compared by case, "BETA" would come before "alpha". The expected -1 for key 0 therefore shows
  // that case is ignored, as does the tie of "Same" and "same" for key 1.
  Orv_strncpyz(a.hostName, "alpha", 32), Orv_strncpyz(b.hostName, "BETA", 32);
  Orv_strncpyz(a.mapName, "Same", 32), Orv_strncpyz(b.mapName, "same", 32);
  a.clients = 9, b.clients = 3;
  // Key 0 sorts by host name, 1 by map name, 2 by clients and 4 by ping. Descending turns the sign
  // round: pings 50 and 80 give -1, then 1. An unknown source or key, or an index outside the
  // list, gives 0, as equal entries do.
  struct {
    int source, key, descending, first, second, result;
  } cases[] = {
      {2, 4, 0, 0, 1, -1}, {2, 4, 1, 0, 1, 1},    {2, 4, 0, 1, 0, 1},  {2, 4, 0, 0, 0, 0},
      {2, 4, 1, 0, 0, 0},  {2, 0, 0, 0, 1, -1},   {2, 0, 1, 0, 1, 1},  {2, 1, 0, 0, 1, 0},
      {2, 2, 0, 0, 1, 1},  {2, 3, 0, 0, 1, 0},    {2, 5, 0, 0, 1, 0},  {1, 4, 0, 0, 1, -1},
      {5, 4, 0, 0, 1, 0},  {2, 4, 0, 0, 4096, 0}, {2, 4, 0, -1, 1, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(LAN_CompareServers(c.source, c.key, c.descending, c.first, c.second), c.result)
        << c.source << " " << c.key << " " << c.descending << " " << c.first << " " << c.second;
  }
  b.ping = 50;
  EXPECT_EQ(LAN_CompareServers(2, 4, 0, 0, 1), 0);
  EXPECT_EQ(LAN_CompareServers(2, 4, 1, 0, 1), 0);
}

TEST_F(Browser, MarkVisibleAndResetPingsCoverTheCapacity) {
  // The counts are kept small on purpose: index -1 and the ping reset must reach the slots behind
  // them too.
  cls.numglobalservers = 2, cls.numfavoriteservers = 1;
  for (browserServer_t &s : cls.globalServers) s.ping = 33;
  LAN_MarkServerVisible(2, -1, 1);
  LAN_MarkServerVisible(3, -1, 5);
  for (const browserServer_t &s : cls.globalServers) ASSERT_EQ(s.visible, 1);
  // The value is stored as given, not reduced to 0 or 1.
  for (const browserServer_t &s : cls.favoriteServers) ASSERT_EQ(s.visible, 5);
  LAN_MarkServerVisible(2, 4095, 0);
  LAN_MarkServerVisible(2, 4096, 0);  // ignored
  LAN_MarkServerVisible(2, -2, 0);    // ignored
  LAN_MarkServerVisible(6, -1, 0);    // ignored
  EXPECT_EQ(cls.globalServers[4095].visible, 0);
  EXPECT_EQ(cls.globalServers[4094].visible, 1);
  EXPECT_EQ(cls.globalServers[0].visible, 1);
  LAN_ResetPings(1);
  for (const browserServer_t &s : cls.globalServers) ASSERT_EQ(s.ping, -1);
  LAN_ResetPings(9);  // ignored
}

TEST_F(Browser, AddressHashBuckets) {
  netaddress_t six{};
  six.type = ADDR_IP6;
  memset(six.ip, 0xFF, sizeof(six.ip));
  netaddress_t loopback{};
  loopback.type = ADDR_LOOPBACK;
  netaddress_t sixOne{};
  sixOne.type = ADDR_IP6;
  sixOne.ip[15] = 1;
  // The first two rows differ only in the port and share a bucket: the hash leaves the port out.
  // Buckets are compared as exact numbers, so a change to the hash shows up here.
  struct {
    netaddress_t address;
    int bucket;
  } cases[] = {
      {Ip4(1, 2, 3, 4, 1), 402},
      {Ip4(1, 2, 3, 4, 2), 402},
      {Ip4(192, 168, 7, 200, 1), 87},
      {six, 596},
      {sixOne, 1},
      {loopback, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CL_HashServerAddress(&c.address), c.bucket) << NET_AddressTextWithPort(&c.address);
}

// ---- The cache file ----

TEST_F(Browser, SavingAndLoadingRestoresBothListsByteForByte) {
  for (int i = 0; i < MAX_GLOBAL_SERVERS; i++) cls.globalServers[i] = Entry(i);
  // Numbered from 5000, so no favourite equals a global entry and swapped lists would be noticed.
  for (int i = 0; i < MAX_OTHER_SERVERS; i++) cls.favoriteServers[i] = Entry(5000 + i);
  cls.numglobalservers = 3000;  // the slots behind the count are kept too
  cls.numfavoriteservers = 128;
  // Loading must set this to 0 rather than keep the 17, since the file has no place for it.
  cls.numGlobalServerAddresses = 17;
  std::vector<browserServer_t> global(cls.globalServers, cls.globalServers + MAX_GLOBAL_SERVERS);
  std::vector<browserServer_t> favorites(cls.favoriteServers,
                                         cls.favoriteServers + MAX_OTHER_SERVERS);
  CL_SaveServerCache();

  std::string bytes = dir().Read(CacheFile());
  // Twelve header bytes, then 4096 global and 128 favourite entries of 176 bytes: 12 + 720896 +
  // 22528. The file has this size whatever the counts are, and the third header field holds the
  // 743424 data bytes.
  ASSERT_EQ(bytes.size(), 743436u);
  int32_t header[3];
  memcpy(header, bytes.data(), sizeof(header));
  EXPECT_EQ(header[0], 3000);
  EXPECT_EQ(header[1], 128);
  EXPECT_EQ(header[2], 0xB5800);
  EXPECT_EQ(memcmp(bytes.data() + 12, global.data(), 720896), 0);
  EXPECT_EQ(memcmp(bytes.data() + 720908, favorites.data(), 22528), 0);
  // The first favourite's host name lies at 32 inside its entry.
  EXPECT_STREQ(bytes.data() + 720908 + 32, "host 5000");

  // Lists and counts are overwritten first, so what is compared below can only come from the file.
  memset(cls.globalServers, 0, sizeof(cls.globalServers));
  memset(cls.favoriteServers, 0, sizeof(cls.favoriteServers));
  cls.numglobalservers = cls.numfavoriteservers = 1;
  CL_LoadServerCache();
  EXPECT_EQ(cls.numglobalservers, 3000);
  EXPECT_EQ(cls.numfavoriteservers, 128);
  EXPECT_EQ(cls.numGlobalServerAddresses, 0);
  EXPECT_EQ(memcmp(cls.globalServers, global.data(), sizeof(cls.globalServers)), 0);
  EXPECT_EQ(memcmp(cls.favoriteServers, favorites.data(), sizeof(cls.favoriteServers)), 0);
}

// A request that has not been answered yet lists nothing: the file says 0.
TEST_F(Browser, SavingWhileARequestWaitsStoresNoGlobalServers) {
  // Written as it is, -1 would be a negative count, which makes loading reject the whole file and
  // lose the favourites with it. The two favourites below show that this does not happen.
  cls.numglobalservers = -1;
  cls.numfavoriteservers = 2;
  CL_SaveServerCache();
  CL_LoadServerCache();
  EXPECT_EQ(cls.numglobalservers, 0);
  EXPECT_EQ(cls.numfavoriteservers, 2);
}

TEST_F(Browser, DamagedCacheFilesLeaveBothListsEmpty) {
  // The size field and the real number of data bytes are set apart, so a case can make the header
  // disagree with what follows it. The entries themselves are zeros.
  auto file = [](int global, int favorites, int sizeField, int dataBytes) {
    ServerCacheFile f;
    f.globalCount = global, f.favoriteCount = favorites, f.sizeField = sizeField;
    f.entries.resize(size_t(dataBytes));
    return f.Bytes();
  };
  // Each case breaks one rule: a full 12-byte header, the exact size field, that much data behind
  // it, and counts from 0 to the capacity of each list.
  struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"11 bytes", std::string(11, '\x01')},
      {"header only", file(1, 1, kServerCacheData, 0)},
      {"another size field", file(1, 1, kServerCacheData + 176, kServerCacheData)},
      {"size field 0", file(1, 1, 0, kServerCacheData)},
      {"data cut short", file(1, 1, kServerCacheData, kServerCacheData - 1)},
      {"4097 global", file(4097, 1, kServerCacheData, kServerCacheData)},
      {"negative global", file(-1, 1, kServerCacheData, kServerCacheData)},
      {"129 favourites", file(1, 129, kServerCacheData, kServerCacheData)},
      {"negative favourites", file(1, -7, kServerCacheData, kServerCacheData)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteCache(c.bytes);
    // Nonzero counts from before must not outlive a failed load.
    cls.numglobalservers = cls.numfavoriteservers = cls.numGlobalServerAddresses = 5;
    CL_LoadServerCache();
    EXPECT_EQ(cls.numglobalservers, 0);
    EXPECT_EQ(cls.numfavoriteservers, 0);
    EXPECT_EQ(cls.numGlobalServerAddresses, 0);
  }
  // No file at all.
  std::filesystem::remove(dir().path() + "/" + CacheFile());
  // A missing file has to empty the lists just as a damaged one does.
  cls.numglobalservers = cls.numfavoriteservers = 5;
  CL_LoadServerCache();
  EXPECT_EQ(cls.numglobalservers, 0);
  EXPECT_EQ(cls.numfavoriteservers, 0);
  // The largest counts are accepted.
  WriteCache(file(4096, 128, kServerCacheData, kServerCacheData));
  CL_LoadServerCache();
  EXPECT_EQ(cls.numglobalservers, 4096);
  EXPECT_EQ(cls.numfavoriteservers, 128);
}

// Texts that fill their fields end inside them, and an address of an
// unknown kind becomes no address, which nothing is ever sent to.
TEST_F(Browser, LoadedEntriesAreTerminatedAndHaveKnownAddressKinds) {
  ServerCacheFile f;
  f.globalCount = 2, f.favoriteCount = 1;
  char *first = f.Entry(0);
  // Three fields of 32 bytes follow one another from offset 32. Without terminators the host name
  // would run on into the map and game names.
  memset(first + 32, 'h', 96);  // host, map and game names without terminators
  int32_t unknownKind = 99, ip4 = ADDR_IP4;
  memcpy(first, &unknownKind, 4);
  char *second = f.Entry(1);
  memcpy(second, &ip4, 4);
  // The address bytes start at 4 and the port at 20, high byte first: 0x6D38 is 27960.
  second[4] = 127, second[7] = 1, second[20] = 0x6D, second[21] = 0x38;  // 127.0.0.1:27960
  // The favourites follow the 4096 global slots, however few of those are in use, so this is the
  // first favourite.
  char *favorite = f.Entry(4096);
  // The kind is read as a signed number, so values below the known range are tried as well as the
  // 99 above it.
  int32_t negativeKind = -3;
  memcpy(favorite, &negativeKind, 4);
  WriteCache(f.Bytes());
  CL_LoadServerCache();
  ASSERT_EQ(cls.numglobalservers, 2);
  // The last of the 32 bytes gives way to the terminator, which leaves 31 characters.
  EXPECT_EQ(strlen(cls.globalServers[0].hostName), 31u);
  EXPECT_EQ(strlen(cls.globalServers[0].mapName), 31u);
  EXPECT_EQ(strlen(cls.globalServers[0].game), 31u);
  EXPECT_EQ(cls.globalServers[0].address.type, ADDR_BAD);
  EXPECT_EQ(cls.favoriteServers[0].address.type, ADDR_BAD);
  EXPECT_EQ(AddressText(2, 1), "127.0.0.1:27960");
  char info[MAX_STRING_CHARS];
  LAN_GetServerInfo(2, 0, info, sizeof(info));
  EXPECT_STREQ(Info_ValueForKey(info, "hostname"), std::string(31, 'h').c_str());
}

}  // namespace
}  // namespace xorm_test
