// The sequenced channel: packet headers with sequence, qport and checksum,
// fragments of 1300 bytes and their reassembly.
#include <cstring>

#include "core/core.h"
#include "network/net_local.h"

namespace {

// Netchan_Open prepares a channel, Netchan_Transmit sends a short message as one packet or stores
// a long one and sends its first fragment, and Netchan_TransmitNextFragment sends one more per
// call. The caller repeats that call until unsentPending clears, and only then may it transmit
// again. On the receiving end Netchan_ProcessPacket checks the header, discards old sequences and
// passes fragments to Reassemble; it returns 1 once msg holds a complete message. The top bit of
// the sequence word marks a fragment.
constexpr uint32_t FRAGMENT_BIT = 0x80000000u;

// One limit serves all channels together, so a message printed for one peer counts against the
// others.
netPrintLimit_t oversizeMessageLimit;

const char *SideName(netSide_t side) { return side == NS_CLIENT ? "client" : "server"; }

int32_t Checksum(int32_t challenge, int32_t sequence) {
  uint32_t c = uint32_t(challenge);
  // Unsigned arithmetic lets the product wrap. Challenge 5 and sequence 3 give 5 ^ 15 = 10; the
  // receiver must hold the same challenge to get the same value.
  return int32_t(c ^ (uint32_t(sequence) * c));
}

bool ShowDrops() {
  return Cvar_IntegerValue("showdrop") != 0 || Cvar_IntegerValue("showpackets") != 0;
}

// The field order must match the reads in Netchan_ProcessPacket. The checksum covers outSequence
// without the fragment bit, as the receiver strips that bit before checking, so the header has to
// be written before outSequence advances.
void WriteHeader(const netchannel_t *chan, msg_t *m, uint32_t sequenceWord) {
  MSG_PutInt32(m, int32_t(sequenceWord));
  if (chan->side == NS_CLIENT) MSG_PutInt16(m, Cvar_IntegerValue("net_qport"));
  if (!chan->legacyMode) MSG_PutInt32(m, Checksum(chan->challenge, chan->outSequence));
}

// Nothing is checked here; the two callers keep to at most FRAGMENT_SIZE bytes behind a header.
void AppendRaw(msg_t *m, const byte *data, int length) {
  memcpy(m->data + m->size, data, size_t(length));
  m->size += length;
}

void SendPacket(netchannel_t *chan, const msg_t *m) {
  NET_Send(chan->side, m->size, m->data, &chan->remoteAddress);
  chan->lastSendTime = NET_Milliseconds();
  chan->lastSendSize = m->size;
}

// Appends a fragment's bytes; 1 when it completed the message in msg.
int Reassemble(netchannel_t *chan, msg_t *msg, int sequence, int start, int length) {
  const char *peer = NET_AddressText(&chan->remoteAddress);
  // Only one message is assembled at a time: a fragment with another sequence throws away what was
  // collected.
  if (sequence != chan->fragmentSequence) {
    chan->fragmentSequence = sequence;
    chan->fragmentLength = 0;
  }
  // Fragments must arrive in order. With 1300 bytes collected, a repeat at 0 or a jump to 2600 is
  // ignored, while the fragment at 1300 can still arrive and continue the message.
  if (start != chan->fragmentLength) {
    if (ShowDrops()) Com_Print("%s:Dropped a message fragment\n", peer);
    return 0;
  }
  // The length comes from the packet, so it must fit both the assembly buffer and the bytes really
  // left in msg.
  if (length < 0 || start + length > MAX_MSGLEN || length > msg->size - msg->readPos) {
    if (ShowDrops()) Com_Print("%s:illegal fragment length\n", peer);
    return 0;
  }
  memcpy(chan->fragmentData + chan->fragmentLength, msg->data + msg->readPos, size_t(length));
  chan->fragmentLength += length;
  // A full fragment always means more follows, which is why 2600 bytes arrive as 1300, 1300 and 0.
  if (length == FRAGMENT_SIZE) return 0;
  // The message goes back into msg behind its 4-byte sequence.
  if (chan->fragmentLength + 4 > msg->maxsize) {
    if (NET_PrintAllowed(&oversizeMessageLimit))
      Com_Print("%s:fragmentLength %i > msg->maxsize\n", peer, chan->fragmentLength);
    return 0;
  }
  // The sequence is written low byte first and without the fragment bit. Any qport and checksum
  // are left out, so the payload starts at byte 4.
  for (int i = 0; i < 4; i++) msg->data[i] = byte(uint32_t(sequence) >> (8 * i));
  memcpy(msg->data + 4, chan->fragmentData, size_t(chan->fragmentLength));
  msg->size = chan->fragmentLength + 4;
  chan->fragmentLength = 0;
  msg->readPos = 4;
  // The bit position has to agree with readPos: 4 bytes are 32 bits.
  msg->bitPos = 32;
  // Advancing only on completion lets the earlier fragments, which share this sequence, pass the
  // out-of-order test.
  chan->inSequence = sequence;
  return 1;
}

}  // namespace

void Netchan_Startup(int qport) {
  Cvar_Get("showpackets", "0", CVAR_TRANSIENT);
  Cvar_Get("showdrop", "0", CVAR_TRANSIENT);
  char text[16];
  // The header carries the qport in 16 bits, so it is cut to match: 70000 becomes 4464.
  Com_sprintf(text, sizeof(text), "%i", qport & 0xFFFF);
  Cvar_Get("net_qport", text, CVAR_WRITEPROTECT);
}

void Netchan_Open(netSide_t side, netchannel_t *chan, const netaddress_t *address, int qport,
                  int challenge, int legacyMode) {
  memset(chan, 0, sizeof(*chan));
  chan->side = side;
  chan->remoteAddress = *address;
  chan->qport = qport;
  chan->challenge = challenge;
  chan->legacyMode = legacyMode;
  chan->inSequence = 0;
  // Starting at 1 lets the first packet pass the peer's test against an inSequence of 0.
  chan->outSequence = 1;
  // Decided once on opening; later changes to the interface list do not reach this channel.
  chan->onLan = NET_IsLanAddress(address);
}

void Netchan_TransmitNextFragment(netchannel_t *chan) {
  if (!chan->unsentPending) return;
  byte buffer[MAX_PACKETLEN];
  msg_t m;
  MSG_InitOutOfBand(&m, buffer, sizeof(buffer));
  WriteHeader(chan, &m, uint32_t(chan->outSequence) | FRAGMENT_BIT);
  // 3000 bytes go out as 1300, 1300 and 400. For exactly 1300 the second call finds nothing left
  // and sends length 0.
  int length = chan->unsentStart + FRAGMENT_SIZE <= chan->unsentSize
                   ? FRAGMENT_SIZE
                   : chan->unsentSize - chan->unsentStart;
  MSG_PutInt16(&m, chan->unsentStart);
  MSG_PutInt16(&m, length);
  AppendRaw(&m, chan->unsentData + chan->unsentStart, length);
  SendPacket(chan, &m);
  if (Cvar_IntegerValue("showpackets"))
    Com_Print("%s send %4i : s=%i fragment=%i,%i\n", SideName(chan->side), m.size,
              chan->outSequence, chan->unsentStart, length);
  chan->unsentStart += length;
  // A message that is a multiple of 1300 bytes ends with an empty fragment.
  if (chan->unsentStart == chan->unsentSize && length != FRAGMENT_SIZE) {
    // The sequence moves on only after the last fragment, so all fragments of a message carry the
    // same one.
    chan->outSequence++;
    chan->unsentPending = 0;
  }
}

void Netchan_Transmit(netchannel_t *chan, int length, const void *data) {
  if (length < 0 || length > MAX_MSGLEN)
    Com_Raise(ERROR_DROP, "Netchan_Transmit: length = %i", length);
  // A new message now would restart the pending one's offsets mid-stream.
  if (chan->unsentPending) Com_Raise(ERROR_DROP, "Netchan_Transmit: unsent fragments pending");
  chan->unsentStart = 0;
  // A message of exactly 1300 bytes already goes this way, because a full fragment cannot end a
  // message.
  if (length >= FRAGMENT_SIZE) {
    chan->unsentPending = 1;
    chan->unsentSize = length;
    // Later fragments are sent after this call returns, so the channel keeps its own copy of the
    // data.
    memcpy(chan->unsentData, data, size_t(length));
    Netchan_TransmitNextFragment(chan);
    return;
  }
  byte buffer[MAX_PACKETLEN];
  msg_t m;
  MSG_InitOutOfBand(&m, buffer, sizeof(buffer));
  WriteHeader(chan, &m, uint32_t(chan->outSequence));
  int sequence = chan->outSequence++;
  AppendRaw(&m, (const byte *)data, length);
  SendPacket(chan, &m);
  if (Cvar_IntegerValue("showpackets"))
    Com_Print("%s send %4i : s=%i ack=%i\n", SideName(chan->side), m.size, sequence,
              chan->inSequence);
}

int Netchan_ProcessPacket(netchannel_t *chan, msg_t *msg) {
  MSG_StartOutOfBandRead(msg);
  uint32_t word = uint32_t(MSG_GetInt32(msg));
  if (chan->side == NS_SERVER) MSG_GetInt16(msg);  // the qport found the channel
  bool fragment = (word & FRAGMENT_BIT) != 0;
  int sequence = int(word & ~FRAGMENT_BIT);
  // This comes before any change to the channel, so a packet with a wrong checksum leaves it as it
  // was.
  if (!chan->legacyMode && MSG_GetInt32(msg) != Checksum(chan->challenge, sequence)) return 0;
  int start = 0, length = 0;
  if (fragment) {
    start = MSG_GetInt16(msg);
    length = MSG_GetInt16(msg);
  }
  if (msg->readPos > msg->size) return 0;  // shorter than its header
  if (Cvar_IntegerValue("showpackets")) {
    if (fragment)
      Com_Print("%s recv %4i : s=%i fragment=%i,%i\n", SideName(chan->side), msg->size, sequence,
                start, length);
    else
      Com_Print("%s recv %4i : s=%i\n", SideName(chan->side), msg->size, sequence);
  }
  // Duplicates end here as well as late packets, since an equal sequence is refused.
  if (sequence <= chan->inSequence) {
    if (ShowDrops())
      Com_Print("%s:Out of order packet %i at %i\n", NET_AddressText(&chan->remoteAddress),
                sequence, chan->inSequence);
    return 0;
  }
  // Sequence 8 after 5 means 6 and 7 are missing, which gives 2.
  chan->droppedPackets = sequence - chan->inSequence - 1;
  if (chan->droppedPackets > 0 && ShowDrops())
    Com_Print("%s:Dropped %i packets at %i\n", NET_AddressText(&chan->remoteAddress),
              chan->droppedPackets, sequence);
  // Reassemble sets inSequence itself, and only when the message is complete.
  if (fragment) return Reassemble(chan, msg, sequence, start, length);
  chan->inSequence = sequence;
  return 1;
}

void NET_ResetChannelLimits() { oversizeMessageLimit = {}; }
