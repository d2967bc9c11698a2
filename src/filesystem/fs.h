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
// Restarts with the current checksum feed (the fs_restart command).
void FS_Restart_f();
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
// Removes {fs_homepath}/{name} (a download or its temporary file); the
// system's result, non-zero also for a refused name.
int FS_SV_Remove(const char *name);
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
// Closes a handle and tells whether everything written through it reached
// the file (no write failed, the final flush and close succeeded): 1, else 0.
int FS_CloseChecked(fsHandle_t handle);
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

// ---- Pure lists, referenced paks and downloads ----
// The setters and FS_ExcludeReferencedPaks split their text with the command
// tokenizer, so the current command's tokens are replaced.

// The server's pure list: space-separated decimal pak checksums (at most
// 1024) and their names. A non-empty list hides every pak whose checksum is
// not on it and switches ".pk3dir" directories off; an empty one lifts the
// rules (restarting when the list had reordered the search list).
void FS_SetServerPureList(const char *checksums, const char *names);
// Forgets that the search list follows a pure order, so that lifting the
// pure list next does not restart the filesystem.
void FS_ClearPureReorder();
// The server's referenced paks: checksums and "gamedir/basename" names; the
// count is the smaller of the two token counts. A name longer than 1010
// characters is the drop error "Referenced pak name is too long: %s".
void FS_SetServerReferencedPaks(const char *checksums, const char *names);
// Clears the given reference bits (1 content, 2 ui, 4 cgame) of every loaded
// pak; 0 clears all.
void FS_ResetPakReferences(int mask);
// 1 when no loaded pure checksums are known or the value is among them.
int FS_HasPureChecksum(int pureChecksum);
// Space-separated lists of the loaded paks that are not excluded, in search
// order: their checksums (overflowOut, when given, is set when a value had
// to be left out) and their base names. Static 8192-byte buffers, each
// valid until the next call of the same function.
const char *FS_ListLoadedPakChecksums(int *overflowOut);
const char *FS_ListLoadedPakNames();
// The paks a client needs: not excluded, and referenced or outside the base
// game. Checksums as "%i " each; names as "gamedir/basename" separated by
// spaces. Static buffers as above.
const char *FS_ListReferencedPakChecksums();
const char *FS_ListReferencedPakNames();
// Marks the referenced paks named in fs_excludeReference ("gamedir/basename"
// words) as excluded; 1 when it excluded any.
int FS_ExcludeReferencedPaks();
// The client's answer to a pure server: the pure checksums of the client
// game's and the interface's paks, "@", those of every pak read as content,
// and the checksum feed folded with them; at most maxLength characters
// (a static buffer, valid until the next call).
const char *FS_BuildPureChecksumString(int maxLength);
// The referenced paks this client lacks, written into buffer (size bytes):
// with dlFormat "@remote@local" pairs, else one "name.pk3" line each. Stock
// archives and names that are not "gamedir/name" are never listed. 1 when
// the buffer holds an entry; 0, buffer untouched, when nothing is referenced.
int FS_BuildDownloadList(char *buffer, int size, int dlFormat);
// Whether a download may be written under name (below fs_homepath): a
// "gamedir/base.pk3" name as download lists hold them.
int FS_IsDownloadName(const char *name);
// The checksum of the pak {fs_homepath}/{name}, or -1 when it does not load.
int FS_HomePakChecksum(const char *name);
// Whether the pak {fs_homepath}/{name} is one of the server's referenced
// paks by its checksum.
int FS_HomePakIsReferenced(const char *name);
// Whether name is "{game}/pakN" for a digit N below count (N 0..8); a name
// matching none of them answers count > 9.
int FS_IsStockPakName(const char *name, const char *game, int count);

// ---- Game modules' files ----

enum fsMode_t : int { FS_READ = 0, FS_WRITE = 1, FS_APPEND = 2, FS_APPEND_SYNC = 3 };

// Opens name for a module or the bot library: FS_READ along the search list
// (a private archive record; the file's length, or -1 and handle 0), the
// writing modes below {fs_homepath}/{game directory} (0, or -1 without a
// handle). An empty name or one longer than 255 characters answers -1. A
// mode outside 0..3 is the fatal "FSH_FOpenFile: bad mode %i".
int FSH_FOpenFile(const char *name, fsHandle_t *handleOut, int mode);
// FSH_FOpenFile, the new handle tagged with owner.
int FS_VM_Open(const char *name, fsHandle_t *handleOut, int mode, fsOwner_t owner);
// Act only on an open handle 1..63 tagged with owner; otherwise read answers
// 0, seek -1, and write and close do nothing. A negative length reads or
// writes nothing.
int FS_VM_Read(void *buffer, int length, fsHandle_t handle, fsOwner_t owner);
int FS_VM_Write(const void *buffer, int length, fsHandle_t handle, fsOwner_t owner);
int FS_VM_Seek(fsHandle_t handle, int offset, int origin, fsOwner_t owner);
void FS_VM_Close(fsHandle_t handle, fsOwner_t owner);
// Closes every handle of owner, printing "^3%s:%i:%s leaked filehandle\n"
// for each.
void FS_VM_CloseLeaked(fsOwner_t owner);
// The two-letter tag of an owner: "SY", "OZ", "CG", "UI", "??".
const char *FS_OwnerTag(int owner);

// ---- File listings (started) ----

enum fsListFlags_t : int {
  FS_LIST_DIRS = 1,           // directory search paths
  FS_LIST_PAKS = 2,           // paks
  FS_LIST_IMPURE_PAKS = 4,    // also paks off the pure list
  FS_LIST_NO_PURE_RULES = 8,  // skip the pure adjustments
  FS_LIST_ALL = 7
};
inline constexpr int FS_MAX_LISTED = 20479;

// Decides whether a listing keeps a name (non-zero keeps it).
using fsListFilter_t = int (*)(const char *name, int length);
// Installs the filter of later listings; NULL removes it.
void FS_SetListFilter(fsListFilter_t filter);
// The names below path with the extension (".bsp", "bsp", a wildcard such
// as "*.b?p", or "" for all) or, with filter, every name matching that path
// pattern; from paks two levels deep, from directories their own level.
// Each name once, at most FS_MAX_LISTED. A NULL-terminated zone array owned
// by the caller (FS_ReleaseFileList), or NULL when nothing was found. A path
// with a ".." component, "::" or "../" lists nothing.
char **FS_CollectFiles(const char *path, const char *extension, const char *filter, int *countOut,
                       int flags);
// FS_CollectFiles with no filter over every source.
char **FS_ListFilesByExtension(const char *path, const char *extension, int *countOut);
// Frees a list of FS_CollectFiles; NULL is ignored.
void FS_ReleaseFileList(char **list);
// The listing for modules: names each followed by a 0 byte, as many as fit
// in bufferSize; the count written. For "$modlist": the installed
// modifications, each a directory name and its description.
int FS_FillFileList(const char *path, const char *extension, char *buffer, int bufferSize);
// Calls back with every listed name, sorted, ':' and '\\' read as '/', the
// extension cut when asked (console completion).
void FS_CompleteFileNames(const char *directory, const char *extension, int stripExtension,
                          void (*callback)(const char *name), int flags);
// The completion of "which": its file argument over all sources.
void FS_WhichCompletion(const char *args, int argNum);

// A zone copy of text (Z_Malloc), freed with Z_Free.
char *FS_DupString(const char *text);

// ---- Pipes and native modules (started) ----

// Starts the program args[0] (looked up along PATH) with the arguments
// args[1..] (NULL-terminated), each word handed over as it is (no shell
// reads them), and returns a handle whose writes reach its standard input.
// name is the program's output below {fs_homepath}/{game directory}: the
// directories along it are created and the program's error output goes to
// that path with "-log.txt" appended. 0 when it cannot start. Close with
// FS_PipeClose, which waits for the program.
fsHandle_t FS_PipeOpenWrite(const char *const *args, const char *name);
void FS_PipeClose(fsHandle_t handle);
// Loads {path}/{name} of the first plain game directory of the search list
// where it loads (name such as "velmo/ozgamex86_64.so"); NULL when none.
void *FS_LoadLibraryFromPaths(const char *name);
