/*
 * Builds a demo's byte stream in memory and splits such a stream back into records. A record is a
 * sequence and a length, both 32-bit and low byte first, followed by the data. Message and
 * CutShort hand over to Raw, which appends to one shared buffer, so the order of calls is the
 * order in the stream.
 */
#include "support/demo_writer.h"

#include <cstring>

namespace xorm_test {
namespace {

void PutLong(std::string &out, int32_t value) {
  uint32_t v = uint32_t(value);
  for (int i = 0; i < 4; i++) out.push_back(char(v >> (8 * i)));
}

// Needs four bytes from `at` on. The byte cast stops a char such as 0xFF from widening to a
// negative number and setting the higher bits.
int32_t GetLong(const std::string &in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= uint32_t(byte(in[at + i])) << (8 * i);
  return int32_t(v);
}

}  // namespace

std::string DemoFileName(const std::string &name, int protocol) {
  return "demos/" + name + ".dm_" + std::to_string(protocol);
}

DemoWriter &DemoWriter::Message(int32_t sequence, ServerMessage &message) {
  std::string data = message.Bytes();
  return Raw(sequence, int32_t(data.size()), data);
}

DemoWriter &DemoWriter::Raw(int32_t sequence, int32_t length, const std::string &data) {
  PutLong(bytes_, sequence);
  PutLong(bytes_, length);
  bytes_ += data;
  return *this;
}

DemoWriter &DemoWriter::CutShort(int32_t sequence, ServerMessage &message, int missing) {
  std::string data = message.Bytes();
  // `missing` must not exceed the message size, as the subtraction is unsigned and would wrap.
  return Raw(sequence, int32_t(data.size()), data.substr(0, data.size() - size_t(missing)));
}

std::vector<DemoRecord> ReadDemoRecords(const std::string &bytes, bool *complete) {
  std::vector<DemoRecord> records;
  size_t at = 0;
  if (complete) *complete = false;
  while (at + 8 <= bytes.size()) {
    DemoRecord r;
    r.sequence = GetLong(bytes, at);
    r.length = GetLong(bytes, at + 4);
    at += 8;
    if (r.length == kDemoEndMarker) {
      records.push_back(r);
      if (complete) *complete = r.sequence == kDemoEndMarker && at == bytes.size();
      break;
    }
    // A bad or overlong length ends the reading here: the partial record is dropped and complete
    // stays false.
    if (r.length < 0 || at + size_t(r.length) > bytes.size()) break;
    r.data = bytes.substr(at, size_t(r.length));
    at += size_t(r.length);
    records.push_back(r);
  }
  return records;
}

int FirstOpOf(const DemoRecord &record) {
  static byte area[MAX_MSGLEN];
  msg_t msg;
  MSG_Attach(&msg, area, sizeof(area));
  size_t length = record.data.size() < sizeof(area) ? record.data.size() : sizeof(area);
  memcpy(area, record.data.data(), length);
  msg.size = int(length);
  MSG_Rewind(&msg);
  MSG_GetInt32(&msg);
  return MSG_GetUint8(&msg);
}

}  // namespace xorm_test
