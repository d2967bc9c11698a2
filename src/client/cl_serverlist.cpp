// The global list from the master servers: the globalservers request and
// the masters' replies, runs of address records.
#include <cstring>

#include "client/cl_local.h"

namespace {

// Asks master servers for game servers and builds the global list from their replies.
// CL_GlobalServers_f resolves one master, stores its address in clb.masters and sets
// cls.numglobalservers to -1; the first accepted reply after that empties the lists, and later
// packets add to them. ReadRecords turns a packet into an array of addresses. AddServer files each
// one as a full entry while there is room, then in a spare address list.
constexpr int kMasterPort = 27950;
constexpr int kMaxServersPerPacket = 256;
constexpr int kIp4Record = 7;   // 4 address bytes, the port, the next separator
constexpr int kIp6Record = 19;  // 16 address bytes, the port, the next separator
constexpr const char *kGameName = "Orvek3Zandor";

void Usage() {
  Com_Print("usage: globalservers <master# 0-%d> <protocol> [keywords]\n", MAX_MASTER_SERVERS);
}

// "globalservers 0": one request for each master that is set.
void QueueAllMasters() {
  int queued = 0;
  for (int n = 1; n <= MAX_MASTER_SERVERS; n++) {
    if (!Cvar_StringValue(Com_FormatTemp("sv_master%d", n))[0]) continue;
    // Queued as command text, so each master goes through CL_GlobalServers_f again with its own
    // number and the same protocol and keywords.
    Cbuf_AddText(Com_FormatTemp("globalservers %d %s %s\n", n, Cmd_ArgAt(2), Cmd_JoinArgsFrom(3)));
    queued++;
  }
  if (!queued) Com_Print("CL_GlobalServers_f: Error: No master server addresses.\n");
}

void SendRequest(const netaddress_t *to) {
  char request[MAX_STRING_CHARS];
  if (to->type == ADDR_IP6) {
    Com_sprintf(request, sizeof(request), "getserversExt %s %s", kGameName, Cmd_ArgAt(2));
    if (!(Cvar_IntegerValue("net_enabled") & NET_ENABLEV4))
      Orv_strcat(request, sizeof(request), " ipv6");
  } else {
    Com_sprintf(request, sizeof(request), "getservers %s", Cmd_ArgAt(2));
  }
  for (int i = 3; i < Cmd_ArgCount(); i++) {
    Orv_strcat(request, sizeof(request), " ");
    Orv_strcat(request, sizeof(request), Cmd_ArgAt(i));
  }
  NET_SendConnectionless(NS_SERVER, to, "%s", request);
}

// A reply counts only from a master that a request went to: anyone else
// could fill the list with hosts for the client to ping.
bool FromMaster(const netaddress_t *from) {
  for (const netaddress_t &master : clb.masters) {
    if (CL_SameServer(&master, from)) return true;
  }
  return false;
}

bool IsSeparator(byte c, int extended) { return c == '\\' || (extended && c == '/'); }

// Reads the address records from data; the number read.
int ReadRecords(const byte *data, int size, const netaddress_t *from, int extended,
                netaddress_t *out) {
  // Passes over the reply's command word, up to the first separator.
  int at = 0;
  while (at < size && !IsSeparator(data[at], extended)) at++;
  int count = 0;
  while (count < kMaxServersPerPacket && at < size) {
    netaddress_t &address = out[count];
    address = {};
    int remaining = size - at - 1;
    const byte *record = data + at + 1;
    int length = 0;
    // The required length includes the separator after the record, which keeps the read of
    // record[length + 2] inside the packet.
    if (data[at] == '\\' && remaining >= kIp4Record) {
      address.type = ADDR_IP4;
      length = 4;
    } else if (data[at] == '/' && extended && remaining >= kIp6Record) {
      address.type = ADDR_IP6;
      // The record has no room for a scope, so the master's own is used.
      address.scopeId = from->scopeId;
      length = 16;
    } else {
      break;
    }
    memcpy(address.ip, record, size_t(length));
    memcpy(&address.port, record + length, 2);  // already in network order
    // A record counts only when a separator follows it. Otherwise the slot just filled is left out
    // of the count and reading stops.
    if (!IsSeparator(record[length + 2], 1)) break;
    count++;
    // Lands on the next separator: 1 + 4 + 2 = 7 bytes on for IPv4, 1 + 16 + 2 = 19 for IPv6.
    at += 1 + length + 2;
  }
  return count;
}

void AddServer(const netaddress_t *address) {
  if (cls.numglobalservers < MAX_GLOBAL_SERVERS) {
    if (!CL_FilterServerAddress(address)) return;
    CL_InitServerInfo(&cls.globalServers[cls.numglobalservers++], address);
  } else if (cls.numGlobalServerAddresses < MAX_GLOBAL_SERVERS) {
    cls.globalServerAddresses[cls.numGlobalServerAddresses++] = *address;
  }
}

}  // namespace

void CL_GlobalServers_f() {
  int master = Cmd_ArgCount() >= 3 ? Com_ParseInt(Cmd_ArgAt(1)) : -1;
  // The numeric test keeps a word from being taken for a master number, above all for 0, which
  // asks every master. Too few arguments give -1 and end here as well.
  if (master < 0 || master > MAX_MASTER_SERVERS || !Orv_IsNumeric(Cmd_ArgAt(1))) {
    Usage();
    return;
  }
  if (master == 0) {
    QueueAllMasters();
    return;
  }
  const char *name = Cvar_StringValue(Com_FormatTemp("sv_master%d", master));
  if (!name[0]) {
    Com_Print("CL_GlobalServers_f: Error: No master server address given.\n");
    return;
  }
  netaddress_t to;
  int parsed = NET_ParseAddress(name, &to, ADDR_UNSPEC);
  if (!parsed) {
    Com_Print("CL_GlobalServers_f: Error: could not resolve address of master %s\n", name);
    return;
  }
  // The default port applies only when the parse result is 2, and is stored in network order like
  // the ports read from replies.
  if (parsed == 2) to.port = Swap16(kMasterPort);
  Com_Print("Requesting servers from %s (%s)...\n", name, NET_AddressTextWithPort(&to));
  clb.masters[master - 1] = to;
  // Marks the list as waiting for a reply. Until one comes, a loop up to this count visits no
  // entries.
  cls.numglobalservers = -1;
  cls.pingUpdateSource = AS_GLOBAL;
  SendRequest(&to);
}

void CL_ParseServersResponse(const netaddress_t *from, msg_t *msg, int extended) {
  if (!FromMaster(from)) return;
  if (cls.numglobalservers == -1) {
    cls.numglobalservers = 0;
    cls.numGlobalServerAddresses = 0;
    CL_ClearServerFilter();
  }
  constexpr int kHeader = 4;  // the four 0xFF bytes
  netaddress_t addresses[kMaxServersPerPacket];
  int count = ReadRecords(msg->data + kHeader, msg->size - kHeader, from, extended, addresses);
  for (int i = 0; i < count; i++) AddServer(&addresses[i]);
  Com_Print("getserversResponse:%3d servers parsed (total %d)\n", count,
            cls.numglobalservers + cls.numGlobalServerAddresses);
}
