/*
 * Plays the far end of a connection over one bound UDP socket. A failed constructor leaves fd_ at
 * -1 and Take then returns nothing, so callers check ok() first. Take hands out each datagram and
 * also appends it to received_; the two free functions at the end turn such bytes back into text.
 */
#include "support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "network/huffman.h"
#include "network/msg.h"
#include "support/test_client.h"

namespace xorm_test {

namespace {

// The port is copied unswapped because netaddress_t holds it in network byte order, as the
// constructor stores it.
socklen_t ToSockaddr(const netaddress_t &a, sockaddr_storage *out) {
  memset(out, 0, sizeof(*out));
  if (a.type == ADDR_IP6) {
    auto *s = (sockaddr_in6 *)out;
    s->sin6_family = AF_INET6;
    memcpy(&s->sin6_addr, a.ip, 16);
    s->sin6_port = a.port;
    return sizeof(*s);
  }
  auto *s = (sockaddr_in *)out;
  s->sin_family = AF_INET;
  memcpy(&s->sin_addr, a.ip, 4);
  s->sin_port = a.port;
  return sizeof(*s);
}

}  // namespace

ScriptedPeer::ScriptedPeer(const std::string &host, int port) {
  bool six = host.find(':') != std::string::npos;
  address_.type = six ? ADDR_IP6 : ADDR_IP4;
  // Only numeric addresses give 1 here, so a name such as "localhost" leaves the peer without a
  // socket.
  if (inet_pton(six ? AF_INET6 : AF_INET, host.c_str(), address_.ip) != 1) return;
  address_.port = htons(uint16_t(port));
  fd_ = socket(six ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return;
  sockaddr_storage area;
  socklen_t length = ToSockaddr(address_, &area);
  if (bind(fd_, (sockaddr *)&area, length) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

ScriptedPeer::~ScriptedPeer() {
  if (fd_ >= 0) close(fd_);
}

void ScriptedPeer::SendBytes(const netaddress_t &to, const std::vector<byte> &bytes) const {
  sockaddr_storage area;
  socklen_t length = ToSockaddr(to, &area);
  sendto(fd_, bytes.data(), bytes.size(), 0, (sockaddr *)&area, length);
}

void ScriptedPeer::SendText(const netaddress_t &to, const std::string &text) const {
  SendBytes(to, OutOfBand(text));
}

std::vector<PeerDatagram> ScriptedPeer::Take(int waitMs, size_t count) {
  std::vector<PeerDatagram> taken;
  pollfd p = {fd_, POLLIN, 0};
  // Until count datagrams are in, each poll may wait waitMs; after that the timeout is 0 and the
  // loop only drains the queue. With count 2, the third poll returns at once.
  while (fd_ >= 0 && poll(&p, 1, taken.size() < count ? waitMs : 0) > 0) {
    byte area[4096];
    sockaddr_storage from;
    socklen_t fromLength = sizeof(from);
    ssize_t n = recvfrom(fd_, area, sizeof(area), 0, (sockaddr *)&from, &fromLength);
    if (n < 0) break;
    PeerDatagram d;
    d.bytes.assign(area, area + n);
    d.fromPort = ntohs(from.ss_family == AF_INET6 ? ((sockaddr_in6 *)&from)->sin6_port
                                                  : ((sockaddr_in *)&from)->sin_port);
    taken.push_back(d);
    received_.push_back(d);
  }
  return taken;
}

std::string ConnectionlessText(const std::vector<byte> &bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xFF || bytes[2] != 0xFF ||
      bytes[3] != 0xFF)
    return "";
  return std::string(bytes.begin() + 4, bytes.end());
}

std::string ConnectRequestText(const std::vector<byte> &bytes) {
  if (ConnectionlessText(bytes).rfind("connect ", 0) != 0) return "";
  std::vector<byte> area(bytes);
  // Leaves room for the text to grow when it is decompressed in place.
  area.resize(4096);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  msg.size = int(bytes.size());
  // Offset 12 is the 4 marker bytes plus the 8 characters of "connect ", which travel
  // uncompressed; that is why the check above can read them first.
  Huff_DecompressMessage(&msg, 12);
  return std::string((const char *)area.data() + 4,
                     strnlen((const char *)area.data() + 4, size_t(msg.size - 4)));
}

}  // namespace xorm_test
