// The world's surfaces: planar faces, triangle soups, flares and patches,
// each with its shader, fog and lightmap place. Every vertex and index
// range is checked against its lump before it is read.
#include <cmath>

#include "renderer/tr_image.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

namespace {

// Checked for patches only, against the flags of the map's own shader entry.
constexpr int SURFACEPARM_NODRAW = 0x80;

// Shared by every surface that draws nothing.
surfaceKind_t skipSurface = SF_SKIP;

// Raw lump bytes with their record counts. Records are copied out one at a time through
// R_LumpRecord, and the counts are what the range checks compare against.
struct surfaceLumps_t {
  const byte *verts, *indexes;
  int32_t numVerts, numIndexes;
};

// Gathered for the load's closing message alone.
struct surfaceCounts_t {
  int faces, meshes, triangleSoups, flares;
};

// Where a surface's lightmap lies and the index its shader is found under.
struct lightmapChoice_t {
  int32_t atlas;  // the lightmap, or with merging its atlas; negative: none
  float offset[2];
  int32_t lookupIndex;
};

// VertexOnly, used for soups and flares, rules out a lightmap lookup whatever the surface's
// lightmap number is.
enum class lighting_t { Lightmapped, VertexOnly };

// The first matching rule sets the lookup: full brightness beats everything, then come the vertex
// lighting cases, and the atlas number is last. The atlas and offsets are filled in even when
// vertex lighting wins, so coordinates are still moved into the tile.
lightmapChoice_t ChooseLightmap(int32_t lightmapNumber, lighting_t lighting) {
  lightmapChoice_t choice = {lightmapNumber, {0, 0}, 0};
  if (r_mergeLightmaps->integer && choice.atlas >= 0) {
    const lightmapAtlasLayout_t &layout = lightmapLayout;
    // With 16 tiles per atlas and 4 per row, lightmap 21 is tile 5 of atlas 1, which is column 1,
    // row 1. The offset points two texels inside that tile's corner, as a fraction of the atlas
    // size.
    int tile = choice.atlas % layout.tilesPerAtlas;
    choice.offset[0] =
        (float)((tile % layout.tilesPerRow) * LIGHTMAP_TILE_SIZE + 2) / layout.atlasWidth;
    choice.offset[1] =
        (float)((tile / layout.tilesPerRow) * LIGHTMAP_TILE_SIZE + 2) / layout.atlasHeight;
    // Divided only after the tile is taken from the remainder, since the division loses it.
    choice.atlas /= layout.tilesPerAtlas;
  }
  if (ri.Cvar_IntegerValue("r_fullbright"))
    choice.lookupIndex = LIGHTMAP_WHITE;
  else if (lighting == lighting_t::VertexOnly)
    choice.lookupIndex = LIGHTMAP_BY_VERTEX;
  else if (r_vertexLight->integer && tr.vertexLightAllowed)
    choice.lookupIndex = LIGHTMAP_BY_VERTEX;
  else if (glConfig.hardwareType == HARDWARE_VERTEX_APPROXIMATION)
    choice.lookupIndex = LIGHTMAP_BY_VERTEX;
  else
    choice.lookupIndex = choice.atlas;
  return choice;
}

shaderRecord_t *ShaderForShaderNum(int32_t shaderNum, int lightmapIndex) {
  // ParsePatch indexes worldData.shaders with the same number afterwards and relies on this check
  // having passed.
  if (shaderNum < 0 || shaderNum >= worldData.numShaders)
    R_WorldLoadError("ShaderForShaderNum: bad num %i", shaderNum);
  char name[65];
  R_MapShaderName(worldData.shaders[shaderNum].name, name);
  shaderRecord_t *shader = R_LookupOrCreateShader(name, lightmapIndex, 1);
  if (shader->defaultShader) shader = tr.defaultShader;
  // Sky shaders keep their own record even when every other surface is forced to the default.
  if (ri.Cvar_IntegerValue("r_singleShader") && !shader->isSky) shader = tr.defaultShader;
  return shader;
}

// The shader of a face, patch or soup, which carries its atlas offsets.
shaderRecord_t *PlacedShader(int32_t shaderNum, const lightmapChoice_t &choice) {
  shaderRecord_t *shader = ShaderForShaderNum(shaderNum, choice.lookupIndex);
  shader->lightmapOffset[0] = choice.offset[0];
  shader->lightmapOffset[1] = choice.offset[1];
  return shader;
}

// Must pass before Vertex or Index is called, as neither checks its position. Later code relies on
// R_WorldLoadError not returning.
void CheckRanges(const mapSurface_t &in, int index, const surfaceLumps_t &lumps) {
  if (!R_RangeFits(in.firstVert, in.numVerts, lumps.numVerts))
    R_WorldLoadError("R_LoadSurfaces: surface %i lists vertices outside the lump", index);
  if (!R_RangeFits(in.firstIndex, in.numIndexes, lumps.numIndexes))
    R_WorldLoadError("R_LoadSurfaces: surface %i lists indexes outside the lump", index);
}

// A record with its arrays behind it, sized in 64 bits; the arrays come
// from lumps inside one file, so only a sum past the hunk's reach fails.
void *RecordAlloc(int64_t head, int64_t first, int64_t second) {
  int64_t size = head + first + second;
  // Tested before the cast to int, so an oversized sum cannot wrap into a small allocation.
  if (size > INT32_MAX - 64) R_WorldLoadError("R_LoadSurfaces: surface too large");
  return ri.Hunk_Alloc((int)size, HUNK_LOW);
}

// Returns a copy, so a caller may change the colours and coordinates without touching the lump.
// The sum is formed in 64 bits so that it cannot overflow.
mapDrawVert_t Vertex(const mapSurface_t &in, const surfaceLumps_t &lumps, int k) {
  return R_LumpRecord<mapDrawVert_t>(lumps.verts, (int64_t)in.firstVert + k);
}

int32_t Index(const mapSurface_t &in, const surfaceLumps_t &lumps, int k) {
  return R_LumpRecord<int32_t>(lumps.indexes, (int64_t)in.firstIndex + k);
}

// Lightmap coordinates moved into the surface's atlas tile.
void PlaceLightmapCoords(float st[2], const lightmapChoice_t &choice) {
  // Looks at the atlas, not at the lookup index, so vertex-lit surfaces with a lightmap number are
  // moved too.
  if (!r_mergeLightmaps->integer || choice.atlas < 0) return;
  // With a scale of 0.25 and an offset of 0.5, a coordinate of 0.5 becomes 0.625.
  st[0] = st[0] * tr.lightmapScale[0] + choice.offset[0];
  st[1] = st[1] * tr.lightmapScale[1] + choice.offset[1];
}

// Whether a face keeps triangle k: after a cut to the first points, the
// triangles that name a cut point are left out (and so is an unfinished
// last one).
bool KeepsTriangle(const mapSurface_t &in, const surfaceLumps_t &lumps, int pointCount, int k) {
  if (pointCount == in.numVerts) return true;
  if (k + 3 > in.numIndexes) return false;
  // With 64 points kept, a triangle of points 62, 63 and 64 is dropped, because 64 is the first
  // point cut.
  for (int v = 0; v < 3; v++)
    if (Index(in, lumps, k + v) >= pointCount) return false;
  return true;
}

// The face's indexes, each checked to lie below the file's vertex count;
// with out NULL only counted.
int CopyFaceIndexes(const mapSurface_t &in, const surfaceLumps_t &lumps, int pointCount,
                    int32_t *out) {
  int kept = 0;
  // Every index is checked, including those of triangles that are dropped later. The limit is the
  // file's vertex count, since a cut face may still name points past the cut.
  for (int k = 0; k < in.numIndexes; k++) {
    int32_t index = Index(in, lumps, k);
    if (index < 0 || index >= in.numVerts) R_WorldLoadError("Bad index in face surface");
  }
  // An uncut face is copied index by index, so a count that is not a multiple of three survives
  // whole. A cut face goes by triangles, so that none is left in part.
  int step = pointCount == in.numVerts ? 1 : 3;
  for (int k = 0; k < in.numIndexes; k += step) {
    if (!KeepsTriangle(in, lumps, pointCount, k)) continue;
    for (int v = 0; v < step; v++, kept++)
      if (out) out[kept] = Index(in, lumps, k + v);
  }
  return kept;
}

// Normals are computed only for a shader with a lighting stage and at least one pass, and only
// when the face's stored normal is close to zero and so gives no direction.
bool NeedsVertexNormals(const shaderRecord_t *shader, const float normal[3]) {
  if (shader->numUnfoggedPasses < 1 || shader->lightingStage < 0) return false;
  return fabsf(normal[0]) < 0.01f && fabsf(normal[1]) < 0.01f && fabsf(normal[2]) < 0.01f;
}

// Area-weighted sums of the triangles' normals, made unit vectors.
void ComputeFaceNormals(faceSurface_t *face) {
  // The sums below add straight into this array, so the allocation must arrive zeroed.
  face->normals = (vec4_t *)ri.Hunk_Alloc(face->pointCount * (int)sizeof(vec4_t), HUNK_LOW);
  float(*points)[FACE_POINT_FLOATS] = FacePoints(face);
  const int32_t *indexes = FaceIndexes(face);
  for (int k = 0; k + 3 <= face->indexCount; k += 3) {
    const float *p0 = points[indexes[k]], *p1 = points[indexes[k + 1]],
                *p2 = points[indexes[k + 2]];
    vec3_t a, b, n;
    // The cross product is left unnormalized because its length is twice the triangle's area,
    // which is what weights the sum. Points (0,0,0), (1,0,0), (0,1,0) give (0,0,-1): the normal
    // faces the side from which the triangle runs clockwise.
    Vector_Subtract(p2, p0, a);
    Vector_Subtract(p1, p0, b);
    R_Cross(a, b, n);
    for (int v = 0; v < 3; v++)
      Vector_Add(face->normals[indexes[k + v]], n, face->normals[indexes[k + v]]);
  }
  for (int i = 0; i < face->pointCount; i++)
    VectorNormalizeInto(face->normals[i], face->normals[i]);
}

// The distance comes from the first point, so the points must be filled in already; a face without
// points gets 0.
void FacePlane(faceSurface_t *face, const float normal[3]) {
  plane_t &plane = face->plane;
  Vector_Copy(normal, plane.normal);
  plane.dist = face->pointCount ? Vector_Dot(FacePoints(face)[0], plane.normal) : 0;
  Plane_ComputeSignBits(&plane);
  // Type 3 stands for a plane that is not axial. Only an exact +1 component selects an axis, so a
  // normal of (0,0,-1) stays type 3.
  plane.type = 3;
  for (int axis = 2; axis >= 0; axis--)
    if (plane.normal[axis] == 1.0f) plane.type = (byte)axis;
}

void ParsePlanarFace(const mapSurface_t &in, int index, const surfaceLumps_t &lumps,
                     worldSurface_t *out) {
  lightmapChoice_t choice = ChooseLightmap(in.lightmapNum, lighting_t::Lightmapped);
  out->shader = PlacedShader(in.shaderNum, choice);
  // Comes before the index pass and the vertex loop, which read the lumps on the strength of it.
  CheckRanges(in, index, lumps);
  int pointCount = in.numVerts;
  if (pointCount > MAX_FACE_POINTS) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: MAX_FACE_POINTS exceeded: %i\n", in.numVerts);
    // A face with too many points is still drawn, but with the default shader and without the
    // triangles that need the points cut off.
    out->shader = tr.defaultShader;
    pointCount = MAX_FACE_POINTS;
  }
  // The first pass only counts, to size the record; the second fills it. Both need the same
  // pointCount, or the indexes would not match the space reserved.
  int indexCount = CopyFaceIndexes(in, lumps, pointCount, nullptr);
  int pointBytes = pointCount * FACE_POINT_FLOATS * (int)sizeof(float);
  auto *face = (faceSurface_t *)RecordAlloc(sizeof(faceSurface_t), pointBytes, indexCount * 4ll);
  face->kind = SF_FACE;
  face->pointCount = pointCount;
  face->indexCount = indexCount;
  // The block holds the record, then the points, then the indexes; this is the byte distance from
  // its start to the indexes.
  face->indexOffset = (int)sizeof(faceSurface_t) + pointBytes;
  CopyFaceIndexes(in, lumps, pointCount, FaceIndexes(face));
  for (int i = 0; i < pointCount; i++) {
    mapDrawVert_t vert = Vertex(in, lumps, i);
    float *point = FacePoints(face)[i];
    Vector_Copy(vert.xyz, point);
    // Each point is a run of floats: 0 to 2 position, 3 and 4 texture coordinates, 5 and 6
    // lightmap coordinates, 7 colour.
    point[3] = vert.st[0];
    point[4] = vert.st[1];
    point[5] = vert.lightmap[0];
    point[6] = vert.lightmap[1];
    PlaceLightmapCoords(point + 5, choice);
    byte colour[4];
    R_ShiftMapColour(vert.color, colour);
    // The four colour bytes are stored as they are in a float's place; read as a number, the slot
    // means nothing.
    memcpy(point + 7, colour, 4);
  }
  const float *normal = in.lightmapVecs[2];
  // Reads the points and indexes, so it has to wait until both are copied.
  if (NeedsVertexNormals(out->shader, normal)) ComputeFaceNormals(face);
  FacePlane(face, normal);
  // The world surface holds the address of the kind tag, which readers switch on before casting
  // back to the record.
  out->surface = &face->kind;
}

void ParseTriangleSoup(const mapSurface_t &in, int index, const surfaceLumps_t &lumps,
                       worldSurface_t *out) {
  lightmapChoice_t choice = ChooseLightmap(in.lightmapNum, lighting_t::VertexOnly);
  out->shader = PlacedShader(in.shaderNum, choice);
  CheckRanges(in, index, lumps);
  int64_t vertBytes = in.numVerts * (int64_t)sizeof(mapDrawVert_t);
  auto *soup =
      (triangleSurface_t *)RecordAlloc(sizeof(triangleSurface_t), vertBytes, in.numIndexes * 4ll);
  soup->kind = SF_TRIANGLES;
  soup->vertexCount = in.numVerts;
  // The vertices follow the record directly and the indexes follow the vertices, all in the one
  // allocation.
  soup->verts = (mapDrawVert_t *)(soup + 1);
  soup->indexCount = in.numIndexes;
  soup->indexes = (int32_t *)((byte *)soup->verts + vertBytes);
  // Grown by each vertex below; the light gathering culls the soup against this box.
  Bounds_Clear(soup->bounds[0], soup->bounds[1]);
  for (int i = 0; i < in.numVerts; i++) {
    mapDrawVert_t vert = Vertex(in, lumps, i);
    Bounds_AddPoint(vert.xyz, soup->bounds[0], soup->bounds[1]);
    R_ShiftMapColour(vert.color, vert.color);
    PlaceLightmapCoords(vert.lightmap, choice);
    soup->verts[i] = vert;
  }
  for (int k = 0; k < in.numIndexes; k++) {
    int32_t vertex = Index(in, lumps, k);
    // Indexes count from the surface's own first vertex, so they are held below its vertex count
    // and not the lump's.
    if (vertex < 0 || vertex >= in.numVerts) R_WorldLoadError("Bad index in triangle surface");
    soup->indexes[k] = vertex;
  }
  out->surface = &soup->kind;
}

// A flare reads no vertices or indexes, so it needs no range check. Its origin, normal and colour
// come from the surface's lightmap fields.
void ParseFlare(const mapSurface_t &in, worldSurface_t *out) {
  lightmapChoice_t choice = ChooseLightmap(in.lightmapNum, lighting_t::VertexOnly);
  out->shader = ShaderForShaderNum(in.shaderNum, choice.lookupIndex);
  auto *flare = (flareSurface_t *)ri.Hunk_Alloc(sizeof(flareSurface_t), HUNK_LOW);
  flare->kind = SF_FLARE;
  Vector_Copy(in.lightmapOrigin, flare->origin);
  Vector_Copy(in.lightmapVecs[2], flare->normal);
  Vector_Copy(in.lightmapVecs[0], flare->colour);
  out->surface = &flare->kind;
}

// A patch's control grid: each side odd, from 3 to 65 points, as the
// tessellation's working grid and its curve placement need.
bool PatchSizeFits(int32_t size) { return size >= 3 && size <= MAX_GRID_SIZE && size % 2; }

void ParsePatch(const mapSurface_t &in, int index, const surfaceLumps_t &lumps,
                worldSurface_t *out) {
  lightmapChoice_t choice = ChooseLightmap(in.lightmapNum, lighting_t::Lightmapped);
  out->shader = PlacedShader(in.shaderNum, choice);
  // The shader is looked up first even for a patch that draws nothing, because that call validates
  // shaderNum. Such a patch shares one skip record and never has its size checked.
  if (worldData.shaders[in.shaderNum].surfaceFlags & SURFACEPARM_NODRAW) {
    out->surface = &skipSurface;
    return;
  }
  int width = in.patchWidth, height = in.patchHeight;
  // Must precede the product below: with both sides at most 65, width * height is at most 4225,
  // which cannot overflow and fits the points array.
  if (!PatchSizeFits(width) || !PatchSizeFits(height))
    R_WorldLoadError("R_LoadSurfaces: surface %i has a bad patch size %i x %i", index, width,
                     height);
  if (!R_RangeFits(in.firstVert, width * height, lumps.numVerts))
    R_WorldLoadError("R_LoadSurfaces: surface %i lists vertices outside the lump", index);
  mapDrawVert_t points[MAX_GRID_SIZE * MAX_GRID_SIZE];
  for (int i = 0; i < width * height; i++) {
    points[i] = Vertex(in, lumps, i);
    R_ShiftMapColour(points[i].color, points[i].color);
    PlaceLightmapCoords(points[i].lightmap, choice);
  }
  gridSurface_t *grid = R_TessellatePatch(width, height, points);
  out->surface = &grid->kind;
  const float *lo = in.lightmapVecs[0], *hi = in.lightmapVecs[1];
  vec3_t d;
  // The first two lightmap vectors serve as opposite corners of a box. Corners (0,0,0) and
  // (60,80,0) give the centre (30,40,0) and a radius of 50, half the diagonal.
  for (int k = 0; k < 3; k++) grid->lodCenter[k] = 0.5f * (lo[k] + hi[k]);
  Vector_Subtract(lo, grid->lodCenter, d);
  grid->lodRadius = sqrtf(Vector_Dot(d, d));
}

void ParseSurface(const mapSurface_t &in, int index, const surfaceLumps_t &lumps,
                  worldSurface_t *out, surfaceCounts_t *counts) {
  // The file's -1 becomes entry 0, no fog, and file fog 0 becomes entry 1. The fogs must be loaded
  // before the surfaces for the limit below to hold.
  out->fogIndex = in.fogNum + 1;
  if (in.fogNum < -1 || in.fogNum + 1 >= worldData.numFogs)
    R_WorldLoadError("R_LoadSurfaces: surface %i has bad fog number %i", index, in.fogNum);
  switch (in.surfaceType) {
    case MST_PLANAR:
      ParsePlanarFace(in, index, lumps, out);
      counts->faces++;
      return;
    case MST_PATCH:
      ParsePatch(in, index, lumps, out);
      counts->meshes++;
      return;
    case MST_TRIANGLE_SOUP:
      ParseTriangleSoup(in, index, lumps, out);
      counts->triangleSoups++;
      return;
    case MST_FLARE:
      ParseFlare(in, out);
      counts->flares++;
      return;
    default:
      R_WorldLoadError("Bad surfaceType %i", in.surfaceType);
  }
}

}  // namespace

// Shaders, fogs and the lightmap layout must be in place already, as parsing checks against and
// reads all three.
void R_LoadSurfaces(const mapLump_t &surfaces, const mapLump_t &verts, const mapLump_t &indexes) {
  const char *step = "R_LoadSurfaces";
  const byte *data = R_WorldLump(surfaces, sizeof(mapSurface_t), step, &worldData.numSurfaces);
  surfaceLumps_t lumps;
  lumps.verts = R_WorldLump(verts, sizeof(mapDrawVert_t), step, &lumps.numVerts);
  lumps.indexes = R_WorldLump(indexes, 4, step, &lumps.numIndexes);
  // Leaf lists and submodels later point into this array, so it must stay where it is.
  worldData.surfaces = (worldSurface_t *)ri.Hunk_Alloc(
      worldData.numSurfaces * (int)sizeof(worldSurface_t), HUNK_LOW);
  surfaceCounts_t counts = {};
  for (int i = 0; i < worldData.numSurfaces; i++)
    ParseSurface(R_LumpRecord<mapSurface_t>(data, i), i, lumps, &worldData.surfaces[i], &counts);
  // These wait until every surface is parsed, because a patch's neighbours may come later in the
  // lump.
  R_StitchPatchCracks();
  R_ShareGridLodErrors();
  R_MoveGridsToHunk();
  ri.RendererPrint(PRINT_ALL, "...loaded %d faces, %i meshes, %i trisurfs, %i flares\n",
                   counts.faces, counts.meshes, counts.triangleSoups, counts.flares);
}
