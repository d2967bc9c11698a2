// Heartbeats to the master servers named by sv_master1..5.
#include "server/sv_local.h"

namespace {

// Announces a server with dedicated set to 2 to the configured masters, one packet per master and
// usable address family. Resolved addresses stay in svs.masterAddresses between beats.
// SV_HeartbeatMasters sends only once svs.nextHeartbeatTime has been reached, so other code asks
// for a beat by setting that time to svs.time. Times are in milliseconds, which makes this period
// five minutes.
constexpr int HEARTBEAT_PERIOD = 300000;
constexpr int RESOLVE_PERIOD = 86400000;  // names are looked up again daily
constexpr uint16_t MASTER_PORT = 27950;
constexpr const char *GAME_TAG = "OrvekZandor-1";

struct family_t {
  netAddressType_t type;
  int enableBit;
  const char *name;
};
constexpr family_t families[2] = {{ADDR_IP4, NET_ENABLEV4, "IPv4"},
                                  {ADDR_IP6, NET_ENABLEV6, "IPv6"}};

void Resolve(const char *name, int enabled, netaddress_t addresses[2]) {
  for (int f = 0; f < 2; ++f) {
    netaddress_t *address = &addresses[f];
    *address = {};
    // The entry was cleared first, so a family switched off since the last lookup keeps no old
    // address.
    if (!(enabled & families[f].enableBit)) continue;
    Com_Print("Resolving %s (%s)\n", name, families[f].name);
    int result = NET_ParseAddress(name, address, families[f].type);
    if (!result) {
      Com_Print("%s has no %s address.\n", name, families[f].name);
      address->type = ADDR_BAD;
      continue;
    }
    // Only a result of 2 takes the default port; otherwise the port set by the parser stays.
    if (result == 2) address->port = uint16_t(Swap16(int16_t(MASTER_PORT)));  // network order
    Com_Print("%s resolved to %s\n", name, NET_AddressTextWithPort(address));
  }
}

void Beat(int index, int enabled) {
  cvar_t *var = Cvar_Find(Com_FormatTemp("sv_master%d", index + 1));
  if (!var || !var->string[0]) return;
  netaddress_t *addresses = svs.masterAddresses[index];
  if (var->modified || svs.time > svs.masterResolveTime[index]) {
    var->modified = 0;
    // Set before the lookup, so a name that fails is also left alone for a day unless the variable
    // changes.
    svs.masterResolveTime[index] = svs.time + RESOLVE_PERIOD;
    Resolve(var->string, enabled, addresses);
  }
  if (addresses[0].type == ADDR_BAD && addresses[1].type == ADDR_BAD) return;
  Com_Print("Sending heartbeat to %s\n", var->string);
  for (int f = 0; f < 2; ++f) {
    if (addresses[f].type != ADDR_BAD)
      NET_SendConnectionless(NS_SERVER, &addresses[f], "heartbeat %s\n", GAME_TAG);
  }
}

}  // namespace

void SV_HeartbeatMasters() {
  if (Cvar_IntegerValue("dedicated") != 2) return;
  int enabled = Cvar_IntegerValue("net_enabled");
  if (!(enabled & (NET_ENABLEV4 | NET_ENABLEV6))) return;
  if (svs.nextHeartbeatTime > svs.time) return;
  svs.nextHeartbeatTime = svs.time + HEARTBEAT_PERIOD;
  for (int i = 0; i < MAX_MASTER_SERVERS; ++i) Beat(i, enabled);
}

void SV_ShutdownHeartbeats() {
  // Each beat pushes the next one 300000 ahead, so the time is reset before both rounds.
  for (int i = 0; i < 2; ++i) {
    svs.nextHeartbeatTime = svs.time;
    SV_HeartbeatMasters();
  }
}

// Sends nothing itself; the next SV_HeartbeatMasters call does.
void SV_ForceHeartbeat_f() { svs.nextHeartbeatTime = svs.time; }
