// Seeded mutations of valid images through the whole loader: every image
// is refused with a message or loads, and nothing is read or written out of
// bounds on the way (the sanitizers watch).
#include <random>

#include "bytecode/vm_fixture.h"

namespace vm_test {
namespace {

BytecodeProgram Sample() {
  BytecodeProgram p;
  p.Proc("vmMain", 24);
  p.Arg(0), p.Const(4), p.Op(OP_MULI), p.ConstAddress("cases"), p.Op(OP_ADD), p.Op(OP_LOAD4);
  p.Op(OP_JUMP);
  p.Bind("a");
  p.Const(3), p.Op(OP_ARG, 8), p.Call("helper"), p.Return();
  p.Bind("b");
  p.ConstAddress("text"), p.ConstAddress("text", 4), p.Op(OP_BLOCK_COPY, 4);
  p.Local(16), p.Const(1), p.Op(OP_STORE4), p.Local(16), p.Op(OP_LOAD4), p.Return();
  p.EndProc();
  p.Proc("helper", 8);
  p.Param(0), p.Op(OP_CVIF), p.Op(OP_CVFI), p.Const(1), p.Op(OP_ADD), p.Return();
  p.EndProc();
  p.Words("cases", {p.LabelAt("a"), p.LabelAt("b")});
  p.Lit("text", "abcdefgh");
  p.Bss("space", 64);
  return p;
}

TEST_F(VmTest, MutatedImagesLoadOrAreRefused) {
  BytecodeProgram p = Sample();
  std::mt19937 random(1234);
  for (int version : {1, 2}) {
    ImageLayout layout;
    layout.version = version;
    if (version == 2) layout.jumpTargets = {p.LabelAt("a"), p.LabelAt("b")};
    const std::string good = xorm_test::BuildImage(p, layout);
    WriteModule("ozgame", good);
    for (int mode : {1, 2}) {
      vmInstance_t *vm = Create(VM_GAME, mode);
      ASSERT_NE(vm, nullptr) << printed;
      EXPECT_EQ(VM_Call(vm, 1, 0, 0), 4);
      EXPECT_EQ(VM_Call(vm, 1, 0, 1), 1);
      Hunk_Clear();
    }
    vmInstance_t *vm;
    int loaded = 0;
    for (int round = 0; round < 400; round++) {
      std::string image = good;
      int edits = 1 + (int)(random() % 4);
      for (int k = 0; k < edits; k++) {
        size_t at = random() % image.size();
        image[at] = (char)(random() % 3 == 0 ? random() % 64 : random());
      }
      if (random() % 8 == 0) image.resize(random() % image.size());
      WriteModule("ozgame", image);
      vm = Create(VM_GAME, 1 + round % 2);  // interpreted and compiled in turn
      if (vm) loaded++;
      // Module memory goes back only with the hunk.
      Hunk_Clear();
      if (!vm) {
        EXPECT_NE(printed.find("Loading vm file"), std::string::npos);
      }
      EXPECT_EQ(FS_OpenLoadCount(), 0);
    }
    EXPECT_GT(loaded, 0);
  }
}

}  // namespace
}  // namespace vm_test
