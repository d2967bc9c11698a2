// A sound back end for client tests: all 20 slots filled, each appending
// its slot number and arguments to a log. Installed as the sound system's
// mixer start, so S_Startup fills the table with it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sound/sound.h"

namespace xorm_test {

struct SoundCall {
  int slot;
  std::string args;
};

class RecordingSound {
 public:
  RecordingSound();
  ~RecordingSound();
  RecordingSound(const RecordingSound &) = delete;
  RecordingSound &operator=(const RecordingSound &) = delete;

  // The back end refuses to start (as one without an audio device).
  void SetFailing(bool failing) { failing_ = failing; }
  // What slot 16 returns for any name.
  void SetSoundHandle(sfxHandle_t handle) { handle_ = handle; }

  // Runs on the filled table at each start (a test puts its own slots in).
  std::function<void(soundBackendOps_t *ops)> adjust;

  const std::vector<SoundCall> &Calls() const { return calls_; }
  std::vector<int> Slots() const;
  void ClearLog() { calls_.clear(); }
  int starts() const { return starts_; }

  static RecordingSound *current() { return current_; }
  void Record(int slot, const std::string &args) { calls_.push_back({slot, args}); }
  sfxHandle_t handle() const { return handle_; }

 private:
  static int Start(soundBackendOps_t *ops);
  static inline RecordingSound *current_;
  std::vector<SoundCall> calls_;
  bool failing_ = false;
  sfxHandle_t handle_ = 1;
  int starts_ = 0;
};

}  // namespace xorm_test
