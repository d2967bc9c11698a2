// The test client's download side: reads the server's download messages
// the way a client does (the file size only in the first block of a
// download, a size of -1 with a text for a refusal).
#pragma once

#include <string>

#include "network/net.h"
#include "support/test_client.h"

namespace xorm_test {

struct DownloadMessage {
  int lastClientCommand = 0;
  int block = 0;        // as the wire carries it: 16 bits
  int fileSize = -2;    // only in the first block; -1 for a refusal
  std::string refusal;  // the refusal's text
  Bytes data;           // the block's bytes; empty for the end block
};

// Parses one download message; false when it is not one. firstBlock tells
// whether the client still waits for the download's first block.
inline bool ParseDownloadMessage(const Bytes &payload, bool firstBlock, DownloadMessage *out) {
  Bytes area(payload);
  area.resize(payload.size() + 16);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  msg.size = int(payload.size());
  *out = {};
  out->lastClientCommand = MSG_GetInt32(&msg);
  if (MSG_GetUint8(&msg) != 6) return false;  // svc_download
  out->block = MSG_GetInt16(&msg) & 0xFFFF;
  if (out->block == 0 && firstBlock) {
    out->fileSize = MSG_GetInt32(&msg);
    if (out->fileSize == -1) {
      out->refusal = MSG_GetString(&msg);
      return MSG_GetUint8(&msg) == 8;
    }
  }
  int size = MSG_GetInt16(&msg);
  if (size < 0 || size > 1024) return false;
  out->data.resize(size_t(size));
  if (size) MSG_GetBytes(&msg, out->data.data(), size);
  return MSG_GetUint8(&msg) == 8 && msg.readPos <= msg.size;
}

}  // namespace xorm_test
