/*
 * Assembles a server message in data_ through chained calls, whose order is the order of the
 * fields in the message. The constructor writes the reliable acknowledge, so it precedes every op,
 * and the larger writers are composed from the raw ones. A cut does not stop the writing: Read and
 * Bytes apply it when the message is taken out. ParseServerBytes goes the other way and feeds
 * plain bytes to the client's parser.
 */
#include "support/server_message.h"

#include <cstring>

#include "client/cl_local.h"

namespace xorm_test {

ServerMessage::ServerMessage(int reliableAcknowledge) {
  MSG_Attach(&msg_, data_, sizeof(data_));
  MSG_PutInt32(&msg_, reliableAcknowledge);
}

ServerMessage &ServerMessage::Byte(int value) {
  MSG_PutUint8(&msg_, value);
  return *this;
}
ServerMessage &ServerMessage::Short(int value) {
  MSG_PutInt16(&msg_, value);
  return *this;
}
ServerMessage &ServerMessage::Long(int value) {
  MSG_PutInt32(&msg_, value);
  return *this;
}
ServerMessage &ServerMessage::Bits(int value, int bits) {
  MSG_WriteBits(&msg_, value, bits);
  return *this;
}
ServerMessage &ServerMessage::String(const char *text) {
  MSG_WriteString(&msg_, text);
  return *this;
}
ServerMessage &ServerMessage::BigString(const char *text) {
  MSG_WriteBigString(&msg_, text);
  return *this;
}

ServerMessage &ServerMessage::Command(int sequence, const char *text) {
  return Op(svc_serverCommand).Long(sequence).String(text);
}

ServerMessage &ServerMessage::Gamestate(int commandSequence,
                                        const std::map<int, std::string> &configstrings,
                                        const std::vector<entityState_t> &baselines, int clientNum,
                                        int checksumFeed) {
  Op(svc_gamestate).Long(commandSequence);
  for (const auto &[index, text] : configstrings)
    Op(svc_configstring).Short(index).BigString(text.c_str());
  static const entityState_t nothing = {};
  for (const entityState_t &baseline : baselines) {
    Op(svc_baseline);
    MSG_WriteDeltaEntity(&msg_, &nothing, &baseline, 1);
  }
  // This end op closes only the list of configstrings and baselines; the client number and
  // checksum feed come after it.
  return End().Long(clientNum).Long(checksumFeed);
}

// Merges two lists sorted by number. With from 3, 5 and to 5, 9, entity 3 is written as removed
// (null target), 5 as a delta from its old state, and 9 as new, coded from its baseline or from
// zeros if it has none.
ServerMessage &ServerMessage::EntityList(const std::vector<entityState_t> &from,
                                         const std::vector<entityState_t> &to,
                                         const std::map<int, entityState_t> &baselines) {
  static const entityState_t nothing = {};
  size_t i = 0, j = 0;
  while (i < from.size() || j < to.size()) {
    // 9999 marks a list that has run out and must stay above every entity number, so the other
    // list's entries are still taken.
    int oldNum = i < from.size() ? from[i].number : 9999;
    int newNum = j < to.size() ? to[j].number : 9999;
    if (oldNum == newNum) {
      MSG_WriteDeltaEntity(&msg_, &from[i++], &to[j++], 0);
    } else if (newNum < oldNum) {
      auto base = baselines.find(newNum);
      MSG_WriteDeltaEntity(&msg_, base == baselines.end() ? &nothing : &base->second, &to[j++], 1);
    } else {
      MSG_WriteDeltaEntity(&msg_, &from[i++], nullptr, 1);
    }
  }
  return Bits(ENTITYNUM_NONE, GENTITYNUM_BITS);
}

// The delta byte comes from now.deltaFrom and the coding from base, with no check that the two
// agree; the caller must match them.
ServerMessage &ServerMessage::Snapshot(const SnapshotContent &now, const SnapshotContent *base,
                                       const std::map<int, entityState_t> &baselines) {
  Op(svc_snapshot).Long(now.serverTime).Byte(now.deltaFrom).Byte(now.snapFlags);
  // The mask length travels in one byte, so the mask can have at most 255 bytes.
  Byte((int)now.areaMask.size());
  MSG_PutBytes(&msg_, now.areaMask.data(), (int)now.areaMask.size());
  MSG_PutPlayerStateDelta(&msg_, base ? &base->ps : nullptr, &now.ps);
  static const std::vector<entityState_t> none;
  return EntityList(base ? base->entities : none, now.entities, baselines);
}

ServerMessage &ServerMessage::Download(int block, int size, const std::string &chunk) {
  Op(svc_download).Short(block);
  // Only block 0 carries the total size; for later blocks the size argument is ignored.
  if (block == 0) Long(size);
  Short((int)chunk.size());
  MSG_PutBytes(&msg_, chunk.data(), (int)chunk.size());
  return *this;
}

ServerMessage &ServerMessage::Cut(int length) {
  // The shortest cut wins: Cut(40) followed by Cut(60) still stops at 40.
  if (length < cut_) cut_ = length;
  return *this;
}

msg_t *ServerMessage::Read() {
  // Reading works on a copy of the message state, so msg_ keeps its write position. The returned
  // pointer belongs to this object, and the next Read resets it.
  reader_ = msg_;
  if (reader_.size > reader_.maxsize) reader_.size = reader_.maxsize;
  if (reader_.size > cut_) reader_.size = cut_;
  MSG_Rewind(&reader_);
  return &reader_;
}

std::string ServerMessage::Bytes() const {
  int size = msg_.size > msg_.maxsize ? msg_.maxsize : msg_.size;
  if (size > cut_) size = cut_;
  return std::string((const char *)data_, (size_t)size);
}

void ParseServerBytes(const std::string &bytes) {
  static byte area[MAX_MSGLEN];
  msg_t msg;
  MSG_Attach(&msg, area, sizeof(area));
  // Input longer than MAX_MSGLEN is cut to fit the buffer.
  size_t length = bytes.size() < sizeof(area) ? bytes.size() : sizeof(area);
  memcpy(area, bytes.data(), length);
  msg.size = (int)length;
  MSG_Rewind(&msg);
  CL_ParseServerMessage(&msg);
}

}  // namespace xorm_test
