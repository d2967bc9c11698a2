// The collision tests' fixture (memory, variables and the map reset around
// every test) and the fixture maps.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "collision/cm_local.h"
#include "core/core.h"
#include "support/map_writer.h"
#include "support/print_capture.h"

namespace cm_test {

using xorm_test::BrushSide;
using xorm_test::MapFile;
using xorm_test::MapWriter;
using xorm_test::TreeOptions;
using xorm_test::TreeStyle;
using xorm_test::Vec3;

inline constexpr int kFloorFlags = 0x100;
inline constexpr int kWallFlags = 0x40;
inline constexpr int kDoorContents = CONTENTS_SOLID | 0x8000;
inline constexpr int kMaskAll = -1;

class CmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool once;
    if (once) return;
    once = true;
    Com_ResetMemory(8 << 20, 192 << 20);
  }
  void SetUp() override {
    Cvar_ResetStore();
    CM_ResetForTests();
    Hunk_ResetToMark();
    Com_SetErrorClock(xorm_test::SpacedErrorClock);
  }
  void TearDown() override {
    CM_ResetForTests();
    Hunk_ResetToMark();
    Com_SetErrorClock(nullptr);
  }

  // Loads the bytes as "maps/test.bsp" with a server-side load's checks.
  static int Load(const MapFile &file) {
    CM_ResetMap();
    int checksum = 0;
    CM_LoadMapBuffer("maps/test.bsp", (const byte *)file.bytes.data(), (int)file.bytes.size(),
                     &checksum);
    return checksum;
  }
  // The drop error's message of f, "<none>" or "<other>".
  template <typename F>
  static std::string DropOf(F &&f) {
    try {
      f();
    } catch (const ComAbort &abort) {
      return abort.code == ERROR_DROP ? Cvar_StringValue("com_errorMessage") : "<other>";
    }
    return "<none>";
  }
  static std::string LoadError(const MapFile &file) {
    xorm_test::PrintCapture quiet;
    return DropOf([&] { Load(file); });
  }

  static trace_t Trace(const Vec3 &start, const Vec3 &end, const float *mins = nullptr,
                       const float *maxs = nullptr, clipHandle_t model = 0, int mask = kMaskAll,
                       int capsule = 0) {
    trace_t tr;
    CM_TraceBox(&tr, start.data(), end.data(), mins, maxs, model, mask, capsule);
    return tr;
  }
};

// Shaders of the fixture maps: 0 floor, 1 wall, 2 door.
inline void AddFixtureShaders(MapWriter &map) {
  map.AddShader("textures/test/floor", kFloorFlags, CONTENTS_SOLID);
  map.AddShader("textures/test/wall", kWallFlags, CONTENTS_SOLID);
  map.AddShader("textures/test/door", 0, kDoorContents);
}

// A closed room: inside x, y in -256..256, z in 0..256, sides 16 thick.
inline void AddRoom(MapWriter &map, float x0 = -256, float x1 = 256) {
  map.AddBrush({x0 - 16, -272, -16}, {x1 + 16, 272, 0}, 0);    // floor
  map.AddBrush({x0 - 16, -272, 256}, {x1 + 16, 272, 272}, 1);  // ceiling
  map.AddBrush({x0 - 16, -272, 0}, {x0, 272, 256}, 1);
  map.AddBrush({x1, -272, 0}, {x1 + 16, 272, 256}, 1);
  map.AddBrush({x0, -272, 0}, {x1, -256, 256}, 1);
  map.AddBrush({x0, 256, 0}, {x1, 272, 256}, 1);
}

inline MapWriter HollowRoom() {
  MapWriter map;
  AddFixtureShaders(map);
  AddRoom(map);
  return map;
}

// The room with a step 16 high at x 64..128.
inline MapWriter StepRoom() {
  MapWriter map = HollowRoom();
  map.AddBrush({64, -64, 0}, {128, 64, 16}, 0);
  return map;
}

// The slope's plane: z = x / 2 for x in 0..128.
inline const Vec3 kSlopeNormal = {-0.4472136f, 0, 0.8944272f};

inline MapWriter SlopeRoom() {
  MapWriter map = HollowRoom();
  map.AddBrush({0, -64, 0}, {128, 64, 64}, 0, {{kSlopeNormal, 0}});
  return map;
}

// Walls 1 and 0.25 units thick across the room at x = 100 and x = 150.
inline MapWriter ThinWalls() {
  MapWriter map = HollowRoom();
  map.AddBrush({100, -256, 0}, {101, 256, 256}, 1);
  map.AddBrush({150, -256, 0}, {150.25f, 256, 256}, 1);
  return map;
}

// Three rooms along x (areas 0, 1, 2: x below -256, up to 256, beyond),
// split by walls with doorways at y -32..32, z 0..128, and door models 1
// (between areas 0 and 1) and 2 (between 1 and 2) in the doorways.
inline MapWriter ThreeAreas() {
  MapWriter map;
  AddFixtureShaders(map);
  std::vector<std::pair<Vec3, Vec3>> world = {
      {{-784, -272, -16}, {784, 272, 0}},  {{-784, -272, 256}, {784, 272, 272}},
      {{-784, -272, 0}, {-768, 272, 256}}, {{768, -272, 0}, {784, 272, 256}},
      {{-768, -272, 0}, {768, -256, 256}}, {{-768, 256, 0}, {768, 272, 256}}};
  for (float x : {-256.0f, 256.0f}) {  // the dividing walls around their doorways
    world.push_back({{x - 8, -256, 0}, {x + 8, -32, 256}});
    world.push_back({{x - 8, 32, 0}, {x + 8, 256, 256}});
    world.push_back({{x - 8, -32, 128}, {x + 8, 32, 256}});
  }
  for (size_t i = 0; i < world.size(); i++)
    map.AddBrush(world[i].first, world[i].second, i ? 1 : 0);
  map.EndWorld();
  int door = map.AddBrush({-260, -32, 0}, {-252, 32, 128}, 2);
  map.AddBrush({252, -32, 0}, {260, 32, 128}, 2);
  map.AddModel(door, 1);
  map.AddModel(door + 1, 1);
  // Hand-built tree: x = -256 and x = 256 split the three rooms.
  std::vector<int> lists[3];
  for (size_t i = 0; i < world.size(); i++) {
    float lo = world[i].first[0], hi = world[i].second[0];
    if (lo < -255) lists[0].push_back((int)i);
    if (hi > -257 && lo < 257) lists[1].push_back((int)i);
    if (hi > 255) lists[2].push_back((int)i);
  }
  int leafs[3];
  for (int a = 0; a < 3; a++) leafs[a] = map.AddLeaf(a, a, lists[a]);
  map.AddNode(map.AddPlane({1, 0, 0}, -256), 1, MapWriter::Leaf(leafs[0]));
  map.AddNode(map.AddPlane({1, 0, 0}, 256), MapWriter::Leaf(leafs[2]), MapWriter::Leaf(leafs[1]));
  map.AddEntity({{"classname", "worldspawn"}});
  map.AddEntity({{"classname", "func_door"}, {"model", "*1"}});
  map.AddEntity({{"classname", "func_door"}, {"model", "*2"}});
  return map;
}

}  // namespace cm_test
