// The leaky-bucket rule and the per-address table on the controllable clock.
#include <vector>

#include "sv_net_fixture.h"

namespace sv_test {
namespace {

class RateLimitTest : public ServerNetTest {
 protected:
  static netaddress_t Ip4(int b1, int b2, int b3) {
    netaddress_t a{};
    a.type = ADDR_IP4;
    a.ip[0] = 127, a.ip[1] = byte(b1), a.ip[2] = byte(b2), a.ip[3] = byte(b3);
    return a;
  }
  // The chain an IPv4 address is filed under, from the hash's definition.
  static int Chain(const netaddress_t &a) {
    uint32_t h = 0;
    for (int i = 0; i < 4; ++i) h += a.ip[i] * uint32_t(119 + i);
    return int((h ^ (h >> 10) ^ (h >> 20)) & 1023);
  }
};

TEST_F(RateLimitTest, LeakyBucketRule) {
  struct Step {
    int advance;
    bool dropped;
    int burst;
  };
  // Limit 3 per 100 ms.
  const Step steps[] = {
      {0, false, 1},   {0, false, 2},  {0, false, 3},    {0, true, 3},  // full
      {99, true, 3},   {1, false, 3},                                   // one period leaked one
      {250, false, 2}, {50, false, 2}, {-500, false, 1},  // a clock going back restarts
  };
  leakyBucket_t bucket{};
  for (const Step &s : steps) {
    AdvanceClock(s.advance);
    EXPECT_EQ(SV_GlobalRateLimit(&bucket, 3, 100) != 0, s.dropped) << s.advance;
    EXPECT_EQ(bucket.burst, s.burst) << s.advance;
  }
}

TEST_F(RateLimitTest, OtherKindsShareTheExtraBucket) {
  netaddress_t loopback{}, bot{}, bad{};
  loopback.type = ADDR_LOOPBACK;
  bot.type = ADDR_BOT;
  netaddress_t v4 = Ip4(0, 0, 1);
  netaddress_t v6{};
  v6.type = ADDR_IP6;
  memcpy(v6.ip, v4.ip, 4);  // same leading bytes, other kind
  rateBucket_t *extra = SV_RateBucketForAddress(&loopback, 1000);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(SV_RateBucketForAddress(&bot, 1000), extra);
  EXPECT_EQ(SV_RateBucketForAddress(&bad, 1000), extra);
  rateBucket_t *b4 = SV_RateBucketForAddress(&v4, 1000);
  rateBucket_t *b6 = SV_RateBucketForAddress(&v6, 1000);
  EXPECT_NE(b4, extra);
  EXPECT_NE(b6, extra);
  EXPECT_NE(b4, b6);
  v4.port = 1234;  // ports do not matter
  EXPECT_EQ(SV_RateBucketForAddress(&v4, 1000), b4);
}

TEST_F(RateLimitTest, BucketsFoundNineDeepMoveToTheFrontOfTheirChain) {
  // Eleven addresses of one chain, filed in order: the first ends deepest.
  std::vector<netaddress_t> same;
  const int chain = Chain(Ip4(0, 0, 0));
  for (int i = 0; i < 65536 && same.size() < 11; ++i) {
    netaddress_t a = Ip4(0, i >> 8, i & 255);
    if (Chain(a) == chain) same.push_back(a);
  }
  ASSERT_EQ(same.size(), 11u);
  for (const netaddress_t &a : same) SV_RateBucketForAddress(&a, 1000);
  rateBucket_t *depth9 = SV_RateBucketForAddress(&same[1], 1000);
  EXPECT_EQ(depth9->prev, nullptr);  // now the head
  rateBucket_t *depth8 = SV_RateBucketForAddress(&same[3], 1000);
  EXPECT_NE(depth8->prev, nullptr);  // stays where it was
  EXPECT_EQ(depth8->hash, chain);
}

TEST_F(RateLimitTest, PenaltiesAndRefunds) {
  netaddress_t a = Ip4(9, 9, 9);
  SV_PenalizeAddress(&a, 10, 1000);
  rateBucket_t *b = SV_RateBucketForAddress(&a, 1000);
  EXPECT_EQ(b->penalty, 1);
  EXPECT_EQ(b->bucket.burst, 10);
  EXPECT_TRUE(SV_AddressRateLimit(&a, 10, 1000));  // blocked for a while
  AdvanceClock(1000);
  EXPECT_FALSE(SV_AddressRateLimit(&a, 10, 1000));
  EXPECT_EQ(b->bucket.burst, 10);
  SV_RefundAddressHit(&a, 10, 1000);
  EXPECT_EQ(b->bucket.burst, 9);
  SV_RefundAddressPenalty(&a, 10, 1000);
  SV_RefundAddressPenalty(&a, 10, 1000);
  EXPECT_EQ(b->penalty, 0);  // never below 0
  for (int i = 0; i < 10; ++i) SV_RefundAddressHit(&a, 10, 1000);
  EXPECT_EQ(b->bucket.burst, 0);  // never below 0
  b->penalty = RATE_MAX_PENALTY;
  SV_PenalizeAddress(&a, 10, 1000);
  EXPECT_EQ(b->penalty, RATE_MAX_PENALTY);
  EXPECT_EQ(b->bucket.burst, 10 * RATE_MAX_PENALTY);
}

}  // namespace
}  // namespace sv_test
