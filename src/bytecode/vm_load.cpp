// The module table: creating, restarting and freeing modules, the bytecode
// image with its jump-target file, and the module commands.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "bytecode/vm_local.h"
#include "core/core.h"
#include "filesystem/fs.h"
#include "platform/platform.h"

namespace {

// Indexed by vmIndex_t. These names build the file names of bytecode, jump targets, symbols and
// libraries.
const char *const moduleNames[VM_COUNT] = {"ozgame", "cgame", "ui"};

// A record with a NULL name is a free slot.
struct vmTable_t {
  vmInstance_t records[VM_COUNT];
  bool forcedUnload;
};
vmTable_t vmTable;

// Header messages are formatted here, so a returned message holds only until the next failing
// check.
char loadMessage[128];

// Test hook: data segments mapped between inaccessible pages.
struct guardMapping_t {
  // The start of the whole mapping, guard page included; the data segment begins one page later.
  byte *base;
  size_t size;
};
guardMapping_t guardMaps[VM_COUNT];

// Reserves everything without access, then opens only the inner pages. With 4096-byte pages, 5000
// bytes get 8192 accessible ones in a mapping of 16384.
byte *GuardedSegment(int index, int32_t bytes) {
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  size_t inner = ((size_t)bytes + page - 1) / page * page;
  size_t size = inner + 2 * page;
  void *map = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  byte *base = (byte *)map + page;
  if (mprotect(base, inner, PROT_READ | PROT_WRITE)) {
    munmap(map, size);
    return nullptr;
  }
  // Remembered so that VM_ReleaseRecord can unmap it; the record itself keeps only the inner
  // address.
  guardMaps[index] = {(byte *)map, size};
  return base;
}

// The first header check that fails, formatted into loadMessage; NULL when
// the header and the file agree. Sums are taken in 64 bits.
const char *CheckHeader(const ovmFileHeader_t &h, int64_t length) {
  auto fail = [](const char *fmt, auto... args) {
    snprintf(loadMessage, sizeof(loadMessage), fmt, args...);
    return loadMessage;
  };
  int64_t codeEnd = (int64_t)h.codeOffset + h.codeLength;
  int64_t dataEnd = (int64_t)h.dataOffset + h.dataLength;
  if (h.codeOffset < 0 || h.codeOffset >= length) {
    return fail("bad code segment offset %i", h.codeOffset);
  }
  if (h.codeLength < 1 || codeEnd > length) return fail("bad code segment length %i", h.codeLength);
  // The data must start exactly where the code ends, with no gap or overlap.
  if (h.dataOffset >= length || h.dataOffset != codeEnd) {
    return fail("bad data segment offset %i", h.dataOffset);
  }
  if (h.dataLength < 0 || dataEnd > length) return fail("bad data segment length %i", h.dataLength);
  // In both versions the segments must end exactly at the end of the file; version 2 has the
  // jump-target table as its last part.
  if (h.magic == VM_MAGIC) {
    if (h.litLength < 0 || dataEnd + h.litLength != length) {
      return fail("bad lit segment length %i", h.litLength);
    }
  } else if (h.litLength < 0 || h.jtrgLength < 0 ||
             dataEnd + h.litLength + h.jtrgLength != length) {
    return fail("%s", "bad lit/jtrg segment length");
  }
  if (h.bssLength < 0) return fail("bad bss segment length %i", h.bssLength);
  // Every instruction takes at least its opcode byte.
  if (h.instructionCount < 1 || h.instructionCount > h.codeLength) {
    return fail("bad instruction count %i", h.instructionCount);
  }
  return nullptr;
}

}  // namespace

// Fills header from the file and returns NULL, or a message if it is unusable. The header is
// zeroed first, so fields beyond the version 1 size read as 0 for such an image. The short header
// is read first because its magic tells whether the longer one applies.
const char *VM_CheckImageHeader(const byte *buffer, int length, ovmFileHeader_t *header) {
  memset(header, 0, sizeof(*header));
  if (length < VM_HEADER_V1_SIZE) {
    snprintf(loadMessage, sizeof(loadMessage), "truncated image header (%i bytes long)", length);
    return loadMessage;
  }
  memcpy(header, buffer, VM_HEADER_V1_SIZE);
  if (header->magic != VM_MAGIC && header->magic != VM_MAGIC_VER2) {
    snprintf(loadMessage, sizeof(loadMessage), "bad file magic %08x", (unsigned)header->magic);
    return loadMessage;
  }
  if (header->magic == VM_MAGIC_VER2) {
    if (length < VM_HEADER_V2_SIZE) {
      snprintf(loadMessage, sizeof(loadMessage), "truncated image header (%i bytes long)", length);
      return loadMessage;
    }
    memcpy(header, buffer, VM_HEADER_V2_SIZE);
  }
  return CheckHeader(*header, length);
}

namespace {

// Frees the record and the file after a refused load.
byte *RefuseLoad(vmInstance_t *vm, byte *buffer) {
  // Clears the whole record, so the slot is free again and nothing set by the caller survives.
  VM_ReleaseRecord(vm);
  FS_FreeFile(buffer);
  return nullptr;
}

// Allocates (alloc 1) or clears the data segment of size bytes; false when
// it does not fit or a reload finds a different size.
bool PrepareDataSegment(vmInstance_t *vm, int64_t size, int alloc, const char *path) {
  // The cast cannot overflow: VM_LoadOVM has already refused a size that exceeds INT32_MAX with
  // the slack added.
  int32_t total = (int32_t)(size + DATA_SLACK);
  if (alloc) {
    vm->dataBase =
        vm_guardPagesForTests ? GuardedSegment(vm->index, total) : (byte *)VM_HunkAlloc(total);
    if (!vm->dataBase) return false;
    // size is a power of two, so masking with size - 1 maps any address into the segment; the
    // slack lies beyond the mask.
    vm->dataMask = (int32_t)(size - 1);
    vm->dataAlloc = total;
    return true;
  }
  // A restart reuses the memory of the first load, so the new image must need exactly as much.
  if (vm->dataAlloc != total) {
    Com_Print("^3Warning: Data region size of %s not matching afterVM_Restart()\n", path);
    return false;
  }
  // Clears the slack too, along with the old variables and program stack.
  memset(vm->dataBase, 0, (size_t)vm->dataAlloc);
  return true;
}

// The image's own jump-target table (version 2).
bool LoadOwnTargets(vmInstance_t *vm, const byte *buffer, const ovmFileHeader_t &h, int alloc,
                    const char *path) {
  // Drops a trailing partial entry: 10 bytes count as 8, two targets.
  int32_t bytes = h.jtrgLength & ~3;
  int32_t count = bytes / 4;
  Com_Print("Loading %d jump table targets\n", count);
  if (alloc) {
    vm->jumpTableTargets = count ? (int32_t *)VM_HunkAlloc(bytes) : nullptr;
    if (count && !vm->jumpTableTargets) return false;
    vm->numJumpTableTargets = count;
  } else if (count != vm->numJumpTableTargets) {
    Com_Print("^3Warning: Jump table size of %s not matching after VM_Restart()\n", path);
    return false;
  }
  if (count) {
    // The table follows code, data and literals in the file. CheckHeader has shown that all of
    // them lie inside the buffer.
    memcpy(vm->jumpTableTargets, buffer + h.dataOffset + h.dataLength + h.litLength, (size_t)bytes);
  }
  return true;
}

// The external jump-target file (version 1); an unusable one leaves none.
void LoadExternalTargets(vmInstance_t *vm, int pakIndex) {
  // The first call has no destination and only checks the file and reports its size; the second
  // one below reads the entries.
  int length = VM_LoadJumpTableFile(vm, vm->crc32sum, nullptr, pakIndex);
  if (length < 0) return;
  int count = length / 4;
  if (vm->jumpTableTargets && count != vm->numJumpTableTargets) {
    Com_Print("^3Reload jts file\n");
    // Forces a new allocation below for a table of another size; the old one is not given back
    // here.
    vm->jumpTableTargets = nullptr;
  }
  // Set before the second read, which uses it as the limit for what it may write.
  vm->numJumpTableTargets = count;
  Com_Print("Loading %d external jump table targets\n", count);
  int bytes = count * 4;
  if (!vm->jumpTableTargets) {
    vm->jumpTableTargets = bytes ? (int32_t *)VM_HunkAlloc(bytes) : nullptr;
    // Reached both for an empty table and when the hunk has no room; either way the module goes on
    // without targets.
    if (!vm->jumpTableTargets) {
      vm->numJumpTableTargets = 0;
      return;
    }
  } else {
    memset(vm->jumpTableTargets, 0, (size_t)bytes);
  }
  if (bytes && VM_LoadJumpTableFile(vm, vm->crc32sum, vm->jumpTableTargets, pakIndex) != length) {
    vm->numJumpTableTargets = 0;  // the file changed under us: use none
  }
}

void *OpenNativeLibrary(vmInstance_t *vm) {
  const char *dir = Cvar_StringValue("fs_game");
  if (!*dir) dir = Cvar_StringValue("fs_basegame");
  char file[64];
  // For the directory "mymod" and the module "cgame" this gives "mymod/cgamex86_64" plus the
  // library suffix.
  Com_sprintf(file, sizeof(file), "%s%c%sx86_64%s", dir, '/', vm->name, SYS_LIBRARY_SUFFIX);
  void *library = FS_LoadLibraryFromPaths(file);
  Com_Print(library ? "VM_LoadDLL '%s' ok\n" : "VM_LoadDLL '%s' failed\n", file);
  return library;
}

// Mode 0's native library; true when the record now runs it.
bool LoadNative(vmInstance_t *vm) {
  Com_Print("Loading dll file %s.\n", vm->name);
  void *library = OpenNativeLibrary(vm);
  if (library) {
    auto entry = (vmNativeEntry_t)Sys_LibrarySymbol(library, "dllEntry");
    auto main = (vmNativeMain_t)Sys_LibrarySymbol(library, "vmMain");
    // Both symbols are required; a library with only one of them is closed again and bytecode is
    // tried.
    if (entry && main) {
      Com_Print("VM_LoadDll(%s) found **vmMain** at %p\n", vm->name, (void *)main);
      // Hands the library its way back into the engine before anything can call vmMain.
      entry(vm->dllSyscall);
      Com_Print("VM_LoadDll(%s) succeeded!\n", vm->name);
      vm->dllHandle = library;
      vm->entryPoint = main;
      // Replaces the mask VM_Create set for bytecode, so no variable flag is masked for a native
      // module.
      vm->privacyMask = 0;
      vm->dataAlloc = -1;
      // As an unsigned mask this is all ones, so the bounds checks on module addresses refuse
      // nothing, and VM_HostPointer passes native addresses through unchanged.
      vm->dataMask = -1;
      vm->dataBase = nullptr;
      return true;
    }
    Sys_CloseLibrary(library);
    vm->entryPoint = nullptr;
  }
  vm->dllHandle = nullptr;
  Com_Print("Failed to load dll, looking for ovm.\n");
  return false;
}

}  // namespace

bool vm_guardPagesForTests;

// The record is returned whether or not a module is loaded in it; index must be below VM_COUNT.
vmInstance_t *VM_Record(vmIndex_t index) { return &vmTable.records[index]; }

// Returns NULL with a message instead of raising, so callers must test the result and can clean
// up. 1024 bytes of the hunk stay in reserve.
void *VM_HunkAlloc(int64_t size) {
  // What a module asks for is refused before the hunk would raise an
  // error over a half-made record.
  if (size < 0 || size > (int64_t)Hunk_FreeSpace() - 1024) {
    Com_Print("^1%s: out of hunk memory for %lld bytes\n", "VM_LoadOVM", (long long)size);
    return nullptr;
  }
  return Hunk_Alloc((int)size, HUNK_HIGH);
}

// Frees what the record owns outside the hunk, then clears it. The destroy hook runs first, while
// the other fields are still valid. An empty record passes through unharmed.
void VM_ReleaseRecord(vmInstance_t *vm) {
  if (vm->destroy) vm->destroy(vm);
  if (vm->dllHandle) Sys_CloseLibrary(vm->dllHandle);
  for (guardMapping_t &guard : guardMaps) {
    // The mapping is recognised by its data address, one page past its base, and its entry is
    // cleared so that it is unmapped only once.
    if (guard.base && vm->dataBase == guard.base + sysconf(_SC_PAGESIZE)) {
      munmap(guard.base, guard.size);
      guard = {};
    }
  }
  memset(vm, 0, sizeof(*vm));
}

// Loads the image and fills the data segment and jump targets: alloc is 1 for a new module and 0
// for a restart into existing memory. The caller must free the returned file buffer. On NULL the
// record has already been released, so the caller must not go on using it.
byte *VM_LoadOVM(vmInstance_t *vm, int alloc) {
  char path[64];
  Com_sprintf(path, sizeof(path), "vm/%s.ovm", vm->name);
  Com_Print("Loading vm file %s...\n", path);
  byte *buffer = nullptr;
  int length = FS_ReadFile(path, (void **)&buffer);
  // Taken at once, because opening another file changes it. The jump-target file must come from
  // the same pak.
  int pakIndex = fs_lastPakNumber;
  if (!buffer) {
    Com_Print("Failed.\n");
    VM_ReleaseRecord(vm);
    return nullptr;
  }
  uint32_t crc = CRC32_Block(buffer, length);

  ovmFileHeader_t h;
  if (const char *message = VM_CheckImageHeader(buffer, length, &h)) {
    // The message stays valid after the release, since it lives in loadMessage and not in the
    // record.
    RefuseLoad(vm, buffer);
    Com_Print("^1%s\n", message);
    return nullptr;
  }
  if (h.magic == VM_MAGIC_VER2) Com_Print("...which has vmMagic VM_MAGIC_VER2\n");
  vm->crc32sum = crc;

  // The length the module declares, kept apart from the padded one because the instruction check
  // works with it.
  int64_t exact = (int64_t)h.dataLength + h.litLength + h.bssLength;
  int64_t wanted = exact + PROGRAM_STACK_EXTRA;
  if (wanted < PROGRAM_STACK_SIZE) wanted = PROGRAM_STACK_SIZE;
  // Rounds up to a power of two so the size can serve as a mask: 100000 becomes 131072, with mask
  // 0x1FFFF.
  int64_t size = 1;
  while (size < wanted) size <<= 1;
  // A size of 2^31 or more would not fit the signed 32-bit fields for mask and length.
  if (size >= ((int64_t)1 << 31) || size + DATA_SLACK > INT32_MAX) {
    RefuseLoad(vm, buffer);
    Com_Print("^1%s: data segment is too large\n", "VM_LoadOVM");
    return nullptr;
  }
  vm->exactDataLength = (int32_t)exact;
  vm->dataLength = (int32_t)wanted;
  if (!PrepareDataSegment(vm, size, alloc, path)) return RefuseLoad(vm, buffer);
  // Literals follow the data directly in memory as in the file; the bss part behind them is not in
  // the file.
  memcpy(vm->dataBase, buffer + h.dataOffset, (size_t)h.dataLength + (size_t)h.litLength);

  if (h.magic == VM_MAGIC_VER2) {
    if (!LoadOwnTargets(vm, buffer, h, alloc, path)) return RefuseLoad(vm, buffer);
  } else {
    // Missing external targets do not refuse the load; the record then keeps whatever count this
    // leaves.
    LoadExternalTargets(vm, pakIndex);
  }
  return buffer;
}

// Returns the byte length of the entries, or -1 if the file cannot be used. With dest NULL it only
// probes and prints no errors; with dest it also reads the entries, and numJumpTableTargets must
// already hold the room there.
int VM_LoadJumpTableFile(vmInstance_t *vm, uint32_t crc, int32_t *dest, int pakIndex) {
  char path[64];
  Com_sprintf(path, sizeof(path), "vm/%s.jts", vm->name);
  if (dest) Com_Print("Loading jts file %s...\n", path);
  fsHandle_t file = 0;
  int length = FS_FOpenFileRead(path, &file, 0);
  auto fail = [&](const char *fmt, auto... args) {
    if (dest) Com_Print(fmt, args...);
    if (file) FS_Close(file);
    return -1;
  };
  if (!file) return fail("%s", " not found.\n");
  if (fs_lastPakNumber != pakIndex) {
    Com_DevPrint(" invalid pak index %i (expecting %i) for %s.\n", fs_lastPakNumber, pakIndex,
                 path);
    FS_Close(file);
    return -1;
  }
  // Eight bytes are the header alone, a valid file with no targets.
  if (length <= 7) return fail(" bad filesize %i for %s.\n", length, path);
  int32_t header[2];
  if (FS_Read(header, 8, file) != 8) return fail(" error reading header of %s.\n", path);
  // The first word ties the table to one bytecode image by its checksum.
  if ((uint32_t)header[0] != crc) {
    return fail(" crc32 mismatch: %08X <-> %08X.\n", (unsigned)header[0], (unsigned)crc);
  }
  // The second word must match the rest of the file: a 48-byte file must say 40, which is ten
  // targets.
  if (header[1] < 0 || header[1] != length - 8) return fail("%s", " bad file header.\n");
  if (dest) {
    // Whole entries only, and never more than the table the probe sized.
    int bytes = header[1] & ~3;
    if ((int64_t)bytes > (int64_t)vm->numJumpTableTargets * 4 ||
        FS_Read(dest, bytes, file) != bytes) {
      return fail("%s", " bad file header.\n");
    }
  }
  FS_Close(file);
  return header[1];
}

// Creates the module in its fixed slot. Mode 0 tries a native library first, mode 1 goes straight
// to the interpreter, and other modes try the compiler; each failure falls back to the next way.
// NULL means the bytecode could not be loaded or prepared, and the slot is free again.
vmInstance_t *VM_Create(vmIndex_t index, vmSysCall_t systemCalls, vmDllSyscall_t dllSyscalls,
                        int mode) {
  if (!systemCalls) Com_Raise(ERROR_FATAL, "VM_Create: bad parms");
  if ((unsigned)index >= VM_COUNT) Com_Raise(ERROR_DROP, "VM_Create: bad vm index %i", index);
  int freeBefore = Hunk_FreeSpace();
  vmInstance_t *vm = &vmTable.records[index];
  if (vm->name) {
    if (vm->index != index)
      Com_Raise(ERROR_DROP, "VM_Create: bad allocated vm index %i", vm->index);
    // A module already loaded is returned as it is; the new handlers and mode are ignored.
    return vm;
  }
  vm->name = moduleNames[index];
  vm->index = index;
  vm->systemCall = systemCalls;
  vm->dllSyscall = dllSyscalls;
  vm->privacyMask = CVAR_HIDDEN_VALUE;

  if (mode == 0 && !Cvar_IntegerValue("fs_restrict") && LoadNative(vm)) return vm;

  byte *image = VM_LoadOVM(vm, 1);
  // VM_LoadOVM has already cleared the record and freed the file.
  if (!image) return nullptr;
  ovmFileHeader_t h;
  memcpy(&h, image, VM_HEADER_V1_SIZE);
  vm->instructionCount = h.instructionCount;
  vm->codeLength = h.codeLength;
  // The program stack starts at the very end of the segment and grows down to stackBottom. For a
  // segment of 0x20000 bytes it starts at 0x20000.
  vm->programStack = vm->dataMask + 1;
  vm->stackBottom = vm->dataMask + 1 - PROGRAM_STACK_SIZE;
  vm->compiled = 0;
  if (mode != 1) {
    try {
      if (VM_Compile(vm, image)) vm->compiled = 1;
    } catch (...) {
      // A fault of the compiler's own bookkeeping: the record is left free
      // (the file's temporary memory goes with the hunk's next reset).
      VM_ReleaseRecord(vm);
      throw;
    }
  }
  // Also the way for modes that wanted the compiler when it declined the module.
  if (!vm->compiled && !VM_PrepareInterpreter2(vm, image)) {
    FS_FreeFile(image);
    VM_ReleaseRecord(vm);
    return nullptr;
  }
  // The file is no longer needed, since the interpreter runs from decoded records on the hunk.
  FS_FreeFile(image);
  VM_ReadSymbolMap(vm);
  Com_Print("%s loaded in %d bytes on the hunk\n", vm->name, freeBefore - Hunk_FreeSpace());
  return vm;
}

// Starts the module afresh. A native one is freed and created again, while bytecode keeps its
// prepared code and reloads only its data and jump targets. The returned pointer replaces the old
// one: after NULL the record is no longer loaded.
vmInstance_t *VM_Restart(vmInstance_t *vm) {
  if (vm->entryPoint) {
    // Copied out first, because VM_Free clears the record they come from.
    vmIndex_t index = (vmIndex_t)vm->index;
    vmSysCall_t systemCalls = vm->systemCall;
    vmDllSyscall_t dllSyscalls = vm->dllSyscall;
    VM_Free(vm);
    return VM_Create(index, systemCalls, dllSyscalls, 0);
  }
  byte *image = VM_LoadOVM(vm, 0);
  if (!image) {
    Com_Print("^1VM_Restart() failed\n");
    return nullptr;
  }
  Com_Print("VM_Restart()\n");
  FS_FreeFile(image);
  return vm;
}

// Refuses to free a module with calls in progress, as their frames still use it, unless a forced
// unload has been announced. A free slot passes harmlessly.
void VM_Free(vmInstance_t *vm) {
  if (!vm) return;
  if (vm->callLevel) {
    if (!vmTable.forcedUnload) Com_Raise(ERROR_FATAL, "VM_Free(%s) on running vm", vm->name);
    Com_Print("forcefully unloading %s vm\n", vm->name);
  }
  VM_ReleaseRecord(vm);
}

void VM_FreeAll() {
  for (vmInstance_t &vm : vmTable.records) VM_Free(&vm);
}

// Between this and VM_EndForcedUnload, freeing a running module prints a message instead of
// raising a fatal error.
void VM_BeginForcedUnload() { vmTable.forcedUnload = true; }
void VM_EndForcedUnload() { vmTable.forcedUnload = false; }

// ---- Symbols ----

namespace {

// Hex digits of a token; any other character is skipped.
int32_t ParseHexToken(const char *token) {
  uint32_t value = 0;
  for (; *token; token++) {
    int c = (unsigned char)*token, digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      continue;
    }
    // For "0x1F" the x is skipped and the digits 0, 1, F give 31; values beyond 32 bits wrap.
    value = value * 16 + (uint32_t)digit;
  }
  return (int32_t)value;
}

// Stands for "no symbol" and is recognised by its address, so VM_SymbolForValue never returns
// NULL.
vmSymbolEntry_t emptySymbol;

}  // namespace

// Builds the symbol list from lines of segment, value and name, and only when developer is set.
// Without the file the module simply has no symbols.
void VM_ReadSymbolMap(vmInstance_t *vm) {
  if (!Cvar_IntegerValue("developer")) return;
  char path[64];
  Com_sprintf(path, sizeof(path), "vm/%s.map", vm->name);
  char *text = nullptr;
  FS_ReadFile(path, (void **)&text);
  if (!text) {
    Com_Print("Couldn't load symbol file: %s\n", path);
    return;
  }
  const char *cursor = text;
  // Points at the link to fill next, so symbols are appended in file order without a special case
  // for the first.
  vmSymbolEntry_t **tail = &vm->symbols;
  int count = 0;
  while (true) {
    const char *token = Com_NextToken(&cursor);
    if (!*token) break;
    // Only lines of segment 0 are kept.
    if (ParseHexToken(token) != 0) {
      Com_SkipLine(&cursor);
      continue;
    }
    token = Com_NextToken(&cursor);
    if (!*token) {
      Com_Print("WARNING: incomplete line at end of file\n");
      break;
    }
    int32_t value = ParseHexToken(token);
    token = Com_NextToken(&cursor);
    if (!*token) {
      Com_Print("WARNING: incomplete line at end of file\n");
      break;
    }
    int size = (int)strlen(token) + 24;
    auto *symbol = (vmSymbolEntry_t *)VM_HunkAlloc(size);
    if (!symbol) break;
    symbol->value = value;
    // The name fills the end of the allocation, so its limit is the size less the offset where it
    // starts.
    Orv_strncpyz(symbol->name, token, size - (int)offsetof(vmSymbolEntry_t, name));
    *tail = symbol;
    tail = &symbol->next;
    count++;
  }
  vm->numSymbols = count;
  Com_Print("%i symbols parsed from %s\n", count, path);
  FS_FreeFile(text);
}

// Finds the symbol with the highest value not above the one asked for, whatever the list order.
// With symbols at 100 and 200, 150 finds the one at 100.
vmSymbolEntry_t *VM_SymbolForValue(vmInstance_t *vm, int value) {
  vmSymbolEntry_t *best = nullptr;
  for (vmSymbolEntry_t *s = vm->symbols; s; s = s->next) {
    if (s->value <= value && (!best || s->value > best->value)) best = s;
  }
  return best ? best : &emptySymbol;
}

// The text is in a static buffer that the next call overwrites. An address 50 past a symbol reads
// as its name followed by "+50".
const char *VM_SymbolNameForValue(vmInstance_t *vm, int value) {
  static char text[1024];
  if (!vm->symbols) return "NO SYMBOLS";
  vmSymbolEntry_t *s = VM_SymbolForValue(vm, value);
  if (s == &emptySymbol) return "NO SYMBOLS";
  if (s->value == value) {
    Orv_strncpyz(text, s->name, sizeof(text));
  } else {
    Com_sprintf(text, sizeof(text), "%s+%i", s->name, value - s->value);
  }
  return text;
}

int VM_ValueForSymbolName(vmInstance_t *vm, const char *name) {
  for (vmSymbolEntry_t *s = vm->symbols; s; s = s->next) {
    if (!strcmp(s->name, name)) return s->value;
  }
  // An unknown name cannot be told apart from a symbol whose value is 0.
  return 0;
}

const char *VM_IndentForDepth(vmInstance_t *vm) {
  static const char spaces[] = "                                        ";  // 40
  int depth = vm->callLevel * 2;
  if (depth > 40) depth = 40;
  // Points into the blanks so that two per call level remain before the terminator: level 3
  // returns the last 6, and from level 20 on it is all 40.
  return spaces + 40 - depth;
}

// ---- Commands ----

namespace {

// Prints a module's symbols by rising profile count, so the busiest come last, and resets the
// counts, so that each run covers the time since the one before.
void VM_Profile_f() {
  if (Cmd_ArgCount() < 2) {
    Com_Print("usage: %s <game|cgame|ui>\n", Cmd_ArgAt(0));
    return;
  }
  const char *arg = Cmd_ArgAt(1);
  static const char *const names[VM_COUNT] = {"game", "cgame", "ui"};
  int index = 0;
  while (index < VM_COUNT && Orv_stricmp(arg, names[index])) index++;
  if (index == VM_COUNT) {
    Com_Print(" unknown VM name '%s'\n", arg);
    return;
  }
  vmInstance_t *vm = &vmTable.records[index];
  if (!vm->name) {
    Com_Print(" %s is not running.\n", arg);
    return;
  }
  if (!vm->numSymbols) return;
  auto **list = (vmSymbolEntry_t **)Z_Malloc(vm->numSymbols * (int)sizeof(vmSymbolEntry_t *));
  double total = 0;
  int count = 0;
  for (vmSymbolEntry_t *s = vm->symbols; s && count < vm->numSymbols; s = s->next) {
    list[count++] = s;
    total += s->profileCount;
  }
  // Insertion sort keeps it stable and simple; the list is short.
  for (int i = 1; i < count; i++) {
    vmSymbolEntry_t *s = list[i];
    int j = i;
    for (; j > 0 && list[j - 1]->profileCount > s->profileCount; j--) list[j] = list[j - 1];
    list[j] = s;
  }
  for (int i = 0; i < count; i++) {
    // With nothing counted yet the total is 0, and dividing by it is avoided.
    int percent = total > 0 ? (int)((float)list[i]->profileCount * 100 / total) : 0;
    Com_Print("%2i%% %9i %s\n", percent, list[i]->profileCount, list[i]->name);
    list[i]->profileCount = 0;
  }
  Com_Print("    %9.0f total\n", total);
  Z_Free(list);
}

void VM_Info_f() {
  Com_Print("Registered virtual machines:\n");
  for (vmInstance_t &vm : vmTable.records) {
    if (!vm.name) continue;
    Com_Print("%s : ", vm.name);
    if (vm.entryPoint) {
      Com_Print("native\n");
      // A native module has no bytecode lengths, and its dataMask of -1 would print as a length of
      // 0.
      continue;
    }
    Com_Print(vm.compiled ? "compiled on load\n" : "interpreted\n");
    Com_Print("    code length : %7i\n", vm.codeLength);
    Com_Print("    table length: %7i\n", vm.instructionCount * 4);
    Com_Print("    data length : %7i\n", vm.dataMask + 1);
  }
}

}  // namespace

void VM_Startup() {
  Cvar_Get("vm_ui", "2", CVAR_ARCHIVE | CVAR_GUARDED);
  Cvar_Get("vm_cgame", "2", CVAR_ARCHIVE | CVAR_GUARDED);
  Cvar_Get("vm_game", "2", CVAR_ARCHIVE | CVAR_GUARDED);
  Cmd_AddCommand("vmprofile", VM_Profile_f);
  Cmd_AddCommand("vminfo", VM_Info_f);
  // Clears the records without releasing them, so this must run before any module is created;
  // otherwise its library handle would be lost.
  memset(vmTable.records, 0, sizeof(vmTable.records));
}

void VM_ResetForTests() {
  // Goes past VM_Free and its check for running calls, so a test that left a module in mid-call
  // can still be cleaned up.
  for (vmInstance_t &vm : vmTable.records) VM_ReleaseRecord(&vm);
  vmTable.forcedUnload = false;
}
