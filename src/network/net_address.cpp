// Network addresses: parsing and resolving text, comparing, printing, and
// the local-network test over the host's interface list.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "network/net_local.h"

// Text becomes a netaddress_t by way of NET_ParseAddress, Sys_ResolveAddress, Sys_StringToSockaddr
// and NET_SockaddrToAddress, and NET_AddressToSockaddr leads back to a socket address for sending
// and printing. Ports stay in network byte order inside netaddress_t, so they are converted only
// where text is read or printed. NET_IsLanAddress combines fixed ranges with localAddresses, which
// NET_GetLocalAddress rebuilds; until that list is filled, only the fixed ranges count. The text
// functions return static buffers that their next call overwrites.
localAddressList_t localAddresses;
int netResolverFlags;

namespace {

// Zero doubles as the answer for types without comparable host bytes, such as broadcast or bot,
// and the compare functions test for it.
int HostBytes(netAddressType_t type) {
  if (type == ADDR_IP4) return 4;
  if (type == ADDR_IP6) return 16;
  return 0;
}

// The first result of the family, or NULL.
const addrinfo *FirstOfFamily(const addrinfo *list, int family) {
  for (; list; list = list->ai_next)
    if (list->ai_family == family) return list;
  return nullptr;
}

// An unspecified family follows the "net_enabled" preference.
const addrinfo *ChooseResult(const addrinfo *list, int family) {
  // A caller that names a family gets it even when its bit in "net_enabled" is clear.
  if (family != AF_UNSPEC) return FirstOfFamily(list, family);
  int enabled = Cvar_IntegerValue("net_enabled");
  // The priority bit only sets the order. With both families enabled and NET_PRIOV6 set, an IPv6
  // result wins, and IPv4 is still taken when the list has no IPv6 entry.
  const int order[2] = {enabled & NET_PRIOV6 ? AF_INET6 : AF_INET,
                        enabled & NET_PRIOV6 ? AF_INET : AF_INET6};
  for (int f : order) {
    int bit = f == AF_INET6 ? NET_ENABLEV6 : NET_ENABLEV4;
    // A disabled family is passed over even when it is the only one in the list, so the result can
    // be NULL for a name that did resolve.
    const addrinfo *found = enabled & bit ? FirstOfFamily(list, f) : nullptr;
    if (found) return found;
  }
  return nullptr;
}

// Decimal value as the parsers read ports: optional sign, leading digits,
// wrapping; no digits give 0.
uint16_t PortValue(const char *text) {
  // Unsigned arithmetic makes an overlong number wrap with a defined result, where a signed int
  // would overflow.
  uint32_t value = 0;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  for (; *text >= '0' && *text <= '9'; text++) value = value * 10 + uint32_t(*text - '0');
  // Only the low 16 bits survive: "65537" gives 1 and "-1" gives 65535.
  return uint16_t(negative ? 0u - value : value);
}

// Splits text (in place) into host and port text; port is NULL when none.
void SplitHostPort(char *text, char **host, char **port) {
  *port = nullptr;
  const char *firstColon = strchr(text, ':');
  bool ipv6 = text[0] == '[' || (firstColon && strchr(firstColon + 1, ':'));
  if (!ipv6) {
    *host = text;
    char *colon = strchr(text, ':');
    if (colon) {
      *colon = 0;
      *port = colon + 1;
    }
    return;
  }
  *host = text[0] == '[' ? text + 1 : text;
  char *close = strchr(*host, ']');
  // IPv6 text without brackets cannot carry a port, so "::1:80" is taken whole as the host.
  if (!close) return;
  // "[::1]:80" gives host "::1" and port "80". Both pointers lead into text, so they last only as
  // long as that buffer.
  if (close[1] == ':') *port = close + 2;
  *close = 0;
}

void BadTypeWarning() { Com_Print("%s: bad address type\n", "NET_CompareBaseAdrMask"); }

// Equal host bytes up to bits (already within the family's width).
int ComparePrefix(const byte *a, const byte *b, int bits) {
  int whole = bits / 8;
  if (memcmp(a, b, size_t(whole)) != 0) return 0;
  int rest = bits % 8;
  // Leaving here also keeps a full-width compare in bounds: for 128 bits whole is 16, one past the
  // last host byte.
  if (!rest) return 1;
  // For 20 bits, two whole bytes are compared and rest is 4, so the mask is 0xF0 and only the
  // upper half of the third byte counts.
  int mask = (0xFF << (8 - rest)) & 0xFF;
  return (a[whole] & mask) == (b[whole] & mask);
}

// Every type other than ADDR_IP4 is read as IPv6, so the caller must sort out the remaining types
// first.
int FixedLanRange(const netaddress_t *a) {
  const byte *ip = a->ip;
  if (a->type == ADDR_IP4)
    return ip[0] == 10 || ip[0] == 127 || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31) ||
           (ip[0] == 192 && ip[1] == 168);
  // The masks select fe80::/10 (link-local, second byte 0x80 to 0xBF) and fc00::/7 (unique local,
  // first byte 0xFC or 0xFD).
  return ip[0] == 0xFE ? (ip[1] & 0xC0) == 0x80 : (ip[0] & 0xFE) == 0xFC;
}

// Anything but AF_INET is read as IPv6, which holds because NET_AddLocalAddresses stores just
// these two families.
const byte *SockaddrHostBytes(const sockaddr_storage *s) {
  if (s->ss_family == AF_INET) return (const byte *)&((const sockaddr_in *)s)->sin_addr;
  return (const byte *)&((const sockaddr_in6 *)s)->sin6_addr;
}

int InLocalSubnet(const netaddress_t *a) {
  for (int i = 0; i < localAddresses.count; i++) {
    const localAddress_t &entry = localAddresses.entries[i];
    if (entry.type != a->type) continue;
    const byte *host = SockaddrHostBytes(&entry.addr);
    const byte *mask = SockaddrHostBytes(&entry.netmask);
    bool inside = true;
    for (int b = 0; b < HostBytes(a->type) && inside; b++)
      inside = (a->ip[b] & mask[b]) == (host[b] & mask[b]);
    if (inside) return 1;
  }
  return 0;
}

void CopySockaddr(sockaddr_storage *to, const sockaddr *from, int family) {
  *to = {};
  // The source may be no larger than its family's structure, so copying a full sockaddr_storage
  // could read past its end.
  memcpy(to, from, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  // The family comes from the argument, so a netmask carries the family of its address whatever
  // its own field said; SockaddrHostBytes picks the field by it.
  to->ss_family = sa_family_t(family);
}

}  // namespace

int Sys_StringToSockaddr(const char *host, void *area, int size, int family) {
  // Bytes beyond the resolved address read as zero, and after a failure the whole area does.
  if (size > 0) memset(area, 0, size_t(size));
  addrinfo hints = {};
  hints.ai_family = family;
  // Asking for one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = netResolverFlags;
  addrinfo *results = nullptr;
  int error = getaddrinfo(host, nullptr, &hints, &results);
  if (error) {
    const char *reason = error == EAI_NONAME ? "Unknown host." : gai_strerror(error);
    Com_Print("%s: Error resolving %s: %s\n", "Sys_StringToSockaddr", host, reason);
    return 0;
  }
  const addrinfo *chosen = ChooseResult(results, family);
  if (!chosen) {
    Com_Print("%s: Error resolving %s: No address of required type found.\n",
              "Sys_StringToSockaddr", host);
    freeaddrinfo(results);
    return 0;
  }
  size_t length = chosen->ai_addrlen < size_t(size) ? chosen->ai_addrlen : size_t(size);
  // chosen points into results, so the copy has to come before the list is freed. A smaller area
  // receives a cut address.
  memcpy(area, chosen->ai_addr, length);
  freeaddrinfo(results);
  return 1;
}

void NET_SockaddrToAddress(const sockaddr *from, netaddress_t *out) {
  *out = {};
  if (from->sa_family == AF_INET) {
    const sockaddr_in *in = (const sockaddr_in *)from;
    out->type = ADDR_IP4;
    memcpy(out->ip, &in->sin_addr, 4);
    out->port = in->sin_port;
  } else if (from->sa_family == AF_INET6) {
    const sockaddr_in6 *in6 = (const sockaddr_in6 *)from;
    out->type = ADDR_IP6;
    memcpy(out->ip, &in6->sin6_addr, 16);
    out->port = in6->sin6_port;
    // A link-local IPv6 address is ambiguous without its interface, so the scope is kept and
    // NET_AddressToSockaddr puts it back.
    out->scopeId = in6->sin6_scope_id;
  }
}

int NET_AddressToSockaddr(const netaddress_t *a, sockaddr_storage *area) {
  *area = {};
  if (a->type == ADDR_BROADCAST || a->type == ADDR_IP4) {
    sockaddr_in *in = (sockaddr_in *)area;
    in->sin_family = AF_INET;
    in->sin_port = a->port;
    if (a->type == ADDR_BROADCAST)
      in->sin_addr.s_addr = INADDR_BROADCAST;
    else
      memcpy(&in->sin_addr, a->ip, 4);
    return sizeof(sockaddr_in);
  }
  if (a->type == ADDR_IP6) {
    sockaddr_in6 *in6 = (sockaddr_in6 *)area;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = a->port;
    in6->sin6_scope_id = a->scopeId;
    memcpy(&in6->sin6_addr, a->ip, 16);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

void NET_SockaddrText(const sockaddr *addr, char *out, int size) {
  char host[NI_MAXHOST];
  socklen_t length = addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // NI_NUMERICHOST keeps printing from waiting on a reverse name lookup.
  if (getnameinfo(addr, length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0) host[0] = 0;
  snprintf(out, size_t(size), "%s", host);
}

int Sys_ResolveAddress(const char *host, netaddress_t *out, netAddressType_t family) {
  // Any type other than the two IP ones leaves the family open, so "net_enabled" decides in
  // ChooseResult.
  int socketFamily = family == ADDR_IP4 ? AF_INET : family == ADDR_IP6 ? AF_INET6 : AF_UNSPEC;
  sockaddr_storage area;
  if (!Sys_StringToSockaddr(host, &area, sizeof(area), socketFamily)) return 0;
  NET_SockaddrToAddress((const sockaddr *)&area, out);
  out->port = 0;  // no service was asked for
  return out->type != ADDR_BAD;
}

// Returns 0 when the host does not resolve, 1 when the text named a port or was "localhost", and 2
// when the default port was filled in.
int NET_ParseAddress(const char *text, netaddress_t *out, netAddressType_t family) {
  *out = {};
  // Only the exact word is the in-process loopback; "localhost:80" goes to the resolver and yields
  // an IP address.
  if (!strcmp(text, "localhost")) {
    out->type = ADDR_LOOPBACK;
    return 1;
  }
  char copy[MAX_STRING_CHARS];
  // SplitHostPort writes terminators into its text, so it works on a copy; longer input is cut to
  // the buffer.
  Orv_strncpyz(copy, text, sizeof(copy));
  char *host, *port;
  SplitHostPort(copy, &host, &port);
  if (!Sys_ResolveAddress(host, out, family)) {
    *out = {};
    out->type = ADDR_BAD;
    return 0;
  }
  // This must follow Sys_ResolveAddress, which sets the port to 0. A bare trailing colon counts as
  // a port given: "host:" yields port 0 and the result 1.
  out->port = htons(port ? PortValue(port) : uint16_t(PORT_SERVER));
  return port ? 1 : 2;
}

int NET_CompareBaseAdrMask(const netaddress_t *a, const netaddress_t *b, int bits) {
  if (a->type != b->type) return 0;
  if (a->type == ADDR_LOOPBACK) return 1;
  int width = HostBytes(a->type) * 8;
  if (!width) {
    BadTypeWarning();
    return 0;
  }
  // An out-of-range count means the full width, so -1 compares whole addresses and 64 on IPv4 acts
  // as 32. Zero stays zero and matches any two addresses of the same IP type.
  if (bits < 0 || bits > width) bits = width;
  return ComparePrefix(a->ip, b->ip, bits);
}

// Port and scopeId play no part, so two link-local addresses on different interfaces can be the
// same host here.
int NET_SameHost(const netaddress_t *a, const netaddress_t *b) {
  if (a->type != b->type) return 0;
  if (a->type == ADDR_LOOPBACK) return 1;
  int bytes = HostBytes(a->type);
  if (!bytes) {
    BadTypeWarning();
    return 0;
  }
  return memcmp(a->ip, b->ip, size_t(bytes)) == 0;
}

int NET_SameAddress(const netaddress_t *a, const netaddress_t *b) {
  if (!NET_SameHost(a, b)) return 0;
  // Loopback ignores ports. The others compare them unconverted, since both are in network order.
  return a->type == ADDR_LOOPBACK || a->port == b->port;
}

int NET_IsLoopbackAddress(const netaddress_t *a) { return a->type == ADDR_LOOPBACK; }

const char *NET_AddressText(const netaddress_t *a) {
  // Two calls within one print would show the same text twice; copy the first result to keep it.
  static char text[48];
  text[0] = 0;
  if (a->type == ADDR_BOT) return strcpy(text, "bot");
  if (a->type == ADDR_LOOPBACK) return strcpy(text, "loopback");
  sockaddr_storage area;
  if (a->type == ADDR_IP4 || a->type == ADDR_IP6) {
    NET_AddressToSockaddr(a, &area);
    NET_SockaddrText((const sockaddr *)&area, text, sizeof(text));
  }
  // Types not handled above, broadcast among them, give an empty string.
  return text;
}

const char *NET_AddressTextWithPort(const netaddress_t *a) {
  static char text[48];
  // This overwrites the buffer of NET_AddressText, so a pointer from an earlier call to it now
  // shows this address.
  const char *host = NET_AddressText(a);
  unsigned short port = ntohs(a->port);
  if (a->type == ADDR_IP4)
    snprintf(text, sizeof(text), "%s:%hu", host, port);
  else if (a->type == ADDR_IP6)
    snprintf(text, sizeof(text), "[%s]:%hu", host, port);
  else
    snprintf(text, sizeof(text), "%s", host);
  return text;
}

int NET_IsLanAddress(const netaddress_t *a) {
  if (a->type == ADDR_LOOPBACK) return 1;
  if (a->type != ADDR_IP4 && a->type != ADDR_IP6) return 0;
  // The subnet test adds hosts with public addresses that share a network with one of this
  // machine's interfaces.
  return FixedLanRange(a) || InLocalSubnet(a);
}

void NET_AddLocalAddresses(const ifaddrs *list) {
  for (; list; list = list->ifa_next) {
    // Entries are appended after the current count, so a caller that wants a fresh list sets the
    // count to 0 first.
    if (localAddresses.count >= MAX_LOCAL_ADDRESSES) return;
    // An interface can be listed without an address, so the pointers are tested before the family
    // is read through them.
    if (!(list->ifa_flags & IFF_UP) || !list->ifa_name || !list->ifa_addr || !list->ifa_netmask)
      continue;
    int family = list->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    localAddress_t &entry = localAddresses.entries[localAddresses.count++];
    Orv_strncpyz(entry.ifname, list->ifa_name, sizeof(entry.ifname));
    entry.type = family == AF_INET ? ADDR_IP4 : ADDR_IP6;
    entry.family = family;
    CopySockaddr(&entry.addr, list->ifa_addr, family);
    CopySockaddr(&entry.netmask, list->ifa_netmask, family);
  }
}

void NET_GetLocalAddress() {
  char hostname[256];
  // Leaving here keeps the previous address list, since the count has not been reset yet.
  if (gethostname(hostname, sizeof(hostname)) != 0) return;
  // A name cut to fit the buffer may come back without a terminator.
  hostname[sizeof(hostname) - 1] = 0;
  Com_Print("Hostname: %s\n", hostname);
  // Resetting before the query means a failed getifaddrs leaves an empty list instead of stale
  // subnets.
  localAddresses.count = 0;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    Com_Print("NET_GetLocalAddress: Unable to get list of network interfaces: %s\n",
              strerror(errno));
  } else {
    NET_AddLocalAddresses(list);
    // The entries hold copies of names and addresses, so nothing points into the freed list.
    freeifaddrs(list);
  }
  NET_PrintLocalAddresses();
}

void NET_PrintLocalAddresses() {
  for (int i = 0; i < localAddresses.count; i++) {
    const localAddress_t &entry = localAddresses.entries[i];
    char text[NI_MAXHOST];
    NET_SockaddrText((const sockaddr *)&entry.addr, text, sizeof(text));
    Com_Print(entry.type == ADDR_IP4 ? "IP: %s\n" : "IP6: %s\n", text);
  }
}
