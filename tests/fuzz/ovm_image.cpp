// Fuzzes the bytecode image checks, the decoder, the verifier and the
// compiler on whole image files (a version-2 image brings its own
// jump-target table).
#include <cstdint>
#include <cstring>
#include <vector>

#include "bytecode/vm_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  ovmFileHeader_t h;
  if (VM_CheckImageHeader(data, (int)size, &h)) return 0;
  std::vector<vmDecodedInstr_t> records((size_t)h.instructionCount + VM_SPARE_RECORDS);
  if (VM_DecodeInstructions(data + h.codeOffset, h.codeLength, h.instructionCount,
                            records.data())) {
    return 0;
  }
  std::vector<int32_t> targets;
  if (h.magic == VM_MAGIC_VER2) {
    targets.resize((size_t)h.jtrgLength / 4);
    if (!targets.empty()) {
      memcpy(targets.data(), data + h.dataOffset + h.dataLength + h.litLength, targets.size() * 4);
    }
  }
  int64_t exact = (int64_t)h.dataLength + h.litLength + h.bssLength;
  if (exact > INT32_MAX) return 0;
  if (VM_CheckInstructions(records.data(), h.instructionCount,
                           targets.empty() ? nullptr : targets.data(), (int)targets.size(),
                           (int)exact)) {
    return 0;
  }
  // A verified image also compiles (a fault of the compiler's own
  // bookkeeping would raise and end the run).
  static std::vector<byte> segment(0x20000 + 1024);
  if (exact > 0x8000) return 0;
  vmInstance_t vm{};
  vm.name = "ozgame";
  vm.dataBase = segment.data();
  vm.dataMask = 0x1FFFF;
  vm.programStack = 0x20000;
  vm.stackBottom = 0x8000;
  vm.instructionCount = h.instructionCount;
  vm.exactDataLength = (int32_t)exact;
  vm.jumpTableTargets = targets.empty() ? nullptr : targets.data();
  vm.numJumpTableTargets = (int32_t)targets.size();
  if (VM_Compile(&vm, data) && vm.destroy) vm.destroy(&vm);
  return 0;
}
