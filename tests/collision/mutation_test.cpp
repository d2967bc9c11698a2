// Seeded damage to well-formed maps: whatever a field holds, the loader
// refuses the file with a drop error or loads something every query can
// walk; the sanitizers watch the reads of the file.
#include <climits>
#include <random>

#include "collision/cm_fixture.h"
#include "support/map_probe.h"

using namespace cm_test;

namespace {

class MutationTest : public CmTest {};

// Sets 32-bit words (mostly inside the lumps) to values that tend to break
// index checks, or cuts the file short.
std::string Damage(const MapFile &good, std::mt19937 &rng) {
  MapFile file = good;
  static const int32_t values[] = {0, 1, -1, -2, 2, 5, 6, 255, 256, 1024, 65535, INT_MAX, INT_MIN};
  int edits = 1 + (int)(rng() % 3);
  for (int e = 0; e < edits; e++) {
    size_t words = file.bytes.size() / 4;
    size_t at = 4 * (rng() % 8 ? 36 + rng() % (words - 36) : rng() % 36);
    int32_t value = values[rng() % (sizeof(values) / sizeof(values[0]))];
    if (rng() % 4 == 0) {
      int32_t old;
      memcpy(&old, file.bytes.data() + at, 4);
      value = old + (int32_t)(rng() % 5) - 2;
    }
    file.SetInt(at, value);
  }
  if (rng() % 16 == 0) file.bytes.resize(rng() % file.bytes.size());
  return file.bytes;
}

}  // namespace

TEST_F(MutationTest, DamagedMapsAreRefusedOrSafelyQueried) {
  MapWriter areas = ThreeAreas();
  areas.SetVisibility(3, 1, {{0, 1}, {0, 1, 2}, {1, 2}});
  MapWriter patches = StepRoom();
  std::vector<Vec3> dome;
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 3; i++)
      dome.push_back({i * 64.0f, j * 64.0f, i == 1 && j == 1 ? 90.0f : 20});
  patches.AddPatch(3, 3, dome, 0);
  patches.AddPatch(3, 3, dome, 1);
  const MapFile seeds[] = {areas.Build(), SlopeRoom().Build(), patches.Build()};
  std::mt19937 rng(20211016);
  xorm_test::PrintCapture quiet;
  int loaded = 0;
  for (int round = 0; round < 1500; round++) {
    std::string bytes = Damage(seeds[round % 3], rng);
    CM_ResetMap();
    Hunk_ResetToMark();
    bool ok = DropOf([&] {
                int checksum;
                CM_LoadMapBuffer("maps/test.bsp", (const byte *)bytes.data(), (int)bytes.size(),
                                 &checksum);
              }) == "<none>";
    if (!ok) continue;
    loaded++;
    DropOf(xorm_test::ProbeLoadedMap);
    quiet.Take();
  }
  EXPECT_GT(loaded, 100) << "the damage leaves many maps loadable";
}
