// The test client's requests, parsers and channel end.
#include "support/test_client.h"

#include <cstring>

#include "core/cvar.h"
#include "network/huffman.h"

namespace xorm_test {

namespace {

constexpr char kMarker[4] = {'\xff', '\xff', '\xff', '\xff'};

// The text after the marker when the packet is connectionless.
bool TextOf(const Bytes &packet, std::string *text) {
  // The size test comes first so that memcmp never reads past a short packet. A packet of exactly
  // four marker bytes passes and gives an empty text.
  if (packet.size() < 4 || memcmp(packet.data(), kMarker, 4) != 0) return false;
  text->assign(packet.begin() + 4, packet.end());
  return true;
}

// The text after "<word>\n".
bool Body(const Bytes &packet, const std::string &word, std::string *body) {
  std::string text;
  // The newline is part of the comparison, so "print" does not accept a text starting "printer". A
  // text shorter than the word and its newline compares unequal, which keeps the substr below
  // within range.
  if (!TextOf(packet, &text) || text.compare(0, word.size() + 1, word + "\n") != 0) return false;
  *body = text.substr(word.size() + 1);
  return true;
}

// One player line: "<score> <ping> \"<name>\"".
bool ParsePlayer(const std::string &line, StatusPlayer *out) {
  size_t quote = line.find('"');
  // The size test rejects a line whose only quote is its last character, where one quote would
  // serve as both opening and closing and the name's length would wrap below zero.
  if (quote == std::string::npos || line.size() < quote + 2 || line.back() != '"') return false;
  int score, ping;
  char tail;
  // The space before %c skips blanks, so tail is the first character after the ping and has to be
  // the opening quote. For 5 40 "Al" the quote is at 5 and the size is 9, so the name has 9 - 5 -
  // 2 = 2 characters.
  if (sscanf(line.c_str(), "%d %d %c", &score, &ping, &tail) != 3 || tail != '"') return false;
  *out = {score, ping, line.substr(quote + 1, line.size() - quote - 2)};
  return true;
}

}  // namespace

Bytes OutOfBand(const std::string &text) {
  Bytes out(kMarker, kMarker + 4);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

Bytes CompressedConnect(const std::string &text) {
  Bytes area(MAX_MSGLEN);
  memset(area.data(), 0xFF, 4);
  memcpy(area.data() + 4, text.data(), text.size());
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  // The bytes were copied in directly, so the size is set by hand before compressing. Offset 12 is
  // the 4 marker bytes plus the 8 characters of "connect ", which stay readable.
  msg.size = 4 + int(text.size());
  Huff_CompressMessage(&msg, 12);
  area.resize(size_t(msg.size));
  return area;
}

InfoPairs ParseInfo(const std::string &info) {
  InfoPairs pairs;
  size_t at = 0;
  while (at < info.size()) {
    // Only the first character can fail here, because later rounds start on a backslash that find
    // returned. For \a\1\b\2 the first round finds keyEnd 2 and valueEnd 4, stores (a, 1) and goes
    // on from 4.
    if (info[at] != '\\') return {};
    size_t keyEnd = info.find('\\', at + 1);
    if (keyEnd == std::string::npos) return {};
    size_t valueEnd = info.find('\\', keyEnd + 1);
    if (valueEnd == std::string::npos) valueEnd = info.size();
    pairs.emplace_back(info.substr(at + 1, keyEnd - at - 1),
                       info.substr(keyEnd + 1, valueEnd - keyEnd - 1));
    at = valueEnd;
  }
  return pairs;
}

bool ParseStatusResponse(const Bytes &packet, StatusAnswer *out) {
  std::string body;
  if (!Body(packet, "statusResponse", &body)) return false;
  size_t end = body.find('\n');
  if (end == std::string::npos) return false;
  // A malformed info string leaves the pairs empty but does not make the answer fail. From here on
  // a false return can leave out partly filled.
  out->info = ParseInfo(body.substr(0, end));
  out->players.clear();
  std::string rest = body.substr(end + 1);
  while (!rest.empty()) {
    size_t lineEnd = rest.find('\n');
    if (lineEnd == std::string::npos) return false;  // every line ends in "\n"
    StatusPlayer player;
    if (!ParsePlayer(rest.substr(0, lineEnd), &player)) return false;
    out->players.push_back(player);
    rest.erase(0, lineEnd + 1);
  }
  return true;
}

bool ParseInfoResponse(const Bytes &packet, InfoPairs *out) {
  std::string body;
  if (!Body(packet, "infoResponse", &body)) return false;
  *out = ParseInfo(body);
  return true;
}

bool ParsePrint(const Bytes &packet, std::string *text) { return Body(packet, "print", text); }

TestClient::TestClient(int qport, int challenge, bool legacy) : challenge(challenge) {
  Cvar_Get("net_qport", "0", 0);
  Cvar_SetString("net_qport", std::to_string(qport).c_str());  // the channel header's qport
  netaddress_t server{};
  // The loopback type sends transmitted packets to the in-process queue that Send empties.
  server.type = ADDR_LOOPBACK;
  Netchan_Open(NS_CLIENT, &chan, &server, qport, challenge, legacy);
}

Bytes TestClient::Packet(int serverId, int messageAck, int reliableAck, const Bytes &body) {
  byte area[MAX_MSGLEN];
  msg_t msg;
  MSG_Attach(&msg, area, sizeof(area));
  MSG_PutInt32(&msg, serverId);
  MSG_PutInt32(&msg, messageAck);
  MSG_PutInt32(&msg, reliableAck);
  MSG_PutBytes(&msg, body.data(), int(body.size()));
  return Send(Bytes(area, area + msg.size), serverId, messageAck, reliableAck);
}

Bytes TestClient::Send(Bytes message, int serverId, int messageAck, int reliableAck) {
  // The encoding works in place on this function's own copy and has to come before the transmit,
  // which takes the finished bytes. The key text repeats every 64 commands: reliableAck 70 uses
  // slot 6.
  if (chan.legacyMode)
    Netchan_LegacyWalk(message.data(), int(message.size()), 12, challenge ^ serverId ^ messageAck,
                       serverCommands[reliableAck & 63]);
  Netchan_Transmit(&chan, int(message.size()), message.data());
  // This empties the whole queue, and only the newest packet is returned; older ones still waiting
  // there are dropped.
  std::vector<Bytes> sent = TakeLoopback(NS_SERVER);
  return sent.empty() ? Bytes() : sent.back();
}

Bytes TestClient::Receive(const Bytes &packet) {
  Bytes area(MAX_MSGLEN + MSG_RECEIVE_SPARE);
  memcpy(area.data(), packet.data(), packet.size());
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  msg.size = int(packet.size());
  if (!Netchan_ProcessPacket(&chan, &msg)) return {};
  // The sequence is little-endian with the top bit masked off: bytes 05 00 00 80 give 5.
  int sequence = int(area[0] | area[1] << 8 | area[2] << 16 | uint32_t(area[3] & 0x7F) << 24);
  if (chan.legacyMode) {
    // The acknowledge number picks the key text, so it is read before decoding. Reading through a
    // copy leaves msg.readPos at the payload's start, and bitPos counts bits, hence the factor 8.
    msg_t peek = msg;
    peek.bitPos = msg.readPos * 8;
    MSG_SetBitStreamMode(&peek);
    int acknowledge = MSG_GetInt32(&peek);
    Netchan_LegacyWalk(area.data() + msg.readPos, msg.size - msg.readPos, 4, challenge ^ sequence,
                       clientCommands[acknowledge & 63]);
  }
  return Bytes(area.begin() + msg.readPos, area.begin() + msg.size);
}

std::vector<Bytes> TakeLoopback(netSide_t side) {
  std::vector<Bytes> out;
  byte area[MAX_MSGLEN];
  for (;;) {
    // Each round attaches a fresh message, so the size of the previous packet does not carry over.
    msg_t msg;
    MSG_Attach(&msg, area, sizeof(area));
    netaddress_t from;
    if (!NET_GetLoopbackPacket(side, &from, &msg)) return out;
    out.emplace_back(area, area + msg.size);
  }
}

}  // namespace xorm_test
