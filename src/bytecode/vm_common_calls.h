// System calls that every module host answers the same way, under its own
// numbers: opening files, variable records, memory, maths, the calendar and
// vector rounding. The memory calls
// return the module's own destination address, never an engine pointer.
#pragma once

#include "bytecode/vm_args.h"
#include "filesystem/fs.h"

namespace module_calls {

// Opens a file for the module as owner; the handle
// word is written through a copy, since module memory need not be aligned.
// A bad mode is a drop error: it ends only the game.
intptr_t OpenFile(const ModuleArgs &a, fsOwner_t owner);
// The module's variable records, with the module's privacy mask.
intptr_t CvarRegister(const ModuleArgs &a);
intptr_t CvarUpdate(const ModuleArgs &a);
intptr_t Memset(const ModuleArgs &a);
intptr_t Memcpy(const ModuleArgs &a);
intptr_t Strncpy(const ModuleArgs &a);
intptr_t Sin(const ModuleArgs &a);
intptr_t Cos(const ModuleArgs &a);
intptr_t Atan2(const ModuleArgs &a);
intptr_t Sqrt(const ModuleArgs &a);
intptr_t Acos(const ModuleArgs &a);
intptr_t Floor(const ModuleArgs &a);
intptr_t Ceil(const ModuleArgs &a);
intptr_t IntToText(const ModuleArgs &a);
intptr_t FloatToText(const ModuleArgs &a);
// The local calendar time into the module's record of nine 32-bit fields.
intptr_t RealTime(const ModuleArgs &a);
// Rounds each component of the module's vector to the nearest integer.
intptr_t SnapVector(const ModuleArgs &a);

}  // namespace module_calls

// A shared call as an entry of a host's table, whose handlers take the
// host's own argument type (derived from ModuleArgs).
template <typename Args, intptr_t (*Call)(const ModuleArgs &)>
intptr_t CommonCall(const Args &a) {
  return Call(a);
}
