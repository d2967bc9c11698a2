// Client start-up, its variables and commands, and the shutdown.
#include <gtest/gtest.h>

#include <cstring>

#include "support/client_fixture.h"
#include "support/test_display.h"

namespace xorm_test {
namespace {

using ClientStartup = ClientFixture;

// Runs the engine as a process of its own and judges it by exit status and error output alone.
TEST(ClientBlackBox, StartsAndQuitsInOrder) {
  EngineSandbox sandbox;
  RunResult r = sandbox.Run({"+set", "dedicated", "0", "+quit"}, "", 30000, false);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t at = 0;
  for (const char *line :
       {"----- Client Initialization -----\n", "----- Initializing Renderer ----\n",
        "-------------------------------\n", "----- Client Initialization Complete -----\n",
        "----- Client Shutdown (Client quit) -----\n", "-----------------------\n"}) {
    // Each search starts from the previous match, so the lines must appear in this order and not
    // merely somewhere in the output.
    at = Find(r.err, line, at);
    ASSERT_NE(at, std::string::npos) << "missing in order: " << line << r.err;
  }
}

// The value is the default, compared as text. Bounds are text as well, and a null one means there
// is no limit on that side.
struct VariableCase {
  const char *name, *value;
  uint32_t flags;
  cvarValidate_t type;
  const char *mins, *maxs;
};

constexpr uint32_t kAC = CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED;
// Flags outside this mask are not compared, so a variable may carry others without failing. A new
// kind of flag has to be added here before the table can check it.
constexpr uint32_t kFlagMask = CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED | CVAR_USERINFO | CVAR_ROM |
                               CVAR_LATCH | CVAR_TRANSIENT | CVAR_CHEAT | CVAR_HIDDEN_VALUE |
                               CVAR_NO_COMPLETION;

// Within the mask the flags must match exactly: one too many in a row fails just as one missing
// does.
const VariableCase kVariables[] = {
    {"cl_noprint", "0", 0, CVAL_NONE, nullptr, nullptr},
    {"cl_motd", "0", 0, CVAL_NONE, nullptr, nullptr},
    {"cl_timeout", "200", 0, CVAL_INTEGER, "5", nullptr},
    {"cl_autoNudge", "0", CVAR_TRANSIENT, CVAL_FLOAT, "0", "1"},
    {"cl_timeNudge", "0", CVAR_TRANSIENT, CVAL_INTEGER, "-250", "250"},
    {"cl_shownet", "0", CVAR_TRANSIENT, CVAL_NONE, nullptr, nullptr},
    {"cl_showTimeDelta", "0", CVAR_TRANSIENT, CVAL_NONE, nullptr, nullptr},
    {"rconPassword", "", CVAR_TRANSIENT | CVAR_HIDDEN_VALUE, CVAL_NONE, nullptr, nullptr},
    {"activeAction", "", CVAR_TRANSIENT, CVAL_NONE, nullptr, nullptr},
    {"cl_autoRecordDemo", "0", CVAR_ARCHIVE, CVAL_NONE, nullptr, nullptr},
    {"cl_aviFrameRate", "25", CVAR_ARCHIVE, CVAL_INTEGER, "1", "1000"},
    {"cl_aviMotionJpeg", "1", CVAR_ARCHIVE, CVAL_NONE, nullptr, nullptr},
    {"cl_forceavidemo", "0", 0, CVAL_NONE, nullptr, nullptr},
    {"rconAddress", "", 0, CVAL_NONE, nullptr, nullptr},
    {"cl_allowDownload", "0", kAC, CVAL_NONE, nullptr, nullptr},
    {"cl_mapAutoDownload", "1", CVAR_ARCHIVE, CVAL_NONE, nullptr, nullptr},
    {"cl_cURLLib", "libcurl.so.4", 0, CVAL_NONE, nullptr, nullptr},
    {"cl_conColor", "60 60 70 220", 0, CVAL_NONE, nullptr, nullptr},
    {"con_scale", "1", kAC, CVAL_NONE, nullptr, nullptr},
    {"r_inGameVideo", "1", kAC, CVAL_NONE, nullptr, nullptr},
    {"cl_serverStatusResendTime", "750", 0, CVAL_NONE, nullptr, nullptr},
    {"cg_autoswitch", "1", CVAR_ARCHIVE, CVAL_NONE, nullptr, nullptr},
    {"cl_motdString", "", CVAR_ROM, CVAL_NONE, nullptr, nullptr},
    {"cl_maxPing", "800", kAC, CVAL_NONE, nullptr, nullptr},
    {"cl_lanForcePackets", "1", kAC, CVAL_NONE, nullptr, nullptr},
    {"dl_useveruv3", "0", kAC, CVAL_INTEGER, "0", "1"},
    {"cl_reconnectArgs", "", kAC | CVAR_NO_COMPLETION, CVAL_NONE, nullptr, nullptr},
    {"name", "UnnamedPlayer", kAC | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"rate", "25000", CVAR_ARCHIVE | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"snaps", "125", CVAR_ARCHIVE | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"model", "brannik", kAC | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"headmodel", "brannik", kAC | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"team_model", "brannik", kAC | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"team_headmodel", "brannik", kAC | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"color1", "4", CVAR_ARCHIVE | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"color2", "5", CVAR_ARCHIVE | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"handicap", "100", kAC | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"sex", "male", kAC | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"password", "", CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"cg_predictItems", "1", CVAR_ARCHIVE | CVAR_USERINFO, CVAL_NONE, nullptr, nullptr},
    {"cg_viewsize", "100", kAC, CVAL_NONE, nullptr, nullptr},
    {"cg_stereoSeparation", "0", CVAR_ROM, CVAL_NONE, nullptr, nullptr},
    // The window variables.
    {"r_allowSoftwareGL", "0", CVAR_LATCH, CVAL_NONE, nullptr, nullptr},
    {"r_swapInterval", "0", kAC, CVAL_NONE, nullptr, nullptr},
    {"r_glDriver", "libGL.so.1", kAC | CVAR_LATCH, CVAL_NONE, nullptr, nullptr},
    {"r_displayRefresh", "0", CVAR_LATCH, CVAL_INTEGER, "0", "360"},
    {"vid_xpos", "3", CVAR_ARCHIVE, CVAL_INTEGER, nullptr, nullptr},
    {"vid_ypos", "22", CVAR_ARCHIVE, CVAL_INTEGER, nullptr, nullptr},
    {"r_noborder", "0", kAC | CVAR_LATCH, CVAL_INTEGER, "0", "1"},
    {"r_mode", "-2", CVAR_ARCHIVE | CVAR_LATCH, CVAL_INTEGER, "-2", "24"},
    {"r_modeFullscreen", "-2", CVAR_ARCHIVE | CVAR_LATCH, CVAL_NONE, nullptr, nullptr},
    {"r_fullscreen", "1", CVAR_ARCHIVE | CVAR_LATCH, CVAL_NONE, nullptr, nullptr},
    {"r_customPixelAspect", "1", kAC | CVAR_LATCH, CVAL_NONE, nullptr, nullptr},
    {"r_customWidth", "1600", CVAR_ARCHIVE | CVAR_LATCH, CVAL_INTEGER, "4", nullptr},
    {"r_customHeight", "1024", CVAR_ARCHIVE | CVAR_LATCH, CVAL_INTEGER, "4", nullptr},
    {"r_colorbits", "0", kAC | CVAR_LATCH, CVAL_INTEGER, "0", "32"},
    {"r_stencilbits", "8", kAC | CVAR_LATCH, CVAL_INTEGER, "0", "8"},
    {"r_depthbits", "0", kAC | CVAR_LATCH, CVAL_INTEGER, "0", "32"},
    {"r_drawBuffer", "GL_BACK", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr},
};

// A std::string cannot be made from a null pointer, so a missing bound gets a text of its own and
// can be compared and printed like the others.
std::string Text(const char *s) { return s ? s : "(none)"; }

TEST_F(ClientStartup, VariablesCarryTheirDefaultsFlagsAndRanges) {
  StartClient();
  for (const VariableCase &c : kVariables) {
    SCOPED_TRACE(c.name);
    const cvar_t *var = Cvar_Find(c.name);
    // A missing variable ends the test, since the lines below read through the pointer. The other
    // checks go on, so one run reports every mismatch up to there.
    ASSERT_NE(var, nullptr);
    EXPECT_STREQ(var->resetString, c.value);
    EXPECT_EQ(var->flags & kFlagMask, c.flags);
    EXPECT_EQ(var->validate, c.type);
    EXPECT_EQ(Text(var->mins), Text(c.mins));
    EXPECT_EQ(Text(var->maxs), Text(c.maxs));
  }
  EXPECT_STREQ(Cvar_Find("r_inGameVideo")->description,
               "Controls whether in game video should be draw");
  // The description names the base game directory, so the expected text is put together from the
  // current value of fs_basegame.
  std::string described = Cvar_Find("dl_useveruv3")->description;
  EXPECT_NE(described.find(std::string(" 1 - fs_basegame (") + Cvar_StringValue("fs_basegame") +
                           ") directory\n"),
            std::string::npos)
      << described;
  // Just the scheme and the path pattern are compared, not the host between them.
  EXPECT_EQ(std::string(Cvar_Find("dl_source")->resetString).substr(0, 7), "http://");
  EXPECT_NE(std::string(Cvar_Find("dl_source")->resetString).find("/maps/download/%m"),
            std::string::npos);
  EXPECT_EQ(Cvar_IntegerValue("cl_running"), 1);
  EXPECT_EQ(cls.state, CLS_DISCONNECTED);
}

// Game modules read the remote-console password as "" and cannot set it;
// the engine and the user use it as before.
TEST_F(ClientStartup, RemoteConsolePasswordIsHiddenFromModules) {
  StartClient();
  Cvar_SetUser("rconPassword", "secret");
  EXPECT_STREQ(Cvar_StringValue("rconPassword"), "secret");
  // Starts as "x" to show that the masked read writes an empty string and does not simply leave
  // the buffer alone.
  char seen[64] = "x";
  Cvar_StringValueBufferMasked("rconPassword", seen, sizeof(seen), CVAR_HIDDEN_VALUE);
  EXPECT_STREQ(seen, "");
  // The restricted setter is refused without an error, and the user's value stays as it was.
  Cvar_SetRestricted("rconPassword", "stolen");
  EXPECT_STREQ(Cvar_StringValue("rconPassword"), "secret");
}

TEST_F(ClientStartup, ShutdownRemovesEveryCommandAndZeroesState) {
  StartClient();
  // The set is taken while the client runs, to show that the commands really were there before
  // their removal is checked.
  std::set<std::string> running = Commands();
  for (const char *name :
       {"cmd",        "configstrings", "clientinfo",   "snd_restart",   "vid_restart",
        "disconnect", "record",        "demo",         "cinematic",     "stoprecord",
        "connect",    "reconnect",     "localservers", "globalservers", "rcon",
        "ping",       "serverstatus",  "showip",       "fs_openedList", "fs_referencedList",
        "model",      "video",         "video-pipe",   "stopvideo",     "serverinfo",
        "systeminfo", "modelist",      "download",     "dlmap"}) {
    EXPECT_EQ(running.count(name), 1u) << name;
  }
  // Drops the start-up text, because the shutdown output is compared as a whole below.
  Printed();
  CL_Shutdown("bye", 0);
  // Compares whole sets, so both a command left behind and one removed that the client had not
  // added would fail.
  EXPECT_EQ(Commands(), commandsBefore_);
  EXPECT_EQ(cls.state, CLS_UNINITIALIZED);
  EXPECT_EQ(Cvar_IntegerValue("cl_running"), 0);
  EXPECT_EQ(Printed(), "----- Client Shutdown (bye) -----\n-----------------------\n");
  // Sound was silenced and shut down; the window closed.
  std::vector<int> sound = sound_.Slots();
  // The next line steps back two entries from the end, which needs at least two recorded calls.
  ASSERT_GE(sound.size(), 2u);
  // The recorder notes the slot number of each sound call: slot 6 silences and slot 0 shuts down,
  // and they must come last and in that order.
  EXPECT_EQ(std::vector<int>(sound.end() - 2, sound.end()), (std::vector<int>{6, 0}));
  // Slot 0 is the renderer's shutdown. Its last argument is 2 here, where the client stops without
  // quitting, and 3 when CL_Shutdown is told to quit.
  EXPECT_EQ(renderer_.ArgsOf(0).back(), "2");
  // The table of sound functions has been cleared, so nothing can call into the stopped back end
  // through it.
  EXPECT_EQ(S_BackendOps()->Silence, nullptr);
  // Once stopped, a second shutdown does nothing at all.
  CL_Shutdown("again", 0);
  EXPECT_EQ(Printed(), "");
}

TEST_F(ClientStartup, QuittingEndsTheVideoSubsystem) {
  StartClient();
  CL_Shutdown("quit", 1);
  EXPECT_EQ(renderer_.ArgsOf(0).back(), "3");
}

// The recursion is provoked from inside the renderer's shutdown, while the outer call is still at
// work. The inner call prints its heading and the warning and returns, then the outer one finishes
// and prints the closing line.
TEST_F(ClientStartup, NestedShutdownOnlyWarns) {
  StartClient();
  int nested = 0;
  renderer_.onCall = [&](int slot) {
    // The counter lets just the first renderer shutdown start a nested one, so the test cannot
    // recurse further.
    if (slot == 0 && !nested++) CL_Shutdown("inner", 0);
  };
  Printed();
  CL_Shutdown("outer", 0);
  // The hook refers to a local variable of this test, so it is removed before that goes out of
  // scope.
  renderer_.onCall = nullptr;
  EXPECT_EQ(Printed(),
            "----- Client Shutdown (outer) -----\n----- Client Shutdown (inner) -----\n"
            "WARNING: Recursive CL_Shutdown()\n-----------------------\n");
  EXPECT_EQ(Cvar_IntegerValue("cl_running"), 0);
}

TEST_F(ClientStartup, ModulesStartRendererSoundAndShaders) {
  StartClient();
  EXPECT_TRUE(cls.rendererStarted && cls.soundStarted && cls.soundRegistered && cls.uiStarted);
  // The order of registration is part of the check, as the recorder lists names in the order of
  // the calls.
  EXPECT_EQ(renderer_.ArgsOf(5), (std::vector<std::string>{"gfx/2d/bigchars", "white", "console"}));
  EXPECT_EQ(cls.charSetShader, renderer_.HandleFor("gfx/2d/bigchars"));
  EXPECT_EQ(cls.consoleShader, renderer_.HandleFor("console"));
  EXPECT_EQ(cls.glconfig.vidWidth, 1024);
  // The console is as wide as the window in characters of 8 pixels, less 2: 1024 / 8 - 2 = 126.
  EXPECT_EQ(consoleColumns, 1024 / 8 - 2);
  // Sound registration began on the started back end.
  EXPECT_EQ(sound_.Slots().back(), 15);
  // A second start changes nothing.
  renderer_.ClearLog();
  // With the log emptied first, any renderer call at all by a repeated start would show.
  CL_StartModules();
  EXPECT_TRUE(renderer_.Calls().empty());
}

TEST_F(ClientStartup, EngineRendererOpensAWindowOfTheAskedMode) {
  EnsureTestDisplay();
  // This and the window variables have to be in place before StartClient, which is what loads the
  // renderer and opens the window.
  CL_SetRendererExchange(nullptr);  // the renderer of the engine itself
  Cvar_SetString("r_mode", "3");
  Cvar_SetString("r_fullscreen", "0");
  // The two shaders the client draws with, as the game data defines them.
  WriteGameFile("scripts/ui.shader",
                "white\n{\n {\n map $whiteimage\n }\n}\nconsole\n{\n {\n map $whiteimage\n "
                "blendfunc blend\n }\n}\n");
  StartClient();
  // Mode 3 is 640 by 480, and the console then has 640 / 8 - 2 = 78 columns.
  EXPECT_EQ(cls.glconfig.vidWidth, 640);
  EXPECT_EQ(cls.glconfig.vidHeight, 480);
  EXPECT_EQ(cls.glconfig.maxTextureSize, 2048);
  EXPECT_NE(cls.glconfig.rendererString[0], 0);  // what the driver reports
  EXPECT_EQ(cls.windowWidth, 640);
  EXPECT_EQ(consoleColumns, 640 / 8 - 2);
  EXPECT_NE(cls.whiteShader, 0);
  // Both shaders draw the same image but differ in name and blending, so they must not share a
  // handle.
  EXPECT_NE(cls.whiteShader, cls.consoleShader);
}

// The services the client hands the renderer.
TEST_F(ClientStartup, RendererServices) {
  StartClient();
  const rendererImport_t &ri = renderer_.imports();
  // The structure is read as an array of pointers, which works as long as it holds nothing but
  // pointers. The first 52 slots must be filled and the rest null, so a service added or dropped
  // changes the number below.
  auto *slots = reinterpret_cast<void *const *>(&ri);
  for (int i = 0; i < REF_IMPORT_SLOTS; i++) EXPECT_EQ(slots[i] != nullptr, i < 52) << i;
  Printed();
  // Developer text appears only with developer on. Developer, warning and error text get the
  // colour codes ^5, ^3 and ^1 in front, while an unknown level such as 9 prints plain.
  struct {
    int level;
    const char *developer, *printed;
  } prints[] = {{PRINT_ALL, "0", "text 7\n"},         {PRINT_DEVELOPER, "0", ""},
                {PRINT_DEVELOPER, "1", "^5text 7\n"}, {PRINT_WARNING, "0", "^3text 7\n"},
                {PRINT_ERROR, "0", "^1text 7\n"},     {9, "0", "text 7\n"}};
  for (const auto &p : prints) {
    SCOPED_TRACE(p.level);
    Cvar_SetString("developer", p.developer);
    ri.RendererPrint(p.level, "text %d\n", 7);
    EXPECT_EQ(Printed(), p.printed);
  }
  Cvar_SetString("developer", "0");
  TestClock::Set(3000);
  Cvar_SetString("timescale", "0.5");
  // Real time is multiplied by the time scale: 3000 * 0.5 = 1500.
  EXPECT_EQ(ri.TimescaledMilliseconds(), 1500);
  windowMinimized = 1;
  EXPECT_EQ(ri.IsWindowMinimized(), 1);
  // Put back because the flag is global and would outlast this test.
  windowMinimized = 0;
  void *block = ri.RendererMalloc(100);
  ASSERT_NE(block, nullptr);
  ri.Z_Free(block);
  ri.RendererMalloc(10);
  ri.RendererMalloc(20);
  // Z_FreeTags frees the blocks with the tag and returns their number. It finds the two of 10 and
  // 20 bytes; the one of 100 is already gone through Z_Free, or this would be 3.
  EXPECT_EQ(Z_FreeTags(TAG_RENDERER), 2);
  ri.RendererMalloc(30);
  ri.RendererFreeAll();
  // A count of 0 shows that RendererFreeAll had already released the block of 30 bytes.
  EXPECT_EQ(Z_FreeTags(TAG_RENDERER), 0);
}

TEST_F(ClientStartup, RefusedRendererIsFatal) {
  renderer_.SetVersion(7);
  // The start-up runs in a child process, since it ends in an exit with code 1. The client in the
  // test's own process is never started, and the message is looked for in the child's error
  // output.
  EXPECT_EXIT(CL_Startup(), ::testing::ExitedWithCode(1), "Couldn't initialize refresh");
}

}  // namespace
}  // namespace xorm_test
