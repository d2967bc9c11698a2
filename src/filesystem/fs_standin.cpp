// Stand-in filesystem: loose files under the base and home directories'
// game folders, until the search list and archives exist.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"
#include "filesystem/fs.h"
#include "platform/platform.h"

namespace {

// Serves loose files through a small table of C streams, where a handle is an index and 0 means no
// file. Reads try the current game's folder and then the base game's, under the home and base
// directories, while writes go to the home directory's game folder. FS_ReadFile first asks the
// journal, then loads the whole file into temporary hunk memory; openLoads counts the buffers
// until FS_FreeFile returns them.
constexpr int kMaxHandles = 64;
FILE *handles[kMaxHandles];
bool started;
int openLoads;

bool SafeName(const char *name) {
  // Two dots are refused anywhere in the name, so "a..b" fails as well as "../a".
  return name && *name && !strstr(name, "..") && !strstr(name, "::");
}

std::string HomeGamePath(const char *name) {
  return std::string(Cvar_StringValue("fs_homepath")) + "/" + Cvar_StringValue("fs_game") + "/" +
         name;
}

// Takes over the stream: when slots 1 to 63 are all in use it is closed before the error is
// raised, since the caller no longer tracks it.
fsHandle_t AllocHandle(FILE *f) {
  for (int i = 1; i < kMaxHandles; i++) {
    if (!handles[i]) {
      handles[i] = f;
      return i;
    }
  }
  fclose(f);
  Com_Raise(ERROR_DROP, "FS_HandleForFile: none free");
}

FILE *OpenAlongPath(const char *name) {
  if (!SafeName(name)) return nullptr;
  const char *roots[] = {"fs_homepath", "fs_basepath"};
  const char *games[] = {Cvar_StringValue("fs_game"), "rodave3"};
  // The game is the outer loop, so a file of the current game in either root beats the base game's
  // copy in the home directory.
  for (const char *game : games) {
    for (const char *root : roots) {
      std::string path = std::string(Cvar_StringValue(root)) + "/" + game + "/" + name;
      if (FILE *f = Sys_OpenFile(path.c_str(), "rb")) return f;
    }
  }
  return nullptr;
}

fsHandle_t OpenHome(const char *name, const char *mode) {
  if (!SafeName(name)) return 0;
  std::string dir = std::string(Cvar_StringValue("fs_homepath")) + "/" + Cvar_StringValue("fs_game");
  // The home directory is created before the game folder inside it.
  Sys_MakeDirectory(Cvar_StringValue("fs_homepath"));
  Sys_MakeDirectory(dir.c_str());
  FILE *f = Sys_OpenFile(HomeGamePath(name).c_str(), mode);
  return f ? AllocHandle(f) : 0;
}

}  // namespace

void FS_InitialStartup() {
  Com_ApplyStartupSets("fs_basepath");
  Com_ApplyStartupSets("fs_homepath");
  // Registered before fs_homepath, which takes its value as the default when the platform reports
  // no user directory.
  Cvar_Get("fs_basepath", Sys_InstallDirectory(), CVAR_WRITEPROTECT | CVAR_GUARDED | CVAR_HIDDEN_VALUE);
  const char *home = Sys_UserDataDirectory();
  Cvar_Get("fs_homepath", *home ? home : Cvar_StringValue("fs_basepath"),
           CVAR_WRITEPROTECT | CVAR_GUARDED | CVAR_HIDDEN_VALUE);
  started = true;
}

// There is no search list to rebuild; each open looks at the directories afresh.
void FS_Reinitialize(int) {}
void FS_TearDown(int closeHandles) {
  if (closeHandles) {
    // FS_Close ignores free slots, so the whole table can be walked without checks.
    for (int i = 1; i < kMaxHandles; i++) FS_Close(i);
  }
}
int FS_IsStarted() { return started; }

int FS_ReadFile(const char *name, void **buffer) {
  if (buffer) *buffer = nullptr;
  // Configuration reads come from the journal while it replays.
  int journaled;
  if (Com_JournalReplayFile(name, buffer, &journaled)) {
    // A replayed buffer is released through FS_FreeFile like a loaded one, so it has to be counted
    // too.
    if (buffer && *buffer) openLoads++;
    return journaled;
  }
  FILE *f = OpenAlongPath(name);
  if (!f) {
    Com_JournalRecordFile(name, nullptr, -1);
    return -1;
  }
  fseek(f, 0, SEEK_END);
  long len = ftell(f);
  fseek(f, 0, SEEK_SET);
  // Without a buffer this is a size query: nothing is loaded and openLoads stays as it was.
  if (!buffer) {
    fclose(f);
    Com_JournalRecordFile(name, nullptr, (int)len);
    return (int)len;
  }
  // The extra byte holds a terminator, so text can be parsed in place. The result is the number of
  // bytes really read.
  char *data = (char *)Hunk_AllocateTempMemory((int)len + 1);
  size_t got = fread(data, 1, (size_t)len, f);
  fclose(f);
  data[got] = 0;
  *buffer = data;
  openLoads++;
  Com_JournalRecordFile(name, data, (int)got);
  return (int)got;
}

void FS_FreeFile(void *buffer) {
  if (!buffer) return;
  openLoads--;
  Hunk_FreeTempMemory(buffer);
}

int FS_OpenLoadCount() { return openLoads; }
void FS_SuspendPure() {}
void FS_ResumePure() {}

int FS_FOpenFileRead(const char *name, fsHandle_t *handle, int) {
  FILE *f = OpenAlongPath(name);
  if (!f) {
    if (handle) *handle = 0;
    return -1;
  }
  fseek(f, 0, SEEK_END);
  int len = (int)ftell(f);
  fseek(f, 0, SEEK_SET);
  // A null handle asks for the length alone, so no slot is used.
  if (!handle) {
    fclose(f);
    return len;
  }
  *handle = AllocHandle(f);
  return len;
}

int FS_SV_FOpenFileRead(const char *name, fsHandle_t *handle) {
  if (!handle) return -1;
  *handle = 0;
  if (!SafeName(name)) return -1;
  // The name carries its own game folder, such as "velmo/server.cfg", so just the two roots are
  // tried and fs_game is ignored.
  for (const char *root : {"fs_homepath", "fs_basepath"}) {
    std::string path = std::string(Cvar_StringValue(root)) + "/" + name;
    if (FILE *f = Sys_OpenFile(path.c_str(), "rb")) {
      fseek(f, 0, SEEK_END);
      int len = (int)ftell(f);
      fseek(f, 0, SEEK_SET);
      *handle = AllocHandle(f);
      return len;
    }
  }
  return -1;
}

fsHandle_t FS_FOpenFileWrite(const char *name) { return OpenHome(name, "wb"); }
fsHandle_t FS_FOpenFileAppend(const char *name) { return OpenHome(name, "ab"); }

int FS_Read(void *buffer, int length, fsHandle_t h) {
  // A bad handle reads as end of file here, whereas FS_Write raises an error for it.
  if (h <= 0 || h >= kMaxHandles || !handles[h] || length <= 0) return 0;
  return (int)fread(buffer, 1, (size_t)length, handles[h]);
}

int FS_Write(const void *buffer, int length, fsHandle_t h) {
  if (h <= 0 || h >= kMaxHandles || !handles[h]) Com_Raise(ERROR_DROP, "FS_Write: null handle");
  // A partial write is reported as 0, not as the bytes that got out.
  return fwrite(buffer, 1, (size_t)length, handles[h]) == (size_t)length ? length : 0;
}

void FS_Close(fsHandle_t h) {
  if (h <= 0 || h >= kMaxHandles || !handles[h]) return;
  fclose(handles[h]);
  // Clearing the slot frees it for reuse and makes a second close harmless.
  handles[h] = nullptr;
}

void FS_SetHandleUnbuffered(fsHandle_t h) {
  // The C library expects setvbuf before any other operation on the stream, so call this right
  // after opening.
  if (h > 0 && h < kMaxHandles && handles[h]) setvbuf(handles[h], nullptr, _IONBF, 0);
}

void FS_FlushHandle(fsHandle_t h) {
  if (h > 0 && h < kMaxHandles && handles[h]) fflush(handles[h]);
}

void FS_SetServerPureList(const char *, const char *) {}

// The copy is zone memory and belongs to the caller, who releases it with Z_Free.
char *FS_DupString(const char *text) {
  size_t len = strlen(text);
  char *copy = (char *)Z_Malloc((int)len + 1);
  memcpy(copy, text, len + 1);
  return copy;
}
