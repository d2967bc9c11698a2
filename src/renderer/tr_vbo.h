// The static world buffers: one GL vertex buffer and one GL index buffer
// holding the world surfaces whose shaders need no per-frame vertex work,
// grouped by shader, with the programs that draw them and the queue of the
// items a batch draws. Renderer-private.
#pragma once

#include <cstdint>

#include "renderer/tr_local.h"

inline constexpr int VBO_PROGRAM_SLOTS = 65;
// A run of consecutive items is drawn from the index buffer from this many
// indexes on; shorter ones are gathered into the merged list.
inline constexpr int VBO_MIN_RUN_INDEXES = 320;
inline constexpr int VBO_VERTEX_PROGRAM_TEXT = 2048;
inline constexpr int VBO_FRAGMENT_PROGRAM_TEXT = 1024;
// Position and normal (4 floats each) of every buffered vertex.
inline constexpr int VBO_BASE_VERTEX_BYTES = 32;

// Coordinate-use bits of a stage (shaderStage_t::tessFlags).
enum : int32_t {
  VBO_TC_BASE = 1,       // base coordinates stored
  VBO_TC_SECOND = 2,     // second coordinates stored
  VBO_TC_ENV_BASE = 4,   // base coordinates computed by the vertex program
  VBO_TC_ENV_SECOND = 8  // second coordinates computed by the vertex program
};

// Vertex program variants of a stage, and the fragment ones.
enum : int32_t { VBO_VP_PLAIN, VBO_VP_FOG_INSIDE, VBO_VP_FOG_OUTSIDE };
enum : int32_t { VBO_FP_PLAIN, VBO_FP_FOG };
// Fog kinds of the program builders: vertex programs take none, viewer
// inside and viewer outside; fragment programs none, merged and fog alone.
enum : int32_t { VBO_FOG_NONE, VBO_FOG_INSIDE, VBO_FOG_OUTSIDE };
enum : int32_t { VBO_FOG_MERGED = 1, VBO_FOG_ONLY = 2 };
// The table entries of the separate fog pass.
inline constexpr int VBO_FOG_ONLY_FRAGMENT = 3;
inline constexpr int VBO_FOG_ONLY_VERTEX_INSIDE = 2, VBO_FOG_ONLY_VERTEX_OUTSIDE = 3;

struct bufferItem_t {
  int32_t firstIndex;   // within its shader's index block; -1 until it has data
  int32_t indexOffset;  // bytes into the index data; -1 until it has data
  int32_t indexCount;
  int32_t vertexCount;
};
static_assert(sizeof(bufferItem_t) == 16);

// A range drawn straight from the index buffer.
struct bufferRun_t {
  int32_t offset;  // bytes into the index buffer
  int32_t count;   // indexes
};

struct worldBuffer_t {
  byte *vertexData;  // staging, temporary memory, freed after the upload
  int32_t vertexUsed, vertexSize;
  byte *indexData;  // hunk, for the life of the map
  int32_t indexUsed, indexSize;
  uint32_t *mergedIndexes;  // as large as the index data
  int32_t numMergedIndexes;
  bufferRun_t *runs;
  int32_t numRuns, runCapacity;
  bufferItem_t *items;  // by item number, 1 to numItems
  int32_t numItems;
  int32_t queueCapacity;
  int32_t *queue;  // queueCapacity + 1 entries: room for the end mark
  int32_t queueCount;
  int32_t batchVertexes, batchIndexes;
  int32_t fogFragmentProgram, fogVertexProgramInside, fogVertexProgramOutside;
  GLuint vertexBuffer, indexBuffer;
  GLuint boundVertexBuffer, boundIndexBuffer;  // the binding cache, 0 unbound
  GLuint vertexPrograms[VBO_PROGRAM_SLOTS];
  GLuint fragmentPrograms[VBO_PROGRAM_SLOTS];
};
extern worldBuffer_t worldBuffer;

// ---- The build and the layout (tr_vbo.cpp) ----

// Whether a shader's surfaces may be buffered; the first time it passes,
// its layout is reset and its programs are prepared.
bool R_ShaderFitsWorldBuffer(shaderRecord_t *shader);
// Copies the batch's tessellated surface into the item's place in its
// shader's blocks (the batch's indexes are rebased on the way).
void R_AppendBufferItem(int item, batchBuffer_t *batch);
// Binds through the cache.
void R_BindWorldVertexBuffer();
void R_BindWorldIndexBuffer();
void R_UnbindWorldIndexBuffer();

// ---- Programs (tr_vbo_programs.cpp) ----

// The vertex program base of a multitexture mode (0 none).
int R_BufferVertexProgramBase(int mode);
// The fragment program code of a mode and alpha-test state bits.
int R_BufferFragmentProgramCode(int mode, uint32_t stateBits);
// Sets the stage's program indexes from its mode, alpha test and
// environment bits.
void R_SetStageProgramIndexes(shaderStage_t *stage);
// The program text alone, for the loaders below and the tests; false when
// it did not fit (the text is then empty). The fragment builder raises
// "Invalid multitexture mode %04x" for a mode it does not know.
bool R_BufferVertexProgramText(char *text, int size, int mode, int fogKind, int envBits);
bool R_BufferFragmentProgramText(char *text, int size, int mode, int alphaBits, int fogKind);
void R_BuildBufferVertexProgram(int index, int mode, int fogKind, int envBits);
void R_BuildBufferFragmentProgram(int mode, int alphaBits, int fogKind);
// Deletes every program of both tables.
void R_DeleteBufferPrograms();

// ---- The queue and the drawing (tr_vbo_draw.cpp) ----

void RB_QueueVboItem(int item);
void RB_ClearVboQueue();
// Sorts numbers[0..last] ascending.
void R_SortItemNumbers(int32_t *numbers, int last);
// The runs and the merged list of the queued items (steps shared with the
// iterator, also for the benchmark): sorts the queue, sums the totals.
void RB_BuildVboRuns();
