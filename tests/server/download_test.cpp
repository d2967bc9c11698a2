// Downloads to clients: referenced paks reach the test client byte for
// byte, every refusal, the acknowledgement rule, resends, pacing and the
// end of a download.
#include <string>
#include <vector>

#include "map_start_fixture.h"
#include "support/download_reader.h"
#include "support/zip_writer.h"
#include "sv_net_fixture.h"

namespace sv_test {
namespace {

using xorm_test::DownloadMessage;
using xorm_test::TakeLoopback;
using xorm_test::TestClient;

constexpr int kQport = 915;
constexpr int kChallenge = 0x2468;

class DownloadTest : public ServerNetTest {
 protected:
  void SetUp() override {
    ServerNetTest::SetUp();
    Cvar_Get("sv_allowDownload", "1", 0);
    Cvar_Get("sv_dlRate", "100", 0);
    Cvar_Get("sv_referencedPakNames", "", CVAR_ROM);
    Cvar_SetString("sv_referencedPakNames",
                   "rodave3/pak3 addonpack/pak1 velmo/mappak velmo/missing velmo/other8");
    svs.time = 5000;
    client_ = &Open(0);
  }
  void TearDown() override {
    for (int i = 0; i < SV_ClientSlots(); ++i) SV_CloseDownload(&svs.clients[i]);
    ServerNetTest::TearDown();
  }

  serverClient_t &Open(int slot) {
    serverClient_t &client = Client(slot, CS_CONNECTED);
    netaddress_t loopback{};
    loopback.type = ADDR_LOOPBACK;
    Netchan_Open(NS_SERVER, &client.netchan, &loopback, kQport, kChallenge, 0);
    client.challenge = kChallenge;
    client.lastClientCommand = 12;
    Orv_strncpyz(client.name, "fetcher", sizeof(client.name));
    return client;
  }

  // A pak of exactly size bytes below the base directory.
  std::string WritePak(const std::string &name, int size) {
    auto build = [&](size_t length) {
      xorm_test::ZipLayout layout;
      layout.entries.push_back({"maps/filler.dat", xorm_test::NoiseBytes(length, 7), 0});
      return xorm_test::BuildZip(layout);
    };
    size_t overhead = build(0).size();
    std::string bytes = build(size_t(size) - overhead);
    EXPECT_EQ(bytes.size(), size_t(size));
    xorm_test::WriteBinaryFile(base() + "/" + name, bytes);
    return bytes;
  }

  // Runs a client command of the download set.
  void Command(const std::string &text) {
    Cmd_SplitLine(text.c_str());
    std::string name = Cmd_ArgAt(0);
    if (name == "download") SV_ClientDownloadStart_f(client_);
    if (name == "nextdl") SV_ClientDownloadAck_f(client_);
    if (name == "stopdl") SV_ClientDownloadAbort_f(client_);
    if (name == "donedl") SV_ClientDownloadDone_f(client_);
  }

  // The download messages the client received since the last look.
  std::vector<DownloadMessage> Received() {
    std::vector<DownloadMessage> out;
    for (const Bytes &packet : TakeLoopback(NS_CLIENT)) {
      Bytes payload = peer_.Receive(packet);
      if (payload.empty()) continue;
      DownloadMessage m;
      EXPECT_TRUE(xorm_test::ParseDownloadMessage(payload, firstBlock_, &m));
      if (m.block == 0 && firstBlock_ && m.fileSize != -1) firstBlock_ = false;
      out.push_back(m);
    }
    return out;
  }

  // Pumps and acknowledges every block until the end block is acknowledged:
  // the file as received, and the size block 0 announced.
  std::string Fetch(int *announced, int *blocks) {
    std::string file;
    *blocks = 0;
    for (int pass = 0; pass < 4000 && client_->downloadName[0]; ++pass) {
      SV_PumpDownloads();
      for (const DownloadMessage &m : Received()) {
        if (m.fileSize >= 0) *announced = m.fileSize;
        EXPECT_EQ(m.lastClientCommand, 12);
        file.append(m.data.begin(), m.data.end());
        ++*blocks;
        Command("nextdl " + std::to_string(m.block));
      }
    }
    return file;
  }

  serverClient_t *client_;
  TestClient peer_{kQport, kChallenge, false};
  bool firstBlock_ = true;
};

TEST_F(DownloadTest, ReferencedPakArrivesByteExactUnderTheServersOwnName) {
  Cvar_SetString("developer", "1");
  struct Case {
    int size;
    int blocks;  // including the end block
  };
  // Below, at and above a multiple of 1024, and beyond the 48-block window.
  const Case cases[] = {{1000, 2}, {2048, 3}, {3000, 4}, {50000, 50}};
  for (const Case &c : cases) {
    std::string pak = WritePak("velmo/mappak.pk3", c.size);
    firstBlock_ = true;
    // The client's spelling differs in case and slash; the server opens its own.
    Command("download VELMO\\MapPak.PK3");
    int announced = -2, blocks = 0;
    std::string file = Fetch(&announced, &blocks);
    EXPECT_EQ(announced, c.size);
    EXPECT_EQ(blocks, c.blocks) << c.size;
    EXPECT_TRUE(file == pak) << c.size;
    std::string out = Printed();
    EXPECT_NE(out.find("clientDownload: 0 : beginning \"VELMO\\MapPak.PK3\"\n"), std::string::npos);
    EXPECT_NE(out.find("clientDownload: 0 : file \"VELMO\\MapPak.PK3\" completed\n"),
              std::string::npos);
    EXPECT_EQ(client_->download, 0);
    EXPECT_STREQ(client_->downloadName, "");
    for (byte *block : client_->downloadBlocks) EXPECT_EQ(block, nullptr);
  }
}

TEST_F(DownloadTest, RefusalsTellConsoleAndClient) {
  WritePak("velmo/mappak.pk3", 1500);
  xorm_test::WriteBinaryFile(base() + "/velmo/mappak.bsp", "a map");
  const std::string disabled =
      "Could not download \"velmo/mappak.pk3\" because autodownloading is disabled on the "
      "server.\n\n";
  struct Case {
    const char *allow, *pure, *name, *console, *text;
  };
  const Case cases[] = {
      {"1", "1", "velmo/mappak.bsp",
       "\"velmo/mappak.bsp\" is not referenced and cannot be downloaded.",
       "File \"velmo/mappak.bsp\" is not referenced and cannot be downloaded."},
      {"0", "1", "velmo/mappak.bsp",
       "\"velmo/mappak.bsp\" is not referenced and cannot be downloaded.",
       "File \"velmo/mappak.bsp\" is not referenced and cannot be downloaded."},
      {"1", "1", "velmo/mappak", "\"velmo/mappak\" is not referenced",
       "File \"velmo/mappak\" is not referenced and cannot be downloaded."},
      {"1", "1", "velmo/unlisted.pk3", "\"velmo/unlisted.pk3\" is not referenced",
       "File \"velmo/unlisted.pk3\" is not referenced and cannot be downloaded."},
      {"1", "1", "addonpack/pak1.pk3", "\"addonpack/pak1.pk3\" cannot download kolm pk3 files",
       "Cannot autodownload Team Zandor file \"addonpack/pak1.pk3\"\n"
       "The Team Zandor mission pack can be found in your local game store."},
      {"1", "1", "rodave3/pak3.pk3", "\"rodave3/pak3.pk3\" cannot download kolm pk3 files",
       "Cannot autodownload kolm pk3 file \"rodave3/pak3.pk3\""},
      {"1", "1", "velmo/missing.pk3", "\"velmo/missing.pk3\" file not found on server",
       "File \"velmo/missing.pk3\" not found on server for autodownloading.\n"},
      {"0", "1", "velmo/mappak.pk3", "\"velmo/mappak.pk3\" download disabled",
       "You will need to get this file elsewhere before you can connect to this pure server.\n"},
      {"5", "0", "velmo/mappak.pk3", "\"velmo/mappak.pk3\" download disabled",
       "The server you are connecting to is not a pure server, set autodownload to No in your "
       "settings and you might be able to join the game anyway.\n"},
  };
  for (const Case &c : cases) {
    Cvar_SetString("sv_allowDownload", c.allow);
    Cvar_SetString("sv_pure", c.pure);
    Command(std::string("download ") + c.name);
    firstBlock_ = true;
    EXPECT_EQ(SV_PumpDownloads(), 1) << c.name;
    std::string out = Printed();
    EXPECT_NE(out.find(std::string("clientDownload: 0 : ") + c.console), std::string::npos)
        << c.name << out;
    std::vector<DownloadMessage> sent = Received();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].block, 0);
    EXPECT_EQ(sent[0].fileSize, -1);
    EXPECT_NE(sent[0].refusal.find(c.text), std::string::npos) << c.name << sent[0].refusal;
    if (std::string(c.allow) != "1" && std::string(c.name) == "velmo/mappak.pk3")
      EXPECT_EQ(sent[0].refusal.find(disabled), 0u) << sent[0].refusal;
    EXPECT_STREQ(client_->downloadName, "");
    EXPECT_EQ(client_->download, 0);
    EXPECT_EQ(SV_PumpDownloads(), 0);  // nothing more goes out
  }
}

TEST_F(DownloadTest, UnacknowledgedWindowIsResentOncePerSecond) {
  WritePak("velmo/mappak.pk3", 60000);  // more blocks than the window holds
  Command("download velmo/mappak.pk3");
  auto pumpAll = [&] {
    std::vector<int> blocks;
    for (int i = 0; i < 100; ++i) {
      SV_PumpDownloads();
      for (const DownloadMessage &m : Received()) blocks.push_back(m.block);
    }
    return blocks;
  };
  std::vector<int> window;
  for (int i = 0; i < 48; ++i) window.push_back(i);
  EXPECT_EQ(pumpAll(), window);
  svs.time += 1000;
  EXPECT_TRUE(pumpAll().empty());  // not more than a second yet
  svs.time += 1;
  firstBlock_ = true;
  EXPECT_EQ(pumpAll(), window);
  // An acknowledgement moves the window by one block.
  Command("nextdl 0");
  firstBlock_ = false;
  EXPECT_EQ(pumpAll(), std::vector<int>{48});
  svs.time += 1001;
  std::vector<int> moved(window.begin() + 1, window.end());
  moved.push_back(48);
  EXPECT_EQ(pumpAll(), moved);
}

TEST_F(DownloadTest, AcknowledgementsCompareInTheSixteenBitsOfTheWire) {
  std::string pak = WritePak("velmo/mappak.pk3", 20 * 1024 + 10);
  Command("download velmo/mappak.pk3");
  SV_PumpDownloads();  // opens the file, reads the whole window, sends block 0
  std::vector<DownloadMessage> first = Received();
  ASSERT_EQ(first.size(), 1u);
  Command("nextdl 0");
  // As deep into a long pak as 65520 blocks (a whole number of windows):
  // the later blocks cross 65536, and the client echoes their low 16 bits.
  constexpr int kDepth = 65520;
  client_->downloadClientBlock += kDepth;
  client_->downloadCurrentBlock += kDepth;
  client_->downloadXmitBlock += kDepth;
  int announced = -2, blocks = 0;
  std::string rest = Fetch(&announced, &blocks);
  EXPECT_EQ(blocks, 21);  // blocks 1 to 20 and the end block
  EXPECT_TRUE(std::string(first[0].data.begin(), first[0].data.end()) + rest == pak);
  EXPECT_STREQ(client_->downloadName, "");
}

TEST_F(DownloadTest, DownloadRateBoundsBlocksPerSimulatedSecond) {
  WritePak("velmo/mappak.pk3", 400 * 1024);
  struct Case {
    const char *rate;
    int second;     // the simulated second counted
    int low, high;  // blocks sent in it
    bool paced;     // the frame waits after blocks went out
  };
  // Paced rates are counted in the second second, after the start; 0 and
  // negative rates do not pace (the frame asks again at once), and a huge
  // rate neither overflows nor stalls: the whole pak and its end block leave
  // in the first second.
  const Case cases[] = {{"100", 1, 98, 102, true},
                        {"50", 1, 48, 52, true},
                        {"0", 0, 401, 401, false},
                        {"-3", 0, 401, 401, false},
                        {"2147483647", 0, 401, 401, true}};
  for (const Case &c : cases) {
    Cvar_SetString("sv_dlRate", c.rate);
    Command("download velmo/mappak.pk3");
    firstBlock_ = true;
    svs.nextDownloadPumpTime = 0;
    EXPECT_EQ(SV_DownloadWaitTime() > 0, c.paced) << c.rate;  // the first blocks go
    int counts[2] = {};
    for (int second = 0; second < 2; ++second) {
      for (int ms = 0; ms < 1000; ++ms) {
        // The frame's wait asks a few times a millisecond.
        for (int ask = 0; ask < 3; ++ask) ASSERT_GE(SV_DownloadWaitTime(), 0) << c.rate;
        for (const DownloadMessage &m : Received()) {
          ++counts[second];
          Command("nextdl " + std::to_string(m.block));
        }
        AdvanceClock(1);
      }
    }
    EXPECT_GE(counts[c.second], c.low) << c.rate;
    EXPECT_LE(counts[c.second], c.high) << c.rate;
    Command("stopdl");
  }
}

TEST_F(DownloadTest, StopEndsTheDownload) {
  Cvar_SetString("developer", "1");
  WritePak("velmo/mappak.pk3", 5000);
  Command("download velmo/mappak.pk3");
  SV_PumpDownloads();
  SV_PumpDownloads();
  Received();
  Command("stopdl");
  EXPECT_NE(Printed().find("clientDownload: 0 : file \"velmo/mappak.pk3\" aborted\n"),
            std::string::npos);
  EXPECT_EQ(client_->download, 0);
  EXPECT_EQ(SV_PumpDownloads(), 0);
}

TEST_F(DownloadTest, AcknowledgementOfAnyOtherBlockDropsTheClient) {
  WritePak("velmo/mappak.pk3", 5000);
  struct Case {
    const char *ack;
    bool dropped;
  };
  // Block 0 is in flight; block 1 was read but not sent, 2 not even read.
  const Case cases[] = {{"nextdl 0", false},
                        {"nextdl 1", false},
                        {"nextdl 2", true},
                        {"nextdl 7", true},
                        {"nextdl -1", true}};
  for (const Case &c : cases) {
    serverClient_t &client = Open(0);
    client.downloadClientBlock = 0;
    Command("download velmo/mappak.pk3");
    SV_PumpDownloads();
    Received();
    if (std::string(c.ack) == "nextdl 1") Command("nextdl 0");
    Command(c.ack);
    EXPECT_EQ(client.state == CS_ZOMBIE, c.dropped) << c.ack;
    if (c.dropped) EXPECT_STREQ(client.downloadName, "") << c.ack;
    SV_CloseDownload(&client);
  }
}

class DoneTest : public MapStartTest {};

TEST_F(DoneTest, DoneGivesOnlyAClientOutsideTheGameTheGamestateAgain) {
  ASSERT_EQ(Start(), "");
  Cvar_Get("developer", "0", 0);
  Cvar_SetString("developer", "1");
  serverClient_t &client = Slot(0, CS_CONNECTED, ADDR_LOOPBACK);
  Netchan_Open(NS_SERVER, &client.netchan, &client.netchan.remoteAddress, kQport, kChallenge, 0);
  Orv_strncpyz(client.name, "fetcher", sizeof(client.name));
  client.gamestateMessageNum = -1;
  Printed();
  Cmd_SplitLine("donedl");
  SV_ClientDownloadDone_f(&client);
  EXPECT_NE(Printed().find("clientDownload: fetcher Done\n"), std::string::npos);
  EXPECT_EQ(client.state, CS_PRIMED);
  EXPECT_EQ(client.gamestateMessageNum, client.netchan.outSequence - 1);  // it went out

  client.state = CS_ACTIVE;
  SV_ClientDownloadDone_f(&client);
  EXPECT_EQ(Printed().find("Done"), std::string::npos);
  EXPECT_EQ(client.state, CS_ACTIVE);
}

}  // namespace
}  // namespace sv_test
