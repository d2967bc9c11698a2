// Client messages: acknowledgements, reliable client commands with their
// built-in table, the keyed user commands, entering the game and the pure
// check. Every number read from a message is checked before it is used.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "bytecode/vm.h"
#include "server/sv_local.h"

namespace {

// Turns one message from a client into changes of its slot and calls into the game module.
// SV_HandleClientMessage reads the acknowledgements, lets GamestateCurrent decide whether the rest
// is wanted, then reads ops until a move, an end mark or a failed command. Reliable commands go
// through SV_RunClientCommand, which looks them up in a table and hands unknown ones to the
// module. Moves are decoded with a key built from the acknowledgements, so those have to be stored
// first. The pure check sets gotCP and pureAuthentic, which the move reader tests before it lets a
// client play.
constexpr int MAX_PACKET_USERCMDS = 32;
constexpr int CLC_MOVE = 2, CLC_MOVE_NO_DELTA = 3, CLC_CLIENT_COMMAND = 4, CLC_EOF = 5;
constexpr int MAX_PURE_ARGS = 512;
constexpr const char *UNPURE_REASON = "Unpure client detected. Invalid .PK3 files referenced!";

bool Pure() { return Cvar_IntegerValue("sv_pure") != 0; }

// The gamestate again, while the client's resend bucket allows it.
void ResendGamestate(serverClient_t *client, const char *line) {
  // A true result from the limiter means the request is over its limit, so neither the log line
  // nor the gamestate goes out.
  if (SV_GlobalRateLimit(&client->gamestateBucket, 4, 1000)) return;
  Com_DevPrint(line, client->name);
  SV_SendClientGameState(client);
}

void SV_ClientUserinfo_f(serverClient_t *client) {
  if (Cmd_ArgCount() != 2 || !*Cmd_ArgAt(1)) return;
  Orv_strncpyz(client->userinfo, Cmd_ArgAt(1), sizeof(client->userinfo));
  SV_ApplyUserinfo(client, 1, 1);
  // The ban filter may have dropped the client.
  if (client->state < CS_CONNECTED || !svGame.vm) return;
  VM_Call(svGame.vm, 1, GE_CLIENT_USERINFO_CHANGED, SlotOf(client));
}

void SV_ClientDisconnect_f(serverClient_t *client) { SV_DisconnectClient(client, "disconnected"); }

void SV_ClientPureReset_f(serverClient_t *client) {
  client->pureAuthentic = 0;
  client->gotCP = 0;
}

// Whether the pak checksums of arguments 5 .. count-2 are all different and
// all on the server's pure list, and the answer in the last argument is the
// checksum feed folded with them.
bool PakChecksumsValid(int count) {
  // With 8 arguments, the pak checksums are 5 and 6 and the answer is 7, which must equal feed ^ a
  // ^ b ^ 2. With 6 arguments the range is empty, and the answer in argument 5 must be the feed
  // itself.
  int first = 5, last = count - 2;  // pak checksums; the answer follows them
  int expected = sv.checksumFeed;
  for (int i = first; i <= last; ++i) {
    int checksum = Com_ParseInt(Cmd_ArgAt(i));
    // Repeats are refused because two equal checksums cancel out under XOR and would also inflate
    // the pak count.
    for (int k = first; k < i; ++k) {
      if (Com_ParseInt(Cmd_ArgAt(k)) == checksum) return false;
    }
    if (!FS_HasPureChecksum(checksum)) return false;
    expected ^= checksum;
  }
  int paks = last - first + 1;
  expected ^= paks;
  return Com_ParseInt(Cmd_ArgAt(count - 1)) == expected;
}

bool ModuleChecksumMatches(const char *text, int checksum) {
  // An empty argument or an early '@' is refused before parsing, so neither can pass for a number.
  return *text && *text != '@' && Com_ParseInt(text) == checksum;
}

// Sends what the client is still owed, then drops it.
void DropUnpure(serverClient_t *client) {
  client->gotCP = 1;
  client->pureAuthentic = 0;
  client->lastSnapshotTime = svs.time - 9999;
  client->state = CS_ZOMBIE;
  SV_BuildAndSendSnapshot(client);
  // CS_ZOMBIE holds only while the snapshot is built. SV_DisconnectClient then finds an active
  // client, whatever the state was when the command came in.
  client->state = CS_ACTIVE;
  SV_DisconnectClient(client, UNPURE_REASON);
}

// Judges the "cp" command: server id, cgame checksum, ui checksum, '@', pak checksums, answer. A
// valid one sets both pure flags, an outdated one changes nothing, and a failed one drops the
// client.
void SV_ClientPureCheck_f(serverClient_t *client) {
  if (!Pure()) return;
  int cgame = 0, ui = 0;
  bool modules = FS_LocateInPaks("vm/cgame.ovm", &cgame, nullptr) &&
                 FS_LocateInPaks("vm/ui.ovm", &ui, nullptr);
  // The cap bounds the pairwise comparison in PakChecksumsValid, whose work grows with the square
  // of the count.
  int count = Cmd_ArgCount() < MAX_PURE_ARGS ? Cmd_ArgCount() : MAX_PURE_ARGS;
  const char *serverId = Cmd_ArgAt(1);
  // A command made for an earlier checksum feed would fail the comparison through no fault of the
  // client, so it is ignored instead of leading to a drop.
  if (*serverId && Com_ParseInt(serverId) < sv.checksumFeedServerId) {
    Com_DevPrint("ignoring outdated cp command from client %s\n", client->name);
    return;
  }
  // The count is tested before PakChecksumsValid runs: six arguments are the least that leave room
  // for the answer after the '@'.
  bool valid = *serverId && modules && count >= 6 && ModuleChecksumMatches(Cmd_ArgAt(2), cgame) &&
               ModuleChecksumMatches(Cmd_ArgAt(3), ui) && Cmd_ArgAt(4)[0] == '@' &&
               PakChecksumsValid(count);
  if (!valid) {
    DropUnpure(client);
    return;
  }
  client->gotCP = 1;
  client->pureAuthentic = 1;
}

struct clientCommand_t {
  const char *name;
  void (*handler)(serverClient_t *client);
};

// Names are matched by exact case, so "CP" is not found here and goes on to the game module.
const clientCommand_t clientCommands[] = {
    {"userinfo", SV_ClientUserinfo_f},      {"disconnect", SV_ClientDisconnect_f},
    {"cp", SV_ClientPureCheck_f},           {"vdr", SV_ClientPureReset_f},
    {"download", SV_ClientDownloadStart_f}, {"nextdl", SV_ClientDownloadAck_f},
    {"stopdl", SV_ClientDownloadAbort_f},   {"donedl", SV_ClientDownloadDone_f},
    {"locations", SV_PrintLocations},
};

// Passes a command the table does not know to the game module.
void GameClientCommand(serverClient_t *client, bool activeHuman) {
  // Flood protection covers active humans, and only where no local client runs and sv_floodProtect
  // is set. The limiter comes last in the condition, so exempt commands do not use up the bucket.
  if (activeHuman && !Cvar_IntegerValue("cl_running") && Cvar_IntegerValue("sv_floodProtect") &&
      SV_GlobalRateLimit(&client->textBucket, 8, 500)) {
    Com_DevPrint("client text ignored for %s: %s\n", client->name, Cmd_ArgAt(0));
    return;
  }
  if (sv.state != SERVER_GAME || client->state < CS_PRIMED || !svGame.vm) return;
  // The older game build also reads ';' as the end of a command.
  Cmd_BlankArgChars(svGame.vm->forceDataMask ? "\n\r;" : "\n\r");
  VM_Call(svGame.vm, 1, GE_CLIENT_COMMAND, SlotOf(client));
}

// One reliable client command: false when the message must end here.
bool ReadClientCommand(serverClient_t *client, msg_t *msg) {
  // Number and text are both read before the repeat test, so that a skipped command still leaves
  // the message at the next op.
  int sequence = MSG_GetInt32(msg);
  char text[MAX_STRING_CHARS];
  Orv_strncpyz(text, MSG_GetString(msg), sizeof(text));
  if (sequence <= client->lastClientCommand) return true;  // a repeat
  Com_DevPrint("clientCommand: %s : %i : %s\n", client->name, sequence, text);
  // Commands must arrive without gaps. After 7, a 7 is a repeat, an 8 runs, and a 10 means two
  // were lost and drops the client. The sum is done in long long so that it cannot overflow at the
  // top of the int range.
  if (sequence > client->lastClientCommand + 1LL) {
    long long lost = (long long)sequence - client->lastClientCommand - 1;
    Com_Print("Client %s lost %i clientCommands\n", client->name, int(lost));
    SV_DisconnectClient(client, "Lost reliable commands");
    return false;
  }
  // On a refusal lastClientCommand stays as it was, so the same sequence counts as new when it
  // arrives again.
  if (!SV_RunClientCommand(client, text)) return false;
  client->lastClientCommand = sequence;
  Orv_strncpyz(client->lastClientCommandString, text, sizeof(client->lastClientCommandString));
  // The handler may have dropped the client, and then the rest of the message must not be read for
  // it.
  return client->state != CS_ZOMBIE;
}

// The serverId check: true when the message is for the current gamestate
// and its ops are to be read.
bool GamestateCurrent(serverClient_t *client, int serverId) {
  if (serverId == sv.serverId) {
    // The first message that carries the current id clears oldServerTime, so the acknowledgement
    // is logged once.
    if (client->oldServerTime) {
      Com_DevPrint("%s acknowledged gamestate\n", client->name);
      client->oldServerTime = 0;
    }
    return true;
  }
  // A client in a download is let through with an old id, since its download commands arrive as
  // ops of this message.
  if (client->downloadName[0] || strstr(client->lastClientCommandString, "nextdl")) return true;
  // With restartedServerId 95 and serverId 100, a message for 97 was sent before the restart
  // reached the client and is dropped without a resend.
  if (serverId < sv.serverId && serverId >= sv.restartedServerId) {
    Com_DevPrint("%s : ignoring pre map_restart / outdated client message\n", client->name);
    return false;
  }
  // A resend needs proof that the gamestate was lost: the client has acknowledged a message later
  // than the one that carried it, yet still uses another id.
  if (client->state == CS_ACTIVE || client->messageAcknowledge <= client->gamestateMessageNum)
    return false;
  ResendGamestate(client, "%s : dropped gamestate, resending\n");
  return false;
}

}  // namespace

// Splits the text into the shared argument list that the handlers read through Cmd_ArgAt. Returns
// 0 only when a userinfo change is over its limit, which makes ReadClientCommand end the message.
int SV_RunClientCommand(serverClient_t *client, const char *text) {
  Cmd_SplitLine(text);
  bool activeHuman = !IsBot(client) && client->state == CS_ACTIVE;
  const char *name = Cmd_ArgAt(0);
  for (const clientCommand_t &command : clientCommands) {
    if (strcmp(command.name, name)) continue;
    // With sv_clientTLD off the entry is passed over, and "locations" reaches the game module like
    // an unknown command.
    if (command.handler == SV_PrintLocations && !Cvar_IntegerValue("sv_clientTLD")) continue;
    if (command.handler == SV_ClientUserinfo_f && activeHuman &&
        SV_GlobalRateLimit(&client->userinfoBucket, 5, 1000)) {
      return 0;
    }
    command.handler(client);
    return 1;
  }
  GameClientCommand(client, activeHuman);
  return 1;
}

void SV_ApplyUsercmd(serverClient_t *client, const usercmd_t *cmd) {
  // Stored before the state test, so the latest command is kept even for a client that is not
  // active yet.
  client->lastUsercmd = *cmd;
  if (client->state != CS_ACTIVE || !svGame.vm) return;
  VM_Call(svGame.vm, 1, GE_CLIENT_THINK, SlotOf(client));
}

void SV_ReadClientMoves(serverClient_t *client, msg_t *msg, int deltaAllowed) {
  // Snapshots are delta coded against the message the client acknowledged; -1 stands for no base.
  client->deltaMessage = deltaAllowed ? client->messageAcknowledge : -1;
  int count = MSG_GetUint8(msg);
  if (count < 1) {
    Com_Print("cmdCount < 1\n");
    return;
  }
  if (count > MAX_PACKET_USERCMDS) {
    Com_Print("cmdCount > MAX_PACKET_USERCMDS\n");
    return;
  }
  const char *keyText = client->reliableCommands[client->reliableAcknowledge & 63];
  // The key mixes the acknowledged message, the checksum feed and the text of the acknowledged
  // reliable command. The client has to derive the same value, or the commands decode to garbage.
  int key = client->messageAcknowledge ^ sv.checksumFeed ^ MSG_StringHashKey(keyText, 32);
  usercmd_t cmds[MAX_PACKET_USERCMDS];
  usercmd_t zero = {};
  const usercmd_t *from = &zero;
  // The first command is a delta from an all-zero one and each later one from its predecessor, so
  // they must be decoded in order, including those skipped below.
  for (int i = 0; i < count; ++i) {
    MSG_ReadKeyedUsercmdDelta(msg, key, from, &cmds[i]);
    from = &cmds[i];
  }

  clientFrame_t *acked = &client->frames[client->messageAcknowledge & (PACKET_BACKUP - 1)];
  // Only the first acknowledgement sets the time; later messages naming the same frame leave it
  // alone.
  if (!acked->messageAcked) acked->messageAcked = NET_Milliseconds();

  if (client->state == CS_PRIMED) {
    // A primed client that has not sent "cp" gets the gamestate again instead of entering. One
    // that sent it and failed is dropped further down.
    if (Pure() && !client->gotCP) {
      ResendGamestate(client, "%s: didn't get cp command, resending gamestate\n");
      return;
    }
    SV_ClientEnterGame(client, &cmds[0]);
  }
  if (Pure() && !client->pureAuthentic) {
    SV_DisconnectClient(client, "Cannot validate pure client!");
    return;
  }
  if (client->state != CS_ACTIVE) {
    client->deltaMessage = -1;
    return;
  }
  // The last command sets the upper limit. If lastUsercmd is at 1000, a packet with 950, 1000 and
  // 1050 runs just the 1050, so commands repeated from earlier packets do not run twice. The state
  // is tested in each round because running a command can end the client's active state.
  int newest = cmds[count - 1].serverTime;
  for (int i = 0; i < count && client->state == CS_ACTIVE; ++i) {
    if (cmds[i].serverTime > newest || cmds[i].serverTime <= client->lastUsercmd.serverTime)
      continue;
    SV_ApplyUsercmd(client, &cmds[i]);
  }
}

void SV_HandleClientMessage(serverClient_t *client, msg_t *msg) {
  MSG_SetBitStreamMode(msg);
  int serverId = MSG_GetInt32(msg);
  client->messageAcknowledge = MSG_GetInt32(msg);
  if (client->messageAcknowledge < 0) return;
  client->reliableAcknowledge = MSG_GetInt32(msg);
  // Too old or from the future: nothing of the ring is acknowledged.
  long long acknowledge = client->reliableAcknowledge;
  // Computed in long long so that the subtraction cannot wrap. With reliableSequence at 100, an
  // acknowledge of 101 is replaced by 100 and the message is dropped.
  if (acknowledge < (long long)client->reliableSequence - MAX_RELIABLE_COMMANDS ||
      acknowledge > client->reliableSequence) {
    client->reliableAcknowledge = client->reliableSequence;
    return;
  }
  client->awaitingFirstPacket = 0;
  if (!GamestateCurrent(client, serverId)) return;

  // Client commands may follow one another, but a move ends the message, so commands have to come
  // before it.
  for (;;) {
    int op = MSG_GetUint8(msg);
    if (op == CLC_CLIENT_COMMAND) {
      if (!ReadClientCommand(client, msg)) return;
    } else if (op == CLC_MOVE || op == CLC_MOVE_NO_DELTA) {
      SV_ReadClientMoves(client, msg, op == CLC_MOVE);
      return;
    } else if (op == CLC_EOF) {
      return;
    } else {
      Com_Print("WARNING: bad command byte %i for client %i\n", op, SlotOf(client));
      return;
    }
  }
}
