// A client connecting to the engine's dedicated server that references a
// pak the client lacks: the pak comes block by block over the game
// connection, and the client enters the level with it.
#include <memory>
#include <string>

#include "support/arena_map.h"
#include "support/arena_server.h"
#include "support/client_fixture.h"
#include "support/free_ports.h"
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

std::string ExtraPak(const std::string &marker) {
  ZipLayout layout;
  layout.entries.push_back({"extra-marker.txt", marker + NoiseBytes(5000, 11), 0});
  return BuildZip(layout);
}

class DownloadFromServer : public UdpClientFixture {
 protected:
  void SetUp() override {
    UdpClientFixture::SetUp();
    std::vector<int> ports = FreeUdpPorts(2);
    ASSERT_EQ(ports.size(), 2u) << "no free ports";
    clientPort_ = ports[0], serverPort_ = ports[1];
    for (const char *name : {"sv_killserver", "ui_singlePlayerActive", "net_qport"})
      Cvar_Get(name, "0", 0);
    Cvar_Get("com_protocol", "71", 0);
    // The client has the server's map pak and the test client game, in
    // the modification's directory the server's system info names.
    ZipLayout map;
    map.entries.push_back({"maps/arena.bsp", ArenaMap().Build().bytes, 0});
    WriteBinaryFile(base() + "/velmo/zz-arena.pk3", BuildZip(map));
    dir().Write("base/velmo/default.cfg", "// defaults\n");
    InstallTestCGame();
    std::string cgame = std::string("cgamex86_64") + SYS_LIBRARY_SUFFIX;
    std::filesystem::copy_file(base() + "/" + kGameDir + "/" + cgame, base() + "/velmo/" + cgame);
    Cvar_SetString("fs_game", "velmo");
    FS_Reinitialize(0);
    StartClient();
    Cvar_SetString("net_port", std::to_string(clientPort_).c_str());
    NET_Configure(1);
    Cvar_SetString("cl_allowDownload", "1");
    Cvar_SetString("cl_mapAutoDownload", "0");
    Printed();
  }
  void TearDown() override {
    UdpClientFixture::TearDown();
    server_.reset();
  }

  // The server, with extra.pk3 beside its map; replaced (when not empty)
  // by other bytes once the server runs.
  void StartServer(const std::string &pak, const std::string &replacement = "") {
    server_ = std::make_unique<ArenaServer>(
        "127.0.0.1", serverPort_,
        std::vector<std::string>{"+set", "sv_pure", "0", "+set", "sv_noReferencedPaks", "0"},
        std::vector<std::pair<std::string, std::string>>{{"velmo/extra.pk3", pak}});
    ASSERT_TRUE(server_->running()) << server_->process().Finish(2000).err;
    if (!replacement.empty()) WriteBinaryFile(server_->base() + "/velmo/extra.pk3", replacement);
  }

  // Engine frames until done holds: datagrams, commands, the client frame.
  template <typename F>
  bool FramesUntil(F &&done, int limit = 4000) {
    for (int i = 0; i < limit && !done(); i++) {
      NET_WaitForPackets(2000);
      Cbuf_RunLines();
      TestClock::Advance(8);
      CL_RunFrame(8, 8);
    }
    return done();
  }

  void Connect() {
    std::string line = "connect 127.0.0.1:" + std::to_string(serverPort_);
    Cmd_ExecuteLine(line.c_str());
  }

  int clientPort_ = 0, serverPort_ = 0;
  std::unique_ptr<ArenaServer> server_;
};

TEST_F(DownloadFromServer, MissingPakArrivesAndTheClientEntersTheLevel) {
  std::string pak = ExtraPak("first");
  ASSERT_NO_FATAL_FAILURE(StartServer(pak));
  Connect();
  std::string printed;
  ASSERT_TRUE(FramesUntil([&] {
    printed += Printed();
    return cls.state == CLS_ACTIVE;
  })) << printed
      << "\nstate " << cls.state;
  EXPECT_NE(printed.find("Need paks: @velmo/extra.pk3@velmo/extra.pk3\n"), std::string::npos)
      << printed;
  EXPECT_TRUE(ReadBinaryFile(home() + "/velmo/extra.pk3") == pak);
  EXPECT_FALSE(std::filesystem::exists(home() + "/velmo/extra.pk3.tmp"));
  EXPECT_GT(FS_ReadFile("extra-marker.txt", nullptr), 0);
  EXPECT_TRUE(
      server_->process().WaitForText("clientDownload: 0 : beginning \"velmo/extra.pk3\"", 5000));
}

TEST_F(DownloadFromServer, APakReplacedAfterTheListWentOutIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartServer(ExtraPak("first"), ExtraPak("second")));
  Connect();
  EXPECT_EQ(DropMessage([&] { FramesUntil([] { return false; }); }),
            "Incorrect checksum for file: velmo/extra.pk3");
  EXPECT_EQ(cls.state, CLS_DISCONNECTED);
  EXPECT_FALSE(std::filesystem::exists(home() + "/velmo/extra.pk3"));
}

}  // namespace
}  // namespace xorm_test
