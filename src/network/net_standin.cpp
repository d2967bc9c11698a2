// Stand-in network: no sockets yet, so waiting is sleeping.
#include <unistd.h>

#include "network/net.h"
#include "platform/platform.h"

void NET_Startup() {}

int NET_WaitForPackets(int usec) {
  if (usec > 0) Sys_SleepOrWait(usec / 1000 > 0 ? usec / 1000 : 1);
  return 0;
}

void NET_FlushDelayedPackets() {}
void Netchan_Startup(int) {}

// No loopback queues yet, so nothing is ever waiting.
void NET_DeliverLoopback(int, loopbackHandler_t) {}
