// File handles, OS paths and the host files the filesystem touches directly:
// writing below the home directory, reading home and base files, renaming,
// copying and removing.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "filesystem/fs_local.h"
#include "platform/platform.h"

// Open files live in the fixed table fs.handles. An opener builds an OS path with FS_JoinOSPath,
// finds a free record through FS_HandleForFile, opens the stream and only then claims the record
// with FS_AttachPlainFile. Reading, seeking, telling and closing branch on inPak to reach the
// archive code or stdio, while writing needs a plain stream. Closing zeroes the record, which
// makes it free again. Built paths share two buffers used in turn, so no more than two may be held
// at a time.
fsState_t fs;
int fs_lastPakNumber = -1;
char fs_gamedir[1024];

namespace {

bool Debugging() { return Cvar_IntegerValue("fs_debug") != 0; }

const char *HomePath() { return Cvar_StringValue("fs_homepath"); }

// The stdio stream of a plain file handle; drop errors for anything else.
FILE *FileForHandle(fsHandle_t handle) {
  // The range is tested before the table is indexed, and 0 is refused because it means "no
  // handle".
  if (handle <= 0 || handle >= FS_MAX_HANDLES)
    Com_Raise(ERROR_DROP, "FS_FileForHandle: out of range");
  const fsOpenFile_t &rec = fs.handles[handle];
  if (rec.inPak) Com_Raise(ERROR_DROP, "FS_FileForHandle: can't get FILE on zip file");
  if (!rec.file) Com_Raise(ERROR_DROP, "FS_FileForHandle: NULL");
  return rec.file;
}

// Fatal when a file of a protected extension would be touched.
void GuardExtension(const char *operation, const char *osPath, int allowPak) {
  const char *extension = nullptr;
  if (!FS_ExtensionPermitted(osPath, allowPak, &extension)) {
    Com_Raise(ERROR_FATAL, "%s: Not allowed to manipulate '%s' due to %s extension", operation,
              osPath, extension);
  }
}

FILE *OpenCreatingDirectories(const char *osPath, const char *mode) {
  // Directories are made only after a first open has failed, so the usual case costs one call. The
  // second result is final, NULL included.
  if (FILE *f = Sys_OpenFile(osPath, mode)) return f;
  FS_CreateDirectoriesFor(osPath);
  return Sys_OpenFile(osPath, mode);
}

// The writers' common steps; name is the caller's part of osPath.
fsHandle_t OpenForWriting(const char *operation, const char *name, const char *osPath,
                          const char *mode, int allowPak) {
  if (Debugging()) Com_Print("%s: %s\n", operation, osPath);
  // Only the caller's part is tested, so a home path that itself holds ".." does not block
  // writing.
  if (FS_HasRelativeComponent(name)) {
    Com_Print("WARNING: refusing to create relative path \"%s\"\n", osPath);
    return 0;
  }
  GuardExtension(operation, osPath, allowPak);
  // The record is not claimed until FS_AttachPlainFile stores the stream, so the failure return
  // below has nothing to give back.
  fsHandle_t handle = FS_HandleForFile();
  if (!strcmp(operation, "FS_SV_FOpenFileWrite")) Com_DevPrint("writing to: %s\n", osPath);
  FILE *f = OpenCreatingDirectories(osPath, mode);
  if (!f) return 0;
  FS_AttachPlainFile(handle, f, name);
  return handle;
}

// Opens an OS path for reading into a handle; the length, or -1 and 0.
int OpenForReading(const char *osPath, const char *name, fsHandle_t *handleOut) {
  fsHandle_t handle = FS_HandleForFile();
  FILE *f = Sys_OpenFile(osPath, "rb");
  // The failure paths leave handleOut alone, so callers must set it to 0 beforehand.
  // FS_SV_FOpenFileRead relies on that to tell whether a root had the file.
  if (!f) return -1;
  int64_t length = FS_StreamLength(f);
  if (length < 0) {
    fclose(f);
    return -1;
  }
  FS_AttachPlainFile(handle, f, name);
  *handleOut = handle;
  return (int)length;
}

bool OpensForReading(const char *osPath) {
  FILE *f = Sys_OpenFile(osPath, "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

// A path relative to fs_homepath: {home}/{name}, an empty name standing for
// fs_gamedir.
const char *HomeRelativePath(const char *root, const char *name) {
  // The name travels in the game slot: "/home/u" and "mod/a.pk3" give "/home/u/mod/a.pk3", with no
  // game directory put in between.
  return FS_JoinOSPath(root, name, nullptr);
}

// Renames osFrom to osTo. The system's rename replaces the target atomically;
// only across file systems is the file copied, and the source is removed
// only when the copy was written.
int RenameOSPaths(const char *osFrom, const char *osTo) {
  if (rename(osFrom, osTo) == 0) return 1;
  // errno is read straight after rename, before another call can change it. EXDEV is the error for
  // two different file systems; other errors end here with both files left as they were.
  return errno == EXDEV ? FS_MoveByCopy(osFrom, osTo) : 0;
}

}  // namespace

// ---- Names and OS paths ----

const char *FS_JoinOSPath(const char *base, const char *game, const char *name) {
  if (!game || !*game) game = fs_gamedir;
  char tail[FS_PATH_TAIL_SIZE];
  if (name) {
    snprintf(tail, sizeof(tail), "/%s/%s", game, name);
  } else {
    snprintf(tail, sizeof(tail), "/%s", game);
  }
  // Only the tail is converted; base keeps its separators as the caller gave them.
  for (char *p = tail; *p; p++) {
    if (*p == '\\') *p = '/';
  }
  // Flips between 0 and 1, which lets FS_Rename hold its source and target paths together. A third
  // call overwrites the first result.
  fs.osPathToggle ^= 1;
  char *out = fs.osPaths[fs.osPathToggle];
  snprintf(out, FS_OSPATH_SIZE, "%s%s", base ? base : "", tail);
  return out;
}

int FS_ExtensionPermitted(const char *name, int allowPak, const char **extensionOut) {
  static const char *const kProtected[] = {"dll", "exe", "so", "dylib", "ovm"};
  const char *dot = strrchr(name, '.');
  // A name without a dot has no extension and is allowed.
  if (!dot) return 1;
  const char *extension = dot + 1;
  bool refused = !allowPak && !Orv_stricmp(extension, "pk3");
  for (const char *p : kProtected) refused = refused || !Orv_stricmp(extension, p);
  // Catches a library with a one-digit version. In "libx.so.1" the last dot precedes "1" and the
  // three characters before it are ".so", so extension is moved back to "so.1" for the message.
  // The length test keeps dot - 3 inside the string.
  if (!refused && dot - name >= 3 && extension[0] >= '0' && extension[0] <= '9' && !extension[1] &&
      !Orv_stricmpn(dot - 3, ".so", 3)) {
    extension = dot - 2;
    refused = true;
  }
  if (!refused) return 1;
  if (extensionOut) *extensionOut = extension;
  return 0;
}

int FS_PathsDiffer(const char *a, const char *b) { return !FS_PakNamesMatch(a, b); }

int FS_CutSuffix(char *string, const char *suffix) {
  if (!Com_HasSuffix(string, suffix)) return 0;
  string[strlen(string) - strlen(suffix)] = 0;
  return 1;
}

bool FS_HasRelativeComponent(const char *name) {
  if (strstr(name, "../") || strstr(name, "..\\") || strstr(name, "::")) return true;
  size_t n = strlen(name);
  // Finds a closing ".." that has no slash after it: "maps/.." and ".." are caught, "maps/a.." is
  // not. Testing n == 2 first keeps name[n - 3] from reading before the string.
  return n >= 2 && name[n - 1] == '.' && name[n - 2] == '.' &&
         (n == 2 || name[n - 3] == '/' || name[n - 3] == '\\');
}

void FS_CreateDirectoriesFor(const char *osPath) {
  char copy[FS_OSPATH_SIZE];
  Orv_strncpyz(copy, osPath, sizeof(copy));
  for (char *p = copy; *p; p++) {
    if (*p == '\\') *p = '/';
  }
  // Starts behind the first character so that a leading '/' does not yield an empty name.
  // "/h/mod/a.cfg" makes "/h" and then "/h/mod"; the last component is taken as the file and not
  // created. Results are ignored, since the open that follows shows whether the path is usable.
  for (char *p = copy + 1; *p; p++) {
    if (*p != '/') continue;
    *p = 0;
    Sys_MakeDirectory(copy);
    *p = '/';
  }
}

// ---- The handle table ----

void FS_CheckStarted() {
  // A non-empty search list is the sole sign that the filesystem is running.
  if (!fs.searchPaths) Com_Raise(ERROR_FATAL, "Filesystem call made without initialization");
}

int FS_IsStarted() { return fs.searchPaths != nullptr; }

// Accepts any integer and answers NULL for one out of range or not open, so callers need no check
// of their own. A record counts as open while it has a stream or an archive.
fsOpenFile_t *FS_OpenRecord(fsHandle_t handle) {
  if (handle <= 0 || handle >= FS_MAX_HANDLES) return nullptr;
  fsOpenFile_t *rec = &fs.handles[handle];
  return (rec->file || rec->archive) ? rec : nullptr;
}

// Returns the lowest free handle, cleared, without reserving it: until a stream or archive is
// stored, another call returns the same one. When all 63 are taken it raises a drop error instead
// of returning 0.
fsHandle_t FS_HandleForFile() {
  for (fsHandle_t h = 1; h < FS_MAX_HANDLES; h++) {
    fsOpenFile_t &rec = fs.handles[h];
    if (rec.file || rec.archive) continue;
    memset(&rec, 0, sizeof(rec));
    rec.pakIndex = -1;
    // Forgets the pak of the previous open, so a plain file opened next is not taken for part of
    // it.
    fs_lastPakNumber = -1;
    return h;
  }
  Com_Raise(ERROR_DROP, "FS_HandleForFile: none free");
}

// Expects a record fresh from FS_HandleForFile, whose pakIndex of -1 it leaves in place. Write
// flushing starts switched off, so a caller that wants it must set syncWrites afterwards.
void FS_AttachPlainFile(fsHandle_t handle, FILE *file, const char *name) {
  fsOpenFile_t &rec = fs.handles[handle];
  rec.file = file;
  Orv_strncpyz(rec.name, name, sizeof(rec.name));
  rec.syncWrites = 0;
  rec.inPak = 0;
}

int64_t FS_StreamLength(FILE *file) {
  long here = ftell(file);
  fseek(file, 0, SEEK_END);
  long length = ftell(file);
  // Puts the position back so that asking the length does not disturb a reader; if the position
  // was unknown, the stream goes to its start.
  fseek(file, here < 0 ? 0 : here, SEEK_SET);
  // Lengths are passed on as int, so a file above INT_MAX bytes counts as a failure and not as a
  // wrapped number.
  return (length < 0 || length > INT_MAX) ? -1 : (int64_t)length;
}

// ---- Openers of host files ----

fsHandle_t FS_FOpenFileWrite(const char *name) {
  FS_CheckStarted();
  if (!name || !*name) return 0;
  const char *osPath = FS_JoinOSPath(HomePath(), fs_gamedir, name);
  return OpenForWriting("FS_FOpenFileWrite", name, osPath, "wb", 0);
}

fsHandle_t FS_FOpenFileAppend(const char *name) {
  FS_CheckStarted();
  if (!name || !*name) return 0;
  const char *osPath = FS_JoinOSPath(HomePath(), fs_gamedir, name);
  return OpenForWriting("FS_FOpenFileAppend", name, osPath, "ab", 0);
}

fsHandle_t FS_SV_FOpenFileWrite(const char *name) {
  FS_CheckStarted();
  if (!name || !*name) return 0;
  const char *osPath = HomeRelativePath(HomePath(), name);
  // The last argument lets pk3 names through, which the game-directory writers above refuse.
  return OpenForWriting("FS_SV_FOpenFileWrite", name, osPath, "wb", 1);
}

int FS_SV_FOpenFileRead(const char *name, fsHandle_t *handle) {
  FS_CheckStarted();
  if (!handle) return -1;
  *handle = 0;
  if (!name || FS_HasRelativeComponent(name)) return -1;
  const char *home = HomePath(), *base = Cvar_StringValue("fs_basepath");
  const char *steam = Cvar_StringValue("fs_steampath");
  struct Root {
    const char *path, *label;
    bool tried;
  } roots[] = {{home, "fs_homepath", true},
               {base, "fs_basepath", Orv_stricmp(home, base) != 0},
               {steam, "fs_steampath", *steam != 0}};
  for (const Root &root : roots) {
    if (!root.tried) continue;
    const char *osPath = HomeRelativePath(root.path, name);
    if (Debugging()) Com_Print("FS_SV_FOpenFileRead (%s): %s\n", root.label, osPath);
    int length = OpenForReading(osPath, name, handle);
    // The handle decides, not the length, so an empty file ends the search with length 0.
    if (*handle) return length;
  }
  return -1;
}

int FS_Home_FOpenFileRead(const char *name, fsHandle_t *handle) {
  FS_CheckStarted();
  if (!handle) return -1;
  *handle = 0;
  if (!name || FS_HasRelativeComponent(name)) return -1;
  const char *osPath = FS_JoinOSPath(HomePath(), fs_gamedir, name);
  if (Debugging()) Com_Print("%s: %s\n", "FS_Home_FOpenFileRead", osPath);
  return OpenForReading(osPath, name, handle);
}

int FS_HomeFileExists(const char *name) {
  if (!name || FS_HasRelativeComponent(name)) return 0;
  return OpensForReading(FS_JoinOSPath(HomePath(), fs_gamedir, name));
}

int FS_SV_HasFile(const char *name) {
  if (!name || FS_HasRelativeComponent(name)) return 0;
  const char *home = HomePath(), *base = Cvar_StringValue("fs_basepath");
  if (OpensForReading(HomeRelativePath(home, name))) return 1;
  return Orv_stricmp(home, base) && OpensForReading(HomeRelativePath(base, name));
}

// ---- Working on handles ----

int FS_Read(void *buffer, int length, fsHandle_t handle) {
  FS_CheckStarted();
  fsOpenFile_t *rec = FS_OpenRecord(handle);
  // A closed handle and a length of zero or less both read nothing, without raising an error.
  if (!rec || length <= 0) return 0;
  if (rec->inPak) return FS_PakReadEntry(rec->archive, buffer, length);
  byte *out = (byte *)buffer;
  int remaining = length;
  bool emptyBefore = false;
  while (remaining > 0) {
    size_t got = fread(out, 1, (size_t)remaining, rec->file);
    if (got == 0) {
      // One empty read is retried and the second ends the loop with a short count. Asking 10 bytes
      // of a file with 4 left gets 4, then 0 twice, and returns 10 - 6 = 4.
      if (emptyBefore) return length - remaining;
      emptyBefore = true;
    }
    out += got;
    remaining -= (int)got;
  }
  return length;
}

int FS_Write(const void *buffer, int length, fsHandle_t handle) {
  FS_CheckStarted();
  FILE *f = FileForHandle(handle);
  const byte *in = (const byte *)buffer;
  int remaining = length;
  bool emptyBefore = false;
  while (remaining > 0) {
    size_t put = fwrite(in, 1, (size_t)remaining, f);
    if (put == 0) {
      // A second write without progress gives up and answers 0, even if earlier rounds have
      // already put some bytes in the file.
      if (emptyBefore) {
        Com_Print("FS_Write: 0 bytes written\n");
        return 0;
      }
      emptyBefore = true;
    }
    in += put;
    remaining -= (int)put;
  }
  // Handles with syncWrites set reach the system after each call instead of waiting in the stdio
  // buffer.
  if (fs.handles[handle].syncWrites) fflush(f);
  return length;
}

int FS_WriteFormatted(fsHandle_t handle, const char *fmt, ...) {
  char text[8192];
  va_list args;
  va_start(args, fmt);
  // Longer text is cut to fit and still terminated, so the strlen below counts what is really
  // there.
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  return FS_Write(text, (int)strlen(text), handle);
}

int FS_Seek(fsHandle_t handle, int offset, fsOrigin_t origin) {
  FS_CheckStarted();
  if (handle <= 0 || handle >= FS_MAX_HANDLES)
    Com_Raise(ERROR_DROP, "FS_FileForHandle: out of range");
  fsOpenFile_t &rec = fs.handles[handle];
  // Pak entries are sought by the archive code, which gets the entry's start and length from the
  // record. A closed handle falls through to FileForHandle, which raises the drop error.
  if (rec.inPak && rec.archive) {
    // A pak entry answers the offset as passed (modules see this value).
    return FS_PakSeekEntry(rec.archive, rec.entryPos, rec.entryLength, offset, origin);
  }
  FILE *f = FileForHandle(handle);
  // Indexed by fsOrigin_t, so the order must follow its values 0, 1 and 2. The unsigned cast below
  // makes a negative origin fail the same test as one that is too large.
  static const int kOrigins[] = {SEEK_CUR, SEEK_END, SEEK_SET};
  if ((unsigned)origin >= 3) Com_Raise(ERROR_FATAL, "Bad origin in FS_Seek");
  return fseek(f, offset, kOrigins[origin]);
}

int FS_TellHandle(fsHandle_t handle) {
  fsOpenFile_t *rec = FS_OpenRecord(handle);
  // A handle that is not open goes on to FileForHandle and raises its drop error.
  if (rec && rec->inPak) return FS_PakTellEntry(rec->archive);
  return (int)ftell(FileForHandle(handle));
}

int FS_HandleFileLength(fsHandle_t handle) { return (int)FS_StreamLength(FileForHandle(handle)); }

int FS_HandlePakIndex(fsHandle_t handle) {
  fsOpenFile_t *rec = FS_OpenRecord(handle);
  // Plain files answer -1 as well, so this value alone does not tell whether the handle is open.
  return rec ? rec->pakIndex : -1;
}

void FS_Close(fsHandle_t handle) {
  FS_CheckStarted();
  if (fsOpenFile_t *rec = FS_OpenRecord(handle)) FS_CloseRecord(rec);
}

int FS_CloseChecked(fsHandle_t handle) {
  FS_CheckStarted();
  fsOpenFile_t *rec = FS_OpenRecord(handle);
  if (!rec) return 0;
  // Nothing is written through a pak entry, so closing one counts as success.
  if (rec->inPak) {
    FS_CloseRecord(rec);
    return 1;
  }
  // The stream's error mark is sticky, so it tells of every earlier write.
  bool ok = !ferror(rec->file) && fflush(rec->file) == 0;
  // fclose stands first so that it runs even after an earlier failure; with ok in front, the short
  // circuit would leave the stream open.
  ok = fclose(rec->file) == 0 && ok;
  memset(rec, 0, sizeof(*rec));
  return ok;
}

// Picks the closer by what the record holds. The pak test comes first because an entry has no
// stream for fclose, and a pipe needs its own closer because its program must be waited for.
void FS_CloseRecord(fsOpenFile_t *rec) {
  if (rec->inPak) {
    FS_PakCloseEntry(rec->pak, rec->archive, rec->privateArchive);
  } else if (rec->pipePid) {
    FS_ClosePipeRecord(rec);
  } else {
    fclose(rec->file);
  }
  memset(rec, 0, sizeof(*rec));
}

void FS_SetHandleUnbuffered(fsHandle_t handle) {
  // C allows setvbuf only before other operations on the stream, so call this right after opening
  // a file for writing.
  setvbuf(FileForHandle(handle), nullptr, _IONBF, 0);
}

void FS_FlushHandle(fsHandle_t handle) { fflush(FileForHandle(handle)); }

// ---- Host-file operations ----

int FS_Remove(const char *osPath) {
  // The flag admits pk3 files, which FS_SV_Remove needs for downloads. FS_HomeRemove passes 0 and
  // refuses them.
  GuardExtension("FS_Remove", osPath, 1);
  return remove(osPath);
}

int FS_HomeRemove(const char *name) {
  if (!name || FS_HasRelativeComponent(name)) return -1;
  const char *osPath = FS_JoinOSPath(HomePath(), fs_gamedir, name);
  GuardExtension("FS_HomeRemove", osPath, 0);
  return remove(osPath);
}

int FS_Rename(const char *from, const char *to) {
  FS_CheckStarted();
  // Both names are checked before a path is built, so a refusal leaves source and target
  // untouched.
  if (FS_HasRelativeComponent(from) || FS_HasRelativeComponent(to)) return 0;
  const char *osFrom = FS_JoinOSPath(HomePath(), fs_gamedir, from);
  const char *osTo = FS_JoinOSPath(HomePath(), fs_gamedir, to);
  if (Debugging()) Com_Print("FS_Rename: %s --> %s\n", osFrom, osTo);
  return RenameOSPaths(osFrom, osTo);
}

int FS_SV_Rename(const char *from, const char *to) {
  FS_CheckStarted();
  if (FS_HasRelativeComponent(from) || FS_HasRelativeComponent(to)) return 0;
  const char *osFrom = HomeRelativePath(HomePath(), from);
  const char *osTo = HomeRelativePath(HomePath(), to);
  if (Debugging()) Com_Print("FS_SV_Rename: %s --> %s\n", osFrom, osTo);
  return RenameOSPaths(osFrom, osTo);
}

int FS_SV_Remove(const char *name) {
  if (!name || !*name || FS_HasRelativeComponent(name)) return -1;
  return FS_Remove(HomeRelativePath(HomePath(), name));
}

int FS_Copyfiles(const char *fromOSPath, const char *toOSPath) {
  Com_Print("copy %s to %s\n", fromOSPath, toOSPath);
  // Answering 0 tells FS_MoveByCopy that nothing was copied, so the source stays.
  if (strstr(fromOSPath, "journal.dat") || strstr(fromOSPath, "journaldata.dat")) {
    Com_Print("Ignoring journal files\n");
    return 0;
  }
  if (FS_HasRelativeComponent(toOSPath)) {
    Com_Print("WARNING: refusing to create relative path \"%s\"\n", toOSPath);
    return 0;
  }
  if (FS_HasRelativeComponent(fromOSPath)) return 0;
  FILE *in = Sys_OpenFile(fromOSPath, "rb");
  if (!in) return 0;
  fseek(in, 0, SEEK_END);
  long length = ftell(in);
  fseek(in, 0, SEEK_SET);
  // An empty file still asks for one byte, because malloc(0) may return NULL and would look like a
  // lack of memory.
  void *data = length >= 0 ? malloc(length ? (size_t)length : 1) : nullptr;
  if (!data) {
    fclose(in);
    Com_Raise(ERROR_FATAL, "Memory alloc error in FS_Copyfiles()\n");
  }
  // The whole source is in memory before the target is opened, so a failed read cannot truncate an
  // existing target.
  size_t got = fread(data, 1, (size_t)length, in);
  fclose(in);
  if (got != (size_t)length) {
    free(data);
    Com_Raise(ERROR_FATAL, "Short read in FS_Copyfiles()\n");
  }
  FILE *out = OpenCreatingDirectories(toOSPath, "wb");
  if (!out) {
    free(data);
    return 0;
  }
  size_t put = fwrite(data, 1, (size_t)length, out);
  free(data);
  int closed = fclose(out);
  if (put != (size_t)length) Com_Raise(ERROR_FATAL, "Short write in FS_Copyfiles()\n");
  // Buffered bytes may fail only at the close, so its result decides whether the copy counts.
  return closed == 0;
}

int FS_MoveByCopy(const char *fromOSPath, const char *toOSPath) {
  // The source goes only after a complete copy. The result of its removal is not looked at: if it
  // stays, the move still answers 1, with the file in both places.
  if (!FS_Copyfiles(fromOSPath, toOSPath)) return 0;
  FS_Remove(fromOSPath);
  return 1;
}

int FS_TryMakeWritable(const char *name) {
  // Builds the same path as FS_FOpenFileWrite, so the caller can repeat that open with the same
  // name.
  return Sys_TryMakeWritableOS(FS_JoinOSPath(HomePath(), fs_gamedir, name));
}
