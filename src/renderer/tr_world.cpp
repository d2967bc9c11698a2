// Loading the world map: the header and lump checks, the shader lump with
// its one known fix-up, the entity text and the first entity's keys, the
// order of the steps, and the two small world operations of the export
// table.
#include "renderer/tr_world.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/parse.h"
#include "core/strings.h"
#include "renderer/tr_image.h"
#include "renderer/tr_local.h"

// Filled in place during a load; tr.world points here only once the load has succeeded.
worldData_t worldData;

namespace {

constexpr int MAP_HEADER_BYTES = (int)sizeof(mapHeader_t);

// The file of the load that runs, freed before any refusal is raised.
void *loadBuffer;

// Every entry of the directory must lie inside the file; the sums are
// taken in 64 bits.
void CheckLumps(const char *path, const mapHeader_t &header, int fileLength) {
  // In 32 bits an offset of 2147483000 plus a length of 1000 would overflow and could pass the
  // comparison.
  for (int i = 0; i < MAP_LUMP_COUNT; i++) {
    int64_t offset = header.lumps[i].offset, length = header.lumps[i].length;
    if (offset < 0 || length < 0 || offset + length > fileLength)
      R_WorldLoadError("%s: %s has wrong lump[%i] size/offset", "RE_LoadWorldMap", path, i);
  }
}

// One map's crate shader was written under the wrong name.
void FixShaderNames(mapShader_t *shaders, int count) {
  constexpr int kRecords = 86, kRecord = 72;
  // The count test comes first because it guarantees that the checksum range and record 72 lie
  // inside the array.
  if (Orv_stricmp(worldData.baseName, "mapel4b") || count != kRecords) return;
  if (CRC32_Block(shaders, kRecords * (int)sizeof(mapShader_t)) != 0x1593623c) return;
  if (strcmp(shaders[kRecord].name, "textures/mapel4/crate1_top3")) return;
  static const char kFixed[] = "textures/mapel4/crate1_top2";
  memcpy(shaders[kRecord].name, kFixed, sizeof(kFixed));
}

// The records are copied because the file buffer is freed when the load ends. A partial record is
// refused before anything is allocated.
void R_LoadShaders(const mapLump_t &lump) {
  const byte *data = R_WorldLump(lump, sizeof(mapShader_t), "R_LoadShaders", &worldData.numShaders);
  worldData.shaders = (mapShader_t *)ri.Hunk_Alloc(lump.length, HUNK_LOW);
  memcpy(worldData.shaders, data, lump.length);
  FixShaderNames(worldData.shaders, worldData.numShaders);
}

// The lump may lack a terminator, so the scan stops at its length and one extra byte is allocated
// for the zero.
void R_CopyEntityText(const mapLump_t &lump) {
  const char *text = (const char *)loadBuffer + lump.offset;
  size_t length = strnlen(text, (size_t)lump.length);
  worldData.entityText = (char *)ri.Hunk_Alloc(lump.length + 1, HUNK_LOW);
  memcpy(worldData.entityText, text, length);
  worldData.entityText[length] = '\0';
  worldData.entityCursor = worldData.entityText;
}

// A remap value "old;new" cut at its first ';'; false (after the warning)
// without one.
bool SplitRemap(char *value, const char *warning, char **newName) {
  // Cuts value in place, so newName points into the caller's buffer. "a;b;c" gives "a" and "b;c".
  char *semicolon = strchr(value, ';');
  if (!semicolon) {
    ri.RendererPrint(PRINT_WARNING, warning, value);
    return false;
  }
  *semicolon = '\0';
  *newName = semicolon + 1;
  return true;
}

// The keys of the first entity: shader remaps and the light grid's size.
void R_ParseWorldKeys() {
  // A local cursor leaves worldData.entityCursor at the start of the text for RE_NextEntityToken.
  const char *cursor = worldData.entityText;
  if (strcmp(Com_ParseTokenEx(&cursor, 1), "{")) return;
  for (;;) {
    char key[1024], value[1024];
    Orv_strncpyz(key, Com_ParseTokenEx(&cursor, 1), sizeof(key));
    if (!key[0] || !strcmp(key, "}")) return;
    Orv_strncpyz(value, Com_ParseTokenEx(&cursor, 1), sizeof(value));
    if (!value[0] || !strcmp(value, "}")) return;
    char *newName;
    // Only the prefix is compared, so numbered keys such as "remapshader2" also match and one
    // entity can hold several remaps. A value without a semicolon ends the parsing, and later
    // keys, gridsize included, go unread.
    if (!strncmp(key, "vertexremapshader", 17)) {
      if (!SplitRemap(value, "WARNING: no semi colon in vertexshaderremap '%s'\n", &newName))
        return;
      if (r_vertexLight->integer && tr.vertexLightAllowed) RE_RemapShader(value, newName, "0");
    } else if (!strncmp(key, "remapshader", 11)) {
      if (!SplitRemap(value, "WARNING: no semi colon in shaderremap '%s'\n", &newName)) return;
      RE_RemapShader(value, newName, "0");
    } else if (!Orv_stricmp(key, "gridsize")) {
      char *fields[3];
      Com_SplitFields(value, fields, 3, ' ');
      for (int i = 0; i < 3; i++) worldData.gridCellSize[i] = Orv_atof(fields[i]);
    }
  }
}

// Clearing the record drops every pointer of the previous map, and tr.world stays null while the
// new one is incomplete.
void StartWorld(const char *path) {
  tr.mapLoading = 1;
  tr.world = nullptr;
  worldData = {};
  Orv_strncpyz(worldData.name, path, sizeof(worldData.name));
  Com_DropExtension(Com_FileNameOfPath(worldData.name), worldData.baseName,
                    sizeof(worldData.baseName));
}

// Steps 8 to 15 over the checked directory.
void LoadLumps(const mapHeader_t &header) {
  // Later steps build on earlier ones: leafs refer to the marksurface list, which refers to
  // surfaces, and submodels refer to surfaces too.
  const mapLump_t *lumps = header.lumps;
  R_LoadShaders(lumps[LUMP_SHADERS]);
  R_LoadLightmapImages((const byte *)loadBuffer + lumps[LUMP_LIGHTMAPS].offset,
                       lumps[LUMP_LIGHTMAPS].length);
  R_LoadPlanes(lumps[LUMP_PLANES]);
  R_LoadFogs(lumps[LUMP_FOGS], lumps[LUMP_BRUSHES], lumps[LUMP_BRUSHSIDES]);
  R_LoadSurfaces(lumps[LUMP_SURFACES], lumps[LUMP_DRAWVERTS], lumps[LUMP_DRAWINDEXES]);
  R_LoadMarksurfaces(lumps[LUMP_LEAFSURFACES]);
  R_LoadNodesAndLeafs(lumps[LUMP_NODES], lumps[LUMP_LEAFS]);
  R_LoadSubmodels(lumps[LUMP_MODELS]);
  R_LoadClusterVisibility(lumps[LUMP_VISIBILITY]);
  // Defaults, set before the entity keys so that gridsize can replace them; the light grid is
  // built after both.
  worldData.gridCellSize[0] = 64;
  worldData.gridCellSize[1] = 64;
  worldData.gridCellSize[2] = 128;
  R_CopyEntityText(lumps[LUMP_ENTITIES]);
  R_ParseWorldKeys();
  R_BuildLightGrid(lumps[LUMP_LIGHTGRID]);
}

}  // namespace

// ri.Raise does not come back here, so all cleanup precedes it. The message is formatted first,
// and loadBuffer is nulled so that it cannot be freed twice.
void R_WorldLoadError(const char *fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  if (loadBuffer) ri.FS_FreeFile(loadBuffer);
  loadBuffer = nullptr;
  R_FreeZoneGrids();
  ri.Raise(ERROR_DROP, "%s", text);
}

// The returned pointer lies in the file buffer and is valid only until the load ends. CheckLumps
// must have accepted the directory, as the offset is not tested again.
const byte *R_WorldLump(const mapLump_t &lump, int recordSize, const char *step, int32_t *count) {
  if (lump.length % recordSize)
    R_WorldLoadError("%s(): funny lump size in %s", step, worldData.name);
  *count = lump.length / recordSize;
  return (const byte *)loadBuffer + lump.offset;
}

void RE_LoadWorldMap(const char *path) {
  if (tr.worldMapLoaded) ri.Raise(ERROR_DROP, "ERROR: attempted to redundantly load world map");
  const vec3_t sun = {0.45f, 0.3f, 0.9f};
  Vector_Copy(sun, tr.sunDirection);
  Vector_Normalize(tr.sunDirection);
  tr.worldMapLoaded = 1;

  int length = ri.FS_ReadFile(path, &loadBuffer);
  if (!loadBuffer) R_WorldLoadError("%s: couldn't load %s", "RE_LoadWorldMap", path);
  // Both this test and the one for a missing file come before StartWorld, so such a failure leaves
  // the previous worldData untouched.
  if (length < MAP_HEADER_BYTES)
    R_WorldLoadError("%s: %s has truncated header", "RE_LoadWorldMap", path);
  StartWorld(path);
  // A zero-byte allocation only marks the current hunk position. The difference from the mark at
  // the end is the load's size, made absolute so that the direction of growth does not matter.
  const byte *start = (const byte *)ri.Hunk_Alloc(0, HUNK_LOW);
  mapHeader_t header;
  memcpy(&header, loadBuffer, sizeof(header));
  if (header.version != MAP_VERSION)
    R_WorldLoadError("%s: %s has wrong version number (%i should be %i)", "RE_LoadWorldMap", path,
                     header.version, MAP_VERSION);
  CheckLumps(path, header, length);
  LoadLumps(header);

  R_BuildWorldVBO(worldData.surfaces, worldData.numSurfaces);
  tr.mapLoading = 0;
  const byte *end = (const byte *)ri.Hunk_Alloc(0, HUNK_LOW);
  worldData.hunkBytes = (int)llabs(end - start);
  tr.world = &worldData;
  ri.FS_FreeFile(loadBuffer);
  loadBuffer = nullptr;
}

// Stores the pointer without copying, so the data must stay valid for as long as it is used.
void RE_SetExternalVis(const byte *vis) { tr.externalVis = vis; }

// Returns 0 at the end of the text and rewinds, so the next call starts again at the first token.
// An empty token before the end still returns 1, because the cursor is not yet null.
int RE_NextEntityToken(char *buffer, int size) {
  if (size < 1 || !worldData.entityText) return 0;
  const char *token = Com_NextToken(&worldData.entityCursor);
  Orv_strncpyz(buffer, token, size);
  if (!worldData.entityCursor && !token[0]) {
    worldData.entityCursor = worldData.entityText;
    return 0;
  }
  return 1;
}
