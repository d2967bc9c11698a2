// Video frames: every code at 8 x 8 and 4 x 4, motion compensation, the
// cell lists, the buffer hand-over and the frame set-up.
#include <algorithm>
#include <cstring>

#include "client/cin_fixture.h"

using namespace cin_test;

namespace {

using Rows = std::vector<std::string>;

// Rows of a picture built from (text, times) pairs.
Rows Repeat(std::initializer_list<std::pair<const char *, int>> parts) {
  Rows rows;
  for (const auto &[text, times] : parts) rows.insert(rows.end(), times, text);
  return rows;
}

class FrameTest : public CinPictureTest {};

}  // namespace

TEST_F(FrameTest, EachCodeGivesTheHandComputedImage) {
  RoqWriter w;
  w.Info(16, 16);
  LabelledCodebook(w);
  // Frame 0 into A: one 8 x 8 entry per cell (top-left, top-right,
  // bottom-left, bottom-right).
  w.Video(VqStream()
              .Code(2)
              .Byte(Entry('A'))
              .Code(2)
              .Byte(Entry('B'))
              .Code(2)
              .Byte(Entry('C'))
              .Code(2)
              .Byte(Entry('D')));
  // Frame 1 into B: all 'E'.
  w.Video(VqStream().Repeat(4, 2, {Entry('E')}));
  // Frame 2 into A, the previous frame being B.
  VqStream s;
  s.Code(0);                   // top-left unchanged: A's 'A'
  s.Code(1).Byte(0x88);        // top-right from the same place of B: 'E'
  s.Code(3);                   // bottom-left split into its 4 x 4 cells:
  s.Code(0);                   //   unchanged 'C'
  s.Code(1).Byte(0x88);        //   from B: 'E'
  s.Code(2).Byte(Entry('F'));  //   4 x 4 entry 'F'
  s.Code(3).Byte(Entry('G')).Byte(Entry('H')).Byte(Entry('I')).Byte(Entry('J'));  // 2 x 2 quarters
  s.Code(2).Byte(Entry('K'));  // bottom-right: the 8 x 8 form of 'K'
  w.Video(s);
  w.Info(16, 16);
  ASSERT_TRUE(Open(w.Bytes()));

  DecodeUntil(1);
  EXPECT_EQ(Picture(), Repeat({{"AAAAAAAABBBBBBBB", 8}, {"CCCCCCCCDDDDDDDD", 8}}));
  DecodeUntil(3);
  EXPECT_EQ(Picture(), Repeat({{"AAAAAAAAEEEEEEEE", 8},
                               {"CCCCEEEEKKKKKKKK", 4},
                               {"FFFFGGHHKKKKKKKK", 2},
                               {"FFFFIIJJKKKKKKKK", 2}}));
  EXPECT_EQ(slot.image, cinArea.frames);
  EXPECT_EQ(slot.dirty, 1);
  EXPECT_EQ(slot.status, CIN_PLAYING);
}

// The first frame fills both buffers, so a second frame of unchanged cells
// (decoded into B) still shows it.
TEST_F(FrameTest, FirstFrameFillsBothBuffers) {
  RoqWriter w;
  w.Info(16, 16);
  LabelledCodebook(w);
  w.Video(VqStream().Repeat(4, 2, {Entry('B')}));
  w.Video(VqStream().Repeat(4, 0));
  w.Info(16, 16);
  ASSERT_TRUE(Open(w.Bytes()));
  DecodeUntil(2);
  EXPECT_EQ(slot.image, cinArea.frames + slot.frameBytes);
  EXPECT_EQ(Picture(), Repeat({{"BBBBBBBBBBBBBBBB", 16}}));
}

// One cell of the second frame copied from the first by its motion byte and
// the frame's mean motion; the first frame's cells in cell-list order are
// A B E F across the top and C D G H below (then I J M N over K L O P when
// the frame is 64 wide).
struct MotionCase {
  const char *name;
  int width;  // 32, or 64: four times as wide as high
  int cell;   // position in the cell list; the other cells stay unchanged
  void (*codes)(VqStream &);
  int meanX, meanY;
  int x, y;  // where the cell lies
  Rows expected;
};

TEST_F(FrameTest, MotionCopiesFromThePreviousFrame) {
  const MotionCase cases[] = {
      {"0x88 with mean 0 copies the same place", 32, 1, [](VqStream &s) { s.Code(1).Byte(0x88); },
       0, 0, 8, 0, Repeat({{"BBBBBBBB", 8}})},
      {"high nibble 4 takes the source 4 pixels right", 32, 1,
       [](VqStream &s) { s.Code(1).Byte(0x48); }, 0, 0, 8, 0, Repeat({{"BBBBEEEE", 8}})},
      {"low nibble 4 takes the source 4 lines down", 32, 1,
       [](VqStream &s) { s.Code(1).Byte(0x84); }, 0, 0, 8, 0,
       Repeat({{"BBBBBBBB", 4}, {"DDDDDDDD", 4}})},
      {"mean motion x -4 moves 0x88 right", 32, 1, [](VqStream &s) { s.Code(1).Byte(0x88); }, -4, 0,
       8, 0, Repeat({{"BBBBEEEE", 8}})},
      {"mean motion y -4 moves 0x88 down", 32, 1, [](VqStream &s) { s.Code(1).Byte(0x88); }, 0, -4,
       8, 0, Repeat({{"BBBBBBBB", 4}, {"DDDDDDDD", 4}})},
      {"a 4 x 4 cell takes its own motion byte", 32, 1,
       [](VqStream &s) { s.Code(3).Code(0).Code(1).Byte(0x48).Code(0).Code(0); }, 0, 0, 8, 0,
       Repeat({{"BBBBEEEE", 4}, {"BBBBBBBB", 4}})},
      {"four times as wide as high doubles the steps", 64, 1,
       [](VqStream &s) { s.Code(1).Byte(0x68); }, 0, 0, 8, 0, Repeat({{"BBBBEEEE", 8}})},
      {"a source above the buffer leaves the cell", 32, 0,
       [](VqStream &s) { s.Code(1).Byte(0x8c); }, 0, 0, 0, 0, Repeat({{"AAAAAAAA", 8}})},
      {"a source before the buffer leaves the cell", 32, 0,
       [](VqStream &s) { s.Code(1).Byte(0xf8); }, 0, 0, 0, 0, Repeat({{"AAAAAAAA", 8}})},
      {"a source past the buffer's end leaves the cell", 32, 7,
       [](VqStream &s) { s.Code(1).Byte(0x84); }, 0, 0, 24, 8, Repeat({{"HHHHHHHH", 8}})},
      {"a 4 x 4 source past the end leaves the cell", 32, 7,
       [](VqStream &s) { s.Code(3).Code(0).Code(0).Code(0).Code(1).Byte(0x80); }, 0, 0, 24, 8,
       Repeat({{"HHHHHHHH", 8}})},
  };
  for (const MotionCase &c : cases) {
    SCOPED_TRACE(c.name);
    const int cells = c.width * 16 / 64;
    RoqWriter w;
    w.Info(c.width, 16);
    LabelledCodebook(w);
    VqStream first, second;
    for (int k = 0; k < cells; k++) first.Code(2).Byte(k);
    for (int k = 0; k < cells; k++) k == c.cell ? c.codes(second) : (void)second.Code(0);
    w.Video(first).Video(second, c.meanX, c.meanY).Info(c.width, 16);
    ASSERT_TRUE(Open(w.Bytes()));
    DecodeUntil(1);
    const Rows before = Picture();
    DecodeUntil(2);
    ASSERT_EQ(slot.frameCount, 2);
    EXPECT_EQ(Picture(c.x, c.y, 8, 8), c.expected);
    // Everything outside the cell is as the first frame left it.
    Rows after = Picture();
    for (int y = 0; y < 8; y++) after[c.y + y].replace(c.x, 8, before[c.y + y].substr(c.x, 8));
    EXPECT_EQ(after, before);
  }
}

// Cells go block by block (16 x 16, rows top to bottom, left to right), each
// 8 x 8 cell followed by its four 4 x 4 cells.
TEST_F(FrameTest, CellListOrder) {
  cinematicSlot_t s{};
  CIN_ClearDecodeArea();
  CIN_SetupFrame(&s, 32, 16, 0);
  auto at = [](int x, int y) { return y * 32 * 4 + x * 4; };
  const std::vector<int> firstBlock = {
      at(0, 0),  at(0, 0), at(4, 0),  at(0, 4),  at(4, 4),  at(8, 0),   at(8, 0),
      at(12, 0), at(8, 4), at(12, 4), at(0, 8),  at(0, 8),  at(4, 8),   at(0, 12),
      at(4, 12), at(8, 8), at(8, 8),  at(12, 8), at(8, 12), at(12, 12), at(16, 0)};
  EXPECT_EQ(std::vector<int>(cinArea.cells, cinArea.cells + 21), firstBlock);
  EXPECT_EQ(cinArea.cellCount, 40);
  EXPECT_EQ(cinArea.cells[40], -1);
}

// 200 lines: twelve whole block rows, then only the upper 8 x 8 cells (lines
// 192..199) of the last one with their 4 x 4 cells.
TEST_F(FrameTest, FrameOf256x200IsDecodedDownToLine199) {
  const int cells = 32 * 25;
  RoqWriter w;
  w.Info(256, 200);
  LabelledCodebook(w);
  w.Video(VqStream().Repeat(cells, 2, {Entry('C')}));
  w.Info(256, 200);
  ASSERT_TRUE(Open(w.Bytes()));
  DecodeUntil(1);
  EXPECT_EQ(cinArea.cellCount, cells * 5);
  for (int k = 0; k < cinArea.cellCount; k++) {
    int offset = cinArea.cells[k], size = k % 5 ? 4 : 8;
    int y = offset / (256 * 4), x = offset % (256 * 4) / 4;
    ASSERT_LE(y + size, 200) << k;
    ASSERT_LE(x + size, 256) << k;
  }
  EXPECT_EQ(Picture(), Rows(200, std::string(256, 'C')));
}

// A frame whose height is no multiple of 8 keeps its cells whole: the
// partial strip at the bottom is never painted, and nothing beyond it.
TEST_F(FrameTest, PartialBottomStripStaysUnpainted) {
  RoqWriter w;
  w.Info(16, 12);
  LabelledCodebook(w);
  w.Video(VqStream().Repeat(8, 2, {Entry('D')}));
  w.Info(16, 12);
  ASSERT_TRUE(Open(w.Bytes()));
  DecodeUntil(1);
  EXPECT_EQ(cinArea.cellCount, 10);
  EXPECT_EQ(Picture(), Repeat({{"DDDDDDDDDDDDDDDD", 8}, {"................", 4}}));
  // The buffer B right after A holds the copy, nothing painted past it.
  const uint8_t *end = cinArea.frames + 2 * slot.frameBytes;
  EXPECT_EQ(std::count(end, end + 4096, 0), 4096);
}

// A stream that runs out ends the frame: the header bytes that follow the
// chunk's data are never read as codes.
TEST_F(FrameTest, StreamThatRunsOutEndsTheFrame) {
  RoqWriter w;
  w.Info(16, 16);
  LabelledCodebook(w);
  // One code word: cell 0 takes entry 'B', cells 1..3 would want a byte each.
  w.Video(VqStream().Code(2).Byte(Entry('B')).Code(2).Code(2).Code(2));
  // A leaky decoder would take the next header's bytes as entries (its size
  // byte, 8, is entry 'I').
  w.Chunk(0x1012, std::string(8, '\xaa'), 0xaaaa);
  w.Info(16, 16);
  ASSERT_TRUE(Open(w.Bytes()));
  DecodeUntil(1);
  EXPECT_EQ(Picture(), Repeat({{"BBBBBBBB........", 8}, {"................", 8}}));
}

// A container with argument 3 handles the three chunks it holds in the one
// read of its own data.
TEST_F(FrameTest, ContainerHandlesItsChunksFromOneRead) {
  RoqWriter inner = RoqWriter::Inner();
  LabelledCodebook(inner);
  inner.Video(VqStream().Repeat(4, 2, {Entry('F')}));
  inner.Video(VqStream().Repeat(4, 2, {Entry('G')}));
  RoqWriter w;
  w.Info(16, 16).Container(inner, 3).Info(16, 16);
  ASSERT_TRUE(Open(w.Bytes()));
  CIN_ReadChunk(&slot, now);  // the information chunk
  EXPECT_EQ(slot.frameCount, 0);
  int64_t before = slot.bytesPlayed;
  CIN_ReadChunk(&slot, now);
  EXPECT_EQ(slot.bytesPlayed - before, (int64_t)inner.Bytes().size() + 8);
  EXPECT_EQ(slot.frameCount, 2);
  EXPECT_EQ(Picture(), Rows(16, std::string(16, 'G')));
  EXPECT_EQ(slot.chunkId, 0x1001);  // the header after the container
  EXPECT_EQ(slot.status, CIN_PLAYING);
}

// An empty chunk is followed directly by the next header; a 0x1012 chunk's
// data is skipped.
TEST_F(FrameTest, EmptyAndSkippedChunks) {
  RoqWriter w;
  w.Info(16, 16);
  w.Chunk(0x1013, "");
  w.Chunk(0x1012, std::string(40, '\x11'));
  LabelledCodebook(w);
  w.Video(VqStream().Repeat(4, 2, {Entry('H')}));
  w.Info(16, 16);
  ASSERT_TRUE(Open(w.Bytes()));
  DecodeUntil(1);
  EXPECT_EQ(Picture(), Rows(16, std::string(16, 'H')));
}

// The last chunk of a file is decoded too.
TEST_F(FrameTest, LastChunkOfTheFileIsDecoded) {
  RoqWriter w;
  w.Info(16, 16);
  LabelledCodebook(w);
  w.Video(VqStream().Repeat(4, 2, {Entry('I')}));
  ASSERT_TRUE(Open(w.Bytes()));
  DecodeUntil(1);
  ASSERT_EQ(slot.frameCount, 1);
  EXPECT_EQ(Picture(), Rows(16, std::string(16, 'I')));
  CIN_ReadChunk(&slot, now);
  EXPECT_EQ(slot.status, CIN_AT_END);
}
