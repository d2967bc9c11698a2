/* A library with "dllEntry" but no "vmMain": the loader must fall back to
 * bytecode. */
#include <stdint.h>

void dllEntry(intptr_t (*syscalls)(intptr_t, ...)) { (void)syscalls; }
