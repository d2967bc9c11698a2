// Client-game system-call round trips: a trivial call (the clock, and the
// refresh of an unchanged variable record) from compiled bytecode and from
// a native library, and a snapshot of 256 entities handed to the module.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bytecode/vm_local.h"
#include "client/cl_local.h"
#include "core/cgame_abi.h"
#include "support/bytecode_asm.h"

namespace {

using xorm_test::BytecodeProgram;

// CompiledModule and NativeModule each install their own record as clg.cgame, with
// CL_ClientGameCallDispatch as its system call, and clear the pointer when destroyed, so only one
// may live at a time. The compiled benchmarks enter bytecode built by Looping, which makes the
// calls itself; the native ones call CL_CGameDllSyscall directly. Both run Setup first, through
// the record's constructor.
constexpr int32_t kSegment = 0x20000;
// Many calls per entry spread the cost of VM_Call thin; items processed counts the system calls,
// not the entries.
constexpr int kCallsPerEntry = 1000;

// Takes the console text printed while VM_Compile runs; Swallow drops whatever is flushed.
char swallowed[4096];
void Swallow(const char *) {}

void Setup() {
  static bool done = [] {
    Com_ResetMemory(32 << 20, 64 << 20);
    Cvar_Startup();
    Cvar_Get("cgb_var", "1", 0);
    return true;
  }();
  (void)done;
}

// vmMain(n) makes the system call n times; the variable record lives at
// "record".
BytecodeProgram Looping(int number) {
  BytecodeProgram p;
  p.Proc("vmMain", 32);
  p.Local(24), p.Arg(0), p.Op(OP_STORE4);
  p.Bind("loop");
  // The test comes before the call, so a count of zero or less makes none. With 2, the counter
  // goes 2, 1, 0 and two calls are made.
  p.Local(24), p.Op(OP_LOAD4), p.Const(0), p.Branch(OP_LEI, "done");
  // The record's address is passed whatever the call number, so both compiled benchmarks run the
  // same loop.
  p.ConstAddress("record"), p.Op(OP_ARG, 8);
  // The result is popped so that the operand stack is empty again when the loop repeats.
  p.Syscall(number), p.Op(OP_POP);
  p.Local(24), p.Local(24), p.Op(OP_LOAD4), p.Const(1), p.Op(OP_SUB), p.Op(OP_STORE4);
  p.Jump("loop");
  p.Bind("done");
  p.Const(0), p.Return();
  p.EndProc();
  p.Bss("record", sizeof(moduleCvar_t));
  return p;
}

// A compiled module record outside the engine's table, installed as the
// client game.
struct CompiledModule {
  vmInstance_t vm{};
  std::vector<byte> data;
  // Offset of the variable record within data.
  uint32_t record;
  explicit CompiledModule(const BytecodeProgram &p) {
    Setup();
    std::string image = xorm_test::BuildImage(p);
    xorm_test::PlaceDetachedModule(&vm, &data, p, kSegment);
    vm.name = "cgame";
    vm.index = VM_CGAME;
    vm.systemCall = CL_ClientGameCallDispatch;
    Com_StartCapture(swallowed, sizeof(swallowed), Swallow);
    if (!VM_Compile(&vm, (const byte *)image.data())) abort();
    Com_StopCapture();
    vm.compiled = 1;
    record = uint32_t(p.Address("record"));
    clg.cgame = &vm;
  }
  ~CompiledModule() {
    // Cleared before the record goes away, so the engine isn't left with a dangling pointer.
    clg.cgame = nullptr;
    if (vm.destroy) vm.destroy(&vm);
  }
};

void RegisterRecord(moduleCvar_t *record) { Cvar_RegisterForModule(record, "cgb_var", "1", 0, 0); }

void CompiledCall(benchmark::State &state, int number) {
  CompiledModule module(Looping(number));
  moduleCvar_t record{};
  RegisterRecord(&record);
  // Registration fills a host record, which is then copied into the module's memory, where the
  // bytecode's address points.
  memcpy(module.data.data() + module.record, &record, sizeof(record));
  for (auto _ : state) VM_Call(&module.vm, 1, 0, kCallsPerEntry);
  state.SetItemsProcessed(state.iterations() * kCallsPerEntry);
}

void CompiledMilliseconds(benchmark::State &state) { CompiledCall(state, CG_MILLISECONDS); }
BENCHMARK(CompiledMilliseconds);
void CompiledCvarUpdate(benchmark::State &state) { CompiledCall(state, CG_CVAR_UPDATE); }
BENCHMARK(CompiledCvarUpdate);

intptr_t NoEntry(intptr_t, ...) { return 0; }

// A native library's record: addresses are pointers.
struct NativeModule {
  vmInstance_t vm{};
  NativeModule() {
    Setup();
    vm.name = "cgame";
    vm.index = VM_CGAME;
    vm.systemCall = CL_ClientGameCallDispatch;
    vm.entryPoint = (vmNativeMain_t)NoEntry;
    // All bits set: masking an address with it changes nothing, as native pointers need.
    vm.dataMask = -1;
    clg.cgame = &vm;
  }
  ~NativeModule() { clg.cgame = nullptr; }
};

void NativeMilliseconds(benchmark::State &state) {
  NativeModule module;
  for (auto _ : state) benchmark::DoNotOptimize(CL_CGameDllSyscall(CG_MILLISECONDS));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NativeMilliseconds);

void NativeCvarUpdate(benchmark::State &state) {
  NativeModule module;
  moduleCvar_t record{};
  RegisterRecord(&record);
  for (auto _ : state) CL_CGameDllSyscall(CG_CVAR_UPDATE, &record);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NativeCvarUpdate);

// The current snapshot with 256 entities, fetched by a native library.
void GetSnapshot256(benchmark::State &state) {
  NativeModule module;
  clSnapshot_t &snap = cl.snapshots[7];
  snap = {};
  snap.valid = 1;
  snap.messageNum = 7;
  snap.numEntities = CG_MAX_ENTITIES_IN_SNAPSHOT;
  snap.parseEntitiesNum = 0;
  // The snapshot's entities take entries 0 to 255, so the running count stands just past them.
  cl.parseEntitiesNum = CG_MAX_ENTITIES_IN_SNAPSHOT;
  for (int i = 0; i < CG_MAX_ENTITIES_IN_SNAPSHOT; ++i) cl.parseEntities[i].number = i;
  // This is a copy, so it has to follow the assignments above.
  cl.snap = snap;
  auto out = std::make_unique<cgameSnapshot_t>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(CL_CGameDllSyscall(CG_GETSNAPSHOT, 7, out.get()));
    // Makes the compiler treat the snapshot written to out as read.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(GetSnapshot256);

}  // namespace
