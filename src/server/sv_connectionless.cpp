// Every packet that reaches the server: the connectionless requests (status,
// info, the remote console, and the hand-off of challenges and connects),
// and the matching of sequenced packets to their client slot.
#include <cstring>

#include "core/info.h"
#include "server/sv_local.h"

namespace {

// Per-address and global limits of the requests.
constexpr int ADDRESS_LIMIT = 10;
constexpr int ADDRESS_PERIOD = 1000;
constexpr int STATUS_GLOBAL_LIMIT = 10;
constexpr int STATUS_GLOBAL_PERIOD = 100;
constexpr int BAD_RCON_LIMIT = 10;
constexpr int BAD_RCON_PERIOD = 1000;

constexpr int MAX_CHALLENGE_CHARS = 128;  // longer status/info challenges get no answer
constexpr int MAX_COMPRESSED_CONNECT = 2048;
constexpr int COMPRESSED_CONNECT_START = 12;  // the marker and "connect " stay plain
constexpr int MAX_OUT_OF_BAND_TEXT = 1395;
// 15 characters for the first part and 1 for the second.
constexpr int STATUS_FRAME_CHARS = 16;  // "statusResponse\n" and the "\n" after the info
constexpr int RCON_CAPTURE_SIZE = 1008;

// Shared by all remote console requests, which works because each one starts and stops its own
// capture before it returns.
char rconCapture[RCON_CAPTURE_SIZE];
netaddress_t rconAddress;

const char *From(const netaddress_t *from) { return NET_AddressTextWithPort(from); }

// The per-address and the global status/info limits; true to drop.
bool StatusInfoLimited(const netaddress_t *from, const char *routine) {
  // The address is tested first, so a sender over its own limit does not use up the bucket shared
  // by everyone.
  if (SV_AddressRateLimit(from, ADDRESS_LIMIT, ADDRESS_PERIOD)) {
    Com_DevPrint("%s: rate limit from %s exceeded, dropping request\n", routine, From(from));
    return true;
  }
  if (SV_GlobalRateLimit(&svStatusInfoBucket, STATUS_GLOBAL_LIMIT, STATUS_GLOBAL_PERIOD)) {
    Com_DevPrint("%s: rate limit exceeded, dropping request\n", routine);
    return true;
  }
  return false;
}

bool ChallengeTooLong() { return strlen(Cmd_ArgAt(1)) > size_t(MAX_CHALLENGE_CHARS); }

void SVC_Status(const netaddress_t *from) {
  // The length test comes last, so a request with an overlong challenge still counts against the
  // limits.
  if (SinglePlayer() || StatusInfoLimited(from, "SVC_Status") || ChallengeTooLong()) return;
  char info[MAX_STRING_CHARS];
  Orv_strncpyz(info, Cvar_BuildInfoString(CVAR_SERVERINFO, nullptr), sizeof(info));
  Info_SetValueForKey(info, sizeof(info), "challenge", Cmd_ArgAt(1));

  char players[MAX_PACKETLEN] = "";
  int infoLength = int(strlen(info));
  int used = 0;
  for (int i = 0; i < SV_ClientCount(); ++i) {
    const serverClient_t *client = &svs.clients[i];
    if (client->state < CS_CONNECTED) continue;
    const playerState_t *ps = SV_GameClientForNumber(i);
    char line[MAX_STRING_CHARS];
    int length = Com_sprintf(line, sizeof(line), "%i %i \"%s\"\n", ps->persistant[0], client->ping,
                             client->name);
    // Only whole lines are sent. With 1300 characters of info, 1395 - 1300 - 16 leaves 79, so two
    // lines of 30 fit and a third does not. The list ends there, even if a later line would be
    // short enough.
    if (infoLength + STATUS_FRAME_CHARS + used + length > MAX_OUT_OF_BAND_TEXT) break;
    // The extra byte copies the terminator, so players is a proper string after each line.
    memcpy(players + used, line, size_t(length) + 1);
    used += length;
  }
  NET_SendConnectionless(NS_SERVER, from, "statusResponse\n%s\n%s", info, players);
}

void SVC_Info(const netaddress_t *from) {
  if (SinglePlayer() || StatusInfoLimited(from, "SVC_Info") || ChallengeTooLong()) return;
  int privateSlots = Cvar_IntegerValue("sv_privateClients");
  int count = 0, humans = 0;
  // The first sv_privateClients slots are left out of the counts. With a value of 2, counting
  // starts at slot 2 and the reported maximum is 2 lower. A negative value starts at slot 0.
  for (int i = privateSlots < 0 ? 0 : privateSlots; i < SV_ClientCount(); ++i) {
    const serverClient_t *client = &svs.clients[i];
    if (client->state < CS_CONNECTED) continue;
    count++;
    // Bots count as clients but not as humans.
    if (client->netchan.remoteAddress.type != ADDR_BOT) humans++;
  }
  char info[MAX_STRING_CHARS] = "";
  auto set = [&info](const char *key, const char *value) {
    Info_SetValueForKey(info, sizeof(info), key, value);
  };
  set("challenge", Cmd_ArgAt(1));
  set("protocol", Cvar_StringValue("protocol"));
  set("hostname", Cvar_StringValue("sv_hostname"));
  set("mapname", Cvar_StringValue("mapname"));
  set("clients", Com_FormatTemp("%i", count));
  set("g_humanplayers", Com_FormatTemp("%i", humans));
  set("sv_maxclients", Com_FormatTemp("%i", SV_MaxClients() - privateSlots));
  set("gametype", Com_FormatTemp("%i", Cvar_IntegerValue("g_gametype")));
  set("pure", Com_FormatTemp("%i", Cvar_IntegerValue("sv_pure")));
  set("g_needpass", Com_FormatTemp("%d", Cvar_IntegerValue("g_needpass")));
  const char *game = Cvar_StringValue("fs_game");
  if (*game) set("game", game);
  NET_SendConnectionless(NS_SERVER, from, "infoResponse\n%s", info);
}

// Equal texts, in a time that depends only on the secret's length.
bool SecretEquals(const char *given, const char *secret) {
  size_t givenLength = strlen(given);
  size_t secretLength = strlen(secret);
  // The length difference is recorded up front because the loop covers just the secret's length:
  // "abcd" against "abc" matches in all three rounds and fails only through this.
  unsigned difference = givenLength != secretLength;
  for (size_t i = 0; i < secretLength; ++i) {
    // A short input is padded with zeros instead of ending the loop early, so the number of rounds
    // does not show how much was right.
    unsigned char g = i < givenLength ? (unsigned char)given[i] : 0;
    difference |= unsigned(g ^ (unsigned char)secret[i]);
  }
  return difference == 0;
}

// The terminator does not count as blank, which is what stops the loops that skip blanks. Bytes
// above 127 are not blank either, whether char is signed or not.
bool IsBlank(char c) { return c > 0 && c <= ' '; }

const char *SkipBlanks(const char *s) {
  while (IsBlank(*s)) ++s;
  return s;
}

// The command line of a request "rcon <password> <command...>": the raw text
// after the password token, with its own quoting intact.
const char *RconCommandText(const char *request) {
  // From the request rcon "my pass" say "hi all" this returns say "hi all". Joining the split
  // arguments instead would lose the inner quotes.
  const char *s = SkipBlanks(request);
  for (int i = 0; i < 4 && *s; ++i) ++s;  // "rcon"
  s = SkipBlanks(s);
  if (*s == '"') {
    const char *close = strchr(s + 1, '"');
    // Without a closing quote the password takes the rest of the line, and the command is empty.
    s = close ? close + 1 : s + strlen(s);
  } else {
    while (*s && !IsBlank(*s)) ++s;
  }
  return SkipBlanks(s);
}

void SVC_RemoteCommand(const netaddress_t *from, const char *request) {
  // Runs before the password is looked at, so right and wrong requests count alike for an address.
  if (SV_AddressRateLimit(from, ADDRESS_LIMIT, ADDRESS_PERIOD)) {
    Com_DevPrint("SVC_RemoteCommand: rate limit from %s exceeded, dropping request\n", From(from));
    return;
  }
  const char *password = Cvar_StringValue("rconPassword");
  const char *given = Cmd_ArgAt(1);
  bool anySet = *password || cmdLineRconPassword[0];
  // Both comparisons always run, so the time tells nothing about which matched.
  bool first = *password && SecretEquals(given, password);
  bool second = cmdLineRconPassword[0] && SecretEquals(given, cmdLineRconPassword);
  bool valid = first || second;
  // Only failed attempts charge the shared bucket, so a flood of them cannot lock out someone with
  // the right password.
  if (!valid && SV_GlobalRateLimit(&svBadRconBucket, BAD_RCON_LIMIT, BAD_RCON_PERIOD)) {
    Com_DevPrint("SVC_RemoteCommand: rate limit exceeded, dropping request\n");
    return;
  }
  // Joining from argument 2 logs the command without the password in argument 1.
  Com_Print(valid ? "Rcon from %s: %s\n" : "Bad rcon from %s: %s\n", From(from),
            Cmd_JoinArgsFrom(2));

  // The flush callback receives nothing but the text, so the address has to be in place before the
  // capture starts.
  rconAddress = *from;
  Com_StartCapture(rconCapture, sizeof(rconCapture), SV_FlushRconRedirect);
  if (!anySet) {
    Com_Print("No rconpassword set on the server.\n");
  } else if (!valid) {
    Com_Print("Bad rconpassword.\n");
  } else {
    // What the command prints goes into the capture buffer and is sent to the requester by
    // SV_FlushRconRedirect.
    Cmd_ExecuteLine(RconCommandText(request));
  }
  Com_StopCapture();
}

bool IsCompressedConnect(const msg_t *msg) {
  // The size test comes first: 4 marker bytes and 8 of "connect " make the 12 that the comparison
  // reaches.
  return msg->size >= COMPRESSED_CONNECT_START && !memcmp(msg->data + 4, "connect ", 8);
}

void ConnectionlessPacket(const netaddress_t *from, msg_t *msg) {
  MSG_StartOutOfBandRead(msg);
  // Steps over the four marker bytes so that the line starts at the request name.
  MSG_GetInt32(msg);
  if (IsCompressedConnect(msg)) {
    // Tested on the compressed size, before any work goes into unpacking.
    if (msg->size > MAX_COMPRESSED_CONNECT) {
      Com_DevPrint("%s : connect packet is too long - %i\n", From(from), msg->size);
      return;
    }
    Huff_DecompressMessage(msg, COMPRESSED_CONNECT_START);
  }
  char line[MAX_STRING_CHARS];
  Orv_strncpyz(line, MSG_GetLine(msg), sizeof(line));
  Cmd_SplitLine(line);
  const char *request = Cmd_ArgAt(0);
  Com_DevPrint("SV packet %s : %s\n", From(from), request);

  // Handled before the sv_running test, so the remote console also answers while no game is
  // running.
  if (!Orv_stricmp(request, "rcon")) {
    SVC_RemoteCommand(from, line);
  } else if (!Cvar_IntegerValue("sv_running")) {
    return;
  } else if (!Orv_stricmp(request, "getstatus")) {
    SVC_Status(from);
  } else if (!Orv_stricmp(request, "getinfo")) {
    SVC_Info(from);
  } else if (!Orv_stricmp(request, "getchallenge")) {
    SV_GetChallenge(from);
  } else if (!Orv_stricmp(request, "connect")) {
    // SV_DirectConnect gets only the address and takes the rest from the arguments split above.
    SV_DirectConnect(from);
  } else if (Orv_stricmp(request, "disconnect")) {
    Com_DevPrint("bad connectionless packet from %s:\n%s\n", From(from), line);
  }
}

// The first slot that knows the sender's host and qport and whose channel
// accepts the packet.
serverClient_t *AcceptingSlot(const netaddress_t *from, msg_t *msg, int qport) {
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->state == CS_FREE) continue;
    // The port is left out of the match because an address translator may change it during play;
    // the qport tells clients on one host apart.
    if (!NET_SameHost(from, &client->netchan.remoteAddress)) continue;
    if ((client->netchan.qport & 0xFFFF) != qport) continue;
    // A refusal by the channel does not end the search, as another slot may share the same host
    // and qport.
    if (SV_Netchan_Receive(client, msg)) return client;
  }
  return nullptr;
}

void SequencedPacket(const netaddress_t *from, msg_t *msg) {
  if (sv.state == SERVER_IDLE) return;
  MSG_StartOutOfBandRead(msg);
  MSG_GetInt32(msg);  // the sequence, read again by the channel
  int qport = MSG_GetInt16(msg) & 0xFFFF;
  serverClient_t *client = AcceptingSlot(from, msg, qport);
  if (!client) return;
  // If a client's port moves from 5000 to 5001, replies go to 5001 from here on. This waits until
  // the channel has accepted the packet, so a mere match of the host cannot redirect a client.
  if (client->netchan.remoteAddress.port != from->port) {
    Com_Print("SV_PacketEvent: fixing up a translated port\n");
    client->netchan.remoteAddress.port = from->port;
  }
  // A zombie's packet has passed its channel, but its content is ignored and lastPacketTime is not
  // renewed.
  if (client->state == CS_ZOMBIE) return;
  client->lastPacketTime = svs.time;
  SV_HandleClientMessage(client, msg);
}

}  // namespace

void SV_FlushRconRedirect(const char *text) {
  // An empty capture sends no packet.
  if (text && *text) NET_SendConnectionless(NS_SERVER, &rconAddress, "print\n%s", text);
}

void SV_PacketEvent(const netaddress_t *from, msg_t *msg) {
  // Packets of five bytes or fewer are dropped, which also guarantees the four bytes read next.
  if (!from || !msg || msg->size <= 5) return;
  // Four 0xFF bytes mark a connectionless request; a sequenced packet has its sequence number in
  // that place.
  bool connectionless =
      msg->data[0] == 0xFF && msg->data[1] == 0xFF && msg->data[2] == 0xFF && msg->data[3] == 0xFF;
  if (connectionless)
    ConnectionlessPacket(from, msg);
  else
    SequencedPacket(from, msg);
}
