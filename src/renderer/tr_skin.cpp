// Skins: named maps from model surface names to shaders, read from ".skin"
// files; any other name puts that shader on every surface.
#include <cstring>

#include "core/strings.h"
#include "renderer/tr_local.h"

namespace {

// Turns skin names into handles, which are indexes into this table, and handles back into skins.
// RE_RegisterSkin returns a known name's slot or fills the next one, either with a single shader
// or with the entries ParseSkin reads through R_SkinToken. R_InitSkins has to run first: it makes
// slot 0 the default skin, so a handle of 0 is both the failure answer and a skin that
// R_GetSkinByHandle can return.
skin_t *skins[MAX_SKINS];

// Space and control characters, and both kinds of comment.
const char *SkipToToken(const char *p) {
  for (;;) {
    while (*p && (byte)*p < '!') p++;
    if (p[0] == '/' && p[1] == '/') {
      while (*p && *p != '\n') p++;
    } else if (p[0] == '/' && p[1] == '*') {
      // The search starts past the opening, so the opening star cannot serve as the closing one as
      // well. An unclosed comment runs to the end of the text.
      const char *close = strstr(p + 2, "*/");
      p = close ? close + 2 : p + strlen(p);
    } else {
      return p;
    }
  }
}

skinSurface_t *CopyToHunk(const skinSurface_t *surfaces, int count) {
  auto *copy = (skinSurface_t *)ri.Hunk_Alloc((int)sizeof(skinSurface_t) * count, HUNK_LOW);
  memcpy(copy, surfaces, sizeof(skinSurface_t) * count);
  return copy;
}

// Fills the skin from its file's text; the number of entries counted.
int ParseSkin(const char *text, skinSurface_t *kept, int *numKept) {
  int counted = 0;
  *numKept = 0;
  for (const char *p = text;;) {
    char surface[MAX_QPATH];
    // Copied out because the shader's token overwrites the same static buffer. An empty token ends
    // the parse.
    Orv_strncpyz(surface, R_SkinToken(&p), sizeof(surface));
    if (!surface[0]) break;
    Orv_strlwr(surface);
    if (*p == ',') p++;
    // The comma is already consumed, so after "tag_head," the next token is the name on the
    // following line.
    if (strstr(surface, "tag_")) continue;
    // Read even when the skin is full, which keeps the cursor in step and the count complete for
    // the caller's warning.
    const char *shader = R_SkinToken(&p);
    if (*numKept < MAX_SKIN_SURFACES) {
      skinSurface_t &s = kept[(*numKept)++];
      Orv_strncpyz(s.name, surface, sizeof(s.name));
      s.shader = R_LookupOrCreateShader(shader, LIGHTMAP_NONE, 1);
    }
    counted++;
  }
  return counted;
}

}  // namespace

// The result lives in one static buffer and lasts until the next call. A token over 1023
// characters is cut, but the cursor still moves past all of it.
const char *R_SkinToken(const char **cursor) {
  static char token[1024];
  const char *p = SkipToToken(*cursor);
  int length = 0;
  if (*p == '"') {
    for (p++; *p && *p != '"'; p++)
      if (length < (int)sizeof(token) - 1) token[length++] = *p;
    if (*p == '"') p++;
  } else {
    for (; (byte)*p >= '!' && *p != ','; p++)
      if (length < (int)sizeof(token) - 1) token[length++] = *p;
  }
  token[length] = '\0';
  *cursor = p;
  return token;
}

assetHandle_t RE_RegisterSkin(const char *name) {
  if (!name || !*name) {
    ri.RendererPrint(PRINT_DEVELOPER, "Empty name passed to RE_RegisterSkin\n");
    return 0;
  }
  const size_t length = strlen(name);
  if (length >= (size_t)MAX_QPATH) {
    ri.RendererPrint(PRINT_DEVELOPER, "Skin name exceeds MAX_QPATH\n");
    return 0;
  }
  // Starts at 1, so the default skin is not found by its name. A known name without surfaces gives
  // 0 and its file is not read again.
  for (int i = 1; i < tr.numSkins; i++)
    if (!Orv_stricmp(skins[i]->name, name)) return skins[i]->numSurfaces ? i : 0;
  if (tr.numSkins == MAX_SKINS) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: RE_RegisterSkin( '%s' ) MAX_SKINS hit\n", name);
    return 0;
  }
  const assetHandle_t handle = tr.numSkins++;
  skin_t *skin = skins[handle] = (skin_t *)ri.Hunk_Alloc(sizeof(skin_t), HUNK_LOW);
  Orv_strncpyz(skin->name, name, sizeof(skin->name));

  // The length test comes first because length - 5 would wrap around for a shorter name.
  if (length < 5 || strcmp(name + length - 5, ".skin")) {
    skinSurface_t only{};
    only.shader = R_LookupOrCreateShader(name, LIGHTMAP_NONE, 1);
    skin->surfaces = CopyToHunk(&only, 1);
    skin->numSurfaces = 1;
    return handle;
  }

  char *text = nullptr;
  ri.FS_ReadFile(name, (void **)&text);
  if (!text) return 0;
  static skinSurface_t kept[MAX_SKIN_SURFACES];
  int numKept;
  const int counted = ParseSkin(text, kept, &numKept);
  ri.FS_FreeFile(text);
  if (counted > MAX_SKIN_SURFACES)
    ri.RendererPrint(PRINT_WARNING,
                     "WARNING: Ignoring excess surfaces (found %d, max is %d) in skin '%s'!\n",
                     counted, MAX_SKIN_SURFACES, name);
  if (!numKept) return 0;
  skin->surfaces = CopyToHunk(kept, numKept);
  skin->numSurfaces = numKept;
  return handle;
}

skin_t *R_GetSkinByHandle(assetHandle_t handle) {
  return handle < 1 || handle >= tr.numSkins ? skins[0] : skins[handle];
}

void R_InitSkins() {
  tr.numSkins = 1;
  skin_t *skin = skins[0] = (skin_t *)ri.Hunk_Alloc(sizeof(skin_t), HUNK_LOW);
  Orv_strncpyz(skin->name, "<default skin>", sizeof(skin->name));
  skinSurface_t only{};
  // The pointer is copied now, so tr.defaultShader has to be set before this runs.
  only.shader = tr.defaultShader;
  skin->surfaces = CopyToHunk(&only, 1);
  skin->numSurfaces = 1;
}

void R_SkinList_f() {
  ri.RendererPrint(PRINT_ALL, "------------------\n");
  for (int i = 0; i < tr.numSkins; i++) {
    const skin_t *skin = skins[i];
    ri.RendererPrint(PRINT_ALL, "%3i:%s (%d surfaces)\n", i, skin->name, skin->numSurfaces);
    for (int j = 0; j < skin->numSurfaces; j++)
      ri.RendererPrint(PRINT_ALL, "       %s = %s\n", skin->surfaces[j].name,
                       skin->surfaces[j].shader->name);
  }
  ri.RendererPrint(PRINT_ALL, "------------------\n");
}
