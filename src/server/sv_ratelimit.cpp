// Leaky-bucket rate limits: the rule, the table of per-address buckets in
// hashed chains with recycling by age, and the global buckets.
#include <climits>
#include <cstring>

#include "server/sv_local.h"

leakyBucket_t svStatusInfoBucket;
leakyBucket_t svBadRconBucket;
leakyBucket_t svRejectionBucket;

namespace {

// A bucket found this deep in its chain moves to the chain's head.
constexpr int MOVE_TO_FRONT_DEPTH = 9;

rateBucket_t buckets[RATE_BUCKETS];
// A compact copy of each table bucket's time and count, so that the search
// for a bucket to recycle reads 128 KB instead of the whole table; the
// lowest count marks a free bucket, which is reusable at any age. Kept current by every routine
// below, the only ones that change buckets.
leakyBucket_t scanCopy[RATE_BUCKETS];
rateBucket_t *chains[RATE_CHAINS];
rateBucket_t extraBucket;  // every address that is neither IPv4 nor IPv6
int searchPosition;

constexpr leakyBucket_t FREE_COPY = {0, INT32_MIN};

void UpdateCopy(const rateBucket_t *b) {
  if (b >= buckets && b < buckets + RATE_BUCKETS) scanCopy[b - buckets] = b->bucket;
}

void ClearTable() {
  memset(buckets, 0, sizeof(buckets));
  memset(chains, 0, sizeof(chains));
  for (leakyBucket_t &copy : scanCopy) copy = FREE_COPY;
}

// Filled with ClearTable before the first lookup.
bool tableReady;

int AddressBytes(const netaddress_t *a) {
  if (a->type == ADDR_IP4) return 4;
  if (a->type == ADDR_IP6) return 16;
  return 0;
}

int ChainOf(const netaddress_t *a, int bytes) {
  uint32_t h = 0;
  for (int i = 0; i < bytes; ++i) h += uint32_t(a->ip[i]) * uint32_t(119 + i);
  return int((h ^ (h >> 10) ^ (h >> 20)) & (RATE_CHAINS - 1));
}

void Unlink(rateBucket_t *b) {
  if (b->prev)
    b->prev->next = b->next;
  else
    chains[b->hash] = b->next;
  if (b->next) b->next->prev = b->prev;
  b->prev = b->next = nullptr;
}

void LinkAtHead(rateBucket_t *b) {
  b->prev = nullptr;
  b->next = chains[b->hash];
  if (b->next) b->next->prev = b;
  chains[b->hash] = b;
}

bool SameAddress(const rateBucket_t *b, const netaddress_t *a, int bytes) {
  if (b->type != a->type) return false;
  if (bytes == 4) {
    uint32_t x, y;
    memcpy(&x, b->ip, 4);
    memcpy(&y, a->ip, 4);
    return x == y;
  }
  return memcmp(b->ip, a->ip, size_t(bytes)) == 0;
}

rateBucket_t *FindInChain(const netaddress_t *a, int bytes, int chain) {
  int depth = 0;
  for (rateBucket_t *b = chains[chain]; b; b = b->next, ++depth) {
    if (!SameAddress(b, a, bytes)) continue;
    if (depth >= MOVE_TO_FRONT_DEPTH) {
      Unlink(b);
      LinkAtHead(b);
    }
    return b;
  }
  return nullptr;
}

// A free bucket, or a busy one idle for longer than its count of periods.
bool Reusable(const leakyBucket_t &copy, int now, int period) {
  uint32_t age = uint32_t(now) - uint32_t(copy.lastTime);
  return int64_t(age) > int64_t(copy.burst) * period;
}

// The first reusable bucket from `from` up to (not including) `to`, or -1.
int Search(int from, int to, int now, int period) {
  for (int at = from; at < to; ++at)
    if (Reusable(scanCopy[at], now, period)) return at;
  return -1;
}

rateBucket_t *TakeBucket(int now, int period) {
  int at = Search(searchPosition, RATE_BUCKETS, now, period);
  if (at < 0) at = Search(0, searchPosition, now, period);
  if (at < 0) return nullptr;
  rateBucket_t *b = &buckets[at];
  if (b->type != ADDR_BAD) Unlink(b);
  searchPosition = (at + 1) & (RATE_BUCKETS - 1);
  return b;
}

}  // namespace

int SV_GlobalRateLimit(leakyBucket_t *bucket, int limit, int period) {
  if (period < 1) period = 1;
  int now = NET_Milliseconds();
  int64_t interval = int64_t(now) - bucket->lastTime;
  if (interval < 0 || bucket->burst < interval / period) {
    bucket->burst = 0;
    bucket->lastTime = now;
  } else {
    bucket->burst -= int32_t(interval / period);
    bucket->lastTime = int32_t(now - interval % period);
  }
  if (bucket->burst >= limit) return 1;
  bucket->burst++;
  return 0;
}

rateBucket_t *SV_RateBucketForAddress(const netaddress_t *address, int period) {
  if (!tableReady) {
    ClearTable();
    tableReady = true;
  }
  int bytes = AddressBytes(address);
  if (!bytes) return &extraBucket;
  int chain = ChainOf(address, bytes);
  if (rateBucket_t *found = FindInChain(address, bytes, chain)) return found;
  if (period < 1) period = 1;
  int now = NET_Milliseconds();
  rateBucket_t *b = TakeBucket(now, period);
  if (!b) return nullptr;
  b->type = address->type;
  memset(b->ip, 0, sizeof(b->ip));
  memcpy(b->ip, address->ip, size_t(bytes));
  b->bucket.lastTime = now;
  b->bucket.burst = 0;
  b->hash = chain;
  b->penalty = 0;
  LinkAtHead(b);
  UpdateCopy(b);
  return b;
}

int SV_AddressRateLimit(const netaddress_t *address, int limit, int period) {
  rateBucket_t *b = SV_RateBucketForAddress(address, period);
  if (!b) return 1;
  int dropped = SV_GlobalRateLimit(&b->bucket, limit, period);
  UpdateCopy(b);
  return dropped;
}

void SV_RefundAddressHit(const netaddress_t *address, int, int period) {
  rateBucket_t *b = SV_RateBucketForAddress(address, period);
  if (b && b->bucket.burst > 0) {
    b->bucket.burst--;
    UpdateCopy(b);
  }
}

void SV_RefundAddressPenalty(const netaddress_t *address, int, int period) {
  rateBucket_t *b = SV_RateBucketForAddress(address, period);
  if (b && b->penalty > 0) b->penalty--;
}

void SV_PenalizeAddress(const netaddress_t *address, int limit, int period) {
  rateBucket_t *b = SV_RateBucketForAddress(address, period);
  if (!b) return;
  if (b->penalty < RATE_MAX_PENALTY) b->penalty++;
  b->bucket.burst = limit * b->penalty;
  b->bucket.lastTime = NET_Milliseconds();
  UpdateCopy(b);
}

void SV_ResetRateLimits() {
  ClearTable();
  tableReady = true;
  extraBucket = {};
  searchPosition = 0;
  svStatusInfoBucket = {};
  svBadRconBucket = {};
  svRejectionBucket = {};
}
