// The chunk stream: the file start, frame set-up, the damaged-file rule,
// unknown chunks and the end of the file.
#include "client/cin_fixture.h"

using namespace cin_test;

namespace {

class StreamTest : public CinPictureTest {
 protected:
  // A 16 x 16 cinematic of two frames, 'A' then 'B', with a chunk after.
  static RoqWriter TwoFrames(int fps = 30) {
    RoqWriter w(fps);
    w.Info(16, 16);
    LabelledCodebook(w);
    w.Video(VqStream().Repeat(4, 2, {Entry('A')}));
    w.Video(VqStream().Repeat(4, 2, {Entry('B')}));
    return w;
  }
  void Developer() { Cvar_SetString("developer", "1"); }
};

}  // namespace

TEST_F(StreamTest, FileStartSetsTheReadingState) {
  ASSERT_TRUE(Open(TwoFrames(15).Bytes()));
  EXPECT_EQ(slot.status, CIN_PLAYING);
  EXPECT_EQ(slot.framesPerSecond, 15);
  EXPECT_EQ(slot.frameCount, -1);
  EXPECT_EQ(slot.chunkId, 0x1001);
  EXPECT_EQ(slot.chunkSize, 8);
  ASSERT_TRUE(Open(TwoFrames(0).Bytes()));
  EXPECT_EQ(slot.framesPerSecond, 30);

  DecodeUntil(0);
  EXPECT_EQ(slot.frameWidth, 16);
  EXPECT_EQ(slot.lineBytes, 64);
  EXPECT_EQ(slot.frameBytes, 1024);
  EXPECT_EQ(slot.motionBase[0], 1024);
  EXPECT_EQ(slot.motionBase[1], -1024);
  EXPECT_EQ(slot.drawWidth, 16);
  EXPECT_EQ(slot.startTime, now);
}

TEST_F(StreamTest, WrongSignatureIsRefused) {
  Developer();
  RoqWriter w(30, 0x1085);
  w.Info(16, 16);
  PrintCapture capture;
  EXPECT_FALSE(Open(w.Bytes()));
  EXPECT_NE(capture.Text().find("trFMV::play(), invalid RoQ ID\n"), std::string::npos);
  EXPECT_FALSE(Open(""));
}

// Sizes that the frame buffers cannot hold end playback before anything is
// decoded.
TEST_F(StreamTest, UnusableFrameSizesEndPlayback) {
  struct Case {
    int width, height;
  };
  for (Case c :
       {Case{0, 16}, Case{16, 0}, Case{4096, 2048}, Case{1025, 1024}, Case{65535, 65535}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    RoqWriter w;
    w.Info(c.width, c.height);
    LabelledCodebook(w);
    w.Video(VqStream().Repeat(4, 2, {0}));
    ASSERT_TRUE(Open(w.Bytes()));
    DecodeUntil(1);
    EXPECT_EQ(slot.status, CIN_AT_END);
    EXPECT_EQ(slot.image, nullptr);
  }
  // An information chunk too short to hold the size.
  RoqWriter w;
  w.Chunk(0x1001, "\x10");
  w.Info(16, 16);
  ASSERT_TRUE(Open(w.Bytes()));
  DecodeUntil(1);
  EXPECT_EQ(slot.status, CIN_AT_END);
  // The largest frame that fits.
  ASSERT_TRUE(Open(RoqWriter().Info(1024, 1024).Info(1, 1).Bytes()));
  DecodeUntil(0);
  EXPECT_EQ(slot.status, CIN_PLAYING);
  EXPECT_EQ(slot.frameCount, 0);
}

// A chunk header stating more than 65536 bytes or the file signature is a
// damaged file, the first header as much as any later one; with looping the
// file starts over.
TEST_F(StreamTest, DamagedHeadersEndOrRestartPlayback) {
  Developer();
  struct Case {
    const char *name;
    RoqWriter file;
    bool first;  // the damage is in the header read with the file start
  };
  RoqWriter bigFirst;
  bigFirst.Chunk(0x1001, std::string(8, '\0'), 0, 65537);
  RoqWriter signatureFirst;
  signatureFirst.Chunk(0x1084, std::string(8, '\0'));
  RoqWriter bigLater = TwoFrames();
  bigLater.Chunk(0x1011, "", 0, 70000).Raw(std::string(16, '\0'));
  RoqWriter signatureLater = TwoFrames();
  signatureLater.Chunk(0x1084, "xx").Info(16, 16);
  const Case cases[] = {{"size above 65536 first", bigFirst, true},
                        {"signature first", signatureFirst, true},
                        {"size above 65536 later", bigLater, false},
                        {"signature later", signatureLater, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PrintCapture capture;
    ASSERT_TRUE(Open(c.file.Bytes()));
    EXPECT_EQ(slot.status, c.first ? CIN_AT_END : CIN_PLAYING);
    DecodeUntil(5);
    EXPECT_EQ(slot.status, CIN_AT_END);
    EXPECT_NE(capture.Text().find("roq_size>65536||roq_id==0x1084\n"), std::string::npos);
    if (c.first) continue;
    EXPECT_EQ(slot.frameCount, 2);
    ASSERT_TRUE(Open(c.file.Bytes(), CIN_LOOP));
    DecodeUntil(5);
    EXPECT_EQ(slot.status, CIN_LOOPED);
    EXPECT_EQ(slot.frameCount, -1);
    EXPECT_EQ(slot.bytesPlayed, ROQ_FILE_START);
    slot.status = CIN_PLAYING;  // the player resumes a looped slot
    DecodeUntil(1);
    EXPECT_EQ(Picture(0, 0, 1, 1), std::vector<std::string>{"A"});
  }
}

TEST_F(StreamTest, UnknownChunkEndsPlayback) {
  RoqWriter w = TwoFrames();
  w.Chunk(0x1040, "abc").Info(16, 16);
  ASSERT_TRUE(Open(w.Bytes()));
  DecodeUntil(5);
  EXPECT_EQ(slot.status, CIN_AT_END);
  EXPECT_EQ(slot.frameCount, 2);
  // Also as the last chunk of the file, without data: holding does not apply.
  ASSERT_TRUE(Open(TwoFrames().Chunk(0x1040, "").Bytes(), CIN_HOLD));
  DecodeUntil(5);
  EXPECT_EQ(slot.status, CIN_AT_END);
}

// At the end of the file the slot holds its last frame, starts over, or
// stops.
TEST_F(StreamTest, EndOfFileHoldsLoopsOrStops) {
  struct Case {
    int flags;
    int status;
  };
  for (Case c : {Case{0, CIN_AT_END}, Case{CIN_HOLD, CIN_IDLE}, Case{CIN_LOOP, CIN_LOOPED},
                 Case{CIN_HOLD | CIN_LOOP, CIN_IDLE}}) {
    SCOPED_TRACE(c.flags);
    ASSERT_TRUE(Open(TwoFrames().Bytes(), c.flags));
    now = 1000;
    DecodeUntil(5);
    EXPECT_EQ(slot.status, c.status);
    EXPECT_EQ(Picture(0, 0, 1, 1), std::vector<std::string>{"B"});
    if (c.status == CIN_LOOPED) {
      EXPECT_EQ(slot.bytesPlayed, ROQ_FILE_START);
      EXPECT_EQ(slot.frameCount, -1);
    }
  }
  // A restart takes the clock at that moment.
  ASSERT_TRUE(Open(TwoFrames().Bytes(), CIN_LOOP));
  DecodeUntil(2);
  now = 5000;
  DecodeUntil(5);
  EXPECT_EQ(slot.startTime, 5000);
  EXPECT_EQ(slot.lastTime, 5000);
}

// A later information chunk sets the frame count to 0 unless it is 1, and
// never changes the frame set up by the first.
TEST_F(StreamTest, LaterInformationChunks) {
  RoqWriter w;
  w.Info(16, 16);
  LabelledCodebook(w);
  w.Video(VqStream().Repeat(4, 2, {Entry('A')}));
  w.Info(64, 64);
  w.Video(VqStream().Repeat(4, 2, {Entry('B')}));
  w.Video(VqStream().Repeat(4, 2, {Entry('C')}));
  w.Info(64, 64);
  w.Info(64, 64);
  ASSERT_TRUE(Open(w.Bytes()));
  DecodeUntil(1);
  CIN_ReadChunk(&slot, now);
  EXPECT_EQ(slot.frameCount, 1);
  DecodeUntil(3);
  CIN_ReadChunk(&slot, now);
  EXPECT_EQ(slot.frameCount, 0);
  EXPECT_EQ(slot.frameWidth, 16);
  EXPECT_EQ(slot.frameBytes, 1024);
}

// A file cut inside a chunk decodes what it holds and then ends; the zero
// bytes after the cut are never taken as a header.
TEST_F(StreamTest, TruncatedFileEnds) {
  const std::string whole = TwoFrames().Bytes();
  // (A cut inside the information chunk leaves no frame size: status 2.)
  for (size_t cut = ROQ_FILE_START + 8; cut < whole.size(); cut += 3) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(Open(whole.substr(0, cut), CIN_HOLD));
    DecodeUntil(5);
    EXPECT_EQ(slot.status, CIN_IDLE);
  }
}
