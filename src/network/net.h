// The network: sockets, packets and the channel.
#pragma once

#include "core/types.h"
#include "network/msg.h"

struct netaddress_t;
struct msg_t;

void NET_Startup();
// Waits up to usec microseconds (negative: no wait) for datagrams and hands
// each to the server's or the client's packet handler; 1 when any arrived.
int NET_WaitForPackets(int usec);
void NET_FlushDelayedPackets();
void Netchan_Startup(int qport);

// Receives one loopback packet: its sender and the message, which stays the
// caller's.
using loopbackHandler_t = void (*)(const netaddress_t *from, msg_t *msg);
// Reads every packet waiting in loopback queue `queue` (0 the client's, 1 the
// server's) into a message buffer of 16384 bytes and hands each to handler,
// in the order they were sent. Called by the event loop when it runs dry.
void NET_DeliverLoopback(int queue, loopbackHandler_t handler);
