// Video capture: AVI files read back field by field, the audio interleave,
// the 4 GiB split, the capture commands and the encoder pipe with the
// stand-in encoder program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "client/cl_avi_local.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "support/avi_reader.h"
#include "support/client_fixture.h"

namespace xorm_test {
namespace {

class VideoCapture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    StartClient();
    Cvar_SetString("cl_aviMotionJpeg", "0");
    SetSize(8, 2);
  }
  void TearDown() override {
    CL_AviResetForTests();
    soundDevice = {};
    if (!savedPath_.empty()) setenv("PATH", savedPath_.c_str(), 1);
    ClientFixture::TearDown();
  }

  static void SetSize(int width, int height) {
    cls.glconfig.vidWidth = width;
    cls.glconfig.vidHeight = height;
  }
  std::string Path(const std::string &name) const { return home() + "/" + kGameDir + "/" + name; }
  std::vector<uint8_t> File(const std::string &name) const { return ReadWholeFile(Path(name)); }
  static AviExpect Expect(int width, int height) {
    AviExpect e;
    e.width = width;
    e.height = height;
    e.frameRate = Cvar_IntegerValue("cl_aviFrameRate");
    return e;
  }
  static void Frame(int size, uint8_t fill = 0x5a) {
    std::vector<byte> data((size_t)size, fill);
    CL_AviWriteVideoFrame(data.data(), size);
  }
  static void Audio(int size) {
    std::vector<byte> data((size_t)size, 0x11);
    CL_AviWriteAudioFrame(data.data(), size);
  }
  // The device record a capture reads, as an open device would fill it.
  static void SetDevice(int channels, int bits, int speed) {
    soundDevice = {};
    soundDevice.channels = channels;
    soundDevice.sampleBits = bits;
    soundDevice.speed = speed;
  }
  static void Stereo22k() {
    SetDevice(2, 16, 22050);
    Cvar_SetString("s_initsound", "1");
  }
  // The stand-in encoder comes first along PATH.
  void UseStandInEncoder() {
    savedPath_ = getenv("PATH") ? getenv("PATH") : "";
    std::string path = std::string(XORM_TEST_LIB_DIR) + "/encoder:" + savedPath_;
    setenv("PATH", path.c_str(), 1);
  }
  std::vector<std::string> EncoderArgs(const std::string &name) const {
    std::ifstream in(Path(name) + ".args");
    std::vector<std::string> words;
    for (std::string line; std::getline(in, line);) words.push_back(line);
    return words;
  }

  std::string savedPath_;
};

std::string Errors(const AviRead &read) {
  std::string all;
  for (const std::string &e : read.errors) all += e + "\n";
  return all;
}

TEST_F(VideoCapture, RawFileReadsBackFieldByField) {
  SetSize(640, 480);
  ASSERT_TRUE(CL_AviOpen("videos/raw.avi", 0));
  EXPECT_TRUE(FS_HomeFileExists("videos/raw.avi.index.dat"));
  Frame(921600, 1);
  Frame(921600, 2);
  EXPECT_TRUE(CL_AviClose());

  std::vector<uint8_t> data = File("videos/raw.avi");
  AviRead read = ReadAvi(data, Expect(640, 480));
  EXPECT_EQ(Errors(read), "");
  EXPECT_EQ(read.headerSize, 224u);
  EXPECT_EQ(Le32(data, 32), 40000u);
  EXPECT_EQ(Le32(data, 192), 921600u);
  ASSERT_EQ(read.chunks.size(), 2u);
  EXPECT_EQ(read.chunks[0].offset, 224u);
  EXPECT_EQ(read.chunks[1].size, 921600u);
  EXPECT_EQ(data[read.chunks[1].offset + 8], 2);
  EXPECT_FALSE(FS_HomeFileExists("videos/raw.avi.index.dat"));
  EXPECT_FALSE(CL_AviIsRecording());
  EXPECT_FALSE(CL_AviClose());
}

TEST_F(VideoCapture, OddChunksArePaddedAndMotionJpegIsNamed) {
  Cvar_SetString("cl_aviMotionJpeg", "1");
  Cvar_SetString("cl_aviFrameRate", "30");
  SetSize(20, 10);
  ASSERT_TRUE(CL_AviOpen("videos/odd.avi", 0));
  Frame(1001);
  Frame(12);
  Frame(0);
  ASSERT_TRUE(CL_AviClose());

  std::vector<uint8_t> data = File("videos/odd.avi");
  AviExpect e = Expect(20, 10);
  e.motionJpeg = true;
  AviRead read = ReadAvi(data, e);
  EXPECT_EQ(Errors(read), "");
  ASSERT_EQ(read.chunks.size(), 3u);
  EXPECT_EQ(read.chunks[0].size, 1001u);
  EXPECT_EQ(read.chunks[1].offset, read.chunks[0].offset + 8 + 1002);
  EXPECT_EQ(Le32(data, 32), 33333u);  // the period truncated
  EXPECT_EQ(Le32(data, 36), 1001u * 30);
}

// Through the client frame: the renderer hands back rows padded to 4 bytes
// while the header keeps width x height x 3.
TEST_F(VideoCapture, FramesFromTheClientFrameCarryPaddedRows) {
  SetSize(642, 2);
  Connect(CLS_ACTIVE);
  ASSERT_TRUE(CL_AviOpen("videos/frames.avi", 0));
  for (int i = 0; i < 3; i++) CL_RunFrame(7, 7);
  ASSERT_TRUE(CL_AviClose());
  EXPECT_EQ(renderer_.ArgsOf(30), std::vector<std::string>(3, "642 2 0"));

  std::vector<uint8_t> data = File("videos/frames.avi");
  AviRead read = ReadAvi(data, Expect(642, 2));
  EXPECT_EQ(Errors(read), "");
  EXPECT_EQ(Le32(data, 192), 642u * 2 * 3);
  ASSERT_EQ(read.chunks.size(), 3u);
  for (const AviChunk &chunk : read.chunks) EXPECT_EQ(chunk.size, 1928u * 2);
  EXPECT_EQ(data[read.chunks[2].offset + 8], 3);  // the third capture's bytes
}

TEST_F(VideoCapture, AudioIsWrittenOncePerVideoFramesWorth) {
  Stereo22k();
  ASSERT_TRUE(CL_AviOpen("videos/sound.avi", 0));
  EXPECT_EQ(avi.audioPerVideoFrame, 3528);
  Audio(1000);
  Audio(2528);  // exactly 3,528 stays buffered
  EXPECT_EQ(avi.audioChunks, 0);
  Audio(2);  // would pass it: the 3,528 go first
  Frame(48);
  Audio(1001);                           // joins the 2: an odd chunk
  CL_AviWriteAudioFrame(nullptr, 3000);  // flushes, adds nothing
  EXPECT_EQ(avi.audioBuffered, 0);
  Audio(3);
  ASSERT_TRUE(CL_AviClose());  // writes what is buffered

  std::vector<uint8_t> data = File("videos/sound.avi");
  AviExpect e = Expect(8, 2);
  e.audio = true;
  e.audioRate = 22050;
  e.channels = 2;
  e.sampleBits = 16;
  AviRead read = ReadAvi(data, e);
  EXPECT_EQ(Errors(read), "");
  EXPECT_EQ(read.headerSize, 326u);
  std::vector<std::string> order;
  for (const AviChunk &chunk : read.chunks)
    order.push_back(chunk.code + ":" + std::to_string(chunk.size));
  EXPECT_EQ(order, (std::vector<std::string>{"01wb:3528", "00dc:48", "01wb:1003", "01wb:3"}));
}

TEST_F(VideoCapture, AudioBufferOverflowTruncates) {
  SetDevice(2, 16, 2000000);  // frames of far more than the buffer
  Cvar_SetString("s_initsound", "1");
  ASSERT_TRUE(CL_AviOpen("videos/flood.avi", 0));
  // What the buffer cannot take next is written out first, not cut.
  Audio(40000);
  Printed();
  Audio(10000);
  EXPECT_EQ(Printed(), "");
  EXPECT_EQ(avi.audioBuffered, 10000);
  // Only a single block beyond the whole buffer is cut.
  Audio(50000);
  EXPECT_NE(Printed().find("^3WARNING: Audio capture buffer overflow -- truncating\n"),
            std::string::npos);
  EXPECT_EQ(avi.audioBuffered, 44100);
}

// Without an open sound device the sample size is 0: the capture has no
// audio stream and the samples handed over are ignored.
TEST_F(VideoCapture, NoSoundDeviceMeansNoAudioStream) {
  Cvar_SetString("s_initsound", "1");
  soundDevice = {};
  ASSERT_TRUE(CL_AviOpen("videos/mute.avi", 0));
  Audio(100);
  Frame(10);
  ASSERT_TRUE(CL_AviClose());
  AviRead read = ReadAvi(File("videos/mute.avi"), Expect(8, 2));
  EXPECT_EQ(Errors(read), "");
  EXPECT_EQ(read.headerSize, 224u);
  EXPECT_EQ(read.chunks.size(), 1u);
}

TEST_F(VideoCapture, FourGigabytesSplitIntoNumberedFiles) {
  Stereo22k();
  clc.demoplaying = 1;
  CL_AviSetFileSizeForTests(0xFFFFFFFFu - 400);
  Cmd_ExecuteLine("video clip\n");
  ASSERT_TRUE(CL_AviIsRecording());
  Frame(100);  // no room with the index: split, the frame dropped
  EXPECT_TRUE(CL_AviIsRecording());
  CL_AviSetFileSizeForTests(0);
  Audio(3000);  // the audio's split check: into -02, the samples dropped
  EXPECT_EQ(avi.audioBuffered, 0);
  Frame(100);
  Cmd_ExecuteLine("stopvideo\n");
  EXPECT_FALSE(CL_AviIsRecording());

  for (const char *name : {"videos/clip.avi", "videos/clip-01.avi"}) {
    std::vector<uint8_t> data = File(name);
    ASSERT_EQ(data.size(), 326u + 8) << name;  // closed with an empty index
    EXPECT_EQ(std::string(data.end() - 8, data.end() - 4), "idx1");
  }
  AviExpect e = Expect(8, 2);
  e.audio = true;
  e.audioRate = 22050;
  e.channels = 2;
  e.sampleBits = 16;
  AviRead read = ReadAvi(File("videos/clip-02.avi"), e);
  EXPECT_EQ(Errors(read), "");
  EXPECT_EQ(read.chunks.size(), 1u);
  EXPECT_FALSE(FS_HomeFileExists("videos/clip-01.avi.index.dat"));
}

TEST_F(VideoCapture, StartCommandNamesItsFiles) {
  Printed();
  Cmd_ExecuteLine("video\n");
  EXPECT_EQ(Printed(), "The video command can only be used when playing back demos\n");
  EXPECT_FALSE(CL_AviIsRecording());

  clc.demoplaying = 1;
  dir().Write("home/tgame/videos/video0000.avi", "x");
  Cmd_ExecuteLine("video\n");
  EXPECT_STREQ(clc.videoName, "videos/video0001");
  EXPECT_STREQ(avi.fileName, "videos/video0001.avi");
  Cmd_ExecuteLine("stopvideo\n");

  // Pipe names keep their own extension, or take mp4.
  struct Case {
    const char *line, *videoName, *fileName;
  } cases[] = {
      {"video-pipe clip.mkv\n", "videos/clip", "videos/clip.mkv"},
      {"video-pipe clip.\n", "videos/clip", "videos/clip.mp4"},
      {"video-pipe a.b/clip\n", "videos/a.b/clip", "videos/a.b/clip.mp4"},
  };
  UseStandInEncoder();
  for (const Case &c : cases) {
    Cmd_ExecuteLine(c.line);
    EXPECT_STREQ(clc.videoName, c.videoName) << c.line;
    EXPECT_STREQ(avi.fileName, c.fileName) << c.line;
    EXPECT_TRUE(CL_AviClose()) << c.line;
  }
}

TEST_F(VideoCapture, NoFreeNameIsAnError) {
  clc.demoplaying = 1;
  dir().Write("home/tgame/videos/video0000.avi", "");
  for (int i = 1; i <= 9999; i++) {
    char name[64];
    snprintf(name, sizeof(name), "videos/video%04d.avi", i);
    ASSERT_TRUE(std::ofstream(Path(name)).good());
  }
  Printed();
  Cmd_ExecuteLine("video\n");
  EXPECT_EQ(Printed(), "^1ERROR: no free file names to create video\n");
  EXPECT_FALSE(CL_AviIsRecording());
}

TEST_F(VideoCapture, PipeFeedsTheEncoderItsStream) {
  UseStandInEncoder();
  Cvar_SetString("cl_aviMotionJpeg", "1");  // never for a pipe
  Cvar_SetString("cl_aviPipeFormat", "-crf 23 -metadata \"title=a b\" $(touch x) -r 30000/1001");
  ASSERT_TRUE(CL_AviOpen("videos/p.mkv", 1));
  Frame(1001);
  Frame(20);
  Printed();
  ASSERT_TRUE(CL_AviClose());
  EXPECT_EQ(Printed(), "Wrote 2:0 frames to pipe:videos/p.mkv\n");

  std::vector<std::string> want = {"-f",       "avi",       "-i",         "-",
                                   "-threads", "0",         "-y",         "-crf",
                                   "23",       "-metadata", "title=a b",  "$(touch",
                                   "x)",       "-r",        "30000/1001", Path("videos/p.mkv")};
  EXPECT_EQ(EncoderArgs("videos/p.mkv"), want);
  EXPECT_FALSE(dir().Exists("home/x"));
  std::ifstream log(Path("videos/p.mkv") + "-log.txt");
  std::string logLine;
  std::getline(log, logLine);
  EXPECT_EQ(logLine, "stand-in encoder: " + std::to_string(224 + 8 + 1002 + 8 + 20) + " bytes");

  AviExpect e = Expect(8, 2);
  e.pipe = true;
  AviRead read = ReadAvi(File("videos/p.mkv"), e);
  EXPECT_EQ(Errors(read), "");
  EXPECT_EQ(read.chunks.size(), 2u);
}

TEST_F(VideoCapture, PipeFormatsThatReachOutsideAreRefused) {
  UseStandInEncoder();
  const char *refused[] = {
      "-crf 23 | sh",     "-y && rm",         "-i x > y",         "-i ../../etc/passwd",
      "-i ..\\x",         "-f a::b",          "-i /etc/passwd",   "-i ~/secret",
      "-i http://host/a", "-vf movie=/etc/x", "-i \\\\server\\x", "-i C:/x",
  };
  for (const char *format : refused) {
    Cvar_SetString("cl_aviPipeFormat", format);
    Printed();
    EXPECT_FALSE(CL_AviOpen("videos/r.mp4", 1)) << format;
    EXPECT_EQ(Printed(), std::string("^3Invalid pipe format: ") + format + "\n");
  }
  EXPECT_FALSE(dir().Exists("home/tgame/videos/r.mp4-log.txt"));
  const char *accepted[] = {"-crf 18", "-b:a 160k -r 30000/1001", "-preset slow -tune film"};
  for (const char *format : accepted) {
    Cvar_SetString("cl_aviPipeFormat", format);
    EXPECT_TRUE(CL_AviOpen("videos/a.mp4", 1)) << format;
    EXPECT_TRUE(CL_AviClose());
  }
}

// A write that fails ends the capture before the error, so the next frame
// writes nothing instead of failing again.
TEST_F(VideoCapture, FailedWriteClosesTheCapture) {
  UseStandInEncoder();
  // The stand-in reads the header's first bytes and ends without reading
  // on, so a frame larger than the pipe holds cannot be written.
  Cvar_SetString("cl_aviPipeFormat", "-stand-in-quit");
  ASSERT_TRUE(CL_AviOpen("videos/quit.mp4", 1));
  EXPECT_EQ(DropMessage([] { Frame(1 << 20); }), "Failed to write avi file");
  EXPECT_FALSE(CL_AviIsRecording());
  EXPECT_EQ(avi.captureBuffer, nullptr);
  EXPECT_EQ(avi.file, 0);
  EXPECT_EQ(DropMessage([] { Frame(10); }), "<none>");
  EXPECT_FALSE(CL_AviClose());
}

}  // namespace
}  // namespace xorm_test
