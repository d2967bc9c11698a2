// The client's side of the channel: the ring of reliable commands to the
// server, forwarding unknown console commands, and closing, encoding and
// decoding the messages that pass the channel.
#include <cstring>

#include "client/cl_local.h"

namespace {

constexpr int kRingMask = MAX_RELIABLE_COMMANDS - 1;
constexpr int kOpClientEOF = 5;
constexpr int kClientKeyOffset = 12;  // serverId, message and command acks
constexpr int kServerKeyOffset = 4;   // the acknowledged client command

// Reads count 32-bit values of the bit stream from byte offset `at`, and
// puts the read state back as it was.
void PeekWords(msg_t *msg, int at, int32_t *out, int count) {
  int readPos = msg->readPos, bitPos = msg->bitPos, outOfBand = msg->outOfBand;
  msg->readPos = at;
  msg->bitPos = at * 8;
  MSG_SetBitStreamMode(msg);
  for (int i = 0; i < count; i++) out[i] = MSG_GetBits(msg, 32);
  msg->readPos = readPos;
  msg->bitPos = bitPos;
  msg->outOfBand = outOfBand;
}

void EncodeLegacy(msg_t *msg) {
  int32_t words[3];  // serverId, message acknowledge, command acknowledge
  PeekWords(msg, 0, words, 3);
  int key = words[0] ^ words[1] ^ clc.challenge;
  const char *text = clc.serverCommands[words[2] & kRingMask];
  Netchan_LegacyWalk(msg->data, msg->size, kClientKeyOffset, key, text);
}

void DecodeLegacy(msg_t *msg) {
  int header = msg->readPos;
  if (msg->size - header <= kServerKeyOffset) return;
  int32_t acknowledge;
  PeekWords(msg, header, &acknowledge, 1);
  int key = clc.challenge ^ CL_FirstWord(msg->data);
  const char *text = clc.reliableCommands[acknowledge & kRingMask];
  Netchan_LegacyWalk(msg->data + header, msg->size - header, kServerKeyOffset, key, text);
}

}  // namespace

int32_t CL_FirstWord(const byte *data) {
  return int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                 uint32_t(data[3]) << 24);
}

void CL_QueueReliable(const char *text, int permissive) {
  if (clc.serverAddress.type == ADDR_BAD) return;
  int pending = clc.reliableSequence - clc.reliableAcknowledge;
  bool full = permissive ? pending > MAX_RELIABLE_COMMANDS : pending >= MAX_RELIABLE_COMMANDS;
  if (full) {
    if (errorEntered) return;
    Com_Raise(ERROR_DROP, "Client command overflow");
  }
  clc.reliableSequence++;
  char *slot = clc.reliableCommands[clc.reliableSequence & kRingMask];
  Orv_strncpyz(slot, text, MAX_STRING_CHARS);
}

void CL_ForwardUnknownCommand(const char *text) {
  const char *word = Cmd_ArgAt(0);
  if (word[0] == '-' || !Orv_stricmp(word, "userinfo")) return;
  if (word[0] == '+' || clc.demoplaying || cls.state < CLS_CONNECTED) {
    Com_Print("Unknown command \"%s^7\"\n", word);
    return;
  }
  CL_QueueReliable(Cmd_ArgCount() > 1 ? text : word, 0);
}

void CL_Netchan_Transmit(netchannel_t *chan, msg_t *msg) {
  MSG_PutUint8(msg, kOpClientEOF);
  if (msg->overflowed) {
    // Leaving the server must not try to send through this message again.
    if (cls.state >= CLS_CONNECTED && cls.state != CLS_CINEMATIC) cls.state = CLS_CONNECTING;
    Com_Raise(ERROR_DROP, "%s: message overflowed", "CL_Netchan_Transmit");
  }
  // A write that ended exactly at the end counts one byte that holds no bits.
  if (msg->size > msg->maxsize) msg->size = msg->maxsize;
  if (chan->legacyMode && msg->size > kClientKeyOffset) EncodeLegacy(msg);
  Netchan_Transmit(chan, msg->size, msg->data);
  while (chan->unsentPending) {
    Netchan_TransmitNextFragment(chan);
    Com_DevPrint("^3%s: unsent fragments\n", "CL_Netchan_Transmit");
  }
}

int CL_Netchan_Receive(netchannel_t *chan, msg_t *msg) {
  if (!Netchan_ProcessPacket(chan, msg)) return 0;
  if (chan->legacyMode) DecodeLegacy(msg);
  return 1;
}
