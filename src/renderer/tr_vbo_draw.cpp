// Drawing the world buffers: the batch's queue of item numbers, sorted and
// cut into runs drawn straight from the index buffer and a merged list of
// the short ones; each stage drawn from the stored arrays, fog merged into
// one-pass programs or drawn as a pass of its own; the fog values the
// program passes read.
#include <cstdint>
#include <cstring>
#include <utility>

#include "renderer/tr_shade.h"
#include "renderer/tr_vbo.h"
#include "renderer/tr_world.h"

namespace {

worldBuffer_t &wb = worldBuffer;

constexpr int INSERTION_SORT_LAST = 32;  // parts of at most 33 numbers

const void *BufferOffset(int bytes) { return (const void *)(intptr_t)bytes; }

void InsertionSort(int32_t *numbers, int last) {
  for (int i = 1; i <= last; i++) {
    int32_t n = numbers[i];
    int j = i - 1;
    for (; j >= 0 && numbers[j] > n; j--) numbers[j + 1] = numbers[j];
    numbers[j + 1] = n;
  }
}

// Equal neighbours after the sort are one item queued twice; drawing it
// once keeps the run and merged lists within the sizes the build gave them.
int DropRepeats(int32_t *numbers, int count) {
  int kept = 0;
  for (int i = 0; i < count; i++)
    if (kept == 0 || numbers[i] != numbers[kept - 1]) numbers[kept++] = numbers[i];
  return kept;
}

void AppendRun(const shaderRecord_t *shader, const bufferItem_t &first, const bufferItem_t &last) {
  bufferRun_t &run = wb.runs[wb.numRuns++];
  run.offset = shader->vboIndexOffset + 4 * first.firstIndex;
  run.count = last.firstIndex - first.firstIndex + last.indexCount;
}

void AppendMerged(const bufferItem_t &item) {
  memcpy(wb.mergedIndexes + wb.numMergedIndexes, wb.indexData + item.indexOffset,
         4 * (size_t)item.indexCount);
  wb.numMergedIndexes += item.indexCount;
}

// ---- Drawing ----

void DrawRuns() {
  for (int i = 0; i < wb.numRuns; i++)
    qgl.glDrawElements(GL_TRIANGLES, wb.runs[i].count, GL_UNSIGNED_INT,
                       BufferOffset(wb.runs[i].offset));
}

void DrawMerged() { RB_DrawIndexedTriangles(wb.numMergedIndexes, wb.mergedIndexes); }

// With at most one change of the index-buffer binding.
void DrawItems() {
  if (wb.boundIndexBuffer) {
    DrawRuns();
    if (!wb.numMergedIndexes) return;
    R_UnbindWorldIndexBuffer();
    DrawMerged();
    return;
  }
  if (wb.numMergedIndexes) DrawMerged();
  if (!wb.numRuns) return;
  R_BindWorldIndexBuffer();
  DrawRuns();
}

void SetFogParameters() {
  RB_ComputeFogParams();
  const fogProgramParams_t &fog = rb_fogParams;
  qglext.glProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 2, fog.distanceVector);
  qglext.glProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 3, fog.depthVector);
  qglext.glProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, 4, fog.eyeDepth, 0, 0, 0);
  qglext.glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, fog.colour);
}

void BindFogImage() {
  GL_SelectTexture(2);
  GL_Bind(tr.fogImage);
  GL_SelectTexture(0);
}

// Binds the first stage's fog programs; the fragment program bound.
GLuint BindMergedFog(const shaderRecord_t *shader) {
  const shaderStage_t *stage = shader->stages[0];
  BindFogImage();
  RB_ComputeFogParams();
  int vertex =
      stage->vboVertexProgram[rb_fogParams.eyeOutside ? VBO_VP_FOG_OUTSIDE : VBO_VP_FOG_INSIDE];
  GLuint fragment = wb.fragmentPrograms[stage->vboFragmentProgram[VBO_FP_FOG]];
  ARB_BindProgramPair(wb.vertexPrograms[vertex], fragment);
  SetFogParameters();
  return fragment;
}

void DrawFogPass(const shaderRecord_t *shader) {
  GL_SetClientArrays(1, 0);
  GL_SetClientArrays(0, 0);
  RB_ComputeFogParams();
  int vertex = rb_fogParams.eyeOutside ? wb.fogVertexProgramOutside : wb.fogVertexProgramInside;
  ARB_BindProgramPair(wb.vertexPrograms[vertex], wb.fragmentPrograms[wb.fogFragmentProgram]);
  BindFogImage();
  SetFogParameters();
  uint32_t depth = shader->fogPass == FOGPASS_EQUAL ? (uint32_t)GLS_DEPTHFUNC_EQUAL : 0u;
  GL_State(GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA | depth);
  DrawItems();
}

bool HasEnvBits(const shaderStage_t *stage) {
  return stage->tessFlags & (VBO_TC_ENV_BASE | VBO_TC_ENV_SECOND);
}

void SetUnitZeroArrays(const shaderRecord_t *shader, const shaderStage_t *stage) {
  bool env = HasEnvBits(stage);
  bool base = !(stage->tessFlags & VBO_TC_ENV_BASE) && stage->vboTexCoordOffset >= 0;
  uint32_t mask = CLS_COLOR_ARRAY | (base ? CLS_TEXCOORD_ARRAY : 0) | (env ? CLS_NORMAL_ARRAY : 0);
  GL_SetClientArrays(0, mask);
  if (env) qgl.glNormalPointer(GL_FLOAT, 16, BufferOffset(shader->vboNormalOffset));
  qgl.glColorPointer(4, GL_UNSIGNED_BYTE, 0, BufferOffset(stage->vboColorOffset));
  if (base) qgl.glTexCoordPointer(2, GL_FLOAT, 0, BufferOffset(stage->vboTexCoordOffset));
}

// The unit-1 coordinate array, unless the vertex program computes them.
void SetUnitOneArrays(const shaderStage_t *stage) {
  bool second = !(stage->tessFlags & VBO_TC_ENV_SECOND) && stage->vboTexCoord2Offset >= 0;
  GL_SetClientArrays(1, second ? CLS_TEXCOORD_ARRAY : 0);
  if (second) qgl.glTexCoordPointer(2, GL_FLOAT, 0, BufferOffset(stage->vboTexCoord2Offset));
}

void DrawStage(const shaderRecord_t *shader, const shaderStage_t *stage, GLuint fragment) {
  uint32_t bits = stage->stateBits;
  if (fragment) bits &= ~GLS_ATEST_BITS;  // the program kills the fragments itself
  GL_State(bits);
  if (HasEnvBits(stage)) {
    const float *eye = backEnd.orientation.viewerOrigin;
    qglext.glProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, 0, eye[0], eye[1], eye[2], 0);
  }
  SetUnitZeroArrays(shader, stage);
  GL_SelectTexture(0);
  RB_BindBundleImage(&stage->bundle[0]);
  if (!stage->mtEnv) {
    GL_SetClientArrays(1, 0);
    DrawItems();
    return;
  }
  SetUnitOneArrays(stage);
  GL_SelectTexture(1);
  if (fragment) {
    RB_BindBundleImage(&stage->bundle[1]);
    DrawItems();
  } else {
    qgl.glEnable(GL_TEXTURE_2D);
    RB_BindBundleImage(&stage->bundle[1]);
    GL_TexEnv(r_lightmap->integer ? GL_REPLACE : stage->mtEnv);
    DrawItems();
    qgl.glDisable(GL_TEXTURE_2D);
  }
  GL_SelectTexture(0);
}

void DrawTris() {
  ARB_DisablePrograms();
  GL_SetClientArrays(1, 0);
  GL_SetClientArrays(0, 0);
  GL_SelectTexture(0);
  qgl.glDisable(GL_TEXTURE_2D);
  GL_State(GLS_DEPTHMASK_TRUE | GLS_POLYMODE_LINE);
  qgl.glDepthRange(0, 0);
  if (wb.numRuns) {
    qgl.glColor4f(0.25f, 1, 0.25f, 1);
    R_BindWorldIndexBuffer();
    DrawRuns();
  }
  if (wb.numMergedIndexes) {
    qgl.glColor4f(0.25f, 1, 0.55f, 1);
    R_UnbindWorldIndexBuffer();
    DrawMerged();
  }
  qgl.glDepthRange(0, 1);
  qgl.glEnable(GL_TEXTURE_2D);
}

void LockArrays(int count) {
  if (qglext.glLockArraysEXT) qglext.glLockArraysEXT(0, count);
}

void UnlockArrays() {
  if (qglext.glUnlockArraysEXT) qglext.glUnlockArraysEXT();
}

void CountBatch() {
  if (r_speeds->integer != 1) return;
  backEnd.pc.c_surfaces++;
  backEnd.pc.c_vertexes += wb.batchVertexes;
  backEnd.pc.c_indexes += wb.batchIndexes;
  backEnd.pc.c_totalIndexes += wb.batchIndexes;
}

}  // namespace

// ---- The queue ----

void RB_QueueVboItem(int item) {
  if (wb.queueCount >= wb.queueCapacity) ri.Raise(ERROR_DROP, "VBO queue overflow");
  wb.queue[wb.queueCount++] = item;
}

void RB_ClearVboQueue() { wb.queueCount = 0; }

// Quicksort down to parts of at most 33 numbers, each finished by
// insertion sort. The smaller side is the one recursed into, so the depth
// stays logarithmic whatever the order.
void R_SortItemNumbers(int32_t *numbers, int last) {
  while (last >= INSERTION_SORT_LAST) {
    int32_t pivot = numbers[last / 2];
    int i = 0, j = last;
    while (i <= j) {
      while (numbers[i] < pivot) i++;
      while (numbers[j] > pivot) j--;
      if (i <= j) std::swap(numbers[i++], numbers[j--]);
    }
    if (j < last - i) {
      if (j > 0) R_SortItemNumbers(numbers, j);
      numbers += i;
      last -= i;
    } else {
      if (i < last) R_SortItemNumbers(numbers + i, last - i);
      last = j;
    }
  }
  InsertionSort(numbers, last);
}

void RB_BuildVboRuns() {
  int32_t *queue = wb.queue;
  int count = wb.queueCount;
  if (count >= 2) R_SortItemNumbers(queue, count - 1);
  count = DropRepeats(queue, count);
  queue[count] = 0;  // the end mark: no item number follows another with it
  wb.numMergedIndexes = wb.numRuns = 0;
  wb.batchVertexes = wb.batchIndexes = 0;
  for (int i = 0; i < count; i++) {
    wb.batchVertexes += wb.items[queue[i]].vertexCount;
    wb.batchIndexes += wb.items[queue[i]].indexCount;
  }
  const shaderRecord_t *shader = tess.shader;
  for (int i = 0; i < count; i++) {
    int start = i, indexes = wb.items[queue[i]].indexCount;
    while (queue[i + 1] == queue[i] + 1) indexes += wb.items[queue[++i]].indexCount;
    if (indexes >= VBO_MIN_RUN_INDEXES) {
      AppendRun(shader, wb.items[queue[start]], wb.items[queue[i]]);
      continue;
    }
    for (int k = start; k <= i; k++) AppendMerged(wb.items[queue[k]]);
  }
}

// ---- The iterator ----

void RB_WorldBufferIterator() {
  const shaderRecord_t *shader = tess.shader;
  GL_SetCullMode(shader->cullType);
  if (shader->polygonOffset) {
    qgl.glEnable(GL_POLYGON_OFFSET_FILL);
    qgl.glPolygonOffset(r_offsetfactor->value, r_offsetunits->value);
  }
  bool fogNeeded = tess.fogNum && shader->fogPass != FOGPASS_NONE;
  bool fogMerged = fogNeeded && shader->numUnfoggedPasses == 1;
  GLuint fragment = fogMerged ? BindMergedFog(shader) : 0;
  RB_BuildVboRuns();
  R_BindWorldVertexBuffer();
  qgl.glVertexPointer(3, GL_FLOAT, 16, BufferOffset(shader->vboVertexOffset));
  // Indexes reach anywhere in the shader's block, so the lock spans it.
  LockArrays(shader->vboVertexCount);
  for (int s = 0; s < MAX_SHADER_STAGES; s++) {
    const shaderStage_t *stage = shader->stages[s];
    if (!stage || !stage->active) break;
    if (!fogMerged) {
      fragment = wb.fragmentPrograms[stage->vboFragmentProgram[VBO_FP_PLAIN]];
      ARB_BindProgramPair(wb.vertexPrograms[stage->vboVertexProgram[VBO_VP_PLAIN]], fragment);
    }
    DrawStage(shader, stage, fragment);
  }
  GL_SetClientArrays(1, 0);
  if (fogNeeded && !fogMerged) DrawFogPass(shader);
  ARB_DisablePrograms();
  // After post-processing the first overlay mode leaves the buffers alone.
  bool afterBloom = r_showtris->integer == 1 && backEnd.doneBloom;
  if (r_showtris->integer && !afterBloom) DrawTris();
  // Always unlocked: an array left locked would corrupt the next batch.
  UnlockArrays();
  if (!afterBloom) CountBatch();
  if (shader->polygonOffset) qgl.glDisable(GL_POLYGON_OFFSET_FILL);
  tess.pendingWorldItem = 0;
  wb.queueCount = 0;
}

// ---- Fog values of the program passes ----

const fogProgramParms_t *RB_CalcFogProgramParms() {
  static fogProgramParms_t parms;
  parms = {};
  if (!RB_BatchFog()) return &parms;
  RB_ComputeFogParams();
  parms.eyeT = rb_fogParams.eyeDepth;
  parms.eyeOutside = rb_fogParams.eyeOutside;
  memcpy(parms.fogDistanceVector, rb_fogParams.distanceVector, sizeof(parms.fogDistanceVector));
  memcpy(parms.fogDepthVector, rb_fogParams.depthVector, sizeof(parms.fogDepthVector));
  return &parms;
}
