// The user-interface module host and its system calls: the native test
// module for loading, entries and the calls that reach the renderer and
// sound, and a bytecode module whose data segment the guard tests address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytecode/vm_args.h"
#include "core/ui_abi.h"
#include "support/client_fixture.h"
#include "support/recording_botlib.h"
#include "support/zip_writer.h"

// The server's seam for a test's bot-library table (NULL: none).
void SV_BotResetForTests(botLibraryExports_t *exports);

namespace xorm_test {
namespace {

// The drop message expected when a module's address and length leave its data segment.
constexpr const char *kBypass = "program tried to bypass data segment bounds";

class Interface : public ClientFixture {
 protected:
  // The command is removed here, not in the test that adds it, so it also goes when that test ends
  // early. The base teardown comes last.
  void TearDown() override {
    Cmd_Unregister("quitnow");
    ClientFixture::TearDown();
  }

  // The client started with the native test module in the given mode.
  void StartWith(const char *mode = "log") {
    // The library and its mode must be in place first, since starting the client loads the
    // interface.
    InstallTestUI(mode);
    StartClient();
  }

  // Stops and starts the interface again (with the current settings).
  static void Restart() {
    CL_StopInterface();
    CL_StartInterface();
  }

  // The drop error of one start. The client is marked as not running for
  // it: a running client's error path restarts the modules, which would
  // meet the same module again and end the process.
  static std::string StartError() {
    Cvar_SetString("cl_running", "0");
    std::string message = DropMessage([] { CL_StartInterface(); });
    Cvar_SetString("cl_running", "1");
    return message;
  }

  // No interface module left in the game directory or the base game's.
  void RemoveInterfaceModules() const {
    // Either form of the module in either directory would let a start succeed, so four paths are
    // cleared. A file that is not there is no error for filesystem::remove.
    for (std::string game : {std::string(kGameDir), std::string(Cvar_StringValue("fs_basegame"))}) {
      std::filesystem::remove(base() + "/" + game + "/uix86_64" + SYS_LIBRARY_SUFFIX);
      std::filesystem::remove(base() + "/" + game + "/vm/ui.ovm");
    }
  }

  // A call as the module makes it: number and up to nine words.
  static intptr_t Call(std::vector<intptr_t> words) {
    // The dispatcher gets a full-length array: resize fills the words a test left out with zero,
    // so {UI_FLOOR, x} arrives with its remaining arguments at 0.
    words.resize(1 + UI_NATIVE_CALL_ARGS);
    return CL_InterfaceCallDispatch(words.data());
  }

  // Float arguments travel as integer words. Results come back in the same form, so the maths
  // checks compare against F() too.
  static intptr_t F(float value) { return FloatResult(value); }
  // Native modules pass real addresses; the segment tests below pass offsets instead.
  static intptr_t P(const void *p) { return intptr_t(p); }

  // Runs uit_script through the module's "uit_run" command.
  std::string RunScript(const char *script) {
    // The variable has to exist before the module reads it. Earlier output is thrown away so that
    // the returned text holds this script's lines alone. The split line is what
    // CL_UIConsoleCommand looks at, and its result of 1 says the module took the command.
    Cvar_Get("uit_script", "", 0);
    Cvar_SetString("uit_script", script);
    Printed();
    Cmd_SplitLine("uit_run");
    EXPECT_EQ(CL_UIConsoleCommand(), 1);
    return Printed();
  }
};

TEST_F(Interface, VersionsTheClientAccepts) {
  struct {
    // Version 4 is accepted beside 6, but the 5 between them is not, so the rule is no simple
    // range.
    const char *version;
    bool loaded;
    const char *message;
  } const cases[] = {
      {"6", true, "<none>"},
      {"4", true, "<none>"},
      {"5", false, "User Interface is version 5, expected 6"},
      {"7", false, "User Interface is version 7, expected 6"},
  };
  StartWith();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    // The module reports its version while starting, so the old instance is stopped and
    // uit_version set before the next start.
    CL_StopInterface();
    Cvar_Get("uit_version", "6", 0);
    Cvar_SetString("uit_version", c.version);
    EXPECT_EQ(StartError(), c.message);
    EXPECT_EQ(CL_InterfaceLoaded(), c.loaded);
    // The init entry prints this line, so its absence shows that a refused module was turned away
    // before init.
    EXPECT_EQ(Printed().find("uit init") != std::string::npos, c.loaded);
  }
  // A refused module is gone: its entries are not called.
  CL_InterfaceShowMenu(UIMENU_MAIN);
  EXPECT_EQ(Printed(), "");
}

TEST_F(Interface, InitTellsWhetherAGameIsUnderWay) {
  StartWith();
  for (int state = CLS_UNINITIALIZED; state <= CLS_CINEMATIC; ++state) {
    SCOPED_TRACE(state);
    // The state is set before the restart because the argument to init is worked out during the
    // start.
    cls.state = clState_t(state);
    Restart();
    // The states are compared by number: 2 and 7 are the ends of the range that counts as in game,
    // and those outside it expect "uit init 0".
    bool inGame = state >= 2 && state <= 7;
    EXPECT_NE(Printed().find(inGame ? "uit init 1\n" : "uit init 0\n"), std::string::npos);
  }
  // Every start forbids vertex lighting.
  for (const std::string &args : renderer_.ArgsOf(36)) EXPECT_EQ(args, "0");
}

TEST_F(Interface, EntriesStopAndConsoleCommands) {
  StartWith();
  Printed();
  cls.realtime = 4321;
  // The character flag is passed on to the module with the key: 'a' is 97 and the flag 1024, which
  // gives the 1121 expected below.
  CL_UIKeyEvent('a' | K_CHAR_FLAG, 1);
  CL_UIMouseEvent(3, -2);
  CL_UIRefresh(cls.realtime);
  CL_InterfaceShowMenu(UIMENU_INGAME);
  CL_UIDrawConnectScreen(1);
  EXPECT_EQ(CL_UIIsFullscreen(), 0);
  Cmd_SplitLine("other");
  // A result of 0 means the module did not know the command. It was still asked, with the client's
  // time as its first argument, hence "uit command 4321 other".
  EXPECT_EQ(CL_UIConsoleCommand(), 0);
  EXPECT_EQ(Printed(),
            "uit key 1121 1\nuit mouse 3 -2\nuit refresh 4321\nuit menu 2\nuit connect 1\n"
            "uit command 4321 other\n");

  Cvar_SetString("uit_mode", "fullscreen");
  // The restart makes the module start under the mode just set.
  Restart();
  EXPECT_EQ(CL_UIIsFullscreen(), 1);

  // A file the module left open is closed with it; the console's catcher
  // stays.
  RunScript("13 \"uit_leak.txt\" @ 1");
  Key_SetCatcherMask(CATCH_UI | CATCH_CONSOLE);
  CL_StopInterface();
  std::string printed = Printed();
  EXPECT_NE(printed.find("uit shutdown\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("leaked filehandle"), std::string::npos) << printed;
  EXPECT_EQ(Key_CatcherMask(), CATCH_CONSOLE);
  EXPECT_FALSE(cls.uiStarted);
  // Without a module nothing is called or translated.
  EXPECT_EQ(CL_UIConsoleCommand(), 0);
  EXPECT_EQ(CL_UIIsFullscreen(), 0);
  // With no module there is no data segment to translate into, so even a non-zero address gives
  // null.
  EXPECT_EQ(CL_UIPointer(0x1234), nullptr);
  CL_UIKeyEvent(27, 1);
  EXPECT_EQ(Printed(), "");
}

TEST_F(Interface, ModuleThatCannotBeCreated) {
  StartWith();
  CL_StopInterface();
  RemoveInterfaceModules();
  // Neither the library nor the bytecode is left, so there is nothing to fall back on.
  EXPECT_EQ(StartError(), "VM_Create on UI failed");
  EXPECT_FALSE(CL_InterfaceLoaded());

  // A pure server never runs the native library: the bytecode is compiled.
  InstallTestUI();
  // Both forms are installed now, so the choice between them rests on the pure flag. A null entry
  // point below shows that no native library was bound.
  WriteGameFile("vm/ui.ovm", SilentBytecodeModule(UI_API_VERSION));
  clg.serverPure = 1;
  CL_StartInterface();
  ASSERT_TRUE(CL_InterfaceLoaded());
  EXPECT_EQ(clg.ui->entryPoint, nullptr);
  EXPECT_EQ(clg.ui->compiled, 1);
}

// Shows the one case where a pure list may be dropped to load the interface: while the game
// directory is changing, the list still belongs to the old directory and can hide the new one's
// module.
TEST_F(Interface, PureListOfTheOldGameDirectoryIsLiftedOnce) {
  StartWith();
  CL_StopInterface();
  RemoveInterfaceModules();
  WriteBinaryFile(base() + "/" + kGameDir + "/pak0.pk3",
                  BuildZip({{{"vm/ui.ovm", SilentBytecodeModule(UI_API_VERSION)}}}));
  // The pak was written after the file system started, so the search path is built again to
  // include it.
  FS_Reinitialize(0);
  clg.serverPure = 1;
  for (bool changing : {false, true}) {
    SCOPED_TRACE(changing);
    // The list is set afresh on each pass. The checksum 12345 does not match pak0, so the bytecode
    // inside is out of reach until the list is lifted.
    FS_SetServerPureList("12345", "other/pak9");  // hides the pak
    cls.gameDirChanging = changing;
    EXPECT_EQ(StartError(), changing ? "<none>" : "VM_Create on UI failed");
    EXPECT_EQ(CL_InterfaceLoaded(), changing);
  }
  // The second pass cleared the list instead of going round it, so later file reads are
  // unrestricted as well.
  EXPECT_EQ(fs.pureCount, 0);
  cls.gameDirChanging = 0;
}

TEST_F(Interface, NumbersThatNameNoCall) {
  StartWith();
  // These lie in gaps between the known calls or outside their range. The number is printed
  // signed, so -1 reads "Bad UI system trap: -1".
  for (intptr_t number : {30, 53, 54, 81, 88, 99, 111, 699, 701, -1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(DropMessage([&] { Call({number}); }),
              "Bad UI system trap: " + std::to_string(long(number)));
  }
}

TEST_F(Interface, ExecuteTextNeverTearsTheModuleDownInsideItsCall) {
  StartWith();
  // Static, because the handler is a plain function pointer and its lambda can capture nothing. It
  // is zeroed by hand since a static outlives one run of the test.
  static int quitnowRan;
  quitnowRan = 0;
  Cmd_AddCommand("quitnow", [] { ++quitnowRan; });
  Cbuf_Setup();
  // The two calls are parted by "|". The first would stop the module while its own call is still
  // on the stack, so its text goes to the command buffer; the second is run on the spot.
  std::string printed = RunScript("12 0 \"vid_restart; echo x\"|12 0 \"quitnow\"");
  EXPECT_NE(printed.find("^3turning EXEC_NOW 'vid_restart' into EXEC_INSERT\n"), std::string::npos)
      << printed;
  // Both calls came back to the module, so the script went on after the text that was held back.
  EXPECT_EQ(Occurrences(printed, "uit call 12 0\n"), 2);
  EXPECT_EQ(quitnowRan, 1);  // ran at once: only the exact "quit" is held back
  char pending[256];
  Cbuf_CopyPending(pending, sizeof(pending));
  // The whole text is put off, not just its first command, and a newline is added to end it.
  EXPECT_STREQ(pending, "vid_restart; echo x\n");

  struct {
    const char *text;
    bool held;
  } const cases[] = {
      {"quit", true},     {"disconnect now", true},    {"snd_restart", true},
      {"quitnow", false}, {"echo vid_restart", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Emptying the buffer keeps the text held in one row from showing up as pending in the next.
    Cbuf_Setup();
    quitnowRan = 0;
    Call({UI_CMD_EXECUTETEXT, EXEC_NOW, P(c.text)});
    EXPECT_EQ(Printed().find("turning EXEC_NOW") != std::string::npos, c.held);
    Cbuf_CopyPending(pending, sizeof(pending));
    EXPECT_EQ(std::string(pending), c.held ? std::string(c.text) + "\n" : "");
  }
  Cbuf_Setup();
  // An exec point outside the known ones is a drop, not a quiet return.
  EXPECT_EQ(DropMessage([] {
              Call({UI_CMD_EXECUTETEXT, 3, P("echo x")});
            }),
            "UI_CMD_EXECUTETEXT: bad exec point 3");
}

TEST_F(Interface, BrowserCallsReachTheLists) {
  Cvar_Get("net_enabled", "1", 0);  // addresses resolve in the IPv4 family
  StartWith();
  // Adding the same address twice gives 1 and then 0, so a duplicate is refused and the count from
  // call 65 stays 1. Index 0 yields the address and index 128 an empty text. After the removal by
  // call 74 the count is 0.
  std::string printed = RunScript(
      "73 3 \"one\" \"1.2.3.4:5000\"|73 3 \"one\" \"1.2.3.4:5000\"|65 3|"
      "66 3 0 @ 64|67 3 128 @ 64|68 3 -1 0|84 3 0|74 3 \"1.2.3.4:5000\"|65 3");
  size_t at = 0;
  for (const char *line :
       {"uit call 73 1\n", "uit call 73 0\n", "uit call 65 1\n", "uit call 66 0 [1.2.3.4:5000]\n",
        "uit call 67 0 []\n", "uit call 68 0\n", "uit call 84 0\n", "uit call 74 0\n",
        "uit call 65 0\n"}) {
    // Each search starts where the last match was found, so the lines must come in the order of
    // the calls.
    at = printed.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << printed;
  }
  // Removing the entry lowered the count but did not wipe the slot, so the name can still be read
  // here.
  EXPECT_STREQ(cls.favoriteServers[0].hostName, "one");
}

TEST_F(Interface, ClientStateAndConfigstrings) {
  StartWith();
  cls.state = CLS_CHALLENGING;
  clc.connectPacketCount = 3;
  cl.snap.ps.clientNum = 5;
  Orv_strncpyz(cls.servername, "host:27960", sizeof(cls.servername));
  Orv_strncpyz(cls.updateInfoString, "\\motd\\hi", sizeof(cls.updateInfoString));
  Orv_strncpyz(clc.serverMessage, "Server is full.", sizeof(clc.serverMessage));
  // The record is three 4-byte words and three texts of 1024 bytes: 12 + 3 * 1024 = 3084. Filling
  // it with 'x' makes a missing terminator or an unwritten word show.
  std::vector<char> record(3084, 'x');
  Call({UI_GETCLIENTSTATE, P(record.data())});
  auto word = [&](size_t at) {
    int32_t v;
    // Copied with memcpy because a char buffer promises no alignment for an int.
    memcpy(&v, record.data() + at, 4);
    return v;
  };
  EXPECT_EQ(word(0), CLS_CHALLENGING);
  EXPECT_EQ(word(4), 3);
  EXPECT_EQ(word(8), 5);
  EXPECT_STREQ(record.data() + 12, "host:27960");
  EXPECT_STREQ(record.data() + 1036, "\\motd\\hi");
  EXPECT_STREQ(record.data() + 2060, "Server is full.");

  memset(&cl.gameState, 0, sizeof(cl.gameState));
  // Offset 0 marks an index with no string, so the text starts at 1. The count of 8 is that first
  // byte, six letters and the terminator.
  cl.gameState.stringOffsets[3] = 1;
  strcpy(cl.gameState.stringData + 1, "abcdef");
  cl.gameState.dataCount = 8;
  struct {
    int index, size;
    intptr_t result;
    const char *text;
  } const cases[] = {
      {3, 64, 1, "abcdef"}, {3, 4, 1, "abc"}, {4, 64, 0, ""},
      {4, 0, 0, "-"},       {-1, 64, 0, "-"}, {1024, 64, 0, "-"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " " << c.size);
    char buffer[64] = "-";
    EXPECT_EQ(Call({UI_GETCONFIGSTRING, c.index, P(buffer), c.size}), c.result);
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST_F(Interface, KeysClipboardAndExtensions) {
  StartWith();
  char buffer[32] = "";
  Call({UI_KEY_BIND, 'k', P("+attack")});
  Call({UI_KEY_GETBINDINGBUF, 'k', P(buffer), sizeof(buffer)});
  EXPECT_STREQ(buffer, "+attack");
  // The buffer still holds "+attack" here, so the empty text shows that an unbound key clears it.
  Call({UI_KEY_GETBINDINGBUF, 'j', P(buffer), sizeof(buffer)});
  EXPECT_STREQ(buffer, "");  // no binding
  Call({UI_KEY_KEYNUMTOSTRINGBUF, 'k', P(buffer), sizeof(buffer)});
  EXPECT_STREQ(buffer, "k");
  Key_SetCatcherMask(CATCH_CONSOLE);
  Call({UI_KEY_SETCATCHERMASK, CATCH_UI});
  // The module asked for its own bit alone, but the console's bit was set before and survives: a
  // module can't close the console this way.
  EXPECT_EQ(Call({UI_KEY_CATCHERMASK}), CATCH_UI | CATCH_CONSOLE);
  Call({UI_GETCLIPBOARDDATA, P(buffer), sizeof(buffer)});
  EXPECT_STREQ(buffer, "");  // no clipboard here

  struct {
    const char *name;
    intptr_t result;
    const char *text;
  } const cases[] = {
      {"trap_R_AddRefEntityToScene2", 1, "109"},
      {"TRAP_R_ADDLINEARLIGHTTOSCENE_OVP", 1, "110"},
      {"trap_R_ForceFixedDLights", 0, "-"},  // the client game's alone
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char text[8] = "-";
    EXPECT_EQ(Call({UI_GETEXTENSIONNUMBER, P(text), 8, P(c.name)}), c.result);
    EXPECT_STREQ(text, c.text);
  }
  // An extension is offered only while the renderer fills its table entry, so the name that gave
  // 110 above now gives 0.
  clg.re.AddLinearLightToScene = nullptr;
  EXPECT_EQ(Call({UI_GETEXTENSIONNUMBER, P(buffer), 8, P("trap_R_AddLinearLightToScene_OVP")}), 0);
  // Maths under this module's numbers.
  EXPECT_EQ(Call({UI_FLOOR, F(2.5f)}), F(2.0f));
  EXPECT_EQ(Call({UI_CEIL, F(2.5f)}), F(3.0f));
  EXPECT_EQ(Call({UI_SQRT, F(9.0f)}), F(3.0f));
}

TEST_F(Interface, CallsReachTheRendererSoundAndScriptReader) {
  StartWith();
  renderer_.ClearLog();
  sound_.ClearLog();
  refEntity_t entity{};
  entity.model = 7;
  sceneView_t view{};
  view.width = 640;
  view.height = 480;
  polyVert_t verts[3] = {};
  float origin[3] = {1, 2, 3}, end[3] = {4, 5, 6}, colour[4] = {1, 0.5f, 0, 1};
  float tag[12] = {}, mins[3], maxs[3];
  std::vector<char> font(MODULE_FONT_RECORD_SIZE);
  // The slot is the function's place in the renderer's table, and the arguments are text as the
  // recording renderer writes them.
  struct {
    std::vector<intptr_t> call;
    int slot;
    const char *args;
  } const cases[] = {
      {{UI_R_CLEARSCENE}, 9, ""},
      {{UI_R_ADDREFENTITYTOSCENE, P(&entity)}, 10, "model 7 0"},
      {{UI_R_ADDREFENTITYTOSCENE2, P(&entity)}, 10, "model 7 1"},
      {{UI_R_ADDPOLYTOSCENE, 4, 3, P(verts)}, 11, "4 3 1"},
      {{UI_R_ADDLIGHTTOSCENE, P(origin), F(100), F(1), F(0.5f), F(0)}, 13, "(1 2 3) 100 1 0.5 0"},
      {{UI_R_ADDLINEARLIGHTTOSCENE_OVP, P(origin), P(end), F(2), F(1), F(1), F(1)},
       15,
       "(1 2 3) (4 5 6) 2 1 1 1"},
      {{UI_R_RENDERSCENE, P(&view)}, 16, "0 0 640 480"},
      {{UI_R_SETCOLOR, P(colour)}, 17, "1 0.5 0 1"},
      {{UI_R_SETCOLOR, 0}, 17, "null"},
      {{UI_R_DRAWSTRETCHPIC, F(0), F(0), F(640), F(480), F(0), F(0), F(1), F(1), 3},
       18,
       "0 0 640 480 0 0 1 1 3"},
      {{UI_R_LERPTAG, P(tag), 2, 0, 1, F(0.5f), P("tag_head")}, 24, "2 0 1 0.5 tag_head"},
      {{UI_R_MODELBOUNDS, 2, P(mins), P(maxs)}, 25, "2"},
      {{UI_R_REGISTERFONT, P("fonts/f"), 16, P(font.data())}, 26, "fonts/f 16"},
      {{UI_R_REMAPSHADER, P("a"), P("b"), P("0.5")}, 27, "a b 0.5"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.slot);
    renderer_.ClearLog();
    EXPECT_EQ(Call(c.call), 0);
    // Exactly one renderer call per system call, so nothing is sent twice or passed on to a second
    // function.
    ASSERT_EQ(renderer_.Calls().size(), 1u);
    EXPECT_EQ(renderer_.Calls()[0].slot, c.slot);
    EXPECT_EQ(renderer_.Calls()[0].args, c.args);
  }
  renderer_.ClearLog();
  renderer_.SetHandle("models/m.md3", 42);
  renderer_.SetHandle("gfx/2d/menu", 43);
  renderer_.SetHandle("models/m.skin", 44);
  EXPECT_EQ(Call({UI_R_REGISTERMODEL, P("models/m.md3")}), 42);
  EXPECT_EQ(Call({UI_R_REGISTERSHADERNOMIP, P("gfx/2d/menu")}), 43);
  EXPECT_EQ(Call({UI_R_REGISTERSKIN, P("models/m.skin")}), 44);
  // The slots follow the order of the calls: model, shader, skin.
  EXPECT_EQ(renderer_.Slots(), (std::vector<int>{2, 5, 3}));

  sound_.SetSoundHandle(9);
  EXPECT_EQ(Call({UI_S_LOADSOUNDHANDLE, P("sound/a.wav"), 0}), 9);
  Call({UI_S_STARTLOCALSOUND, 9, 6});
  Call({UI_S_STARTBACKGROUNDTRACK, P("music/intro"), P("music/loop")});
  Call({UI_S_HALTMUSICTRACK});
  std::vector<int> slots = sound_.Slots();
  // Just the last four entries are compared, which leaves out whatever the sound log held before
  // them.
  std::vector<int> tail(slots.end() - 4, slots.end());
  EXPECT_EQ(tail, (std::vector<int>{16, 2, 3, 4}));

  // The script reader is the bot library's.
  RecordingBotLib &library = RecordingBotLib::Instance();
  // The library is told to answer 5 to its calls, which shows that its results reach the module
  // unchanged.
  library.Reset(5);
  SV_BotResetForTests(library.Table());
  char token[MODULE_TOKEN_RECORD_SIZE];
  EXPECT_EQ(Call({UI_PC_LOADSOURCE, P("ui/menus.txt")}), 5);
  EXPECT_EQ(Call({UI_PC_READTOKEN, 5, P(token)}), 5);
  EXPECT_EQ(Call({UI_PC_FREESOURCE, 5}), 5);
  ASSERT_EQ(library.calls.size(), 3u);
  EXPECT_EQ(library.calls[0].slot, 126);
  EXPECT_STREQ((const char *)library.calls[0].args[0], "ui/menus.txt");
  EXPECT_EQ(library.calls[1].slot, 128);
  // The native module's token address is handed to the library as it is.
  EXPECT_EQ(library.calls[1].args[1], P(token));
  EXPECT_EQ(library.calls[2].slot, 127);
  // The table is taken back so that the server holds no bot library once this test is over.
  SV_BotResetForTests(nullptr);
}

// A bytecode module: addresses are offsets into its data segment.
class InterfaceSegment : public Interface {
 protected:
  // The size asked for leaves room for the low offsets used below. The real limit is the mask read
  // in SetUp, not this number.
  static constexpr int kArena = 0xC000;

  void SetUp() override {
    Interface::SetUp();
    // Bytecode and vm_ui must be set before the client starts. If the load fails, the ASSERT keeps
    // the test body from running and following a null module.
    WriteGameFile("vm/ui.ovm", SilentBytecodeModule(UI_API_VERSION, kArena));
    Cvar_SetString("vm_ui", "1");
    StartClient();
    ASSERT_TRUE(CL_InterfaceLoaded());
    mask_ = uint32_t(clg.ui->dataMask);
    Printed();
  }
  intptr_t Mask() const { return intptr_t(mask_); }
  // Nothing is checked here, so the offset must lie inside the segment.
  byte *At(uint32_t offset) { return clg.ui->dataBase + offset; }
  intptr_t Text(uint32_t offset, const char *text) {
    strcpy((char *)At(offset), text);
    // The offset is returned as the module would pass it, ready to use as a call argument.
    return intptr_t(offset);
  }

 private:
  uint32_t mask_ = 0;
};

TEST_F(InterfaceSegment, BuffersStayInsideTheSegment) {
  intptr_t name = Text(0x100, "sv_hostname");
  // The last byte a buffer may use is the one before the mask's.
  intptr_t font = Mask() - MODULE_FONT_RECORD_SIZE;
  intptr_t token = Mask() - MODULE_TOKEN_RECORD_SIZE;
  intptr_t state = Mask() - 3084;
  intptr_t config = Mask() - MODULE_GLCONFIG_SIZE;
  // A size of 0 is accepted even at Mask() because no byte is touched, while -1 is refused at the
  // harmless offset 0x200. Eight bytes from Mask() - 2 would reach Mask() + 5. For the vertices
  // the multiplication matters: 0x10000000 times 16 is already 2^32, so a byte count kept in 32
  // bits could wrap to a small value.
  struct {
    const char *what;
    std::vector<intptr_t> call;
    const char *message;
  } const cases[] = {
      {"font record at the end", {UI_R_REGISTERFONT, name, 16, font}, "<none>"},
      {"font record past it", {UI_R_REGISTERFONT, name, 16, font + 1}, kBypass},
      {"token record at the end", {UI_PC_READTOKEN, 1, token}, "<none>"},
      {"token record past it", {UI_PC_READTOKEN, 1, token + 1}, kBypass},
      {"client state past it", {UI_GETCLIENTSTATE, state + 1}, kBypass},
      {"configuration past it", {UI_GETGLCONFIG, config + 1}, kBypass},
      {"text of size 0", {UI_ARGV, 0, Mask(), 0}, "<none>"},
      {"text of size -1", {UI_ARGV, 0, 0x200, -1}, kBypass},
      {"text past the end", {UI_KEY_KEYNUMTOSTRINGBUF, 'a', Mask() - 2, 8}, kBypass},
      {"configstring past the end", {UI_GETCONFIGSTRING, 0, Mask() - 2, 8}, kBypass},
      {"vertices past the end", {UI_R_ADDPOLYTOSCENE, 1, 0x10000000, 0x200}, kBypass},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DropMessage([&] { Call(c.call); }), c.message);
  }
  // A text call with size 0 copies nothing, not even the terminator.
  *At(0x300) = 'x';
  Cmd_SplitLine("word");
  Call({UI_CVAR_VARIABLESTRINGBUFFER, name, 0x300, 0});
  Call({UI_GETCLIPBOARDDATA, 0x300, 0});
  Call({UI_KEY_GETBINDINGBUF, 'a', 0x300, 0});
  Call({UI_LAN_GETSERVERADDRESSSTRING, 3, 200, 0x300, 0});  // an invalid entry too
  Call({UI_LAN_GETSERVERINFO, 3, 200, 0x300, 0});
  EXPECT_EQ(*At(0x300), 'x');
}

}  // namespace
}  // namespace xorm_test
