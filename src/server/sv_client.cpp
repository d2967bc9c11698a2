// "connect": the checks a connection request passes, the choice of its slot
// and the slot's set-up.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bytecode/vm.h"
#include "core/info.h"
#include "server/sv_local.h"

namespace {

// Takes a connection request from a single packet to a connected slot. SV_DirectConnect runs the
// steps in order: CheckRequest turns the text into a connectRequest_t, the ban filter judges it,
// ChooseSlot picks a record in svs.clients, SetUpSlot clears and fills it, the game module accepts
// or refuses, and Admit marks it connected. A refusal ends the request at once, and only Admit
// sets CS_CONNECTED. The addresses and times that stay in the slots serve later requests, for the
// reconnect limit and for the reuse of a slot.
constexpr int PROTOCOL_LEGACY = 68;
// How far into a command a join announcement may start.
constexpr int ANNOUNCEMENT_REACH = 512;
// The closing quote is part of the pattern because the announcement is a quoted print command and
// is matched at the very end of its text.
constexpr const char *ANNOUNCEMENT_END = "connected\n\"";

// A refusal through the shared rejection bucket: at most 10 leave per 200 ms.
void Reject(const netaddress_t *to, const char *fmt, ...) XORM_PRINTF(2, 3);
void Reject(const netaddress_t *to, const char *fmt, ...) {
  // Over the limit only the message is dropped; the caller still refuses the request.
  if (SV_GlobalRateLimit(&svRejectionBucket, 10, 200)) return;
  char text[MAX_STRING_CHARS];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  // Sent through %s, so a percent sign in the finished text is not read as a format.
  NET_SendConnectionless(NS_SERVER, to, "%s", text);
}

// Connections from the sender's host that already play (bots and newcomers
// that never sent a packet do not count).
int ConnectionsFromHost(const netaddress_t *from) {
  int count = 0;
  for (int i = 0; i < SV_ClientCount(); ++i) {
    const serverClient_t *client = &svs.clients[i];
    // Admit raises awaitingFirstPacket, so a newcomer starts to count only after that flag is
    // cleared. The < test relies on the order of the state values.
    if (IsBot(client) || client->state < CS_CONNECTED || client->awaitingFirstPacket) continue;
    if (NET_SameHost(from, &client->netchan.remoteAddress)) ++count;
  }
  return count;
}

// Free slots are searched too: they keep the address of their last client, which is how a
// returning sender's former slot is found.
serverClient_t *SlotWithAddress(const netaddress_t *from) {
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->netchan.remoteAddress.type != ADDR_BAD &&
        NET_SameAddress(from, &client->netchan.remoteAddress))
      return client;
  }
  return nullptr;
}

// Refuses a sender that connected from the same address and port within
// sv_reconnectlimit seconds.
bool TooSoon(const netaddress_t *from, const serverClient_t *previous) {
  if (!previous) return false;
  int limit = Cvar_IntegerValue("sv_reconnectlimit") * 1000;
  int elapsed = svs.time - previous->lastConnectTime;
  // A negative elapsed time means the stamp is later than the present clock, and it must not lock
  // the sender out.
  if (elapsed < 0 || elapsed >= limit) return false;
  int remaining = limit - elapsed;
  Com_DevPrint("%s:reconnect rejected : too soon\n", NET_AddressTextWithPort(from));
  // Rounded up to whole seconds: with a limit of 3000 ms and 1200 elapsed, 1800 remain and the
  // text says 2 seconds; with 1000 remaining it says 1 second.
  Reject(from, "print\nReconnecting, please wait %i second%s.\n", (remaining + 999) / 1000,
         remaining > 1000 ? "s" : "");
  return true;
}

// Finds the slot in use that this sender already holds, so a client that lost its connection takes
// it over instead of a second one. Only the low 16 bits of the qport count: 65537 matches 1.
serverClient_t *SameClientAgain(const netaddress_t *from, int qport) {
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->state == CS_FREE || !NET_SameAddress(from, &client->netchan.remoteAddress))
      continue;
    if ((client->netchan.qport & 0xFFFF) != (qport & 0xFFFF)) continue;
    Com_Print("%s:reconnect\n", NET_AddressTextWithPort(from));
    return client;
  }
  return nullptr;
}

int FirstAllowedSlot(const char *userinfo) {
  const char *password = Info_ValueForKey(userinfo, "password");
  const char *privatePassword = Cvar_StringValue("sv_privatePassword");
  // An empty sv_privatePassword must not match, or a request without a password would get the
  // private slots. With sv_privateClients at 2, other senders start at slot 2.
  if (*privatePassword && !strcmp(password, privatePassword)) return 0;
  return Cvar_IntegerValue("sv_privateClients");
}

// The free slot from first on that has been free the longest, the earliest
// on a tie; the sender's own former slot when that is free and allowed.
serverClient_t *FreeSlot(int first, serverClient_t *previous) {
  if (previous && SlotOf(previous) >= first && previous->state == CS_FREE) {
    Com_Print("%s: reuse slot %i\n", NET_AddressTextWithPort(&previous->netchan.remoteAddress),
              SlotOf(previous));
    return previous;
  }
  serverClient_t *best = nullptr;
  for (int i = first < 0 ? 0 : first; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->state != CS_FREE) continue;
    // The longest wait wins: at time 10000 a slot freed at 4000 has waited 6000 ms and beats one
    // freed at 7000. The strict comparison keeps the earlier slot on a tie.
    if (!best || svs.time - client->freedTime > svs.time - best->freedTime) best = client;
  }
  return best;
}

// No free slot: the loopback client pushes out the last bot when only bots
// hold the allowed slots; anybody else is turned away.
serverClient_t *NoFreeSlot(const netaddress_t *from, int first) {
  if (!NET_IsLoopbackAddress(from)) {
    NET_SendConnectionless(NS_SERVER, from, "print\nServer is full.\n");
    Com_DevPrint("Rejected a connection.\n");
    return nullptr;
  }
  int count = SV_ClientCount();
  for (int i = first < 0 ? 0 : first; i < count; ++i) {
    if (!IsBot(&svs.clients[i])) Com_Raise(ERROR_DROP, "server is full on local connect");
  }
  // With no allowed slot the loop above checks nothing, and without this test a client below the
  // allowed range would be pushed out.
  if (first >= count) Com_Raise(ERROR_DROP, "server is full on local connect");
  serverClient_t *last = &svs.clients[count - 1];
  // The slot is handed on at once, whatever state the disconnect leaves it in, because SetUpSlot
  // releases and clears it.
  SV_DisconnectClient(last, "only bots on server");
  return last;
}

// The code is two characters and a terminator: empty when sv_clientTLD is off, two asterisks for a
// LAN address.
void CountryCodeFor(const netaddress_t *from, char code[3]) {
  code[0] = '\0';
  if (!Cvar_IntegerValue("sv_clientTLD")) return;
  if (NET_IsLanAddress(from)) {
    strcpy(code, "**");
  } else {
    SV_CountryCodeForAddress(from, code);
  }
}

// What CheckRequest takes out of the request for the later steps. It is complete only when
// CheckRequest returned true.
struct connectRequest_t {
  char userinfo[MAX_STRING_CHARS];
  int32_t challenge;
  int qport;
  int compat;
  int longCommands;
  char countryCode[3];
};

// Steps up to the ban filter; false when the request was refused.
bool CheckRequest(const netaddress_t *from, connectRequest_t *req) {
  if (ConnectionsFromHost(from) >= Cvar_IntegerValue("sv_maxclientsPerIP")) {
    Reject(from, "print\nToo many connections.\n");
    return false;
  }
  const char *request = Cmd_ArgAt(1);
  const char *challenge = Info_ValueForKey(request, "challenge");
  if (!*challenge) {
    Reject(from, "print\nMissing challenge in userinfo.\n");
    return false;
  }
  req->challenge = Com_ParseInt(challenge);
  // The loopback client is exempt; other senders must echo a value made for their own address in
  // the current or the previous time slot.
  if (!NET_IsLoopbackAddress(from) && !SV_ChallengeValid(from, req->challenge)) {
    Reject(from, "print\nIncorrect challenge, please reconnect.\n");
    return false;
  }
  Orv_strncpyz(req->userinfo, request, sizeof(req->userinfo));
  const char *protocolText = Info_ValueForKey(req->userinfo, "protocol");
  if (!*protocolText) {
    Reject(from, "print\nMissing protocol in userinfo.\n");
    return false;
  }
  int protocol = Com_ParseInt(protocolText);
  if (protocol != PROTOCOL_CURRENT && protocol != PROTOCOL_LEGACY) {
    Reject(from, "print\nServer uses protocol version %i (yours is %i).\n", PROTOCOL_CURRENT,
           protocol);
    Com_DevPrint("    rejected connect from version %i\n", protocol);
    return false;
  }
  req->compat = protocol == PROTOCOL_LEGACY;
  const char *qport = Info_ValueForKey(req->userinfo, "qport");
  if (!*qport) {
    Reject(from, "print\nMissing qport in userinfo.\n");
    return false;
  }
  req->qport = Com_ParseInt(qport);
  // Long commands need both the current protocol and a client key that is not empty; a legacy
  // client does not get them even if it sends the key.
  req->longCommands = protocol == PROTOCOL_CURRENT && *Info_ValueForKey(req->userinfo, "client");
  // These keys serve the connection only and must be read before this point. The inner loop
  // repeats until none is left, so a key sent twice does not survive.
  for (const char *key : {"challenge", "qport", "protocol", "client"}) {
    while (Info_DeleteKey(req->userinfo, key)) {
    }
  }
  // The ip value comes from the packet's address, not from the sender's text, so the filter and
  // the game judge the real origin.
  if (!SV_SetServerInfoKey(req->userinfo, "ip",
                           NET_IsLoopbackAddress(from) ? "localhost" : NET_AddressText(from))) {
    Reject(from,
           "print\nUserinfo string length exceeded.  Try removing setu cvars from your config.\n");
    return false;
  }
  CountryCodeFor(from, req->countryCode);
  SV_SetServerInfoKey(req->userinfo, "tld", req->countryCode);
  return true;
}

// The slot for an accepted request, or NULL when the server is full.
serverClient_t *ChooseSlot(const netaddress_t *from, const connectRequest_t *req) {
  serverClient_t *previous = SlotWithAddress(from);
  // Tested before the slot is taken over, so the limit also holds for a sender whose old slot is
  // still in use. The sender has its answer by then, and null just ends the request.
  if (TooSoon(from, previous)) return nullptr;
  // Comes before the private range is worked out, so a reconnecting client keeps its slot even on
  // a full server.
  if (serverClient_t *same = SameClientAgain(from, req->qport)) return same;
  int first = FirstAllowedSlot(req->userinfo);
  if (serverClient_t *free = FreeSlot(first, previous)) return free;
  return NoFreeSlot(from, first);
}

void SetUpSlot(serverClient_t *client, const netaddress_t *from, const connectRequest_t *req) {
  // A reused slot may still hold a queue or a download of its last life.
  SV_ReleaseClientResources(client);
  // The times of the last life go as well; Admit stamps new ones once the game has accepted.
  memset(client, 0, sizeof(*client));
  client->challenge = req->challenge;
  client->compat = req->compat;
  Netchan_Open(NS_SERVER, &client->netchan, from, req->qport, req->challenge, req->compat);
  Orv_strncpyz(client->userinfo, req->userinfo, sizeof(client->userinfo));
  client->longCommands = req->longCommands;
  memcpy(client->countryCode, req->countryCode, sizeof(client->countryCode));
  client->countryName = SV_CountryName(client->countryCode);
  // Comes last because it works on the userinfo stored above.
  SV_ApplyUserinfo(client, 1, 0);
}

// Rewrites the first join announcement queued since `since` in every slot
// to show where the new client comes from.
void DecorateAnnouncements(const int *since, const serverClient_t *newcomer) {
  char tail[MAX_STRING_CHARS];
  if (newcomer->countryCode[0]) {
    snprintf(tail, sizeof(tail), "^7connected (^1%s^7, %s)\n\"", newcomer->countryCode,
             newcomer->countryName);
  } else {
    snprintf(tail, sizeof(tail), "^7connected (%s)\n\"", newcomer->countryName);
  }
  size_t endLength = strlen(ANNOUNCEMENT_END);
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    // Only commands queued after the recorded sequence are looked at, so older announcements stay
    // as they are. The mask maps a sequence to its place in the ring, which needs a power of two
    // for the ring size.
    for (int s = since[i] + 1; s <= client->reliableSequence; ++s) {
      char *text = client->reliableCommands[s & (MAX_RELIABLE_COMMANDS - 1)];
      size_t length = strlen(text);
      if (length < endLength) continue;
      // For a player Bob the text print "Bob connected" with its newline has 22 characters and the
      // pattern 11, so the tail replaces all from offset 11 and the name stays.
      size_t offset = length - endLength;
      if (offset >= ANNOUNCEMENT_REACH || strcmp(text + offset, ANNOUNCEMENT_END)) continue;
      // Cut to the command slot: the rewritten text keeps at most 1023 characters.
      snprintf(text + offset, MAX_STRING_CHARS - offset, "%s", tail);
      break;
    }
  }
}

void MakeHeartbeatDueWhenFirstOrFull() {
  int connected = 0;
  // The newcomer is included, because Admit sets its state before the call. On 16 slots the
  // heartbeat comes due at 1 and at 16 connected clients.
  for (int i = 0; i < SV_ClientCount(); ++i) connected += svs.clients[i].state >= CS_CONNECTED;
  if (connected == 1 || connected == SV_ClientCount()) svs.nextHeartbeatTime = svs.time;
}

void Admit(serverClient_t *client, const netaddress_t *from) {
  NET_SendConnectionless(NS_SERVER, from, "connectResponse %d", client->challenge);
  Com_DevPrint("Going from CS_FREE to CS_CONNECTED for %s\n", client->name);
  client->state = CS_CONNECTED;
  // Dated almost ten seconds back, as if a snapshot were long overdue.
  client->lastSnapshotTime = svs.time - 9999;
  client->lastPacketTime = svs.time;
  client->lastConnectTime = svs.time;
  client->freedTime = svs.time;
  SV_RefundAddressPenalty(from, 10, 1000);
  // Keeps the slot out of the count in ConnectionsFromHost for now.
  client->awaitingFirstPacket = 1;
  client->gamestateMessageNum = -1;
  MakeHeartbeatDueWhenFirstOrFull();
}

}  // namespace

void SV_DirectConnect(const netaddress_t *from) {
  Com_DevPrint("SVC_DirectConnect()\n");
  // Comes before any parsing and sends no answer, so repeated requests from one address cost
  // little.
  if (SV_AddressRateLimit(from, 10, 1000)) {
    Com_DevPrint("SV_DirectConnect: rate limit from %s exceeded, dropping request\n",
                 NET_AddressTextWithPort(from));
    return;
  }
  connectRequest_t req;
  if (!CheckRequest(from, &req)) return;

  const char *verdict = SV_FilterVerdict(req.userinfo, *from);
  if (*verdict) {
    // Unlike the refusals in CheckRequest, this one does not pass through the shared bucket of
    // Reject.
    NET_SendConnectionless(NS_SERVER, from, "print\n%s\n", verdict);
    Com_DevPrint("Engine rejected a connection: %s.\n", verdict);
    return;
  }
  SV_RefundAddressHit(from, 10, 1000);

  serverClient_t *client = ChooseSlot(from, &req);
  if (!client) return;
  SetUpSlot(client, from, &req);

  // Read once, so the recording of sequences and the later rewrite agree even if the game changes
  // the cvar in between.
  bool decorate = Cvar_IntegerValue("sv_clientTLD") != 0;
  int since[MAX_GAME_CLIENTS] = {};
  for (int i = 0; decorate && i < SV_ClientCount() && i < MAX_GAME_CLIENTS; ++i)
    since[i] = svs.clients[i].reliableSequence;

  // The game can queue its join announcements during this call, so the sequences are recorded
  // before it. The slot must be set up by now, since the game is asked about it by number.
  intptr_t answer = VM_Call(svGame.vm, 3, GE_CLIENT_CONNECT, SlotOf(client), 1, 0);
  // Null means the game accepts; a text is its reason to refuse, and the return then skips Admit.
  if (const char *refusal = SV_GameText(answer)) {
    NET_SendConnectionless(NS_SERVER, from, "print\n%s\n", refusal);
    Com_DevPrint("Game rejected a connection: %s.\n", refusal);
    return;
  }
  if (decorate) DecorateAnnouncements(since, client);
  Admit(client, from);
}
