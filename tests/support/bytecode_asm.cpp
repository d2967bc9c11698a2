/*
 * Assembles small bytecode programs in memory, then encodes them as image files or copies their
 * data into a module record. Instructions, labels and symbols are collected first and resolved
 * only when Code runs, so a branch or an address may name something defined later. Lit and bss
 * addresses depend on the lengths of the segments before them, so the segments must be complete
 * before Code or Address is used. The CRC code stands apart from the assembler and patches a byte
 * string passed to it.
 */
#include "support/bytecode_asm.h"

#include <cstring>
#include <stdexcept>

namespace xorm_test {

int BytecodeProgram::Op(int opcode, int32_t operand) {
  code_.push_back({opcode, operand, "", ""});
  return Here() - 1;
}

int BytecodeProgram::OpToLabel(int opcode, const std::string &label) {
  code_.push_back({opcode, 0, label, ""});
  return Here() - 1;
}

int BytecodeProgram::ConstAddress(const std::string &symbol, int32_t plus) {
  code_.push_back({OP_CONST, plus, "", symbol});
  return Here() - 1;
}

// Procedure names and plain labels share one map, so repeating either throws. The bound value
// counts instructions, not encoded bytes.
void BytecodeProgram::Bind(const std::string &label) {
  if (!labels_.emplace(label, Here()).second) throw std::runtime_error("label twice: " + label);
}

int BytecodeProgram::LabelAt(const std::string &label) const {
  auto it = labels_.find(label);
  if (it == labels_.end()) throw std::runtime_error("unbound label: " + label);
  return it->second;
}

// frame_ stays set until the next Proc, and Return and the address helpers use it, so procedures
// are built one after another, not nested.
void BytecodeProgram::Proc(const std::string &name, int frame) {
  Bind(name);
  frame_ = frame;
  Op(OP_ENTER, frame);
}

void BytecodeProgram::EndProc() {
  Op(OP_PUSH);
  Op(OP_LEAVE, frame_);
}

// Frame 12 is the 8 bytes below the outgoing words plus one argument word at 8, which the callee
// reads as its Param(0).
void BytecodeProgram::Fibonacci(const std::string &name) {
  std::string recurse = name + ".recurse";
  Proc(name, 12);
  Param(0), Const(2), Branch(OP_GEI, recurse);
  Param(0), Return();
  Bind(recurse);
  Param(0), Const(1), Op(OP_SUB), Op(OP_ARG, 8), Call(name);
  // The first call's result waits on the operand stack while the second call runs, and OP_ADD then
  // takes both.
  Param(0), Const(2), Op(OP_SUB), Op(OP_ARG, 8), Call(name);
  Op(OP_ADD), Return();
  EndProc();
}

void BytecodeProgram::Words(const std::string &symbol, const std::vector<int32_t> &values) {
  // Recorded before the append, so the offset is where the words start within their own segment.
  symbols_[symbol] = {0, DataLength()};
  for (int32_t v : values) data_.append((const char *)&v, 4);
}

void BytecodeProgram::Lit(const std::string &symbol, const std::string &bytes) {
  symbols_[symbol] = {1, LitLength()};
  lit_ += bytes;
}

void BytecodeProgram::Bss(const std::string &symbol, int32_t size) {
  symbols_[symbol] = {2, bss_};
  bss_ += size;
}

// With 8 data bytes and 4 lit bytes, a bss symbol at offset 0 resolves to 12. A later Words call
// would shift that result.
int32_t BytecodeProgram::Address(const std::string &symbol) const {
  auto it = symbols_.find(symbol);
  if (it == symbols_.end()) throw std::runtime_error("unknown symbol: " + symbol);
  const symbol_t &s = it->second;
  if (s.segment == 0) return s.offset;
  if (s.segment == 1) return DataLength() + s.offset;
  return DataLength() + LitLength() + s.offset;
}

std::string BytecodeProgram::Code() const {
  std::string out;
  for (const instr_t &ins : code_) {
    int32_t operand = ins.operand;
    // A label replaces the operand, while a symbol's address is added to it, which is how
    // ConstAddress's plus survives.
    if (!ins.label.empty()) operand = LabelAt(ins.label);
    if (!ins.symbol.empty()) operand += Address(ins.symbol);
    out.push_back((char)ins.opcode);
    // An opcode at or past OP_MAX has no table entry and is written as a bare byte without an
    // operand.
    int size = ins.opcode < OP_MAX ? vmOpcodes[ins.opcode].operandSize : 0;
    if (size == 4) out.append((const char *)&operand, 4);
    if (size == 1) out.push_back((char)operand);
  }
  return out;
}

namespace {

void Put32(std::string &out, size_t at, int32_t v) { out.replace(at, 4, (const char *)&v, 4); }

}  // namespace

void PlaceDetachedModule(vmInstance_t *vm, std::vector<byte> *data, const BytecodeProgram &program,
                         int32_t segmentBytes) {
  data->assign(size_t(segmentBytes) + 1024, 0);
  memcpy(data->data(), program.Data().data(), program.Data().size());
  memcpy(data->data() + program.DataLength(), program.LitBytes().data(), program.LitBytes().size());
  // The record points into the vector, so data must outlive it and must not be resized afterwards.
  vm->dataBase = data->data();
  vm->dataMask = segmentBytes - 1;
  vm->programStack = segmentBytes;
  // A segment of 0x20000 bytes puts the stack bottom at 0x8000.
  vm->stackBottom = segmentBytes - 0x18000;
  vm->instructionCount = program.Count();
  vm->exactDataLength = program.ExactDataLength();
}

std::string BuildImage(const BytecodeProgram &program, const ImageLayout &layout) {
  int headerSize = layout.version == 2 ? VM_HEADER_V2_SIZE : VM_HEADER_V1_SIZE;
  std::string code = program.Code();
  std::string jtrg;
  for (int32_t t : layout.jumpTargets) jtrg.append((const char *)&t, 4);
  int32_t fields[9] = {layout.version == 2 ? VM_MAGIC_VER2 : VM_MAGIC,
                       program.Count(),
                       headerSize,
                       (int32_t)code.size(),
                       headerSize + (int32_t)code.size(),
                       program.DataLength(),
                       program.LitLength(),
                       program.BssLength(),
                       (int32_t)jtrg.size()};
  // Overrides change the header alone; the segments below are still written at their real sizes.
  // The index must be 0 to 8.
  for (const auto &[index, value] : layout.fields) fields[index] = value;
  std::string out(headerSize, '\0');
  for (int k = 0; k < headerSize / 4; k++) Put32(out, 4 * k, fields[k]);
  out += code + program.Data() + program.LitBytes();
  if (layout.version == 2) out += jtrg;
  // Cutting comes before padding, so a truncated image can grow again; a limit beyond the size
  // changes nothing.
  if (layout.truncateTo && *layout.truncateTo < out.size()) out.resize(*layout.truncateTo);
  return out + layout.padding;
}

std::string BuildJumpTargetFile(uint32_t crc, const std::vector<int32_t> &targets,
                                std::optional<int32_t> length) {
  std::string out(8, '\0');
  Put32(out, 0, (int32_t)crc);
  Put32(out, 4, length ? *length : (int32_t)targets.size() * 4);
  for (int32_t t : targets) out.append((const char *)&t, 4);
  return out;
}

// CRC-32 is affine in the message bits: the effect of each of the 32 bits
// at offset is measured, and the system solved by elimination.
void ForgeCrc(std::string &bytes, size_t offset, uint32_t wanted) {
  // With the patch bytes zeroed, base holds the effect of everything else, and XOR with it leaves
  // each bit's own contribution.
  Put32(bytes, offset, 0);
  uint32_t base = Crc32(bytes);
  uint32_t columns[32];
  for (int bit = 0; bit < 32; bit++) {
    Put32(bytes, offset, (int32_t)(1u << bit));
    columns[bit] = Crc32(bytes) ^ base;
  }
  // Rows of the augmented system: for each CRC bit, which patch bits flip it.
  uint64_t rows[32];
  uint32_t target = wanted ^ base;
  for (int r = 0; r < 32; r++) {
    // Bit 32 carries the right-hand side: whether this CRC bit must flip.
    uint64_t row = (uint64_t)((target >> r) & 1) << 32;
    for (int bit = 0; bit < 32; bit++) row |= (uint64_t)((columns[bit] >> r) & 1) << bit;
    rows[r] = row;
  }
  for (int col = 0, r = 0; col < 32; col++) {
    int pivot = r;
    while (pivot < 32 && !((rows[pivot] >> col) & 1)) pivot++;
    if (pivot == 32) throw std::runtime_error("CRC patch bits are dependent");
    std::swap(rows[pivot], rows[r]);
    // Clearing the column above the pivot as well as below leaves the identity matrix, so no
    // back-substitution is needed and row r directly gives patch bit r.
    for (int k = 0; k < 32; k++) {
      if (k != r && ((rows[k] >> col) & 1)) rows[k] ^= rows[r];
    }
    r++;
  }
  uint32_t patch = 0;
  for (int r = 0; r < 32; r++) patch |= (uint32_t)((rows[r] >> 32) & 1) << r;
  Put32(bytes, offset, (int32_t)patch);
}

std::string SilentBytecodeModule(int32_t version, int32_t arenaBytes) {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.LocalCommand(), p.Op(OP_LOAD4), p.Const(0), p.Branch(OP_NE, "other");
  p.Const(version), p.Return();
  p.Bind("other");
  p.Const(0), p.Return();
  p.EndProc();
  p.Lit("pad", std::string(1, '\0'));
  if (arenaBytes) p.Bss("arena", arenaBytes);
  return BuildImage(p);
}

}  // namespace xorm_test
