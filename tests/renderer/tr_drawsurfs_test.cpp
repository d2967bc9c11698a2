// Draw-surface keys and lists: the stable radix sort, the ring and the lit
// chains, the entity dispatch with its view flags and fogs, and the view's
// queued command.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "renderer/tr_world.h"
#include "renderer_imports.h"

namespace xorm_test {
namespace {

// Fixture that aims tr.refdef at the shared backEndData arrays by hand, so that tests can call the
// add and sort functions directly without submitting a scene. The counters and globals it touches
// outlive a test, which is why TearDown resets them.
class DrawSurfaces : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    Start();
    tr.refdef.drawSurfs = backEndData->drawSurfs;
    tr.refdef.litSurfs = backEndData->litSurfs;
    tr.refdef.entities = backEndData->entities;
    tr.refdef.numEntities = 0;
    tr.refdef.sceneFlags = RDF_NOWORLDMODEL;
  }
  void TearDown() override {
    tr.viewParms = {};
    R_ResetViewFrustum();
    // Several tests point currentLight at a dlight_t on their own stack; it must be cleared before
    // a later test could follow it.
    r_scene.currentLight = nullptr;
    R_ResetFrameScenes();
    tr.refdef.sceneFlags = 0;
    RendererTest::TearDown();
  }
  // Takes the next slot of the shared array, and the slot's index becomes the entity number in the
  // sort key. Tests rewind numEntities to reuse slots, so the old contents are wiped first. The
  // reference stays valid only until its slot is reused.
  sceneEntity_t &AddEntity(int type, int flags = 0) {
    sceneEntity_t &ent = tr.refdef.entities[tr.refdef.numEntities++];
    ent = {};
    ent.e.entityType = type;
    ent.e.renderFlags = flags;
    AxisSetIdentity(ent.e.axis);
    return ent;
  }
};

TEST_F(DrawSurfaces, KeysPackAndUnpackEveryField) {
  shaderRecord_t *shader = tr.sortedShaders[tr.numShaders - 1];
  // Entity numbers have 12 bits, from bit 6 to bit 17. With fog 31 and light 1 the low six bits
  // are all set, so the part below the shader index is 1234 * 64 + 63 = 79039; a field spilling
  // into its neighbour would change it.
  tr.shiftedEntityNum = 1234u << QSORT_ENTITYNUM_SHIFT;
  surfaceKind_t surface = SF_SKIP;
  R_AddDrawSurface(&surface, shader, 31, 1);
  ASSERT_EQ(tr.refdef.numDrawSurfs, 1);
  const drawSurface_t &entry = tr.refdef.drawSurfs[0];
  EXPECT_EQ(entry.sort, ((uint32_t)shader->sortedIndex << 18) | (1234u << 6) | (31u << 1) | 1u);
  EXPECT_EQ(entry.surface, &surface);
  int entity, fog, light;
  shaderRecord_t *unpacked;
  R_UnpackSortKey(entry.sort, &entity, &unpacked, &fog, &light);
  EXPECT_EQ(entity, 1234);
  EXPECT_EQ(unpacked, shader);
  EXPECT_EQ(fog, 31);
  EXPECT_EQ(light, 1);
}

TEST_F(DrawSurfaces, TheRadixSortEqualsAStableSortOfTheKeys) {
  std::mt19937 random(7);
  std::vector<surfaceKind_t> tags(5000);
  std::vector<drawSurface_t> list(tags.size());
  for (size_t i = 0; i < list.size(); i++) {
    // Few distinct keys, spread over all four bytes, so equal keys abound.
    uint32_t key = random() % 16;
    // The product repeats the value in all four bytes, and odd keys also get the top bit: 2 gives
    // 0x02020202, 3 gives 0x83030303. Odd keys must therefore sort last, which a signed comparison
    // would get wrong.
    list[i].sort = key * 0x01010101u ^ (key & 1 ? 0x80000000u : 0);
    // Each entry has its own tag address, so entries with equal keys can be told apart and a
    // change in their order shows.
    list[i].surface = &tags[i];
  }
  std::vector<drawSurface_t> expected = list;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const drawSurface_t &a, const drawSurface_t &b) { return a.sort < b.sort; });
  R_RadixSortSurfaces(list.data(), (int)list.size());
  for (size_t i = 0; i < list.size(); i++) {
    ASSERT_EQ(list[i].sort, expected[i].sort) << i;
    ASSERT_EQ(list[i].surface, expected[i].surface) << i;
  }
}

TEST_F(DrawSurfaces, TheRingReplacesItsOldestEntryAndLitSurfacesStopAtTheLimit) {
  surfaceKind_t first = SF_SKIP, last = SF_SKIP;
  R_AddDrawSurface(&first, tr.defaultShader, 0, 0);
  // The counter is pushed to the limit instead of adding that many surfaces. It keeps counting
  // past the array while the slot wraps, so the next entry lands in slot 0.
  tr.refdef.numDrawSurfs = MAX_DRAWSURFS;
  R_AddDrawSurface(&last, tr.defaultShader, 0, 0);
  EXPECT_EQ(tr.refdef.drawSurfs[0].surface, &last);
  EXPECT_EQ(tr.refdef.numDrawSurfs, MAX_DRAWSURFS + 1);

  dlight_t light{};
  r_scene.currentLight = &light;
  R_AddLitSurface(&first, tr.defaultShader, 2);
  EXPECT_EQ(light.head, &tr.refdef.litSurfs[0]);
  EXPECT_EQ(light.head->sort & 1, 0u);
  // Only the last slot is left. The chain links entries by pointer, so it goes from slot 0
  // straight to slot MAX_LITSURFS - 1.
  tr.refdef.numLitSurfs = MAX_LITSURFS - 1;
  R_AddLitSurface(&last, tr.defaultShader, 0);
  EXPECT_EQ(light.head->next, &tr.refdef.litSurfs[MAX_LITSURFS - 1]);
  EXPECT_EQ(light.tail, light.head->next);
  // The array is full now: this surface must be dropped, with neither the count nor the end of the
  // chain changed.
  R_AddLitSurface(&last, tr.defaultShader, 0);
  EXPECT_EQ(tr.refdef.numLitSurfs, MAX_LITSURFS);
  EXPECT_EQ(light.tail->next, nullptr);
}

TEST_F(DrawSurfaces, LitChainsSortByKey) {
  std::mt19937 random(3);
  dlight_t light{};
  r_scene.currentLight = &light;
  surfaceKind_t surface = SF_SKIP;
  for (int i = 0; i < 1000; i++) {
    tr.shiftedEntityNum = (random() % 4096) << QSORT_ENTITYNUM_SHIFT;
    R_AddLitSurface(&surface, tr.defaultShader, (int)(random() % 32));
  }
  R_SortLitSurfaces(&light);
  int count = 0;
  for (litSurface_t *s = light.head; s; s = s->next, count++)
    if (s->next) {
      ASSERT_LE(s->sort, s->next->sort);
    }
  // A sort that lost nodes while relinking would still leave an ordered chain; the count catches
  // that.
  EXPECT_EQ(count, 1000);
}

TEST_F(DrawSurfaces, EntityTypesAddTheirSurfacesOrStopTheGame) {
  // Type 7 adds no surface but still uses up entity number 0, so the two drawn entities carry 1
  // and 2 in their keys.
  AddEntity(7);
  AddEntity(2);
  AddEntity(0);  // no model registered: slot 0 is the bad model, an axis marker
  R_AddEntitySurfaces();
  ASSERT_EQ(tr.refdef.numDrawSurfs, 2);
  EXPECT_EQ(tr.refdef.drawSurfs[0].surface, &entitySurface);
  EXPECT_EQ((tr.refdef.drawSurfs[0].sort >> 6) & 4095, 1u);
  EXPECT_EQ((tr.refdef.drawSurfs[1].sort >> 6) & 4095, 2u);
  Cvar_SetString("r_drawentities", "0");
  R_AddEntitySurfaces();
  EXPECT_EQ(tr.refdef.numDrawSurfs, 2);
  Cvar_SetString("r_drawentities", "1");
  tr.refdef.numEntities = 0;
  AddEntity(1);
  RendererRaised raised = RaisedBy([] { R_AddEntitySurfaces(); });
  EXPECT_EQ(raised.code, ERROR_DROP);
  EXPECT_EQ(raised.text, "R_AddEntitySurfaces: Bad reType");
}

TEST_F(DrawSurfaces, ViewOnlyAndMirrorOnlyEntitiesFollowTheKindOfView) {
  struct Case {
    int flags;
    portalKind_t view;
    bool drawn;
  } cases[] = {
      {REF_VIEW_ONLY, PORTAL_NONE, true},     {REF_VIEW_ONLY, PORTAL_MIRROR, false},
      {REF_VIEW_ONLY, PORTAL_CAMERA, false},  {REF_MIRROR_ONLY, PORTAL_NONE, false},
      {REF_MIRROR_ONLY, PORTAL_MIRROR, true}, {0, PORTAL_MIRROR, true},
  };
  for (const Case &c : cases) {
    // A sprite and a model entity reach their surfaces by different branches, and both must obey
    // the view flags.
    for (int type : {0, 2}) {
      tr.refdef.numEntities = 0;
      tr.refdef.numDrawSurfs = 0;
      tr.viewParms.portalKind = c.view;
      AddEntity(type, c.flags);
      R_AddEntitySurfaces();
      EXPECT_EQ(tr.refdef.numDrawSurfs, c.drawn ? 1 : 0)
          << "flags " << c.flags << " view " << c.view << " type " << type;
    }
  }
}

TEST_F(DrawSurfaces, ASpriteTouchingAFogVolumesFaceIsNotInIt) {
  // Index 0 stands for no fog and stays empty. Volume 1 spans 0 to 10 and volume 2 spans 10 to 30
  // on each axis, so they meet at 10.
  worldFog_t fogs[3] = {};
  for (int j = 0; j < 3; j++) {
    fogs[1].bounds[0][j] = 0;
    fogs[1].bounds[1][j] = 10;
    fogs[2].bounds[0][j] = 10;
    fogs[2].bounds[1][j] = 30;
  }
  worldData_t saved = worldData;
  worldData.fogs = fogs;
  worldData.numFogs = 3;
  tr.world = &worldData;
  // SetUp flags the scene as having no world; the fogs of tr.world are to count here.
  tr.refdef.sceneFlags = 0;
  struct Case {
    float x, radius;
    int flags;
    // With x 14 and radius 4 the sprite spans 10 to 18, just touching volume 1's upper x bound,
    // and belongs to volume 2. The one at 9 would be in volume 1 but for its flag.
    int fog;
  } cases[] = {{5, 1, 0, 1}, {14, 4, 0, 2}, {11, 1, 0, 2}, {9, 1, REF_NO_FOG, 0}, {40, 1, 0, 0}};
  for (const Case &c : cases) {
    tr.refdef.numEntities = tr.refdef.numDrawSurfs = 0;
    sceneEntity_t &ent = AddEntity(2, c.flags);
    ent.e.origin[0] = c.x;
    ent.e.origin[1] = ent.e.origin[2] = 5 + 10 * (c.x > 10);
    ent.e.radius = c.radius;
    R_AddEntitySurfaces();
    EXPECT_EQ((tr.refdef.drawSurfs[0].sort >> 1) & 31, (uint32_t)c.fog) << c.x;
  }
  // The fogs array is local, so the globals must let go of it before the test returns.
  tr.world = nullptr;
  worldData = saved;
}

TEST_F(DrawSurfaces, AViewWithoutSurfacesQueuesAnEmptyCommandAndABadViewportNothing) {
  viewParams_t view{};
  view.fovX = view.fovY = 90;
  view.viewportWidth = 0;
  view.viewportHeight = 100;
  AxisSetIdentity(view.orientation.axis);
  int views = tr.viewCount;
  R_RenderOneView(&view);
  // An empty viewport is turned away before the view is counted, so nothing stamped with viewCount
  // goes stale.
  EXPECT_EQ(tr.viewCount, views);
  EXPECT_TRUE(QueuedCommands().empty());
  view.viewportWidth = 100;
  R_RenderOneView(&view);
  EXPECT_EQ(tr.viewCount, views + 1);
  auto commands = QueuedCommands();
  ASSERT_EQ(commands.size(), 1u);
  auto *cmd = (const drawSurfsCommand_t *)commands[0].record;
  EXPECT_EQ(cmd->numDrawSurfs, 0);
  EXPECT_EQ(cmd->viewParms.farDistance, 2048);
}

TEST_F(DrawSurfaces, AWrappedRingNeverHandsTheSortMoreThanTheArray) {
  viewParams_t view{};
  view.fovX = view.fovY = 90;
  view.viewportWidth = view.viewportHeight = 100;
  AxisSetIdentity(view.orientation.axis);
  // Starting at the last slot, three sprites take that slot, then 0 and 1, but the view's command
  // may cover only the one entry before the array's end. Starting past the limit leaves it none.
  for (int first : {MAX_DRAWSURFS - 1, MAX_DRAWSURFS + 5}) {
    // Emptied on each pass, so that the single command found is this pass's own.
    backEndData->commands.used = 0;
    tr.refdef.numDrawSurfs = first;
    tr.refdef.numEntities = 0;
    for (int i = 0; i < 3; i++) AddEntity(2);
    R_RenderOneView(&view);
    auto commands = QueuedCommands();
    ASSERT_EQ(commands.size(), 1u);
    auto *cmd = (const drawSurfsCommand_t *)commands[0].record;
    EXPECT_EQ(cmd->numDrawSurfs, first < MAX_DRAWSURFS ? 1 : 0) << first;
    EXPECT_LE(cmd->drawSurfs + cmd->numDrawSurfs, backEndData->drawSurfs + MAX_DRAWSURFS);
  }
}

}  // namespace
}  // namespace xorm_test
