// The network's own records: the host's interface list, socket-address
// conversion and the limiter of per-packet messages.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "network/net.h"

struct ifaddrs;
struct addrinfo;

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
// The relay's name lookup (getaddrinfo); tests script it.
using netLookup_t = int (*)(const char *host, const char *service, const addrinfo *hints,
                            addrinfo **results);
extern netLookup_t netSocksLookup;

// Socket address <-> netaddress_t. An unknown family gives ADDR_BAD.
void NET_SockaddrToAddress(const sockaddr *from, netaddress_t *out);
// Fills area for IPv4 (broadcast too) and IPv6 destinations; the length
// used, 0 for other types.
int NET_AddressToSockaddr(const netaddress_t *a, sockaddr_storage *area);
// Numeric host text of a socket address, "" when the system cannot format it.
void NET_SockaddrText(const sockaddr *addr, char *out, int size);

// The network's random source (tests replace it).
int NET_Random();

// At most a few prints per second for messages that any sender can cause.
struct netPrintLimit_t {
  int windowStart;
  int printed;
};
// 1 when one more message may print now.
int NET_PrintAllowed(netPrintLimit_t *limit);

// The sockets and the relay, one instance for the process. A socket is -1
// when closed; the multicast socket may be the IPv6 socket itself.
struct netState_t {
  int ip4Socket;
  int ip6Socket;
  int multicastSocket;
  int socksSocket;         // the relay's control connection (TCP)
  sockaddr_in6 boundTo6;   // where the IPv6 socket is bound
  int usingSocks;          // IPv4 datagrams go through the relay
  sockaddr_in socksRelay;  // the relay's UDP address
  ipv6_mreq multicastRequest;
  int enabled;
};
extern netState_t net;

// Open a bound, non-blocking socket, or give -1 with the system's error
// code in *error (0 when the address text did not resolve). Port -1 is any.
int NET_IPSocket(const char *text, int port, int *error);
int NET_IP6Socket(const char *text, int port, sockaddr_in6 *bound, int *error);
// Negotiates the relay for the IPv4 socket bound to port; failures print
// and leave the relay off.
void NET_OpenSocks(int port);

// Forgets the print limits of the channel (tests).
void NET_ResetChannelLimits();
