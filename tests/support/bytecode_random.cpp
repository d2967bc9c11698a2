/*
 * Turns a seed into a bytecode program by random recursive descent: procedures are made of
 * statements, statements of expressions, and expressions end in leaves. One generator state feeds
 * the draws, so adding, removing or reordering a draw changes the programs that existing seeds
 * give. Expressions leave one value on the operand stack and statements leave none, which lets the
 * pieces nest freely. Termination rests on calls going only to later procedures and on loops
 * having a counter of their own. Build emits the code first, then the globals and switch tables it
 * refers to.
 */
#include "support/bytecode_random.h"

#include <climits>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace xorm_test {

namespace {

constexpr int FRAME = 48;  // linkage 8, outgoing words 8..20, locals 24..44
constexpr int LOCALS = 5;  // 24 .. 40; 44 is the loop counter
constexpr int COUNTER = 44;
constexpr int GLOBAL_WORDS = 64;       // "g": integers
constexpr int FLOAT_WORDS = 16;        // "f": floats
constexpr int PROCS = 4;               // vmMain and helpers 1..3
// Address adds multiples of this, which the data mask removes only if the real segment size
// divides it.
constexpr uint32_t SEGMENT = 0x20000;  // the data segment these programs get

const int32_t kEdges[] = {0, 1, -1, 2, 7, 31, 32, 255, 0x7FFFFFFF, INT32_MIN, 0x10000, -32768};
const uint32_t kFloatEdges[] = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000,
                                0x7F800000, 0xFF800000, 0x7FC00000, 0x4F000000,
                                0xCF000000, 0x3EAAAAAB, 0x00000001, 0x7F7FFFFF};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}
  BytecodeProgram Build();

 private:
  // Gives 0 to n - 1; n must be positive. Chance(30) therefore holds for the draws 0 to 29.
  int Pick(int n) { return (int)(random_() % (uint32_t)n); }
  bool Chance(int percent) { return Pick(100) < percent; }
  // One counter serves the whole program, so labels from different procedures cannot collide and
  // make Bind throw.
  std::string Fresh(const char *stem) { return stem + std::to_string(labels_++); }

  void IntExpr(int depth, bool calls);
  void FloatExpr(int depth, bool calls);
  void IntLeaf();
  void Address(int size);  // pushes a valid (possibly wrapping) address of a global
  void Statement(int depth);
  void Call(int depth, bool calls);
  void Procedure(int index);

  std::mt19937 random_;
  BytecodeProgram p_;
  int labels_ = 0;
  int proc_ = 0;    // the procedure being built
  int params_ = 0;  // its incoming words
  // Set while a loop body is generated. A frame has a single COUNTER slot, so an inner loop would
  // overwrite the outer one's count.
  bool inLoop_ = false;
  int switches_ = 0;
  // Case labels by table name, kept until Build turns them into instruction numbers.
  std::vector<std::pair<std::string, std::vector<std::string>>> pendingTables_;
};

void Generator::IntLeaf() {
  switch (Pick(6)) {
    case 0:
      p_.Const(kEdges[Pick((int)std::size(kEdges))]);
      break;
    case 1:
      p_.Const((int32_t)random_());
      break;
    case 2:
      p_.ConstAddress("g", 4 * Pick(GLOBAL_WORDS)), p_.Op(OP_LOAD4);
      break;
    case 3:
      p_.Local(24 + 4 * Pick(LOCALS)), p_.Op(OP_LOAD4);
      break;
    case 4:
      // A helper may read three words although its caller stored only one. The others hold what
      // was already in the caller's frame, so runs to be compared need the same starting memory.
      p_.Op(OP_LOCAL, FRAME + 8 + 4 * Pick(params_)), p_.Op(OP_LOAD4);
      break;
    default:
      // The offset is at most 253, so even a two-byte load there ends at byte 254 of the 256.
      p_.ConstAddress("g", Pick(GLOBAL_WORDS * 4 - 2));
      p_.Op(Chance(50) ? OP_LOAD2 : OP_LOAD1);
      if (Chance(50)) p_.Op(Chance(50) ? OP_SEX16 : OP_SEX8);
  }
}

// An address inside "g" for an access of size bytes: constant, computed from
// an expression, or computed and then moved by whole segments (it wraps).
void Generator::Address(int size) {
  // A constant address may be unaligned: for four bytes the offset is anything from 0 to 252. The
  // computed forms are masked to a multiple of 4.
  int choice = Pick(3);
  if (choice == 0) {
    p_.ConstAddress("g", Pick(GLOBAL_WORDS * 4 - size + 1));
    return;
  }
  // The depth restarts at 1, and IntExpr can come back here for a load, so this nesting ends by
  // the odds of the draws rather than by a depth count.
  IntExpr(1, false);
  // For sizes 1, 2 and 4 the mask comes to 252, so whatever the expression yields, the access
  // stays inside g.
  p_.Const((GLOBAL_WORDS * 4 - 4) & ~(size - 1));
  p_.Op(OP_BAND);
  p_.ConstAddress("g");
  p_.Op(OP_ADD);
  if (choice == 2) {
    p_.Const((int32_t)(SEGMENT * (uint32_t)(1 + Pick(7))));
    p_.Op(OP_ADD);
  }
}

// Pushes exactly one integer. The calls flag says whether a call may appear inside; it is false
// where a call would overwrite outgoing arguments already stored.
void Generator::IntExpr(int depth, bool calls) {
  if (depth <= 0) return IntLeaf();
  int choice = Pick(calls ? 12 : 10);
  if (choice < 5) {
    static const int ops[] = {OP_ADD,  OP_SUB,  OP_MULI, OP_MULU, OP_DIVI, OP_DIVU, OP_MODI,
                              OP_MODU, OP_BAND, OP_BOR,  OP_BXOR, OP_LSH,  OP_RSHI, OP_RSHU};
    IntExpr(depth - 1, calls);
    IntExpr(depth - 1, calls);
    // Operands are unconstrained, so zero divisors, INT32_MIN by -1 and shift counts of 32 or more
    // can all occur.
    p_.Op(ops[Pick((int)std::size(ops))]);
  } else if (choice < 7) {
    static const int ops[] = {OP_NEGI, OP_BCOM, OP_SEX8, OP_SEX16};
    IntExpr(depth - 1, calls);
    p_.Op(ops[Pick((int)std::size(ops))]);
  } else if (choice == 7) {
    FloatExpr(depth - 1, calls);
    p_.Op(OP_CVFI);
  } else if (choice == 8) {
    Address(4);
    p_.Op(OP_LOAD4);
  } else if (choice == 9) {
    // a, replaced by b unless a comparison holds: a branch that joins with
    // a value on the operand stack
    std::string join = Fresh("join");
    IntExpr(depth - 1, calls);
    if (Chance(50)) {
      IntExpr(1, false), IntExpr(1, false);
      p_.Branch(Chance(50) ? OP_LTI : OP_NE, join);
    } else {
      p_.Jump(join);  // over code that never runs
    }
    // Drops a before b is pushed, so both ways into the join carry the same operand stack depth.
    p_.Op(OP_POP);
    IntExpr(depth - 1, calls);
    p_.Bind(join);
  } else {
    Call(depth, calls);
  }
}

void Generator::FloatExpr(int depth, bool calls) {
  // At depth 0 only the three leaf forms remain, which ends the recursion.
  int choice = depth <= 0 ? Pick(3) : Pick(7);
  switch (choice) {
    case 0:
      p_.Const((int32_t)kFloatEdges[Pick((int)std::size(kFloatEdges))]);
      break;
    case 1:
      p_.ConstAddress("f", 4 * Pick(FLOAT_WORDS)), p_.Op(OP_LOAD4);
      break;
    case 2:
      IntLeaf(), p_.Op(OP_CVIF);
      break;
    case 3:
      FloatExpr(depth - 1, calls), p_.Op(OP_NEGF);
      break;
    default: {
      static const int ops[] = {OP_ADDF, OP_SUBF, OP_MULF, OP_DIVF};
      FloatExpr(depth - 1, calls);
      FloatExpr(depth - 1, calls);
      p_.Op(ops[Pick(4)]);
    }
  }
}

// A call of a later helper (directly or through its address) or a system
// call; the arguments are call-free so that no nested call overwrites them.
void Generator::Call(int depth, bool calls) {
  int argc = 1 + Pick(3);
  for (int k = 0; k < argc; k++) {
    // Depth is capped at 2 and falls to a leaf when the caller's depth is 1. Arguments go to frame
    // offsets 8, 12 and 16, below the locals at 24.
    IntExpr(depth - 1 > 2 ? 2 : depth - 1, false);
    p_.Op(OP_ARG, 8 + 4 * k);
  }
  // The last procedure has no later one to call, so it makes system calls only. Syscall encodes
  // number 5 as a call to -6.
  if (proc_ + 1 >= PROCS || Chance(30)) {
    p_.Syscall(RANDOM_SYSCALL);
    return;
  }
  // Callees have a higher index than the caller, so there is no recursion: procedure 1 can reach
  // only 2 or 3.
  std::string callee = "proc" + std::to_string(proc_ + 1 + Pick(PROCS - proc_ - 1));
  if (Chance(50)) {
    p_.Call(callee);
  } else {
    p_.OpToLabel(OP_CONST, callee);
    p_.Op(OP_CALL);
  }
}

void Generator::Statement(int depth) {
  // At depth 0 only the simple stores and the block copy are left, so nested statements come to an
  // end.
  switch (Pick(depth > 0 ? 9 : 5)) {
    case 0:
    case 1: {
      static const int stores[] = {OP_STORE4, OP_STORE2, OP_STORE1};
      int op = stores[Pick(3)];
      // The address goes on the operand stack before the value, the order the store takes them in.
      Address(op == OP_STORE4 ? 4 : op == OP_STORE2 ? 2 : 1);
      IntExpr(1 + Pick(4), true);
      p_.Op(op);
      break;
    }
    case 2:
      p_.Local(24 + 4 * Pick(LOCALS));
      IntExpr(1 + Pick(3), true);
      p_.Op(OP_STORE4);
      break;
    case 3:
      p_.ConstAddress("f", 4 * Pick(FLOAT_WORDS));
      FloatExpr(1 + Pick(3), true);
      p_.Op(OP_STORE4);
      break;
    case 4:
      p_.ConstAddress("scratch", 4 * Pick(16));
      p_.ConstAddress("g", 4 * Pick(32));
      // The largest copy ends at byte 60 + 60 = 120 of the 128 in scratch and reads up to byte 124
      // + 60 = 184 of the 256 in g.
      p_.Op(OP_BLOCK_COPY, 1 + Pick(60));
      break;
    case 5: {  // if / else on an integer or a float comparison
      std::string elseLabel = Fresh("else"), end = Fresh("end");
      bool isFloat = Chance(40);
      static const int ints[] = {OP_EQ,  OP_NE,  OP_LTI, OP_LEI, OP_GTI,
                                 OP_GEI, OP_LTU, OP_LEU, OP_GTU, OP_GEU};
      static const int floats[] = {OP_EQF, OP_NEF, OP_LTF, OP_LEF, OP_GTF, OP_GEF};
      if (isFloat) {
        FloatExpr(2, false), FloatExpr(2, false);
        p_.Branch(floats[Pick(6)], elseLabel);
      } else {
        IntExpr(2, false), IntExpr(2, false);
        // The branch is taken when the comparison holds, so the first statement runs when it
        // fails.
        p_.Branch(ints[Pick(10)], elseLabel);
      }
      Statement(depth - 1);
      p_.Jump(end);
      p_.Bind(elseLabel);
      Statement(depth - 1);
      p_.Bind(end);
      break;
    }
    case 6: {  // a loop of at most four rounds
      if (inLoop_) return Statement(depth - 1);
      std::string top = Fresh("loop");
      // The test comes after the body, so starting values 0 and 1 both give one round and 4 gives
      // four.
      p_.Local(COUNTER), p_.Const(Pick(5)), p_.Op(OP_STORE4);
      p_.Bind(top);
      inLoop_ = true;
      Statement(depth - 1);
      inLoop_ = false;
      p_.Local(COUNTER), p_.Local(COUNTER), p_.Op(OP_LOAD4), p_.Const(-1), p_.Op(OP_ADD);
      p_.Op(OP_STORE4);
      p_.Local(COUNTER), p_.Op(OP_LOAD4), p_.Const(0), p_.Branch(OP_GTI, top);
      break;
    }
    case 7: {  // a switch through a table of four cases
      std::string table = "cases" + std::to_string(switches_++), end = Fresh("end");
      IntExpr(2, false);
      // Masking keeps the index inside the table for negative values too: -1 becomes 3, then byte
      // offset 12, the fourth word.
      p_.Const(3), p_.Op(OP_BAND), p_.Const(4), p_.Op(OP_MULI);
      p_.ConstAddress(table), p_.Op(OP_ADD), p_.Op(OP_LOAD4), p_.Op(OP_JUMP);
      std::vector<std::string> cases;
      for (int k = 0; k < 4; k++) {
        cases.push_back(Fresh("case"));
        p_.Bind(cases.back());
        Statement(depth - 1);
        p_.Jump(end);
      }
      p_.Bind(end);
      pendingTables_.push_back({table, cases});
      break;
    }
    default:
      Call(3, true);
      p_.Op(OP_POP);
  }
}

void Generator::Procedure(int index) {
  proc_ = index;
  params_ = index == 0 ? 4 : 3;  // vmMain: the command and three arguments
  inLoop_ = false;
  p_.Proc("proc" + std::to_string(index), FRAME);
  // Loads pick locals at random, so each one gets a value before the first statement.
  for (int k = 0; k < LOCALS; k++) {
    p_.Local(24 + 4 * k), p_.Const((int32_t)random_()), p_.Op(OP_STORE4);
  }
  int statements = 2 + Pick(6);
  for (int k = 0; k < statements; k++) Statement(2 + Pick(2));
  IntExpr(1 + Pick(3), true);
  p_.Return();
  p_.EndProc();
}

BytecodeProgram Generator::Build() {
  // Procedure 0 comes first and so starts at instruction 0. Its calls name labels that are bound
  // only later in this loop.
  for (int k = 0; k < PROCS; k++) Procedure(k);
  std::vector<int32_t> words, floats;
  for (int k = 0; k < GLOBAL_WORDS; k++) words.push_back((int32_t)random_());
  for (int k = 0; k < FLOAT_WORDS; k++) {
    floats.push_back(Chance(30) ? (int32_t)kFloatEdges[Pick((int)std::size(kFloatEdges))]
                                : (int32_t)random_());
  }
  p_.Words("g", words);
  p_.Words("f", floats);
  for (auto &[name, cases] : pendingTables_) {
    std::vector<int32_t> targets;
    // LabelAt throws on an unbound label, so tables are resolved only after the procedures are
    // built. Generated stores stay within g, f, scratch and the locals, so the targets are not
    // overwritten at run time.
    for (const std::string &c : cases) targets.push_back(p_.LabelAt(c));
    p_.Words(name, targets);
  }
  p_.Bss("scratch", 128);
  return p_;
}

}  // namespace

BytecodeProgram RandomProgram(uint32_t seed) { return Generator(seed).Build(); }

}  // namespace xorm_test
