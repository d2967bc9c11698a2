// A scripted UDP peer for connection tests: a socket of its own on a
// loopback address and port (127.0.0.1, 127.0.0.2 for a stranger, or ::1),
// which records every datagram it receives and sends connectionless texts
// or raw bytes to the engine.
#pragma once

#include <string>
#include <vector>

#include "network/net.h"

namespace xorm_test {

struct PeerDatagram {
  std::vector<byte> bytes;
  int fromPort = 0;
};

class ScriptedPeer {
 public:
  // Binds host ("127.0.0.1", "127.0.0.2", "::1") and port; ok() tells
  // whether that worked.
  ScriptedPeer(const std::string &host, int port);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer &) = delete;
  ScriptedPeer &operator=(const ScriptedPeer &) = delete;

  bool ok() const { return fd_ >= 0; }
  // The peer's own address, as the engine sees a sender.
  netaddress_t address() const { return address_; }
  // Four 0xFF bytes and the text.
  void SendText(const netaddress_t &to, const std::string &text) const;
  void SendBytes(const netaddress_t &to, const std::vector<byte> &bytes) const;
  // Waits up to waitMs for each of the first `count` datagrams, then takes
  // every datagram that is waiting; all of them stay recorded in received().
  std::vector<PeerDatagram> Take(int waitMs, size_t count = 1);
  const std::vector<PeerDatagram> &received() const { return received_; }

 private:
  int fd_ = -1;
  netaddress_t address_{};
  std::vector<PeerDatagram> received_;
};

// The text of a connectionless datagram (after its four 0xFF bytes), "" for
// any other.
std::string ConnectionlessText(const std::vector<byte> &bytes);
// The request of a compressed "connect" datagram, decompressed: the text
// after the four 0xFF bytes, "" when the datagram is no such request.
std::string ConnectRequestText(const std::vector<byte> &bytes);

}  // namespace xorm_test
