// Seeded random bytecode programs that pass the verifier: integer and float
// expressions, loads and stores to globals and locals (also through
// computed and wrapping addresses), branches and bounded loops, calls with
// arguments, calls through procedure addresses, switch tables, block copies
// and system calls. Deterministic for a seed; every program terminates.
#pragma once

#include <cstdint>

#include "support/bytecode_asm.h"

namespace xorm_test {

// The system-call number the programs use; the handler should answer it
// with a deterministic function of its arguments.
inline constexpr int RANDOM_SYSCALL = 5;

BytecodeProgram RandomProgram(uint32_t seed);

}  // namespace xorm_test
