// Sound channels: spatialised volumes, starts and their refusals, stealing
// and the free list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sound/snd_fixture.h"

namespace snd_test {
namespace {

using xorm_test::Pcm16;
using xorm_test::SimpleWav;

constexpr int kListener = 3;

class SoundChannels : public SoundDeviceTest {
 protected:
  void SetUp() override {
    SoundDeviceTest::SetUp();
    std::string tone = SimpleWav(Pcm16(std::vector<int16_t>(2000, 100)));
    Place({{"sound/feedback/hit.wav", tone}, {"sound/a.wav", tone}, {"sound/b.wav", tone}});
    OpenDevice(22);
    S_StartRegistration();
    a_ = S_LoadSoundHandle("sound/a.wav", 0);
    b_ = S_LoadSoundHandle("sound/b.wav", 0);
    S_ResetChannels();
    S_SetListener(kListener, kHere, kAxis, 0);
    s_mixer.soundTime = 1000;
  }
  void TearDown() override {
    s_channels = {};
    SoundDeviceTest::TearDown();
  }
  // The channels holding a sound, in index order.
  static std::vector<soundChannel_t *> Busy() {
    std::vector<soundChannel_t *> busy;
    for (soundChannel_t &ch : s_channels.channels)
      if (ch.sfx) busy.push_back(&ch);
    return busy;
  }
  std::string Start(const vec3_t origin, int entity, int channel, sfxHandle_t handle) {
    PrintCapture capture;
    S_StartSound(origin, entity, channel, handle);
    return capture.Stop();
  }
  sfxHandle_t a_ = 0, b_ = 0;
};

TEST_F(SoundChannels, VolumesFollowDistanceAndDirection) {
  struct Case {
    vec3_t at;
    int left, right;
  } cases[] = {
      {{50, 0, 0}, 63, 63},   {{0, 50, 0}, 127, 0},
      {{0, -80, 0}, 0, 127},  {{500, 0, 0}, 42, 42},
      {{0, 700, 0}, 64, 0},   {{0, 0, -1000}, 16, 16},
      {{0, -1000, 0}, 0, 33}, {{1330, 0, 0}, 0, 0},
      {{0, 5000, 0}, 0, 0},   {{212.13203f, 212.13203f, 0}, 89, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.at[0]) + " " + std::to_string(c.at[1]) + " " +
                 std::to_string(c.at[2]));
    S_ResetChannels();
    S_StartSound(c.at, 9, 0, a_);
    soundChannel_t *ch = Busy().at(0);
    EXPECT_EQ(ch->leftVolume, 127);  // until the next listener update
    EXPECT_EQ(ch->rightVolume, 127);
    S_SetListener(kListener, kHere, kAxis, 0);
    EXPECT_EQ(ch->leftVolume, c.left);
    EXPECT_EQ(ch->rightVolume, c.right);
  }
}

TEST_F(SoundChannels, ListenerEntityMonoDeviceAndBadNumbers) {
  const vec3_t left = {0, 500, 0};
  vec3_t entityAt = {0, -50, 0};
  S_UpdateEntityPosition(9, entityAt);
  S_StartSound(left, kListener, 0, a_);
  S_StartSound(nullptr, 9, 0, b_);  // at the entity's position
  S_SetListener(kListener, kHere, kAxis, 0);
  std::vector<soundChannel_t *> busy = Busy();
  ASSERT_EQ(busy.size(), 2u);
  EXPECT_EQ(busy[1]->leftVolume, 127);  // channel 95: the listener's own
  EXPECT_EQ(busy[1]->rightVolume, 127);
  EXPECT_EQ(busy[0]->leftVolume, 0);
  EXPECT_EQ(busy[0]->rightVolume, 127);

  // One output channel: both sides get the attenuated master volume.
  soundDevice.channels = 1;
  S_SetListener(1, kHere, kAxis, 0);
  soundDevice.channels = 2;
  EXPECT_EQ(busy[1]->leftVolume, 84);
  EXPECT_EQ(busy[1]->rightVolume, 84);

  // Positions and axes that are no numbers are silent.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  vec3_t badAxis[3] = {{1, 0, 0}, {nan, 1, 0}, {0, 0, 1}};
  S_SetListener(1, kHere, badAxis, 0);
  EXPECT_EQ(busy[0]->leftVolume + busy[0]->rightVolume, 0);
  const vec3_t far = {inf, 0, 0};
  S_UpdateEntityPosition(9, far);
  S_SetListener(1, kHere, kAxis, 0);
  EXPECT_EQ(busy[0]->leftVolume + busy[0]->rightVolume, 0);
  const vec3_t huge = {3e38f, 3e38f, 0};
  S_UpdateEntityPosition(9, huge);
  S_SetListener(1, kHere, kAxis, 0);
  EXPECT_EQ(busy[0]->leftVolume + busy[0]->rightVolume, 0);

  EXPECT_EQ(DropMessage([&] { S_StartSound(nullptr, 1024, 0, a_); }),
            "S_StartSound: bad entitynum 1024");
  EXPECT_EQ(DropMessage([&] { S_UpdateEntityPosition(1024, kHere); }),
            "S_UpdateEntityPosition: bad entitynum 1024");
  EXPECT_EQ(DropMessage([&] { S_SetListener(-1, kHere, kAxis, 0); }),
            "S_SetListener: bad entitynum -1");
  EXPECT_EQ(DropMessage([&] { S_UpdateEntityPosition(1023, kHere); }), "<none>");
  EXPECT_EQ(DropMessage([&] { S_StartSound(nullptr, 1023, 0, a_); }), "<none>");
}

TEST_F(SoundChannels, StartsAndRefusals) {
  // The same sound twice on one entity in one mix frame merges silently.
  EXPECT_EQ(Start(nullptr, 5, 0, a_), "");
  EXPECT_EQ(Start(nullptr, 5, 0, a_), "");
  EXPECT_EQ(Busy().size(), 1u);
  // The world entity meets the double-start check instead.
  Start(nullptr, SOUND_WORLD_ENTITY, 0, a_);
  EXPECT_EQ(Start(nullptr, SOUND_WORLD_ENTITY, 0, a_),
            "^5^3S_StartSound: Double start (0 ms < 20 ms) for sound/a.wav\n");
  s_mixer.soundTime += 19;
  EXPECT_EQ(Start(nullptr, 5, 0, a_),
            "^5^3S_StartSound: Double start (19 ms < 20 ms) for sound/a.wav\n");

  // Eight copies more on entity 5 make nine; the tenth is refused. The
  // listener's entity takes seventeen.
  for (int i = 0; i < 8; i++) {
    s_mixer.soundTime += 20;
    EXPECT_EQ(Start(nullptr, 5, 0, a_), "");
  }
  s_mixer.soundTime += 20;
  EXPECT_EQ(Start(nullptr, 5, 0, a_),
            "^5^3S_StartSound: sound/a.wav hit the concurrent channels limit (8)\n");
  for (int i = 0; i < 17; i++) {
    s_mixer.soundTime += 20;
    EXPECT_EQ(Start(nullptr, kListener, 0, b_), "");
  }
  s_mixer.soundTime += 20;
  EXPECT_EQ(Start(nullptr, kListener, 0, b_),
            "^5^3S_StartSound: sound/b.wav hit the concurrent channels limit (16)\n");

  EXPECT_EQ(Start(nullptr, 5, 0, 99), "^3S_StartSound: handle 99 out of range\n");
  PrintCapture capture;
  S_StartLocalSound(-1, 0);
  EXPECT_EQ(capture.Take(), "^3S_StartLocalSound: handle -1 out of range\n");

  // A fresh channel as it starts; a local sound plays on the listener.
  S_ResetChannels();
  const vec3_t at = {1, 2, 3};
  Start(at, 40, 6, a_);
  soundChannel_t *ch = Busy().at(0);
  EXPECT_EQ(ch->startFrame, SOUND_START_NEXT_MIX);
  EXPECT_EQ(ch->masterVolume, 127);
  EXPECT_EQ(ch->doppler, 0);
  EXPECT_EQ(ch->fixedOrigin, 1);
  EXPECT_EQ(ch->allocTime, s_mixer.soundTime);
  EXPECT_EQ(ch->entityChannel, 6);
  EXPECT_EQ(s_registry.sfx[a_].lastUse, s_mixer.soundTime);
  S_StartLocalSound(b_, 2);
  EXPECT_EQ(Busy().at(0)->entity, kListener);

  // Muted or stopped, nothing starts.
  S_ResetChannels();
  s_mixer.muted = 1;
  S_StartSound(nullptr, 5, 0, a_);
  S_StartLocalSound(a_, 0);
  s_mixer.muted = 0;
  s_mixer.started = 0;
  S_StartSound(nullptr, 5, 0, a_);
  s_mixer.started = 1;
  EXPECT_TRUE(Busy().empty());
}

TEST_F(SoundChannels, StealingTakesTheOldestInThreePasses) {
  // 96 busy channels: entities 10.. on channels 95 down to 0, each start
  // 20 frames later than the one before.
  auto fill = [&](int listenerChannel0, int stealable5) {
    S_ResetChannels();
    for (int i = 0; i < MAX_CHANNELS; i++) {
      s_mixer.soundTime = 100 + 20 * i;
      int entity = 10 + i;
      int entityChannel = 0;
      if (i == MAX_CHANNELS - 1) entity = listenerChannel0 ? kListener : 11;  // channel 0
      if (i < stealable5) entity = 5;
      if (i == 0) entityChannel = SOUND_UNSTEALABLE_CHANNEL;
      S_StartSound(nullptr, entity, entityChannel, i % 2 ? a_ : b_);
    }
    s_mixer.soundTime = 5000;
  };
  // Entity 5 holds channels 95, 94, 93; 95 is unstealable, so 94 goes.
  fill(0, 3);
  EXPECT_EQ(Start(nullptr, 5, 0, a_),
            "^5^3S_StartSound: No more channels free for sound/a.wav, dropping earliest "
            "sound: sound/a.wav\n");
  EXPECT_EQ(s_channels.channels[94].allocTime, 5000);
  // For another entity, any oldest stealable channel: 94 again.
  fill(0, 3);
  Start(nullptr, 6, 0, a_);
  EXPECT_EQ(s_channels.channels[94].entity, 6);

  // Every channel on the listener or unstealable: only the third pass,
  // and only when channel 0 is the listener's.
  for (int listenerOwnsChannel0 : {1, 0}) {
    fill(listenerOwnsChannel0, 0);
    for (soundChannel_t &ch : s_channels.channels)
      if (&ch != &s_channels.channels[95]) ch.entity = listenerOwnsChannel0 ? kListener : 11;
    for (soundChannel_t &ch : s_channels.channels)
      if (ch.entity == 11) ch.entityChannel = SOUND_UNSTEALABLE_CHANNEL;
    std::string printed = Start(nullptr, 6, 0, a_);
    if (listenerOwnsChannel0) {
      EXPECT_EQ(s_channels.channels[95].entity, 6);
      EXPECT_NE(printed.find("dropping earliest sound"), std::string::npos);
    } else {
      EXPECT_EQ(printed, "^5^3S_StartSound: No more channels free for sound/a.wav\n");
    }
  }
}

TEST_F(SoundChannels, FreeListIsLastInFirstOut) {
  S_ResetChannels();
  for (int expected = MAX_CHANNELS - 1; expected >= 0; expected--)
    ASSERT_EQ(S_TakeChannel(), &s_channels.channels[expected]);
  EXPECT_EQ(S_TakeChannel(), nullptr);
  S_ReleaseChannel(&s_channels.channels[40]);
  S_ReleaseChannel(&s_channels.channels[7]);
  EXPECT_EQ(S_TakeChannel(), &s_channels.channels[7]);
  EXPECT_EQ(S_TakeChannel(), &s_channels.channels[40]);
}

}  // namespace
}  // namespace snd_test
