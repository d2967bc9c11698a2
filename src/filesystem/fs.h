// The virtual filesystem: what the other subsystems may call.
//
// Names inside the filesystem use '/' and compare case-insensitively. A name
// holding "../", "..\\", "::" or a ".." component is never opened, created or
// removed. Everything written goes below fs_homepath. Calls marked "started"
// raise the fatal error "Filesystem call made without initialization" before
// FS_InitialStartup has built the search list.
#pragma once

#include "core/types.h"

using fsHandle_t = int32_t;  // 1..63 name open files, 0 none

inline constexpr int FS_MAX_HANDLES = 64;  // record 0 is never handed out

enum fsOrigin_t : int { FS_SEEK_CUR = 0, FS_SEEK_END = 1, FS_SEEK_SET = 2 };

// Who opened a handle; printed as "SY", "OZ", "CG", "UI".
enum fsOwner_t : int {
  FS_OWNER_SYSTEM = 0,
  FS_OWNER_GAME = 1,
  FS_OWNER_CGAME = 2,
  FS_OWNER_UI = 3
};

// Set to -1 by every handle allocation and to the pak's load index when a
// file is opened from a pak (the module loader checks that an image and its
// jump-target file came from the same pak).
extern int fs_lastPakNumber;
// The game directory of the latest FS_AddSearchDirectory: after start-up the
// modification's directory when one is set, else the base game's.
extern char fs_gamedir[1024];

// ---- Start-up, restarts and game directories ----

// Applies the command line's sets of the filesystem variables, then
// FS_Reinitialize(0). Fatal errors: "* fs_basegame is not set *", "Couldn't
// load default.cfg", or the missing base archives of the base game.
void FS_InitialStartup();
// Shuts down (keeping open handles), starts with the checksum feed and insists
// on a default.cfg; without one it reverts to the last good fs_basepath and
// fs_game and raises the drop error "Invalid game folder" (fatal when there
// is nothing to revert to).
void FS_Reinitialize(int checksumFeed);
// 1 when it restarted (or handed over to the game-directory switch), 0 when
// it only re-applied the pure order.
int FS_RestartIfNeeded(int checksumFeed, int restartClient);
// Builds the search list; FS_Reinitialize is the normal way in.
void FS_Startup();
// Shuts down: closes every handle when closeHandles is set, frees the search
// list and removes the filesystem's commands. The pak cache survives.
void FS_TearDown(int closeHandles);
// Adds {path}/{dir} and its archives and ".pk3dir" directories to the front
// of the search list; nothing when that directory is already listed.
void FS_AddSearchDirectory(const char *path, const char *dir);
// Non-zero once the search list exists.
int FS_IsStarted();
// True for ".", ".." and names holding '/' or '\\'.
bool FS_IsBadDirName(const char *name);
// fs_game when set, else fs_basegame.
const char *FS_ActiveGameDir();
const char *FS_BaseGameDir();
// fs_basepath, or "" when missing or empty.
const char *FS_BasePathOrEmpty();
// fs_homepath when set, else fs_basepath, else "".
const char *FS_HomePathOrBase();
// "{home or base}/{fs_game}", or "" when fs_game is empty (static buffer).
const char *FS_HomeModPath();

// ---- Reading along the search list (started) ----

// Whole-file reads into temporary hunk memory (length + 1 bytes, the last 0),
// owned by the caller until FS_FreeFile (last in, first out). -1 and a NULL
// buffer when missing or too large for memory. A NULL bufferOut only asks the
// length. A NULL or empty name is fatal.
int FS_ReadFile(const char *name, void **bufferOut);
// Releases a buffer of FS_ReadFile; NULL is fatal.
void FS_FreeFile(void *buffer);
// Buffers handed out by FS_ReadFile and not yet freed.
int FS_OpenLoadCount();
// Writes a whole buffer to {fs_homepath}/{game directory}/{name}; prints
// "Failed to open %s\n" when it cannot be created.
void FS_WriteFile(const char *name, const void *buffer, int length);
// Lift the server's pure rules for lookups in between (configuration files,
// demos), and put them back.
void FS_SuspendPure();
void FS_ResumePure();

// Opens name for reading along the search list; returns its length, or -1
// when it is missing or refused. With handleOut NULL only the length is asked;
// otherwise the handle (0 on failure) is stored there. privateArchive gives a
// file from a pak its own archive record: every handle that stays open
// beyond the caller's current step must be opened private.
int FS_FOpenFileRead(const char *name, fsHandle_t *handleOut, int privateArchive);
// Marks the pak that holds name as referenced, as an open would.
void FS_MarkFileReferenced(const char *name);
// Whether reading name marks its pak as referenced content.
int FS_CountsAsReference(const char *name);
// 1 when name lies in a pak that is not excluded, with that pak's pure
// checksum and "{game directory}/{base name}" (1024 bytes) when asked.
int FS_LocateInPaks(const char *name, int *pureChecksumOut, char *pakNameOut);

// ---- Host files (started) ----

// {fs_homepath}/{game directory}/{name}, created or truncated / appended;
// missing directories are created. 0 for an empty or refused name. A library,
// module or pk3 extension is fatal.
fsHandle_t FS_FOpenFileWrite(const char *name);
fsHandle_t FS_FOpenFileAppend(const char *name);
// {fs_homepath}/{name} created or truncated (pk3 allowed, for downloads).
fsHandle_t FS_SV_FOpenFileWrite(const char *name);
// Opens {fs_homepath}/{name}, else {fs_basepath}/{name}, else
// {fs_steampath}/{name} for reading; the length and the handle, or -1 and 0.
int FS_SV_FOpenFileRead(const char *name, fsHandle_t *handle);
// {fs_homepath}/{game directory}/{name} for reading; the length and the
// handle, or -1 and 0.
int FS_Home_FOpenFileRead(const char *name, fsHandle_t *handle);
// Whether {fs_homepath}/{game directory}/{name} opens for reading.
int FS_HomeFileExists(const char *name);
// Whether {fs_homepath}/{name} (or {fs_basepath}/{name}) opens for reading.
int FS_SV_HasFile(const char *name);

// Removes a file by an OS path the caller built / a name below
// {fs_homepath}/{game directory}; the system's result (non-zero on failure or,
// for a relative name, refusal). A library, module (and for FS_HomeRemove pk3)
// extension is fatal.
int FS_Remove(const char *osPath);
int FS_HomeRemove(const char *name);
// Renames within {fs_homepath}/{game directory} / {fs_homepath}. The target
// is replaced atomically; across file systems the file is copied and the
// source removed only after the copy succeeded. 1 on success.
int FS_Rename(const char *from, const char *to);
int FS_SV_Rename(const char *from, const char *to);
// Copies a whole file between OS paths; 1 when the copy was written.
int FS_Copyfiles(const char *fromOSPath, const char *toOSPath);
// Asks the platform to make {fs_homepath}/{game directory}/{name} writable;
// non-zero means: try the open again.
int FS_TryMakeWritable(const char *name);

// ---- Working on handles ----

// Bytes read (a pak entry's negative zip code passes through); 0 for a handle
// that is not open.
int FS_Read(void *buffer, int length, fsHandle_t handle);
// length, or 0 on failure; a bad or pak handle is a drop error.
int FS_Write(const void *buffer, int length, fsHandle_t handle);
// Formats (at most 8191 characters) and writes.
int FS_WriteFormatted(fsHandle_t handle, const char *fmt, ...) XORM_PRINTF(2, 3);
// 0 on success, for plain files and pak entries alike.
int FS_Seek(fsHandle_t handle, int offset, fsOrigin_t origin);
// Position in the file (uncompressed position for a pak entry).
int FS_TellHandle(fsHandle_t handle);
// Length of the plain file behind an open handle.
int FS_HandleFileLength(fsHandle_t handle);
// The load index of the handle's pak, or -1.
int FS_HandlePakIndex(fsHandle_t handle);
void FS_Close(fsHandle_t handle);
void FS_SetHandleUnbuffered(fsHandle_t handle);
void FS_FlushHandle(fsHandle_t handle);

// ---- Names and OS paths (need nothing started) ----

// {base}/{game}/{name} ({base}/{game} without a name; an empty game means
// fs_gamedir), backslashes of the tail turned into '/'. One of two static
// buffers used in turn: valid until the second following call.
const char *FS_JoinOSPath(const char *base, const char *game, const char *name);
// 0 when name ends in a protected extension (dll, exe, so, dylib, ovm, a
// numbered ".so.N", and pk3 unless allowPak), pointing extensionOut at it.
int FS_ExtensionPermitted(const char *name, int allowPak, const char **extensionOut);
// 0 when equal with case, '\\' and ':' versus '/' folded; else 1.
int FS_PathsDiffer(const char *a, const char *b);
// Cuts a case-insensitive suffix off in place; 1 when it was there.
int FS_CutSuffix(char *string, const char *suffix);
// True when a name holds "../", "..\\", "::" or a ".." path component.
bool FS_HasRelativeComponent(const char *name);

void FS_SetServerPureList(const char *checksums, const char *names);

// A zone copy of text (Z_Malloc), freed with Z_Free.
char *FS_DupString(const char *text);
