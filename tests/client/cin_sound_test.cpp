// Sound chunks reach the raw-sample stream as 16-bit DPCM-decoded samples.
#include "client/cin_fixture.h"

using namespace cin_test;

namespace {

class SoundTest : public CinTest {};

// dpcm[b] is b * b for b < 128 and -((b - 128)^2) above.
const std::vector<uint8_t> kCodes = {1, 2, 130, 255, 127, 127, 127};

}  // namespace

TEST_F(SoundTest, MonoAndStereoReachTheRawStream) {
  RoqWriter w;
  w.Mono(kCodes, 1000);
  w.Info(16, 16);
  w.Stereo({1, 2, 130, 131, 255, 127, 9}, 0x1234);  // the odd last byte is no frame
  w.Info(16, 16);
  ASSERT_TRUE(Open(w.Bytes()));
  for (int i = 0; i < 3; i++) CIN_ReadChunk(&slot, now);
  ASSERT_EQ(log_.raw.size(), 2u);

  const RawCall &mono = log_.raw[0];
  EXPECT_EQ(mono.frames, 7);
  EXPECT_EQ(mono.rate, 22050);
  EXPECT_EQ(mono.width, 2);
  EXPECT_EQ(mono.channels, 1);
  EXPECT_FLOAT_EQ(mono.volume, 0.5f);
  // 1000 +1 +4 -4 -16129, then +16129 three times with 16-bit wrap-around.
  EXPECT_EQ(mono.samples, (std::vector<int16_t>{1001, 1005, 1001, -15128, 1001, 17130, -32277}));

  const RawCall &stereo = log_.raw[1];
  EXPECT_EQ(stereo.frames, 3);
  EXPECT_EQ(stereo.channels, 2);
  EXPECT_EQ(stereo.rate, 22050);
  // Left starts at 0x1200, right at 0x3400.
  EXPECT_EQ(stereo.samples, (std::vector<int16_t>{0x1201, 0x3404, 0x1201 - 4, 0x3404 - 9,
                                                  0x1201 - 4 - 16129, 0x3404 - 9 + 16129}));
}

// Stereo sound ahead of the first information chunk updates the mixer once
// with 333 and restarts the raw stream; later stereo sound does not.
TEST_F(SoundTest, StereoBeforeTheFirstFrameRestartsTheStream) {
  RoqWriter w;
  w.Stereo({1, 1}, 0).Stereo({1, 1}, 0).Info(16, 16).Stereo({1, 1}, 0).Info(16, 16);
  ASSERT_TRUE(Open(w.Bytes()));
  for (int i = 0; i < 4; i++) CIN_ReadChunk(&slot, now);
  EXPECT_EQ(log_.raw.size(), 3u);
  EXPECT_EQ(log_.updates, std::vector<int>({333, 333}));
  EXPECT_EQ(log_.restarts, 2);
}

TEST_F(SoundTest, SilentSlotSendsNothing) {
  RoqWriter w;
  w.Stereo({1, 1}, 0).Mono(kCodes, 0).Info(16, 16);
  ASSERT_TRUE(Open(w.Bytes(), CIN_SILENT));
  for (int i = 0; i < 3; i++) CIN_ReadChunk(&slot, now);
  EXPECT_TRUE(log_.raw.empty());
  EXPECT_TRUE(log_.updates.empty());
  EXPECT_EQ(log_.restarts, 0);
}
