// What the filesystem's own files share: the handle table, the search list
// and the state of start-up. Private to the filesystem.
#pragma once

#include <cstdio>

#include "filesystem/fs.h"
#include "filesystem/pak.h"

inline constexpr int FS_OSPATH_SIZE = 3073;       // one OS path buffer
inline constexpr int FS_PATH_TAIL_SIZE = 2049;    // the /{game}/{name} tail
inline constexpr int FS_MAX_PURE = 1024;          // server's pure list
inline constexpr int FS_MAX_PURE_LOADED = 20480;  // pure checksums of loaded paks

// One record per handle, all zero while free.
struct fsOpenFile_t {
  FILE *file;             // a plain file
  zipArchive_t *archive;  // the archive record a pak entry is read through
  int privateArchive;     // the handle owns archive
  int syncWrites;         // flush after every write
  int inPak;
  int64_t entryPos;  // central-directory position, to rewind the entry
  int entryLength;   // uncompressed length of the entry
  char name[256];
  fsOwner_t owner;
  int pakIndex;  // load index of the pak, -1 otherwise
  fsPak_t *pak;
  int pipePid;  // the program a pipe handle writes to, 0 otherwise
};

enum fsDirPolicy_t : int { FS_DIR_PLAIN = 0, FS_DIR_PK3DIR = 1, FS_DIR_PK3DIR_OFF = 2 };

// A file of a directory search path lives at {path}/{gamedir}/{name}.
struct fsDirectory_t {
  char *path;
  char *gamedir;
};

struct fsSearchPath_t {
  fsSearchPath_t *next;
  fsPak_t *pack;       // a pak, or
  fsDirectory_t *dir;  // a directory
  fsDirPolicy_t policy;
};

struct fsState_t {
  fsOpenFile_t handles[FS_MAX_HANDLES];
  fsSearchPath_t *searchPaths;  // NULL while not started
  int dirCount;                 // plain game directories
  int pk3dirCount;
  int pakCount;   // the next load index
  int fileCount;  // indexed files of all loaded paks
  int checksumFeed;
  char lastGoodBasePath[1024];
  char lastGoodGame[1024];
  int reverted;
  int reordered;  // the list follows the server's pure order
  // The server's pure list; a count of 0 means no pure rules.
  int pureCount;
  int pureChecksums[FS_MAX_PURE];
  char *pureNames[FS_MAX_PURE];  // zone strings received with the pure list
  int pureNameCount;
  int savedPureCount;
  // The server's referenced paks.
  int referencedCount;
  int referencedChecksums[FS_MAX_PURE];
  char *referencedNames[FS_MAX_PURE];
  // Pure checksums of the loaded paks in list order.
  int loadedPureCount;
  int loadedPure[FS_MAX_PURE_LOADED];
  int openLoads;  // FS_ReadFile buffers not yet freed
  char osPaths[2][FS_OSPATH_SIZE];
  int osPathToggle;
  fsListFilter_t listFilter;
};
extern fsState_t fs;

// Fatal "Filesystem call made without initialization" before start-up.
void FS_CheckStarted();
// The record of an open handle, or NULL for a handle outside 1..63 or free.
fsOpenFile_t *FS_OpenRecord(fsHandle_t handle);
// The lowest free handle (its record reset, fs_lastPakNumber -1); the drop
// error "FS_HandleForFile: none free" when the table is full. The record
// stays free until the caller stores a stream in it.
fsHandle_t FS_HandleForFile();
// Closes what an open record holds and clears it (no started check); a
// pipe's program is waited for.
void FS_CloseRecord(fsOpenFile_t *rec);
// Closes a pipe record's stream and waits for its program.
void FS_ClosePipeRecord(fsOpenFile_t *rec);
// Creates every directory along an OS path (errors ignored; the open that
// follows tells).
void FS_CreateDirectoriesFor(const char *osPath);
// Stores an opened plain file in a handle from FS_HandleForFile.
void FS_AttachPlainFile(fsHandle_t handle, FILE *file, const char *name);
// The length of an open stdio stream (seek to the end and back); -1 when it
// does not fit an int (an int length up to INT_MAX).
int64_t FS_StreamLength(FILE *file);

// A rename across file systems: copies, and removes the source only when the
// copy was written; 1 on success.
int FS_MoveByCopy(const char *fromOSPath, const char *toOSPath);

// Whether a pure list is in force and holds the pak's checksum (true when no
// pure list is in force).
bool FS_PakAllowedByPure(const fsPak_t *pak);
// Applies the server's pure order to the search list (start-up step).
void FS_ApplyPureOrder();
// Sorts names case-insensitively with '\\' and ':' read as '/'.
void FS_SortPathList(char **list, int count);

// Registers / removes the inspection commands (path, dir, fdir, touchFile,
// lsof, which).
void FS_RegisterCommands();
void FS_RemoveCommands();
// Frees the names stored with the pure and referenced lists and empties
// both lists.
void FS_FreeServerLists();

// Forgets everything (handles closed, search list freed, pak cache emptied,
// the last good directories and the pure lists cleared); for tests.
void FS_ResetForTests();
