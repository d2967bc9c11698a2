// The bytecode machine: the three game-module slots, loading a module as a
// native library or a bytecode image "vm/<name>.ovm", calling into it and
// the system-call bridge back out of it.
//
// A bytecode module's addresses are 32-bit offsets into its data segment;
// a handler turns them into host pointers only through VM_HostPointer, after
// VM_CheckBufferBounds / VM_CheckCopyBounds for buffers. Main thread only.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/sgame_abi.h"
#include "core/types.h"

enum vmIndex_t : int { VM_GAME = 0, VM_CGAME = 1, VM_UI = 2, VM_COUNT = 3 };

// A handler of system calls: args[0] is the call number, args[1..] the
// call's 32-bit module words sign-extended (16 elements from bytecode). A
// float travels as its bit pattern in the low 32 bits, both ways.
using vmSysCall_t = intptr_t (*)(intptr_t *args);
// vmDllSyscall_t (core/sgame_abi.h) is the variadic entry a native
// library's "dllEntry" receives. It packs its number and arguments into the
// array form and hands them to VM_SystemCall, never to the handler
// directly, so that an engine error cannot unwind through the library's
// frames.

struct vmSymbolEntry_t {
  vmSymbolEntry_t *next;  // file order
  int32_t value;          // instruction number
  int32_t profileCount;
  char name[1];  // stored inline, as long as needed
};

struct vmInstance_t;
using vmDestroy_t = void (*)(vmInstance_t *vm);

struct vmInstance_t {
  vmSysCall_t systemCall;  // never NULL in a live record
  byte *dataBase;          // NULL for a native module
  void *opStack;           // operand stack of the compiled entry in progress
  int32_t programStack;    // data offset of the program stack's top (grows down)
  int32_t stackBottom;     // lowest offset the program stack may reach
  const char *name;        // NULL: the record is free
  int32_t index;
  void *dllHandle;
  vmNativeMain_t entryPoint;  // set only for a native module
  vmDllSyscall_t dllSyscall;
  vmDestroy_t destroy;  // releases compiled code; NULL otherwise
  int32_t compiled;
  void *codeBase;  // decoded records (interpreted) or machine code (compiled)
  int32_t codeSize;
  int32_t codeLength;
  int32_t instructionCount;
  int32_t dataMask;  // segment size - 1; -1 for a native module
  int32_t dataLength;
  int32_t exactDataLength;  // data + lit + bss of the image
  int32_t dataAlloc;        // bytes allocated (size + 1024); -1 for a native module
  int32_t numSymbols;
  vmSymbolEntry_t *symbols;
  int32_t callLevel;  // calls into the module in progress
  int32_t breakCount;
  int32_t *jumpTableTargets;
  int32_t numJumpTableTargets;
  uint32_t crc32sum;  // of the whole image file
  int32_t forceDataMask;
  int32_t privacyMask;  // variable flags hidden from this module
};

// Registers vm_ui, vm_cgame, vm_game, "vmprofile" and "vminfo"; zeroes the
// table.
void VM_Startup();
// Mode 0: native library first (unless fs_restrict), then compiled bytecode;
// 1: interpreted bytecode; anything else: compiled, else interpreted. The
// live record of that slot is returned as it is. NULL (record freed) when no
// form loads. A NULL handler is fatal; a bad index a drop error.
vmInstance_t *VM_Create(vmIndex_t index, vmSysCall_t systemCalls, vmDllSyscall_t dllSyscalls,
                        int mode);
// Reloads a bytecode module's data in place (the same record), or frees and
// creates a native one anew; NULL when it no longer loads.
vmInstance_t *VM_Restart(vmInstance_t *vm);
// Frees one record (NULL ignored); fatal while it runs unless a forced
// unload is under way.
void VM_Free(vmInstance_t *vm);
void VM_FreeAll();
// Marks every loaded module for forced unload around an error's shutdown.
void VM_BeginForcedUnload();
void VM_EndForcedUnload();
// The record of a slot (live or free); tests and the module hosts.
vmInstance_t *VM_Record(vmIndex_t index);

// Calls the module's entry with a command and nargs (0..3) arguments; the
// entry's result (sign-extended for bytecode). An engine error raised inside
// the module leaves through here as the ComAbort it was, with the module's
// callLevel left raised for the error path's forced unload. A NULL record is
// fatal; nested calls deeper than VM_MAX_CALL_LEVEL are a drop error.
inline constexpr int VM_MAX_CALL_LEVEL = 32;
intptr_t VM_Call(vmInstance_t *vm, int nargs, int32_t command, int32_t arg0 = 0, int32_t arg1 = 0,
                 int32_t arg2 = 0);
// The bridge every system call of a module passes: runs the record's
// handler; an exception it throws is carried past the module's frames to
// the innermost VM_Call and thrown again there.
intptr_t VM_SystemCall(vmInstance_t *vm, intptr_t *args);
// The same for a native library's call: the number and count (at most
// VM_MAX_NATIVE_ARGS) words taken from the list the library's variadic call
// left, which the entry that received the call started.
inline constexpr int VM_MAX_NATIVE_ARGS = 13;
intptr_t VM_NativeSystemCall(vmInstance_t *vm, intptr_t number, int count, va_list list);

// A module address as a host pointer: a native module's is one already; for
// bytecode 0 stays NULL and any other value is dataBase + (value & dataMask).
void *VM_HostPointer(const vmInstance_t *vm, intptr_t address);
// Drop error "program tried to bypass data segment bounds" unless the buffer
// (destination and source of a copy) lies inside the data segment.
void VM_CheckBufferBounds(const vmInstance_t *vm, uint32_t address, uint32_t length);
void VM_CheckCopyBounds(const vmInstance_t *vm, uint32_t dest, uint32_t src, uint32_t length);

// Debugging helpers over the symbol map ("developer" loads it).
const char *VM_SymbolNameForValue(vmInstance_t *vm, int value);
vmSymbolEntry_t *VM_SymbolForValue(vmInstance_t *vm, int value);
int VM_ValueForSymbolName(vmInstance_t *vm, const char *name);
const char *VM_IndentForDepth(vmInstance_t *vm);
