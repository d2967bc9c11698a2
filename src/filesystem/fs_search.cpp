// Looking names up along the search list, whole-file reads into temporary
// hunk memory, and the reference marks that reading leaves on paks.
#include <climits>
#include <cstring>

#include "core/core.h"
#include "filesystem/fs_local.h"
#include "platform/platform.h"

namespace {

// Where a name was found: a pak entry, or an open plain file.
struct Found {
  fsPak_t *pak = nullptr;
  const fsPakEntry_t *entry = nullptr;
  const fsDirectory_t *dir = nullptr;
  FILE *file = nullptr;
};

const char *SkipOneSlash(const char *name) {
  return (*name == '/' || *name == '\\') ? name + 1 : name;
}

// Walks the search list under the pure rules. A directory hit leaves its
// file open in the result.
Found Lookup(const char *name) {
  Found found;
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pack) {
      if (!FS_PakAllowedByPure(sp->pack)) continue;
      const fsPakEntry_t *entry = FS_PakFindEntry(sp->pack, name);
      if (!entry) continue;
      found.pak = sp->pack;
      found.entry = entry;
      return found;
    }
    if (sp->policy == FS_DIR_PK3DIR_OFF) continue;
    FILE *f = Sys_OpenFile(FS_JoinOSPath(sp->dir->path, sp->dir->gamedir, name), "rb");
    if (!f) continue;
    if (FS_StreamLength(f) < 0) {  // too large for an int length
      fclose(f);
      continue;
    }
    found.dir = sp->dir;
    found.file = f;
    return found;
  }
  return found;
}

void MarkReferenced(fsPak_t *pak, const char *storedName) {
  if (!(pak->referenced & FS_REF_CONTENT) && FS_CountsAsReference(storedName))
    pak->referenced |= FS_REF_CONTENT;
  if (!strcmp(storedName, "vm/cgame.ovm")) pak->referenced |= FS_REF_CGAME;
  if (!strcmp(storedName, "vm/ui.ovm")) pak->referenced |= FS_REF_UI;
}

int OpenPakFile(const Found &found, fsHandle_t *handleOut, int privateArchive) {
  fsPak_t *pak = found.pak;
  const fsPakEntry_t *entry = found.entry;
  MarkReferenced(pak, entry->name);
  // The handle is taken first so that a full table leaves nothing open.
  fsHandle_t handle = FS_HandleForFile();
  zipArchive_t *archive = FS_PakOpenEntry(pak, entry, privateArchive);
  if (!archive) return -1;
  fsOpenFile_t &rec = fs.handles[handle];
  rec.archive = archive;
  rec.privateArchive = privateArchive ? 1 : 0;
  rec.inPak = 1;
  Orv_strncpyz(rec.name, entry->name, sizeof(rec.name));
  rec.entryPos = entry->dirPos;
  rec.entryLength = (int)entry->length;
  rec.pakIndex = pak->loadIndex;
  rec.pak = pak;
  fs_lastPakNumber = pak->loadIndex;
  if (Cvar_IntegerValue("fs_debug"))
    Com_Print("FS_FOpenFileRead: %s (found in '%s')\n", entry->name, pak->path);
  *handleOut = handle;
  return (int)entry->length;
}

int OpenDirectoryFile(const Found &found, const char *name, fsHandle_t *handleOut) {
  int length = (int)FS_StreamLength(found.file);
  fsHandle_t handle;
  try {
    handle = FS_HandleForFile();
  } catch (...) {
    fclose(found.file);
    throw;
  }
  FS_AttachPlainFile(handle, found.file, name);
  if (Cvar_IntegerValue("fs_debug"))
    Com_Print("FS_FOpenFileRead: %s (found in '%s/%s')\n", name, found.dir->path,
              found.dir->gamedir);
  *handleOut = handle;
  return length;
}

bool HasExceptedExtension(const char *name) {
  static const char *const kNotContent[] = {"config", "shader", "shaderx", "mtr", "arena",
                                            "menu",   "bot",    "cfg",     "txt"};
  const char *dot = strrchr(name, '.');
  if (!dot) return false;
  for (const char *e : kNotContent) {
    if (!Orv_stricmp(dot + 1, e)) return true;
  }
  return false;
}

// The first pak (excluded ones left out, no pure rules) holding name.
fsPak_t *FirstHolder(const char *name, const fsPakEntry_t **entryOut) {
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (!sp->pack || sp->pack->excluded) continue;
    if (const fsPakEntry_t *entry = FS_PakFindEntry(sp->pack, name)) {
      if (entryOut) *entryOut = entry;
      return sp->pack;
    }
  }
  return nullptr;
}

}  // namespace

bool FS_PakAllowedByPure(const fsPak_t *pak) {
  if (fs.pureCount <= 0) return true;
  for (int i = 0; i < fs.pureCount; i++) {
    if (fs.pureChecksums[i] == pak->checksum) return true;
  }
  return false;
}

int FS_FOpenFileRead(const char *name, fsHandle_t *handleOut, int privateArchive) {
  FS_CheckStarted();
  if (!name) Com_Raise(ERROR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed\n");
  if (handleOut) *handleOut = 0;
  name = SkipOneSlash(name);
  if (FS_HasRelativeComponent(name)) return -1;
  Found found = Lookup(name);
  if (found.pak) {
    if (!handleOut) return (int)found.entry->length;
    return OpenPakFile(found, handleOut, privateArchive);
  }
  if (!found.file) return -1;
  if (!handleOut) {
    int length = (int)FS_StreamLength(found.file);
    fclose(found.file);
    return length;
  }
  return OpenDirectoryFile(found, name, handleOut);
}

int FS_CountsAsReference(const char *name) {
  if (HasExceptedExtension(name)) return 0;
  return Orv_stricmp(name, "vm/ozgame.ovm") && !strstr(name, "levelshots");
}

void FS_MarkFileReferenced(const char *name) {
  if (!name || FS_HasRelativeComponent(name)) return;
  const fsPakEntry_t *entry = nullptr;
  if (fsPak_t *pak = FirstHolder(name, &entry)) MarkReferenced(pak, entry->name);
}

int FS_LocateInPaks(const char *name, int *pureChecksumOut, char *pakNameOut) {
  FS_CheckStarted();
  if (!name) Com_Raise(ERROR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed");
  while (*name == '/' || *name == '\\') name++;
  if (FS_HasRelativeComponent(name)) return 0;
  fsPak_t *pak = FirstHolder(name, nullptr);
  if (!pak) return 0;
  if (pureChecksumOut) *pureChecksumOut = pak->pureChecksum;
  if (pakNameOut) Com_sprintf(pakNameOut, 1024, "%s/%s", pak->gameDir, pak->baseName);
  return 1;
}

// ---- Whole files ----

namespace {

// The whole file from the search list, or -1. The journal hears of every
// result.
int ReadFromSearchList(const char *name, void **bufferOut) {
  if (!bufferOut) {
    int length = FS_FOpenFileRead(name, nullptr, 0);
    Com_JournalRecordFile(name, nullptr, length);
    return length;
  }
  fsHandle_t handle;
  int length = FS_FOpenFileRead(name, &handle, 0);
  if (!handle) {
    Com_JournalRecordFile(name, nullptr, -1);
    return -1;
  }
  // length + 1 must not wrap.
  if (length < 0 || length >= INT_MAX) {
    FS_Close(handle);
    Com_Print("^3FS_ReadFile: %s is too large\n", name);
    return -1;
  }
  byte *data;
  try {
    data = (byte *)Hunk_AllocateTempMemory(length + 1);
  } catch (...) {  // a drop error: the hunk has no room
    FS_Close(handle);
    throw;
  }
  int got = FS_Read(data, length, handle);
  FS_Close(handle);
  if (got != length) {
    // A damaged archive entry: handing out the partial buffer would pass
    // garbage on as the file.
    Hunk_FreeTempMemory(data);
    Com_Print("^1FS_ReadFile: couldn't read %s\n", name);
    return -1;
  }
  fs.openLoads++;
  data[length] = 0;
  *bufferOut = data;
  Com_JournalRecordFile(name, data, length);
  return length;
}

}  // namespace

int FS_ReadFile(const char *name, void **bufferOut) {
  FS_CheckStarted();
  if (!name || !*name) Com_Raise(ERROR_FATAL, "FS_ReadFile with empty name");
  if (bufferOut) *bufferOut = nullptr;
  // Configuration reads come from the journal while it replays; the file
  // itself is not opened then.
  int journaled;
  if (Com_JournalReplayFile(name, bufferOut, &journaled)) {
    if (bufferOut && *bufferOut) fs.openLoads++;
    return journaled;
  }
  return ReadFromSearchList(name, bufferOut);
}

void FS_FreeFile(void *buffer) {
  FS_CheckStarted();
  if (!buffer) Com_Raise(ERROR_FATAL, "FS_FreeFile( NULL )");
  fs.openLoads--;
  Hunk_FreeTempMemory(buffer);
  if (fs.openLoads == 0) Hunk_DropTemp();
}

int FS_OpenLoadCount() { return fs.openLoads; }

void FS_WriteFile(const char *name, const void *buffer, int length) {
  FS_CheckStarted();
  if (!name || !buffer) Com_Raise(ERROR_FATAL, "FS_WriteFile: NULL parameter");
  fsHandle_t handle = FS_FOpenFileWrite(name);
  if (!handle) {
    Com_Print("Failed to open %s\n", name);
    return;
  }
  FS_Write(buffer, length, handle);
  FS_Close(handle);
}

void FS_SuspendPure() {
  fs.savedPureCount = fs.pureCount;
  fs.pureCount = 0;
}

void FS_ResumePure() { fs.pureCount = fs.savedPureCount; }
