// The test client: a peer built on the engine's message and channel code.
// It writes connectionless requests and sequenced client messages the way a
// client does, and reads the server's answers with parsers of its own (from
// the answer forms of the protocol, not from the server's writers).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "network/net.h"

namespace xorm_test {

using Bytes = std::vector<byte>;
using InfoPairs = std::vector<std::pair<std::string, std::string>>;

// Four 0xFF bytes and the text.
Bytes OutOfBand(const std::string &text);
// A "connect" request as clients send it: the text (which starts with
// "connect ") compressed from byte 12 on.
Bytes CompressedConnect(const std::string &text);

// The pairs of an info string in their order; empty for a malformed one.
InfoPairs ParseInfo(const std::string &info);

struct StatusPlayer {
  int score;
  int ping;
  std::string name;
};
struct StatusAnswer {
  InfoPairs info;
  std::vector<StatusPlayer> players;
};

// The answers; false when the packet is not of that form.
bool ParseStatusResponse(const Bytes &packet, StatusAnswer *out);
bool ParseInfoResponse(const Bytes &packet, InfoPairs *out);
bool ParsePrint(const Bytes &packet, std::string *text);

// The client's end of a sequenced channel. Its packets go out through the
// engine's channel to the server's loopback queue, from where Packet()
// takes them; the caller hands them to the server under any sender address.
class TestClient {
 public:
  TestClient(int qport, int challenge, bool legacy);

  // A client message: serverId, messageAcknowledge and reliableAcknowledge
  // (bit-stream 32-bit values), then body as bytes; for a legacy channel the
  // payload is encoded from byte 12 with the server command of
  // reliableAcknowledge as key text.
  Bytes Packet(int serverId, int messageAck, int reliableAck, const Bytes &body);
  // The same for a whole message written by the caller (the three numbers
  // it begins with given again for the legacy key).
  Bytes Send(Bytes message, int serverId, int messageAck, int reliableAck);
  // Reads a server packet through the channel (and, legacy, decodes it with
  // the client command it acknowledges): the payload, or empty when the
  // channel did not complete a message.
  Bytes Receive(const Bytes &packet);

  netchannel_t chan;
  int challenge;
  char clientCommands[64][1024] = {};  // the client commands it sent
  char serverCommands[64][1024] = {};  // the server commands it received
};

// Every packet waiting in a loopback queue, oldest first.
std::vector<Bytes> TakeLoopback(netSide_t side);

}  // namespace xorm_test
