// Demos: live recording and playback, the file names, finding and reading
// demo files, re-recording, time demos and `nextdemo`, the command's
// refusals and completion.
#include <algorithm>
#include <regex>

#include "cl_demo_fixture.h"
#include "core/field.h"

namespace xorm_test {
namespace {

using Demos = DemoFixture;

// Records a level with a full snapshot awaited, a server command and a
// VoIP op when asked; returns the live log from the first written message.
std::vector<std::string> RecordLevel(Demos *t, bool voip) {
  std::vector<std::string> live;
  // The first command served below is number 11, so the log counts on from 10.
  int lastCommand = 10;
  t->ServeFrame(1, false);  // delta: the recording still waits
  EXPECT_EQ(clc.demowaiting, 1);
  // Frames 2 to 8 are the seven messages the recording holds: frame 2 is the full snapshot that
  // ends the wait, the others are deltas. Frame 1 stays out of the log just as it stays out of the
  // file, so the two can be compared entry by entry.
  for (int i = 2; i <= 8; i++) {
    std::vector<std::pair<int, std::string>> commands;
    if (i == 4) commands = {{11, "print one"}, {12, "cs 20 tune2"}};
    t->ServeFrame(i, i == 2, commands);
    Demos::LogMessage(&live, &lastCommand);
  }
  EXPECT_EQ(clc.demowaiting, 0);
  if (voip) {
    // Served after the last logged frame, so the returned log does not cover this message. A
    // caller that compares logs passes false for voip.
    ServerMessage message;
    message.Op(svc_voipOpus).Byte(1).Byte(2);
    t->Serve(message);
  }
  return live;
}

// Each case records a live level, checks the records of the finished file, then plays the file and
// compares its log with the live one. Both cases use the name d1, so the second replaces the file
// of the first.
TEST_F(Demos, LiveRecordingPlaysBackTheSameMessages) {
  struct {
    const char *what;
    int legacy;
  } cases[] = {{"current protocol", 0}, {"legacy protocol, stored decoded", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Connect(CLS_CONNECTED);
    OpenChannels(c.legacy);
    EnterLevel();
    Printed();
    // Taken before the recording starts, as the anchor for the sequence numbers checked below.
    int sequenceAtStart = clc.serverMessageSequence;
    Cmd_ExecuteLine("record d1");
    EXPECT_EQ(Printed(),
              "^3WARNING: You should set 'g_synchronousClients 1' for smoother demo recording\n"
              "recording to demos/d1.\n");
    EXPECT_TRUE(HomeHas("demos/d1.tmp"));
    std::vector<std::string> live = RecordLevel(this, false);
    Cmd_ExecuteLine("stoprecord");
    EXPECT_EQ(Printed(), "Stopped demo recording.\n");
    EXPECT_FALSE(HomeHas("demos/d1.tmp"));

    bool complete = false;
    std::vector<DemoRecord> records = ReadDemoRecords(HomeFile("demos/d1.dm_68"), &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(records.size(), 9u);  // game state, seven messages, end
    EXPECT_EQ(FirstOpOf(records[0]), svc_gamestate);
    // The game state is stamped one below the sequence current at the start. Frame 1 then takes
    // start + 1 and is skipped while the recording waits, so the first snapshot in the file is
    // frame 2 at start + 2.
    EXPECT_EQ(records[0].sequence, sequenceAtStart - 1);
    EXPECT_EQ(records[1].sequence, sequenceAtStart + 2);  // the full snapshot
    // What the channel decoded, byte for byte.
    ServerMessage last;
    // records[1] is frame 2, so records[7] is frame 8, which was served as a delta from frame 7.
    // Building that message again gives the bytes the file must hold for either kind of channel.
    SnapshotContent now = Frame(8), base = Frame(7);
    now.deltaFrom = 1;
    last.Snapshot(now, &base, Baselines()).End();
    EXPECT_EQ(records[7].data, last.Bytes());

    Cmd_ExecuteLine("demo d1");
    EXPECT_EQ(cls.state, CLS_PRIMED);
    EXPECT_EQ(clc.demoplaying, 1);
    EXPECT_STREQ(cls.servername, "d1.dm_68");
    EXPECT_STREQ(clc.demoName, "d1.dm_68");
    EXPECT_EQ(clc.compat, 1);
    // Command 12 changes string 20 to tune2 only in frame 4. So far the demo has read just the
    // game state, so the older value must show.
    EXPECT_STREQ(CL_ConfigString(20), "tune");
    EXPECT_EQ(PlayToEnd(), live);
    EXPECT_EQ(cls.state, CLS_DISCONNECTED);
    // The client is disconnected once playback has ended, so a frame run now must not write a
    // packet.
    int before = clg.packetsWritten;
    CL_RunFrame(16, 16);
    EXPECT_EQ(clg.packetsWritten, before);
  }
}

// The test module's own road: its script starts the recording at its first
// snapshot and stops it twenty later; played back, the module logs the same
// snapshots and commands.
TEST_F(Demos, TheModulesScriptRecordsAndItsLogRepeats) {
  Cvar_SetString("cgt_mode", "script");
  Cvar_Get("cgt_script", "", 0);
  Cvar_SetString("cgt_script", "1:record d1;21:stoprecord");
  EnterLevel();
  // A frame's drawing, then the commands the module queued.
  auto draw = [] {
    CL_CGameDrawActiveFrame(0);
    Cbuf_RunLines();
  };
  // Its snapshot lines and the commands it read (those before the game
  // state's first command read empty, live and played alike).
  auto moduleLines = [](const std::string &text) {
    std::vector<std::string> lines;
    for (const std::string &line : Lines(text)) {
      // The prefix test comes first, so back() is only called on a line that has characters.
      bool command = line.rfind("cgt cmd ", 0) == 0 && line.back() != ' ';
      if (line.rfind("cgt snap ", 0) == 0 || command) lines.push_back(line);
    }
    return lines;
  };
  // Drops what was printed on the way into the level, so that the live text begins with the
  // recording.
  Printed();
  // This draw reaches step 1 of the script and then runs the queued command, so the recording is
  // on when it returns.
  draw();
  EXPECT_EQ(clc.demorecording, 1);
  // The server answers a waiting recording with a full snapshot.
  for (int i = 1; i <= 24; i++) {
    std::vector<std::pair<int, std::string>> commands;
    if (i == 6) commands = {{11, "print one"}};
    ServeFrame(i, clc.demowaiting != 0, commands);
    draw();
  }
  // The 24 frames run past step 21 of the script, so the text also holds lines from after the
  // stop.
  std::string live = Printed();
  EXPECT_NE(live.find("recording to demos/d1.\n"), std::string::npos) << live;
  EXPECT_NE(live.find("Stopped demo recording.\n"), std::string::npos) << live;
  EXPECT_EQ(clc.demorecording, 0);

  Cvar_SetString("cgt_mode", "log");
  Cmd_ExecuteLine("demo d1");
  // Reading a message can end the playback, and then there is no level left to draw. That is why
  // the flag is tested again inside the loop.
  while (clc.demoplaying) {
    CL_ReadDemoMessage();
    if (clc.demoplaying) draw();
  }
  // The live lines reach beyond the recording at its end and may begin before its first full
  // snapshot. The played lines must therefore be one unbroken run inside them, starting where the
  // first played line is found.
  std::vector<std::string> liveLines = moduleLines(live);
  std::vector<std::string> played = moduleLines(Printed());
  // Keeps a playback that logged next to nothing from passing the comparison below.
  ASSERT_GT(played.size(), 15u);
  auto start = std::find(liveLines.begin(), liveLines.end(), played[0]);
  ASSERT_NE(start, liveLines.end()) << played[0];
  // std::equal gets only the start of the second range, so enough live lines must remain behind it
  // or it would read past the end.
  ASSERT_LE(played.size(), size_t(liveLines.end() - start));
  EXPECT_TRUE(std::equal(played.begin(), played.end(), start));
  EXPECT_NE(std::find(played.begin(), played.end(), "cgt cmd 11 1 print one"), played.end());
}

// Each case records a short level under a default or given name, with files of the candidate names
// already present, and checks which name the result gets and that the other files keep their
// contents.
TEST_F(Demos, FinishedRecordingsAreNamed) {
  // The first case has to stay first. Default names are the same within one second, so a file left
  // by an earlier unnamed case could take the name it expects.
  struct {
    const char *what;
    const char *command;
    std::vector<std::string> existing;  // below demos/, the recording's base name as "@"
    bool voip;
    const char *expected;  // the new file
  } cases[] = {
      {"first of its name", "record", {}, false, "@.dm_68"},
      {"second in the same second", "record", {"@.dm_68"}, false, "@-01.dm_68"},
      {"third in the same second", "record", {"@.dm_68", "@-01.dm_68"}, false, "@-02.dm_68"},
      {"a given name replaces", "record foo", {"foo.dm_68"}, false, "foo.dm_68"},
      {"the extension is dropped", "record foo.DM_71", {}, false, "foo.dm_68"},
      {"a VoIP op makes it 71", "record bar", {}, true, "bar.dm_71"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Connect(CLS_CONNECTED);
    OpenChannels(0);
    EnterLevel();
    Cmd_ExecuteLine(c.command);
    // A default name depends on the time, so the base is read from the running recording. Adding
    // the length of "demos/" to the pointer skips the directory.
    std::string base = clc.recordName + strlen("demos/");
    // With the base foo, "@-01.dm_68" becomes demos/foo-01.dm_68. A name without the "@" only gets
    // the directory in front.
    auto named = [&](std::string name) {
      if (name[0] == '@') name = base + name.substr(1);
      return "demos/" + name;
    };
    // The files can be put there while the recording runs because the final name is chosen at
    // stoprecord. Writing "old" also resets what an earlier case left under the same name.
    for (const std::string &name : c.existing) dir().Write("home/tgame/" + named(name), "old");
    RecordLevel(this, c.voip);
    Cmd_ExecuteLine("stoprecord");
    // The content tells a new file from one that was there before, which matters for the case that
    // replaces foo.dm_68.
    EXPECT_NE(HomeFile(named(c.expected)), "old");
    for (const std::string &name : c.existing) {
      // Where the expected name is itself one of the existing files, it was meant to be replaced
      // and is passed over here.
      if (named(name) != named(c.expected)) EXPECT_EQ(HomeFile(named(name)), "old");
    }
    EXPECT_TRUE(ReadDemoRecords(HomeFile(named(c.expected))).size() > 2);
  }
  // The text is taken once, after the loop, so it covers all the cases. The default name is eight
  // digits, a dash and six digits after "demo-".
  std::string printed = Printed();
  EXPECT_TRUE(std::regex_search(printed, std::regex("recording to demos/demo-\\d{8}-\\d{6}\\.\n")))
      << printed;
}

// Fills the plain name and the numbers 01 to 999, so stoprecord has no free name left to give the
// temporary file.
TEST_F(Demos, EveryNumberTakenKeepsTheTemporaryFile) {
  Connect(CLS_CONNECTED);
  EnterLevel();
  Cmd_ExecuteLine("record");
  std::string base = std::string("home/tgame/") + clc.recordName;
  dir().Write(base + ".dm_68", "old");
  for (int n = 1; n <= 999; n++) {
    char suffix[16];
    // %02d pads to two digits but does not cut: 7 gives -07 and 999 gives -999. The longest suffix
    // is ten characters, which fits the buffer.
    snprintf(suffix, sizeof(suffix), "-%02d.dm_68", n);
    dir().Write(base + suffix, "old");
  }
  // Copied while the recording still runs, because the expected text is built from it after the
  // stop.
  std::string name = clc.recordName;
  Printed();
  Cmd_ExecuteLine("stoprecord");
  EXPECT_EQ(Printed(), "^3All names of " + name + " are taken; the demo is kept as " + name +
                           ".tmp\nStopped demo recording.\n");
  EXPECT_EQ(dir().Read(base + "-999.dm_68"), "old");
  // No frame was served, so the game state and the end record are all that can be counted on.
  EXPECT_TRUE(ReadDemoRecords(dir().Read(base + ".tmp")).size() >= 2);
}

TEST_F(Demos, FindingTheFile) {
  std::string empty = DemoWriter().End().Bytes();
  for (const char *name : {"foo.dm_66", "foo.dm_71", "bar.dm_71", "odd.dm_69"})
    WriteDemo(std::string("demos/") + name, empty);
  Cvar_Get("com_protocol", "68", 0);
  // A name without an extension is tried as 66, 67, 68 and then 71, with a line for each miss, so
  // foo stops at 66 although a 71 exists. An extension with a supported protocol is opened as
  // given, without a search: foo.dm_68 simply fails. One that is not supported, such as 70, is
  // reported and then searched for by its base name. 69 is accepted once com_protocol is 69.
  struct {
    const char *command;
    const char *protocol;
    const char *printed;
  } cases[] = {
      {"demo foo", "68", "Demo file: demos/foo.dm_66\n"},
      {"demo foo.dm_70", "68", "Protocol 70 not supported for demos\nDemo file: demos/foo.dm_66\n"},
      {"demo bar", "68",
       "Not found: demos/bar.dm_66\nNot found: demos/bar.dm_67\nNot found: demos/bar.dm_68\n"
       "Demo file: demos/bar.dm_71\n"},
      {"demo bar.dm_71", "68", ""},
      {"demo bar.DM_70", "68",
       "Protocol 70 not supported for demos\nNot found: demos/bar.dm_66\nNot found: "
       "demos/bar.dm_67\nNot found: demos/bar.dm_68\nDemo file: demos/bar.dm_71\n"},
      {"demo odd.dm_69", "69", ""},
      {"demo none", "68",
       "Not found: demos/none.dm_66\nNot found: demos/none.dm_67\nNot found: demos/none.dm_68\n"
       "Not found: demos/none.dm_71\n^3couldn't open demos/none.dm_71\n"},
      {"demo foo.dm_68", "68", "^3couldn't open demos/foo.dm_68\n"},
      {"demo", "68", "demo <demoname>\n"},
      {"demo a b", "68", "demo <demoname>\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    Cvar_SetString("com_protocol", c.protocol);
    // Drops earlier text, since the whole output of the command is compared.
    Printed();
    Cmd_ExecuteLine(c.command);
    EXPECT_EQ(Printed(), c.printed);
    EXPECT_EQ(clc.demoplaying, 0);  // each file holds only the end
  }
}

TEST_F(Demos, DamagedFilesEndOrDrop) {
  // The interface is stopped and started again so that the one just installed is the one running.
  // Its "uit menu 1" line is looked for below.
  InstallTestUI();
  CL_StopInterface();
  CL_StartInterface();
  ServerMessage gamestate;
  gamestate.Gamestate(10, Configstrings(), BaselineList(), 1, 0x77).End();
  ServerMessage full;
  full.Snapshot(Frame(0), nullptr, Baselines()).End();
  // The cut length is a whole four-byte sequence number followed by a single byte of the length.
  // 16385 is one above the 16384 bytes a message may have, and negative lengths other than the end
  // mark meet the same error as ones that are too large.
  struct {
    const char *what;
    std::string bytes;
    const char *printed;
    const char *drop;
  } cases[] = {
      {"cut last record", DemoWriter().Message(1, gamestate).CutShort(2, full, 3).Bytes(),
       "Demo file was truncated.\n", "<none>"},
      {"cut length", DemoWriter().Message(1, gamestate).Bytes() + std::string("\x02\0\0\0\x10", 5),
       "", "<none>"},
      {"no end record", DemoWriter().Message(1, gamestate).Message(2, full).Bytes(), "", "<none>"},
      {"data behind the end", DemoWriter().Message(1, gamestate).End().Message(2, full).Bytes(), "",
       "<none>"},
      {"length 16385", DemoWriter().Message(1, gamestate).Raw(2, 16385, "xx").Bytes(), "",
       "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN"},
      {"length -2", DemoWriter().Message(1, gamestate).Raw(2, -2, "xx").Bytes(), "",
       "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN"},
      {"lowest length", DemoWriter().Message(1, gamestate).Raw(2, INT32_MIN, "").Bytes(), "",
       "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    WriteDemo("demos/bad.dm_68", c.bytes);
    Cvar_SetString("nextdemo", "set nextRan yes");
    Cmd_ExecuteLine("demo bad.dm_68");
    // The game state is whole in each case, so playback must start. The damage is met only by the
    // reads in PlayToEnd().
    ASSERT_EQ(cls.state, CLS_PRIMED);
    Printed();
    std::string drop = DropMessage([&] { PlayToEnd(); });
    EXPECT_EQ(drop, c.drop);
    EXPECT_EQ(cls.state, CLS_DISCONNECTED);
    EXPECT_EQ(clc.demofile, 0);
    std::string printed = Printed();
    // The expected text has to come first in the output. An empty one matches at position 0
    // whatever was printed.
    EXPECT_EQ(printed.find(c.printed), 0u) << printed;
    if (drop == "<none>") {
      // Ended as a demo ends: the main menu, then `nextdemo` once.
      EXPECT_NE(printed.find("uit menu 1\n"), std::string::npos) << printed;
      EXPECT_STREQ(Cvar_StringValue("nextRan"), "yes");
      EXPECT_STREQ(Cvar_StringValue("nextdemo"), "");
      // Cleared so that the next case cannot pass on the value this one left.
      Cvar_SetString("nextRan", "");
    }
  }
}

// Plays a demo once for its log, plays it again with a recording running, and then plays the new
// file, which must give the same log.
TEST_F(Demos, RecordingWhilePlayingWritesAFileThatPlaysTheSame) {
  WriteDemo("demos/two.dm_71", TwoLevels());
  Cmd_ExecuteLine("demo two");
  // The second playback reads one message before it starts to record. The same message is read
  // here outside PlayToEnd(), so both logs begin at the same place.
  CL_ReadDemoMessage();
  std::vector<std::string> original = PlayToEnd();

  Cmd_ExecuteLine("demo two");
  CL_ReadDemoMessage();  // the first snapshot, before the recording
  // The record command is refused while the client is only primed, so the state is set by hand.
  cls.state = CLS_ACTIVE;
  Printed();
  Cmd_ExecuteLine("record again");
  EXPECT_EQ(Printed(), "recording to demos/again.\n");
  // No stoprecord is given: the recording has to end together with the playback.
  PlayToEnd();
  EXPECT_NE(Printed().find("Stopped demo recording.\n"), std::string::npos);
  // The file played ends in dm_71 and the new one in dm_68, so the extension is not taken over
  // from the source.
  ASSERT_TRUE(HomeHas("demos/again.dm_68"));

  bool complete = false;
  std::vector<DemoRecord> records = ReadDemoRecords(HomeFile("demos/again.dm_68"), &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(FirstOpOf(records[0]), svc_gamestate);
  Cmd_ExecuteLine("demo again");
  EXPECT_EQ(cls.state, CLS_PRIMED);
  std::vector<std::string> replayed = PlayToEnd();
  EXPECT_EQ(replayed, original);
}

// The second recording begins in the middle of a run of deltas. It must not lean on a snapshot
// that only the first file holds, so playing it alone has to give what the rest of the original
// playback gave.
TEST_F(Demos, ASecondRecordingInOnePlaybackStartsInFull) {
  WriteDemo("demos/two.dm_71", TwoLevels());
  Cmd_ExecuteLine("demo two");
  CL_ReadDemoMessage();
  cls.state = CLS_ACTIVE;
  Cmd_ExecuteLine("record first");
  for (int i = 0; i < 2; i++) CL_ReadDemoMessage();
  Cmd_ExecuteLine("stoprecord");
  Cmd_ExecuteLine("record second");
  // Collects the log from the point where the second recording began, and ends that recording with
  // the playback.
  std::vector<std::string> original = PlayToEnd();
  Cmd_ExecuteLine("demo second");
  EXPECT_EQ(PlayToEnd(), original);
}

// Makes the game state too large for one message. The recording must then stop at once and still
// leave a file that is properly ended.
TEST_F(Demos, OversizedGameStateEndsTheRecordingWhole) {
  Connect(CLS_CONNECTED);
  EnterLevel();
  // Every baseline used, with fields that are coded in full.
  uint32_t seed = 7;
  // The fixed seed gives the same values on each run. The shift leaves 24 bits, which a float
  // holds exactly, and the division by 7 often leaves a fraction.
  auto noise = [&seed] {
    seed = seed * 1103515245 + 12345;
    return float(seed >> 8) / 7.0f;
  };
  for (int i = 0; i < MAX_GENTITIES - 1; i++) {
    entityState_t &e = cl.entityBaselines[i];
    e = Entity(i, noise(), 1);
    // Six floats are 24 raw bytes for each entity, so 683 such entities already come to more than
    // 16384.
    for (int k = 0; k < 3; k++) e.origin[k] = noise(), e.angles[k] = noise();
    cl.baselineUsed[i] = 1;
  }
  Printed();
  Cmd_ExecuteLine("record big");
  EXPECT_EQ(Printed(),
            "^3WARNING: You should set 'g_synchronousClients 1' for smoother demo recording\n"
            "recording to demos/big.\n"
            "^3WARNING: demo message exceeds 16384 bytes, recording stopped\n"
            "Stopped demo recording.\n");
  EXPECT_EQ(clc.demorecording, 0);
  bool complete = false;
  // The game state did not fit and was not written, so the one record is the end.
  EXPECT_EQ(ReadDemoRecords(HomeFile("demos/big.dm_68"), &complete).size(), 1u);
  EXPECT_TRUE(complete);
  ServeFrame(1, true);  // nothing more is written
  // An end record is a sequence and a length of four bytes each, with no data behind them.
  EXPECT_EQ(HomeFile("demos/big.dm_68").size(), 8u);
}

// Each case sets up the connection and recording flags directly and compares the command's whole
// output. Neither a remote server with g_synchronousClients at 0 nor a local one with it at 1 gets
// the warning about that variable.
TEST_F(Demos, RecordRefusals) {
  struct {
    const char *what;
    clState_t state;
    int recording, singlePlayer;
    netAddressType_t server;
    const char *synchronous;
    const char *command;
    const char *printed;
  } cases[] = {
      {"too many words", CLS_ACTIVE, 0, 0, ADDR_IP4, "0", "record a b", "record <demoname>\n"},
      {"already", CLS_ACTIVE, 1, 0, ADDR_IP4, "0", "record a", "Already recording.\n"},
      {"already, single player", CLS_ACTIVE, 1, 1, ADDR_IP4, "0", "record a", ""},
      {"not in a level", CLS_PRIMED, 0, 0, ADDR_IP4, "0", "record a",
       "You must be in a level to record.\n"},
      {"remote server", CLS_ACTIVE, 0, 0, ADDR_IP4, "0", "record a", "recording to demos/a.\n"},
      {"synchronous local server", CLS_ACTIVE, 0, 0, ADDR_LOOPBACK, "1", "record a",
       "recording to demos/a.\n"},
      {"stop without a recording", CLS_ACTIVE, 0, 0, ADDR_IP4, "0", "stoprecord",
       "Not recording a demo.\n"},
  };
  Cvar_Get("g_synchronousClients", "0", 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Connect(c.state);
    clc.serverAddress.type = c.server;
    clc.demorecording = c.recording;
    clc.spDemoRecording = c.singlePlayer;
    Cvar_SetString("g_synchronousClients", c.synchronous);
    Printed();
    Cmd_ExecuteLine(c.command);
    EXPECT_EQ(Printed(), c.printed);
    // The "already" cases only set the flag and have no file. Putting the flag back to whether a
    // file is open clears those, while a recording that really started is closed before the next
    // case.
    clc.demorecording = clc.recordfile != 0;
    if (clc.recordfile) CL_EndRecording_f();
  }
  // A name the filesystem refuses.
  Connect(CLS_ACTIVE);
  clc.serverAddress.type = ADDR_IP4;
  Cmd_ExecuteLine("record ../a");
  std::string printed = Printed();
  // Only the start and the end of the output are pinned, which leaves room for messages of the
  // filesystem between them.
  EXPECT_EQ(printed.rfind("recording to demos/../a.\n", 0), 0u) << printed;
  EXPECT_TRUE(printed.ends_with("ERROR: couldn't open.\n")) << printed;
  EXPECT_EQ(clc.demorecording, 0);
  EXPECT_STREQ(clc.recordName, "");
  // The single-player flag follows the interface's setting.
  Connect(CLS_ACTIVE);
  Cvar_Get("ui_recordSPDemo", "1", 0);
  Cmd_ExecuteLine("record sp");
  EXPECT_EQ(clc.spDemoRecording, 1);
  EXPECT_STREQ(clc.recordNameShort, "demos/sp");
  // Closes the file, so no recording is left open when the test ends.
  CL_EndRecording_f();
}

TEST_F(Demos, TimeDemoReportsAndNextDemoRuns) {
  WriteDemo("demos/two.dm_71", TwoLevels());
  Cvar_SetString("timedemo", "1");
  Cvar_SetString("nextdemo", "set nextRan yes");
  Cmd_ExecuteLine("demo two");
  int frames = 0;
  // The limit keeps the test from hanging if the demo does not come to an end.
  while (clc.demoplaying && frames < 1000) {
    CL_RunFrame(1, 1);
    // A second of the clock passes once the time demo runs.
    if (frames++ == 3) clc.timeDemoStart -= 1000;
  }
  ASSERT_EQ(clc.demoplaying, 0);
  std::string printed = Printed();
  // The match refers to the characters of printed, so it must be read before printed is assigned
  // again further down.
  std::smatch match;
  ASSERT_TRUE(std::regex_search(
      printed, match, std::regex("(\\d+) frames, +\\d+\\.\\d{2} seconds: +\\d+\\.\\d fps\n")))
      << printed;
  EXPECT_STREQ(Cvar_StringValue("nextRan"), "yes");
  EXPECT_GT(std::stoi(match[1]), 1);
  EXPECT_STREQ(Cvar_StringValue("nextdemo"), "");

  // Above ten seconds, one decimal.
  for (int elapsed : {5000, 20000}) {
    Cmd_ExecuteLine("demo two");
    clc.timeDemoFrames = 40;
    // Moving the start back gives the elapsed time without waiting for it. CL_NextDemo() is then
    // called directly, as it prints the report.
    clc.timeDemoStart = Sys_ClockMilliseconds() - elapsed;
    Printed();
    CL_NextDemo();
    printed = Printed();
    // The group in front ties the match to the start of a line, so a count such as 140 does not
    // pass for 40.
    const char *pattern = elapsed < 10000
                              ? "(^|\n)40 frames, +\\d\\.\\d{2} seconds: \\d+\\.\\d fps\n"
                              : "(^|\n)40 frames, 2\\d\\.\\d seconds: \\d\\.\\d fps\n";
    EXPECT_TRUE(std::regex_search(printed, std::regex(pattern))) << printed;
  }
  Cvar_SetString("timedemo", "0");
}

// A server may not set nextdemo through its system info, where a command such as quit would run
// when a demo ends. The user still can.
TEST_F(Demos, NextDemoIsTheUsersVariable) {
  EXPECT_EQ(Cvar_FlagsOf("nextdemo") & CVAR_MISSING, 0u);
  Connect(CLS_CONNECTED);
  ServerMessage gamestate;
  gamestate.Gamestate(1, {{0, "\\mapname\\arena"}, {1, "\\fs_game\\tgame\\nextdemo\\quit"}}).End();
  Parse(gamestate);
  EXPECT_NE(Printed().find("^3WARNING: server is not allowed to set nextdemo=quit\n"),
            std::string::npos);
  EXPECT_STREQ(Cvar_StringValue("nextdemo"), "");
  Cmd_ExecuteLine("set nextdemo \"demo mine\"");
  EXPECT_STREQ(Cvar_StringValue("nextdemo"), "demo mine");
}

// Checks the name filter alone first, then completion through the console field, which offers only
// the names the filter keeps.
TEST_F(Demos, CompletionOffersDemoNames) {
  // A name needs something before the extension and one of the protocols 66 or 71 in these cases,
  // in either letter case, with nothing after the number.
  struct {
    const char *name;
    int kept;
  } names[] = {{"a.dm_66", 1}, {"a.DM_71", 1}, {"a.dm_65", 0},  {"a.dm_72", 0},
               {".dm_68", 0},  {"a.dm_6x", 0}, {"a.dm_680", 0}, {"a.txt", 0}};
  for (const auto &n : names)
    EXPECT_EQ(CL_DemoNameFilter(n.name, (int)strlen(n.name)), n.kept) << n.name;

  for (const char *name : {"duel.dm_68", "duel2.dm_71", "duel3.dm_65", "dull.txt", "x.dm_68"})
    WriteDemo(std::string("demos/") + name, "x");
  field_t field = {};
  // Sets the field up as if the line had been typed, with the cursor at its end, and returns the
  // text after one press of tab.
  auto complete = [&](const char *line) {
    Field_Reset(&field);
    Orv_strncpyz(field.buffer, line, sizeof(field.buffer));
    field.cursor = (int)strlen(line);
    Field_TabComplete(&field);
    return std::string(field.buffer);
  };
  // duel.dm_68 and duel2.dm_71 both match, so only their common start is filled in and no space
  // follows. If dull.txt counted too, the line would stop at "du".
  EXPECT_EQ(complete("demo du"), "\\demo duel");
  std::string listed = Printed();
  EXPECT_NE(listed.find("duel.dm_68"), std::string::npos) << listed;
  EXPECT_NE(listed.find("duel2.dm_71"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("duel3"), std::string::npos) << listed;
  // A single match is filled in whole, with a space behind it.
  EXPECT_EQ(complete("demo duel2"), "\\demo duel2.dm_71 ");
  // x.dm_68 exists, yet the record command does not take its name over.
  EXPECT_EQ(complete("record x"), "\\record x ");
}

// With cl_autoRecordDemo set, the client frame itself starts a recording in an active level and
// stops it once the state is no longer active, without a command.
TEST_F(Demos, AutomaticRecordingFollowsTheActiveState) {
  Connect(CLS_CONNECTED);
  EnterLevel();
  Cvar_SetString("cl_autoRecordDemo", "1");
  Printed();
  CL_RunFrame(16, 16);
  std::string printed = Printed();
  // Searched for rather than compared whole, since the name starts with the time and other lines
  // may come before it.
  EXPECT_TRUE(std::regex_search(printed,
                                std::regex("recording to demos/\\d{14}-remote\\.27960-arena\\.\n")))
      << printed;
  EXPECT_EQ(clc.demorecording, 1);
  cls.state = CLS_PRIMED;
  CL_RunFrame(16, 16);
  EXPECT_EQ(clc.demorecording, 0);
  EXPECT_NE(Printed().find("Stopped demo recording.\n"), std::string::npos);
  Cvar_SetString("cl_autoRecordDemo", "0");
}

}  // namespace
}  // namespace xorm_test
