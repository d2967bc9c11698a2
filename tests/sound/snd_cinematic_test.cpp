// A cinematic's sound through the real back end: its decoded stereo samples
// reach the played output frame for frame from the raw-sample restart on.
#include <gtest/gtest.h>

#include "client/cin_local.h"
#include "sound/snd_local.h"
#include "support/client_fixture.h"
#include "support/roq_writer.h"
#include "support/sound_player.h"

namespace {

using xorm_test::Roq2x2;
using xorm_test::Roq4x4;
using xorm_test::RoqWriter;
using xorm_test::TestClock;
using xorm_test::VqStream;

vec3_t kAxis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const vec3_t kHere = {0, 0, 0};

class SoundCinematic : public xorm_test::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    InstallTestUI();
    StartClient();
    cls.glconfig.vidWidth = 640;
    cls.glconfig.vidHeight = 480;
    // The built-in back end in place of the recording one, on the player.
    S_Close();
    S_SetMixerStart(nullptr);
    ASSERT_TRUE(player_.StartFrontEnd()) << player_.printed();
    S_Main_BeginRegistration();
    S_Main_Respatialize(0, kHere, kAxis, 0);
    S_Main_Update(10);
  }
  // Cinematics close while the player's back end and the client are still up. The channels hold
  // pointers into the sound registry, so both are emptied before the next test.
  void TearDown() override {
    CIN_CloseAll();
    player_.StopFrontEnd();
    S_ResetRegistryForTests();
    s_channels = {};
    unsetenv("SDL_AUDIODRIVER");
    ClientFixture::TearDown();
  }

  // Stereo sound before the first frame and after it, as DPCM codes.
  static std::string Movie(const std::vector<uint8_t> &first, const std::vector<uint8_t> &second) {
    // The picture is one flat grey 16x16 frame sent twice. What matters is the order: one sound
    // chunk ahead of the first frame and one between the two, each with its own start argument.
    RoqWriter w;
    w.Stereo(first, 0x1234);
    w.Info(16, 16);
    std::vector<Roq2x2> e2(16, Roq2x2{{90, 90, 90, 90}, 128, 128});
    std::vector<Roq4x4> e4(16, Roq4x4{{0, 0, 0, 0}});
    w.Codebook(e2, e4);
    w.Video(VqStream().Repeat(4, 2, {0}));
    w.Stereo(second, 0x4321);
    w.Video(VqStream().Repeat(4, 2, {0}));
    return w.Bytes();
  }
  // The samples the codes decode to: each chunk starts from its argument.
  static std::vector<int16_t> Decode(const std::vector<uint8_t> &codes, uint16_t argument) {
    // The argument's high byte starts the left side and its low byte the right, each as the top
    // byte of a 16-bit sample: 0x1234 gives 4608 and 13312.
    int left = argument & 0xFF00, right = (argument & 0xFF) << 8;
    std::vector<int16_t> out;
    for (size_t i = 0; i + 1 < codes.size(); i += 2) {
      for (int side = 0; side < 2; side++) {
        // Codes alternate left and right. A code below 128 adds its square, a higher one subtracts
        // the square of what exceeds 128: 3 adds 9, 130 takes away 4.
        int b = codes[i + (size_t)side];
        int d = b < 128 ? b * b : -((b - 128) * (b - 128));
        int &v = side ? right : left;
        // The running value wraps at 16 bits and carries into this side's next code.
        v = (int16_t)(v + d);
        out.push_back((int16_t)v);
      }
    }
    return out;
  }
  void WriteVideo(const std::string &name, const std::string &bytes) const {
    dir().Write(std::string("base/") + kGameDir + "/video/" + name, bytes);
  }

  xorm_test::DevicePlayer player_;
};

TEST_F(SoundCinematic, DecodedSamplesPlayFromTheRestart) {
  std::vector<uint8_t> first, second;
  // Seven is odd, so the falling code lands on both sides in turn and swapped channels would show
  // up.
  for (int i = 0; i < 400; i++) first.push_back((uint8_t)(i % 7 == 0 ? 130 : 3));
  for (int i = 0; i < 300; i++) second.push_back((uint8_t)(i % 5 == 0 ? 2 : 129));
  WriteVideo("snd.roq", Movie(first, second));
  // Queued before the cinematic restarts the stream: never heard.
  std::vector<int16_t> early(2 * 1000, 999);
  S_Main_RawSamples(1000, 22050, 2, 2, (const byte *)early.data(), 1.0f);
  player_.Play16(30);
  S_Main_Update(10);

  TestClock::Set(5000);
  int h = CIN_PlayCinematic("snd.roq", 0, 0, 640, 480, 0);
  ASSERT_GE(h, 0);
  // Ten steps of 20 ms let both sound chunks be decoded before the single mix that follows.
  for (int t = 5000; t < 5200; t += 20) {
    TestClock::Set(t);
    CIN_RunCinematic(h);
  }
  S_Main_Update(10);
  std::vector<int16_t> out = player_.Play16(2000);
  std::vector<int16_t> expected = Decode(first, 0x1234), more = Decode(second, 0x4321);
  expected.insert(expected.end(), more.begin(), more.end());
  // The volume becomes a whole number of 256ths. At 0.8 it is 204, and the first left sample, 4608
  // - 4 = 4604, plays as 3668.
  const int iv = (int)(Cvar_FloatValue("s_volume") * 256);
  ASSERT_GE(out.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) ASSERT_EQ(out[i], (expected[i] * iv) >> 8) << i;
  // The 700 codes fill 350 stereo frames; silence must follow, with nothing left of the early
  // 999s.
  for (size_t i = expected.size(); i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;
}

TEST_F(SoundCinematic, SilentSlotAddsNothing) {
  // Code 9 raises each side by 81 per frame, so this sound would be plainly heard if it were
  // queued.
  WriteVideo("snd.roq", Movie(std::vector<uint8_t>(400, 9), std::vector<uint8_t>(300, 9)));
  TestClock::Set(5000);
  int h = CIN_PlayCinematic("snd.roq", 0, 0, 640, 480, CIN_SILENT);
  ASSERT_GE(h, 0);
  for (int t = 5000; t < 5200; t += 20) {
    TestClock::Set(t);
    CIN_RunCinematic(h);
  }
  S_Main_Update(10);
  std::vector<int16_t> out = player_.Play16(2000);
  for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;
}

}  // namespace
