// The sound operations table, its public entries and the front end's
// start and close.
#include <gtest/gtest.h>

#include <functional>

#include "core/core.h"
#include "sound/sound.h"
#include "support/print_capture.h"
#include "support/recording_sound.h"

namespace xorm_test {
namespace {

class SoundTable : public ::testing::Test {
 protected:
  // The cvar system starts once for the suite; SetUp then empties its store so that no test sees
  // another's settings.
  static void SetUpTestSuite() { Cvar_Startup(); }
  void SetUp() override {
    Cvar_ResetStore();
    // Throws away what the reset printed, so Printed() starts with the test's own output.
    capture_.Take();
  }
  void TearDown() override {
    // Harmless when the test has already closed, since a second close makes no calls. It comes
    // before the capture stops so that its output is caught too.
    S_Close();
    capture_.Stop();
  }
  std::string Printed() { return capture_.Take(); }
  PrintCapture capture_;
};

// One front-end call with the slot number and argument text that RecordingSound should log for it.
struct EntryCase {
  int slot;
  std::function<void()> call;
  const char *args;
};

// Distinct values throughout, so swapped arguments or vectors show up in the logged text.
vec3_t origin = {1, 2, 3};
vec3_t velocity = {4, 5, 6};
vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const byte samples[4] = {};

// Slots 1 to 17, with the null origin as a second case of slot 1. Slots 18 and 0 have no entry
// here because start-up and close call them.
const EntryCase kEntries[] = {
    {1, [] { S_Main_StartSound(origin, 5, 6, 7); }, "(1 2 3) 5 6 7"},
    {1, [] { S_Main_StartSound(nullptr, 5, 6, 7); }, "null 5 6 7"},
    {2, [] { S_Main_StartLocalSound(7, 6); }, "7 6"},
    {3, [] { S_Main_StartBackgroundTrack("intro", "loop"); }, "intro loop"},
    {4, [] { S_Main_StopBackgroundTrack(); }, ""},
    {5, [] { S_Main_RawSamples(2, 22050, 2, 1, samples, 0.5f); }, "2 22050 2 1 0.5"},
    {6, [] { S_Main_StopAllSounds(); }, ""},
    {7, [] { S_Main_ClearLoopingSounds(1); }, "1"},
    {8, [] { S_Main_AddLoopingSound(3, origin, velocity, 7); }, "3 (1 2 3) (4 5 6) 7"},
    {9, [] { S_Main_AddRealLoopingSound(3, origin, velocity, 7); }, "3 (1 2 3) (4 5 6) 7"},
    {10, [] { S_Main_StopLoopingSound(3); }, "3"},
    {11, [] { S_Main_Respatialize(3, origin, axis, 1); }, "3 (1 2 3) (1 0 0) 1"},
    {12, [] { S_Main_UpdateEntityPosition(3, origin); }, "3 (1 2 3)"},
    {13, [] { S_Main_Update(16); }, "16"},
    {14, [] { S_Main_DisableSounds(); }, ""},
    {15, [] { S_Main_BeginRegistration(); }, ""},
    {16, [] { S_Main_RegisterSound("sound/a.wav", 1); }, "sound/a.wav 1"},
    {17, [] { S_Main_ClearSoundBuffer(); }, ""},
};

TEST_F(SoundTable, EveryEntryForwardsToItsSlot) {
  RecordingSound sound;
  S_Startup();
  for (const EntryCase &c : kEntries) {
    SCOPED_TRACE(c.slot);
    // Clearing before every call also drops the one start-up made, so exactly one logged call can
    // be required.
    sound.ClearLog();
    c.call();
    ASSERT_EQ(sound.Calls().size(), 1u);
    EXPECT_EQ(sound.Calls()[0].slot, c.slot);
    EXPECT_EQ(sound.Calls()[0].args, c.args);
  }
  // Beyond passing arguments on, the entry has to hand the back end's result back.
  sound.SetSoundHandle(42);
  EXPECT_EQ(S_Main_RegisterSound("x", 0), 42);
}

TEST_F(SoundTable, EmptyTableMakesEveryEntryANoOp) {
  RecordingSound sound;
  sound.SetFailing(true);
  S_Startup();
  EXPECT_EQ(Printed(),
            "------ Initializing Sound ------\nSound initialization failed.\n"
            "--------------------------------\n");
  // With the back end refused, none of these may reach it or crash; a registration still has to
  // return a usable value, 0.
  for (const EntryCase &c : kEntries) c.call();
  EXPECT_TRUE(sound.Calls().empty());
  EXPECT_EQ(S_Main_RegisterSound("sound/a.wav", 0), 0);
  // The cvars are registered even though the start failed.
  EXPECT_NE(Cvar_Find("s_volume"), nullptr);
  EXPECT_NE(Cvar_Find("s_initsound"), nullptr);
}

TEST_F(SoundTable, StartedBackEndPrintsItsInfo) {
  RecordingSound sound;
  S_Startup();
  // Slot 18 is the only operation start-up itself calls, right after a successful start.
  EXPECT_EQ(sound.Slots(), std::vector<int>{18});
  EXPECT_EQ(Printed(),
            "------ Initializing Sound ------\nSound initialization successful.\n"
            "--------------------------------\n");
  const cvar_t *volume = Cvar_Find("s_volume");
  EXPECT_STREQ(volume->resetString, "0.8");
  EXPECT_EQ(volume->flags & CVAR_ARCHIVE, (uint32_t)CVAR_ARCHIVE);
  EXPECT_EQ(volume->validate, CVAL_FLOAT);
}

TEST_F(SoundTable, DisabledSoundNeverStartsTheBackEnd) {
  RecordingSound sound;
  // Set before start-up, so registering the cvar there must keep this value over its default.
  Cvar_SetString("s_initsound", "0");
  S_Startup();
  EXPECT_EQ(sound.starts(), 0);
  EXPECT_NE(Printed().find("Sound disabled.\n"), std::string::npos);
  EXPECT_EQ(S_Main_RegisterSound("sound/a.wav", 0), 0);
}

TEST_F(SoundTable, EmptyNameIsRefused) {
  RecordingSound sound;
  S_Startup();
  sound.ClearLog();
  Printed();
  // Empty and null names are turned away before the table is used: each prints its message and
  // returns 0, and nothing is logged.
  EXPECT_EQ(S_Main_RegisterSound("", 0), 0);
  EXPECT_EQ(S_Main_RegisterSound(nullptr, 0), 0);
  EXPECT_EQ(Printed(), "NULL sound\nNULL sound\n");
  EXPECT_TRUE(sound.Calls().empty());
}

TEST_F(SoundTable, CloseSilencesShutsDownAndEmptiesTheTable) {
  RecordingSound sound;
  S_Startup();
  sound.ClearLog();
  S_Close();
  // Sounds are stopped through slot 6 before slot 0 shuts the back end down; the order is part of
  // the check.
  EXPECT_EQ(sound.Slots(), (std::vector<int>{6, 0}));
  S_Main_StartLocalSound(1, 1);
  S_Close();
  // The log is unchanged, so neither the late sound nor the second close got through the emptied
  // table.
  EXPECT_EQ(sound.Slots(), (std::vector<int>{6, 0}));
}

// Claims success with a single operation filled in, which start-up must not accept.
int PartialStart(soundBackendOps_t *ops) {
  ops->Silence = [] {};
  return 1;
}

TEST_F(SoundTable, IncompleteTableIsFatal) {
  S_SetMixerStart(PartialStart);
  // The exit happens in a child process, so the test itself goes on and can still undo the
  // setting.
  EXPECT_EXIT(S_Startup(), ::testing::ExitedWithCode(1), "Sound interface invalid");
  // The start function is a global setting, so it is put back for the tests that follow.
  S_SetMixerStart(nullptr);
}

}  // namespace
}  // namespace xorm_test
