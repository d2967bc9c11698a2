// The server's defences against request floods: a "getinfo" flood from
// 100,000 distinct addresses through SV_PacketEvent up to the drop decision
// (packets per second on one core), a lookup of a busy address among
// 10,000, and a miss that scans the whole full table of 16384 buckets.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/core.h"
#include "server/sv_local.h"

namespace {

int benchClock;
int Clock() { return benchClock; }

void StartOnce() {
  static bool started = [] {
    Com_ResetMemory(16 << 20, 0);
    Cvar_Startup();
    Com_StartCapture(new char[4096], 4096, [](const char *) {});
    Cvar_Get("sv_running", "1", 0);
    Cvar_Get("sv_maxclients", "1", 0);
    NET_SetTestSources(Clock, nullptr);
    return true;
  }();
  (void)started;
}

// Distinct loopback-range addresses (no datagram is ever sent: no socket is open).
netaddress_t Address(int n) {
  netaddress_t a{};
  a.type = ADDR_IP4;
  a.ip[0] = 127, a.ip[1] = byte(n >> 16), a.ip[2] = byte(n >> 8), a.ip[3] = byte(n);
  return a;
}

void GetinfoFlood(benchmark::State &state) {
  StartOnce();
  SV_ResetRateLimits();
  constexpr int kAddresses = 100000;
  std::vector<netaddress_t> from(kAddresses);
  for (int i = 0; i < kAddresses; ++i) from[i] = Address(i);
  const char request[] = "\xff\xff\xff\xffgetinfo 1234";
  byte area[MAX_MSGLEN];
  int n = 0;
  for (auto _ : state) {
    // A million packets a second: the clock moves a millisecond per thousand.
    if (++n % 1000 == 0) benchClock++;
    memcpy(area, request, sizeof(request) - 1);
    msg_t msg;
    MSG_Attach(&msg, area, sizeof(area));
    msg.size = int(sizeof(request) - 1);
    SV_PacketEvent(&from[n % kAddresses], &msg);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["packets/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(GetinfoFlood);

void BusyAddressLookup(benchmark::State &state) {
  StartOnce();
  SV_ResetRateLimits();
  constexpr int kBusy = 10000;
  for (int i = 0; i < kBusy; ++i) {
    netaddress_t a = Address(i);
    SV_AddressRateLimit(&a, 10, 1000);
  }
  int n = 0;
  for (auto _ : state) {
    netaddress_t a = Address(n++ % kBusy);
    benchmark::DoNotOptimize(SV_RateBucketForAddress(&a, 1000));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BusyAddressLookup);

void FullTableMiss(benchmark::State &state) {
  StartOnce();
  SV_ResetRateLimits();
  for (int i = 0; i < RATE_BUCKETS; ++i) {
    netaddress_t a = Address(i);
    SV_AddressRateLimit(&a, 10, 1000);
  }
  int n = RATE_BUCKETS;
  for (auto _ : state) {
    netaddress_t a = Address(n++);
    benchmark::DoNotOptimize(SV_RateBucketForAddress(&a, 1000));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FullTableMiss);

}  // namespace
