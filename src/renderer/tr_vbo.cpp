// The static world buffers at map load: which shaders may be buffered, the
// numbering of their surfaces, the tessellation of each surface into its
// shader's blocks, the upload and its failure, the binding cache and the
// release.
#include "renderer/tr_vbo.h"

#include <algorithm>
#include <cstring>

#include "renderer/tr_shade.h"
#include "renderer/tr_world.h"

// Shaders that pass the test get their programs built and their vertex and index needs summed; the
// tables are sized from those sums, and the surfaces are then tessellated one by one through the
// shared batch, tess, into memory that is finally uploaded. Each accepted shader owns one block of
// indexes and one of vertices, filled in item order through its used counters. A surface's vboItem
// links it to its entry, with 0 meaning that it is not buffered. Counting must come before
// allocation, and both must predict exactly what the tessellators later write, or the build raises
// an error.
worldBuffer_t worldBuffer;

namespace {

worldBuffer_t &wb = worldBuffer;

bool BufferFunctionsExist() {
  return qglext.glGenBuffersARB && qglext.glDeleteBuffersARB && qglext.glBindBufferARB &&
         qglext.glBufferDataARB;
}

// ---- The shader test ----

bool RgbGenFits(rgbGen_t gen) {
  switch (gen) {
    case RGBGEN_IDENTITY_LIGHTING:
    case RGBGEN_IDENTITY:
    case RGBGEN_ENTITY:
    case RGBGEN_ONE_MINUS_ENTITY:
    case RGBGEN_EXACT_VERTEX:
    case RGBGEN_VERTEX:
    case RGBGEN_ONE_MINUS_VERTEX:
    case RGBGEN_LIGHTING_DIFFUSE:
    case RGBGEN_CONST:
      return true;
    default:
      return false;
  }
}

bool AlphaGenFits(alphaGen_t gen) {
  switch (gen) {
    case ALPHAGEN_IDENTITY:
    case ALPHAGEN_SKIP:
    case ALPHAGEN_ENTITY:
    case ALPHAGEN_ONE_MINUS_ENTITY:
    case ALPHAGEN_VERTEX:
    case ALPHAGEN_ONE_MINUS_VERTEX:
    case ALPHAGEN_CONST:
      return true;
    default:
      return false;
  }
}

// Stored coordinates cannot follow a modifier that changes from frame to frame, so one modifier of
// another kind refuses the whole bundle. A bundle without modifiers passes.
bool TexModsFit(const texBundle_t &bundle) {
  for (int m = 0; m < bundle.numTexMods; m++) {
    tcModKind_t kind = bundle.texMods[m].kind;
    if (kind != TCMOD_NONE && kind != TCMOD_TRANSFORM && kind != TCMOD_SCALE) return false;
  }
  return true;
}

// The coordinate generator of bundle b (0 base, 1 second); environment
// mapping moves the bundle's coordinates into the vertex program.
bool TcGenFits(shaderStage_t *stage, int b) {
  const texBundle_t &bundle = stage->bundle[b];
  int stored = b ? VBO_TC_SECOND : VBO_TC_BASE, env = b ? VBO_TC_ENV_SECOND : VBO_TC_ENV_BASE;
  switch (bundle.tcGen) {
    case TCGEN_BAD:
    case TCGEN_IDENTITY:
    case TCGEN_LIGHTMAP:
    case TCGEN_TEXTURE:
    case TCGEN_VECTOR:
      return true;
    case TCGEN_ENVIRONMENT:
      if (bundle.numTexMods == 0 && !(bundle.isLightmap && r_mergeLightmaps->integer)) {
        // The environment bit replaces the stored bit, so StageBytes reserves no room for these
        // coordinates and CopyStageArrays skips them. The refusing path below puts the stored bit
        // back.
        stage->tessFlags = (stage->tessFlags | env) & ~stored;
        return true;
      }
      stage->tessFlags = (stage->tessFlags | stored) & ~env;
      return false;
    default:
      return false;
  }
}

// TcGenFits is tried last because it alone changes the stage; the tests before it only read.
bool StageFits(shaderStage_t *stage) {
  if (stage->depthFragment || stage->adjustColorsForFog != FOGADJUST_NONE) return false;
  if (!TexModsFit(stage->bundle[0]) || !TexModsFit(stage->bundle[1])) return false;
  if (!RgbGenFits(stage->rgbGen) || !AlphaGenFits(stage->alphaGen)) return false;
  return TcGenFits(stage, 0) && TcGenFits(stage, 1);
}

// Bytes per vertex that a stage adds: 4 for its colour and 8 for each stored coordinate pair, so
// 20 with both pairs and 4 when both bundles are environment mapped. It reads the flags TcGenFits
// may have changed, so it must run after StageFits, and PlaceShaderBlocks must lay out the same
// sizes.
int StageBytes(const shaderStage_t *stage) {
  return 4 + (stage->tessFlags & VBO_TC_BASE ? 8 : 0) + (stage->tessFlags & VBO_TC_SECOND ? 8 : 0);
}

bool HasEnvBits(const shaderStage_t *stage) {
  return stage->tessFlags & (VBO_TC_ENV_BASE | VBO_TC_ENV_SECOND);
}

int EnvBits(const shaderStage_t *stage) {
  return (stage->tessFlags & (VBO_TC_ENV_BASE | VBO_TC_ENV_SECOND)) >> 2;
}

void PrepareStagePrograms(const shaderRecord_t *shader, shaderStage_t *stage) {
  R_SetStageProgramIndexes(stage);
  // Fog is merged into the stage's own program only when the shader has a single pass. Stages of
  // other shaders need programs here only if they are environment mapped.
  if (shader->numUnfoggedPasses != 1 && !HasEnvBits(stage)) return;
  int mode = stage->mtEnv, env = EnvBits(stage);
  uint32_t alpha = stage->stateBits & GLS_ATEST_BITS;
  R_BuildBufferVertexProgram(stage->vboVertexProgram[VBO_VP_FOG_INSIDE], mode, VBO_FOG_INSIDE, env);
  R_BuildBufferVertexProgram(stage->vboVertexProgram[VBO_VP_FOG_OUTSIDE], mode, VBO_FOG_OUTSIDE,
                             env);
  R_BuildBufferFragmentProgram(mode, (int)alpha, VBO_FOG_MERGED);
  // Without environment mapping no unfogged program is built; with it, the coordinates are not in
  // the buffer, so even the plain draw needs a vertex program.
  if (!env) return;
  R_BuildBufferVertexProgram(stage->vboVertexProgram[VBO_VP_PLAIN], mode, VBO_FOG_NONE, env);
  R_BuildBufferFragmentProgram(mode, (int)alpha, VBO_FOG_NONE);
}

// Writes the fog program numbers into wb, so it has to run after R_FreeWorldBuffers, which clears
// that record. It is called for every newly accepted shader with the same arguments.
void PrepareFogOnlyPrograms() {
  wb.fogFragmentProgram = VBO_FOG_ONLY_FRAGMENT;
  wb.fogVertexProgramInside = VBO_FOG_ONLY_VERTEX_INSIDE;
  wb.fogVertexProgramOutside = VBO_FOG_ONLY_VERTEX_OUTSIDE;
  R_BuildBufferFragmentProgram(0, 0, VBO_FOG_ONLY);
  R_BuildBufferVertexProgram(VBO_FOG_ONLY_VERTEX_INSIDE, 0, VBO_FOG_INSIDE, 0);
  R_BuildBufferVertexProgram(VBO_FOG_ONLY_VERTEX_OUTSIDE, 0, VBO_FOG_OUTSIDE, 0);
}

// An offset of -1 means that the shader's blocks are not placed yet; R_AppendBufferItem tests for
// it and places them at the first append.
void ResetShaderLayout(shaderRecord_t *shader) {
  shader->vboIndexOffset = shader->vboVertexOffset = shader->vboNormalOffset = -1;
  shader->vboIndexCount = shader->vboVertexCount = 0;
  shader->vboIndexesUsed = shader->vboVertexesUsed = 0;
}

// ---- The build ----

int *ItemOf(surfaceKind_t *surface) {
  switch (*surface) {
    case SF_FACE:
      return &((faceSurface_t *)surface)->vboItem;
    case SF_TRIANGLES:
      return &((triangleSurface_t *)surface)->vboItem;
    case SF_GRID:
      return &((gridSurface_t *)surface)->vboItem;
    default:
      return nullptr;
  }
}

void SurfaceCounts(surfaceKind_t *surface, int *vertexes, int *indexes) {
  switch (*surface) {
    case SF_FACE: {
      auto *face = (faceSurface_t *)surface;
      *vertexes = face->pointCount;
      *indexes = face->indexCount;
      return;
    }
    case SF_TRIANGLES: {
      auto *soup = (triangleSurface_t *)surface;
      *vertexes = soup->vertexCount;
      *indexes = soup->indexCount;
      return;
    }
    // Every kind other than faces and triangles is taken for a grid here, so call this only for
    // surfaces to which ItemOf gives a place. A grid's size depends on its detail level and its
    // passes; the counts are kept for CheckGridCounts.
    default: {
      auto *grid = (gridSurface_t *)surface;
      R_GridVboCounts(grid, vertexes, indexes);
      grid->vboVertexCount = *vertexes;
      grid->vboIndexCount = *indexes;
      return;
    }
  }
}

struct buildTotals_t {
  int items;
  int64_t vertexes, indexes, vertexBytes;
};

// Marks the buffered surfaces (their final numbers come from the sorted
// order) and sums what they take.
buildTotals_t MarkBufferedSurfaces(worldSurface_t *surfaces, int count) {
  buildTotals_t totals = {};
  for (int i = 0; i < count; i++) {
    int *item = ItemOf(surfaces[i].surface);
    if (!item) continue;
    *item = 0;
    shaderRecord_t *shader = surfaces[i].shader;
    // The first call for a shader clears its counts, and later calls return early, so the sums
    // below build up over all the surfaces that share it.
    if (!R_ShaderFitsWorldBuffer(shader)) continue;
    *item = ++totals.items;
    int vertexes, indexes;
    SurfaceCounts(surfaces[i].surface, &vertexes, &indexes);
    totals.vertexes += vertexes;
    totals.indexes += indexes;
    totals.vertexBytes += (int64_t)vertexes * (VBO_BASE_VERTEX_BYTES + shader->vboStageBytes);
    shader->vboVertexCount += vertexes;
    shader->vboIndexCount += indexes;
  }
  return totals;
}

// Rounds up to a multiple of 32: 33 becomes 64, while 32 stays 32.
int RoundUp32(int64_t bytes) { return (int)((bytes + 31) & ~(int64_t)31); }

// Sizes beyond what 32-bit offsets and GL sizes hold are refused.
void CheckTotals(const buildTotals_t &t) {
  // The 32 bytes held back leave room for RoundUp32, which adds at most 31, so the rounded size
  // still fits an int.
  const int64_t limit = 0x7FFFFFFF - 32;
  if (t.vertexBytes > limit || t.indexes * 4 > limit)
    ri.Raise(ERROR_DROP, "R_BuildWorldVBO: world too large for its buffers");
}

void AllocateTables(const buildTotals_t &t) {
  int n = t.items;
  wb.numItems = n;
  // Items are numbered from 1, so the table needs one entry more than there are surfaces; entry 0
  // is not used by any surface.
  wb.items = (bufferItem_t *)ri.Hunk_Alloc((n + 1) * (int)sizeof(bufferItem_t), HUNK_LOW);
  wb.queueCapacity = n;
  wb.queue = (int32_t *)ri.Hunk_Alloc((n + 1) * (int)sizeof(int32_t), HUNK_LOW);
  wb.queueCount = 0;
  ri.RendererPrint(PRINT_ALL, "...found %i VBO surfaces (%i vertexes, %i indexes)\n", n,
                   (int)t.vertexes, (int)t.indexes);
  wb.vertexSize = RoundUp32(t.vertexBytes);
  // The vertex copy is temporary and is released by FreeStaging after the upload, while the index
  // copy below stays on the hunk.
  wb.vertexData = (byte *)ri.Hunk_AllocateTempMemory(wb.vertexSize);
  wb.vertexUsed = 0;
  wb.indexSize = RoundUp32(t.indexes * 4);
  wb.indexData = (byte *)ri.Hunk_Alloc(wb.indexSize, HUNK_LOW);
  wb.indexUsed = 0;
  wb.mergedIndexes = (uint32_t *)ri.Hunk_Alloc(wb.indexSize, HUNK_LOW);
  wb.numMergedIndexes = 0;
  // The division rounds down, and the added one keeps the capacity above zero even in a small
  // world.
  wb.runCapacity = (int)(t.indexes / VBO_MIN_RUN_INDEXES) + 1;
  wb.runs = (bufferRun_t *)ri.Hunk_Alloc(wb.runCapacity * (int)sizeof(bufferRun_t), HUNK_LOW);
  wb.numRuns = 0;
}

worldSurface_t **GatherBuffered(worldSurface_t *surfaces, int count) {
  auto **list = (worldSurface_t **)ri.Hunk_AllocateTempMemory((wb.numItems > 0 ? wb.numItems : 1) *
                                                              (int)sizeof(worldSurface_t *));
  int n = 0;
  for (int i = 0; i < count; i++) {
    int *item = ItemOf(surfaces[i].surface);
    if (!item || !*item) continue;
    // Tested before the write, so a count that disagrees with the marking pass cannot run past the
    // end of the list.
    if (n == wb.numItems) ri.Raise(ERROR_DROP, "Invalid VBO surface count");
    list[n++] = &surfaces[i];
  }
  if (n != wb.numItems) ri.Raise(ERROR_DROP, "Invalid VBO surface count");
  // Every shader's surfaces together, in the order of their shaders' handles.
  std::stable_sort(list, list + n, [](const worldSurface_t *a, const worldSurface_t *b) {
    return a->shader->index < b->shader->index;
  });
  return list;
}

void CheckGridCounts(surfaceKind_t *surface, const bufferItem_t &item) {
  if (*surface != SF_GRID) return;
  auto *grid = (gridSurface_t *)surface;
  // The counts made before allocation sized the blocks, so a grid that tessellates differently
  // would spill into its neighbour's space or leave a gap.
  if (item.vertexCount != grid->vboVertexCount || item.indexCount != grid->vboIndexCount)
    ri.Raise(ERROR_DROP, "Unexpected grid vertexes/indexes count");
}

void FillItems(worldSurface_t **list) {
  tess.numIndexes = tess.numVertexes = 0;
  memset(&backEnd.viewParms, 0, sizeof(backEnd.viewParms));
  backEnd.currentEntity = &tr.worldEntity;
  for (int k = 0; k < wb.numItems; k++) {
    surfaceKind_t *surface = list[k]->surface;
    int *number = ItemOf(surface);
    if (!number) ri.Raise(ERROR_DROP, "Unexpected surface type");
    // The final number is stored before tessellation because the grid code reads it: a nonzero
    // item keeps the detail at the value used for counting, and a flush in mid-grid appends to
    // that item.
    int item = k + 1;
    *number = item;
    // The -1 lets CopyIndexes recognise the item's first append. The counts start at zero because
    // a large grid may arrive in several appends.
    wb.items[item] = {-1, -1, 0, 0};
    RB_StartSurface(list[k]->shader, 0);
    tess.worldBuffersAllowed = 0;
    // R_AppendBufferItem copies normals for every batch, but the grid tessellator writes them only
    // when this is set; without it, stale normals would be stored.
    tess.needsNormal = 1;
    rb_tessFuncs[*surface](surface);
    // Stores what is left in the batch. For a grid that flushed on the way this is only its last
    // part, so the counts can be checked only afterwards.
    R_AppendBufferItem(item, &tess);
    CheckGridCounts(surface, wb.items[item]);
    tess.numIndexes = tess.numVertexes = 0;
  }
}

// Creates (when needed), binds and loads one buffer; the GL error, if any.
GLenum Upload(GLenum target, GLuint &name, const void *data, int size) {
  if (!name) {
    qglext.glGenBuffersARB(1, &name);
    GLenum error = qgl.glGetError();
    if (error != GL_NO_ERROR) return error;
  }
  if (!name) return GL_NO_ERROR;
  // The load acts on whatever buffer is bound to the target, so the bind must come first. It goes
  // through the cache, which reads the name just written through the reference into wb.
  if (target == GL_ARRAY_BUFFER_ARB)
    R_BindWorldVertexBuffer();
  else
    R_BindWorldIndexBuffer();
  qglext.glBufferDataARB(target, size, data, GL_STATIC_DRAW_ARB);
  return qgl.glGetError();
}

GLenum UploadBuffers() {
  // Errors left by earlier GL calls are drained first, or they would be taken for a failure of
  // this upload.
  while (qgl.glGetError() != GL_NO_ERROR) {
  }
  GLenum error = Upload(GL_ARRAY_BUFFER_ARB, wb.vertexBuffer, wb.vertexData, wb.vertexUsed);
  if (error != GL_NO_ERROR) return error;
  return Upload(GL_ELEMENT_ARRAY_BUFFER_ARB, wb.indexBuffer, wb.indexData, wb.indexUsed);
}

// Sets the items back to 0, so that no surface refers to tables that are about to be dropped.
void ForgetItems(worldSurface_t *surfaces, int count) {
  for (int i = 0; i < count; i++) {
    int *item = ItemOf(surfaces[i].surface);
    if (item) *item = 0;
  }
}

void ReportUploadFailure(GLenum error) {
  if (error == GL_OUT_OF_MEMORY)
    ri.RendererPrint(PRINT_WARNING, "%s: out of memory\n", "R_BuildWorldVBO");
  else
    ri.RendererPrint(PRINT_ERROR, "%s: error %i\n", "R_BuildWorldVBO", (int)error);
}

void FreeStaging() {
  if (wb.vertexData) ri.Hunk_FreeTempMemory(wb.vertexData);
  wb.vertexData = nullptr;
}

// Where a stage array of `bytes` per vertex goes for the batch's vertices.
byte *StageDestination(int offset, int bytes, int used, int count, const char *overflow) {
  // The sums are 64-bit so that they cannot wrap before the range test. With offset 3200, 8 bytes
  // per vertex, 10 vertices used and 4 to add, the data runs from 3280 up to 3312.
  int64_t at = offset + (int64_t)bytes * used, end = at + (int64_t)bytes * count;
  if (offset < 0 || end > wb.vertexSize) ri.Raise(ERROR_DROP, "%s", overflow);
  return wb.vertexData + at;
}

// Reserves the shader's whole share in one step, from the totals of the marking pass. Each array
// is contiguous over all the shader's vertices: positions, normals, then per stage the colours and
// the stored coordinates. For 100 vertices the normals start 1600 bytes after the positions, and a
// stage's base coordinates 400 bytes after its colours.
void PlaceShaderBlocks(shaderRecord_t *shader) {
  int count = shader->vboVertexCount;
  shader->vboIndexOffset = wb.indexUsed;
  wb.indexUsed += shader->vboIndexCount * 4;
  shader->vboVertexOffset = wb.vertexUsed;
  wb.vertexUsed += count * (VBO_BASE_VERTEX_BYTES + shader->vboStageBytes);
  shader->vboNormalOffset = shader->vboVertexOffset + 16 * count;
  int at = shader->vboVertexOffset + VBO_BASE_VERTEX_BYTES * count;
  for (int s = 0; s < MAX_SHADER_STAGES; s++) {
    shaderStage_t *stage = shader->stages[s];
    if (!stage || !stage->active) break;
    stage->vboColorOffset = at;
    at += 4 * count;
    stage->vboTexCoordOffset = stage->vboTexCoord2Offset = -1;
    if (stage->tessFlags & VBO_TC_BASE) {
      stage->vboTexCoordOffset = at;
      at += 8 * count;
    }
    if (stage->tessFlags & VBO_TC_SECOND) {
      stage->vboTexCoord2Offset = at;
      at += 8 * count;
    }
  }
  shader->vboIndexesUsed = shader->vboVertexesUsed = 0;
}

void CopyIndexes(int item, shaderRecord_t *shader, batchBuffer_t *batch) {
  bufferItem_t &entry = wb.items[item];
  // Only the first append sets the start; later parts of the same item follow directly behind it.
  // With the block at byte 1200 and 30 indexes used, firstIndex is 30 and indexOffset is 1320.
  if (entry.firstIndex == -1) {
    entry.firstIndex = shader->vboIndexesUsed;
    entry.indexOffset = shader->vboIndexOffset + 4 * shader->vboIndexesUsed;
  }
  int64_t at = shader->vboIndexOffset + 4 * (int64_t)shader->vboIndexesUsed;
  if (at + 4 * (int64_t)batch->numIndexes > wb.indexSize) ri.Raise(ERROR_DROP, "Index0 overflow");
  memcpy(wb.indexData + at, batch->indexes, 4 * (size_t)batch->numIndexes);
}

void CopyStageArrays(const shaderRecord_t *shader, batchBuffer_t *batch) {
  int used = shader->vboVertexesUsed, n = batch->numVertexes;
  for (int s = 0; s < MAX_SHADER_STAGES; s++) {
    const shaderStage_t *stage = shader->stages[s];
    if (!stage || !stage->active) break;
    RB_ComputeStageColors(stage);
    memcpy(StageDestination(stage->vboColorOffset, 4, used, n, "Vertex overflow"),
           batch->stageColors, 4 * (size_t)n);
    for (int unit = 0; unit < 2; unit++) {
      if (!(stage->tessFlags & (unit ? VBO_TC_SECOND : VBO_TC_BASE))) continue;
      // Cleared first, so that a null afterwards shows that no pointer was set for this unit; the
      // batch's texCoords00 is copied in that case.
      batch->texCoordPointers[unit] = nullptr;
      RB_ComputeStageTexCoords(unit, &stage->bundle[unit]);
      const float(*coords)[2] = batch->texCoordPointers[unit];
      int offset = unit ? stage->vboTexCoord2Offset : stage->vboTexCoordOffset;
      memcpy(StageDestination(offset, 8, used, n, "Vertex overflow"),
             coords ? coords : batch->texCoords00, 8 * (size_t)n);
    }
  }
}

}  // namespace

// ---- The binding cache ----

void R_BindWorldVertexBuffer() {
  // The cached name spares a repeated GL call. It holds only while binds of this target go through
  // these functions or keep the field in step.
  if (wb.boundVertexBuffer == wb.vertexBuffer) return;
  qglext.glBindBufferARB(GL_ARRAY_BUFFER_ARB, wb.vertexBuffer);
  wb.boundVertexBuffer = wb.vertexBuffer;
}

void R_BindWorldIndexBuffer() {
  if (wb.boundIndexBuffer == wb.indexBuffer) return;
  qglext.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, wb.indexBuffer);
  wb.boundIndexBuffer = wb.indexBuffer;
}

void R_UnbindWorldIndexBuffer() {
  if (!wb.boundIndexBuffer) return;
  qglext.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
  wb.boundIndexBuffer = 0;
}

int R_BoundVertexBuffer() { return (int)wb.boundVertexBuffer; }

void R_UnbindWorldBuffers() {
  R_UnbindWorldIndexBuffer();
  if (wb.boundVertexBuffer) {
    qglext.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    wb.boundVertexBuffer = 0;
  }
  tess.pendingWorldItem = 0;
}

// ---- The shader test ----

bool R_ShaderFitsWorldBuffer(shaderRecord_t *shader) {
  // This early return also protects the running counts: going on would reach ResetShaderLayout and
  // wipe what earlier surfaces added.
  if (shader->isStaticShader) return true;
  if (shader->isSky || shader->remappedShader || shader->numDeforms > 0) return false;
  if (shader->numUnfoggedPasses < 1 || shader->numUnfoggedPasses > MAX_SHADER_STAGES) return false;
  int stageBytes = 0;
  for (int s = 0; s < MAX_SHADER_STAGES; s++) {
    shaderStage_t *stage = shader->stages[s];
    if (!stage || !stage->active) {
      if (s == 0) return false;
      break;
    }
    if (!StageFits(stage)) return false;
    stageBytes += StageBytes(stage);
  }
  // The shader is marked only after all its active stages have passed, and the programs are built
  // in a second loop, so a refused shader builds none.
  shader->isStaticShader = 1;
  shader->vboStageBytes = stageBytes;
  ResetShaderLayout(shader);
  for (int s = 0; s < MAX_SHADER_STAGES; s++) {
    shaderStage_t *stage = shader->stages[s];
    if (!stage || !stage->active) break;
    PrepareStagePrograms(shader, stage);
  }
  PrepareFogOnlyPrograms();
  return true;
}

// ---- Items ----

void R_AppendBufferItem(int item, batchBuffer_t *batch) {
  shaderRecord_t *shader = batch->shader;
  if (shader->vboIndexOffset == -1 || shader->vboVertexOffset == -1) PlaceShaderBlocks(shader);
  // Batch indexes count from the batch's first vertex, stored ones from the shader's first: with
  // 100 vertices already stored, index 5 becomes 105. The batch is changed in place, so callers
  // empty it after the append.
  for (int i = 0; i < batch->numIndexes; i++)
    batch->indexes[i] += (uint32_t)shader->vboVertexesUsed;
  CopyIndexes(item, shader, batch);
  int used = shader->vboVertexesUsed, n = batch->numVertexes;
  memcpy(StageDestination(shader->vboVertexOffset, 16, used, n, "Vertex overflow"), batch->xyz,
         16 * (size_t)n);
  memcpy(StageDestination(shader->vboNormalOffset, 16, used, n, "Normals overflow"), batch->normal,
         16 * (size_t)n);
  wb.items[item].indexCount += batch->numIndexes;
  wb.items[item].vertexCount += n;
  CopyStageArrays(shader, batch);
  // The counters advance last, because every copy above uses the old values as its starting place.
  shader->vboIndexesUsed += batch->numIndexes;
  shader->vboVertexesUsed += n;
}

// ---- The build and the release ----

void R_BuildWorldVBO(worldSurface_t *surfaces, int count) {
  if (!BufferFunctionsExist() || !ri.Cvar_IntegerValue("r_vbo")) return;
  if (glConfig.numTextureUnits <= 2) {
    ri.RendererPrint(PRINT_WARNING, "... not enough texture units for VBO\n");
    return;
  }
  // The old state goes before the marking pass, which writes shader marks, counts and fog program
  // numbers that this call would otherwise clear.
  R_FreeWorldBuffers();
  // Fog and environment mapping in the buffers are drawn by programs.
  if (!ARB_ProgramsAvailable()) return;
  buildTotals_t totals = MarkBufferedSurfaces(surfaces, count);
  // Marking builds the programs, so availability is asked again. Nothing has been allocated for
  // the tables yet, and clearing the items and the state is enough.
  if (!ARB_ProgramsAvailable()) {  // a buffer program failed to compile
    ForgetItems(surfaces, count);
    R_FreeWorldBuffers();
    return;
  }
  if (!totals.items) {
    ri.RendererPrint(PRINT_ALL, "...no static surfaces for VBO\n");
    return;
  }
  CheckTotals(totals);
  AllocateTables(totals);
  worldSurface_t **list = GatherBuffered(surfaces, count);
  FillItems(list);
  // The list was allocated after the vertex staging, so it is released before it.
  ri.Hunk_FreeTempMemory(list);
  GLenum error = UploadBuffers();
  if (error == GL_NO_ERROR) {
    R_UnbindWorldBuffers();
    FreeStaging();
    return;
  }
  ReportUploadFailure(error);
  ForgetItems(surfaces, count);
  R_UnbindWorldBuffers();
  // This must precede R_FreeWorldBuffers, which clears wb and with it the only pointer to the
  // temporary memory.
  FreeStaging();
  R_FreeWorldBuffers();
}

void R_FreeWorldBuffers() {
  if (BufferFunctionsExist()) {
    // Unbinding before deletion keeps the cache from holding a deleted name.
    R_UnbindWorldBuffers();
    if (wb.vertexBuffer) qglext.glDeleteBuffersARB(1, &wb.vertexBuffer);
    if (wb.indexBuffer) qglext.glDeleteBuffersARB(1, &wb.indexBuffer);
  }
  R_DeleteBufferPrograms();
  // The tables on the hunk are not freed here; only the pointers to them are dropped. Zeroed names
  // make the next upload create new buffers.
  wb = {};
  tess.pendingWorldItem = 0;
  for (int i = 0; i < tr.numShaders; i++) {
    shaderRecord_t *shader = tr.shaders[i];
    if (!shader) continue;
    // Clearing the mark makes the next build test the shader afresh, which resets its counts and
    // builds its programs again.
    shader->isStaticShader = 0;
    shader->vboIndexOffset = shader->vboVertexOffset = -1;
  }
}
