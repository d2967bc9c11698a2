// Seeded damage to good files for the mutation tests of the readers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace xorm_test {

// One to four edits of good: a byte changed, a little-endian field of
// fieldBytes set to one of the telling values, the tail cut, a few bytes
// inserted or a run removed. The same generator state gives the same edits.
inline std::string MutateBytes(const std::string &good, std::mt19937 &rng,
                               const std::vector<uint32_t> &values, int fieldBytes) {
  std::string bytes = good;
  int edits = 1 + (int)(rng() % 4);
  for (int i = 0; i < edits && !bytes.empty(); i++) {
    size_t at = rng() % bytes.size();
    switch (rng() % 5) {
      case 0:
        bytes[at] = (char)rng();
        break;
      case 1: {
        uint32_t v = values[rng() % values.size()];
        for (int k = 0; k < fieldBytes && at + k < bytes.size(); k++)
          bytes[at + k] = (char)(v >> (8 * k));
        break;
      }
      case 2:
        bytes.resize(at);
        break;
      case 3:
        bytes.insert(at, std::string(1 + rng() % 8, (char)rng()));
        break;
      default:
        bytes.erase(at, 1 + rng() % 16);
        break;
    }
  }
  return bytes;
}

}  // namespace xorm_test
