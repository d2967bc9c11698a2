// Seeded damage to generated maps (header, directory, shaders, lightmaps,
// entity text, surfaces, fogs, tree, visibility, light grid): every load either finishes or refuses
// with a drop error, frees the file, and reads and writes only inside its data (the sanitizers
// watch). The renderer runs on GL stand-ins.
#include <random>

#include "renderer/tr_world_fixture.h"
#include "support/byte_mutation.h"
#include "support/generated_room.h"

namespace xorm_test {
namespace {

class WorldMutation : public WorldTest {
 protected:
  static std::string GoodMap() {
    MapWriter w;
    for (int i = 0; i < 5; i++) w.AddShader("textures/m/s" + std::to_string(i), i, 1);
    w.AddLightmap(MapWriter::GeneratedLightmap(1));
    w.AddLightmap(MapWriter::GeneratedLightmap(2));
    w.AddShader("textures/m/fog", 0, 0x40);
    w.AddFog(5, w.AddBrush({0, 0, 0}, {64, 64, 64}, 5), 5);
    w.SetLightGrid(std::string(8 * 4, '\x40'));
    w.SetEntityText(
        "{ \"classname\" \"worldspawn\" \"gridsize\" \"32 32 64\" \"remapshader\" \"a;b\" }\n"
        "{ \"classname\" \"light\" }");
    return w.Build().bytes;
  }
  void Damage(const std::string &good, uint32_t seed);
};

// The generated room (with its patch) without its lightmap pictures, so
// that the damage falls on the surfaces, fogs, tree, visibility and light
// grid.
std::string RoomWithoutPictures() {
  MapWriter room = GeneratedRoom({true});
  room.SetRawLump(LUMP_LIGHTMAPS, "");
  return room.Build().bytes;
}

TEST_F(WorldMutation, DamagedMapsLoadOrRefuseSafely) {
  for (const std::string &good : {GoodMap(), RoomWithoutPictures()}) {
    Damage(good, 20261228);
  }
}

void WorldMutation::Damage(const std::string &good, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::vector<uint32_t> values = {0,          1,          4,          72, 144,        49152,
                                        0x7fffffff, 0x80000000, 0xffffffff, 48, 0xfffffff0, 73};
  int refused = 0;
  for (int round = 0; round < 250; round++) {
    std::string damaged = MutateBytes(good, rng, values, 4);
    // The header and directory are the damage's first aim.
    if (round % 2 && damaged.size() > 150) damaged[8 + rng() % 136] = (char)rng();
    dir_.Write("base/rodave3/maps/m.bsp", damaged);
    tr.worldMapLoaded = 0;
    R_InitModels();
    RendererRaised raised = RaisedBy([] { RE_LoadWorldMap("maps/m.bsp"); });
    ASSERT_EQ(FS_OpenLoadCount(), 0) << "seed " << seed << " round " << round;
    if (raised.code != -1) {
      ASSERT_EQ(raised.code, ERROR_DROP) << raised.text;
      refused++;
    } else {
      char token[64];
      for (int i = 0; i < 100 && RE_NextEntityToken(token, sizeof(token)); i++) {
      }
    }
    // Each load's images go; its hunk memory stays until the test ends, as
    // the shader registry may point into it.
    R_DeleteTextures();
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, 250);
}

}  // namespace
}  // namespace xorm_test
