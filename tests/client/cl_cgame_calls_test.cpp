// The client-game calls that forward to the renderer, sound, collision,
// keys, commands and the script reader, made through the dispatcher as a
// native library and as a bytecode module make them; the guards on the
// module buffers the engine fills or reads in place; and every call number
// with seeded random arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bytecode/vm_local.h"
#include "collision/collision.h"
#include "core/cgame_abi.h"
#include "core/keys.h"
#include "server/server.h"
#include "support/arena_map.h"
#include "support/client_fixture.h"
#include "support/recording_botlib.h"

namespace xorm_test {
namespace {

// One argument as a test writes it: a number, a float, or something placed
// in the module's memory (text, floats, raw bytes, room for a result), or
// the address 0.
struct Arg {
  char kind;  // i f t v r o z
  int32_t number = 0;
  float value = 0;
  std::string bytes;
};

Arg I(int32_t n) { return {'i', n}; }
Arg F(float f) { return {'f', 0, f}; }
Arg T(const char *text) { return {'t', 0, 0, std::string(text) + '\0'}; }
Arg V(std::initializer_list<float> floats) {
  return {'r', 0, 0, std::string((const char *)floats.begin(), floats.size() * sizeof(float))};
}
template <typename R>
Arg Rec(const R &record) {
  return {'r', 0, 0, std::string((const char *)&record, sizeof(record))};
}
Arg Out(size_t bytes) { return {'r', 0, 0, std::string(bytes, '\0')}; }
Arg Null() { return {'z'}; }

class ClientGameCalls : public ClientFixture {
 protected:
  static constexpr int kExactLength = 0xC000;  // data + lit + bss: a 64 KiB segment
  static constexpr uint32_t kNativeBytes = 0x10000;

  void SetUp() override {
    ClientFixture::SetUp();
    StartClient();
    Printed();
  }

  void TearDown() override {
    vm_guardPagesForTests = false;
    SV_BotResetForTests(nullptr);
    CM_ResetMap();
    ClientFixture::TearDown();
  }

  // The test library, whose addresses are pointers.
  void UseNative() {
    LoadTestCGameEntries();
    native_.assign(kNativeBytes + 1024, 0);
    base_ = native_.data();
    mask_ = kNativeBytes - 1;
    Rewind();
    Printed();
  }

  // An interpreted module with a 64 KiB segment, whose addresses are
  // offsets into it. Its entry 0 makes the one system call whose number and
  // nine arguments are stored at callArgs, and returns its result.
  void UseBytecode(int segmentLength = kExactLength) {
    BytecodeProgram p;
    p.Proc("vmMain", 48);
    p.LocalCommand(), p.Op(OP_LOAD4), p.Const(0), p.Branch(OP_NE, "other");
    for (int k = 0; k < CG_NATIVE_CALL_ARGS; ++k) {
      p.ConstAddress("callArgs", 4 * (k + 1)), p.Op(OP_LOAD4), p.Op(OP_ARG, 8 + 4 * k);
    }
    p.Const(-1), p.ConstAddress("callArgs"), p.Op(OP_LOAD4), p.Op(OP_SUB), p.Op(OP_CALL);
    p.Return();
    p.Bind("other");  // every other entry answers 0
    p.Const(0), p.Return();
    p.EndProc();
    p.Words("callArgs", std::vector<int32_t>(1 + CG_NATIVE_CALL_ARGS, 0));
    p.Lit("pad", std::string(1, '\0'));
    p.Bss("arena", segmentLength - p.DataLength() - 1);
    dir().Write(std::string("base/") + kGameDir + "/vm/cgame.ovm", BuildImage(p));
    clg.cgame = VM_Create(VM_CGAME, CL_ClientGameCallDispatch, CL_CGameDllSyscall, 1);
    ASSERT_NE(clg.cgame, nullptr) << Printed();
    base_ = clg.cgame->dataBase;
    mask_ = uint32_t(clg.cgame->dataMask);
    callArgs_ = uint32_t(p.Address("callArgs"));
    arena_ = uint32_t(p.Address("arena"));
    Rewind();
    Printed();
  }

  // The call made by the bytecode module itself.
  intptr_t ModuleCall(const std::vector<intptr_t> &words) {
    int32_t stored[1 + CG_NATIVE_CALL_ARGS] = {};
    for (size_t i = 0; i < words.size(); ++i) stored[i] = int32_t(words[i]);
    memcpy(At(callArgs_), stored, sizeof(stored));
    return VM_Call(clg.cgame, 0, 0);
  }

  bool Native() const { return clg.cgame && clg.cgame->entryPoint; }
  uint32_t Mask() const { return mask_; }
  byte *At(uint32_t offset) const { return base_ + offset; }
  intptr_t Address(uint32_t offset) const {
    return Native() ? intptr_t(base_ + offset) : intptr_t(offset);
  }

  // Places from the start of the free module memory again.
  void Rewind() { next_ = Native() ? 16 : (arena_ + 15) & ~15u; }
  // Places bytes at the next free place of module memory; its address.
  intptr_t Place(const std::string &bytes) {
    uint32_t at = next_;
    memcpy(At(at), bytes.data(), bytes.size());
    next_ = (at + uint32_t(bytes.size()) + 15) & ~15u;
    EXPECT_LT(next_, kExactLength);
    return Address(at);
  }

  std::vector<intptr_t> Words(int number, const std::vector<Arg> &args) {
    std::vector<intptr_t> words = {number};
    for (const Arg &a : args) {
      switch (a.kind) {
        case 'i':
          words.push_back(a.number);
          break;
        case 'f': {
          uint32_t bits;
          memcpy(&bits, &a.value, sizeof(bits));
          words.push_back(intptr_t(bits));
          break;
        }
        case 'z':
          words.push_back(0);
          break;
        default:
          words.push_back(Place(a.bytes));
      }
    }
    return words;
  }

  static intptr_t Call(std::vector<intptr_t> words) {
    words.resize(1 + CG_NATIVE_CALL_ARGS);
    return CL_ClientGameCallDispatch(words.data());
  }
  intptr_t Call(int number, const std::vector<Arg> &args) { return Call(Words(number, args)); }

  std::vector<byte> native_;
  uint32_t callArgs_ = 0, arena_ = 0;
  byte *base_ = nullptr;
  uint32_t mask_ = 0;
  uint32_t next_ = 16;
};

// What a forwarding call must reach: the renderer ('r') or sound ('s')
// slot with its arguments as the recording logs them, and the result.
struct ForwardCase {
  int number;
  std::vector<Arg> args;
  char target;
  int slot;
  const char *logged;
  intptr_t result;
};

std::vector<ForwardCase> ForwardCases() {
  refEntity_t entity{};
  entity.model = 7;
  sceneView_t view{};
  view.x = 1, view.y = 2, view.width = 3, view.height = 4;
  polyVert_t quad[4] = {};
  polyVert_t twoQuads[8] = {};
  const float axis[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  return {
      {CG_S_STARTSOUND, {V({1, 2, 3}), I(4), I(5), I(6)}, 's', 1, "(1 2 3) 4 5 6", 0},
      {CG_S_STARTSOUND, {Null(), I(4), I(5), I(6)}, 's', 1, "null 4 5 6", 0},
      {CG_S_STARTLOCALSOUND, {I(7), I(2)}, 's', 2, "7 2", 0},
      {CG_S_CLEARLOOPINGSOUNDS, {I(1)}, 's', 7, "1", 0},
      {CG_S_ADDLOOPINGSOUND,
       {I(3), V({1, 2, 3}), V({0, 0, 1}), I(9)},
       's',
       8,
       "3 (1 2 3) (0 0 1) 9",
       0},
      {CG_S_UPDATEENTITYPOSITION, {I(3), V({1, 2, 3})}, 's', 12, "3 (1 2 3)", 0},
      {CG_S_RESPATIALIZE, {I(1), V({1, 2, 3}), Rec(axis), I(1)}, 's', 11, "1 (1 2 3) (1 0 0) 1", 0},
      {CG_S_REGISTERSOUND, {T("sound/a.wav"), I(0)}, 's', 16, "sound/a.wav 0", 42},
      {CG_S_STARTBACKGROUNDTRACK, {T("intro"), T("loop")}, 's', 3, "intro loop", 0},
      {CG_S_STOPBACKGROUNDTRACK, {}, 's', 4, "", 0},
      {CG_S_ADDREALLOOPINGSOUND,
       {I(3), V({1, 2, 3}), V({0, 0, 1}), I(9)},
       's',
       9,
       "3 (1 2 3) (0 0 1) 9",
       0},
      {CG_S_STOPLOOPINGSOUND, {I(3)}, 's', 10, "3", 0},
      {CG_R_LOADWORLDMAP, {T("maps/arena.bsp")}, 'r', 6, "maps/arena.bsp", 0},
      {CG_R_REGISTERMODEL, {T("models/a.md3")}, 'r', 2, "models/a.md3", 21},
      {CG_R_REGISTERSKIN, {T("models/a.skin")}, 'r', 3, "models/a.skin", 22},
      {CG_R_REGISTERSHADER, {T("gfx/a")}, 'r', 4, "gfx/a", 23},
      {CG_R_REGISTERSHADERNOMIP, {T("gfx/b")}, 'r', 5, "gfx/b", 24},
      {CG_R_CLEARSCENE, {}, 'r', 9, "", 0},
      {CG_R_ADDREFENTITYTOSCENE, {Rec(entity)}, 'r', 10, "model 7 0", 0},
      {CG_R_ADDREFENTITYTOSCENE2, {Rec(entity)}, 'r', 10, "model 7 1", 0},
      {CG_R_ADDPOLYTOSCENE, {I(3), I(4), Rec(quad)}, 'r', 11, "3 4 1", 0},
      {CG_R_ADDPOLYSTOSCENE, {I(3), I(4), Rec(twoQuads), I(2)}, 'r', 11, "3 4 2", 0},
      {CG_R_ADDLIGHTTOSCENE,
       {V({1, 2, 3}), F(100), F(1), F(0.5f), F(0)},
       'r',
       13,
       "(1 2 3) 100 1 0.5 0",
       0},
      {CG_R_ADDADDITIVELIGHTTOSCENE,
       {V({1, 2, 3}), F(100), F(1), F(0.5f), F(0)},
       'r',
       14,
       "(1 2 3) 100 1 0.5 0",
       0},
      {CG_R_ADDLINEARLIGHTTOSCENE,
       {V({1, 2, 3}), V({4, 5, 6}), F(50), F(1), F(1), F(0)},
       'r',
       15,
       "(1 2 3) (4 5 6) 50 1 1 0",
       0},
      {CG_R_RENDERSCENE, {Rec(view)}, 'r', 16, "1 2 3 4", 0},
      {CG_R_SETCOLOR, {V({1, 0.5f, 0, 1})}, 'r', 17, "1 0.5 0 1", 0},
      {CG_R_SETCOLOR, {Null()}, 'r', 17, "null", 0},
      {CG_R_DRAWSTRETCHPIC,
       {F(1), F(2), F(3), F(4), F(0), F(0.25f), F(1), F(0.75f), I(5)},
       'r',
       18,
       "1 2 3 4 0 0.25 1 0.75 5",
       0},
      {CG_R_MODELBOUNDS, {I(5), Out(12), Out(12)}, 'r', 25, "5", 0},
      {CG_R_LERPTAG,
       {Out(48), I(5), I(0), I(1), F(0.5f), T("tag_head")},
       'r',
       24,
       "5 0 1 0.5 tag_head",
       0},
      {CG_CM_MARKFRAGMENTS,
       {I(3), Out(36), V({0, 0, -1}), I(10), Out(120), I(4), Out(32)},
       'r',
       23,
       "3 10 4",
       0},
      {CG_R_REGISTERFONT,
       {T("fonts/a"), I(16), Out(CG_FONT_RECORD_SIZE)},
       'r',
       26,
       "fonts/a 16",
       0},
      {CG_R_LIGHTFORPOINT, {V({1, 2, 3}), Out(12), Out(12), Out(12)}, 'r', 12, "(1 2 3)", 0},
      {CG_R_REMAP_SHADER, {T("a"), T("b"), T("0.5")}, 'r', 27, "a b 0.5", 0},
      {CG_GET_ENTITY_TOKEN, {Out(64), I(64)}, 'r', 28, "64", 0},
      {CG_R_INPVS, {V({1, 2, 3}), V({4, 5, 6})}, 'r', 29, "(1 2 3) (4 5 6)", 1},
  };
}

// One table through both kinds of module: each call reaches its one slot
// with its arguments, nothing else is called, and the result comes back.
TEST_F(ClientGameCalls, RendererAndSoundCallsReachTheirSlots) {
  sound_.SetSoundHandle(42);
  renderer_.SetHandle("models/a.md3", 21);
  renderer_.SetHandle("models/a.skin", 22);
  renderer_.SetHandle("gfx/a", 23);
  renderer_.SetHandle("gfx/b", 24);
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "native" : "bytecode");
    if (native) {
      UseNative();
    } else {
      CL_StopClientGame();
      UseBytecode();
    }
    for (const ForwardCase &c : ForwardCases()) {
      SCOPED_TRACE(CL_CGameCallName(c.number));
      renderer_.ClearLog();
      sound_.ClearLog();
      Rewind();
      EXPECT_EQ(Call(c.number, c.args), c.result);
      const bool toRenderer = c.target == 'r';
      ASSERT_EQ(renderer_.Calls().size(), toRenderer ? 1u : 0u);
      ASSERT_EQ(sound_.Calls().size(), toRenderer ? 0u : 1u);
      if (toRenderer) {
        EXPECT_EQ(renderer_.Calls()[0].slot, c.slot);
        EXPECT_EQ(renderer_.Calls()[0].args, c.logged);
      } else {
        EXPECT_EQ(sound_.Calls()[0].slot, c.slot);
        EXPECT_EQ(sound_.Calls()[0].args, c.logged);
      }
    }
  }
}

// Without a renderer every renderer call does nothing and answers 0.
TEST_F(ClientGameCalls, WithoutARendererTheCallsAnswerZero) {
  UseBytecode();
  renderer_.SetHandle("models/a.md3", 21);
  clg.re = {};
  renderer_.ClearLog();
  for (const ForwardCase &c : ForwardCases()) {
    if (c.target != 'r') continue;
    SCOPED_TRACE(CL_CGameCallName(c.number));
    Rewind();
    EXPECT_EQ(Call(c.number, c.args), 0);
  }
  EXPECT_TRUE(renderer_.Calls().empty());
}

TEST_F(ClientGameCalls, CollisionWithTheClientsMap) {
  UseBytecode();
  MapFile map = ArenaMap().Build();
  dir().Write(std::string("base/") + kGameDir + "/maps/arena.bsp", map.bytes);
  EXPECT_EQ(Call(CG_CM_LOADMAP, {T("maps/arena.bsp")}), 0);
  EXPECT_EQ(Call(CG_CM_NUMINLINEMODELS, {}), 2);
  EXPECT_EQ(Call(CG_CM_INLINEMODEL, {I(kArenaDoorModel)}), kArenaDoorModel);
  EXPECT_EQ(Call(CG_CM_POINTCONTENTS, {V({-256, 0, 24}), I(0)}), 0);
  EXPECT_EQ(Call(CG_CM_POINTCONTENTS, {V({0, 100, 24}), I(0)}), 1);  // in the wall
  EXPECT_EQ(Call(CG_CM_POINTCONTENTS, {V({0, 0, 24}), I(kArenaDoorModel)}), kArenaDoorContents);

  // A box from the west room into the wall stops at the wall's face.
  Rewind();
  std::vector<intptr_t> words =
      Words(CG_CM_BOXTRACE, {Out(sizeof(trace_t)), V({-256, 100, 24}), V({256, 100, 24}),
                             V({-8, -8, -8}), V({8, 8, 8}), I(0), I(1)});
  EXPECT_EQ(Call(words), 0);
  trace_t trace;
  memcpy(&trace, At(uint32_t(words[1])), sizeof(trace));
  EXPECT_LT(trace.fraction, 1.0f);
  EXPECT_NEAR(trace.endPos[0], -16, 0.2);
  // The same against the door placed 100 units north, as a point.
  Rewind();
  words = Words(CG_CM_TRANSFORMEDBOXTRACE,
                {Out(sizeof(trace_t)), V({-256, 100, 24}), V({256, 100, 24}), Null(), Null(),
                 I(kArenaDoorModel), I(1), V({0, 100, 0}), V({0, 0, 0})});
  EXPECT_EQ(Call(words), 0);
  memcpy(&trace, At(uint32_t(words[1])), sizeof(trace));
  EXPECT_NEAR(trace.endPos[0], -8, 0.2);

  // The temporary models: the box and the capsule each have their handle.
  Rewind();
  EXPECT_EQ(Call(CG_CM_TEMPBOXMODEL, {V({-4, -4, -4}), V({4, 4, 4})}), CLIP_TEMP_BOX);
  EXPECT_EQ(Call(CG_CM_TRANSFORMEDPOINTCONTENTS,
                 {V({10, 0, 0}), I(CLIP_TEMP_BOX), V({8, 0, 0}), V({0, 0, 0})}),
            CONTENTS_BODY);
  EXPECT_EQ(Call(CG_CM_TRANSFORMEDPOINTCONTENTS,
                 {V({20, 0, 0}), I(CLIP_TEMP_BOX), V({8, 0, 0}), V({0, 0, 0})}),
            0);
  EXPECT_EQ(Call(CG_CM_TEMPCAPSULEMODEL, {V({-4, -4, -4}), V({4, 4, 4})}), CLIP_TEMP_CAPSULE);
  Rewind();
  words = Words(CG_CM_CAPSULETRACE, {Out(sizeof(trace_t)), V({-256, 100, 24}), V({256, 100, 24}),
                                     V({-8, -8, -8}), V({8, 8, 8}), I(0), I(1)});
  EXPECT_EQ(Call(words), 0);
  memcpy(&trace, At(uint32_t(words[1])), sizeof(trace));
  EXPECT_LT(trace.fraction, 1.0f);

  EXPECT_EQ(DropMessage([&] { Call(CG_CM_INLINEMODEL, {I(2)}); }), "CM_InlineModel: bad number");
}

TEST_F(ClientGameCalls, MathsUnderTheirOwnNumbers) {
  UseBytecode();
  auto asFloat = [](intptr_t bits) {
    float f;
    uint32_t word = uint32_t(bits);
    memcpy(&f, &word, sizeof(f));
    return f;
  };
  struct {
    int number;
    float x, y, expected;
  } const cases[] = {
      {CG_SIN, 0, 0, 0},
      {CG_COS, 0, 0, 1},
      {CG_ATAN2, 1, 1, 0.7853982f},
      {CG_SQRT, 9, 0, 3},
      {CG_FLOOR, 2.5f, 0, 2},
      {CG_CEIL, 2.5f, 0, 3},
      {CG_ACOS, 1, 0, 0},
      {CG_ACOS, -1, 0, 3.1415927f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(CL_CGameCallName(c.number));
    EXPECT_EQ(asFloat(Call(c.number, {F(c.x), F(c.y)})), c.expected);
  }
  // The arc cosine never passes pi, whatever the rounding of the double.
  EXPECT_LE(asFloat(Call(CG_ACOS, {F(-1)})), 3.1415927f);

  Rewind();
  std::vector<intptr_t> words = Words(CG_TESTPRINTINT, {Out(12), I(-12)});
  EXPECT_EQ(Call(words), 3);
  EXPECT_STREQ((const char *)At(uint32_t(words[1])), "-12");
  words = Words(CG_TESTPRINTFLOAT, {Out(48), F(1.5f)});
  Call(words);
  EXPECT_STREQ((const char *)At(uint32_t(words[1])), "1.500000");
  // The memory calls answer the module's own address.
  words = Words(CG_MEMSET, {Out(8), I('x'), I(4)});
  EXPECT_EQ(Call(words), words[1]);
  EXPECT_STREQ((const char *)At(uint32_t(words[1])), "xxxx");
  std::vector<intptr_t> copy = Words(CG_MEMCPY, {Out(8), I(0), I(5)});
  copy[2] = words[1];
  EXPECT_EQ(Call(copy), copy[1]);
  EXPECT_STREQ((const char *)At(uint32_t(copy[1])), "xxxx");
  words = Words(CG_STRNCPY, {Out(8), T("abc"), I(8)});
  EXPECT_EQ(Call(words), words[1]);
  EXPECT_STREQ((const char *)At(uint32_t(words[1])), "abc");

  words = Words(CG_SNAPVECTOR, {V({1.4f, -1.6f, 0.2f})});
  Call(words);
  float v[3];
  memcpy(v, At(uint32_t(words[1])), sizeof(v));
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], -2);
  EXPECT_EQ(v[2], 0);
  words = Words(CG_REAL_TIME, {Out(36)});
  EXPECT_GT(Call(words), 0);
  int32_t month;
  memcpy(&month, At(uint32_t(words[1]) + 16), sizeof(month));
  EXPECT_GE(month, 0);
  EXPECT_LE(month, 11);
}

TEST_F(ClientGameCalls, KeysCommandsAndFiles) {
  UseBytecode();
  Key_Bind(K_F1, "+scores");
  EXPECT_EQ(Call(CG_KEY_GETKEY, {T("+SCORES")}), K_F1);
  EXPECT_EQ(Call(CG_KEY_GETKEY, {T("+nothing")}), -1);
  EXPECT_EQ(Call(CG_KEY_GETKEY, {Null()}), -1);
  EXPECT_EQ(Call(CG_KEY_ISDOWN, {I(K_F1)}), 0);
  Key_Entry(K_F1)->down = 1;
  EXPECT_EQ(Call(CG_KEY_ISDOWN, {I(K_F1)}), 1);
  EXPECT_EQ(Call(CG_KEY_ISDOWN, {I(-1)}), 0);
  Key_Entry(K_F1)->down = 0;

  // A command the module added goes; one with an engine handler stays.
  EXPECT_EQ(Call(CG_ADDCOMMAND, {T("cgt_command")}), 0);
  EXPECT_EQ(Commands().count("cgt_command"), 1u);
  EXPECT_EQ(Call(CG_REMOVECOMMAND, {T("cgt_command")}), 0);
  EXPECT_EQ(Commands().count("cgt_command"), 0u);

  // Seeking a file the module opened.
  dir().Write(std::string("home/") + kGameDir + "/cgt.txt", "0123456789");
  Rewind();
  // The handle word may sit at any address.
  std::vector<intptr_t> open = Words(CG_FS_FOPENFILE, {T("cgt.txt"), Out(8), I(FS_READ)});
  open[2] += 1;
  EXPECT_EQ(Call(open), 10);
  int32_t handle;
  memcpy(&handle, At(uint32_t(open[2])), sizeof(handle));
  EXPECT_EQ(Call(CG_FS_SEEK, {I(handle), I(6), I(FS_SEEK_SET)}), 0);
  std::vector<intptr_t> read = Words(CG_FS_READ, {Out(8), I(4), I(handle)});
  Call(read);
  EXPECT_EQ(std::string((const char *)At(uint32_t(read[1])), 4), "6789");
  Call(CG_FS_FCLOSEFILE, {I(handle)});

  // Fixed light modes: the variable is created and held to 1..2.
  EXPECT_EQ(Call(CG_R_FORCEFIXEDDLIGHTS, {}), 0);
  EXPECT_STREQ(Cvar_StringValue("r_dlightMode"), "1");
  Cvar_SetString("r_dlightMode", "7");
  EXPECT_EQ(Cvar_IntegerValue("r_dlightMode"), 2);

  // A drop error ends the module too: last.
  EXPECT_EQ(DropMessage([&] { Call(CG_REMOVECOMMAND, {T("vid_restart")}); }),
            "Restricted source tried to remove system command \"vid_restart\"");
  EXPECT_EQ(Commands().count("vid_restart"), 1u);
}

// The script reader is the bot library's: slots 125 to 129 with the text,
// handle and buffers; until the library's table exists every call answers 0.
TEST_F(ClientGameCalls, ScriptReaderCallsGoToTheBotLibrary) {
  UseBytecode();
  EXPECT_EQ(Call(CG_PC_LOAD_SOURCE, {T("ui/menus.txt")}), 0);
  RecordingBotLib &library = RecordingBotLib::Instance();
  library.Reset(6);
  SV_BotResetForTests(library.Table());
  Rewind();
  std::vector<intptr_t> token = Words(CG_PC_READ_TOKEN, {I(6), Out(CG_TOKEN_RECORD_SIZE)});
  std::vector<intptr_t> position = Words(CG_PC_SOURCE_FILE_AND_LINE, {I(6), Out(64), Out(4)});
  EXPECT_EQ(Call(CG_PC_ADD_GLOBAL_DEFINE, {T("MENU 1")}), 6);
  EXPECT_EQ(Call(CG_PC_LOAD_SOURCE, {T("ui/menus.txt")}), 6);
  EXPECT_EQ(Call(token), 6);
  EXPECT_EQ(Call(position), 6);
  EXPECT_EQ(Call(CG_PC_FREE_SOURCE, {I(6)}), 6);
  ASSERT_EQ(library.calls.size(), 5u);
  const int slots[] = {125, 126, 128, 129, 127};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(library.calls[i].slot, slots[i]);
  EXPECT_STREQ((const char *)library.calls[0].args[0], "MENU 1");
  EXPECT_STREQ((const char *)library.calls[1].args[0], "ui/menus.txt");
  EXPECT_EQ(library.calls[2].args[0], 6);
  EXPECT_EQ((byte *)library.calls[2].args[1], At(uint32_t(token[2])));
  EXPECT_EQ((byte *)library.calls[3].args[2], At(uint32_t(position[3])));
  EXPECT_EQ(library.calls[4].args[0], 6);
  library.Reset();
}

// Marks in a guard case's words: a harmless address, and a buffer of n
// bytes placed at the segment's end.
constexpr intptr_t kGood = -1000000;
constexpr intptr_t EndOf(int bytes) { return -2000000 - bytes; }

struct GuardCase {
  const char *what;
  std::vector<intptr_t> words;
  int rendererSlot;  // reached when the buffer fits; -1 for none
};

const GuardCase kGuardCases[] = {
    {"snapshot", {CG_GETSNAPSHOT, 40, EndOf(sizeof(cgameSnapshot_t))}, -1},
    {"font", {CG_R_REGISTERFONT, kGood, 16, EndOf(CG_FONT_RECORD_SIZE)}, 26},
    {"token", {CG_PC_READ_TOKEN, 1, EndOf(CG_TOKEN_RECORD_SIZE)}, -1},
    {"decal points", {CG_CM_MARKFRAGMENTS, 3, EndOf(36), kGood, 10, kGood, 4, kGood}, 23},
    {"decal point buffer", {CG_CM_MARKFRAGMENTS, 3, kGood, kGood, 10, EndOf(120), 4, kGood}, 23},
    {"decal fragments", {CG_CM_MARKFRAGMENTS, 3, kGood, kGood, 10, kGood, 4, EndOf(32)}, 23},
    {"polygon", {CG_R_ADDPOLYTOSCENE, 3, 4, EndOf(4 * 24)}, 11},
    {"polygons", {CG_R_ADDPOLYSTOSCENE, 3, 4, EndOf(2 * 4 * 24), 2}, 11},
};

// Each buffer placed so that it ends one byte past the data segment is a
// drop error before the engine touches it, and the client is disconnected;
// connected again, the same call with the buffer inside the segment works
// (the bytecode machine keeps the segment's last byte out of buffers).
TEST_F(ClientGameCalls, ModuleBuffersPastTheSegmentAreRefused) {
  RecordingBotLib &library = RecordingBotLib::Instance();
  library.Reset(1);
  SV_BotResetForTests(library.Table());
  auto connect = [&] {
    Connect(CLS_ACTIVE);
    clSnapshot_t &snap = cl.snapshots[40 & (PACKET_BACKUP - 1)];
    snap.valid = 1;
    snap.messageNum = 40;
    cl.snap = snap;
    UseBytecode();
    memcpy(At(0x1000), "fonts/a", 8);
  };
  for (const GuardCase &c : kGuardCases) {
    SCOPED_TRACE(c.what);
    for (int past : {1, 0}) {
      connect();
      std::vector<intptr_t> words = c.words;
      for (intptr_t &w : words) {
        if (w == kGood) w = 0x1000;
        if (w <= EndOf(0)) w = intptr_t(Mask()) + (past ? 2 : 0) - (EndOf(0) - w);
      }
      renderer_.ClearLog();
      library.calls.clear();
      if (past) {
        EXPECT_EQ(DropMessage([&] { ModuleCall(words); }),
                  "program tried to bypass data segment bounds");
        EXPECT_EQ(cls.state, CLS_DISCONNECTED);
        EXPECT_EQ(clg.cgame, nullptr);
        if (c.rendererSlot >= 0) EXPECT_TRUE(renderer_.ArgsOf(c.rendererSlot).empty());
        EXPECT_TRUE(library.calls.empty());
      } else {
        intptr_t result = 0;
        EXPECT_EQ(DropMessage([&] { result = ModuleCall(words); }), "<none>");
        if (c.words[0] == CG_GETSNAPSHOT) EXPECT_EQ(result, 1);
        if (c.rendererSlot >= 0) EXPECT_EQ(renderer_.Slots(), std::vector<int>{c.rendererSlot});
        if (c.words[0] == CG_PC_READ_TOKEN) EXPECT_EQ(library.calls.size(), 1u);
      }
    }
  }
  // Counts whose byte total passes 32 bits never wrap into a small guard.
  const std::vector<intptr_t> wrapping[] = {
      {CG_R_ADDPOLYSTOSCENE, 3, 0x10000, 0x1000, 0x10000},
      {CG_R_ADDPOLYTOSCENE, 3, -1, 0x1000},
      {CG_CM_MARKFRAGMENTS, 0x40000000, 0x1000, 0x1000, 1, 0x1000, 1, 0x1000},
  };
  for (const std::vector<intptr_t> &words : wrapping) {
    connect();
    renderer_.ClearLog();
    EXPECT_EQ(DropMessage([&] { ModuleCall(words); }),
              "program tried to bypass data segment bounds");
    EXPECT_TRUE(renderer_.ArgsOf(words[0] == CG_CM_MARKFRAGMENTS ? 23 : 11).empty());
  }
  // 24 bytes times these counts' product wraps 64 bits to 1,612,656 bytes,
  // which a 2 MB segment would hold.
  Connect(CLS_ACTIVE);
  UseBytecode(2 << 20);
  renderer_.ClearLog();
  EXPECT_EQ(DropMessage([&] {
              ModuleCall({CG_R_ADDPOLYSTOSCENE, 3, 1073764994, 0x1000, 2147437309});
            }),
            "program tried to bypass data segment bounds");
  EXPECT_TRUE(renderer_.ArgsOf(11).empty());
  library.Reset();
}

// A bytecode module's Error drops with its text; a file it left open is
// closed, with a warning, when it stops.
TEST_F(ClientGameCalls, BytecodeErrorAndLeakedFile) {
  Connect(CLS_ACTIVE);
  UseBytecode();
  Rewind();
  EXPECT_EQ(DropMessage([&] { ModuleCall(Words(CG_ERROR, {T("cgt bytecode error")})); }),
            "cgt bytecode error");
  EXPECT_EQ(clg.cgame, nullptr);

  Connect(CLS_ACTIVE);
  UseBytecode();
  Rewind();
  std::vector<intptr_t> open = Words(CG_FS_FOPENFILE, {T("cgt_leak.txt"), Out(4), I(FS_WRITE)});
  EXPECT_EQ(ModuleCall(open), 0);
  Printed();
  CL_StopClientGame();
  EXPECT_NE(Printed().find("cgt_leak.txt leaked filehandle"), std::string::npos);
}

// Every call number, some unnamed ones too, made by a bytecode module with
// seeded random arguments: small and large numbers, float patterns, and
// addresses inside the segment, at its end and past it. The segment has
// guard pages around it, so a stray access ends the test process. Every
// refusal is a drop error that disconnects the client, which then connects
// again and goes on.
TEST_F(ClientGameCalls, EveryNumberWithRandomArguments) {
  std::vector<int> numbers;
#define CG_CALL_NUMBER(number, name) numbers.push_back(number);
  CG_ALL_CALLS(CG_CALL_NUMBER)
#undef CG_CALL_NUMBER
  numbers.insert(numbers.end(), {21, 90, 116, 699, 701, -1, 0x7FFFFFFF});
  const std::set<std::string> commandsBefore = Commands();
  vm_guardPagesForTests = true;
  Com_SetErrorClock(SpacedErrorClock);
  int drops = 0, answered = 0;
  for (uint32_t seed : {1u, 2u}) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    auto connect = [&] {
      Connect(CLS_ACTIVE);
      UseBytecode();
      // Arena bytes with a terminator every few bytes, so texts stay short.
      for (uint32_t at = arena_; at < uint32_t(kExactLength); ++at)
        *At(at) = pick(4) ? byte(rng()) : 0;
    };
    auto word = [&]() -> intptr_t {
      switch (pick(10)) {
        case 0:
          return 0;
        case 1:
          return pick(20);
        case 2:
          return intptr_t(arena_ + pick(uint32_t(kExactLength) - arena_));
        case 3:
          return intptr_t(Mask() - pick(64));
        case 4:
          return intptr_t(Mask() + 1 + pick(2048));
        case 5:
          return -1 - intptr_t(pick(20));
        case 6:
          return pick(2) ? INT32_MIN : INT32_MAX;
        case 7:
          return int32_t(rng());
        case 8: {
          float f = float(int(pick(20001)) - 10000) / 10;
          int32_t bits;
          memcpy(&bits, &f, sizeof(bits));
          return bits;
        }
        default:
          return 0x10000 + pick(0x7FFF0000);
      }
    };
    for (int number : numbers) {
      for (int round = 0; round < 6; ++round) {
        if (!clg.cgame) connect();
        std::vector<intptr_t> words = {number};
        for (int k = 0; k < CG_NATIVE_CALL_ARGS; ++k) words.push_back(word());
        try {
          ModuleCall(words);
          ++answered;
        } catch (const ComAbort &abort) {
          SCOPED_TRACE(Cvar_StringValue("com_errorMessage"));
          ASSERT_EQ(abort.code, ERROR_DROP) << number;
          EXPECT_EQ(clg.cgame, nullptr);
          EXPECT_EQ(cls.state, CLS_DISCONNECTED);
          ++drops;
        }
      }
    }
  }
  EXPECT_GT(drops, 0);
  EXPECT_GT(answered, 0);
  if (!clg.cgame) {
    Connect(CLS_ACTIVE);
    UseBytecode();
  }
  EXPECT_EQ(ModuleCall({CG_GETCURRENTCMDNUMBER}), cl.cmdNumber);
  // What the random calls left behind.
  for (const std::string &name : Commands()) {
    if (!commandsBefore.count(name)) Cmd_Unregister(name.c_str());
  }
  Cbuf_Setup();
  Key_SetCatcherMask(0);
  Printed();
}

}  // namespace
}  // namespace xorm_test
