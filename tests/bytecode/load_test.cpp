// Module records and loading: image header checks, data-segment sizing, jump
// targets from the image and from the jump-target file, native libraries,
// restart, free, the symbol map and the module commands.
#include <climits>
#include <filesystem>

#include "bytecode/vm_fixture.h"

namespace vm_test {
namespace {

using xorm_test::BuildImage;
using xorm_test::BuildJumpTargetFile;

// Builds an image with one header field forced to value while BuildImage fills in the rest, so a
// refusal can be traced to that field.
std::string WithField(const BytecodeProgram &p, int field, int32_t value, int version = 1) {
  ImageLayout layout;
  layout.version = version;
  layout.fields[field] = value;
  return BuildImage(p, layout);
}

TEST_F(VmTest, HeaderChecksRefuseInOrderWithTheirMessages) {
  BytecodeProgram p = Seven();
  std::string good = BuildImage(p);
  int32_t length = (int32_t)good.size();
  std::string headerOnly = good.substr(0, 32);
  std::string v2HeaderOnly = headerOnly;
  // Changes only the leading four bytes, so the same 32 bytes are judged as a version 2 header.
  v2HeaderOnly.replace(0, 4, "\x45\x14\x72\x12", 4);
  // The message tells which check refused the image first. INT32_MAX - 16 is 2147483631, and
  // adding the 32 bytes of header in front of the code takes it past INT32_MAX. An instruction
  // count of 22 is one more than the 21 bytes of code in Seven.
  struct Row {
    std::string image;
    std::string message;
  } rows[] = {
      {good.substr(0, 31), "truncated image header (31 bytes long)"},
      // 32 bytes pass the length checks as version 1, not as version 2.
      {headerOnly, "bad code segment offset 32"},
      {v2HeaderOnly, "truncated image header (32 bytes long)"},
      {WithField(p, IMG_MAGIC, 0x12345678), "bad file magic 12345678"},
      {WithField(p, IMG_CODE_OFFSET, -1), "bad code segment offset -1"},
      {WithField(p, IMG_CODE_OFFSET, length), "bad code segment offset " + std::to_string(length)},
      {WithField(p, IMG_CODE_LENGTH, 0), "bad code segment length 0"},
      {WithField(p, IMG_CODE_LENGTH, length), "bad code segment length " + std::to_string(length)},
      {WithField(p, IMG_DATA_OFFSET, 33), "bad data segment offset 33"},
      {WithField(p, IMG_DATA_LENGTH, 8), "bad data segment length 8"},
      {WithField(p, IMG_DATA_LENGTH, -4), "bad data segment length -4"},
      // Lengths whose segment end would wrap a 32-bit sum.
      {WithField(p, IMG_CODE_LENGTH, INT32_MAX - 16), "bad code segment length 2147483631"},
      {WithField(p, IMG_DATA_LENGTH, INT32_MAX - 16), "bad data segment length 2147483631"},
      {WithField(p, IMG_LIT_LENGTH, 4), "bad lit segment length 4"},
      {WithField(p, IMG_LIT_LENGTH, -4), "bad lit segment length -4"},
      {WithField(p, IMG_JTRG_LENGTH, 4, 2), "bad lit/jtrg segment length"},
      {WithField(p, IMG_JTRG_LENGTH, -4, 2), "bad lit/jtrg segment length"},
      {WithField(p, IMG_BSS_LENGTH, -1), "bad bss segment length -1"},
      {WithField(p, IMG_INSTRUCTIONS, 0), "bad instruction count 0"},
      {WithField(p, IMG_INSTRUCTIONS, 22), "bad instruction count 22"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.message);
    WriteModule("ozgame", row.image);
    EXPECT_EQ(Create(VM_GAME, 1), nullptr);
    EXPECT_NE(printed.find("^1" + row.message + "\n"), std::string::npos) << printed;
    // A refused load must give the slot back and leave no file open, or a later Create would find
    // a half-filled record.
    EXPECT_EQ(VM_Record(VM_GAME)->name, nullptr);
    EXPECT_EQ(FS_OpenLoadCount(), 0);
  }
  // A negative lit length cannot be balanced by a jump-target length.
  ImageLayout layout;
  // -4 + 4 is 0, so a check of the two lengths' sum alone would let this pair through.
  layout.version = 2;
  layout.fields[IMG_LIT_LENGTH] = -4;
  layout.fields[IMG_JTRG_LENGTH] = 4;
  WriteModule("ozgame", BuildImage(p, layout));
  EXPECT_EQ(Create(VM_GAME, 1), nullptr);
  EXPECT_NE(printed.find("^1bad lit/jtrg segment length\n"), std::string::npos);
}

TEST_F(VmTest, DataSegmentIsSizedToAPowerOfTwoAboveTheStack) {
  struct Row {
    int32_t exact, size;
  } rows[] = {{0, 0x20000}, {0x10000, 0x20000}, {0x11000, 0x20000}, {0x18001, 0x40000}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.exact);
    BytecodeProgram p = Seven();
    p.Word("answer", 42);
    p.Lit("text", "hi");
    // answer and text take six bytes, so bss fills the data up to exact: 0x10000 needs 0xFFFA
    // bytes of it. For exact 0 nothing is added and the six bytes remain.
    p.Bss("rest", row.exact > 6 ? row.exact - 6 : 0);
    vmInstance_t *vm = Load(p);
    ASSERT_NE(vm, nullptr) << printed;
    // Up to 0x11000 bytes of data still give a segment of 0x20000, while 0x18001 needs the next
    // power of two. stackBottom is 0x18000 below the top for either size, and 1024 further bytes
    // are allocated after the segment.
    EXPECT_EQ(vm->dataMask + 1, row.size);
    EXPECT_EQ(vm->dataAlloc, row.size + 1024);
    EXPECT_EQ(vm->programStack, row.size);
    EXPECT_EQ(vm->stackBottom, row.size - 0x18000);
    EXPECT_EQ(vm->exactDataLength, p.ExactDataLength());
    int32_t value;
    memcpy(&value, vm->dataBase + p.Address("answer"), 4);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(std::string((char *)vm->dataBase + p.Address("text"), 3), std::string("hi\0", 3));
    EXPECT_EQ(VM_Call(vm, 0, 0), 7);
    EXPECT_EQ(vm->programStack, row.size);
    VM_Free(vm);
  }
  // The second takes the segments' sum past 32 bits.
  for (int32_t bss : {0x7FFF0000, INT32_MAX}) {
    // Neither length is negative, so the header's bss check has no objection and the sizing step
    // must refuse the module.
    BytecodeProgram huge = Seven();
    huge.Bss("all", bss);
    EXPECT_EQ(Load(huge), nullptr) << bss;
    EXPECT_NE(printed.find("^1VM_LoadOVM: data segment is too large\n"), std::string::npos) << bss;
  }
}

// A procedure with a computed jump whose depth-0 records are all derived
// targets unless a table names them.
BytecodeProgram Switching() {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  // The argument is itself the jump target, so a caller can aim at any instruction; a returns 1
  // and b returns 2.
  p.LocalArg(0);
  p.Op(OP_LOAD4);
  p.Op(OP_JUMP);
  p.Bind("a");
  p.Const(1);
  p.Return();
  p.Bind("b");
  p.Const(2);
  p.Return();
  p.EndProc();
  p.Word("pad", 0);
  return p;
}

TEST_F(VmTest, JumpTargetsComeFromTheImageOrTheJumpTargetFile) {
  BytecodeProgram p = Switching();
  int a = p.LabelAt("a"), b = p.LabelAt("b");
  ImageLayout v2;
  v2.version = 2;
  // Names a only. A table replaces the derived targets, so a stays reachable and a jump to b is an
  // error.
  v2.jumpTargets = {a};
  vmInstance_t *vm = Load(p, 1, v2);
  ASSERT_NE(vm, nullptr) << printed;
  EXPECT_NE(printed.find("...which has vmMagic VM_MAGIC_VER2\n"), std::string::npos);
  EXPECT_NE(printed.find("Loading 1 jump table targets\n"), std::string::npos);
  EXPECT_EQ(VM_Call(vm, 1, 0, a), 1);
  // b is no target with the table in force.
  EXPECT_EQ(Drop([&] { VM_Call(vm, 1, 0, b); }),
            "program tried to execute code at bad location inside VM");
  ForceUnload(vm);

  std::string image = BuildImage(p);
  WriteModule("ozgame", image);
  // The file's checksum has to match the image, which here is version 1 and carries no table. It
  // names b, so the roles of the two targets are now exchanged.
  WriteBase("velmo/vm/ozgame.jts", BuildJumpTargetFile(xorm_test::Crc32(image), {b}));
  vm = Create(VM_GAME, 1);
  ASSERT_NE(vm, nullptr);
  EXPECT_NE(printed.find("Loading 1 external jump table targets\n"), std::string::npos);
  EXPECT_EQ(vm->numJumpTableTargets, 1);
  EXPECT_EQ(VM_Call(vm, 1, 0, b), 2);
  EXPECT_NE(Drop([&] { VM_Call(vm, 1, 0, a); }), "<none>");
  ForceUnload(vm);

  // A file for another image is ignored: every depth-0 record is a target.
  WriteBase("velmo/vm/ozgame.jts", BuildJumpTargetFile(xorm_test::Crc32(image) + 1, {b}));
  vm = Create(VM_GAME, 1);
  ASSERT_NE(vm, nullptr);
  // This text is part of the message for either source of a table, so its absence shows that none
  // was loaded.
  EXPECT_EQ(printed.find("jump table targets"), std::string::npos);
  EXPECT_EQ(VM_Call(vm, 1, 0, a), 1);
  EXPECT_EQ(VM_Call(vm, 1, 0, b), 2);
}

TEST_F(VmTest, JumpTargetFileFailuresPrintTheirMessages) {
  std::string image = BuildImage(Seven());
  uint32_t crc = xorm_test::Crc32(image);
  struct Row {
    const char *name;
    std::string file;
    std::string message;
  } rows[] = {
      {"missing", "", " not found.\n"},
      {"short", "1234567", " bad filesize 7 for vm/ozgame.jts.\n"},
      {"crc", BuildJumpTargetFile(crc ^ 1, {3}), " crc32 mismatch: "},
      {"negative length", BuildJumpTargetFile(crc, {3}, -4), " bad file header.\n"},
      {"wrong length", BuildJumpTargetFile(crc, {3}, 8), " bad file header.\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the previous row's file, so that the row with empty contents really finds none.
    std::filesystem::remove(base() + "/velmo/vm/ozgame.jts");
    if (!row.file.empty()) WriteBase("velmo/vm/ozgame.jts", row.file);
    vmInstance_t record{};
    record.name = "ozgame";
    record.numJumpTableTargets = 4;
    int32_t table[4] = {};
    PrintCapture capture;
    // The last argument is the pak index the file is expected to have; -1 fits a file in a plain
    // directory, so the index is not what refuses these rows. Each failure returns -1.
    EXPECT_EQ(VM_LoadJumpTableFile(&record, crc, table, -1), -1);
    std::string text = capture.Stop();
    EXPECT_NE(text.find("Loading jts file vm/ozgame.jts...\n"), std::string::npos);
    EXPECT_NE(text.find(row.message), std::string::npos) << text;
    // The probe without a destination prints nothing.
    PrintCapture quiet;
    EXPECT_EQ(VM_LoadJumpTableFile(&record, crc, nullptr, -1), -1);
    EXPECT_EQ(quiet.Stop(), "");
  }
}

TEST_F(VmTest, JumpTargetFileFromAnotherPakIsIgnoredWithADeveloperWarning) {
  BytecodeProgram p = Switching();
  std::string image = BuildImage(p);
  // The module comes from a pak and the jump-target file from the plain directory, whose index is
  // -1. Its checksum is right, so it is the differing origin that makes the load ignore it.
  WritePak("velmo/zz.pk3", fs_test::Entries({{"vm/ozgame.ovm", image}}));
  WriteBase("velmo/vm/ozgame.jts", BuildJumpTargetFile(xorm_test::Crc32(image), {5}));
  Start();
  Cvar_SetString("developer", "1");
  vmInstance_t *vm = Create(VM_GAME, 1);
  ASSERT_NE(vm, nullptr) << printed;
  EXPECT_NE(printed.find(" invalid pak index -1 (expecting"), std::string::npos) << printed;
  EXPECT_EQ(vm->numJumpTableTargets, 0);
  ForceUnload(vm);
  Cvar_SetString("developer", "0");
  vm = Create(VM_GAME, 1);
  EXPECT_EQ(printed.find("invalid pak index"), std::string::npos);
}

void InstallLibrary(const VmTest *, const std::string &from, const std::string &to,
                    const std::string &base) {
  std::filesystem::create_directories(base + "/velmo");
  std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + from, base + "/velmo/" + to,
                             std::filesystem::copy_options::overwrite_existing);
}

TEST_F(VmTest, NativeLibraryLoadsAndIsCalledDirectly) {
  InstallLibrary(this, "xorm_vm_module.so", "ozgamex86_64.so", base());
  vmInstance_t *vm = Create(VM_GAME, 0);
  ASSERT_NE(vm, nullptr) << printed;
  EXPECT_NE(printed.find("Loading dll file ozgame.\nVM_LoadDLL 'velmo/ozgamex86_64.so' ok\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("VM_LoadDll(ozgame) succeeded!\n"), std::string::npos);
  EXPECT_NE(vm->entryPoint, nullptr);
  // -1 has all bits set, so masking with it leaves an address unchanged, and as an unsigned bound
  // it is the largest there is. A native module can thus use host pointers with the same mask and
  // bounds fields as bytecode.
  EXPECT_EQ(vm->dataMask, -1);
  EXPECT_EQ(vm->dataAlloc, -1);
  EXPECT_EQ(vm->privacyMask, 0);
  EXPECT_EQ(VM_Call(vm, 3, 0, 2, 3, 4), 9);
  // A native result keeps its full pointer width; this one needs more than 32 bits.
  EXPECT_EQ(VM_Call(vm, 0, 2), (intptr_t)0x123456789LL);
  EXPECT_EQ(VM_Call(vm, 3, 1, 1, 20, 22), 42);  // a system call through the bridge
  EXPECT_EQ(vm->callLevel, 0);
  // Every buffer passes the bounds checks; addresses are pointers already.
  VM_CheckBufferBounds(vm, 0xFFFFFFF0u, 0x10);
  int local = 0;
  EXPECT_EQ(VM_HostPointer(vm, (intptr_t)&local), &local);

  vmInstance_t *again = VM_Restart(vm);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->entryPoint, nullptr);
  PrintCapture capture;
  Cmd_ExecuteLine("vminfo");
  EXPECT_EQ(capture.Stop(), "Registered virtual machines:\nozgame : native\n");
}

TEST_F(VmTest, LibraryWithoutItsEntriesFallsBackToBytecode) {
  InstallLibrary(this, "xorm_nomain_module.so", "cgamex86_64.so", base());
  WriteModule("cgame", BuildImage(Seven()));
  vmInstance_t *vm = Create(VM_CGAME, 0);
  ASSERT_NE(vm, nullptr) << printed;
  EXPECT_NE(printed.find("VM_LoadDLL 'velmo/cgamex86_64.so' ok\n"
                         "Failed to load dll, looking for ovm.\n"
                         "Loading vm file vm/cgame.ovm...\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(vm->entryPoint, nullptr);
  // The library opened but lacked an entry, so its handle is not kept. The record ends as an
  // ordinary bytecode module, with the privacy mask that a native module does not get.
  EXPECT_EQ(vm->dllHandle, nullptr);
  EXPECT_EQ(vm->privacyMask, (int)CVAR_HIDDEN_VALUE);
  EXPECT_EQ(VM_Call(vm, 0, 0), 7);

  WriteModule("ui", BuildImage(Seven()));
  // No library of this name was installed, so opening one fails, and the module still comes from
  // bytecode.
  ASSERT_NE(Create(VM_UI, 0), nullptr);
  EXPECT_NE(printed.find("VM_LoadDLL 'velmo/uix86_64.so' failed\n"), std::string::npos);
  // With fs_restrict no library is tried at all.
  InstallLibrary(this, "xorm_vm_module.so", "ozgamex86_64.so", base());
  // A loadable library is in place, so the null entry point below comes from this setting and not
  // from a missing file.
  Cvar_SetString("fs_restrict", "1");
  WriteModule("ozgame", BuildImage(Seven()));
  vm = Create(VM_GAME, 0);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(printed.find("Loading dll file"), std::string::npos);
  EXPECT_EQ(vm->entryPoint, nullptr);
}

TEST_F(VmTest, CreateTwiceReturnsTheLiveRecordAndBadIndexesAreRefused) {
  WriteModule("cgame", BuildImage(Seven()));
  vmInstance_t *vm = Create(VM_CGAME, 1);
  ASSERT_NE(vm, nullptr);
  EXPECT_NE(printed.find("cgame loaded in "), std::string::npos);
  EXPECT_EQ(Create(VM_CGAME, 1), vm);
  EXPECT_EQ(printed, "");
  // A bad index is a drop error that the caller survives, while a missing system-call handler ends
  // the process, so the latter is tried in a child process.
  EXPECT_EQ(Drop([] { VM_Create((vmIndex_t)3, Syscalls::Handler, nullptr, 1); }),
            "VM_Create: bad vm index 3");
  EXPECT_EXIT(VM_Create(VM_UI, nullptr, nullptr, 1), testing::ExitedWithCode(1),
              "VM_Create: bad parms");
}

TEST_F(VmTest, RestartReloadsDataInPlaceUnlessTheSizeChanged) {
  BytecodeProgram p = Seven();
  p.Word("counter", 5);
  vmInstance_t *vm = Load(p);
  ASSERT_NE(vm, nullptr);
  byte *data = vm->dataBase;
  int32_t counter = p.Address("counter");
  // Dirties a byte that the image sets and, at 100, one that it leaves at zero. After the restart
  // the first must hold 5 again and the second 0, so the segment is cleared as well as refilled.
  data[counter] = 99;
  data[100] = 1;
  PrintCapture capture;
  EXPECT_EQ(VM_Restart(vm), vm);
  EXPECT_NE(capture.Stop().find("VM_Restart()\n"), std::string::npos);
  EXPECT_EQ(vm->dataBase, data);
  EXPECT_EQ(data[counter], 5);
  EXPECT_EQ(data[100], 0);
  EXPECT_EQ(VM_Call(vm, 0, 0), 7);

  // With 0x20000 more bytes of bss the data no longer fits the 0x20000-byte segment. A restart
  // keeps the old block, so it refuses the image and gives up the record.
  p.Bss("more", 0x20000);
  WriteModule("ozgame", BuildImage(p));
  PrintCapture failed;
  EXPECT_EQ(VM_Restart(vm), nullptr);
  std::string text = failed.Stop();
  EXPECT_NE(
      text.find("^3Warning: Data region size of vm/ozgame.ovm not matching afterVM_Restart()"),
      std::string::npos);
  EXPECT_NE(text.find("^1VM_Restart() failed\n"), std::string::npos);
  EXPECT_EQ(VM_Record(VM_GAME)->name, nullptr);
}

TEST_F(VmTest, FreeingARunningModuleIsFatalUnlessForced) {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.Syscall(5);
  p.Return();
  p.EndProc();
  vmInstance_t *vm = Load(p);
  ASSERT_NE(vm, nullptr);
  // Runs inside system call 5, while the module is still in its call and callLevel is 1.
  Syscalls::hook = [](intptr_t *) -> intptr_t {
    VM_Free(Syscalls::vm);
    return 0;
  };
  // The exit happens in a child process, so vm is still live here for the drop error that follows.
  EXPECT_EXIT(VM_Call(vm, 0, 0), testing::ExitedWithCode(1), "VM_Free\\(ozgame\\) on running vm");
  Syscalls::hook = [](intptr_t *) -> intptr_t { Com_Raise(ERROR_DROP, "stop"); };
  EXPECT_EQ(Drop([&] { VM_Call(vm, 0, 0); }), "stop");
  EXPECT_EQ(vm->callLevel, 1);
  PrintCapture capture;
  ForceUnload(vm);
  EXPECT_EQ(capture.Stop(), "forcefully unloading ozgame vm\n");
  EXPECT_EQ(VM_Record(VM_GAME)->name, nullptr);
}

TEST_F(VmTest, SymbolMapIsReadWithDeveloper) {
  // Each line holds a segment, a value and a name. Of the complete lines only those of segment 0,
  // the code, are kept, so someData is skipped; the last line has no name and is reported. Two
  // symbols remain.
  WriteBase("velmo/vm/ozgame.map", "0 0 vmMain\n1 10 someData\n0 3 helper\n0 5");
  Cvar_SetString("developer", "1");
  vmInstance_t *vm = Load(Seven());
  ASSERT_NE(vm, nullptr);
  EXPECT_NE(printed.find("WARNING: incomplete line at end of file\n"
                         "2 symbols parsed from vm/ozgame.map\n"),
            std::string::npos)
      << printed;
  // Gives the nearest symbol at or below the value: 4 is one past helper at 3.
  EXPECT_STREQ(VM_SymbolNameForValue(vm, 4), "helper+1");
  EXPECT_STREQ(VM_SymbolNameForValue(vm, 0), "vmMain");
  EXPECT_EQ(VM_ValueForSymbolName(vm, "helper"), 3);
  // A name that is not in the table gives 0.
  EXPECT_EQ(VM_ValueForSymbolName(vm, "someData"), 0);
  PrintCapture capture;
  Cmd_ExecuteLine("vmprofile game");
  // The module has not been called, so the total is 0 and the percentages must come out as 0
  // despite it.
  EXPECT_EQ(capture.Stop(), " 0%         0 vmMain\n 0%         0 helper\n            0 total\n");
  VM_Free(vm);
  std::filesystem::remove(base() + "/velmo/vm/ozgame.map");
  vm = Load(Seven());
  EXPECT_NE(printed.find("Couldn't load symbol file: vm/ozgame.map\n"), std::string::npos);
  EXPECT_STREQ(VM_SymbolNameForValue(vm, 0), "NO SYMBOLS");
}

TEST_F(VmTest, ModuleCommandsReportTheTable) {
  // All of these run with no module loaded. The module name is matched without regard to case: UI
  // gets as far as the test for a running module, while other is unknown.
  struct Row {
    const char *line, *text;
  } rows[] = {
      {"vminfo", "Registered virtual machines:\n"},
      {"vmprofile", "usage: vmprofile <game|cgame|ui>\n"},
      {"vmprofile other", " unknown VM name 'other'\n"},
      {"vmprofile UI", " UI is not running.\n"},
  };
  for (const Row &row : rows) {
    PrintCapture capture;
    Cmd_ExecuteLine(row.line);
    EXPECT_EQ(capture.Stop(), row.text) << row.line;
  }
  ASSERT_NE(Load(Seven()), nullptr);
  PrintCapture capture;
  Cmd_ExecuteLine("vminfo");
  EXPECT_EQ(capture.Stop(),
            "Registered virtual machines:\nozgame : interpreted\n"
            "    code length :      21\n    table length:      20\n    data length :  131072\n");
}

}  // namespace
}  // namespace vm_test
