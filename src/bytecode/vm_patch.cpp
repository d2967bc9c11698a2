// Fix-ups of known module builds, recognised by slot, image CRC-32,
// instruction count and data length. A fix-up that changes code is applied
// only where the records it touches form a closed run: no procedure start
// or end, nothing that control can enter other than in order, and the same
// stack depth after it, so that a forged CRC cannot use one to get around
// the verifier.
#include <cstring>

#include "bytecode/vm_local.h"
#include "core/core.h"

namespace {

struct patchTarget_t {
  vmInstance_t *vm;
  vmDecodedInstr_t *buf;
  int count;

  bool Matches(vmIndex_t index, uint32_t crc, int instructions, int data) const {
    return vm->index == index && vm->crc32sum == crc && count == instructions &&
           vm->exactDataLength == data;
  }
  bool Is(int at, int op) const { return at >= 0 && at < count && buf[at].opcode == op; }
  // True when control can reach the record other than from the one before.
  bool Entered(int at) const {
    if (buf[at].flags & VMF_JUMP_TARGET) return true;
    for (int i = 0; i < count; i++) {
      int op = buf[i].opcode;
      if (VM_IsConditionalJump(op) && buf[i].operand == at) return true;
      if ((op == OP_JUMP || op == OP_CALL) && i > 0 && buf[i - 1].opcode == OP_CONST &&
          buf[i - 1].operand == at) {
        return true;
      }
    }
    return false;
  }
  // [first, last] may be changed: inside the code, no procedure boundary,
  // entered only at first (which may be entered when entryAllowed).
  bool Closed(int first, int last, bool entryAllowed) const {
    if (first < 0 || last + 1 >= count || first > last) return false;
    for (int k = first; k <= last; k++) {
      int op = buf[k].opcode;
      if (op == OP_ENTER || op == OP_LEAVE || (buf[k].flags & VMF_PROC_END)) return false;
      if ((k > first || !entryAllowed) && Entered(k)) return false;
    }
    return true;
  }
  bool Warn(const char *what) const {
    Com_Print("^3WARNING: %s: known-build fix-up skipped at %s\n", vm->name, what);
    return false;
  }
  // Whether [first, last] may be blanked so control skips to last + 1.
  bool CanBlank(int first, int last) const {
    return Closed(first, last, true) && buf[first].opStack == buf[last + 1].opStack;
  }
  void BlankRange(int first, int last) {
    for (int k = first; k <= last; k++) {
      buf[k].opcode = OP_IGNORE;
      buf[k].operand = k == first ? last - first : 0;
      buf[k].flags &= VMF_JUMP_TARGET;
    }
  }
  // first := OP_CONST target, first+1 := OP_JUMP 0, first+2 := OP_IGNORE 0,
  // a jump within the procedure [enter, leave] to a record of equal depth.
  bool ReplaceWithJump(int first, int target, int enter, int leave) {
    if (!Closed(first, first + 2, false) || target <= enter || target >= leave ||
        buf[target].opStack != buf[first].opStack || buf[target].opcode == OP_ENTER) {
      return Warn("a replaced jump");
    }
    buf[first] = {target, OP_CONST, buf[first].opStack, 0, 0};
    buf[first + 1] = {0, OP_JUMP, (uint8_t)(buf[first].opStack + 4), 0, 0};
    buf[first + 2] = {0, OP_IGNORE, buf[first].opStack, 0, 0};
    buf[target].flags |= VMF_JUMP_TARGET;
    return true;
  }
  // A constant's value changed: never one that names code or a load address.
  bool SetConstant(int at, int value) {
    int next = buf[at + 1].opcode;
    if (!Is(at, OP_CONST) || Entered(at) || next == OP_JUMP || next == OP_CALL || VM_IsLoad(next) ||
        (buf[at].flags & VMF_SAFE_ADDRESS)) {
      return Warn("a changed constant");
    }
    buf[at].operand = value;
    return true;
  }
  void ReplaceText(int offset, const char *from, const char *to) {
    int64_t length = (int64_t)strlen(from) + 1;
    if (offset < 0 || offset + length > (int64_t)vm->dataMask + 1) return;
    char *text = (char *)vm->dataBase + offset;
    if (memcmp(text, from, (size_t)length)) return;
    memset(text, 0, (size_t)length);
    memcpy(text, to, strlen(to) + 1);
  }
};

void PatchClientGame(patchTarget_t &p) {
  bool first = p.Matches(VM_CGAME, 0xF0F1AE90, 123552, 2007520);
  bool second = p.Matches(VM_CGAME, 0x3E93FC1A, 123596, 2007536);
  if (first || second) {
    int enter = first ? 110177 : 110190, leave = first ? 110360 : 110373;
    if (p.Is(enter, OP_ENTER) && p.Is(leave, OP_LEAVE) &&
        p.buf[enter].operand == p.buf[leave].operand) {
      p.ReplaceWithJump(enter + 1, leave - 1, enter, leave);
    }
    if (p.Is(4358, OP_LOCAL) && p.buf[4358].operand == 308 && p.Is(4359, OP_CONST) &&
        p.buf[4359].operand == 0) {
      p.SetConstant(4359, 1);
    }
  }
  if (p.Matches(VM_CGAME, 0x051D4668, 267812, 38064376) && p.count > 242 &&
      p.buf[235].operand == 70943) {
    if (p.CanBlank(235, 242)) {
      p.BlankRange(235, 242);
    } else {
      p.Warn("a blanked range");
    }
  }
}

void PatchInterface(patchTarget_t &p) {
  if (p.Matches(VM_UI, 0xCA84F31D, 78585, 542180)) {
    p.ReplaceText(15662, "dm_67", "dm_??");
    p.ReplaceText(15696, "\"%s.%s\"\n", "\"%s\"\n");
  }
  if (p.Matches(VM_UI, 0x6E51985F, 125942, 1334788) && p.Is(60150, OP_LOCAL) &&
      p.buf[60150].operand == 28 && p.Is(60151, OP_LOAD4) && p.Is(60152, OP_ARG) &&
      p.buf[60153].operand == 124325) {
    if (p.CanBlank(60150, 60155) && p.CanBlank(60438, 60443)) {
      p.BlankRange(60150, 60155);
      p.BlankRange(60438, 60443);
    } else {
      p.Warn("a blanked range");
    }
  }
}

}  // namespace

void VM_PatchKnownModules(vmInstance_t *vm, vmDecodedInstr_t *buf) {
  patchTarget_t p{vm, buf, vm->instructionCount};
  vm->forceDataMask = p.Matches(VM_GAME, 0x5AAE0ACC, 251521, 1872720) ? 1 : 0;
  PatchClientGame(p);
  PatchInterface(p);
}
