// The network: sockets, packets and the channel.
#pragma once

#include "core/types.h"

void NET_Startup();
// Waits up to usec microseconds (negative: no wait) for datagrams and hands
// each to the server's or the client's packet handler; 1 when any arrived.
int NET_WaitForPackets(int usec);
void NET_FlushDelayedPackets();
void Netchan_Startup(int qport);
