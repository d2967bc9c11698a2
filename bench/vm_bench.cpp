// The bytecode machine's speed: each kernel run interpreted, compiled, and
// as the same algorithm in C++, in one run, reporting nanoseconds per
// bytecode instruction and the ratios; and the compiler's own speed.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "bytecode/vm_local.h"
#include "core/core.h"
#include "support/bytecode_asm.h"
#include "support/bytecode_random.h"

namespace {

using xorm_test::BytecodeProgram;

constexpr int32_t kSegment = 0x20000;

// The call number is args[0]. Number 106 takes the bits of a float in args[1] and returns the bits
// of its square root; other numbers, such as the 9 of EmptySystemCalls, return 0 at once.
intptr_t Handler(intptr_t *args) {
  if (args[0] == 106) {
    float f;
    uint32_t bits = (uint32_t)args[1];
    memcpy(&f, &bits, 4);
    f = sqrtf(f);
    memcpy(&bits, &f, 4);
    return (int32_t)bits;
  }
  return 0;
}

char swallowed[4096];
void Swallow(const char *) {}

// Modules call this as they are built, and RunKernel builds two side by side. The flag keeps the
// second from resetting the memory while the first is in use.
void Setup() {
  static bool done;
  if (done) return;
  done = true;
  Com_ResetMemory(32 << 20, 256 << 20);
}

// A module record outside the engine's table, loaded from the program.
struct Module {
  vmInstance_t vm{};
  std::vector<byte> data;
  Module(const BytecodeProgram &p, int mode) {
    Setup();
    std::string image = xorm_test::BuildImage(p);
    xorm_test::PlaceDetachedModule(&vm, &data, p, kSegment);
    vm.name = "ozgame";
    vm.index = VM_GAME;
    vm.systemCall = Handler;
    // What loading prints goes to a handler that drops it, so the messages do not mix with the
    // benchmark's report.
    Com_StartCapture(swallowed, sizeof(swallowed), Swallow);
    bool ok = mode == 2 ? VM_Compile(&vm, (const byte *)image.data())
                        : VM_PrepareInterpreter2(&vm, (const byte *)image.data());
    Com_StopCapture();
    vm.compiled = mode == 2 && ok;
    // A module that did not load stops the whole run, so a failed compile can't be timed as if it
    // were compiled code.
    if (!ok) abort();
  }
  ~Module() {
    // The record starts zeroed, so destroy is null unless loading has set it.
    if (vm.destroy) vm.destroy(&vm);
  }
  intptr_t Call(int32_t n) { return VM_Call(&vm, 1, 0, n); }
};

// ---- Kernels: the program, the instructions it runs for n, and C++ ----

struct Kernel {
  // The native function must return the same 32 bits as the program for the same n, since
  // RunKernel compares them. The instruction count is the divisor for the times per instruction.
  const char *name;
  BytecodeProgram program;
  std::function<double(int32_t)> instructions;
  std::function<int32_t(int32_t)> native;
  int32_t n;
};

// for (i = 0; i < n; i++) sum += (i * i) ^ (i >> 3)
Kernel IntegerLoop() {
  BytecodeProgram p;
  p.Proc("vmMain", 16);
  p.Local(8), p.Const(0), p.Op(OP_STORE4);   // i
  p.Local(12), p.Const(0), p.Op(OP_STORE4);  // sum
  p.Bind("loop");
  int top = p.Here();
  // The first address stays at the bottom of the stack while the new sum is worked out above it,
  // and the STORE4 that ends the expression uses it. The other kernels update their locals in the
  // same way.
  p.Local(12), p.Local(12), p.Op(OP_LOAD4);
  p.Local(8), p.Op(OP_LOAD4), p.Local(8), p.Op(OP_LOAD4), p.Op(OP_MULI);
  p.Local(8), p.Op(OP_LOAD4), p.Const(3), p.Op(OP_RSHI), p.Op(OP_BXOR), p.Op(OP_ADD);
  p.Op(OP_STORE4);
  p.Local(8), p.Local(8), p.Op(OP_LOAD4), p.Const(1), p.Op(OP_ADD), p.Op(OP_STORE4);
  p.Local(8), p.Op(OP_LOAD4), p.Arg(0), p.Branch(OP_LTI, "loop");
  // The distance from the loop's top is the length of one trip. The count for n trips leaves out
  // the few instructions before and after the loop, which hardly matter at n = 100,000.
  int body = p.Here() - top;
  p.Local(12), p.Op(OP_LOAD4), p.Return();
  p.EndProc();
  p.Word("pad", 0);
  return {"integer loop", p, [body](int32_t n) { return (double)body * n; },
          [](int32_t n) {
            int32_t sum = 0;
            // The product is taken unsigned because i * i passes the signed range from i = 46,341
            // on. Unsigned arithmetic wraps to the low 32 bits, where a signed overflow would be
            // undefined in C++.
            for (int32_t i = 0; i < n; i++) sum += (int32_t)((uint32_t)i * (uint32_t)i) ^ (i >> 3);
            return sum;
          },
          100000};
}

int32_t NativeFib(int32_t n) { return n < 2 ? n : NativeFib(n - 1) + NativeFib(n - 2); }

Kernel Fibonacci() {
  BytecodeProgram p;
  p.Proc("vmMain", 12);
  p.Arg(0), p.Op(OP_ARG, 8), p.Call("fib"), p.Return();
  p.EndProc();
  p.Fibonacci("fib");
  p.Word("pad", 0);
  // A call runs 8 instructions at a leaf and 21 otherwise.
  return {"recursive fibonacci", p,
          [](int32_t n) {
            // With F(n) the Fibonacci number, fib(n) makes 2 F(n+1) - 1 calls, of which F(n+1) are
            // leaves: fib(3) makes 5 calls with 3 leaves. For n = 22 that is 28,657 leaves and
            // 28,656 other calls, so 229,256 + 601,776 = 831,032 instructions. The few in vmMain
            // are left out.
            double calls = 2.0 * NativeFib(n + 1) - 1, leaves = NativeFib(n + 1);
            return leaves * 8 + (calls - leaves) * 21;
          },
          NativeFib, 22};
}

// sum += sqrt(i) (an inline square root when compiled) or i * i * 0.5
Kernel FloatLoop(bool squareRoot) {
  BytecodeProgram p;
  p.Proc("vmMain", 20);
  // The locals begin at 12 because OP_ARG writes the square root's argument at offset 8 of the
  // frame; a local there would be overwritten on every trip.
  p.Local(12), p.Const(0), p.Op(OP_STORE4);  // i
  p.Local(16), p.Const(0), p.Op(OP_STORE4);  // sum (float bits)
  p.Bind("loop");
  int top = p.Here();
  p.Local(16), p.Local(16), p.Op(OP_LOAD4);
  p.Local(12), p.Op(OP_LOAD4), p.Op(OP_CVIF);
  if (squareRoot) {
    // A negative call target is a system call, numbered -1 - target: -107 reaches Handler as 106.
    p.Op(OP_ARG, 8), p.Const(-107), p.Op(OP_CALL);
  } else {
    p.Local(12), p.Op(OP_LOAD4), p.Op(OP_CVIF), p.Op(OP_MULF), p.Const(0x3F000000), p.Op(OP_MULF);
  }
  p.Op(OP_ADDF), p.Op(OP_STORE4);
  p.Local(12), p.Local(12), p.Op(OP_LOAD4), p.Const(1), p.Op(OP_ADD), p.Op(OP_STORE4);
  p.Local(12), p.Op(OP_LOAD4), p.Arg(0), p.Branch(OP_LTI, "loop");
  int body = p.Here() - top;
  p.Local(16), p.Op(OP_LOAD4), p.Return();
  p.EndProc();
  p.Word("pad", 0);
  return {squareRoot ? "float loop with square root" : "float loop", p,
          [body](int32_t n) { return (double)body * n; },
          [squareRoot](int32_t n) {
            // Being volatile, the sum is stored and reloaded as a 32-bit float at each step, in
            // loop order, as the bytecode does with its local. Kept in higher precision or added
            // in another order, it could end in different bits and fail the comparison in
            // RunKernel.
            volatile float sum = 0;
            for (int32_t i = 0; i < n; i++) {
              float f = (float)i;
              sum = sum + (squareRoot ? sqrtf(f) : f * f * 0.5f);
            }
            // memcpy does not take a pointer to volatile, so the sum is first copied to a plain
            // float.
            float s = sum;
            int32_t bits;
            memcpy(&bits, &s, 4);
            return bits;
          },
          100000};
}

// n times: the length of a 255-character string, a byte at a time
Kernel StringLength() {
  BytecodeProgram p;
  p.Proc("vmMain", 20);
  p.Local(8), p.Const(0), p.Op(OP_STORE4);   // round
  p.Local(12), p.Const(0), p.Op(OP_STORE4);  // total
  p.Bind("round");
  p.Local(16), p.ConstAddress("text"), p.Op(OP_STORE4);  // cursor
  p.Bind("scan");
  int top = p.Here();
  p.Local(16), p.Op(OP_LOAD4), p.Op(OP_LOAD1), p.Const(0), p.Branch(OP_EQ, "done");
  p.Local(16), p.Local(16), p.Op(OP_LOAD4), p.Const(1), p.Op(OP_ADD), p.Op(OP_STORE4);
  p.Jump("scan");
  // Only the trip for one character is counted, 255 times a round. The setting of the cursor, the
  // last test that finds the zero and the adding up of the total are left out.
  int body = p.Here() - top;
  p.Bind("done");
  // Adds cursor - text to the total, which is 255 a round and 102,000 after 400 rounds.
  p.Local(12), p.Local(12), p.Op(OP_LOAD4), p.Local(16), p.Op(OP_LOAD4), p.Op(OP_ADD);
  p.ConstAddress("text"), p.Op(OP_SUB), p.Op(OP_STORE4);
  p.Local(8), p.Local(8), p.Op(OP_LOAD4), p.Const(1), p.Op(OP_ADD), p.Op(OP_STORE4);
  p.Local(8), p.Op(OP_LOAD4), p.Arg(0), p.Branch(OP_LTI, "round");
  p.Local(12), p.Op(OP_LOAD4), p.Return();
  p.EndProc();
  // The zero is appended by hand because the scan stops only at a zero byte.
  p.Lit("text", std::string(255, 'x') + '\0');
  return {"string length", p, [body](int32_t n) { return (double)body * 255 * n; },
          [](int32_t n) {
            static char text[256];
            memset(text, 'x', 255);
            int32_t total = 0;
            for (int32_t r = 0; r < n; r++) {
              // Makes the compiler assume that the text may have changed, so it can't work out the
              // length once and reuse it for each round.
              benchmark::DoNotOptimize(text);
              const char *c = text;
              while (*c) c++;
              total += (int32_t)(c - text);
            }
            return total;
          },
          400};
}

// n copies of a 64-byte structure
Kernel StructureCopies() {
  BytecodeProgram p;
  p.Proc("vmMain", 12);
  p.Local(8), p.Const(0), p.Op(OP_STORE4);
  p.Bind("loop");
  int top = p.Here();
  // The destination is pushed before the source. The copy of 64 bytes counts as one instruction,
  // so the time per instruction here is not comparable with that of the arithmetic loops.
  p.ConstAddress("b"), p.ConstAddress("a"), p.Op(OP_BLOCK_COPY, 64);
  p.Local(8), p.Local(8), p.Op(OP_LOAD4), p.Const(1), p.Op(OP_ADD), p.Op(OP_STORE4);
  p.Local(8), p.Op(OP_LOAD4), p.Arg(0), p.Branch(OP_LTI, "loop");
  int body = p.Here() - top;
  p.Const(0), p.Return();
  p.EndProc();
  p.Words("a", std::vector<int32_t>(16, 7));
  p.Bss("b", 64);
  return {"structure copies", p, [body](int32_t n) { return (double)body * n; },
          [](int32_t n) {
            // Unlike the program's array of sevens, this one stays zero, so b[0] is the 0 that the
            // program returns. Filling it with sevens would make RunKernel report a difference.
            static int32_t a[16], b[16];
            for (int32_t i = 0; i < n; i++) {
              benchmark::DoNotOptimize(a);
              memmove(b, a, sizeof(a));
              benchmark::ClobberMemory();
            }
            return b[0];
          },
          100000};
}

// n system calls that do nothing
Kernel EmptySystemCalls() {
  BytecodeProgram p;
  p.Proc("vmMain", 12);
  p.Local(8), p.Const(0), p.Op(OP_STORE4);
  p.Bind("loop");
  int top = p.Here();
  // The result is popped unused, so each trip leaves the stack as it found it.
  p.Syscall(9), p.Op(OP_POP);
  p.Local(8), p.Local(8), p.Op(OP_LOAD4), p.Const(1), p.Op(OP_ADD), p.Op(OP_STORE4);
  p.Local(8), p.Op(OP_LOAD4), p.Arg(0), p.Branch(OP_LTI, "loop");
  int body = p.Here() - top;
  p.Const(0), p.Return();
  p.EndProc();
  p.Word("pad", 0);
  return {"empty system calls", p, [body](int32_t n) { return (double)body * n; },
          [](int32_t n) {
            intptr_t args[16] = {9};
            for (int32_t i = 0; i < n; i++) {
              benchmark::DoNotOptimize(args);
              Handler(args);
            }
            return 0;
          },
          100000};
}

// The thread's processor time: on a shared machine the ratios then leave
// out the time the thread waited for a processor.
double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double Seconds(const std::function<void()> &f) {
  double start = ThreadSeconds();
  f();
  return ThreadSeconds() - start;
}

void RunKernel(benchmark::State &state, Kernel (*make)()) {
  Kernel k = make();
  // Both modules are loaded before the loop, so neither loading nor compiling enters the times.
  Module interpreted(k.program, 1), compiled(k.program, 2);
  double insns = k.instructions(k.n);
  double ti = 0, tc = 0, tn = 0;
  int rounds = 0;
  for (auto _ : state) {
    intptr_t a = 0, b = 0;
    int32_t c = 0;
    // The three versions take turns within each iteration, so a change in the machine's speed
    // during the run touches all of them and disturbs the ratios less.
    ti += Seconds([&] { a = interpreted.Call(k.n); });
    tc += Seconds([&] { b = compiled.Call(k.n); });
    tn += Seconds([&] { c = k.native(k.n); });
    if (a != b || (int32_t)a != c) state.SkipWithError("the three results differ");
    rounds++;
  }
  // Seconds per round, divided by the instructions of a round, in nanoseconds: 1 ms for the
  // 831,032 instructions of the Fibonacci kernel gives about 1.2. The ratios below need neither
  // divisor, as it is the same on both sides.
  state.counters["interp_ns_per_insn"] = ti / rounds / insns * 1e9;
  state.counters["compiled_ns_per_insn"] = tc / rounds / insns * 1e9;
  state.counters["interp_over_compiled"] = ti / tc;
  state.counters["compiled_over_cxx"] = tc / tn;
}

// RunKernel takes a function without parameters, so each variant of FloatLoop gets a wrapper.
Kernel FloatWithRoot() { return FloatLoop(true); }
Kernel FloatPlain() { return FloatLoop(false); }

BENCHMARK_CAPTURE(RunKernel, IntegerLoop, IntegerLoop)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunKernel, Fibonacci, Fibonacci)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunKernel, FloatLoop, FloatPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunKernel, FloatLoopWithSquareRoot, FloatWithRoot)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunKernel, StringLength, StringLength)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunKernel, StructureCopies, StructureCopies)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunKernel, EmptySystemCalls, EmptySystemCalls)->Unit(benchmark::kMillisecond);

// Compiling: nanoseconds per instruction of a large generated module, the
// image built and the module placed once, outside the measured loop.
void Compile(benchmark::State &state) {
  BytecodeProgram p = xorm_test::RandomProgram(7);
  Module m(p, 2);
  std::string image = xorm_test::BuildImage(p);
  Com_StartCapture(swallowed, sizeof(swallowed), Swallow);
  for (auto _ : state) {
    // The module arrives compiled, and each iteration leaves it compiled again, so there is
    // something to destroy at the start of the next one and in the destructor. The measured time
    // therefore includes releasing the old code.
    m.vm.destroy(&m.vm);
    if (!VM_Compile(&m.vm, (const byte *)image.data())) abort();
    benchmark::DoNotOptimize(m.vm.codeBase);
  }
  Com_StopCapture();
  // The rate flag makes this instructions per second over all iterations, and kInvert turns it
  // into seconds per instruction. A compile of 1 ms for 10,000 instructions gives 1e-7, which the
  // console shows as 100n.
  state.counters["ns_per_insn"] =
      benchmark::Counter((double)p.Count(), benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}
BENCHMARK(Compile);

}  // namespace
