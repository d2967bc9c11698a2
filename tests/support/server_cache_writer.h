// Builds "servercache.dat" files for the browser tests, whole or damaged:
// the two counts, the size field and the entry bytes as given.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace xorm_test {

inline constexpr int kServerCacheEntries = 4096 + 128;
inline constexpr int kServerCacheEntrySize = 176;
inline constexpr int kServerCacheData = kServerCacheEntries * kServerCacheEntrySize;

struct ServerCacheFile {
  int32_t globalCount = 0;
  int32_t favoriteCount = 0;
  int32_t sizeField = kServerCacheData;
  std::string entries = std::string(kServerCacheData, '\0');  // global, then favourites

  // Entry i (favourites follow the 4096 global entries).
  char *Entry(int i) { return entries.data() + size_t(i) * kServerCacheEntrySize; }

  std::string Bytes() const {
    std::string bytes(12, '\0');
    int32_t header[3] = {globalCount, favoriteCount, sizeField};
    memcpy(bytes.data(), header, sizeof(header));  // little-endian, as the engine writes
    return bytes + entries;
  }
};

}  // namespace xorm_test
