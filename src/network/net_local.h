// The network's own records: the host's interface list, socket-address
// conversion and the limiter of per-packet messages.
#pragma once

#include <sys/socket.h>

#include "network/net.h"

struct ifaddrs;

inline constexpr int MAX_LOCAL_ADDRESSES = 32;

struct localAddress_t {
  char ifname[16];
  netAddressType_t type;
  int family;
  sockaddr_storage addr;
  sockaddr_storage netmask;
};

struct localAddressList_t {
  localAddress_t entries[MAX_LOCAL_ADDRESSES];
  int count;
};
extern localAddressList_t localAddresses;

// Adds the usable entries of an interface list (up, named, with an IPv4 or
// IPv6 address and a netmask) until the list is full.
void NET_AddLocalAddresses(const ifaddrs *list);

// Extra getaddrinfo flags of every resolution; the fuzz target and the
// mutation tests set AI_NUMERICHOST so that no text goes to a name server.
extern int netResolverFlags;

// Socket address <-> netaddress_t. An unknown family gives ADDR_BAD.
void NET_SockaddrToAddress(const sockaddr *from, netaddress_t *out);
// Fills area for IPv4 (broadcast too) and IPv6 destinations; the length
// used, 0 for other types.
int NET_AddressToSockaddr(const netaddress_t *a, sockaddr_storage *area);
// Numeric host text of a socket address, "" when the system cannot format it.
void NET_SockaddrText(const sockaddr *addr, char *out, int size);

// The network's millisecond clock and random source (tests replace them).
int NET_Milliseconds();
int NET_Random();

// At most a few prints per second for messages that any sender can cause.
struct netPrintLimit_t {
  int windowStart;
  int printed;
};
// 1 when one more message may print now.
int NET_PrintAllowed(netPrintLimit_t *limit);
