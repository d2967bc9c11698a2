// Stand-in server: the services start-up, the frame and map start rely on
// that belong to parts of the server not built yet. Each keeps its final
// signature and prints what the real one would print here (nothing).
#include "bytecode/vm.h"
#include "core/core.h"
#include "server/sv_local.h"

int serverGameMsec;

int SV_TimeToNextFrame() {
  const cvar_t *fps = Cvar_Find("sv_fps");
  return fps && fps->integer > 0 ? 1000 / fps->integer : 1;
}

int SV_DownloadWaitTime() { return 1000; }
void SV_RunFrame(int) {}
void SV_RegisterRunningCommands() {}
void SV_RemoveRunningCommands() {}

// Client lifecycle: dropping, re-reading the user info, releasing a slot.
void SV_DisconnectClient(serverClient_t *, const char *) {}
void SV_ApplyUserinfo(serverClient_t *, int, int) {}
// Until the download half exists, releasing a slot frees its send queue.
void SV_ReleaseClientResources(serverClient_t *client) { SV_FreeSendQueue(client); }

// Challenges and direct connect.
void SV_GetChallenge(const netaddress_t *) {}
void SV_DirectConnect(const netaddress_t *) {}

// The pieces of every message to a client.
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

// The gamestate and entering the game: the state changes alone.
void SV_SendClientGameState(serverClient_t *client) {
  client->state = CS_PRIMED;
  client->gamestateMessageNum = client->netchan.outSequence;
}
void SV_ClientEnterGame(serverClient_t *client, const usercmd_t *cmd) {
  int slot = int(client - svs.clients);
  client->state = CS_ACTIVE;
  SV_SendPendingConfigstrings(client);
  client->gameEntity = SV_GentityForNumber(slot);
  client->deltaMessage = -1;
  client->lastSnapshotTime = svs.time - 9999;
  client->lastUsercmd = cmd ? *cmd : usercmd_t{};
  if (svGame.vm) VM_Call(svGame.vm, 1, GE_CLIENT_BEGIN, slot);
}

// Downloads and the locations table.
void SV_ClientDownloadStart_f(serverClient_t *) {}
void SV_ClientDownloadAck_f(serverClient_t *) {}
void SV_ClientDownloadAbort_f(serverClient_t *) {}
void SV_ClientDownloadDone_f(serverClient_t *) {}
void SV_PrintLocations(serverClient_t *) {}

// Heartbeats and the country table.
void SV_ShutdownHeartbeats() {}
void SV_FreeIP4DB() {}
