// The network: addresses, sockets, packets and the channel. Main thread
// only; the text functions return static buffers.
#pragma once

#include "core/types.h"
#include "network/msg.h"

// ---- Addresses ----

enum netAddressType_t : int32_t {
  ADDR_BAD = 0,         // no valid address (a failed parse)
  ADDR_BOT = 1,         // a computer player; nothing is ever sent to it
  ADDR_LOOPBACK = 2,    // the other side of this process
  ADDR_BROADCAST = 3,   // IPv4 broadcast, 255.255.255.255
  ADDR_IP4 = 4,         // IPv4, the address in ip[0..3]
  ADDR_IP6 = 5,         // IPv6
  ADDR_MULTICAST6 = 6,  // the configured IPv6 multicast group
  ADDR_UNSPEC = 7,      // only as a request to resolution: any family
};

// A peer. Copied by value; the loopback address has every field but type
// zero. The last four bytes are padding and always zero.
struct netaddress_t {
  netAddressType_t type;
  byte ip[16];       // IPv4 in the first four bytes, most significant first
  uint16_t port;     // network byte order
  uint32_t scopeId;  // IPv6 scope or interface index
  uint32_t reserved;
};
static_assert(sizeof(netaddress_t) == 32);
static_assert(offsetof(netaddress_t, ip) == 4);
static_assert(offsetof(netaddress_t, port) == 20);
static_assert(offsetof(netaddress_t, scopeId) == 24);

inline constexpr int PORT_SERVER = 27960;  // when a text names no port

// Bits of "net_enabled".
enum : int {
  NET_ENABLEV4 = 1,
  NET_ENABLEV6 = 2,
  NET_PRIOV6 = 4,         // prefer IPv6 when a name resolves to both
  NET_DISABLEMCAST6 = 8,  // no IPv6 multicast
};

// Parses "host", "host:port", "[v6]:port" or a bare IPv6 address into out,
// resolving the host in family (ADDR_IP4, ADDR_IP6 or ADDR_UNSPEC). The exact
// text "localhost" is the loopback address. 0 on failure (out's type
// ADDR_BAD), 1 with a port from the text (or for "localhost"), 2 with the
// default port 27960.
int NET_ParseAddress(const char *text, netaddress_t *out, netAddressType_t family);
// Resolves a host name or numeric text into out (port 0): 1 when resolved.
// Failures print the resolver's message.
int Sys_ResolveAddress(const char *host, netaddress_t *out, netAddressType_t family);
// Resolves host into a socket address of family (AF_INET, AF_INET6 or
// AF_UNSPEC, which follows "net_enabled") stored in area (size bytes,
// cleared first, the address cut to it). 1 when resolved.
int Sys_StringToSockaddr(const char *host, void *area, int size, int family);

// Equal in the first bits bits of the address (a negative count, or one
// above the family's width, compares all). Loopback addresses are equal;
// types without host bytes print "bad address type" and give 0.
int NET_CompareBaseAdrMask(const netaddress_t *a, const netaddress_t *b, int bits);
int NET_SameHost(const netaddress_t *a, const netaddress_t *b);     // ports ignored
int NET_SameAddress(const netaddress_t *a, const netaddress_t *b);  // ports too
int NET_IsLoopbackAddress(const netaddress_t *a);
// Numeric text without the port ("bot", "loopback", else ""), in a static
// buffer that the next call of either text function overwrites.
const char *NET_AddressText(const netaddress_t *a);
// "%s:%hu" for IPv4, "[%s]:%hu" for IPv6, "bot", "loopback", else "".
const char *NET_AddressTextWithPort(const netaddress_t *a);
// 1 for loopback, the private IPv4 and IPv6 ranges and the subnets of the
// host's own interfaces.
int NET_IsLanAddress(const netaddress_t *a);
// Rebuilds the list of the host's interface addresses (at most 32) and
// prints it; an unreadable host name leaves the list as it was.
void NET_GetLocalAddress();
void NET_PrintLocalAddresses();

// ---- Sockets and reception ----

// Receive areas hold this many bytes beyond their message's maxsize, so that
// a reassembled message fits with its 4-byte sequence in front.
inline constexpr int MSG_RECEIVE_SPARE = 4;

// Configures the network with networking enabled and registers "net_restart".
void NET_Startup();
// Reads the network variables and closes and opens the sockets to match
// them and enable. No failure is fatal: each prints its warning.
void NET_Configure(int enable);
void NET_Reconfigure_f();
// Closes every socket while networking is enabled.
void NET_DisableNetworking();
// Joins and leaves the IPv6 multicast group (the server's start and stop).
void NET_JoinMulticast6();
void NET_DropMulticast6();
// Sends one datagram on the socket of the address's family (through the
// relay for IPv4 when one is set up). A type without a socket family is a
// fatal error; send errors print.
void Sys_SendPacket(int length, const void *data, const netaddress_t *to);
// Waits up to usec microseconds (negative: no wait) for datagrams and hands
// each to the server while "sv_running" or "dedicated" is set, else to the
// client. 1 when the time passed without a datagram, 0 after datagrams
// were handled.
int NET_WaitForPackets(int usec);

// ---- Channel, loopback, delayed sending and out-of-band packets ----

inline constexpr int MAX_PACKETLEN = 1400;        // one channel packet
inline constexpr int FRAGMENT_SIZE = 1300;        // payload of one fragment
inline constexpr int MAX_LOOPBACK_PACKET = 2048;  // a loopback slot: the
                                                  // largest connect request
inline constexpr int LOOPBACK_SLOTS = 16;

// Which end a channel or a send belongs to.
enum netSide_t : int32_t { NS_CLIENT = 0, NS_SERVER = 1 };

// One peer's sequenced channel. Opened by Netchan_Open, never closed.
struct netchannel_t {
  netSide_t side;
  int32_t droppedPackets;  // lost before the last accepted packet
  netaddress_t remoteAddress;
  int32_t qport;
  int32_t inSequence;   // last accepted; starts at 0
  int32_t outSequence;  // next to send; starts at 1
  int32_t fragmentSequence;
  int32_t fragmentLength;
  byte fragmentData[MAX_MSGLEN];
  int32_t unsentPending;  // a message is going out in fragments
  int32_t unsentStart;
  int32_t unsentSize;
  byte unsentData[MAX_MSGLEN];
  int32_t challenge;  // key of the header checksum
  int32_t lastSendTime;
  int32_t lastSendSize;
  int32_t legacyMode;  // protocol 68: no checksum in the header
  int32_t onLan;
};

// Registers "showpackets", "showdrop" and "net_qport" (default: qport).
void Netchan_Startup(int qport);
// Clears the channel and opens it to address.
void Netchan_Open(netSide_t side, netchannel_t *chan, const netaddress_t *address, int qport,
                  int challenge, int legacyMode);
// Sends a message of length bytes: one packet below 1300 bytes, else the
// first fragment (the caller sends the rest with
// Netchan_TransmitNextFragment while unsentPending is set). Drop errors
// "Netchan_Transmit: length = %i" for a length outside 0..16384 and
// "Netchan_Transmit: unsent fragments pending" while a message is still
// going out.
void Netchan_Transmit(netchannel_t *chan, int length, const void *data);
void Netchan_TransmitNextFragment(netchannel_t *chan);
// Checks a received packet's header: 1 when a whole message is ready in msg
// (read position behind the header, or at 4 behind the sequence of a
// reassembled message), 0 when the packet is dropped or is an unfinished
// fragment. A reassembled message must fit msg's maxsize with its 4-byte
// sequence.
int Netchan_ProcessPacket(netchannel_t *chan, msg_t *msg);

// The legacy (protocol 68) payload encoding, which is its own inverse: from
// byte `start` of the payload to byte `length`, the key takes in the key
// text's next character (restarting at its end; '%' and bytes of 128 and
// more count as '.'), shifted left by the byte's offset & 1, and the byte is
// XORed with the key's low 8 bits. An empty key text leaves the key as given.
void Netchan_LegacyWalk(byte *payload, int length, int start, int key, const char *keyText);

// Sends one datagram from side: loopback into the other side's queue, bots
// and bad addresses nowhere, others through the side's packet delay or at
// once.
void NET_Send(netSide_t side, int length, const void *data, const netaddress_t *to);
// The oldest unread loopback packet of side into msg (cut to its maxsize),
// from the loopback address: 1, or 0 when none waits.
int NET_GetLoopbackPacket(netSide_t side, netaddress_t *from, msg_t *msg);
// Holds a copy of the datagram for delay ms (at most 999), divided by
// "timescale"; a timescale of 0 or less holds it for no time.
void NET_QueueDelayedPacket(int length, const void *data, const netaddress_t *to, int delay);
// Sends the held datagrams that are due, in arrival order.
void NET_FlushDelayedPackets();
// Four 0xFF bytes and at most 1395 characters of formatted text.
void NET_SendConnectionless(netSide_t side, const netaddress_t *to, const char *fmt, ...)
    XORM_PRINTF(3, 4);
// Four 0xFF bytes and data (at most 2044 bytes), compressed from byte 12 on;
// a longer input, or one whose compressed form exceeds 2048 bytes, is not
// sent and prints a warning.
void NET_SendOutOfBandCompressed(netSide_t side, const netaddress_t *to, const void *data,
                                 int length);
// Undoes that compression in place from byte offset on; the result is cut
// to the message's area.
void Huff_DecompressMessage(msg_t *msg, int offset);

// The network's millisecond clock: the channel's send times and every rate
// limit use it (tests replace it with NET_SetTestSources).
int NET_Milliseconds();

// Receives one loopback packet: its sender and the message, which stays the
// caller's.
using loopbackHandler_t = void (*)(const netaddress_t *from, msg_t *msg);
// Reads every packet waiting in loopback queue `queue` (0 the client's, 1 the
// server's) into a message buffer of 16384 bytes (and the receive spare) and
// hands each to handler, in the order they were sent. Called by the event
// loop when it runs dry.
void NET_DeliverLoopback(int queue, loopbackHandler_t handler);

// ---- Tests only ----

// The millisecond clock and the random source (0..2^31-1) of the network;
// NULL restores the system's.
void NET_SetTestSources(int (*clock)(), int (*random)());
// Who receives the datagrams of NET_WaitForPackets; NULL restores the
// server's and the client's handlers.
using packetHandler_t = void (*)(const netaddress_t *from, msg_t *msg);
void NET_SetPacketHandlers(packetHandler_t server, packetHandler_t client);
// How long the relay's control connection waits for each step.
void NET_SetSocksTimeout(int msec);
// Closes every socket and forgets the relay and the multicast group.
void NET_ResetSockets();
// Empties the loopback queues and frees the held datagrams.
void NET_ResetQueues();

// ---- Server messages ----

// Operations of a server message, one byte each.
enum svcOp_t : int {
  svc_bad = 0,
  svc_nop = 1,
  svc_gamestate = 2,
  svc_configstring = 3,
  svc_baseline = 4,
  svc_serverCommand = 5,
  svc_download = 6,
  svc_snapshot = 7,
  svc_EOF = 8,
  svc_voipSpeex = 9,
  svc_voipOpus = 10,
};

// Configstrings every peer reads: the server info and the system info.
inline constexpr int CS_SERVERINFO = 0;
inline constexpr int CS_SYSTEMINFO = 1;
