// Sector, link and trace tests: an entity array the test owns, registered
// through LOCATE_GAME_DATA while a native module record holds slot 0, over a
// loaded fixture map with its world sectors built.
#pragma once

#include <vector>

#include "collision/cm_local.h"
#include "game_module_fixture.h"
#include "server/sv_world_local.h"
#include "support/arena_map.h"

namespace sv_test {

using xorm_test::Vec3;

class WorldTest : public GameModuleTest {
 protected:
  void SetUp() override {
    GameModuleTest::SetUp();
    UseNative();
    entities_.assign(MAX_GENTITIES, gameEntity_t{});
    for (int i = 0; i < MAX_GENTITIES; ++i) {
      entities_[size_t(i)].s.number = i;
      entities_[size_t(i)].ownerNum = ENTITYNUM_NONE;
    }
    Call({G_LOCATE_GAME_DATA, intptr_t(entities_.data()), MAX_GENTITIES,
          intptr_t(sizeof(gameEntity_t)), 0, 0});
  }
  void TearDown() override {
    svSectors = {};
    GameModuleTest::TearDown();
    CM_ResetForTests();
    Hunk_ResetToMark();
  }

  // Loads the map as the collision world and builds the sectors over it.
  static void LoadWorld(const xorm_test::MapWriter &map) {
    xorm_test::MapFile file = map.Build();
    int checksum = 0;
    CM_ResetForTests();
    Hunk_ResetToMark();
    CM_LoadMapBuffer("maps/arena.bsp", (const byte *)file.bytes.data(), int(file.bytes.size()),
                     &checksum);
    SV_ResetWorldSectors();
  }

  gameEntity_t &Ent(int n) { return entities_[size_t(n)]; }
  const serverEntity_t &SvEnt(int n) const { return sv.svEntities[n]; }

  // A box entity of the given half size (z from -half[2] to half[2]) at
  // origin, linked through the call.
  gameEntity_t &Box(int n, const Vec3 &origin, const Vec3 &half, int contents = CONTENTS_SOLID) {
    gameEntity_t &e = Ent(n);
    for (int i = 0; i < 3; ++i) {
      e.currentOrigin[i] = origin[size_t(i)];
      e.mins[i] = -half[size_t(i)];
      e.maxs[i] = half[size_t(i)];
    }
    e.contents = contents;
    Link(e);
    return e;
  }
  static void Link(gameEntity_t &e) { Call({G_LINK_ENTITY, intptr_t(&e)}); }
  static void Unlink(gameEntity_t &e) { Call({G_UNLINK_ENTITY, intptr_t(&e)}); }

 private:
  std::vector<gameEntity_t> entities_;
};

}  // namespace sv_test
