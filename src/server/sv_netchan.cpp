// The server's side of the channel: the end-of-message op, the queue of
// messages waiting behind fragments, rate pacing and the legacy payload
// encoding of protocol-68 clients.
#include <climits>
#include <cstring>

#include "server/sv_local.h"

namespace {

// Payload bytes before the first encoded one, per direction.
constexpr int SERVER_ENCODE_START = 4;   // lastClientCommand
constexpr int CLIENT_DECODE_START = 12;  // serverId, messageAcknowledge, reliableAcknowledge

// Bytes of the message that hold data (a bit-stream write that ended at the
// very end of the area counts one more).
int UsedBytes(const msg_t *msg) { return msg->size < msg->maxsize ? msg->size : msg->maxsize; }

void EncodeOutgoing(const serverClient_t *client, msg_t *msg, const char *keyText) {
  if (!client->compat) return;
  int key = client->challenge ^ client->netchan.outSequence;
  Netchan_LegacyWalk(msg->data, UsedBytes(msg), SERVER_ENCODE_START, key, keyText);
}

// Reads count 32-bit values at the read position in bit-stream mode and
// puts the read state back.
void PeekValues(msg_t *msg, int32_t *values, int count) {
  msg_t saved = *msg;
  msg->bitPos = msg->readPos * 8;
  MSG_SetBitStreamMode(msg);
  for (int i = 0; i < count; ++i) values[i] = MSG_GetInt32(msg);
  msg->readPos = saved.readPos;
  msg->bitPos = saved.bitPos;
  msg->outOfBand = saved.outOfBand;
}

void DecodeIncoming(const serverClient_t *client, msg_t *msg) {
  int32_t v[3];  // serverId, messageAcknowledge, reliableAcknowledge
  PeekValues(msg, v, 3);
  // The slot comes from the packet, so it is masked into the ring.
  const char *keyText = client->reliableCommands[v[2] & (MAX_RELIABLE_COMMANDS - 1)];
  int key = client->challenge ^ v[0] ^ v[1];
  int start = msg->readPos;
  if (start < 0 || start >= UsedBytes(msg)) return;
  Netchan_LegacyWalk(msg->data + start, UsedBytes(msg) - start, CLIENT_DECODE_START, key, keyText);
}

void Send(serverClient_t *client, const msg_t *msg) {
  Netchan_Transmit(&client->netchan, UsedBytes(msg), msg->data);
}

void Enqueue(serverClient_t *client, const msg_t *msg) {
  if (SV_SendQueueBytes(client) + int(sizeof(netchanBuffer_t)) > SEND_QUEUE_LIMIT) {
    Com_Print("SV_Netchan_Transmit: send queue overflow for %s\n", client->name);
    SV_FreeSendQueue(client);
    SV_DisconnectClient(client, "send queue overflow");
    return;
  }
  auto *entry = (netchanBuffer_t *)Z_Malloc(sizeof(netchanBuffer_t));
  msg_t whole = *msg;
  whole.size = UsedBytes(msg);
  MSG_Copy(&entry->msg, entry->msgBuffer, sizeof(entry->msgBuffer), &whole);
  if (client->compat)
    Orv_strncpyz(entry->lastClientCommandString, client->lastClientCommandString,
                 sizeof(entry->lastClientCommandString));
  entry->next = nullptr;
  if (client->netchan_end_queue)
    client->netchan_end_queue->next = entry;
  else
    client->netchan_start_queue = entry;
  client->netchan_end_queue = entry;
}

}  // namespace

void SV_Netchan_Transmit(serverClient_t *client, msg_t *msg) {
  MSG_PutUint8(msg, svc_EOF);
  if (client->netchan.unsentPending || client->netchan_start_queue) {
    Com_DevPrint("#462 SV_Netchan_Transmit: unsent fragments, stacked\n");
    Enqueue(client, msg);
    return;
  }
  EncodeOutgoing(client, msg, client->lastClientCommandString);
  Send(client, msg);
}

void SV_SendQueuedMessage(serverClient_t *client) {
  netchanBuffer_t *entry = client->netchan_start_queue;
  if (!entry) return;
  Com_DevPrint("#462 Netchan_TransmitNextFragment: popping a queued message for transmit\n");
  EncodeOutgoing(client, &entry->msg, entry->lastClientCommandString);
  Send(client, &entry->msg);
  client->netchan_start_queue = entry->next;
  if (client->netchan_start_queue) {
    Com_DevPrint("#462 Netchan_TransmitNextFragment: remaining queued message\n");
  } else {
    Com_DevPrint("#462 Netchan_TransmitNextFragment: emptied queue\n");
    client->netchan_end_queue = nullptr;
  }
  Z_Free(entry);
}

int SV_TransmitNextPiece(serverClient_t *client) {
  if (client->netchan.unsentPending) {
    Netchan_TransmitNextFragment(&client->netchan);
  } else if (client->netchan_start_queue) {
    SV_SendQueuedMessage(client);
  } else {
    return -1;
  }
  return SV_RateWaitTime(client);
}

void SV_FreeSendQueue(serverClient_t *client) {
  netchanBuffer_t *entry = client->netchan_start_queue;
  while (entry) {
    netchanBuffer_t *next = entry->next;
    Z_Free(entry);
    entry = next;
  }
  client->netchan_start_queue = nullptr;
  client->netchan_end_queue = nullptr;
}

int SV_SendQueueBytes(const serverClient_t *client) {
  int bytes = 0;
  for (const netchanBuffer_t *e = client->netchan_start_queue; e; e = e->next)
    bytes += int(sizeof(netchanBuffer_t));
  return bytes;
}

int SV_Netchan_Receive(serverClient_t *client, msg_t *msg) {
  if (!Netchan_ProcessPacket(&client->netchan, msg)) return 0;
  if (client->compat) DecodeIncoming(client, msg);
  return 1;
}

int SV_RateWaitTime(const serverClient_t *client) {
  if (client->rate == 0) return 0;
  // In double precision and bounded, so that a tiny timescale or a negative
  // rate means "no wait" and the conversion stays defined.
  double bytesPerSecond = double(client->rate) * double(Cvar_FloatValue("timescale"));
  if (!(bytesPerSecond >= 1.0)) return 0;
  if (bytesPerSecond > double(INT_MAX)) bytesPerSecond = double(INT_MAX);
  int rate = int(bytesPerSecond);
  const netchannel_t &chan = client->netchan;
  int overhead = chan.remoteAddress.type == ADDR_IP6 ? UDPIP6_OVERHEAD : UDPIP_OVERHEAD;
  int64_t wait = (int64_t(overhead) + chan.lastSendSize) * 1000 / rate;
  int64_t elapsed = int64_t(NET_Milliseconds()) - chan.lastSendTime;
  int64_t left = wait - elapsed;
  return left > 0 ? int(left) : 0;
}

int SV_ClientSendWaitTime() {
  int best = -1;
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->state == CS_FREE) continue;
    int wait = SV_RateWaitTime(client);
    if (wait == 0) wait = SV_TransmitNextPiece(client);
    if (wait >= 0 && (best < 0 || wait < best)) best = wait;
  }
  return best;
}
