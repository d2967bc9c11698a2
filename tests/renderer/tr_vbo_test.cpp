// The world buffers' CPU side: the sort of the queued item numbers, the
// cut of a batch's items into runs from the index buffer and a merged
// list, the queue's limit, and the program texts.
#include "renderer/tr_vbo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "renderer_imports.h"

namespace xorm_test {
namespace {

TEST(ItemSort, EveryOrderOfFewNumbersAndLongRandomListsComeOutAscending) {
  auto sorted = [](std::vector<int32_t> v) {
    std::vector<int32_t> expected = v;
    std::sort(expected.begin(), expected.end());
    // The second argument is the index of the last number, not the count. The lambda takes its
    // list by value, so the caller's order survives the sort.
    R_SortItemNumbers(v.data(), (int)v.size() - 1);
    return v == expected;
  };
  // Every permutation of up to 8 distinct numbers, and of lists with repeats.
  for (int n = 1; n <= 8; n++) {
    for (std::vector<int32_t> v : {std::vector<int32_t>(n), std::vector<int32_t>(n)}) {
      std::iota(v.begin(), v.end(), 1);
      if (n > 2) v[0] = v[1];
      do {
        ASSERT_TRUE(sorted(v)) << n;
      } while (std::next_permutation(v.begin(), v.end()));
    }
  }
  // Around the 33-number threshold every length up to 40 in many orders:
  // shuffled, ascending, descending, organ pipe, all equal.
  std::mt19937 random(7);
  for (int n = 2; n <= 40; n++) {
    std::vector<int32_t> v(n);
    std::iota(v.begin(), v.end(), 1);
    for (int k = 0; k < 200; k++) {
      std::shuffle(v.begin(), v.end(), random);
      ASSERT_TRUE(sorted(v)) << n;
    }
    ASSERT_TRUE(sorted(v)) << n;
    std::vector<int32_t> down(v.rbegin(), v.rend()), pipe(n), same(n, 5);
    // Climbs to the middle and falls again: six numbers give 0, 1, 2, 3, 2, 1.
    for (int i = 0; i < n; i++) pipe[i] = i < n / 2 ? i : n - i;
    EXPECT_TRUE(sorted(down)) << n;
    EXPECT_TRUE(sorted(pipe)) << n;
    EXPECT_TRUE(sorted(same)) << n;
  }
  for (int n : {1000, 4096, 20000}) {
    std::vector<int32_t> v(n);
    // The values run from 1 to 5000, so the list of 20000 is certain to hold repeats.
    for (int32_t &x : v) x = (int32_t)(random() % 5000) + 1;
    EXPECT_TRUE(sorted(v)) << n;
  }
}

// A world buffer of one shader whose items have the given index counts,
// laid out one after another; item k's indexes are all k.
class Runs : public ::testing::Test {
 protected:
  void SetUp() override {
    worldBuffer = {};
    shader_.vboIndexOffset = 64;  // another shader's block comes first
    tess.shader = &shader_;
  }
  void TearDown() override {
    // The global points into the fixture's vectors and at its shader, so both links are cut before
    // those are destroyed.
    worldBuffer = {};
    tess.shader = nullptr;
  }
  void Items(const std::vector<int> &indexCounts) {
    int n = (int)indexCounts.size();
    // Items are numbered from 1, so entry 0 stays unused and the list is one longer than the
    // count.
    items_.assign(n + 1, {});
    int total = std::accumulate(indexCounts.begin(), indexCounts.end(), 0);
    data_.assign(64 + 4 * total, 0);
    merged_.assign(total, 0);
    // A run needs at least VBO_MIN_RUN_INDEXES indexes, so the total divided by that bounds the
    // number of runs, with one entry to spare. The merged list has room for each item's indexes
    // once.
    runs_.assign(total / VBO_MIN_RUN_INDEXES + 1, {});
    queue_.assign(n + 1, 0);
    int first = 0;
    for (int k = 1; k <= n; k++) {
      // An item keeps its first index counted from the shader's block and also its byte place in
      // the whole data. With counts 10 and 310, item 2 starts at index 10 and byte 64 + 40 = 104.
      // Its vertex count, 3 * k, differs for each item, so a sum shows which items were taken.
      items_[k] = {first, 64 + 4 * first, indexCounts[k - 1], 3 * k};
      for (int i = 0; i < indexCounts[k - 1]; i++) memcpy(&data_[64 + 4 * (first + i)], &k, 4);
      first += indexCounts[k - 1];
    }
    // The pointers are taken only after the vectors have their final sizes, since resizing could
    // move the storage. A second call to Items in one test therefore sets them all again.
    worldBuffer.items = items_.data();
    worldBuffer.numItems = n;
    worldBuffer.indexData = data_.data();
    worldBuffer.indexSize = (int)data_.size();
    worldBuffer.mergedIndexes = merged_.data();
    worldBuffer.runs = runs_.data();
    worldBuffer.runCapacity = (int)runs_.size();
    worldBuffer.queue = queue_.data();
    worldBuffer.queueCapacity = n;
  }
  void Queue(const std::vector<int> &numbers) {
    // The queue is emptied first, so a case starts without the items of the one before, and the
    // runs are built only once the last item is queued.
    RB_ClearVboQueue();
    for (int k : numbers) RB_QueueVboItem(k);
    RB_BuildVboRuns();
  }
  std::vector<uint32_t> Merged() const {
    return {worldBuffer.mergedIndexes, worldBuffer.mergedIndexes + worldBuffer.numMergedIndexes};
  }

  shaderRecord_t shader_ = {};
  std::vector<bufferItem_t> items_;
  std::vector<byte> data_;
  std::vector<uint32_t> merged_;
  std::vector<bufferRun_t> runs_;
  std::vector<int32_t> queue_;
};

TEST_F(Runs, ConsecutiveItemsOfEnoughIndexesAreOneRunAndTheRestIsMerged) {
  // The first indexes of items 5 to 10 are 200, 330, 460, 600, 601 and 701. Items 8 to 10 add up
  // to 1 + 100 + 219 = 320, just enough for a run, and without item 8 they are one index short.
  Items({50, 50, 50, 50, 130, 130, 140, 1, 100, 219});
  struct Case {
    const char *label;
    std::vector<int> queued;
    std::vector<std::pair<int, int>> runs;  // (first index, count)
  } cases[] = {
      {"items 5, 6 and 7 with 400 indexes", {7, 5, 6}, {{200, 400}}},
      {"items that do not follow each other", {7, 9}, {}},
      {"a run of 319 indexes is merged", {9, 10}, {}},
      {"a run of 320 indexes is drawn from the buffer", {8, 9, 10}, {{600, 320}}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.label);
    Queue(c.queued);
    ASSERT_EQ(worldBuffer.numRuns, (int)c.runs.size());
    for (size_t r = 0; r < c.runs.size(); r++) {
      // A run's offset is in bytes from the start of the index data, so the 64 bytes of the other
      // shader's block are part of it, while its count is in indexes.
      EXPECT_EQ(worldBuffer.runs[r].offset, 64 + 4 * c.runs[r].first);
      EXPECT_EQ(worldBuffer.runs[r].count, c.runs[r].second);
    }
    // In these cases the queue becomes either one run or one merged list, so the merged count is
    // the full total or nothing.
    if (c.runs.empty()) {
      int total = 0;
      for (int k : c.queued) total += items_[k].indexCount;
      EXPECT_EQ(worldBuffer.numMergedIndexes, total);
    } else {
      EXPECT_EQ(worldBuffer.numMergedIndexes, 0);
    }
  }
  // Items 5 and 7 of 100 indexes each: their indexes one after the other.
  Items({1, 1, 1, 1, 100, 1, 100});
  Queue({7, 5});
  EXPECT_EQ(worldBuffer.numRuns, 0);
  // Item 7 was queued first, but the merged list follows the item numbers, so the indexes of item
  // 5 lead.
  std::vector<uint32_t> expected(100, 5);
  expected.insert(expected.end(), 100, 7);
  EXPECT_EQ(Merged(), expected);
  EXPECT_EQ(worldBuffer.batchIndexes, 200);
  EXPECT_EQ(worldBuffer.batchVertexes, 3 * 5 + 3 * 7);
}

TEST_F(Runs, RunsAndMergedItemsMixAndARepeatedItemIsDrawnOnce) {
  Items({10, 310, 20, 10, 10});
  // Six numbers are queued, one more than the capacity Items set for five items. This comes after
  // Items, which would replace the queue, and keeps one slot beyond the capacity as Items does.
  queue_.assign(8, 0);  // room for the repeats
  worldBuffer.queue = queue_.data();
  worldBuffer.queueCapacity = 7;
  // Sorted, the queue reads 1, 2, 2, 4, 4, 5. The repeated 2 must neither break the run of 10 +
  // 310 indexes nor add to it, and item 3, which is not queued, separates 4 and 5 from that run.
  Queue({5, 1, 2, 4, 2, 4});
  // 1-2 is a run of 320; 4-5 are merged, 4 only once.
  ASSERT_EQ(worldBuffer.numRuns, 1);
  EXPECT_EQ(worldBuffer.runs[0].offset, 64);
  EXPECT_EQ(worldBuffer.runs[0].count, 320);
  std::vector<uint32_t> expected(10, 4);
  expected.insert(expected.end(), 10, 5);
  EXPECT_EQ(Merged(), expected);
  // The batch counts both kinds: 320 indexes in the run and 20 merged.
  EXPECT_EQ(worldBuffer.batchIndexes, 340);
}

class Queue : public RendererTest {};

TEST_F(Queue, MoreItemsThanBufferedSurfacesIsADropError) {
  std::vector<int32_t> queue(3);
  worldBuffer = {};
  worldBuffer.queue = queue.data();
  worldBuffer.queueCapacity = 2;
  RB_QueueVboItem(1);
  RB_QueueVboItem(2);
  RendererRaised raised = RaisedBy([] { RB_QueueVboItem(1); });
  EXPECT_EQ(raised.code, ERROR_DROP);
  EXPECT_EQ(raised.text, "VBO queue overflow");
  // Without buffers there is no room at all.
  worldBuffer = {};
  // A cleared buffer has a capacity of 0 and a null queue, so the limit has to be checked before
  // the number is stored.
  EXPECT_EQ(RaisedBy([] { RB_QueueVboItem(1); }).text, "VBO queue overflow");
}

TEST_F(Queue, ProgramTextsFitTheirBuffersAndUnknownModesAreRefused) {
  char text[VBO_VERTEX_PROGRAM_TEXT];
  for (int mode : {0, GL_ADD, GL_MODULATE, GL_REPLACE}) {
    for (int fog : {VBO_FOG_NONE, VBO_FOG_INSIDE, VBO_FOG_OUTSIDE}) {
      // The two environment bits give four combinations, one bit for each coordinate set.
      for (int env = 0; env < 4; env++) {
        EXPECT_TRUE(R_BufferVertexProgramText(text, VBO_VERTEX_PROGRAM_TEXT, mode, fog, env));
        EXPECT_LT(strlen(text), (size_t)VBO_VERTEX_PROGRAM_TEXT);
      }
    }
    for (uint32_t alpha :
         {0u, (uint32_t)GLS_ATEST_GT_0, (uint32_t)GLS_ATEST_LT_80, (uint32_t)GLS_ATEST_GE_80}) {
      for (int fog : {(int)VBO_FOG_NONE, (int)VBO_FOG_MERGED, (int)VBO_FOG_ONLY})
        EXPECT_TRUE(
            R_BufferFragmentProgramText(text, VBO_FRAGMENT_PROGRAM_TEXT, mode, (int)alpha, fog));
    }
  }
  // A text longer than its buffer is refused whole, with a warning.
  log_.Take();
  // 64 bytes leave room for 63 characters and the terminator, which is the number the warning
  // names. The buffer is left empty rather than holding a cut-off program.
  EXPECT_FALSE(R_BufferVertexProgramText(text, 64, GL_MODULATE, VBO_FOG_OUTSIDE, 3));
  EXPECT_STREQ(text, "");
  EXPECT_NE(log_.Take().find("longer than 63"), std::string::npos);
  // The two coordinate sets of a merged stage: the environment bits pick
  // the reflection for the set they name.
  R_BufferVertexProgramText(text, sizeof(text), GL_MODULATE, VBO_FOG_NONE, 2);
  EXPECT_NE(strstr(text,
                   "MOV result.texcoord[0], vertex.texcoord[0]; \n"
                   "MOV result.texcoord[1], d.yzwx; \n"),
            nullptr)
      << text;
  RendererRaised raised = RaisedBy([&] {
    R_BufferFragmentProgramText(text, VBO_FRAGMENT_PROGRAM_TEXT, GL_DECAL, 0, VBO_FOG_NONE);
  });
  // An unknown mode raises an error instead of returning false, and the message prints the mode in
  // hexadecimal: GL_DECAL is 0x2101.
  EXPECT_EQ(raised.text, "Invalid multitexture mode 2101");
}

TEST(ProgramIndexes, ModesEnvironmentBitsAndAlphaTestsPickTheirTableEntries) {
  struct Case {
    int mode, tessFlags;
    uint32_t stateBits;
    // A vertex index is 0x10 times the mode's place (none, add, modulate, replace), plus 4 times
    // the environment bits, plus 1, 2 or 3 for the fog. A fragment index is (4 * mode place +
    // alpha test) * 4, plus 1 or 2. Modulate with GE_80 gives (8 + 3) * 4 + 1 = 45.
    int plain, inside, outside, fragmentPlain, fragmentFog;
  } cases[] = {
      {0, VBO_TC_BASE, 0, 0x01, 0x02, 0x03, 1, 2},
      {GL_ADD, VBO_TC_BASE | VBO_TC_SECOND, 0, 0x11, 0x12, 0x13, 17, 18},
      {GL_MODULATE, VBO_TC_BASE | VBO_TC_ENV_SECOND, GLS_ATEST_GE_80, 0x21 + 8, 0x22 + 8, 0x23 + 8,
       (8 | 3) * 4 + 1, (8 | 3) * 4 + 2},
      {0, VBO_TC_ENV_BASE, GLS_ATEST_GT_0, 0x05, 0x06, 0x07, 5, 6},
      {GL_REPLACE, VBO_TC_ENV_BASE | VBO_TC_ENV_SECOND, GLS_ATEST_LT_80, 0x31 + 12, 0x32 + 12,
       0x33 + 12, (12 | 2) * 4 + 1, (12 | 2) * 4 + 2},
  };
  for (const Case &c : cases) {
    shaderStage_t stage = {};
    stage.mtEnv = c.mode;
    stage.tessFlags = c.tessFlags;
    stage.stateBits = c.stateBits;
    R_SetStageProgramIndexes(&stage);
    EXPECT_EQ(stage.vboVertexProgram[VBO_VP_PLAIN], c.plain) << c.mode;
    EXPECT_EQ(stage.vboVertexProgram[VBO_VP_FOG_INSIDE], c.inside) << c.mode;
    EXPECT_EQ(stage.vboVertexProgram[VBO_VP_FOG_OUTSIDE], c.outside) << c.mode;
    EXPECT_EQ(stage.vboFragmentProgram[VBO_FP_PLAIN], c.fragmentPlain) << c.mode;
    EXPECT_EQ(stage.vboFragmentProgram[VBO_FP_FOG], c.fragmentFog) << c.mode;
    // The largest index in these cases is 0x33 + 12 = 63, so the program table needs at least 64
    // slots.
    EXPECT_LT(c.outside, VBO_PROGRAM_SLOTS);
  }
}

// Copies that would end past the index data or the staging data are drop
// errors before anything is written.
TEST_F(Queue, AnItemPastTheBuffersEndsIsADropError) {
  struct Case {
    const char *label;
    int indexBytes, vertexBytes;
    const char *error;
  } cases[] = {
      {"indexes", 16, 1024, "Index0 overflow"},
      {"positions", 64, 32, "Vertex overflow"},
      {"normals", 64, 100, "Normals overflow"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<byte> indexData(c.indexBytes), vertexData(c.vertexBytes);
    std::vector<bufferItem_t> items(2, bufferItem_t{-1, -1, 0, 0});
    worldBuffer = {};
    worldBuffer.indexData = indexData.data();
    worldBuffer.indexSize = c.indexBytes;
    worldBuffer.vertexData = vertexData.data();
    worldBuffer.vertexSize = c.vertexBytes;
    worldBuffer.items = items.data();
    worldBuffer.numItems = 1;
    shaderRecord_t shader = {};
    shader.vboIndexOffset = shader.vboVertexOffset = -1;
    shader.vboIndexCount = 6;
    shader.vboVertexCount = 4;
    tess.shader = &shader;
    tess.numIndexes = 6;
    tess.numVertexes = 4;
    EXPECT_EQ(RaisedBy([] { R_AppendBufferItem(1, &tess); }).text, c.error);
  }
  // The last case left the globals pointing at vectors and a shader that ended with the loop body,
  // so they are cleared before the fixture's own shutdown.
  worldBuffer = {};
  tess.shader = nullptr;
  tess.numIndexes = tess.numVertexes = 0;
}

}  // namespace
}  // namespace xorm_test
