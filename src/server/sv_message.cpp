// Pieces every message to a client shares: the pending reliable commands
// and the frame record of what was sent when.
#include "server/sv_local.h"

void SV_WriteReliableCommands(serverClient_t *client, msg_t *msg) {
  for (int s = client->reliableAcknowledge + 1; s <= client->reliableSequence; ++s) {
    MSG_PutUint8(msg, svc_serverCommand);
    MSG_PutInt32(msg, s);
    MSG_WriteString(msg, client->reliableCommands[s & (MAX_RELIABLE_COMMANDS - 1)]);
  }
  client->reliableSent = client->reliableSequence;
}

void SV_TransmitClientMessage(msg_t *msg, serverClient_t *client) {
  clientFrame_t *frame = &client->frames[client->netchan.outSequence & (PACKET_BACKUP - 1)];
  frame->messageSize = msg->size;
  frame->messageSent = svs.snapshotSendTime;
  frame->messageAcked = 0;
  SV_Netchan_Transmit(client, msg);
}
