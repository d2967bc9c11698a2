// Seeded random programs run interpreted and compiled: the results, the
// whole data segment and the system-call trace must be the same, and no
// access may leave the data segment.
#include "bytecode/vm_fixture.h"
#include "support/bytecode_random.h"

namespace vm_test {
namespace {

constexpr uint32_t kPrograms = 2000;

TEST_F(VmTest, RandomProgramsRunAlikeInterpretedAndCompiled) {
  // Some addresses wrap by whole segments: both modes mask them.
  Cvar_SetString("vm_rtChecks", "7");
  Syscalls::hook = [](intptr_t *a) -> intptr_t {
    return (int32_t)((uint32_t)a[1] * 31u + (uint32_t)a[2] * 7u + (uint32_t)a[3]);
  };
  for (uint32_t seed = 1; seed <= kPrograms; seed++) {
    SCOPED_TRACE(seed);
    BytecodeProgram program = xorm_test::RandomProgram(seed);
    CallList calls = {{0, (int32_t)seed, -3, 100}, {1, 0, 0, 0}, {2, INT32_MIN, -1, 7}};
    ModeRun runs[2];
    // Every fourth program runs with its data segment between guard
    // pages: an access outside it would fault.
    vm_guardPagesForTests = seed % 4 == 0;
    for (int mode : {1, 2}) {
      vmInstance_t *vm = Load(program, mode);
      ASSERT_NE(vm, nullptr) << printed;
      runs[mode - 1] = RecordRun(vm, calls);
      Hunk_Clear();  // module memory goes back only with the hunk
    }
    vm_guardPagesForTests = false;
    ASSERT_EQ(runs[0].results, runs[1].results);
    if (runs[0].data != runs[1].data) {
      size_t at = 0;
      while (runs[0].data[at] == runs[1].data[at]) at++;
      ADD_FAILURE() << "data differ first at " << at << " of " << runs[0].data.size() << " exact "
                    << program.ExactDataLength();
      return;
    }
    ASSERT_EQ(runs[0].trace, runs[1].trace);
  }
}

}  // namespace
}  // namespace vm_test
