// The SOCKS5 relay for the IPv4 socket: the control connection's exchange
// (method offer, user name and password, UDP associate).
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/core.h"
#include "network/net_local.h"

namespace {

const char *const kName = "NET_OpenSocks";
int socksTimeoutMs = 5000;

// A relay that stops answering must not hang the start-up.
void SetTimeouts(int fd) {
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000. The limit
  // holds for single socket calls, not for the whole exchange.
  timeval limit = {socksTimeoutMs / 1000, (socksTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

}  // namespace

// A replacement must return a list that freeaddrinfo can release, since Resolve frees it that way.
netLookup_t netSocksLookup = getaddrinfo;

namespace {

// The relay speaks IPv4 here, so only IPv4 answers are asked for: a name
// that also has an IPv6 address may list that one first.
bool Resolve(const char *host, sockaddr_in *out) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = netResolverFlags;
  addrinfo *results = nullptr;
  int error = netSocksLookup(host, nullptr, &hints, &results);
  if (error) {
    Com_Print("WARNING: NET_OpenSocks: gethostbyname: %s\n", gai_strerror(error));
    return false;
  }
  // Looks at the first result alone. The port is not filled in here; Connect sets it afterwards.
  bool ip4 = results->ai_family == AF_INET;
  if (ip4)
    memcpy(out, results->ai_addr, sizeof(*out));
  else
    Com_Print("WARNING: NET_OpenSocks: gethostbyname: address type was not AF_INET\n");
  freeaddrinfo(results);
  return ip4;
}

bool Connect(int fd) {
  sockaddr_in server = {};
  if (!Resolve(Cvar_StringValue("net_socksServer"), &server)) return false;
  server.sin_port = htons(uint16_t(Cvar_IntegerValue("net_socksPort")));
  if (connect(fd, (const sockaddr *)&server, sizeof(server)) < 0) {
    Com_Print("%s: connect: %s\n", kName, strerror(errno));
    return false;
  }
  return true;
}

bool Send(int fd, const byte *data, int length) {
  // MSG_NOSIGNAL turns a connection closed by the relay into an error return instead of a SIGPIPE
  // that could end the process. A partial send counts as failure.
  if (send(fd, data, size_t(length), MSG_NOSIGNAL) == ssize_t(length)) return true;
  Com_Print("%s: send: %s\n", kName, strerror(errno));
  return false;
}

// The answer's length, or -1 after a failed read.
int Receive(int fd, byte *buffer, int size) {
  // A closed connection gives 0, which passes here and is then refused by the callers' length
  // checks.
  ssize_t length = recv(fd, buffer, size_t(size), 0);
  if (length < 0) Com_Print("%s: recv: %s\n", kName, strerror(errno));
  return int(length);
}

// The method the relay chose, or -1.
int NegotiateMethod(int fd, bool withPassword) {
  // Version 5, the number of methods, then the methods: 0 is no authentication, 2 is user name and
  // password.
  const byte offerNone[3] = {5, 1, 0};
  const byte offerBoth[4] = {5, 2, 0, 2};
  if (!(withPassword ? Send(fd, offerBoth, 4) : Send(fd, offerNone, 3))) return -1;
  byte answer[32];
  int length = Receive(fd, answer, sizeof(answer));
  if (length < 0) return -1;
  if (length != 2 || answer[0] != 5) {
    Com_Print("%s: bad auth.method response\n", kName);
    return -1;
  }
  if (answer[1] != 0 && answer[1] != 2) {
    Com_Print("%s: unsupported auth.method\n", kName);
    return -1;
  }
  return answer[1];
}

// The length goes into a single byte, so text is cut at 255 characters. "bob" is stored as 3 and
// its three letters, and the result is 4, the bytes written.
int AppendCut(byte *to, const char *text) {
  size_t length = strlen(text);
  if (length > 255) length = 255;
  to[0] = byte(length);
  memcpy(to + 1, text, length);
  return int(length) + 1;
}

bool Authenticate(int fd) {
  // The version byte plus two fields of at most 256 bytes each, so the longest name and password
  // just fit.
  byte request[1 + 256 + 256];
  request[0] = 1;
  int length = 1 + AppendCut(request + 1, Cvar_StringValue("net_socksUsername"));
  length += AppendCut(request + length, Cvar_StringValue("net_socksPassword"));
  bool sent = Send(fd, request, length);
  memset(request, 0, sizeof(request));  // the password stays nowhere
  if (!sent) return false;
  byte answer[64];
  int got = Receive(fd, answer, sizeof(answer));
  if (got < 0) return false;
  if (got != 2 || answer[0] != 1) {
    Com_Print("%s: bad auth response\n", kName);
    return false;
  }
  if (answer[1] != 0) {
    Com_Print("%s: authentication failed\n", kName);
    return false;
  }
  return true;
}

bool AssociateRelay(int fd, int port) {
  // Version 5, command 3 (UDP associate), a reserved byte, address type 1 (IPv4), a zero address
  // and the local port, high byte first: 27960 is sent as 109, 56.
  const byte request[10] = {5, 3, 0, 1, 0, 0, 0, 0, byte(port >> 8), byte(port)};
  if (!Send(fd, request, sizeof(request))) return false;
  byte answer[68];
  int length = Receive(fd, answer, sizeof(answer));
  if (length < 0) return false;
  // Ten bytes are the four leading ones, an IPv4 address and a port.
  if (length < 10 || answer[0] != 5) {
    Com_Print("%s: bad response\n", kName);
    return false;
  }
  if (answer[1] != 0) {
    Com_Print("%s: request denied: %i\n", kName, answer[1]);
    return false;
  }
  if (answer[3] != 1) {
    Com_Print("%s: relay address is not IPV4: %i\n", kName, answer[3]);
    return false;
  }
  net.socksRelay = {};
  net.socksRelay.sin_family = AF_INET;
  // Address and port are already in network byte order and are copied unchanged. FromRelay
  // compares against them and SendThroughRelay sends to them.
  memcpy(&net.socksRelay.sin_addr, answer + 4, 4);
  memcpy(&net.socksRelay.sin_port, answer + 8, 2);
  return true;
}

bool Negotiate(int fd, int port) {
  if (!Connect(fd)) return false;
  // Either variable being set is enough to offer the password method; the relay may still choose
  // method 0, which skips Authenticate.
  bool withPassword =
      Cvar_StringValue("net_socksUsername")[0] || Cvar_StringValue("net_socksPassword")[0];
  int method = NegotiateMethod(fd, withPassword);
  if (method < 0) return false;
  if (method == 2 && !Authenticate(fd)) return false;
  return AssociateRelay(fd, port);
}

}  // namespace

void NET_OpenSocks(int port) {
  // Cleared first, so a failed attempt leaves IPv4 datagrams going out directly.
  net.usingSocks = 0;
  Com_Print("Opening connection to SOCKS server.\n");
  if (net.socksSocket >= 0) close(net.socksSocket);
  net.socksSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (net.socksSocket < 0) {
    Com_Print("WARNING: NET_OpenSocks: socket: %s\n", strerror(errno));
    return;
  }
  SetTimeouts(net.socksSocket);
  if (Negotiate(net.socksSocket, port)) {
    // The control connection stays open on purpose: the relay serves the association only as long
    // as it lasts.
    net.usingSocks = 1;
    return;
  }
  close(net.socksSocket);
  net.socksSocket = -1;
}

// Zero or less brings back 5000 ms. A connection already open keeps the limits it was given.
void NET_SetSocksTimeout(int msec) { socksTimeoutMs = msec > 0 ? msec : 5000; }
