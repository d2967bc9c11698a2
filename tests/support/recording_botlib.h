// A bot-library export table for the server tests: each of the 134 slots
// records its slot number and arguments and answers a chosen word (an
// integer, or a float's bit pattern).
#pragma once

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "botlib/botlib.h"

namespace xorm_test {

struct BotLibCall {
  int slot;
  std::array<intptr_t, BOTLIB_MAX_ARGS> args;
};

class RecordingBotLib {
 public:
  static RecordingBotLib &Instance() {
    static RecordingBotLib library;
    return library;
  }

  // Clears the record; every slot answers answer from now on.
  void Reset(intptr_t answer = 0) {
    calls.clear();
    answer_ = answer;
  }
  void AnswerFloat(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    answer_ = intptr_t(bits);
  }

  botLibraryExports_t *Table() { return &table_; }

  std::vector<BotLibCall> calls;

 private:
  template <int Slot>
  static intptr_t Operation(const intptr_t *args) {
    BotLibCall call{Slot, {}};
    std::copy(args, args + BOTLIB_MAX_ARGS, call.args.begin());
    Instance().calls.push_back(call);
    return Instance().answer_;
  }

  template <size_t... Slots>
  static botLibraryExports_t Build(std::index_sequence<Slots...>) {
    return botLibraryExports_t{{Operation<int(Slots)>...}};
  }

  RecordingBotLib() : table_(Build(std::make_index_sequence<BOTLIB_EXPORT_SLOTS>{})) {}

  botLibraryExports_t table_;
  intptr_t answer_ = 0;
};

}  // namespace xorm_test
