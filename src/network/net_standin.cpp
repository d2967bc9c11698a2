// Stand-in channel layer: no loopback queues or delayed packets yet.
#include "network/net.h"

void NET_FlushDelayedPackets() {}
void Netchan_Startup(int) {}

// No loopback queues yet, so nothing is ever waiting.
void NET_DeliverLoopback(int, loopbackHandler_t) {}
