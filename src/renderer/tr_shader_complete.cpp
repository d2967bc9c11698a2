// Completing a parsed or implicit shader: defaults, sort and flags, the
// vertex-light collapse, multitexture merging, the light-pass bundle and
// the stage iterator, then permanent storage.
#include <cstring>

#include "core/strings.h"
#include "renderer/tr_shader.h"

namespace {

// Marks the stage pass leaves for the later steps.
struct completion_t {
  // Turns the scratch shader into its final stage list and draw settings. StagePass cleans the
  // list and records marks in completion_t, from which a missing sort is derived; with two stages
  // or more, the list can then shrink by the vertex-light collapse or the white-stage shortcut,
  // and by multitexture merging. The steps edit scratch in place and depend on their order: the
  // collapse reads the sort, the shortcut needs the marks of AlphaShortcuts, and the light-pass
  // pick stores indexes into the final list. Active stages have to stay contiguous from slot 0,
  // since CountActive stops at the first inactive one.
  bool hasLightmapStage = false;
  bool hasDepthWritingStage = false;
  // True as soon as stage 0 itself blends, since it is compared with itself too.
  bool blendedOverBlended = false;
};

shaderStage_t *Stages() { return scratch.stages; }

uint32_t BlendOf(const shaderStage_t &st) { return st.stateBits & GLS_BLEND_BITS; }

// Removes stage i; the later ones move down and the last slot is cleared.
void RemoveStage(int i) {
  shaderStage_t *stages = Stages();
  // Whole stages are copied, so a bundle keeps pointing at its own texMods row; after a move the
  // row number no longer equals the stage number.
  for (int j = i; j < MAX_SHADER_STAGES - 1; j++) stages[j] = stages[j + 1];
  memset(&stages[MAX_SHADER_STAGES - 1], 0, sizeof(shaderStage_t));
}

int CountActive() {
  int n = 0;
  while (n < MAX_SHADER_STAGES && Stages()[n].active) n++;
  return n;
}

// Fog must fade a layer to the value that leaves the background unchanged: black for add and
// inverse modulate, zero alpha for alpha blending, both for premultiplied.
void AdjustForFog(shaderStage_t *st) {
  switch (BlendOf(*st)) {
    case BLEND_ADD:
    case BLEND_INVERSE_MODULATE:
      st->adjustColorsForFog = FOGADJUST_RGB;
      break;
    case BLEND_PREMULTIPLIED:
      st->adjustColorsForFog = FOGADJUST_RGBA;
      break;
    case BLEND_ALPHA:
      st->adjustColorsForFog = FOGADJUST_ALPHA;
      break;
    default:
      break;
  }
}

// Drops imageless and (when switched off) detail stages, gives bundle 0
// its default generator and notes what the sort needs.
void StagePass(completion_t *c) {
  shaderStage_t *stages = Stages();
  for (int i = 0; i < MAX_SHADER_STAGES && stages[i].active;) {
    shaderStage_t *st = &stages[i];
    if (!st->bundle[0].images[0]) {
      ri.RendererPrint(PRINT_DEVELOPER, "Shader %s has a stage with no image\n",
                       scratch.shader.name);
      // Ends the list here: CountActive stops at this slot, so later stages are not counted
      // either.
      st->active = 0;
      break;
    }
    if (st->isDetail && !r_detailtextures->integer) {
      // i stays, because the next stage has moved into this slot.
      RemoveStage(i);
      continue;
    }
    texBundle_t &b0 = st->bundle[0];
    if (b0.isLightmap) c->hasLightmapStage = true;
    // Has to be settled before SetNeeds, which looks for TCGEN_LIGHTMAP.
    if (b0.tcGen == TCGEN_BAD) b0.tcGen = b0.isLightmap ? TCGEN_LIGHTMAP : TCGEN_TEXTURE;
    if (st->stateBits & GLS_DEPTHMASK_TRUE) c->hasDepthWritingStage = true;
    // With an opaque stage 0 no stage is fog-adjusted, blended ones included.
    if (BlendOf(*st) && BlendOf(stages[0])) {
      c->blendedOverBlended = true;
      AdjustForFog(st);
    }
    i++;
  }
}

bool IsEnvironment(tcGen_t gen) {
  return gen == TCGEN_ENVIRONMENT || gen == TCGEN_ENVIRONMENT_FIRST_PERSON;
}

void SetNeeds(int count) {
  shaderRecord_t &sh = scratch.shader;
  for (int i = 0; i < count; i++) {
    const shaderStage_t &st = Stages()[i];
    for (const texBundle_t &b : st.bundle) {
      if (b.tcGen == TCGEN_LIGHTMAP) sh.needsST2 = 1;
      if (IsEnvironment(b.tcGen)) sh.needsNormal = 1;
    }
    if (st.alphaGen == ALPHAGEN_LIGHTING_SPECULAR || st.rgbGen == RGBGEN_LIGHTING_DIFFUSE)
      sh.needsNormal = 1;
  }
  for (int i = 0; i < sh.numDeforms; i++) {
    deformKind_t kind = sh.deforms[i].kind;
    if (kind == DEFORM_WAVE || kind == DEFORM_NORMAL || kind == DEFORM_BULGE ||
        (kind >= DEFORM_TEXT0 && kind <= DEFORM_TEXT7))
      sh.needsNormal = 1;
  }
}

// The colour step already writes the alpha of these pairs.
void AlphaShortcuts(int count) {
  // WhiteLightmapShortcut tests for ALPHAGEN_SKIP, so this runs before it.
  for (int i = 0; i < count; i++) {
    shaderStage_t &st = Stages()[i];
    if ((st.rgbGen == RGBGEN_CONST && st.alphaGen == ALPHAGEN_CONST) ||
        (st.rgbGen == RGBGEN_VERTEX && st.alphaGen == ALPHAGEN_VERTEX) ||
        (st.rgbGen == RGBGEN_IDENTITY && st.alphaGen == ALPHAGEN_IDENTITY))
      st.alphaGen = ALPHAGEN_SKIP;
  }
}

// Waves rising and falling in opposition fade between two stages; the collapse keeps one and gives
// it a constant colour.
bool SawtoothPair(const shaderStage_t &a, const shaderStage_t &b) {
  if (a.rgbGen != RGBGEN_WAVE || b.rgbGen != RGBGEN_WAVE) return false;
  waveFunc_t fa = a.rgbWave.func, fb = b.rgbWave.func;
  return (fa == WF_SAWTOOTH && fb == WF_INVERSE_SAWTOOTH) ||
         (fa == WF_INVERSE_SAWTOOTH && fb == WF_SAWTOOTH);
}

// The least penalised stage wins: a lightmap with its own generator and identity colour scores
// -105, a plain texture with a wave colour -3.
int CollapseScore(const shaderStage_t &st) {
  int score = 0;
  if (st.bundle[0].isLightmap) score -= 100;
  if (st.bundle[0].tcGen != TCGEN_TEXTURE) score -= 5;
  if (st.bundle[0].numTexMods) score -= 5;
  if (st.rgbGen != RGBGEN_IDENTITY && st.rgbGen != RGBGEN_IDENTITY_LIGHTING) score -= 3;
  return score;
}

void CollapseOpaque(int count) {
  shaderStage_t *stages = Stages();
  // Lower than CollapseScore can go, so stage 0 is taken at first; ties keep the earlier stage.
  int best = -999999 - 1, winner = 0;
  bool vertexColour = false;
  for (int i = 0; i < count; i++) {
    const shaderStage_t &st = stages[i];
    int score = CollapseScore(st);
    if (score > best) {
      best = score;
      winner = i;
    }
    if (st.bundle[0].tcGen == TCGEN_LIGHTMAP || st.rgbGen != RGBGEN_IDENTITY ||
        (st.stateBits & GLS_ATEST_BITS))
      vertexColour = true;
  }
  shaderStage_t &st0 = stages[0];
  st0.bundle[0] = stages[winner].bundle[0];
  // The single stage now stands for an opaque surface, so blending goes and depth writing comes
  // on; of the winner only the bundle moves, not its state.
  st0.stateBits = (st0.stateBits & ~GLS_BLEND_BITS) | GLS_DEPTHMASK_TRUE;
  if (scratch.shader.lightmapIndex == LIGHTMAP_NONE)
    st0.rgbGen = RGBGEN_LIGHTING_DIFFUSE;
  else
    st0.rgbGen = vertexColour ? RGBGEN_EXACT_VERTEX : RGBGEN_IDENTITY_LIGHTING;
  st0.alphaGen = ALPHAGEN_SKIP;
}

// One stage in place of many, for vertex lighting.
void VertexLightCollapse(completion_t *c, int count) {
  shaderStage_t *stages = Stages();
  if (scratch.shader.sort != (float)SORT_OPAQUE) {
    if (stages[0].bundle[0].isLightmap) stages[0] = stages[1];
    if (stages[0].rgbGen == RGBGEN_ONE_MINUS_ENTITY || stages[1].rgbGen == RGBGEN_ONE_MINUS_ENTITY)
      stages[0].rgbGen = RGBGEN_IDENTITY_LIGHTING;
    if (SawtoothPair(stages[0], stages[1])) stages[0].rgbGen = RGBGEN_IDENTITY_LIGHTING;
  } else {
    CollapseOpaque(count);
  }
  // With this cleared, R_CompleteShader resets a lightmap index of 0 or more to LIGHTMAP_NONE.
  c->hasLightmapStage = false;
  for (int i = 1; i < MAX_SHADER_STAGES && stages[i].active; i++)
    memset(&stages[i], 0, sizeof(shaderStage_t));
}

// A white first stage under a filter stage draws as the filter stage alone.
void WhiteLightmapShortcut() {
  shaderStage_t *stages = Stages();
  const shaderStage_t &s0 = stages[0];
  if (s0.bundle[0].images[0] != tr.whiteImage || s0.bundle[0].numImages > 1) return;
  if (s0.rgbGen != RGBGEN_IDENTITY || s0.alphaGen != ALPHAGEN_SKIP) return;
  if (stages[1].stateBits != BLEND_FILTER) return;
  constexpr uint32_t kDepthBits = GLS_DEPTHMASK_TRUE | GLS_DEPTHTEST_DISABLE | GLS_DEPTHFUNC_EQUAL;
  // White times the filter stage is that stage's own colour, so it is drawn unblended and takes
  // over the depth bits of the stage it replaces.
  stages[1].stateBits = s0.stateBits & kDepthBits;
  RemoveStage(0);
}

struct mergeRow_t {
  uint32_t first, second;
  int add;  // the add environment, which needs its capability
  uint32_t merged;
};

// Two multiplying layers become one: background * A * B is the same as filtering with A * B. An
// opaque first stage has blend 0 and stays opaque. Pairs not listed stay separate stages.
const mergeRow_t kMergeTable[] = {
    {0, BLEND_MODULATE, 0, 0},
    {0, BLEND_FILTER, 0, 0},
    {BLEND_FILTER, BLEND_FILTER, 0, BLEND_FILTER},
    {BLEND_MODULATE, BLEND_FILTER, 0, BLEND_FILTER},
    {BLEND_FILTER, BLEND_MODULATE, 0, BLEND_FILTER},
    {BLEND_MODULATE, BLEND_MODULATE, 0, BLEND_FILTER},
    {0, BLEND_ADD, 1, 0},
    {BLEND_ADD, BLEND_ADD, 1, BLEND_ADD},
};

bool SameWave(const waveform_t &a, const waveform_t &b) {
  return a.base == b.base && a.amplitude == b.amplitude && a.phase == b.phase &&
         a.frequency == b.frequency && a.func == b.func;
}

const mergeRow_t *MergeRow(const shaderStage_t &a, const shaderStage_t &b) {
  if (!qglext.glActiveTextureARB || !a.active || !b.active || a.depthFragment) return nullptr;
  if (glConfig.driverType == 2 && a.bundle[0].images[0] && b.bundle[0].images[0] &&
      a.bundle[0].images[0]->TMU == b.bundle[0].images[0]->TMU)
    return nullptr;
  // Only the low nine bits, which include the blend values, may differ; the table decides on the
  // blend.
  if ((a.stateBits ^ b.stateBits) & ~0x1FFu) return nullptr;
  const mergeRow_t *row = nullptr;
  for (const mergeRow_t &r : kMergeTable)
    if (r.first == BlendOf(a) && r.second == BlendOf(b)) row = &r;
  if (!row || (row->add && !glConfig.textureEnvAddAvailable)) return nullptr;
  if (a.rgbGen != b.rgbGen || a.alphaGen != b.alphaGen) return nullptr;
  // GL_ADD adds the second texture without the vertex colour, so c * A + c * B equals c * A + B
  // only when c is 1.
  if (row->add && a.rgbGen != RGBGEN_IDENTITY) return nullptr;
  if (a.rgbGen == RGBGEN_WAVE && !SameWave(a.rgbWave, b.rgbWave)) return nullptr;
  if (a.alphaGen == ALPHAGEN_WAVE && !SameWave(a.alphaWave, b.alphaWave)) return nullptr;
  return row;
}

int MergeMultitexture(int count) {
  shaderStage_t *stages = Stages();
  for (int i = 0; i + 1 < count; i++) {
    const mergeRow_t *row = MergeRow(stages[i], stages[i + 1]);
    if (!row) continue;
    shaderStage_t &st = stages[i];
    st.bundle[1] = stages[i + 1].bundle[0];
    // Products and sums commute, so the lightmap can move to bundle 1.
    if (st.bundle[0].isLightmap) {
      texBundle_t swap = st.bundle[0];
      st.bundle[0] = st.bundle[1];
      st.bundle[1] = swap;
    }
    st.stateBits = (st.stateBits & ~GLS_BLEND_BITS) | row->merged;
    st.mtEnv = row->add ? GL_ADD : GL_MODULATE;
    st.tessFlags |= 2;
    scratch.shader.multitextureEnv = 1;
    RemoveStage(i + 1);
    // i then moves on, so a merged stage takes no third texture: four mergeable stages become two,
    // and three also become two.
    count--;
  }
  return count;
}

// Whether a bundle may texture the per-pixel light pass.
bool LightPassCandidate(const texBundle_t &b) {
  return b.images[0] && !b.isLightmap && b.images[0] != tr.whiteImage && b.tcGen == TCGEN_TEXTURE;
}

void PickLightPassBundle(int count) {
  shaderRecord_t &sh = scratch.shader;
  sh.lightingStage = -1;
  if (sh.isSky || !qglext.glGenProgramsARB || !count) return;
  if (sh.sort >= (float)SORT_FOG || sh.sort == (float)SORT_SKY) return;
  if (sh.surfaceFlags & (SURF_SKY | SURF_NODLIGHT)) return;
  const texBundle_t *pick = nullptr;
  for (int i = 0; i < count; i++) {
    const shaderStage_t &st = Stages()[i];
    if (pick && st.isDetail) continue;
    // Additive stages are considered only to replace a pick that has modifiers.
    if (BlendOf(st) == BLEND_ADD && !(pick && pick->numTexMods)) continue;
    int bundles = st.mtEnv ? 2 : 1;
    for (int b = 0; b < bundles; b++) {
      const texBundle_t &bundle = st.bundle[b];
      if (!LightPassCandidate(bundle)) continue;
      bool filterIdentity = BlendOf(st) == BLEND_FILTER && st.rgbGen == RGBGEN_IDENTITY;
      // Later candidates replace earlier ones, except identity filter stages and bundles that
      // would bring modifiers in place of an unmodified pick. Two plain textures, the second
      // alpha-blended, thus give the second.
      if (pick && (filterIdentity || (!pick->numTexMods && bundle.numTexMods))) continue;
      pick = &bundle;
      sh.lightingStage = i;
      sh.lightingBundle = b;
    }
  }
}

}  // namespace

shaderRecord_t *R_CompleteShader() {
  shaderRecord_t &sh = scratch.shader;
  completion_t c;
  if (sh.isSky)
    sh.sort = SORT_SKY;
  else if (sh.polygonOffset && sh.sort == (float)SORT_BAD)
    sh.sort = SORT_DECAL;
  StagePass(&c);
  if (sh.sort == (float)SORT_BAD) {
    if (c.blendedOverBlended)
      sh.sort = c.hasDepthWritingStage ? SORT_SEE_THROUGH : SORT_BLEND;
    else
      sh.sort = SORT_OPAQUE;
  }
  int count = CountActive();
  SetNeeds(count);
  AlphaShortcuts(count);
  if (count >= 2) {
    // SHADER_IMG_NOVLCOLLAPSE blocks the collapse asked for by the setting, not the one forced by
    // the hardware.
    bool collapse = (r_vertexLight->integer && tr.vertexLightAllowed &&
                     !(sh.imgFlags & SHADER_IMG_NOVLCOLLAPSE)) ||
                    glConfig.hardwareType == 4;  // hardware that approximates lightmaps
    if (collapse)
      VertexLightCollapse(&c, count);
    else
      WhiteLightmapShortcut();
    count = CountActive();
  }
  // Must precede merging, which adds flag 2, so that a merged stage ends with both flags.
  for (int i = 0; i < count; i++) Stages()[i].tessFlags |= 1;
  if (r_ext_multitexture->integer && count >= 2) count = MergeMultitexture(count);
  if (sh.lightmapIndex >= 0 && !c.hasLightmapStage) {
    ri.RendererPrint(PRINT_DEVELOPER, "WARNING: shader '%s' has lightmap but no lightmap stage!\n",
                     sh.name);
    sh.lightmapIndex = LIGHTMAP_NONE;
  }
  sh.numUnfoggedPasses = count;
  // An empty shader other than sky sorts as fog and gets a fog pass below only when its contents
  // are fog.
  if (!count && !sh.isSky) sh.sort = SORT_FOG;
  if ((count || sh.isSky) && sh.sort <= (float)SORT_OPAQUE)
    sh.fogPass = FOGPASS_EQUAL;
  else if (sh.contentFlags & CONTENTS_FOG)
    sh.fogPass = FOGPASS_LEQUAL;
  PickLightPassBundle(count);
  sh.optimalStageIteratorFunc = sh.isSky ? RB_SkyIterator : RB_GenericStageIterator;
  return GeneratePermanentShader(&sh, scratch.stages);
}
