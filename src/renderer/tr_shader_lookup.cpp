// Finding or building shaders by name: the start with its built-in and
// special shaders, lookups from script definitions or images, the
// registration exports and the shader list.
#include <cstring>

#include "core/parse.h"
#include "core/strings.h"
#include "renderer/tr_image.h"
#include "renderer/tr_shader.h"

namespace {

// One stage of the default image, as the built-in shaders draw it.
shaderRecord_t *BuiltIn(const char *name, float sort, uint32_t stateBits, rgbGen_t rgbGen) {
  R_ClearShaderScratch(name, LIGHTMAP_NONE);
  scratch.shader.sort = sort;
  shaderStage_t &st = scratch.stages[0];
  st.active = 1;
  st.bundle[0].images[0] = tr.defaultImage;
  st.bundle[0].numImages = 1;
  st.stateBits = stateBits;
  st.rgbGen = rgbGen;
  return R_CompleteShader();
}

void LoadSpecialShaders() {
  tr.projectionShadowShader = R_LookupOrCreateShader("projectionShadow", LIGHTMAP_NONE, 1);
  tr.flareShader = R_LookupOrCreateShader("flareShader", LIGHTMAP_NONE, 1);
  tr.sunShader = R_LookupOrCreateShader("sun", LIGHTMAP_NONE, 1);
  // Flares are drawn over everything and outside the fog.
  shaderRecord_t *flare = tr.flareShader;
  if (flare->defaultShader) return;
  for (int i = 0; i < flare->numUnfoggedPasses; i++) {
    flare->stages[i]->adjustColorsForFog = FOGADJUST_NONE;
    flare->stages[i]->stateBits |= GLS_DEPTHTEST_DISABLE;
  }
}

void SetImplicitStage(shaderStage_t *st, image_t *image, rgbGen_t rgbGen, alphaGen_t alphaGen,
                      uint32_t stateBits) {
  st->active = 1;
  st->bundle[0].images[0] = image;
  st->bundle[0].numImages = 1;
  st->rgbGen = rgbGen;
  st->alphaGen = alphaGen;
  st->stateBits = stateBits;
}

// The stages of a shader that has only an image, by its lightmap index.
void BuildImplicitStages(image_t *image) {
  shaderStage_t *stages = scratch.stages;
  int index = scratch.shader.lightmapIndex;
  switch (index) {
    case LIGHTMAP_2D:
      SetImplicitStage(&stages[0], image, RGBGEN_VERTEX, ALPHAGEN_VERTEX,
                       BLEND_ALPHA | GLS_DEPTHTEST_DISABLE);
      break;
    case LIGHTMAP_BY_VERTEX:
      SetImplicitStage(&stages[0], image, RGBGEN_EXACT_VERTEX, ALPHAGEN_SKIP, GLS_DEPTHMASK_TRUE);
      break;
    case LIGHTMAP_WHITE:
      SetImplicitStage(&stages[0], image, RGBGEN_IDENTITY_LIGHTING, ALPHAGEN_IDENTITY,
                       GLS_DEPTHMASK_TRUE);
      break;
    case LIGHTMAP_NONE:
      SetImplicitStage(&stages[0], image, RGBGEN_LIGHTING_DIFFUSE, ALPHAGEN_IDENTITY,
                       GLS_DEPTHMASK_TRUE);
      break;
    default:
      SetImplicitStage(&stages[0], R_LightmapImage(index), RGBGEN_IDENTITY, ALPHAGEN_IDENTITY,
                       GLS_DEPTHMASK_TRUE);
      stages[0].bundle[0].isLightmap = 1;
      SetImplicitStage(&stages[1], image, RGBGEN_IDENTITY, ALPHAGEN_IDENTITY, BLEND_FILTER);
      break;
  }
}

// A shader from the definition of its name, when the scripts hold one.
shaderRecord_t *FromDefinition(const char *requested, const char *stripped) {
  int extended = 0;
  const char *text = R_FindShaderText(stripped, &extended);
  if (!text) return nullptr;
  if (r_printShaders->integer) ri.RendererPrint(PRINT_ALL, "*SHADER* %s\n", requested);
  Com_NextToken(&text);  // the name
  if (!R_ParseShaderBody(&text, extended)) scratch.shader.defaultShader = 1;
  return R_CompleteShader();
}

bool NameTooLong(const char *name) {
  if (strlen(name) < (size_t)MAX_QPATH) return false;
  ri.RendererPrint(PRINT_ALL, "Shader name exceeds MAX_QPATH\n");
  return true;
}

assetHandle_t HandleOf(const shaderRecord_t *sh) { return sh->defaultShader ? 0 : sh->index; }

void ListShader(const shaderRecord_t *sh) {
  char line[MAX_QPATH + 64];
  Com_sprintf(line, sizeof(line), "%i %s%s%s%s: %s%s\n", sh->numUnfoggedPasses,
              sh->lightmapIndex >= 0 ? "L " : "  ", sh->multitextureEnv ? "MT(x) " : "      ",
              sh->explicitlyDefined ? "E " : "  ",
              sh->optimalStageIteratorFunc == RB_GenericStageIterator ? "gen "
              : sh->optimalStageIteratorFunc == RB_SkyIterator        ? "sky "
                                                                      : "    ",
              sh->name, sh->defaultShader ? " (DEFAULTED)" : "");
  ri.RendererPrint(PRINT_ALL, "%s", line);
}

}  // namespace

void R_StartShaders() {
  ri.RendererPrint(PRINT_ALL, "Initializing Shaders\n");
  R_ClearShaderRegistry();
  tr.defaultShader = BuiltIn("<default>", SORT_BAD, GLS_DEPTHMASK_TRUE, RGBGEN_BAD);
  tr.shadowShader =
      BuiltIn("<stencil shadow>", SORT_STENCIL_SHADOW, GLS_DEPTHMASK_TRUE, RGBGEN_BAD);
  tr.cinematicShader =
      BuiltIn("<cinematic>", SORT_BAD, GLS_DEPTHTEST_DISABLE, RGBGEN_IDENTITY_LIGHTING);
  R_LoadShaderScripts();
  LoadSpecialShaders();
}

shaderRecord_t *R_LookupOrCreateShader(const char *name, int lightmapIndex, int mipRawImage) {
  if (!name || !name[0]) return tr.defaultShader;
  if (lightmapIndex >= tr.numLightmaps) {
    lightmapIndex = LIGHTMAP_BY_VERTEX;
  } else if (lightmapIndex < LIGHTMAP_2D) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: shader '%s' has invalid lightmap index of %d\n", name,
                     lightmapIndex);
    lightmapIndex = LIGHTMAP_BY_VERTEX;
  }
  char stripped[MAX_QPATH];
  R_StripExtension(name, stripped, sizeof(stripped));
  if (shaderRecord_t *found = R_FindLoadedShader(stripped, lightmapIndex)) return found;
  R_ClearShaderScratch(stripped, lightmapIndex);
  if (shaderRecord_t *sh = FromDefinition(name, stripped)) return sh;
  int flags = mipRawImage ? IMGFLAG_MIPMAP | IMGFLAG_PICMIP : IMGFLAG_CLAMPTOEDGE;
  image_t *image = R_FindImageFile(name, flags);
  if (!image) {
    ri.RendererPrint(PRINT_DEVELOPER, "Couldn't find image file for shader %s\n", name);
    scratch.shader.defaultShader = 1;
    return R_CompleteShader();
  }
  BuildImplicitStages(image);
  return R_CompleteShader();
}

assetHandle_t R_ShaderForImage(const char *name, int lightmapIndex, image_t *image) {
  if (lightmapIndex >= tr.numLightmaps) lightmapIndex = LIGHTMAP_WHITE;
  for (shaderRecord_t *sh = tr.shaderHash[Com_HashName(name, SHADER_HASH_SIZE)]; sh;
       sh = sh->next) {
    if (Orv_stricmp(sh->name, name)) continue;
    if (sh->lightmapSearchIndex == lightmapIndex || sh->defaultShader) return sh->index;
  }
  R_ClearShaderScratch(name, lightmapIndex);
  BuildImplicitStages(image);
  return R_CompleteShader()->index;
}

assetHandle_t RE_RegisterShaderName(const char *name) {
  if (!name) {
    ri.RendererPrint(PRINT_ALL, "NULL shader\n");
    return 0;
  }
  if (NameTooLong(name)) return 0;
  return HandleOf(R_LookupOrCreateShader(name, LIGHTMAP_2D, 1));
}

assetHandle_t RE_Register2DShader(const char *name) {
  if (!name || NameTooLong(name)) return 0;
  return HandleOf(R_LookupOrCreateShader(name, LIGHTMAP_2D, 0));
}

assetHandle_t R_RegisterShaderWithLightmap(const char *name, int lightmapIndex) {
  if (!name || NameTooLong(name)) return 0;
  return HandleOf(R_LookupOrCreateShader(name, lightmapIndex, 1));
}

void R_ListShaders_f() {
  bool bySort = ri.Cmd_ArgCount() > 1;
  ri.RendererPrint(PRINT_ALL, "-----------------------\n");
  for (int i = 0; i < tr.numShaders; i++) ListShader(bySort ? tr.sortedShaders[i] : tr.shaders[i]);
  ri.RendererPrint(PRINT_ALL, "%i total shaders\n", tr.numShaders);
  ri.RendererPrint(PRINT_ALL, "------------------\n");
}
