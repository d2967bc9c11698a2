// Network addresses: parsing, resolving, comparing with masks, printing and
// the local-network test.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net_fixture.h"
#include "network/net_local.h"

using namespace net_test;

namespace {

class AddressTest : public NetTest {};

// Takes the port in host order and stores it in network order, which is why the tests read it back
// through ntohs. The remaining fields are zero.
netaddress_t Ip4(int a, int b, int c, int d, int port = 0) {
  netaddress_t adr{};
  adr.type = ADDR_IP4;
  adr.ip[0] = byte(a), adr.ip[1] = byte(b), adr.ip[2] = byte(c), adr.ip[3] = byte(d);
  adr.port = htons(uint16_t(port));
  return adr;
}

// A malformed literal fails the running test but still returns a record, so look for this message
// first when an IPv6 case breaks.
netaddress_t Ip6(const char *text, int port = 0) {
  netaddress_t adr{};
  adr.type = ADDR_IP6;
  EXPECT_EQ(inet_pton(AF_INET6, text, adr.ip), 1) << text;
  adr.port = htons(uint16_t(port));
  return adr;
}

// The result tells where the port came from: 1 when the text has its own port or is "localhost", 2
// when the default 27960 was filled in, and 0 on failure. A port is read as leading digits and cut
// to 16 bits, so "abc" gives 0, "+12x" gives 12, 70000 gives 4464 and -1 gives 65535.
TEST_F(AddressTest, ParsesTheTextForms) {
  struct Case {
    const char *text;
    netAddressType_t family;
    int result;
    netAddressType_t type;
    const char *host;  // numeric text of the result
    int port;
  };
  const Case cases[] = {
      {"localhost", ADDR_UNSPEC, 1, ADDR_LOOPBACK, "loopback", 0},
      {"192.168.1.5:80", ADDR_UNSPEC, 1, ADDR_IP4, "192.168.1.5", 80},
      {"192.168.1.5", ADDR_UNSPEC, 2, ADDR_IP4, "192.168.1.5", 27960},
      {"[::1]:80", ADDR_UNSPEC, 1, ADDR_IP6, "::1", 80},
      {"::1", ADDR_UNSPEC, 2, ADDR_IP6, "::1", 27960},
      {"[::1", ADDR_UNSPEC, 2, ADDR_IP6, "::1", 27960},
      {"[::1]x", ADDR_UNSPEC, 2, ADDR_IP6, "::1", 27960},
      {"fe80::1:2:3", ADDR_IP6, 2, ADDR_IP6, "fe80::1:2:3", 27960},
      {"127.0.0.1:abc", ADDR_IP4, 1, ADDR_IP4, "127.0.0.1", 0},
      {"127.0.0.1:+12x", ADDR_IP4, 1, ADDR_IP4, "127.0.0.1", 12},
      {"127.0.0.1:70000", ADDR_IP4, 1, ADDR_IP4, "127.0.0.1", 70000 & 0xFFFF},
      {"127.0.0.1:-1", ADDR_IP4, 1, ADDR_IP4, "127.0.0.1", 65535},
      {"10.0.0.1", ADDR_IP6, 0, ADDR_BAD, "", 0},
      {"::1", ADDR_IP4, 0, ADDR_BAD, "", 0},
  };
  for (const Case &c : cases) {
    netaddress_t adr;
    // The fill pattern shows that the parser writes the record itself: type, port and reserved
    // must be right afterwards even when parsing fails.
    memset(&adr, 0x55, sizeof(adr));
    EXPECT_EQ(NET_ParseAddress(c.text, &adr, c.family), c.result) << c.text;
    EXPECT_EQ(adr.type, c.type) << c.text;
    EXPECT_EQ(ntohs(adr.port), c.port) << c.text;
    EXPECT_STREQ(NET_AddressText(&adr), c.host) << c.text;
    EXPECT_EQ(adr.reserved, 0u) << c.text;
  }
}

TEST_F(AddressTest, LocalhostIsExactAndOtherNamesGoToTheResolver) {
  netaddress_t adr;
  ASSERT_EQ(NET_ParseAddress("localhost", &adr, ADDR_IP4), 1);
  netaddress_t loopback{};
  loopback.type = ADDR_LOOPBACK;
  // The record was not initialised before the call, so comparing all its bytes also proves that
  // the parser cleared the fields it has no value for.
  EXPECT_EQ(memcmp(&adr, &loopback, sizeof(adr)), 0);

  // Any other spelling is a host name for the system resolver.
  EXPECT_EQ(NET_ParseAddress("localhost:abc", &adr, ADDR_IP4), 1);
  EXPECT_EQ(adr.type, ADDR_IP4);
  EXPECT_EQ(ntohs(adr.port), 0);
  EXPECT_STREQ(NET_AddressText(&adr), "127.0.0.1");
}

TEST_F(AddressTest, ResolverFailuresPrintTheirMessages) {
  netaddress_t adr;
  // Reading the captured output also empties it, so this call drops whatever was printed before
  // the part under test.
  Printed();
  EXPECT_EQ(NET_ParseAddress("1.2.3.4", &adr, ADDR_IP6), 0);
  // Just the fixed beginning is compared, because the reason after it is the system resolver's own
  // text.
  EXPECT_NE(Printed().find("Sys_StringToSockaddr: Error resolving 1.2.3.4: "), std::string::npos);

  // Both families resolved by the system, neither enabled for a choice.
  Cvar_SetString("net_enabled", "0");
  EXPECT_EQ(NET_ParseAddress("127.0.0.1", &adr, ADDR_UNSPEC), 0);
  EXPECT_EQ(Printed(),
            "Sys_StringToSockaddr: Error resolving 127.0.0.1: No address of required type "
            "found.\n");
  EXPECT_EQ(adr.type, ADDR_BAD);
}

TEST_F(AddressTest, LongTextIsCutBeforeParsing) {
  // The text is 2010 characters long. The port isn't checked, since its value depends on where the
  // cut falls.
  std::string text = "127.0.0.1:" + std::string(2000, '7');
  netaddress_t adr;
  EXPECT_EQ(NET_ParseAddress(text.c_str(), &adr, ADDR_IP4), 1);
  EXPECT_EQ(adr.type, ADDR_IP4);
}

TEST_F(AddressTest, ComparesPrefixes) {
  // The third bytes decide these cases. 2 and 200 differ in their top bit, so 16 bits match and 17
  // don't; 0 and 64 differ in the second bit, so 17 match and 18 don't.
  netaddress_t a = Ip4(10, 1, 2, 3), b = Ip4(10, 1, 200, 9);
  netaddress_t net = Ip4(10, 1, 0, 0), inside = Ip4(10, 1, 64, 0);
  struct Case {
    netaddress_t base, other;
    int bits;
    int equal;
  };
  // A bit count outside 0 to 32, such as -1 or 40, compares the whole IPv4 address, while 0 bits
  // makes two addresses of one type equal.
  const Case cases[] = {
      {a, b, 16, 1},        {a, b, 17, 0}, {a, b, -1, 0},
      {a, b, 40, 0},        {a, b, 0, 1},  {net, inside, 17, 1},  // a mask that ends inside a byte
      {net, inside, 18, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(NET_CompareBaseAdrMask(&c.base, &c.other, c.bits), c.equal)
        << NET_AddressText(&c.other) << "/" << c.bits;
  }
  // The port is 99 here and 0 in a, yet the two are equal: the base comparison leaves the port
  // out.
  netaddress_t same = Ip4(10, 1, 2, 3, 99);
  EXPECT_EQ(NET_CompareBaseAdrMask(&a, &same, -1), 1);

  // The first six groups are equal, which makes 96 bits; the seventh is 0 against 8000, so bit 97
  // is the first to differ.
  netaddress_t x = Ip6("2001:db8::1"), y = Ip6("2001:db8::8000:1");
  EXPECT_EQ(NET_CompareBaseAdrMask(&x, &y, 96), 1);
  EXPECT_EQ(NET_CompareBaseAdrMask(&x, &y, 97), 0);
  EXPECT_EQ(NET_CompareBaseAdrMask(&a, &x, 0), 0);  // different types
}

// The two functions differ in the port: NET_SameHost ignores it, NET_SameAddress requires it to
// match. Loopback addresses are the exception, being the same whatever their ports.
TEST_F(AddressTest, SameHostAndSameAddress) {
  netaddress_t a = Ip4(1, 2, 3, 4, 10), b = Ip4(1, 2, 3, 4, 11);
  EXPECT_EQ(NET_SameHost(&a, &b), 1);
  EXPECT_EQ(NET_SameAddress(&a, &b), 0);
  b.port = a.port;
  EXPECT_EQ(NET_SameAddress(&a, &b), 1);

  netaddress_t c = Ip6("fe80::1"), d = Ip6("fe80::1");
  d.scopeId = 3;  // the scope is not compared
  EXPECT_EQ(NET_SameAddress(&c, &d), 1);

  netaddress_t loop1{}, loop2{};
  loop1.type = loop2.type = ADDR_LOOPBACK;
  loop2.port = 5;
  EXPECT_EQ(NET_SameAddress(&loop1, &loop2), 1);
  EXPECT_EQ(NET_IsLoopbackAddress(&loop1), 1);
  EXPECT_EQ(NET_IsLoopbackAddress(&a), 0);
}

// NET_SameHost reports under the name of the mask comparison, so both calls must print the same
// line. Two equal records of such a type still compare as different.
TEST_F(AddressTest, TypesWithoutHostBytesAreBadToCompare) {
  for (netAddressType_t type : {ADDR_BROADCAST, ADDR_MULTICAST6, ADDR_BAD, ADDR_BOT}) {
    netaddress_t a{}, b{};
    a.type = b.type = type;
    Printed();
    EXPECT_EQ(NET_SameHost(&a, &b), 0);
    EXPECT_EQ(Printed(), "NET_CompareBaseAdrMask: bad address type\n");
    EXPECT_EQ(NET_CompareBaseAdrMask(&a, &b, 8), 0);
    EXPECT_EQ(Printed(), "NET_CompareBaseAdrMask: bad address type\n");
  }
}

TEST_F(AddressTest, PrintsAddresses) {
  netaddress_t v4 = Ip4(192, 168, 0, 7, 27960), v6 = Ip6("2001:db8::5", 27960);
  netaddress_t bot{}, loop{}, broadcast{};
  bot.type = ADDR_BOT, loop.type = ADDR_LOOPBACK, broadcast.type = ADDR_BROADCAST;
  EXPECT_STREQ(NET_AddressTextWithPort(&v4), "192.168.0.7:27960");
  EXPECT_STREQ(NET_AddressTextWithPort(&v6), "[2001:db8::5]:27960");
  EXPECT_STREQ(NET_AddressTextWithPort(&bot), "bot");
  EXPECT_STREQ(NET_AddressTextWithPort(&loop), "loopback");
  EXPECT_STREQ(NET_AddressTextWithPort(&broadcast), "");
  EXPECT_STREQ(NET_AddressText(&v6), "2001:db8::5");

  // The widest numeric form still fits with its port.
  netaddress_t wide = Ip6("1111:2222:3333:4444:5555:6666:7777:8888", 65535);
  // This text has 47 characters: 39 for the groups, two brackets, the colon and five digits. A
  // buffer for it needs 48 bytes with the terminator.
  EXPECT_STREQ(NET_AddressTextWithPort(&wide), "[1111:2222:3333:4444:5555:6666:7777:8888]:65535");

  // Each text reads back as the same address.
  for (const netaddress_t &a : {v4, v6, wide}) {
    std::string text = NET_AddressTextWithPort(&a);
    netaddress_t back;
    ASSERT_EQ(NET_ParseAddress(text.c_str(), &back, ADDR_UNSPEC), 1) << text;
    EXPECT_EQ(NET_SameAddress(&a, &back), 1) << text;
  }
}

// The cases sit on both sides of each range's edge: 172.16 to 172.31 is private but 15 and 32 are
// not, fe80 to febf is link-local but fec0 is not, and fc00 and fd00 are unique local but fe00 is
// not.
TEST_F(AddressTest, LanRanges) {
  struct Case {
    netaddress_t a;
    int lan;
  };
  netaddress_t loop{};
  loop.type = ADDR_LOOPBACK;
  const Case cases[] = {
      {loop, 1},
      {Ip4(10, 200, 1, 1), 1},
      {Ip4(127, 5, 5, 5), 1},
      {Ip4(172, 16, 0, 1), 1},
      {Ip4(172, 31, 0, 1), 1},
      {Ip4(172, 15, 0, 1), 0},
      {Ip4(172, 32, 0, 1), 0},
      {Ip4(192, 168, 9, 9), 1},
      {Ip4(192, 169, 9, 9), 0},
      {Ip4(8, 8, 8, 8), 0},
      {Ip6("fe80::1"), 1},
      {Ip6("febf::1"), 1},
      {Ip6("fec0::1"), 0},
      {Ip6("fd00::1"), 1},
      {Ip6("fc00::1"), 1},
      {Ip6("fe00::1"), 0},
      {Ip6("2001:db8::1"), 0},
  };
  // Subnets of listed interfaces count as local too, so the list is emptied to let the fixed
  // ranges alone decide.
  localAddresses.count = 0;
  for (const Case &c : cases) EXPECT_EQ(NET_IsLanAddress(&c.a), c.lan) << NET_AddressText(&c.a);
}

// A fixture interface list: entries point into the vectors it owns.
struct FakeInterfaces {
  // Builds one node as getifaddrs would and hangs it on the end of the chain. The node and both
  // socket addresses live on the heap, so pointers to them stay valid when the vectors grow.
  void Add(const char *name, const char *address, const char *mask, unsigned flags = IFF_UP) {
    auto addr = std::make_unique<sockaddr_storage>();
    auto netmask = std::make_unique<sockaddr_storage>();
    Fill(address, addr.get());
    Fill(mask, netmask.get());
    auto entry = std::make_unique<ifaddrs>();
    *entry = {};
    // The string itself is on the heap because a short string keeps its characters inside the
    // object; held by value, it would move when the vector grows and leave ifa_name dangling.
    names.push_back(std::make_unique<std::string>(name));
    entry->ifa_name = names.back()->data();
    entry->ifa_flags = flags;
    entry->ifa_addr = (sockaddr *)addr.get();
    entry->ifa_netmask = (sockaddr *)netmask.get();
    // The link must be set before the push, while back() is still the previous node.
    if (!entries.empty()) entries.back()->ifa_next = entry.get();
    entries.push_back(std::move(entry));
    storage.push_back(std::move(addr));
    storage.push_back(std::move(netmask));
  }
  // A colon in the text selects IPv6. Masks go through the same path, so "ffff:ffff:ffff:ffff::"
  // becomes an IPv6 record like the address it belongs to.
  static void Fill(const char *text, sockaddr_storage *s) {
    *s = {};
    if (strchr(text, ':')) {
      auto *in6 = (sockaddr_in6 *)s;
      in6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, text, &in6->sin6_addr);
    } else {
      auto *in = (sockaddr_in *)s;
      in->sin_family = AF_INET;
      inet_pton(AF_INET, text, &in->sin_addr);
    }
  }
  // The head stays valid as long as this object lives; an empty list gives null.
  const ifaddrs *list() const { return entries.empty() ? nullptr : entries.front().get(); }
  std::vector<std::unique_ptr<ifaddrs>> entries;
  std::vector<std::unique_ptr<sockaddr_storage>> storage;
  std::vector<std::unique_ptr<std::string>> names;
};

TEST_F(AddressTest, InterfaceSubnetsAreLocal) {
  FakeInterfaces ifs;
  ifs.Add("eth0", "172.32.5.1", "255.255.0.0");
  ifs.Add("down0", "8.8.0.1", "255.255.0.0", 0);
  ifs.Add("eth1", "2001:db8:1::1", "ffff:ffff:ffff:ffff::");
  ifs.Add("a-very-long-interface-name", "9.9.9.9", "255.255.255.255");
  localAddresses.count = 0;
  NET_AddLocalAddresses(ifs.list());
  // Four interfaces go in and three are kept, because down0 lacks IFF_UP. The long name is cut to
  // 15 characters.
  ASSERT_EQ(localAddresses.count, 3);
  EXPECT_STREQ(localAddresses.entries[2].ifname, "a-very-long-int");

  netaddress_t inside = Ip4(172, 32, 200, 1), outside = Ip4(172, 33, 0, 1);
  netaddress_t down = Ip4(8, 8, 1, 1), v6 = Ip6("2001:db8:1::99"), v6out = Ip6("2001:db8:2::1");
  EXPECT_EQ(NET_IsLanAddress(&inside), 1);
  EXPECT_EQ(NET_IsLanAddress(&outside), 0);
  EXPECT_EQ(NET_IsLanAddress(&down), 0);
  EXPECT_EQ(NET_IsLanAddress(&v6), 1);
  EXPECT_EQ(NET_IsLanAddress(&v6out), 0);

  Printed();
  NET_PrintLocalAddresses();
  EXPECT_EQ(Printed(), "IP: 172.32.5.1\nIP6: 2001:db8:1::1\nIP: 9.9.9.9\n");
  // The list is global, so it is emptied again to keep these subnets out of later tests.
  localAddresses.count = 0;
}

TEST_F(AddressTest, InterfaceListKeepsTheFirst32) {
  FakeInterfaces ifs;
  for (int i = 0; i < 40; i++) {
    std::string address = "11.0.0." + std::to_string(i + 1);
    // A full mask makes each entry match its own address alone, so the checks below can tell a
    // kept entry from a dropped one.
    ifs.Add(("if" + std::to_string(i)).c_str(), address.c_str(), "255.255.255.255");
  }
  localAddresses.count = 0;
  NET_AddLocalAddresses(ifs.list());
  ASSERT_EQ(localAddresses.count, 32);
  EXPECT_STREQ(localAddresses.entries[31].ifname, "if31");
  netaddress_t last = Ip4(11, 0, 0, 32), dropped = Ip4(11, 0, 0, 33);
  EXPECT_EQ(NET_IsLanAddress(&last), 1);
  EXPECT_EQ(NET_IsLanAddress(&dropped), 0);
  localAddresses.count = 0;
}

TEST_F(AddressTest, HostInterfaceListIsReadAndPrinted) {
  Printed();
  NET_GetLocalAddress();
  std::string text = Printed();
  EXPECT_EQ(text.rfind("Hostname: ", 0), 0u) << text;
  EXPECT_NE(text.find("IP: 127.0.0.1\n"), std::string::npos) << text;
  localAddresses.count = 0;
}

}  // namespace
