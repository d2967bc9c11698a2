// Private to the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

// The running executable's absolute path; 1 on success.
int Sys_ExecutablePath(char *buffer, size_t size);
// Whether a file name ends in a native library suffix (".so", ".so.N",
// ".dylib"); only such names are handed to the dynamic loader.
int Sys_IsLibraryName(const char *name);

// Tests only: the shutdown Sys_Error performs before its line is written
// (NULL: CL_Shutdown), so a test can raise a second error from inside it.
void Sys_SetErrorShutdown(void (*shutdown)(const char *reason, int quit));
// Waits up to usec microseconds for standard input to become readable:
// select's result (positive when readable, 0 on time-out, -1 on failure).
int Sys_WaitForStandardInput(int64_t usec);
