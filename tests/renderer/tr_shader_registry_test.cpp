// The shader registry: handles, sort order, names, storage and remaps.
#include <gtest/gtest.h>

#include <string>

#include "renderer_imports.h"

namespace xorm_test {
namespace {

using ShaderRegistry = RendererTest;

// Registers a shader straight through GeneratePermanentShader, with no image or script lookup, so
// a test picks the exact sort value. The record has no stages.
shaderRecord_t *Make(const char *name, float sort) {
  shaderRecord_t scratch{};
  Orv_strncpyz(scratch.name, name, sizeof(scratch.name));
  scratch.sort = sort;
  // A zeroed record would carry lightmap index 0, which means a real world lightmap, so both
  // fields are set to none.
  scratch.lightmapSearchIndex = scratch.lightmapIndex = LIGHTMAP_NONE;
  return GeneratePermanentShader(&scratch, nullptr);
}

// An image under that name, so that a shader of the name gets a stage;
// the flags of a mip-mapped shader image by default.
image_t *Image(const char *name, int flags = IMGFLAG_MIPMAP | IMGFLAG_PICMIP) {
  static const byte pixels[4 * 4 * 4] = {};
  return R_CreateImage(name, nullptr, pixels, 4, 4, flags);
}

// One world lightmap, so that lightmap index 0 stands.
void OneLightmap() {
  // Static because tr.lightmaps keeps pointing at this array after the function returns.
  static image_t *lightmaps[1];
  lightmaps[0] = Image("*lightmap0");
  tr.lightmaps = lightmaps;
  tr.numLightmaps = 1;
}

// Packs a draw surface's sort key from the shader's sortedIndex at the time of the call. The key
// holds a position, not a pointer, so inserting a shader below that position makes it stale unless
// it is rewritten.
uint32_t KeyOf(const shaderRecord_t *sh, int entity, int fog, int light) {
  return ((uint32_t)sh->sortedIndex << QSORT_SHADERNUM_SHIFT) |
         ((uint32_t)entity << QSORT_ENTITYNUM_SHIFT) | ((uint32_t)fog << QSORT_FOGNUM_SHIFT) |
         (uint32_t)light;
}

TEST_F(ShaderRegistry, OutOfRangeHandlesGiveTheDefaultShaderWithAWarning) {
  Start();
  // The two nearest invalid handles: one below the first and one past the last.
  for (int handle : {-1, tr.numShaders}) {
    EXPECT_EQ(R_GetShaderByHandle(handle), tr.defaultShader);
    // Asserted, since the lines below index prints[0].
    ASSERT_EQ(log_.prints.size(), 1u);
    EXPECT_EQ(log_.prints[0].first, PRINT_WARNING);
    EXPECT_EQ(log_.prints[0].second,
              "R_GetShaderByHandle: out of range hShader '" + std::to_string(handle) + "'\n");
    log_.prints.clear();
  }
  EXPECT_EQ(R_GetShaderByHandle(tr.numShaders - 1), tr.shaders[tr.numShaders - 1]);
  EXPECT_EQ(log_.Take(), "");
}

TEST_F(ShaderRegistry, NamesAreFoundWithoutTheirExtensionInAnyCase) {
  Start();
  Image("textures/base/Wall");
  // 63 characters plus the terminator are the longest name that fits. It is registered as a 2D
  // shader at the end, hence clamping instead of the helper's mip-map flags.
  Image(std::string(63, 's').c_str(), IMGFLAG_CLAMPTOEDGE);
  assetHandle_t h = re_->RegisterShaderName("textures/base/Wall.tga");
  // 0 is what a refused registration returns, so a real handle must be above it.
  ASSERT_GT(h, 0);
  EXPECT_STREQ(tr.shaders[h]->name, "textures/base/Wall");
  EXPECT_EQ(R_ShaderByName("TEXTURES/base/wall.jpg"), tr.shaders[h]);
  EXPECT_EQ(R_ShaderByName("textures/base/wall"), tr.shaders[h]);
  EXPECT_EQ(R_ShaderByName("textures/base/other"), tr.defaultShader);
  EXPECT_EQ(R_ShaderByName(""), tr.defaultShader);
  EXPECT_EQ(R_ShaderByName(nullptr), tr.defaultShader);
  EXPECT_EQ(re_->RegisterShaderName("textures/base/wall"), h);
  // Registration refuses what it cannot name.
  EXPECT_EQ(re_->RegisterShaderName(nullptr), 0);
  EXPECT_EQ(re_->Register2DShader(nullptr), 0);
  // Two null calls but a single message: only one of the two entry points prints it.
  EXPECT_EQ(log_.Take(), "NULL shader\n");
  EXPECT_EQ(re_->Register2DShader(std::string(64, 's').c_str()), 0);
  EXPECT_EQ(log_.Take(), "Shader name exceeds MAX_QPATH\n");
  EXPECT_GT(re_->Register2DShader(std::string(63, 's').c_str()), 0);
}

// Checks two numberings: index follows creation and stays put, while sortedIndex is the place in
// tr.sortedShaders and shifts. If a lands at k and b at k + 1, inserting c makes them k + 1 and k
// + 2, and d follows at k + 3.
TEST_F(ShaderRegistry, SortedArrayIsStableAndLowerSortsMoveOthersUp) {
  Start();
  int base = tr.numShaders;
  shaderRecord_t *a = Make("a", SORT_BLEND);
  shaderRecord_t *b = Make("b", SORT_BLEND);
  shaderRecord_t *c = Make("c", SORT_OPAQUE);  // later, but sorts first
  shaderRecord_t *d = Make("d", SORT_BLEND);
  EXPECT_EQ(a->index, base);
  EXPECT_EQ(d->index, base + 3);
  EXPECT_LT(c->sortedIndex, a->sortedIndex);
  EXPECT_EQ(b->sortedIndex, a->sortedIndex + 1);
  EXPECT_EQ(d->sortedIndex, b->sortedIndex + 1);
  // Covers the whole array, including the shaders that existed before this test added its own.
  for (int i = 0; i < tr.numShaders; i++) {
    EXPECT_EQ(tr.sortedShaders[i]->sortedIndex, i);
    if (i) {
      EXPECT_LE(tr.sortedShaders[i - 1]->sort, tr.sortedShaders[i]->sort);
    }
  }
}

TEST_F(ShaderRegistry, AShaderCreatedMidFrameLeavesQueuedSurfacesOnTheirShaders) {
  Start();
  shaderRecord_t *opaque = Make("opaque", SORT_OPAQUE);
  shaderRecord_t *blend = Make("blend", SORT_BLEND);
  shaderRecord_t *additive = Make("additive", SORT_ADDITIVE);
  shaderRecord_t *named[] = {opaque, blend, additive, blend};
  drawSurface_t *surfs = backEndData->drawSurfs;
  // Each surface gets different fields, so a damaged neighbour shows up: surface 3 has blend,
  // entity 20, fog 3 and light 1.
  for (int i = 0; i < 4; i++) surfs[i] = {KeyOf(named[i], 17 + i, i, i & 1), nullptr};
  re_->SetDrawColor(nullptr);  // commands of another size before and after
  R_QueueDrawSurfaces(surfs, 2);
  re_->DrawStretchedImage(0, 0, 1, 1, 0, 0, 1, 1, 0);
  R_QueueDrawSurfaces(surfs + 2, 2);
  // Takes a place before the three shaders, so their sortedIndex values rise by one and the shader
  // part of all four queued keys must rise with them.
  Make("portal", SORT_PORTAL);  // below all of them
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    uint32_t key = surfs[i].sort;
    EXPECT_EQ(tr.sortedShaders[key >> QSORT_SHADERNUM_SHIFT], named[i]);
    // The masks cut out 12 bits of entity and 5 bits of fog, which must survive the rewrite of the
    // shader bits unchanged.
    EXPECT_EQ((key >> QSORT_ENTITYNUM_SHIFT) & 4095, 17u + i);
    EXPECT_EQ((key >> QSORT_FOGNUM_SHIFT) & 31, (uint32_t)i);
    EXPECT_EQ(key & 1, (uint32_t)(i & 1));
  }
  // The default shader sorted below the new one: its keys stay.
  surfs[4] = {KeyOf(tr.defaultShader, 0, 0, 0), nullptr};
  R_QueueDrawSurfaces(surfs + 4, 1);
  Make("late", SORT_NEAREST);
  EXPECT_EQ(tr.sortedShaders[surfs[4].sort >> QSORT_SHADERNUM_SHIFT], tr.defaultShader);
}

TEST_F(ShaderRegistry, AFullRegistryGivesTheDefaultShader) {
  Start();
  while (tr.numShaders < MAX_SHADERS) Make(("s" + std::to_string(tr.numShaders)).c_str(), 3);
  // The image exists, so the registration below can fail only because the registry is full.
  Image("one/more");
  // Filling the last slot is still silent; the warning belongs to the first shader beyond it.
  EXPECT_EQ(log_.Take(), "");
  EXPECT_EQ(re_->RegisterShaderName("one/more"), 0);
  ASSERT_EQ(log_.prints.size(), 1u);
  EXPECT_EQ(log_.prints[0].first, PRINT_WARNING);
  EXPECT_EQ(log_.prints[0].second, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n");
  EXPECT_EQ(tr.numShaders, MAX_SHADERS);
}

TEST_F(ShaderRegistry, RemapsPointEveryVariantAtTheNewShader) {
  Start();
  OneLightmap();
  Image("walls/old");
  Image("walls/new");
  // The same name with two lightmap indexes gives two records, and a remap by name has to reach
  // both.
  shaderRecord_t *lit = R_LookupOrCreateShader("walls/old", 0, 1);
  shaderRecord_t *vertex = R_LookupOrCreateShader("walls/old", LIGHTMAP_BY_VERTEX, 1);
  ASSERT_NE(lit, vertex);
  // The extension is dropped before matching, and the offset text is stored on the target shader,
  // not on the remapped ones.
  re_->RemapShader("walls/old.tga", "walls/new", "2.5");
  shaderRecord_t *to = R_ShaderByName("walls/new");
  ASSERT_NE(to, tr.defaultShader);
  EXPECT_EQ(lit->remappedShader, to);
  EXPECT_EQ(vertex->remappedShader, to);
  EXPECT_EQ(to->timeOffset, 2.5);
  // Remapping to itself clears the remap; a null offset keeps the time.
  re_->RemapShader("walls/old", "walls/old", nullptr);
  EXPECT_EQ(lit->remappedShader, nullptr);
  EXPECT_EQ(vertex->remappedShader, nullptr);
  EXPECT_EQ(to->timeOffset, 2.5);
  EXPECT_EQ(log_.Take(), "");
}

TEST_F(ShaderRegistry, RemapsToMissingShadersChangeNothingAndNameThemAsText) {
  Start();
  OneLightmap();
  Image("walls/old");
  Image("walls/new");
  Image("walls/other");
  shaderRecord_t *old = R_LookupOrCreateShader("walls/old", 0, 1);
  // Sets up a working remap with offset 0, so that the failing calls below have a state they could
  // spoil.
  re_->RemapShader("walls/old", "walls/new", "0");
  shaderRecord_t *to = old->remappedShader;
  ASSERT_NE(to, nullptr);
  // 68 characters, too long for a name. The conversion specifiers must come out literally in the
  // warning, which fails if the name is ever used as a format string.
  std::string longName = "%s%n" + std::string(64, 'x');
  re_->RemapShader(longName.c_str(), "walls/other", "1");
  EXPECT_EQ(log_.Take(), "Shader name exceeds MAX_QPATH\nWARNING: RE_RemapShader: shader " +
                             longName + " not found\n");
  re_->RemapShader("walls/old", longName.c_str(), "1");
  EXPECT_EQ(log_.Take(), "Shader name exceeds MAX_QPATH\nWARNING: RE_RemapShader: new shader " +
                             longName + " not found\n");
  // Still the first target, and its offset is 0 rather than the 1 passed to the failed calls.
  EXPECT_EQ(old->remappedShader, to);
  EXPECT_EQ(to->timeOffset, 0);
}

}  // namespace
}  // namespace xorm_test
