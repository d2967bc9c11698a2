/* A native module for the bytecode machine's tests (installed as
 * ozgamex86_64.so). vmMain's
 * command selects what it does; see the cases. */
#include <stdint.h>

typedef intptr_t (*syscall_t)(intptr_t number, ...);
static syscall_t engine;

void dllEntry(syscall_t syscalls) { engine = syscalls; }

intptr_t vmMain(intptr_t command, int32_t a, int32_t b, int32_t c) {
  switch (command) {
    case 0: /* arithmetic only */
      return (intptr_t)a + b + c;
    case 1: /* a system call numbered a with b and c */
      return engine((intptr_t)a, (intptr_t)b, (intptr_t)c, (intptr_t)0);
    case 2: /* a pointer-sized result */
      return (intptr_t)0x123456789LL;
    default:
      return -1;
  }
}
