// The send path all packets share: loopback queues between the client and
// the server of this process, the artificial delay queue, and the
// connectionless packets.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "network/huffman.h"
#include "network/net_local.h"

namespace {

// NET_Send picks the path of each packet: bad and bot addresses are dropped, loopback packets go
// into the other side's queue, and the rest go to Sys_SendPacket at once or after a delay.
// Loopback packets wait until NET_GetLoopbackPacket takes them, directly or through
// NET_DeliverLoopback. Delayed packets leave only when NET_FlushDelayedPackets is called, so it
// has to run regularly. The connectionless senders put four 0xFF bytes in front and then use
// NET_Send too.
struct loopbackSlot_t {
  byte data[MAX_LOOPBACK_PACKET];
  int length;
};

// taken and sent are running counts, not slot numbers; the remainder by LOOPBACK_SLOTS gives the
// slot, and equal counts mean an empty queue.
struct loopbackQueue_t {
  loopbackSlot_t slots[LOOPBACK_SLOTS];
  int taken;
  int sent;
};

loopbackQueue_t loopbacks[2];

struct delayedPacket_t {
  delayedPacket_t *next;
  int length;
  byte *data;
  netaddress_t to;
  int sendTime;
};

delayedPacket_t *delayedHead;
// Both pointers are null when the list is empty; entries join at the tail and leave at the head.
delayedPacket_t *delayedTail;

void QueueLoopback(netSide_t side, int length, const void *data) {
  if (length < 0 || length > MAX_LOOPBACK_PACKET) return;  // no slot holds it
  // Queues are indexed by the receiver, so the client writes to the server's queue and the server
  // to the client's.
  loopbackQueue_t &q = loopbacks[side ^ 1];
  loopbackSlot_t &slot = q.slots[q.sent % LOOPBACK_SLOTS];
  // A full queue does not refuse a packet: the oldest slot is overwritten, and the reader makes up
  // for it.
  q.sent++;
  memcpy(slot.data, data, size_t(length));
  slot.length = length;
}

bool AllMarkers(int length, const void *data) {
  const byte *b = (const byte *)data;
  return length >= 4 && b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF;
}

void FreeDelayed(delayedPacket_t *entry) {
  Z_Free(entry->data);
  Z_Free(entry);
}

}  // namespace

void NET_Send(netSide_t side, int length, const void *data, const netaddress_t *to) {
  // Channel packets get their own line in net_chan.cpp, so only marked packets print here.
  if (Cvar_IntegerValue("showpackets") && AllMarkers(length, data))
    Com_Print("send packet %4i\n", length);
  if (to->type == ADDR_BAD || to->type == ADDR_BOT) return;
  if (to->type == ADDR_LOOPBACK) {
    QueueLoopback(side, length, data);
    return;
  }
  int delay = Cvar_IntegerValue(side == NS_CLIENT ? "cl_packetdelay" : "sv_packetdelay");
  if (delay > 0)
    NET_QueueDelayedPacket(length, data, to, delay);
  else
    Sys_SendPacket(length, data, to);
}

int NET_GetLoopbackPacket(netSide_t side, netaddress_t *from, msg_t *msg) {
  loopbackQueue_t &q = loopbacks[side];
  // Skips packets that were overwritten. If there were 16 slots, sent 20 and taken 0 would move
  // taken to 4, the oldest packet still held.
  if (q.sent - q.taken > LOOPBACK_SLOTS) q.taken = q.sent - LOOPBACK_SLOTS;
  if (q.taken == q.sent) return 0;
  const loopbackSlot_t &slot = q.slots[q.taken % LOOPBACK_SLOTS];
  q.taken++;
  // A packet larger than the message buffer is cut to fit.
  int length = slot.length < msg->maxsize ? slot.length : msg->maxsize;
  memcpy(msg->data, slot.data, size_t(length));
  msg->size = length;
  *from = {};
  from->type = ADDR_LOOPBACK;
  return 1;
}

void NET_DeliverLoopback(int queue, loopbackHandler_t handler) {
  byte area[MAX_MSGLEN + MSG_RECEIVE_SPARE];
  for (;;) {
    msg_t msg;
    MSG_Attach(&msg, area, sizeof(area));
    netaddress_t from;
    if (!NET_GetLoopbackPacket(netSide_t(queue), &from, &msg)) return;
    // The area is reused for the next packet, so msg is valid only during the call. Packets that
    // the handler adds to this same queue are delivered before the loop ends.
    handler(&from, &msg);
  }
}

void NET_QueueDelayedPacket(int length, const void *data, const netaddress_t *to, int delay) {
  if (length < 0) return;
  if (delay > 999) delay = 999;
  float timescale = Cvar_FloatValue("timescale");
  // A stopped or broken clock scale holds nothing back.
  float scaled = timescale > 0 ? float(delay) / timescale : 0.0f;
  // The bound keeps the conversion to int defined. A delay of 100 becomes 50 at timescale 2 and
  // 200 at 0.5, while a tiny timescale would run towards infinity.
  if (!std::isfinite(scaled) || scaled > 999000.0f) scaled = 999000.0f;
  auto *entry = (delayedPacket_t *)Z_Malloc(sizeof(delayedPacket_t));
  // An empty packet still gets one byte, so the allocation size is never 0.
  entry->data = (byte *)Z_Malloc(length > 0 ? length : 1);
  memcpy(entry->data, data, size_t(length));
  entry->length = length;
  entry->to = *to;
  entry->sendTime = NET_Milliseconds() + int(scaled);
  entry->next = nullptr;
  if (delayedTail)
    delayedTail->next = entry;
  else
    delayedHead = entry;
  delayedTail = entry;
}

void NET_FlushDelayedPackets() {
  int now = NET_Milliseconds();
  // The loop stops at the first packet not yet due, so sending order is kept even if a later
  // packet had a shorter delay. The test is strict: a packet due at 100 leaves at 101.
  while (delayedHead && delayedHead->sendTime < now) {
    delayedPacket_t *entry = delayedHead;
    delayedHead = entry->next;
    // Without this the next queued packet would be linked to an entry already freed.
    if (!delayedHead) delayedTail = nullptr;
    // Going past NET_Send keeps the packet from being delayed a second time.
    Sys_SendPacket(entry->length, entry->data, &entry->to);
    FreeDelayed(entry);
  }
}

void NET_SendConnectionless(netSide_t side, const netaddress_t *to, const char *fmt, ...) {
  char packet[MAX_PACKETLEN];
  memset(packet, 0xFF, 4);
  va_list args;
  va_start(args, fmt);
  vsnprintf(packet + 4, MAX_PACKETLEN - 4, fmt, args);
  va_end(args);
  // The length is taken from the text that fitted, without its terminator: "ok" is sent as 6
  // bytes.
  NET_Send(side, 4 + int(strlen(packet + 4)), packet, to);
}

void NET_SendOutOfBandCompressed(netSide_t side, const netaddress_t *to, const void *data,
                                 int length) {
  byte area[MAX_LOOPBACK_PACKET];
  // Four bytes of the area are reserved for the marker.
  if (length < 0 || length > MAX_LOOPBACK_PACKET - 4) {
    Com_Print("WARNING: NET_SendOutOfBandCompressed: length %i too long\n", length);
    return;
  }
  memset(area, 0xFF, 4);
  memcpy(area + 4, data, size_t(length));
  msg_t msg;
  MSG_Attach(&msg, area, sizeof(area));
  msg.size = length + 4;
  // The marker and "connect " stay plain.
  if (!Huff_CompressMessage(&msg, 12)) {
    Com_Print("WARNING: NET_SendOutOfBandCompressed: compressed packet too long\n");
    return;
  }
  NET_Send(side, msg.size, area, to);
}

void NET_ResetQueues() {
  memset(loopbacks, 0, sizeof(loopbacks));
  // Packets still waiting are freed without being sent.
  while (delayedHead) {
    delayedPacket_t *entry = delayedHead;
    delayedHead = entry->next;
    FreeDelayed(entry);
  }
  delayedTail = nullptr;
  NET_ResetChannelLimits();
}
