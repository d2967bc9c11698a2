// Asking servers directly: the ping slots behind "getinfo" and their
// "infoResponse", the status slots behind "getstatus" and their
// "statusResponse", the scan of the local network, and the console
// commands ping and serverstatus.
#include <cstdlib>
#include <cstring>

#include "client/cl_browser.h"
#include "client/cl_local.h"
#include "core/info.h"

namespace {

// Measures pings and fetches server details with connectionless packets, using two fixed slot
// tables in clb. StartPing fills a ping slot, CL_ServerInfoPacket answers it, CL_BrowserPingResult
// reads it and CL_BrowserFreePing releases it; CL_RefreshVisiblePings runs that cycle for one
// browser list over repeated calls. A status slot is filled by a query or the serverstatus
// command, completed by CL_ServerStatusResponse and read by polling CL_BrowserStatusQuery. No
// function waits for a reply, so callers must come back for it. cls.pingUpdateSource decides
// whether an info reply that no ping slot wants is added to the local list.
constexpr int kStaleMsec = 500;  // a ping slot older than this may be reused
constexpr int kLanPorts = 4;     // the scan asks ports 27960..27963
constexpr byte kGetInfo[] = {0xFF, 0xFF, 0xFF, 0xFF, 'g', 'e', 't', 'i',
                             'n',  'f',  'o',  ' ',  'x', 'x', 'x'};

// Port 0 alone marks a slot as free; its other fields may still hold old data.
bool SlotInUse(const pingSlot_t &slot) { return slot.address.port != 0; }

pingSlot_t *PingSlot(int n) {
  if (n < 0 || n >= MAX_PINGREQUESTS || !SlotInUse(clb.pings[n])) return nullptr;
  return &clb.pings[n];
}

bool Writable(const char *buffer, int size) { return buffer && size >= 1; }

// Does nothing for a null buffer or a size below 1, which lets CL_RefreshVisiblePings ask for the
// ping alone.
void Copy(char *buffer, int size, const char *text) {
  if (Writable(buffer, size)) Orv_strncpyz(buffer, text, size);
}

void SendGetInfo(const netaddress_t *to) { NET_SendConnectionless(NS_CLIENT, to, "getinfo xxx"); }

void StartPing(pingSlot_t *slot, const netaddress_t *to) {
  slot->address = *to;
  slot->start = CL_Milliseconds();
  // Zero means no reply yet, which is why AnswerPing stores at least 1.
  slot->time = 0;
  slot->info[0] = 0;
  SendGetInfo(to);
}

// The slot the ping command takes: a free or stale one, else the oldest.
pingSlot_t *TakePingSlot() {
  int now = CL_Milliseconds();
  pingSlot_t *oldest = &clb.pings[0];
  for (pingSlot_t &slot : clb.pings) {
    if (!SlotInUse(slot)) return &slot;
    // Stale means unanswered for 500 ms or, on the next line, answered with a ping of 500 or more.
    // The first slot in table order that is free or stale wins, even if a better one follows.
    if (!slot.time && now - slot.start >= kStaleMsec) return &slot;
    if (slot.time >= kStaleMsec) return &slot;
    if (slot.start < oldest->start) oldest = &slot;
  }
  // With nothing free or stale, the ping started longest ago is given up.
  return oldest;
}

bool PingPending(const netaddress_t *address) {
  for (const pingSlot_t &slot : clb.pings) {
    if (SlotInUse(slot) && CL_SameServer(&slot.address, address)) return true;
  }
  return false;
}

// Unlike TakePingSlot this never evicts, so a browser refresh can't cut short pings that are still
// running.
pingSlot_t *FreePingSlot() {
  for (pingSlot_t &slot : clb.pings) {
    if (!SlotInUse(slot)) return &slot;
  }
  return nullptr;
}

// The address of a command's last one or two words ([-4|-6] address).
bool CommandAddress(netaddress_t *out) {
  int argc = Cmd_ArgCount();
  // Only the three-word form has a family option, in its middle word; otherwise either family will
  // do.
  netAddressType_t family = argc == 3 ? CL_AddressFamilyOption(Cmd_ArgAt(1)) : ADDR_UNSPEC;
  return NET_ParseAddress(Cmd_ArgAt(argc - 1), out, family) != 0;
}

void SendGetStatus(serverStatus_t *slot, const netaddress_t *to) {
  NET_SendConnectionless(NS_CLIENT, to, "getstatus");
  slot->address = *to;
  slot->pending = 1;
  // Keeps the slot from being reused as already read; it can still be taken as the oldest when no
  // slot has been read.
  slot->retrieved = 0;
  slot->time = 0;
  slot->startTime = CL_Milliseconds();
}

// Appends "\\text" when it fits with room left for the final backslash.
void AppendStatusLine(serverStatus_t *slot, const char *line) {
  size_t used = strlen(slot->text), length = strlen(line);
  // Counts the leading backslash, the line and the final backslash, and needs one byte more for
  // the terminator. With 100 bytes and 90 used, a line of 7 fits (99) and one of 8 is dropped
  // (100).
  if (used + 1 + length + 1 >= sizeof(slot->text)) return;
  slot->text[used] = '\\';
  memcpy(slot->text + used + 1, line, length + 1);
}

void PrintServerSettings(const char *info) {
  Com_Print("Server settings:\n");
  char key[BIG_INFO_STRING], value[BIG_INFO_STRING];
  for (const char *cursor = info; *cursor;) {
    cursor = Info_TakePair(cursor, key, value);
    // Cuts both strings to MAX_STRING_CHARS - 1 characters before they are printed.
    key[MAX_STRING_CHARS - 1] = value[MAX_STRING_CHARS - 1] = 0;
    Com_Print("%-24s", key);
    Com_Print("%s\n", value);
  }
}

void PrintPlayerLine(int number, const char *line) {
  // A line holds score, ping and name: "12 48 Bob" prints 12, 48 and Bob, since atoi stops at the
  // space.
  const char *second = Com_SkipFields(line, 1, " ");
  const char *name = strchr(second, ' ');
  Com_Print("%-2d   %-3d    %-3d   %s\n", number, atoi(line), atoi(second),
            name ? name + 1 : "unknown");
}

// "nettype" by the family the reply came from.
int NetTypeOf(const netaddress_t *from) {
  if (from->type == ADDR_IP4 || from->type == ADDR_BROADCAST) return 1;
  return from->type == ADDR_IP6 ? 2 : 0;
}

// A reply to a ping slot waiting for this sender: 1 when one took it.
bool AnswerPing(const netaddress_t *from, const char *info) {
  for (pingSlot_t &slot : clb.pings) {
    // A slot that already has its time is passed over, so a repeated reply can't change the
    // measured ping.
    if (!SlotInUse(slot) || slot.time || !CL_SameServer(&slot.address, from)) continue;
    slot.time = CL_Milliseconds() - slot.start;
    // A reply within the same millisecond would give 0 and look unanswered.
    if (slot.time < 1) slot.time = 1;
    Com_DevPrint("ping time %dms from %s\n", slot.time, NET_AddressTextWithPort(from));
    Orv_strncpyz(slot.info, info, sizeof(slot.info));
    // Added to the slot's copy only; the info passed to CL_UpdateServerInfo below goes without it.
    Info_SetValueForKey(slot.info, sizeof(slot.info), "nettype",
                        Com_FormatTemp("%i", NetTypeOf(from)));
    CL_UpdateServerInfo(from, info, slot.time);
    return true;
  }
  return false;
}

// A server that answered the scan of the local network.
void AddLocalServer(const netaddress_t *from, msg_t *msg) {
  int i = 0;
  for (; i < MAX_OTHER_SERVERS; i++) {
    const browserServer_t &server = cls.localServers[i];
    // Entries fill from the front, so the first one without a port ends the used part and is where
    // the new server goes.
    if (!server.address.port) break;
    if (CL_SameServer(&server.address, from)) return;
  }
  if (i == MAX_OTHER_SERVERS) {
    Com_DevPrint("MAX_OTHER_SERVERS hit, dropping infoResponse\n");
    return;
  }
  CL_InitServerInfo(&cls.localServers[i], from);
  if (cls.numlocalservers < i + 1) cls.numlocalservers = i + 1;
  char text[MAX_STRING_CHARS];
  // Reads on in the same message, after the info string. If no text follows, the server is listed
  // without a console line.
  Orv_strncpyz(text, MSG_GetString(msg), sizeof(text));
  size_t length = strlen(text);
  if (!length) return;
  if (text[length - 1] == '\n') text[length - 1] = 0;
  Com_Print("%s: %s\n", NET_AddressTextWithPort(from), text);
}

}  // namespace

// ---- Ping slots ----

int CL_PendingPingCount() {
  int count = 0;
  for (const pingSlot_t &slot : clb.pings) count += SlotInUse(slot);
  return count;
}

void CL_BrowserPingResult(int n, char *buffer, int size, int *ping) {
  const pingSlot_t *slot = PingSlot(n);
  if (!slot) {
    Copy(buffer, size, "");
    if (ping) *ping = 0;
    return;
  }
  Copy(buffer, size, NET_AddressTextWithPort(&slot->address));
  int time = slot->time;
  if (!time) {
    int maxPing = Cvar_IntegerValue("cl_maxPing");
    if (maxPing < 100) maxPing = 100;
    int waited = CL_Milliseconds() - slot->start;
    // An unanswered ping reports 0 until the limit, then the time waited. With cl_maxPing 50 the
    // limit is 100: after 80 ms the result is 0, after 120 ms it is 120.
    if (waited >= maxPing) time = waited;
  }
  // Passes the slot's own time, so a server that timed out is given 0 here, not the time waited.
  CL_UpdateServerInfo(&slot->address, slot->info, slot->time);
  if (ping) *ping = time;
}

void CL_BrowserPingInfo(int n, char *buffer, int size) {
  const pingSlot_t *slot = PingSlot(n);
  Copy(buffer, size, slot ? slot->info : "");
}

void CL_BrowserFreePing(int n) {
  if (n >= 0 && n < MAX_PINGREQUESTS) clb.pings[n].address.port = 0;
}

int CL_RefreshVisiblePings(int source) {
  if (source < AS_LOCAL || source > AS_FAVORITES) return 0;
  cls.pingUpdateSource = source;
  int sent = 0;
  // A full table only stops new requests; finished pings are still collected below.
  if (CL_PendingPingCount() < MAX_PINGREQUESTS) {
    browserServer_t *entries = nullptr;
    int count = 0;
    if (source == AS_LOCAL) entries = cls.localServers, count = cls.numlocalservers;
    if (source == AS_GLOBAL) entries = cls.globalServers, count = cls.numglobalservers;
    if (source == AS_FAVORITES) entries = cls.favoriteServers, count = cls.numfavoriteservers;
    if (!entries) return 0;
    for (int i = 0; i < count; i++) {
      browserServer_t *server = &entries[i];
      if (!server->visible) continue;
      // An entry with ping 0 gives up its place to the last spare address, so a full list can work
      // through more servers than it holds. The visible flag belongs to the place and is carried
      // over.
      if (source == AS_GLOBAL && server->ping == 0 && cls.numGlobalServerAddresses > 0) {
        int visible = server->visible;
        CL_InitServerInfo(server, &cls.globalServerAddresses[--cls.numGlobalServerAddresses]);
        server->visible = visible;
      }
      // Only entries with ping -1 are asked, and not while a request to the same address holds a
      // slot.
      if (server->ping != -1 || PingPending(&server->address)) continue;
      pingSlot_t *slot = FreePingSlot();
      if (!slot) break;
      StartPing(slot, &server->address);
      sent++;
    }
  }
  // Taken before slots are freed below, so the result is 1 while any ping is waiting and on the
  // call that collects the last one.
  int status = sent > 0 || CL_PendingPingCount() > 0;
  for (int n = 0; n < MAX_PINGREQUESTS; n++) {
    if (!SlotInUse(clb.pings[n])) continue;
    int ping = 0;
    CL_BrowserPingResult(n, nullptr, 0, &ping);
    // Zero means still waiting within the limit, so the slot stays. Answered and timed-out slots
    // are both freed.
    if (!ping) continue;
    CL_BrowserFreePing(n);
    status = 1;
  }
  return status;
}

// ---- Status slots ----

serverStatus_t *CL_ServerStatusSlot(const netaddress_t *address) {
  // Prefers the slot of this address, then one already read, then the oldest. The result may still
  // belong to another server, so the caller must compare addresses or overwrite it.
  for (serverStatus_t &slot : clb.statuses) {
    if (CL_SameServer(&slot.address, address)) return &slot;
  }
  for (serverStatus_t &slot : clb.statuses) {
    if (slot.retrieved) return &slot;
  }
  serverStatus_t *oldest = &clb.statuses[0];
  for (serverStatus_t &slot : clb.statuses) {
    if (slot.startTime < oldest->startTime) oldest = &slot;
  }
  return oldest;
}

int CL_BrowserStatusQuery(const char *address, char *buffer, int size) {
  // A null address resets the whole table: every slot loses its port and becomes reusable.
  if (!address) {
    for (serverStatus_t &slot : clb.statuses) {
      slot.address.port = 0;
      slot.retrieved = 1;
    }
    return 0;
  }
  netaddress_t to;
  if (!NET_ParseAddress(address, &to, ADDR_UNSPEC)) return 0;
  serverStatus_t *slot = CL_ServerStatusSlot(&to);
  // A null buffer gives up on this query and lets its slot be reused.
  if (!buffer) {
    slot->retrieved = 1;
    return 0;
  }
  if (CL_SameServer(&slot->address, &to)) {
    if (!slot->pending) {
      Copy(buffer, size, slot->text);
      slot->retrieved = 1;
      slot->startTime = 0;
      return 1;
    }
    int resend = Cvar_IntegerValue("cl_serverStatusResendTime");
    // Still waiting: asks again once the resend time has passed, which also restarts the clock.
    if (CL_Milliseconds() - slot->startTime > resend) SendGetStatus(slot, &to);
  } else if (slot->retrieved) {
    SendGetStatus(slot, &to);
  }
  return 0;
}

// ---- Replies ----

void CL_ServerInfoPacket(const netaddress_t *from, msg_t *msg) {
  char info[MAX_STRING_CHARS];
  Orv_strncpyz(info, MSG_GetString(msg), sizeof(info));
  int protocol = atoi(Info_ValueForKey(info, "protocol"));
  if (protocol != PROTOCOL_VERSION && protocol != PROTOCOL_LEGACY) {
    Com_DevPrint("Different protocol info packet: %s\n", info);
    return;
  }
  // Waiting pings come first, so the answer to one isn't also added as a local server.
  if (AnswerPing(from, info)) return;
  if (cls.pingUpdateSource == AS_LOCAL) AddLocalServer(from, msg);
}

void CL_ServerStatusResponse(const netaddress_t *from, msg_t *msg) {
  serverStatus_t *slot = nullptr;
  for (serverStatus_t &candidate : clb.statuses) {
    if (!slot && CL_SameServer(&candidate.address, from)) slot = &candidate;
  }
  if (!slot) return;
  const char *info = MSG_GetLine(msg);
  Orv_strncpyz(slot->text, info, sizeof(slot->text));
  if (slot->print) PrintServerSettings(info);
  // The empty line leaves one backslash after the settings, so a doubled backslash marks where
  // players begin: \k\v with the player line "5 40 A" ends up as \k\v\\5 40 A\.
  AppendStatusLine(slot, "");
  if (slot->print) Com_Print("\nPlayers:\nnum: score: ping: name:\n");
  for (int number = 0;; number++) {
    const char *line = MSG_GetLine(msg);
    // An empty line ends the player list.
    if (!*line) break;
    AppendStatusLine(slot, line);
    if (slot->print) PrintPlayerLine(number, line);
  }
  Orv_strcat(slot->text, sizeof(slot->text), "\\");
  slot->time = CL_Milliseconds();
  slot->address = *from;
  slot->pending = 0;
  // Printing counts as reading, so the slot is free for reuse at once.
  if (slot->print) slot->retrieved = 1;
}

// ---- Commands ----

void CL_ScanLan_f() {
  Com_Print("Scanning for servers on the local network...\n");
  cls.numlocalservers = 0;
  cls.pingUpdateSource = AS_LOCAL;
  for (browserServer_t &server : cls.localServers) {
    // Entries are wiped so that AddLocalServer starts from the front, but each keeps its visible
    // flag.
    int visible = server.visible;
    server = {};
    server.visible = visible;
  }
  netaddress_t broadcast{}, multicast{};
  broadcast.type = ADDR_BROADCAST;
  multicast.type = ADDR_MULTICAST6;
  // Everything goes out twice, so one lost packet doesn't hide a server; AddLocalServer ignores
  // the second answer.
  for (int round = 0; round < 2; round++) {
    for (int port = PORT_SERVER; port < PORT_SERVER + kLanPorts; port++) {
      broadcast.port = multicast.port = Swap16(port);
      // NET_Send takes the raw packet, so kGetInfo carries its own four 0xFF bytes and no
      // terminator.
      NET_Send(NS_CLIENT, sizeof(kGetInfo), kGetInfo, &broadcast);
      NET_Send(NS_CLIENT, sizeof(kGetInfo), kGetInfo, &multicast);
    }
  }
}

void CL_PingServer_f() {
  int argc = Cmd_ArgCount();
  if (argc != 2 && argc != 3) {
    Com_Print("usage: ping [-4|-6] <server>\n");
    return;
  }
  netaddress_t to;
  if (!CommandAddress(&to)) return;
  pingSlot_t *slot = TakePingSlot();
  CL_UpdateServerInfo(&to, nullptr, 0);
  StartPing(slot, &to);
}

void CL_QueryStatus_f() {
  int argc = Cmd_ArgCount();
  netaddress_t to;
  if (argc == 2 || argc == 3) {
    if (!CommandAddress(&to)) return;
  } else if (argc == 1 && cls.state == CLS_ACTIVE && !clc.demoplaying) {
    to = clc.serverAddress;
  } else {
    if (argc == 1) Com_Print("Not connected to a server.\n");
    Com_Print("usage: serverstatus [-4|-6] <server>\n");
    return;
  }
  NET_SendConnectionless(NS_CLIENT, &to, "getstatus");
  serverStatus_t *slot = CL_ServerStatusSlot(&to);
  slot->address = to;
  slot->pending = 1;
  // Tells CL_ServerStatusResponse to print the reply to the console as it parses it.
  slot->print = 1;
}
