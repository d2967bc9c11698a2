// Builds demo files for the client tests: records holding messages of the
// server-message builder, the end marker, a last record cut short, records
// with any length field, and names with any protocol number; and reads
// recorded files back into their records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/server_message.h"

namespace xorm_test {

inline constexpr int32_t kDemoEndMarker = -1;

// "demos/<name>.dm_<protocol>".
std::string DemoFileName(const std::string &name, int protocol);

class DemoWriter {
 public:
  // A record holding the message as it reads (its cut included).
  DemoWriter &Message(int32_t sequence, ServerMessage &message);
  // A record with this length field followed by exactly these bytes.
  DemoWriter &Raw(int32_t sequence, int32_t length, const std::string &data);
  // A record of the message whose data stops `missing` bytes short of the
  // length it announces; nothing can follow it.
  DemoWriter &CutShort(int32_t sequence, ServerMessage &message, int missing);
  // The end record: sequence and length -1.
  DemoWriter &End() { return Raw(kDemoEndMarker, kDemoEndMarker, ""); }
  const std::string &Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

struct DemoRecord {
  int32_t sequence = 0;
  int32_t length = 0;
  std::string data;
};

// The records of a demo file up to and including the end record; complete
// tells whether the file ended with one and nothing was cut.
std::vector<DemoRecord> ReadDemoRecords(const std::string &bytes, bool *complete = nullptr);
// The first op of a record's message (behind the reliable acknowledge).
int FirstOpOf(const DemoRecord &record);

}  // namespace xorm_test
