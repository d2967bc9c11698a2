// HTTP downloads against a local HTTP server: the server's redirect of a
// missing pak and the map downloads of dl_source, through the curl library
// opened at run time.
#include <functional>
#include <string>
#include <vector>

#include "cl_download_fixture.h"
#include "support/http_server.h"

namespace xorm_test {
namespace {

// Runs two kinds of HTTP transfer against a local server: the redirect, which fetches a pak the
// game server references, and the map download, which fetches by name from dl_source. A test sets
// up a route, starts the transfer, and then runs client frames until the done condition holds,
// because the transfers advance inside the frames. The redirect keeps its state in clc and the map
// download in mapDownload, so each has its own done condition. Tests that need the real curl
// library are skipped where it is absent.
constexpr const char *kLocal = "tgame/extra.pk3";

// The pieces of bytes: the first of length first, the rest in one.
std::vector<std::string> Split(const std::string &bytes, size_t first) {
  // The length first must not exceed the size of bytes, or substr throws.
  return {bytes.substr(0, first), bytes.substr(first)};
}

// Common ground for both kinds of transfer. The usual order is Serve, then the call that starts
// the transfer, then FramesUntil with RedirectDone or, for maps, MapDone.
class HttpDownload : public DownloadFixture {
 protected:
  void SetUp() override {
    DownloadFixture::SetUp();
    // A failed assertion in SetUp keeps the test body from running, so no test works with port 0.
    ASSERT_NE(http_.port(), 0) << "no loopback port for the HTTP server";
    SetUpAddress();
    // The arguments the client reconnects with after a redirect that made it leave the server.
    Cvar_SetString("cl_reconnectArgs", "127.0.0.1:27960");
  }
  // The server the client is connected to: 127.0.0.1:27960.
  static void SetUpAddress() {
    clc.serverAddress = {};
    clc.serverAddress.type = ADDR_IP4;
    clc.serverAddress.ip[0] = 127, clc.serverAddress.ip[3] = 1;
    // The address holds its port in network byte order.
    clc.serverAddress.port = Swap16(27960);
  }

  // The server references tgame/extra as pak and publishes /paks.
  void StartRedirect(const std::string &pak, int serverBits = DLF_ENABLE) {
    // The permission bits, the URL and the referenced pak must all be in place before
    // CL_CheckMissingPaks, which decides from them how to fetch the pak.
    clc.serverAllowDownload = serverBits;
    Orv_strncpyz(clc.serverDownloadURL, http_.Url("/paks").c_str(), sizeof(clc.serverDownloadURL));
    // The checksum is computed from the same bytes the server will send, so the file that arrives
    // is the one referenced.
    Reference("tgame/extra", std::to_string(Checksum(pak)));
    CL_CheckMissingPaks();
  }
  // The handle is gone after a failure as well as after a success, so callers still have to check
  // the result.
  static bool RedirectDone() { return !clc.downloadCURLM; }

  // A pak served at path in pieces with the extra header lines.
  void Serve(const std::string &path, std::vector<std::string> pieces,
             std::vector<std::string> headers = {}, bool hold = false) {
    HttpResponse response;
    response.pieces = std::move(pieces);
    response.headers = std::move(headers);
    // With hold set, the server waits for Release between two pieces. A test can then look at the
    // client in the middle of a transfer.
    response.holdBetweenPieces = hold;
    http_.Route(path, response);
  }
  // Releases each held piece once the client has counted what came before
  // it, until the transfer ends.
  template <typename Done, typename Count>
  bool FeedHeldPieces(const std::vector<std::string> &pieces, Done &&done, Count &&count,
                      const std::function<void(size_t)> &between = {}) {
    size_t sent = 0;
    // Stops before the last piece, because no hold follows it. Writing i + 1 on the left also
    // keeps an empty list from wrapping around.
    for (size_t i = 0; i + 1 < pieces.size(); i++) {
      sent += pieces[i].size();
      // Holding alone is not enough: the bytes may have left the server without having reached the
      // client. Waiting for the count as well gives each piece its own delivery.
      if (!FramesUntil([&] { return http_.Holding() && count() >= (int)sent; })) return false;
      // Runs while the server still holds the next piece, so what it checks depends on the first
      // sent bytes alone.
      if (between) between(sent);
      http_.Release();
    }
    return FramesUntil(done);
  }

  HttpServer http_;
};

using HttpRedirect = HttpDownload;

TEST_F(HttpRedirect, PakFetchedWhileDisconnectedThenTheClientReconnects) {
  SKIP_WITHOUT_CURL();
  std::string pak = Pak("ramp01", "extra-marker", 3000);
  Serve("/paks/tgame/extra.pk3", {pak});
  StartRedirect(pak);
  std::string printed = Printed();
  EXPECT_NE(printed.find("Loading \"libcurl.so.4\"...OK\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("URL: " + http_.Url("/paks/tgame/extra.pk3") + "\n"), std::string::npos)
      << printed;
  // By default the client leaves the game server for the time of the transfer. The flag checked
  // next remembers that it has to come back.
  EXPECT_EQ(QueuedReliable(), std::vector<std::string>{"disconnect"});
  EXPECT_EQ(clc.cURLDisconnected, 1);

  ASSERT_TRUE(FramesUntil(RedirectDone));
  EXPECT_EQ(HomeFile(kLocal), pak);
  // The data is collected under a .tmp name and gets its final name when the transfer is complete.
  EXPECT_FALSE(HomeHas("tgame/extra.pk3.tmp"));
  EXPECT_GT(FS_ReadFile("extra-marker.txt", nullptr), 0);  // the filesystem restarted
  EXPECT_EQ(clc.cURLUsed, 0);
  // The reconnect is put in the command buffer and not run on the spot, so it can be read here
  // without a server answering it.
  EXPECT_EQ(PendingCommands(), "connect 127.0.0.1:27960\n");
  ASSERT_EQ(http_.Requests().size(), 1u);
  HttpRequest request = http_.Requests()[0];
  EXPECT_EQ(request.line, "GET /paks/tgame/extra.pk3 HTTP/1.1");
  EXPECT_EQ(request.referer, "Hevr://127.0.0.1");
  EXPECT_EQ(request.userAgent, "Xorm votr2021");
}

TEST_F(HttpRedirect, AServerThatKeepsTheClientGetsDonedl) {
  SKIP_WITHOUT_CURL();
  std::string pak = Pak("ramp01", "extra-marker");
  Serve("/paks/tgame/extra.pk3", {pak});
  // With DLF_NO_DISCONNECT the client stays connected during the transfer. It then reports
  // "donedl" over that connection and has no need to reconnect.
  StartRedirect(pak, DLF_ENABLE | DLF_NO_DISCONNECT);
  EXPECT_EQ(clc.cURLDisconnected, 0);
  ASSERT_TRUE(FramesUntil(RedirectDone));
  EXPECT_EQ(HomeFile(kLocal), pak);
  EXPECT_EQ(QueuedReliable().back(), "donedl");
  EXPECT_EQ(cls.state, CLS_CONNECTED);
  EXPECT_EQ(PendingCommands(), "");
}

TEST_F(HttpRedirect, FailedTransfersAreDropErrorsWithoutAFileLeft) {
  SKIP_WITHOUT_CURL();
  std::string pak = Pak("ramp01", "extra-marker");
  struct Case {
    const char *what;
    // The fields are the status, the header lines and the body pieces. The second case redirects
    // to a local file, which must not be followed. The last sends the first 12 bytes of a real
    // pak: too few to check, so it is refused when the transfer ends.
    HttpResponse response;
    std::string error;  // the start of the drop error
  } cases[] = {
      {"missing",
       {404, {}, {"no such pak"}},
       "Download Error: HTTP response code said error Code: 404 URL: "},
      {"redirected to a local file",
       {302, {"Location: file:///etc/hostname"}, {}},
       "Download Error: Unsupported protocol Code: 302 URL: "},
      {"no pak",
       {200, {}, {std::string(100, 'x')}},
       "CL_cURL_CallbackWrite: invalid pak signature for tgame/extra.pk3"},
      {"shorter than a pak's start",
       {200, {}, {pak.substr(0, 12)}},
       "CL_cURL_CallbackWrite: invalid pak signature for tgame/extra.pk3"},
  };
  for (const Case &c : cases) {
    // Leaves, connects and sets the address again, so that no case depends on what the drop before
    // it left behind.
    CL_LeaveServer(0);
    Connect(CLS_CONNECTED);
    SetUpAddress();
    http_.Route("/paks/tgame/extra.pk3", c.response);
    StartRedirect(pak);
    std::string error = DropMessage([&] { FramesUntil(RedirectDone); });
    // Compares just the start, since some of the texts go on with a URL that contains the server's
    // port.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
    EXPECT_FALSE(HomeHas("tgame/extra.pk3.tmp")) << c.what;
    EXPECT_FALSE(HomeHas(kLocal)) << c.what;
  }
}

TEST_F(HttpRedirect, SignatureWaitsForTheFirstBytesHoweverTheBodyIsSplit) {
  SKIP_WITHOUT_CURL();
  std::string pak = Pak("ramp01", "extra-marker", 2000);
  // The running totals are 3, 13 and 22 bytes. The signature check needs 22, so neither of the
  // first two stops is enough for it.
  std::vector<std::string> pieces = {pak.substr(0, 3), pak.substr(3, 10), pak.substr(13, 9),
                                     pak.substr(22)};
  Serve("/paks/tgame/extra.pk3", pieces, {}, true);
  StartRedirect(pak, DLF_ENABLE | DLF_NO_DISCONNECT);
  ASSERT_TRUE(FeedHeldPieces(
      pieces, RedirectDone, [] { return clc.downloadCount; },
      [&](size_t sent) {
        // Before the check has passed nothing may be on disk, not even the temporary file.
        if (sent < 22) EXPECT_FALSE(HomeHas("tgame/extra.pk3.tmp")) << sent;
      }));
  EXPECT_EQ(HomeFile(kLocal), pak);
}

TEST_F(HttpRedirect, MissingLibraryFallsBackInBand) {
  // This name cannot be loaded on any machine, so the test runs without the real library as well.
  Cvar_SetString("cl_cURLLib", "libxorm-no-such-curl.so.4");
  clc.serverAllowDownload = DLF_ENABLE;
  Orv_strncpyz(clc.serverDownloadURL, http_.Url("/paks").c_str(), sizeof(clc.serverDownloadURL));
  // No file arrives in this test, so the checksum may be any number.
  Reference("tgame/extra", "1234");
  CL_CheckMissingPaks();
  std::string printed = Printed();
  EXPECT_NE(printed.find("Loading \"libxorm-no-such-curl.so.4\"...WARNING: could not load cURL "
                         "library\n"),
            std::string::npos)
      << printed;
  // The client asks the game server itself for the pak, over the existing connection.
  EXPECT_EQ(QueuedReliable(), std::vector<std::string>{"download tgame/extra.pk3"});
  EXPECT_EQ(clc.cURLUsed, 0);
}

TEST_F(HttpRedirect, OnlyNamesOfTheDownloadListAreCreated) {
  SKIP_WITHOUT_CURL();
  std::string pak = Pak("ramp01", "extra-marker");
  Serve("/paks/tgame/extra.pk3", {pak});
  clc.serverAllowDownload = DLF_ENABLE | DLF_NO_DISCONNECT;
  Orv_strncpyz(clc.serverDownloadURL, http_.Url("/paks").c_str(), sizeof(clc.serverDownloadURL));
  // A list entry is the remote name and then the local name, each led by '@'. This local name has
  // a directory that does not exist, so opening its temporary file fails and the directory is not
  // created.
  Orv_strncpyz(clc.downloadList, "@tgame/extra.pk3@tgame/x/extra.pk3", sizeof(clc.downloadList));
  CL_BeginDownload();
  EXPECT_EQ(DropMessage([&] { FramesUntil(RedirectDone); }),
            "CL_cURL_CallbackWrite: failed to open tgame/x/extra.pk3.tmp for writing");
  EXPECT_FALSE(HomeHas("tgame/x"));
}

TEST_F(HttpRedirect, FramesGoOnWhileTheServerStalls) {
  SKIP_WITHOUT_CURL();
  HttpResponse stalled;
  stalled.stall = true;
  http_.Route("/paks/tgame/extra.pk3", stalled);
  StartRedirect(Pak("ramp01", "extra-marker"));
  // Waits until the request has reached the server, so the frames counted below run during the
  // stall and not before it.
  ASSERT_TRUE(FramesUntil([&] { return http_.Holding(); }));
  int frames = cls.framecount;
  for (int i = 0; i < 50; i++) CL_RunFrame(8, 8);
  // A transfer that blocked inside a frame would hang the loop above. The handle is still there
  // afterwards, so the download was not given up either.
  EXPECT_EQ(cls.framecount, frames + 50);
  EXPECT_NE(clc.downloadCURLM, nullptr);
}

// ---- Map downloads ----

class MapDownload : public HttpDownload {
 protected:
  void SetUp() override {
    HttpDownload::SetUp();
    // Has to follow the base SetUp, which makes sure the server has a port. The %m is replaced by
    // the map's name.
    Cvar_SetString("dl_source", http_.Url("/maps/download/%m").c_str());
  }
  // Also becomes true when the transfer fails or is aborted.
  static bool MapDone() { return !Com_DL_IsActive(); }
};

TEST_F(MapDownload, DlmapFetchesTheMapIntoTheGameDirectory) {
  SKIP_WITHOUT_CURL();
  std::string pak = Pak("ramp01", "ramp-marker");
  Serve("/maps/download/ramp01", {pak});
  Cmd_ExecuteLine("dlmap ramp01");
  ASSERT_TRUE(Com_DL_IsActive()) << Printed();
  ASSERT_TRUE(FramesUntil(MapDone));
  std::string printed = Printed();
  EXPECT_NE(printed.find("URL: " + http_.Url("/maps/download/ramp01") + "\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("^2ramp01 downloaded\n"), std::string::npos) << printed;
  EXPECT_EQ(HomeFile("tgame/ramp01.pk3"), pak);
  EXPECT_GT(FS_ReadFile("ramp-marker.txt", nullptr), 0);
  ASSERT_EQ(http_.Requests().size(), 1u);
  EXPECT_EQ(http_.Requests()[0].line, "GET /maps/download/ramp01 HTTP/1.1");
  // A map download sends its own URL as the referer, where the redirect sends the game server's
  // address.
  EXPECT_EQ(http_.Requests()[0].referer, http_.Url("/maps/download/ramp01"));
  EXPECT_EQ(http_.Requests()[0].userAgent, "Xorm votr2021");
  EXPECT_EQ(mapDownload.progressText[0], 0);

  // Already there now.
  Cmd_ExecuteLine("dlmap ramp01.pk3");
  // The extension is removed before the lookup, so "ramp01.pk3" finds the map fetched above.
  EXPECT_EQ(Printed(), "^3 map ramp01 already exists in tgame/ramp01.pk3\n");
}

TEST_F(MapDownload, AGameStateNamingAnAbsentMapFetchesItAndAsksForTheGameStateAgain) {
  SKIP_WITHOUT_CURL();
  std::string pak = Pak("ramp01", "ramp-marker");
  Serve("/maps/download/ramp01", {pak});
  // The game state below forbids downloads from the server itself; this setting lets the client
  // get the map from dl_source.
  Cvar_SetString("cl_mapAutoDownload", "1");
  ServerMessage message;
  message
      .Gamestate(1, {{0, "\\mapname\\ramp01\\sv_allowDownload\\0"},
                     {1, "\\sv_serverid\\1\\fs_game\\tgame"}})
      .End();
  Parse(message);
  // The level load is put off: a client that had the map would be primed by now.
  EXPECT_EQ(cls.state, CLS_CONNECTED);
  EXPECT_TRUE(Com_DL_AutoDownloading());
  EXPECT_STREQ(Cvar_StringValue("cl_downloadName"), "ramp01");
  ASSERT_TRUE(FramesUntil(MapDone));
  EXPECT_EQ(HomeFile("tgame/ramp01.pk3"), pak);
  // The same command that ends a pak download, sent here so that the server sends its game state
  // once more.
  EXPECT_EQ(QueuedReliable().back(), "donedl");
  EXPECT_STREQ(Cvar_StringValue("cl_downloadName"), "");
}

TEST_F(MapDownload, ShortPiecesWaitForTheSignatureAndAShortBodyIsRefused) {
  SKIP_WITHOUT_CURL();
  std::string pak = Pak("ramp01", "ramp-marker", 2000);
  // Five bytes are too few for the signature check, so the game directory must still be empty
  // while the second piece is held.
  std::vector<std::string> pieces = Split(pak, 5);
  Serve("/maps/download/ramp01", pieces, {}, true);
  Cmd_ExecuteLine("dlmap ramp01");
  ASSERT_TRUE(FeedHeldPieces(
      pieces, MapDone, [] { return mapDownload.count; },
      [&](size_t) { EXPECT_TRUE(HomeDirEmpty("tgame")); }));
  EXPECT_EQ(HomeFile("tgame/ramp01.pk3"), pak);

  // The 12 bytes are a genuine beginning, but the body ends before the signature could be checked.
  // That counts as invalid and leaves no file.
  Serve("/maps/download/ramp02", {pak.substr(0, 12)});
  Cmd_ExecuteLine("dlmap ramp02");
  ASSERT_TRUE(FramesUntil(MapDone));
  std::string printed = Printed();
  EXPECT_NE(printed.find("^3Com_DL_CallbackWrite(): invalid pak signature for ramp02.\n"),
            std::string::npos)
      << printed;
  EXPECT_FALSE(HomeHas("tgame/ramp02.pk3"));
}

TEST_F(MapDownload, FileNamesFromTheServer) {
  SKIP_WITHOUT_CURL();
  struct Case {
    // A name may stand in double quotes, single quotes or none. Its extension is matched in any
    // case and stored as .pk3. A name with a path or another extension aborts the transfer, and so
    // does a header line of more than 1100 characters.
    const char *source;
    std::string header;
    const char *stored;   // "" when the transfer is aborted
    const char *printed;  // a line printed
  } cases[] = {
      {"/maps/download/%m", "Content-Disposition: attachment; filename=\"Foo.PK3\"",
       "tgame/Foo.pk3", "^2Foo downloaded\n"},
      {"/maps/download/%m", "content-disposition: attachment; filename=Bar.pk3", "tgame/Bar.pk3",
       "^2Bar downloaded\n"},
      {"/maps/download/%m", "Content-Disposition: attachment; filename='a/Foo.pk3'", "",
       "^1Com_DL_HeaderCallback: bad file name 'a/Foo.pk3'\n"},
      {"/maps/download/%m", "Content-Disposition: attachment; filename=\"Foo.txt\"", "",
       "^1Com_DL_HeaderCallback: bad file name 'Foo.txt'\n"},
      {"/maps/download/%m", "X-Long: " + std::string(1100, 'a'), "",
       "^1Com_DL_HeaderCallback: header is too large."},
      // Without the placeholder the name is appended and the header ignored.
      {"/maps", "Content-Disposition: attachment; filename=\"Other.pk3\"", "tgame/ramp01.pk3",
       "^2ramp01 downloaded\n"},
  };
  std::string pak = Pak("ramp01", "ramp-marker");
  for (const Case &c : cases) {
    // Both routes are served because the two sources lead to different paths: one puts the name in
    // place of %m, the other appends "/ramp01".
    Serve("/maps/download/ramp01", {pak}, {c.header});
    Serve("/maps/ramp01", {pak}, {c.header});
    Cvar_SetString("dl_source", http_.Url(c.source).c_str());
    ASSERT_EQ(CL_DownloadMap("download", "ramp01", 0), 1) << Printed();
    ASSERT_TRUE(FramesUntil(MapDone));
    std::string printed = Printed();
    EXPECT_NE(printed.find(c.printed), std::string::npos) << c.header << "\n" << printed;
    if (*c.stored) {
      EXPECT_EQ(HomeFile(c.stored), pak) << c.header;
      // Removes the file so the next case starts with an empty directory. A pak left over could
      // change the name given to the next one.
      std::filesystem::remove(home() + "/" + c.stored);
    } else {
      EXPECT_NE(printed.find("^1Download Error: "), std::string::npos) << printed;
    }
    EXPECT_TRUE(HomeDirEmpty("tgame")) << c.header;
  }
}

TEST_F(MapDownload, AnExistingPakKeepsItsNameAndTheNewOneGetsItsChecksum) {
  SKIP_WITHOUT_CURL();
  // The different markers give two paks of the same map with different contents, and so different
  // checksums.
  std::string old = Pak("ramp01", "old-marker"), fresh = Pak("ramp01", "new-marker");
  WriteBinaryFile(home() + "/tgame/ramp01.pk3", old);
  // The filesystem has to learn about the file just written before the download looks for a map of
  // that name.
  FS_Restart_f();
  Serve("/maps/download/ramp01", {fresh});
  // Started through CL_DownloadMap as "download", where an existing map is no obstacle; the dlmap
  // command would refuse it.
  ASSERT_EQ(CL_DownloadMap("download", "ramp01", 0), 1);
  ASSERT_TRUE(FramesUntil(MapDone));
  char name[64];
  // The checksum is written as eight hexadecimal digits with leading zeros; the cast keeps a
  // negative value in the form %x expects.
  Com_sprintf(name, sizeof(name), "tgame/ramp01.%08x.pk3", (unsigned)Checksum(fresh));
  EXPECT_EQ(HomeFile(name), fresh);
  EXPECT_EQ(HomeFile("tgame/ramp01.pk3"), old);
}

TEST_F(MapDownload, EscapeAbortsAnAutomaticDownloadWithADropError) {
  SKIP_WITHOUT_CURL();
  std::string pak = Pak("ramp01", "ramp-marker", 3000);
  std::vector<std::string> pieces = Split(pak, 100);
  Serve("/maps/download/ramp01", pieces, {}, true);
  // The last argument marks the download as automatic. Such a download shows its name and count in
  // the cl_download variables, and its failure is a drop error rather than a console message
  // alone.
  ASSERT_EQ(CL_DownloadMap("dlmap", "ramp01", 1), 1);
  EXPECT_STREQ(Cvar_StringValue("cl_downloadName"), "ramp01");
  ASSERT_TRUE(FramesUntil([&] { return http_.Holding() && mapDownload.count >= 100; }));
  EXPECT_STREQ(Cvar_StringValue("cl_downloadCount"), "100");
  // The key goes down while the server still holds the second piece, so the transfer cannot
  // complete before the abort is noticed.
  Key_Entry(K_ESCAPE)->down = 1;
  http_.Release();
  EXPECT_EQ(DropMessage([&] { FramesUntil(MapDone); }), "download error\n");
  std::string printed = Printed();
  EXPECT_NE(printed.find("ramp01: aborted\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("^1Download Error: "), std::string::npos) << printed;
  EXPECT_TRUE(HomeDirEmpty("tgame"));
  EXPECT_STREQ(Cvar_StringValue("cl_downloadName"), "");
}

TEST_F(MapDownload, DashAbortsAndFramesGoOnWhileTheServerStalls) {
  SKIP_WITHOUT_CURL();
  HttpResponse stalled;
  stalled.stall = true;
  http_.Route("/maps/download/ramp01", stalled);
  Cmd_ExecuteLine("dlmap ramp01");
  ASSERT_TRUE(FramesUntil([&] { return http_.Holding(); }));
  int frames = cls.framecount;
  for (int i = 0; i < 50; i++) CL_RunFrame(8, 8);
  EXPECT_EQ(cls.framecount, frames + 50);
  EXPECT_TRUE(Com_DL_IsActive());
  // One map download runs at a time: a second is refused with the name of the one in progress,
  // which goes on.
  Cmd_ExecuteLine("dlmap ramp02");
  EXPECT_NE(Printed().find("^3 already downloading ramp01\n"), std::string::npos);
  // Aborts within the command itself; no frame has to run before the download is inactive.
  Cmd_ExecuteLine("dlmap -");
  EXPECT_FALSE(Com_DL_IsActive());
  EXPECT_TRUE(HomeDirEmpty("tgame"));
}

TEST_F(MapDownload, CommandArgumentsAndRefusedNames) {
  // Each line is refused before the curl library is needed, so nothing here is skipped without it.
  // For ".pk3" the name is empty once the extension is removed, and the command ends without a
  // message.
  struct Case {
    const char *line;
    const char *printed;
  } cases[] = {
      {"dlmap", "usage: dlmap <mapname>\n"},
      {"download", "usage: download <mapname>\n"},
      {"dlmap bad:name", "^3invalid file name: 'bad:name'.\n"},
      {"dlmap \"tab\tname\"", "^3invalid file name: 'tab\tname'.\n"},
      {"dlmap .pk3", ""},
  };
  for (const Case &c : cases) {
    Cmd_ExecuteLine(c.line);
    EXPECT_EQ(Printed(), c.printed) << c.line;
    EXPECT_FALSE(Com_DL_IsActive()) << c.line;
  }
  // An empty source is reported before the library is loaded, as the single line of output shows.
  Cvar_SetString("dl_source", "");
  EXPECT_EQ(CL_DownloadMap("dlmap", "ramp01", 0), 0);
  EXPECT_EQ(Printed(), "^3dl_source cvar is not set\n");
  Cvar_SetString("cl_cURLLib", "libxorm-no-such-curl.so.4");
  // The address is never contacted, because loading the library fails first.
  Cvar_SetString("dl_source", "http://127.0.0.1:1/%m");
  EXPECT_EQ(CL_DownloadMap("dlmap", "ramp01", 0), 0);
  EXPECT_EQ(Printed(),
            "Loading \"libxorm-no-such-curl.so.4\"...^3Error initializing cURL library\n");
}

TEST_F(MapDownload, ProgressText) {
  SKIP_WITHOUT_CURL();
  struct Case {
    // Kilobytes are cut, not rounded: 1048575 bytes are 1023.99 KB and print as 1023KB. From
    // 1048576 bytes on the text is in megabytes with one decimal.
    int64_t bytes;
    const char *text;
  } amounts[] = {{0, "0B"},          {1023, "1023B"},    {1024, "1KB"},     {1048575, "1023KB"},
                 {1048576, "1.0MB"}, {1572864, "1.5MB"}, {5347738, "5.1MB"}};
  for (const Case &c : amounts) {
    char text[32];
    CL_FormatAmount(text, sizeof(text), c.bytes);
    EXPECT_STREQ(text, c.text) << c.bytes;
  }
  // The percentage of a transfer larger than 21 MB.
  mapDownload_t dl = {};
  Orv_strncpyz(dl.name, "big", sizeof(dl.name));
  // Multiplying the byte count by 100 exceeds a 32-bit int from 21474837 bytes on. With 1500000000
  // of 3000000000 bytes the result must still be 50.
  Com_DL_ProgressCallback(&dl, 3000000000LL, 1500000000LL, 0, 0);
  EXPECT_STREQ(dl.progressText, " downloading big: 1430.5MB (50%)");
  // A total of 0 means the size is not known. The percentage is left out, which also avoids
  // dividing by zero.
  Com_DL_ProgressCallback(&dl, 0, 2048, 0, 0);
  EXPECT_STREQ(dl.progressText, " downloading big: 2KB");

  std::string pak = Pak("ramp01", "ramp-marker", 4000);
  std::vector<std::string> pieces = Split(pak, 100);
  Serve("/maps/download/ramp01", pieces, {}, true);
  Cmd_ExecuteLine("dlmap ramp01");
  ASSERT_TRUE(FramesUntil([&] { return http_.Holding() && mapDownload.count >= 100; }));
  std::string shown = Com_DL_ProgressText();
  std::string expected =
      " downloading ramp01: 100B (" + std::to_string(100 * 100 / (int)pak.size()) + "%)";
  EXPECT_EQ(shown.rfind(expected, 0), 0u) << shown;
  http_.Release();
  ASSERT_TRUE(FramesUntil(MapDone));
  // The text is cleared at the end, so nothing stays on the screen after the transfer.
  EXPECT_STREQ(Com_DL_ProgressText(), "");
}

}  // namespace
}  // namespace xorm_test
