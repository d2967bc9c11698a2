// Downloads while a demo plays: a download op in the recording ends its
// message, and a map the recording names but the client lacks is fetched
// from dl_source before playback goes on.
#include <string>

#include "cl_demo_fixture.h"
#include "cl_download_fixture.h"
#include "support/http_server.h"

namespace xorm_test {
namespace {

class DemoDownloads : public DemoFixture {
 protected:
  void SetUp() override {
    DemoFixture::SetUp();
    Cbuf_Setup();
  }
  void TearDown() override {
    Cbuf_Setup();
    DemoFixture::TearDown();
  }
  HttpServer http_;
};

TEST_F(DemoDownloads, ADownloadOpInARecordingEndsItsMessage) {
  clc.demoplaying = 1;
  ServerMessage message;
  message.Download(0, 30, std::string("PK\x03\x04", 4) + std::string(26, 'x'))
      .Command(1, "print after")
      .End();
  Parse(message);
  EXPECT_EQ(clc.serverCommandSequence, 0);
  EXPECT_TRUE(QueuedReliable().empty());
  EXPECT_EQ(Printed(), "");
}

TEST_F(DemoDownloads, AnAbsentMapIsFetchedThenTheClientGameRestarts) {
  if (!CurlAvailable()) GTEST_SKIP() << "the curl library cannot be loaded here";
  ASSERT_NE(http_.port(), 0);
  ZipLayout layout;
  layout.entries.push_back({"maps/ramp01.bsp", "map ramp01", 0});
  std::string pak = BuildZip(layout);
  HttpResponse response;
  response.pieces = {pak};
  http_.Route("/maps/download/ramp01", response);
  Cvar_SetString("dl_source", http_.Url("/maps/download/%m").c_str());
  Cvar_SetString("cl_mapAutoDownload", "1");
  Cvar_Get("com_protocol", "71", 0);

  ServerMessage gamestate, next;
  gamestate
      .Gamestate(10, {{0, "\\mapname\\ramp01\\sv_allowDownload\\1"},
                      {1, "\\sv_serverid\\55\\fs_game\\tgame"}})
      .End();
  next.Command(11, "print next").End();
  WriteDemo("demos/ramp.dm_71", DemoWriter().Message(1, gamestate).Message(2, next).End().Bytes());
  Cmd_ExecuteLine("demo ramp.dm_71");
  // Playback waits for the map: the second message is still unread.
  ASSERT_TRUE(Com_DL_IsActive()) << Printed();
  EXPECT_EQ(clc.demoplaying, 1);
  EXPECT_EQ(cls.state, CLS_CONNECTED);
  EXPECT_EQ(clc.serverCommandSequence, 10);

  ASSERT_TRUE(FramesUntil([] { return !Com_DL_IsActive(); }));
  EXPECT_NE(Printed().find("^2ramp01 downloaded\n"), std::string::npos);
  EXPECT_EQ(dir().Read("home/tgame/ramp01.pk3"), pak);
  EXPECT_EQ(cls.cgameRestartPending, 1);
  EXPECT_EQ(PendingCommands(), "vid_restart\n");
  EXPECT_TRUE(QueuedReliable().empty());  // no server to ask
}

}  // namespace
}  // namespace xorm_test
