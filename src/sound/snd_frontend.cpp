// The sound front end: its variables and console commands, the start that
// asks the mixing back end to fill the table of operations, and the close.
#include "core/core.h"
#include "sound/snd_local.h"

namespace {

// Brings sound up and down and serves its console commands. S_Startup registers the variables,
// then, unless s_initsound is 0, starts the codecs, adds the commands and lets a back-end start
// function fill snd.ops; S_Close silences, shuts down and empties that table. The commands test
// their slots in the shared table before calling them, so they play nothing while no back end
// runs. S_Main_RestartRawSamples goes past the table and works on the mixer's state directly.
void (*rawRestartObserver)();

// Reads the table as an array of pointers, so it must hold function pointers alone and
// SOUND_BACKEND_SLOTS must equal their number.
bool TableComplete(const soundBackendOps_t &ops) {
  auto *slots = reinterpret_cast<void *const *>(&ops);
  for (int i = 0; i < SOUND_BACKEND_SLOTS; i++)
    if (!slots[i]) return false;
  return true;
}

void RegisterVariables() {
  Cvar_SetValidation(Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE), CVAL_FLOAT, "0", "1");
  Cvar_SetValidation(Cvar_Get("s_musicvolume", "0.25", CVAR_ARCHIVE), CVAL_FLOAT, "0", "1");
  Cvar_SetValidation(Cvar_Get("s_doppler", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED), CVAL_INTEGER,
                     "0", "1");
  Cvar_SetValidation(Cvar_Get("s_muteWhenUnfocused", "1", CVAR_ARCHIVE), CVAL_INTEGER, "0", "1");
  Cvar_SetValidation(Cvar_Get("s_muteWhenMinimized", "1", CVAR_ARCHIVE), CVAL_INTEGER, "0", "1");
}

void S_PlayFiles_f() {
  if (!snd.ops.LoadSoundHandle || !snd.ops.StartLocalSound) return;
  if (Cmd_ArgCount() < 2) {
    Com_Print("Usage: play <sound filename> [sound filename] [sound filename] ...\n");
    return;
  }
  for (int i = 1; i < Cmd_ArgCount(); i++) {
    sfxHandle_t handle = snd.ops.LoadSoundHandle(Cmd_ArgAt(i), 0);
    // Handle 0 stands for a sound that failed to load: that name is skipped and the rest still
    // play.
    if (handle) snd.ops.StartLocalSound(handle, 6);
  }
}

void S_PlayMusic_f() {
  if (!snd.ops.StartBackgroundTrack) return;
  if (Cmd_ArgCount() == 2) {
    snd.ops.StartBackgroundTrack(Cmd_ArgAt(1), nullptr);
  } else if (Cmd_ArgCount() == 3) {
    snd.ops.StartBackgroundTrack(Cmd_ArgAt(1), Cmd_ArgAt(2));
  } else {
    Com_Print("Usage: music <musicfile> [loopfile]\n");
  }
}

void S_EndMusic_f() {
  if (snd.ops.HaltMusicTrack) snd.ops.HaltMusicTrack();
}

void S_List_f() {
  if (snd.ops.PrintRegistry) snd.ops.PrintRegistry();
}

void S_Info_f() {
  if (snd.ops.PrintOutputInfo) snd.ops.PrintOutputInfo();
}

// S_Close removes the commands by this list, so a command added in RegisterCommands needs its name
// here too.
const char *const kCommands[] = {"play", "music", "stopmusic", "s_list", "s_stop", "s_info"};

void RegisterCommands() {
  Cmd_AddCommand("play", S_PlayFiles_f);
  Cmd_AddCommand("music", S_PlayMusic_f);
  Cmd_AddCommand("stopmusic", S_EndMusic_f);
  Cmd_AddCommand("s_list", S_List_f);
  Cmd_AddCommand("s_stop", S_Main_StopAllSounds);
  Cmd_AddCommand("s_info", S_Info_f);
}

}  // namespace

void S_Startup() {
  Com_Print("------ Initializing Sound ------\n");
  RegisterVariables();
  if (!Cvar_Get("s_initsound", "1", 0)->integer) {
    Com_Print("Sound disabled.\n");
  } else {
    S_CodecsStart();
    RegisterCommands();
    soundMixerStart_t start = snd.mixerStart ? snd.mixerStart : S_InitMixer;
    if (!start(&snd.ops)) {
      // A failed start may leave some slots set; clearing them turns later calls into no-ops.
      snd.ops = {};
      Com_Print("Sound initialization failed.\n");
    } else {
      // Checked before the first use, because the next call goes through its slot without a test.
      if (!TableComplete(snd.ops)) Com_Raise(ERROR_FATAL, "Sound interface invalid");
      snd.ops.PrintOutputInfo();
      Com_Print("Sound initialization successful.\n");
    }
  }
  Com_Print("--------------------------------\n");
}

void S_Close() {
  if (snd.ops.Silence) snd.ops.Silence();
  if (snd.ops.ShutdownMixer) snd.ops.ShutdownMixer();
  snd.ops = {};
  for (const char *name : kCommands) Cmd_Unregister(name);
  S_CodecShutdown();
}

void S_SetRawRestartObserver(void (*observer)()) { rawRestartObserver = observer; }

void S_Main_RestartRawSamples() {
  if (rawRestartObserver) rawRestartObserver();
  if (!s_mixer.started) return;
  // PaintRaw stops at this mark: with end 5000 and a sound clock of 3000, frames 3000 to 4999
  // leave the queue.
  s_raw.end = s_mixer.soundTime;
  // What was mixed ahead still holds the dropped samples: the next update
  // paints again even when the clock has not moved.
  s_mixer.lastClock = -1;
}
