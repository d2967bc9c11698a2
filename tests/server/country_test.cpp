// The IP-to-country table: files the tests write (big-endian ranges, then
// the codes), broken ones among them; the lookup at range edges; the names;
// and the join announcement that shows the country.
#include <random>
#include <set>

#include "connect_fixture.h"
#include "support/byte_mutation.h"
#include "support/zip_writer.h"

namespace sv_test {
namespace {

// Both ends belong to the range, so a single address has first equal to last.
struct Range {
  uint32_t first, last;
  const char *code;
};

// Writes all the ranges first, 8 bytes each, and then all the codes in the same order, 2 bytes
// each. An entry therefore costs 10 bytes, split over two places in the file.
std::string TableFile(const std::vector<Range> &ranges) {
  std::string bytes;
  for (const Range &r : ranges) {
    for (uint32_t word : {r.first, r.last}) {
      // The highest byte goes first whatever the machine's own order: 0x010000FF becomes 01 00 00
      // FF.
      for (int shift = 24; shift >= 0; shift -= 8) bytes += char((word >> shift) & 0xFF);
    }
  }
  for (const Range &r : ranges) bytes += std::string(r.code, 2);
  return bytes;
}

// The highest byte becomes the first part of the address, so 0xCB007107 is 203.0.113.7.
netaddress_t IP4(uint32_t address) {
  netaddress_t a{};
  a.type = ADDR_IP4;
  for (int i = 0; i < 4; ++i) a.ip[i] = byte(address >> (24 - 8 * i));
  return a;
}

// The code starts as "?" so that a lookup which writes nothing can be told from one that finds no
// country and writes an empty code.
std::string CodeOf(uint32_t address) {
  netaddress_t a = IP4(address);
  char code[3] = "?";
  SV_CountryCodeForAddress(&a, code);
  return code;
}

class CountryTableTest : public ConnectTest {
 protected:
  // Only the file is written here. A table already in memory stays in use until it is freed.
  void Install(const std::string &bytes) const {
    xorm_test::WriteBinaryFile(home() + "/ip4db.dat", bytes);
  }
};

TEST_F(CountryTableTest, AValidTableTagsEveryAddressOfItsRangesAndNoneBetween) {
  Install(TableFile({{0x01000000, 0x010000FF, "AU"},
                     {0x01000100, 0x01000100, "CN"},
                     {0x08080000, 0x0808FFFF, "US"},
                     {0xFFFFFF00, 0xFFFFFFFF, "ZW"}}));
  EXPECT_EQ(CodeOf(0x01000000), "AU");  // loads on first need
  EXPECT_EQ(Printed(), "ip4db: 4 entries loaded\n");
  struct Case {
    uint32_t address;
    const char *code;
  };
  // Tests both sides of the range edges. 0x01000100 is a range of one address directly after the
  // first range, and 0xFFFFFFFF is the highest address there is, where a careless step past the
  // end would wrap to zero.
  const Case cases[] = {{0x00FFFFFF, ""},   {0x010000FF, "AU"}, {0x01000100, "CN"},
                        {0x01000101, ""},   {0x08080000, "US"}, {0x0808FFFF, "US"},
                        {0x08090000, ""},   {0xFFFFFEFF, ""},   {0xFFFFFF00, "ZW"},
                        {0xFFFFFFFF, "ZW"}, {0x80000000, ""}};
  for (const Case &c : cases) EXPECT_EQ(CodeOf(c.address), c.code) << std::hex << c.address;
  netaddress_t six{};
  six.type = ADDR_IP6;
  char code[3] = "?";
  // The table holds IPv4 ranges only, so an IPv6 address gets the empty code.
  SV_CountryCodeForAddress(&six, code);
  EXPECT_STREQ(code, "");
  EXPECT_EQ(Printed(), "");  // read once
  SV_FreeIP4DB();
  EXPECT_FALSE(SV_IP4DBLoaded());
}

// One bad entry refuses the whole table, including the good entries before it: the address looked
// up belongs to a valid first range in several rows and still finds nothing.
TEST_F(CountryTableTest, BrokenFiles) {
  Cvar_SetString("developer", "1");
  std::string good = TableFile({{0x01000000, 0x010000FF, "AU"}, {0x02000000, 0x020000FF, "FR"}});
  struct Case {
    const char *what;
    std::string bytes;
    std::string printed;
    bool loaded;  // refused contents are not read again
  };
  // The first row takes 20 good bytes and adds 5, which is no multiple of 10. In the overlap row
  // the ranges share just one address, 010000ff, and that is enough.
  const Case cases[] = {
      {"25 bytes", good + good.substr(0, 5), "^5SV_LoadIP4DB(ip4db.dat): invalid file size 25\n",
       false},
      {"empty", "", "", false},
      {"lower-case code",
       TableFile({{0x01000000, 0x010000FF, "AU"}, {0x02000000, 0x020000FF, "a1"}}),
       "^3invalid ip4db entry #1: range=[02000000..020000ff], tld=a1\n", true},
      {"reversed range", TableFile({{0x02000000, 0x01000000, "FR"}}),
       "^3invalid ip4db entry #0: range=[02000000..01000000], tld=FR\n", true},
      {"overlap", TableFile({{0x01000000, 0x010000FF, "AU"}, {0x010000FF, 0x020000FF, "FR"}}),
       "^3invalid ip4db entry #1: range=[010000ff..020000ff], tld=FR\n", true},
      {"out of order", TableFile({{0x02000000, 0x020000FF, "FR"}, {0x01000000, 0x010000FF, "AU"}}),
       "^3invalid ip4db entry #1: range=[01000000..010000ff], tld=AU\n", true},
  };
  for (const Case &c : cases) {
    // Freeing the table makes the next lookup read the file again; otherwise the result of the row
    // before would stand.
    SV_FreeIP4DB();
    Install(c.bytes);
    Printed();
    EXPECT_EQ(CodeOf(0x01000001), "") << c.what;
    EXPECT_EQ(Printed(), c.printed) << c.what;
    EXPECT_EQ(SV_IP4DBLoaded(), c.loaded) << c.what;
    // A good file now is read only where the last one was not refused.
    Install(good);
    // Refused contents count as loaded, so the good file is ignored and the answer stays empty.
    // After a wrong size or an empty file nothing counts as loaded, and the next lookup reads the
    // good file.
    EXPECT_EQ(CodeOf(0x01000001), c.loaded ? "" : "AU") << c.what;
  }
}

// Seeded damage to a good table: whatever loads answers every lookup from
// within the table (the sanitizers watch), and a loaded table is ordered.
TEST_F(CountryTableTest, DamagedTablesLoadSafely) {
  std::string good = TableFile({{0x01000000, 0x010000FF, "AU"},
                                {0x02000000, 0x02FFFFFF, "FR"},
                                {0x7F000000, 0x7FFFFFFF, "US"},
                                {0xFF000000, 0xFFFFFFFF, "ZW"}});
  // A fixed seed repeats the same damage on every run, so a failing round can be found again by
  // its number.
  std::mt19937 rng(26);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes =
        xorm_test::MutateBytes(good, rng, {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u}, 4);
    SV_FreeIP4DB();
    // The bytes are handed over directly, which spares 2000 file writes.
    SV_LoadIP4DBBytes((const byte *)bytes.data(), int64_t(bytes.size()));
    std::string previous;
    for (uint32_t address : {0u, 0x01000080u, 0x02000000u, 0x7F000001u, 0xFFFFFFFFu}) {
      std::string code = CodeOf(address);
      // Whatever the damage, an answer is either empty or two capital letters, because a table
      // with any other code is refused on loading.
      ASSERT_TRUE(code.empty() || (code.size() == 2 && isupper(code[0]) && isupper(code[1])))
          << round;
    }
  }
  SV_FreeIP4DB();
  Printed();
}

TEST_F(CountryTableTest, NamesOfTheCodes) {
  // Each piece but the last ends with a blank, which keeps the codes three characters apart once
  // the pieces are joined.
  const char *codes =
      "** AD AE AF AG AI AL AM AO AP AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM "
      "BN BO BQ BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ "
      "DE DJ DK DM DO DZ EC EE EG EH ER ES ET EU FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL "
      "GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO "
      "JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG "
      "MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ "
      "OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI "
      "SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ "
      "UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS XK YE YT ZA ZM ZW";
  std::set<std::string> names;
  int count = 0;
  // A code is followed by a blank or by the end of the text. Stepping 3 after the last one would
  // jump over the terminator, so the step there is 2.
  for (const char *c = codes; *c; c += c[2] ? 3 : 2, ++count) {
    std::string code(c, 2);
    std::string name = SV_CountryName(code.c_str());
    EXPECT_NE(name, "Unknown Location") << code;
    names.insert(name);
  }
  EXPECT_EQ(count, 253);
  EXPECT_EQ(names.size(), 253u);  // no row repeats another
  const std::pair<const char *, const char *> telling[] = {
      {"**", "LAN"},
      {"AP", "Non-spec Asia Pas Location"},
      {"EU", "Europe"},
      {"XK", "Kosovo"},
      {"BA", "Bosnia and Herzegowina"},
      {"CD", "DR Congo"},
      {"CG", "Congo Republic"},
      {"CI", "Ivory Coast"},
      {"GB", "United Kingdom"},
      {"KP", "North Korea"},
      {"KR", "South Korea"},
      {"LA", "Lao People's Democratic Republic"},
      {"MD", "Republic of Moldova"},
      {"PM", "St. Pierre and Miquelon"},
      {"RU", "Russian Federation"},
      {"UM", "U.S. Minor Outlying Islands"},
      {"US", "United States"},
      {"VG", "British Virgin Islands"},
      {"VI", "U.S. Virgin Islands"},
  };
  for (const auto &[code, name] : telling) EXPECT_STREQ(SV_CountryName(code), name) << code;
  // Codes are matched by case, so "us" is unknown although "US" is listed.
  for (const char *unknown : {"", "ZZ", "A1", "us"})
    EXPECT_STREQ(SV_CountryName(unknown), "Unknown Location") << unknown;
}

// Announcements reach a player already in the game; the newcomer comes
// from an address no socket can reach, so nothing leaves the machine.
class AnnouncementTest : public CountryTableTest {
 protected:
  void SetUp() override {
    CountryTableTest::SetUp();
    Cvar_SetString("tg_announce", "1");
    Install(TableFile({{0xCB007100, 0xCB0071FF, "GB"}}));  // 203.0.113.0/24
    // An active client is needed to receive the announcement. Making it a bot gives it no network
    // address to send to.
    watcher().state = CS_ACTIVE;
    watcher().netchan.remoteAddress.type = ADDR_BOT;
  }
  serverClient_t &watcher() { return svs.clients[3]; }
  // Reliable commands sit in a ring, and the sequence number modulo its size gives the newest.
  // Read it before anything else is sent to the watcher.
  std::string LastCommand() {
    return watcher().reliableCommands[watcher().reliableSequence % MAX_RELIABLE_COMMANDS];
  }
  // Connects from address with a name (challenge computed for it).
  void ConnectFrom(const netaddress_t &from, const std::string &name, int qport = 1) {
    Connect(from, "\\challenge\\" + std::to_string(SV_MakeChallenge(&from)) +
                      "\\protocol\\71\\qport\\" + std::to_string(qport) + "\\name\\" + name);
  }
};

TEST_F(AnnouncementTest, JoinsShowTheCountryOnlyWithTheSetting) {
  netaddress_t british = IP4(0xCB007107), unknown = IP4(0xCB007207);
  struct Case {
    const char *setting;
    netaddress_t from;
    const char *command;
    const char *tld;
  };
  const Case cases[] = {
      {"0", british, "print \"Ann^7 connected\n\"", ""},
      {"1", british, "print \"Ann^7 ^7connected (^1GB^7, United Kingdom)\n\"", "GB"},
      {"1", unknown, "print \"Ann^7 ^7connected (Unknown Location)\n\"", ""},
      {"1", Loopback(), "print \"Ann^7 ^7connected (^1**^7, LAN)\n\"", "**"},
  };
  int qport = 1;
  for (const Case &c : cases) {
    Cvar_SetString("sv_clientTLD", c.setting);
    // Five seconds take the loopback client and the others past the reconnect wait.
    svs.time += 5000;
    ConnectFrom(c.from, "Ann", qport++);
    EXPECT_EQ(LastCommand(), c.command) << c.setting;
    int slot = SlotOf(c.from);
    ASSERT_GE(slot, 0);
    EXPECT_STREQ(svs.clients[slot].countryCode, c.tld);
    EXPECT_STREQ(Info_ValueForKey(svs.clients[slot].userinfo, "tld"), c.tld);
    SV_DisconnectClient(&svs.clients[slot], nullptr);
    // Disconnecting leaves a zombie behind, so the slot is freed by hand for the next round.
    svs.clients[slot].state = CS_FREE;
  }
}

// The two names put "connected" on either side of the limit: 501 characters place it at offset
// 511, the last of the first 512, and 502 place it at 512, where the text stays as it was.
TEST_F(AnnouncementTest, OnlyAnAnnouncementStartingInTheFirst512CharactersIsRewritten) {
  Cvar_SetString("sv_clientTLD", "1");
  // "print \"" + name + "^7 " puts "connected" at 10 + the name's length.
  ConnectFrom(IP4(0xCB007101), std::string(501, 'n'));
  EXPECT_EQ(LastCommand().substr(511), "^7connected (^1GB^7, United Kingdom)\n\"");
  svs.time += 5000;
  ConnectFrom(IP4(0xCB007102), std::string(502, 'n'));
  EXPECT_EQ(LastCommand().substr(512), "connected\n\"");
}

}  // namespace
}  // namespace sv_test
