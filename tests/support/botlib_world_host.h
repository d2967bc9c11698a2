// The library's test host over a loaded collision world with game
// entities: a native module record in slot 0 whose entity array the test
// owns, so that the engine's entity traces and model bounds behind import
// slots 2 and 6 answer for the entities and inline models a test places.
#pragma once

#include <vector>

#include "collision/cm_local.h"
#include "core/sgame_abi.h"
#include "server/sv_world_local.h"
#include "support/botlib_host.h"
#include "support/native_game_record.h"

namespace xorm_test {

class BotLibWorldHost : public BotLibHost {
 protected:
  void SetUp() override {
    BotLibHost::SetUp();
    sv.state = SERVER_GAME;
    UseNativeGameRecord();
    entities_.assign(MAX_GENTITIES, gameEntity_t{});
    for (int i = 0; i < MAX_GENTITIES; ++i) {
      entities_[size_t(i)].s.number = i;
      entities_[size_t(i)].ownerNum = ENTITYNUM_NONE;
    }
    GameCall({G_LOCATE_GAME_DATA, intptr_t(entities_.data()), MAX_GENTITIES,
              intptr_t(sizeof(gameEntity_t)), 0, 0});
  }
  void TearDown() override {
    svSectors = {};
    BotLibHost::TearDown();
    VM_Free(VM_Record(VM_GAME));
    svGame = {};
    CM_ResetForTests();
    Hunk_ResetToMark();
  }

  // The map as the collision world, with the world sectors built over it.
  static void LoadCollisionWorld(const MapWriter &map) {
    LoadMap(map.Build());
    SV_ResetWorldSectors();
  }

  // An entity of the inline model placed at the origin, linked. (Box
  // entities are bodies, which the navigation's traces pass through.)
  gameEntity_t &ModelEntity(int n, int model, int contents, const Vec3 &origin) {
    gameEntity_t &e = entities_[size_t(n)];
    e.bmodel = 1;
    e.s.modelindex = model;
    e.contents = contents;
    CM_ClipModelBounds(CM_InlineModel(model), e.mins, e.maxs);
    for (int i = 0; i < 3; ++i) e.currentOrigin[i] = origin[size_t(i)];
    GameCall({G_LINK_ENTITY, intptr_t(&e)});
    return e;
  }

 private:
  static intptr_t GameCall(std::vector<intptr_t> args) {
    args.resize(16, 0);
    return SV_GameSyscallDispatch(args.data());
  }
  std::vector<gameEntity_t> entities_;
};

}  // namespace xorm_test
