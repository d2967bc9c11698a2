// Missing paks fetched block by block over the game connection: the
// decisions at the end of a game state, the download ops the server sends,
// and the checks on what arrived.
#include <string>
#include <vector>

#include "cl_download_fixture.h"

namespace xorm_test {
namespace {

// The path below the home directory at which a finished download must appear. While the transfer
// runs, the file has .tmp added to this name.
constexpr const char *kLocal = "tgame/extra.pk3";

// Plays the server's side of a transfer. Begin() leads the client to its decision, SendFile()
// feeds it blocks through the message parser, and the tests read the client's answers from its
// queue of reliable commands.
class InBandDownload : public DownloadFixture {
 protected:
  // A game state's end with tgame/extra referenced under checksum and a
  // server without redirect.
  void Begin(int checksum, int serverBits = DLF_ENABLE | DLF_NO_REDIRECT) {
    // The server's settings and the references have to be in place before CL_CheckMissingPaks(),
    // which decides from them at once.
    clc.serverAllowDownload = serverBits;
    Reference("tgame/extra", std::to_string(checksum));
    CL_CheckMissingPaks();
  }
  // The server's blocks of bytes, 1024 each, and the end block.
  static void SendFile(const std::string &bytes) {
    // After the loop the counter is the number of the end block. 2500 bytes go out as blocks 0, 1
    // and 2 with 1024, 1024 and 452 bytes, and the empty block 3 ends the file.
    int block = 0;
    for (size_t at = 0; at < bytes.size(); at += 1024, block++) {
      ServerMessage message;
      message.Download(block, (int)bytes.size(), bytes.substr(at, 1024)).End();
      Parse(message);
    }
    ServerMessage end;
    end.Download(block, 0, "").End();
    Parse(end);
  }
  // The acknowledgements expected for blocks 0 to count - 1, in order.
  static std::vector<std::string> Nextdl(int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; i++) texts.push_back("nextdl " + std::to_string(i));
    return texts;
  }
};

// Follows one transfer step by step: the request, the temporary file after the first block, the
// renamed pak after the end block, and the commands queued on the way.
TEST_F(InBandDownload, ReferencedPakArrivesBlockByBlockAndJoinsTheSearchPath) {
  std::string pak = Pak("ramp01", "extra-marker", 2500);
  // Makes sure the pak takes at least three blocks, so there are blocks between the first and the
  // end.
  ASSERT_GT(pak.size(), 2048u);
  Begin(Checksum(pak));
  std::string printed = Printed();
  EXPECT_NE(printed.find("Need paks: @tgame/extra.pk3@tgame/extra.pk3\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("WARNING: server does not allow download redirection (sv_allowDownload "
                         "is 3)\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(cls.state, CLS_CONNECTED);
  EXPECT_STREQ(clc.downloadTempName, "tgame/extra.pk3.tmp");
  EXPECT_STREQ(Cvar_StringValue("cl_downloadName"), "tgame/extra.pk3");
  EXPECT_EQ(QueuedReliable(), std::vector<std::string>{"download tgame/extra.pk3"});

  ServerMessage first;
  first.Download(0, (int)pak.size(), pak.substr(0, 1024)).End();
  Parse(first);
  EXPECT_TRUE(HomeHas("tgame/extra.pk3.tmp"));
  EXPECT_EQ(clc.downloadSize, (int)pak.size());
  EXPECT_STREQ(Cvar_StringValue("cl_downloadCount"), "1024");
  // For 2700 bytes this gives 2 + 1 = 3 blocks, the last with 652 bytes. The formula holds for a
  // size that is not a multiple of 1024.
  int blocks = (int)pak.size() / 1024 + 1;
  for (int block = 1; block < blocks; block++) {
    ServerMessage next;
    // The size counts only in block 0, so 0 is passed for the later ones.
    next.Download(block, 0, pak.substr(size_t(block) * 1024, 1024)).End();
    Parse(next);
  }
  ServerMessage end;
  end.Download(blocks, 0, "").End();
  Parse(end);

  EXPECT_FALSE(HomeHas("tgame/extra.pk3.tmp"));
  EXPECT_EQ(HomeFile(kLocal), pak);
  std::vector<std::string> expected = {"download tgame/extra.pk3"};
  // The end block is acknowledged as well. Three blocks give nextdl 0 to nextdl 3, and donedl
  // follows once the list is done.
  for (const std::string &n : Nextdl(blocks + 1)) expected.push_back(n);
  expected.push_back("donedl");
  EXPECT_EQ(QueuedReliable(), expected);
  EXPECT_EQ(clc.downloadRestart, 0);
  EXPECT_EQ(cls.state, CLS_CONNECTED);  // the server sends the next game state
  // With a null buffer the call gives just the file's length. It is above 0 only if the new pak
  // has joined the search path.
  EXPECT_GT(FS_ReadFile("extra-marker.txt", nullptr), 0);
}

// Each missing pak of the list is asked for once the one before arrived.
TEST_F(InBandDownload, TwoMissingPaksArriveInTurn) {
  std::string first = Pak("ramp01", "first-marker"), second = Pak("ramp02", "second-marker");
  clc.serverAllowDownload = DLF_ENABLE | DLF_NO_REDIRECT;
  // Names and checksums are two lists separated by spaces and matched by position, so both must
  // keep the same order.
  Reference("tgame/extra tgame/second",
            std::to_string(Checksum(first)) + " " + std::to_string(Checksum(second)));
  CL_CheckMissingPaks();
  EXPECT_EQ(QueuedReliable(), std::vector<std::string>{"download tgame/extra.pk3"});
  SendFile(first);
  std::vector<std::string> queued = QueuedReliable();
  ASSERT_FALSE(queued.empty());
  // The end block of the first pak is what brings on the request for the second. donedl waits
  // until both are there.
  EXPECT_EQ(queued.back(), "download tgame/second.pk3");
  SendFile(second);
  queued = QueuedReliable();
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.back(), "donedl");
  EXPECT_EQ(HomeFile(kLocal), first);
  EXPECT_EQ(HomeFile("tgame/second.pk3"), second);
  EXPECT_GT(FS_ReadFile("second-marker.txt", nullptr), 0);
}

// The reference has the checksum of a pak with another marker, so the transfer itself succeeds and
// only the check at its end fails. Neither the pak nor its temporary file may remain.
TEST_F(InBandDownload, APakThatDoesNotMatchTheReferenceIsDeletedBeforeTheError) {
  std::string pak = Pak("ramp01", "replaced");
  Begin(Checksum(Pak("ramp01", "original")));
  EXPECT_EQ(DropMessage([&] { SendFile(pak); }), "Incorrect checksum for file: tgame/extra.pk3");
  EXPECT_FALSE(HomeHas(kLocal));
  EXPECT_FALSE(HomeHas("tgame/extra.pk3.tmp"));
}

TEST_F(InBandDownload, FirstChunkMustStartAPak) {
  // An archive without entries is just its end record, which takes 4 + 18 = 22 bytes. Cutting one
  // byte off gives the longest chunk that is too short.
  std::string end = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  struct Case {
    const char *what;
    std::string chunk;
    bool accepted;
  } cases[] = {
      {"22 bytes of an empty archive", end, true},
      {"a local header", std::string("PK\x03\x04", 4) + std::string(40, 'x'), true},
      {"21 bytes", end.substr(0, 21), false},
      {"an empty file", "", false},
      {"another signature", std::string("PK\x01\x02", 4) + std::string(40, 'x'), false},
      {"text", std::string(100, 'x'), false},
  };
  for (const Case &c : cases) {
    CL_LeaveServer(0);
    Connect(CLS_CONNECTED);
    // The checksum need not match anything, because no case gets as far as the end of a file.
    Begin(1234);
    Printed();
    ServerMessage message;
    message.Download(0, (int)c.chunk.size(), c.chunk).End();
    Parse(message);
    std::string printed = Printed();
    if (c.accepted) {
      EXPECT_EQ(QueuedReliable(),
                (std::vector<std::string>{"download tgame/extra.pk3", "nextdl 0"}))
          << c.what;
      EXPECT_TRUE(HomeHas("tgame/extra.pk3.tmp")) << c.what;
      CL_LeaveServer(0);  // closes the file
      // Removed once the file is closed, so that a later refused case does not find it and fail.
      std::filesystem::remove(home() + "/tgame/extra.pk3.tmp");
    } else {
      EXPECT_EQ(printed.find("^3Invalid pak signature for tgame/extra.pk3\n"), 0u)
          << c.what << ": " << printed;
      // Told to stop; the list is done, so the new game state is asked for.
      EXPECT_EQ(QueuedReliable(),
                (std::vector<std::string>{"download tgame/extra.pk3", "stopdl", "donedl"}))
          << c.what;
      EXPECT_FALSE(HomeHas("tgame/extra.pk3.tmp")) << c.what;
      EXPECT_EQ(cls.state, CLS_CONNECTED) << c.what;
    }
  }
}

// A chunk that is too large and an error sent by the server both drop the connection, while a
// block out of turn is passed over.
TEST_F(InBandDownload, BadOpsAndUnexpectedBlocks) {
  Begin(1234);
  EXPECT_EQ(DropMessage([] {
              ServerMessage message;
              // The fields are the block number, the file size and the chunk length. 16385 is one
              // above the largest chunk taken.
              message.Op(svc_download).Short(0).Long(0).Short(16385).End();
              Parse(message);
            }),
            "CL_ParseDownload: Invalid size 16385 for download chunk");

  Connect(CLS_CONNECTED);
  Begin(1234);
  EXPECT_EQ(DropMessage([] {
              ServerMessage message;
              // A size of -1 in block 0 means that a text follows in place of data, and that text
              // becomes the error.
              message.Op(svc_download).Short(0).Long(-1).String("File not on server.").End();
              Parse(message);
            }),
            "File not on server.");

  Connect(CLS_CONNECTED);
  // Counts the commands queued so far as acknowledged, so that the queue read below holds only
  // what this part adds.
  clc.reliableAcknowledge = clc.reliableSequence;
  Begin(1234);
  Printed();
  ServerMessage unexpected;
  // Block 0 is expected, so block 3 is neither stored nor acknowledged. Its 30 bytes must still be
  // read, or the command behind it would be parsed from the wrong place.
  unexpected.Download(3, 0, std::string(30, 'x')).Command(1, "print after").End();
  Parse(unexpected);
  EXPECT_EQ(QueuedReliable(), std::vector<std::string>{"download tgame/extra.pk3"});
  EXPECT_FALSE(HomeHas("tgame/extra.pk3.tmp"));
  EXPECT_STREQ(clc.serverCommands[1], "print after");
}

TEST_F(InBandDownload, FirstBlockSentAgainKeepsTheMessageInStep) {
  // The server resends its window when an acknowledgement is late: block 0
  // comes again with its size while block 1 is expected.
  std::string pak = Pak("ramp01", "extra-marker", 2500);
  // Between 2048 and 3072 bytes means blocks 0, 1 and 2, which the calls below spell out, with 3
  // as the end block.
  ASSERT_GT(pak.size(), 2048u);
  ASSERT_LT(pak.size(), 3072u);
  Begin(Checksum(pak));
  ServerMessage first;
  first.Download(0, (int)pak.size(), pak.substr(0, 1024)).End();
  Parse(first);
  ServerMessage again;
  // The repeated block shares a message with the two that are wanted. If its size field were left
  // unread, the blocks behind it would be lost, and the finished file would not equal the pak.
  again.Download(0, (int)pak.size(), pak.substr(0, 1024))
      .Download(1, 0, pak.substr(1024, 1024))
      .Download(2, 0, pak.substr(2048))
      .End();
  Parse(again);
  ServerMessage end;
  end.Download(3, 0, "").End();
  Parse(end);
  EXPECT_EQ(HomeFile(kLocal), pak);
}

TEST_F(InBandDownload, OnlyNamesOfTheDownloadListAreCreated) {
  // The list comes from the filesystem; a name outside its form (a
  // directory too many, no pak ending) never becomes a file.
  for (const char *local : {"tgame/sub/extra.pk3", "tgame/extra.cfg", "extra.pk3", "tgame/.pk3"}) {
    Connect(CLS_CONNECTED);
    clc.reliableAcknowledge = clc.reliableSequence;
    clc.serverAllowDownload = DLF_ENABLE | DLF_NO_REDIRECT;
    // An entry is the remote name and the local name, each after an "@". The list is written by
    // hand because the usual check would not build one with such a local name.
    Com_sprintf(clc.downloadList, sizeof(clc.downloadList), "@tgame/extra.pk3@%s", local);
    CL_BeginDownload();
    Printed();
    ServerMessage message;
    // The chunk starts like a pak, so it is the name that gets refused and not the content.
    message.Download(0, 30, std::string("PK\x03\x04", 4) + std::string(26, 'x')).End();
    Parse(message);
    EXPECT_NE(Printed().find(std::string("Could not create ") + local + ".tmp\n"),
              std::string::npos)
        << local;
    EXPECT_FALSE(HomeHas(std::string(local) + ".tmp")) << local;
    // The refused item was the only one, so the client goes on to ask for the next game state.
    EXPECT_EQ(QueuedReliable().back(), "donedl") << local;
  }
}

// These tests stop at the decision: none of them sends a block.
class DownloadDecisions : public InBandDownload {};

TEST_F(DownloadDecisions, WithoutDownloadsTheMissingPaksAreListedAndTheLevelLoads) {
  Cvar_SetString("cl_allowDownload", "0");
  Begin(1234, DLF_ENABLE);
  std::string printed = Printed();
  EXPECT_NE(printed.find("\nWARNING: You are missing some files referenced by the server:\n"
                         "tgame/extra.pk3\nYou might not be able to join the game\n"),
            std::string::npos)
      << printed;
  // The client does not wait for the pak but goes on to load the level, and no download command
  // may be queued.
  EXPECT_EQ(cls.state, CLS_PRIMED);
  for (const std::string &text : QueuedReliable())
    EXPECT_EQ(text.find("download"), std::string::npos);
}

TEST_F(DownloadDecisions, InBandRefusedByTheClientIsADropError) {
  // 5 is DLF_ENABLE together with 4, the bit that turns UDP downloads off. As the server refuses
  // the redirect, no other way is left and the connection is dropped.
  Cvar_SetString("cl_allowDownload", "5");
  EXPECT_EQ(DropMessage([&] { Begin(1234, DLF_ENABLE | DLF_NO_REDIRECT); }),
            "UDP Downloads are disabled on your client. (cl_allowDownload is 5)");
}

// A redirect needs the consent of both sides and an address. Each case lacks one of the three, and
// the client must then give the reason and ask for the pak over the game connection.
TEST_F(DownloadDecisions, EachRefusedRedirectFallsBackInBand) {
  struct Case {
    int client, server;
    const char *url;
    const char *warning;
  } cases[] = {
      {DLF_ENABLE | DLF_NO_REDIRECT, DLF_ENABLE, "http://127.0.0.1:1/paks",
       "WARNING: server allows download redirection, but it disabled by client configuration "
       "(cl_allowDownload is 3)\n"},
      {DLF_ENABLE, DLF_ENABLE | DLF_NO_REDIRECT, "http://127.0.0.1:1/paks",
       "WARNING: server does not allow download redirection (sv_allowDownload is 3)\n"},
      {DLF_ENABLE, DLF_ENABLE, "",
       "WARNING: server allows download redirection, but does not have sv_dlURL set\n"},
  };
  for (const Case &c : cases) {
    Connect(CLS_CONNECTED);
    // Clears the request of the previous case from the queue, since each case expects exactly one.
    clc.reliableAcknowledge = clc.reliableSequence;
    Cvar_SetInteger("cl_allowDownload", c.client);
    Orv_strncpyz(clc.serverDownloadURL, c.url, sizeof(clc.serverDownloadURL));
    Begin(1234, c.server);
    std::string printed = Printed();
    EXPECT_NE(printed.find(c.warning), std::string::npos) << printed;
    EXPECT_EQ(QueuedReliable(), std::vector<std::string>{"download tgame/extra.pk3"}) << c.warning;
    EXPECT_EQ(clc.cURLUsed, 0);
  }
  // Both sides refusing is no news.
  Connect(CLS_CONNECTED);
  Cvar_SetInteger("cl_allowDownload", DLF_ENABLE | DLF_NO_REDIRECT);
  Begin(1234, DLF_ENABLE | DLF_NO_REDIRECT);
  EXPECT_EQ(Printed().find("WARNING: server"), std::string::npos);
}

TEST_F(DownloadDecisions, AnItemWithoutALocalNameEndsTheDownloadsAndLoadsTheLevel) {
  // There is a remote name but no second "@" with a local one. The item cannot be fetched, so
  // nothing is asked of the server.
  Orv_strncpyz(clc.downloadList, "@tgame/extra.pk3", sizeof(clc.downloadList));
  CL_BeginDownload();
  EXPECT_EQ(cls.state, CLS_PRIMED);
  EXPECT_TRUE(QueuedReliable().empty());
}

}  // namespace
}  // namespace xorm_test
