// The virtual filesystem: what the other subsystems may call.
#pragma once

#include "core/types.h"

using fsHandle_t = int32_t;  // 1..63 name open files, 0 none

enum fsOrigin_t : int { FS_SEEK_CUR = 0, FS_SEEK_END = 1, FS_SEEK_SET = 2 };

// Registers the filesystem variables and builds the search list.
void FS_InitialStartup();
void FS_Reinitialize(int checksumFeed);
void FS_TearDown(int closeHandles);
int FS_IsStarted();

// Whole-file reads into temporary hunk memory (length + 1 bytes, the last 0);
// -1 and no buffer when missing. A NULL buffer only asks the length.
int FS_ReadFile(const char *name, void **buffer);
void FS_FreeFile(void *buffer);
int FS_OpenLoadCount();
void FS_SuspendPure();
void FS_ResumePure();

// Opens for reading along the search list; the length or -1.
int FS_FOpenFileRead(const char *name, fsHandle_t *handle, int uniqueFile);
// Opens {fs_homepath}/{name}, else {fs_basepath}/{name}, else
// {fs_steampath}/{name} for reading; the length and the handle, or -1 and 0.
int FS_SV_FOpenFileRead(const char *name, fsHandle_t *handle);
// Files below {fs_homepath}/{game directory}.
fsHandle_t FS_FOpenFileWrite(const char *name);
fsHandle_t FS_FOpenFileAppend(const char *name);
int FS_Read(void *buffer, int length, fsHandle_t handle);
int FS_Write(const void *buffer, int length, fsHandle_t handle);
void FS_Close(fsHandle_t handle);
void FS_SetHandleUnbuffered(fsHandle_t handle);
void FS_FlushHandle(fsHandle_t handle);

void FS_SetServerPureList(const char *checksums, const char *names);

// A zone copy of text (Z_Malloc), freed with Z_Free.
char *FS_DupString(const char *text);
