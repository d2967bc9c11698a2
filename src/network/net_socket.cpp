// UDP sockets: opening them from the network variables, sending datagrams
// and the frame's wait that receives them and hands them on.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "client/client.h"
#include "core/core.h"
#include "network/net_local.h"
#include "platform/platform.h"

netState_t net = {-1, -1, -1, -1, {}, 0, {}, {}, 0};

namespace {

int (*clockSource)() = Sys_ClockMilliseconds;
// The mask keeps the result in 0 to 2147483647, the range the threshold in Dropped is scaled to.
int (*randomSource)() = [] { return int(random() & 0x7FFFFFFF); };
void (*serverSink)(const netaddress_t *, msg_t *) = Com_RunServerPacket;
void (*clientSink)(const netaddress_t *, msg_t *) = CL_HandlePacket;

// One limit per kind of message, so a flood of one kind does not silence the others.
netPrintLimit_t receiveErrorLimit, oversizeLimit, sendErrorLimit;

struct netVariables_t {
  cvar_t *enabled, *ip, *port, *ip6, *port6, *mcast6addr, *mcast6iface;
  cvar_t *socksEnabled, *socksServer, *socksPort, *socksUsername, *socksPassword, *dropsim;
};
netVariables_t vars;

// Clears the modified flag after noting it, so the next look reports new changes alone. modified
// is set but never reset here, which lets one bool collect the answer over a run of calls.
cvar_t *Register(const char *name, const char *value, uint32_t flags, bool *modified) {
  cvar_t *var = Cvar_Get(name, value, flags);
  if (var->modified) *modified = true;
  var->modified = 0;
  return var;
}

void Bounded(cvar_t *var, const char *maxs) { Cvar_SetValidation(var, CVAL_INTEGER, "0", maxs); }

// Registers the variables; true when any was set since the last look.
bool GetVariables() {
  const uint32_t kept = CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED;
  bool m = false;
  vars.enabled = Register("net_enabled", "3", kept | CVAR_NO_RESET, &m);
  Cvar_SetValidation(vars.enabled, CVAL_INTEGER, nullptr, nullptr);
  Cvar_AttachDescription(vars.enabled,
                         "Networking options, bitmask:\n 1 - enable IPv4\n 2 - enable IPv6\n"
                         " 4 - prioritize IPv6 connections over IPv4\n 8 - disable IPv6 multicast");
  vars.ip = Register("net_ip", "0.0.0.0", CVAR_LATCH, &m);
  vars.port = Register("net_port", "27960", CVAR_LATCH | CVAR_NO_RESET, &m);
  Bounded(vars.port, "65535");
  vars.ip6 = Register("net_ip6", "::", CVAR_LATCH, &m);
  vars.port6 = Register("net_port6", "27960", CVAR_LATCH | CVAR_NO_RESET, &m);
  Bounded(vars.port6, "65535");
  vars.mcast6addr = Register("net_mcast6addr", "ff04::6f72:7665:6b6d:6336", kept, &m);
  vars.mcast6iface = Register("net_mcast6iface", "", kept, &m);
  vars.socksEnabled = Register("net_socksEnabled", "0", kept, &m);
  Bounded(vars.socksEnabled, "1");
  vars.socksServer = Register("net_socksServer", "", kept, &m);
  vars.socksPort = Register("net_socksPort", "1080", kept, &m);
  Bounded(vars.socksPort, "65535");
  vars.socksUsername = Register("net_socksUsername", "", kept, &m);
  // Leaves out the archive flags that the user name beside it carries.
  vars.socksPassword = Register("net_socksPassword", "", CVAR_LATCH | CVAR_TRANSIENT, &m);
  // Has no latch flag, and Dropped looks the value up by name for each datagram. A change still
  // counts as modified, so the next NET_Configure reopens running sockets.
  vars.dropsim = Register("net_dropsim", "", CVAR_TRANSIENT, &m);
  return m;
}

void CloseSocket(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// The multicast socket may be the IPv6 socket under a second name. It is closed here only when it
// differs, otherwise the same descriptor would be closed twice, and by then the number could
// belong to something else.
void CloseSockets() {
  CloseSocket(&net.ip4Socket);
  if (net.multicastSocket != net.ip6Socket) CloseSocket(&net.multicastSocket);
  net.multicastSocket = -1;
  CloseSocket(&net.ip6Socket);
  CloseSocket(&net.socksSocket);
  net.usingSocks = 0;  // the relay ends with its control connection
}

int SetNonBlocking(int fd) {
  int on = 1;
  return ioctl(fd, FIONBIO, &on);
}

// Tries ten consecutive ports from first (never past 65535); the port that
// opened, or -1.
template <typename Open>
int OpenOnNextPort(int first, Open open) {
  // From 27960 this tries 27960 to 27969; from 65530 it stops after 65535, six tries.
  for (int port = first; port < first + 10 && port <= 65535; port++) {
    int error = 0;
    if (open(port, &error)) return port;
    // Without support for the address family no other port can succeed, so the remaining tries are
    // skipped.
    if (error == EAFNOSUPPORT) break;
  }
  return -1;
}

// A successful open also fills net.boundTo6, which NET_JoinMulticast6 later reads for the address
// and port. The variable is then set to the port that opened, which may be higher than the one
// asked for.
void OpenIP6() {
  int port = OpenOnNextPort(vars.port6->integer, [](int p, int *error) {
    net.ip6Socket = NET_IP6Socket(vars.ip6->string, p, &net.boundTo6, error);
    return net.ip6Socket >= 0;
  });
  if (port < 0)
    Com_Print("WARNING: Couldn't bind to a v6 ip address.\n");
  else
    Cvar_SetInteger("net_port6", port);
}

void OpenIP4() {
  int port = OpenOnNextPort(vars.port->integer, [](int p, int *error) {
    net.ip4Socket = NET_IPSocket(vars.ip->string, p, error);
    return net.ip4Socket >= 0;
  });
  if (port < 0) {
    Com_Print("WARNING: Couldn't bind to a v4 ip address.\n");
    return;
  }
  Cvar_SetInteger("net_port", port);
  // The relay is asked for last because its request names the local UDP port, which is known only
  // once the IPv4 socket is bound.
  if (vars.socksEnabled->integer) NET_OpenSocks(port);
}

// Fills the request used for joining, leaving and sending to the group. A missing or unreadable
// address sets the disable bit in net_enabled instead, which NET_JoinMulticast6 and Destination
// both check.
void SetMulticastGroup() {
  sockaddr_in6 group = {};
  if (vars.mcast6addr->string[0] &&
      Sys_StringToSockaddr(vars.mcast6addr->string, &group, sizeof(group), AF_INET6)) {
    net.multicastRequest.ipv6mr_multiaddr = group.sin6_addr;
    const char *iface = vars.mcast6iface->string;
    // Index 0 leaves the choice of interface to the system; if_nametoindex also gives 0 for an
    // unknown name.
    net.multicastRequest.ipv6mr_interface = iface[0] ? if_nametoindex(iface) : 0;
    return;
  }
  Com_Print(
      "WARNING: NET_JoinMulticast6: Incorrect multicast address given, please set cvar %s to a "
      "sane value.\n",
      "net_mcast6addr");
  Cvar_SetInteger("net_enabled", vars.enabled->integer | NET_DISABLEMCAST6);
}

void OpenSockets() {
  int enabled = vars.enabled->integer;
  NET_GetLocalAddress();
  if (enabled & NET_ENABLEV6) OpenIP6();
  if (enabled & NET_ENABLEV4) OpenIP4();
  SetMulticastGroup();
}

// The multicast socket of its own, when one exists.
int OwnMulticastSocket() { return net.multicastSocket != net.ip6Socket ? net.multicastSocket : -1; }

bool BoundToSpecificAddress() {
  const in6_addr &a = net.boundTo6.sin6_addr;
  // A first byte of 0xFF marks an IPv6 multicast address, and the unspecified address is "::";
  // neither names one interface address.
  return a.s6_addr[0] != 0xFF && !IN6_IS_ADDR_UNSPECIFIED(&a);
}

// Datagrams from the relay carry a 10-byte header naming the real sender:
// false when the header is broken. The header is removed from the message.
bool UnwrapRelayed(msg_t *msg, int length, netaddress_t *from) {
  const byte *d = msg->data;
  // Two reserved zero bytes, fragment number 0 (a whole datagram) and address type 1 (IPv4).
  // Fragments and other address types are refused.
  if (length < 10 || d[0] || d[1] || d[2] || d[3] != 1) return false;
  *from = {};
  from->type = ADDR_IP4;
  memcpy(from->ip, d + 4, 4);
  // The port is copied as it arrived, in network byte order, which is also how Destination passes
  // a port on.
  memcpy(&from->port, d + 8, 2);
  return true;
}

// Both address and port must match the relay. Other datagrams reaching the IPv4 socket while the
// relay is in use are taken as direct ones, with no header to strip.
bool FromRelay(int fd, const sockaddr_storage &from) {
  if (!net.usingSocks || fd != net.ip4Socket || from.ss_family != AF_INET) return false;
  const sockaddr_in &in = (const sockaddr_in &)from;
  return in.sin_addr.s_addr == net.socksRelay.sin_addr.s_addr &&
         in.sin_port == net.socksRelay.sin_port;
}

// none lets NET_GetPacket try the next socket, packet hands a datagram up, and endWait stops
// reading for this wait even if more sockets are ready.
enum class received { none, packet, endWait };

received ReceiveFrom(int fd, netaddress_t *from, msg_t *msg) {
  sockaddr_storage source = {};
  socklen_t sourceLength = sizeof(source);
  // The area's last bytes are the receive spare, not room for datagrams.
  int room = msg->maxsize - MSG_RECEIVE_SPARE;
  ssize_t length = recvfrom(fd, msg->data, size_t(room), 0, (sockaddr *)&source, &sourceLength);
  if (length < 0) {
    // An empty queue is the normal end of reading, and ECONNRESET is passed over as well. The
    // limit is asked last, so these silent cases do not use up its allowance.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNRESET &&
        NET_PrintAllowed(&receiveErrorLimit))
      Com_Print("NET_GetPacket: %s\n", strerror(errno));
    return received::none;
  }
  bool relayed = FromRelay(fd, source);
  if (relayed) {
    if (!UnwrapRelayed(msg, int(length), from)) return received::endWait;
  } else {
    NET_SockaddrToAddress((const sockaddr *)&source, from);
  }
  // recvfrom cuts a longer datagram to room bytes without an error, so a length equal to room may
  // mean lost data and is refused too.
  if (length >= room) {
    if (NET_PrintAllowed(&oversizeLimit))
      Com_Print("Oversize packet from %s\n", NET_AddressText(from));
    return received::endWait;
  }
  msg->size = int(length);
  msg->readPos = 0;
  if (relayed) {  // handlers that rewind must see the packet itself
    // UnwrapRelayed has already made sure of at least 10 bytes, so the size cannot become
    // negative: 110 received bytes become a packet of 100. The areas overlap, hence memmove.
    memmove(msg->data, msg->data + 10, size_t(length - 10));
    msg->size -= 10;
  }
  return received::packet;
}

// One datagram from the ready sockets, IPv4 first; 0 when none or when the
// wait must end.
int NET_GetPacket(netaddress_t *from, msg_t *msg, const fd_set *ready) {
  const int order[3] = {net.ip4Socket, net.ip6Socket, OwnMulticastSocket()};
  for (int fd : order) {
    // The ready set is not refreshed between calls, so a socket stays marked after its queue is
    // empty. The next read then returns at once with none, which works because the sockets are
    // non-blocking.
    if (fd < 0 || !FD_ISSET(fd, ready)) continue;
    received r = ReceiveFrom(fd, from, msg);
    if (r == received::packet) return 1;
    if (r == received::endWait) return 0;
  }
  return 0;
}

bool Dropped() {
  float percent = Cvar_FloatValue("net_dropsim");
  // The factor is 2147483647 / 100, so 10 percent gives a threshold near 214748365 and about one
  // random number in ten falls below it. Values outside 0 to 100 drop nothing.
  return percent > 0 && percent <= 100 && NET_Random() < percent * 21474836.47;
}

void HandOn(const netaddress_t *from, msg_t *msg) {
  // A running or dedicated server takes all datagrams, including those that arrive while a local
  // client is also active.
  if (Cvar_IntegerValue("sv_running") || Cvar_IntegerValue("dedicated"))
    serverSink(from, msg);
  else
    clientSink(from, msg);
}

// The socket and destination of a datagram; -1 when it is not to be sent.
int Destination(const netaddress_t *to, sockaddr_storage *dest, socklen_t *length) {
  *dest = {};
  // For multicast the address in to is ignored; the configured group is used and only the port
  // comes from the caller.
  if (to->type == ADDR_MULTICAST6) {
    if (Cvar_IntegerValue("net_enabled") & NET_DISABLEMCAST6) return -1;
    sockaddr_in6 *in6 = (sockaddr_in6 *)dest;
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = net.multicastRequest.ipv6mr_multiaddr;
    in6->sin6_port = to->port;
    *length = sizeof(sockaddr_in6);
    return net.ip6Socket;
  }
  *length = socklen_t(NET_AddressToSockaddr(to, dest));
  // Broadcast and IPv4 share the IPv4 socket. A closed socket is -1 in net, so it gives the "not
  // to be sent" result by itself.
  return to->type == ADDR_IP6 ? net.ip6Socket : net.ip4Socket;
}

ssize_t SendThroughRelay(int fd, int length, const void *data, const sockaddr_in &to) {
  // Room for the 10-byte header and the longest payload of 2000 bytes.
  byte wrapped[2010];
  // Sys_SendPacket takes 0 as success, so an overlong datagram is dropped without a message.
  if (length > 2000) return 0;  // too long for the relay
  const byte header[4] = {0, 0, 0, 1};
  memcpy(wrapped, header, 4);
  memcpy(wrapped + 4, &to.sin_addr, 4);
  memcpy(wrapped + 8, &to.sin_port, 2);
  memcpy(wrapped + 10, data, size_t(length));
  return sendto(fd, wrapped, size_t(length) + 10, 0, (const sockaddr *)&net.socksRelay,
                sizeof(net.socksRelay));
}

}  // namespace

int NET_Milliseconds() { return clockSource(); }
int NET_Random() { return randomSource(); }

// Allows five messages in a window of 1000 ms that starts with the first one. With messages at 0,
// 100, 200, 300, 400 and 500 ms the sixth is held back, and one at 1000 ms opens a new window. A
// clock that went backwards also opens a new window, otherwise messages could stay blocked for
// long.
int NET_PrintAllowed(netPrintLimit_t *limit) {
  int now = NET_Milliseconds();
  if (limit->printed == 0 || now - limit->windowStart >= 1000 || now < limit->windowStart) {
    limit->windowStart = now;
    limit->printed = 0;
  }
  if (limit->printed >= 5) return 0;
  limit->printed++;
  return 1;
}

namespace {

// A non-blocking UDP socket of the family, or -1 with the error code kept;
// opener names the caller in the warnings.
int OpenUdp(int family, const char *opener, int *error) {
  int fd = socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) {
    *error = errno;
    Com_Print("WARNING: %s: socket: %s\n", opener, strerror(errno));
    return -1;
  }
  // A blocking socket would hang the receive loop, which reads until the queue is empty, so
  // failure here gives up the socket.
  if (SetNonBlocking(fd) < 0) {
    *error = errno;
    Com_Print("WARNING: %s: ioctl FIONBIO: %s\n", opener, strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Binds fd or closes it; fd, or -1 with the error code kept.
int BindOrClose(int fd, const sockaddr *to, socklen_t length, const char *opener, int *error) {
  // On failure the descriptor is already closed, so the caller must not use or close it again.
  if (bind(fd, to, length) == 0) return fd;
  *error = errno;
  Com_Print("WARNING: %s: bind: %s\n", opener, strerror(errno));
  close(fd);
  return -1;
}

// Port -1 becomes 0, which lets the system pick a free port.
uint16_t BindPort(int port) { return port == -1 ? 0 : htons(uint16_t(port)); }

}  // namespace

int NET_IPSocket(const char *text, int port, int *error) {
  *error = 0;
  Com_Print("Opening IP socket: %s:%i\n", text, port);
  int fd = OpenUdp(AF_INET, "NET_IPSocket", error);
  if (fd < 0) return -1;
  int on = 1;
  // Failure costs broadcasts alone, so the socket is kept after the warning.
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0)
    Com_Print("WARNING: NET_IPSocket: setsockopt SO_BROADCAST: %s\n", strerror(errno));
  sockaddr_in bindTo = {};
  bindTo.sin_family = AF_INET;
  // Empty text leaves the zeroed address, meaning all interfaces. Text that cannot be converted
  // returns -1 with error still 0, so OpenOnNextPort goes on through its remaining ports.
  if (text[0] && !Sys_StringToSockaddr(text, &bindTo, sizeof(bindTo), AF_INET)) {
    close(fd);
    return -1;
  }
  // Set after the conversion, so the port argument replaces whatever the conversion left in this
  // field.
  bindTo.sin_port = BindPort(port);
  return BindOrClose(fd, (const sockaddr *)&bindTo, sizeof(bindTo), "NET_IPSocket", error);
}

int NET_IP6Socket(const char *text, int port, sockaddr_in6 *bound, int *error) {
  *error = 0;
  if (!text)
    Com_Print("Opening IP6 socket: [::]:%i\n", port);
  else if (strchr(text, ':'))
    Com_Print("Opening IP6 socket: [%s]:%i\n", text, port);
  else
    Com_Print("Opening IP6 socket: %s:%i\n", text, port);
  int fd = OpenUdp(AF_INET6, "NET_IP6Socket", error);
  if (fd < 0) return -1;
  int on = 1;
  // Keeps IPv4 traffic off this socket, so that the IPv4 socket can bind the same port number;
  // both default to 27960.
  if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) < 0)
    Com_DevPrint("WARNING: NET_IP6Socket: setsockopt IPV6_V6ONLY: %s\n", strerror(errno));
  sockaddr_in6 bindTo = {};
  bindTo.sin6_family = AF_INET6;
  if (text && text[0] && !Sys_StringToSockaddr(text, &bindTo, sizeof(bindTo), AF_INET6)) {
    close(fd);
    return -1;
  }
  bindTo.sin6_port = BindPort(port);
  fd = BindOrClose(fd, (const sockaddr *)&bindTo, sizeof(bindTo), "NET_IP6Socket", error);
  // bound may be null, and it keeps its old value when the bind fails.
  if (fd >= 0 && bound) *bound = bindTo;
  return fd;
}

void NET_Configure(int enable) {
  // Looking clears the modified flags, so this runs before any decision. Changes noticed while
  // networking is off are not lost, because OpenSockets reads the current values when it is turned
  // on.
  bool modified = GetVariables();
  bool wanted = enable && vars.enabled->integer != 0;
  if (!modified && wanted == bool(net.enabled)) return;
  // The state stays as it was but a variable changed: open sockets are closed and reopened with
  // the new values, closed ones stay closed.
  if (wanted == bool(net.enabled)) {
    if (!wanted) return;
    CloseSockets();
    OpenSockets();
    return;
  }
  net.enabled = wanted;
  if (wanted)
    OpenSockets();
  else
    CloseSockets();
}

void NET_Reconfigure_f() { NET_Configure(1); }

void NET_DisableNetworking() {
  if (net.enabled) NET_Configure(0);
}

void NET_Startup() {
  NET_Configure(1);
  Cmd_AddCommand("net_restart", NET_Reconfigure_f);
}

// Does nothing without an IPv6 socket, when already joined or when multicast is disabled. A socket
// bound to one specific address would not receive datagrams sent to the group, so a second one is
// bound to the group address on the same port; otherwise the IPv6 socket is shared.
void NET_JoinMulticast6() {
  if (net.ip6Socket < 0 || net.multicastSocket >= 0 ||
      (Cvar_IntegerValue("net_enabled") & NET_DISABLEMCAST6))
    return;
  if (BoundToSpecificAddress()) {
    int error;
    int port = ntohs(net.boundTo6.sin6_port);
    net.multicastSocket = NET_IP6Socket(Cvar_StringValue("net_mcast6addr"), port, nullptr, &error);
  }
  // Also reached when the second socket could not be opened.
  if (net.multicastSocket < 0) net.multicastSocket = net.ip6Socket;
  unsigned index = net.multicastRequest.ipv6mr_interface;
  if (index &&
      setsockopt(net.multicastSocket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) < 0) {
    Com_Print("NET_JoinMulticast6: Couldn't set scope on multicast socket: %s\n", strerror(errno));
    // A socket of its own is given up here, while a shared one goes on to try the join.
    if (OwnMulticastSocket() >= 0) {
      CloseSocket(&net.multicastSocket);
      return;
    }
  }
  if (setsockopt(net.multicastSocket, IPPROTO_IPV6, IPV6_JOIN_GROUP, &net.multicastRequest,
                 sizeof(net.multicastRequest)) < 0) {
    Com_Print("NET_JoinMulticast6: Couldn't join multicast group: %s\n", strerror(errno));
    // A shared socket must stay open, since ordinary IPv6 traffic runs through it.
    if (OwnMulticastSocket() >= 0) close(net.multicastSocket);
    net.multicastSocket = -1;  // a later join may try again
  }
}

void NET_DropMulticast6() {
  // A shared socket has to leave the group explicitly and stays open. For a separate socket
  // closing is enough, as the system then ends its membership.
  if (net.multicastSocket >= 0 && net.multicastSocket == net.ip6Socket)
    setsockopt(net.multicastSocket, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &net.multicastRequest,
               sizeof(net.multicastRequest));
  else
    CloseSocket(&net.multicastSocket);
  net.multicastSocket = -1;
}

void Sys_SendPacket(int length, const void *data, const netaddress_t *to) {
  if (to->type != ADDR_BROADCAST && to->type != ADDR_IP4 && to->type != ADDR_IP6 &&
      to->type != ADDR_MULTICAST6)
    Com_Raise(ERROR_FATAL, "Sys_SendPacket: bad address type %i", int(to->type));
  sockaddr_storage dest;
  socklen_t destLength = 0;
  int fd = Destination(to, &dest, &destLength);
  if (fd < 0) return;
  ssize_t sent;
  // Broadcasts go out directly even while the relay is in use.
  if (net.usingSocks && to->type == ADDR_IP4)
    sent = SendThroughRelay(fd, length, data, (const sockaddr_in &)dest);
  else
    sent = sendto(fd, data, size_t(length), 0, (const sockaddr *)&dest, destLength);
  // A full send buffer counts as a lost datagram, which UDP permits, so nothing is printed or
  // retried.
  if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) return;
  // A broadcast without a usable network interface fails this way and is passed over quietly.
  if (to->type == ADDR_BROADCAST && errno == EADDRNOTAVAIL) return;
  if (NET_PrintAllowed(&sendErrorLimit)) Com_Print("Sys_SendPacket: %s\n", strerror(errno));
}

// Returns 1 when the time ran out, select failed or no socket is open, and 0 once ready sockets
// have been read. Handlers run inside this call.
int NET_WaitForPackets(int usec) {
  if (usec < 0) usec = 0;
  fd_set ready;
  FD_ZERO(&ready);
  int highest = -1;
  for (int fd : {net.ip4Socket, net.ip6Socket, OwnMulticastSocket()}) {
    if (fd < 0) continue;
    FD_SET(fd, &ready);
    if (fd > highest) highest = fd;
  }
  if (highest < 0) {
    // Sleeping for the same time keeps the caller's pace when there is nothing to wait on.
    usleep(useconds_t(usec));
    return 1;
  }
  // Splits the time into seconds and the rest: 2500000 becomes 2 s and 500000 microseconds.
  timeval timeout = {usec / 1000000, usec % 1000000};
  int count = select(highest + 1, &ready, nullptr, nullptr, &timeout);
  if (count <= 0) {
    if (count < 0 && errno != EINTR)
      Com_Print("^3Warning: select() syscall failed: %s\n", strerror(errno));
    return 1;
  }
  // The spare bytes let the channel put a reassembled message of the
  // largest size back behind its 4-byte sequence.
  byte area[MAX_MSGLEN + MSG_RECEIVE_SPARE];
  for (;;) {
    msg_t msg;
    // Attached afresh for each datagram, because the previous one left its size and read position
    // in the message.
    MSG_Attach(&msg, area, sizeof(area));
    netaddress_t from;
    if (!NET_GetPacket(&from, &msg, &ready)) return 0;
    // The datagram has already been taken from the socket, so skipping it here loses it just as
    // the network would.
    if (Dropped()) continue;
    HandOn(&from, &msg);
  }
}

void NET_SetTestSources(int (*clock)(), int (*random)()) {
  clockSource = clock ? clock : Sys_ClockMilliseconds;
  // The parameter hides the library function of the same name, hence the leading colons.
  randomSource = random ? random : [] { return int(::random() & 0x7FFFFFFF); };
}

// A null handler brings back the engine's own, so passing two nulls undoes an earlier replacement.
void NET_SetPacketHandlers(packetHandler_t server, packetHandler_t client) {
  serverSink = server ? server : Com_RunServerPacket;
  clientSink = client ? client : CL_HandlePacket;
}

// Clearing net.enabled makes the next NET_Configure(1) open sockets even if no variable changed.
// Test sources and packet handlers stay as they were set.
void NET_ResetSockets() {
  CloseSockets();
  net.enabled = 0;
  net.boundTo6 = {};
  net.multicastRequest = {};
  receiveErrorLimit = oversizeLimit = sendErrorLimit = {};
}
