// Files of the game modules, tagged with the module that opened them; the
// pipe to an external program; native module libraries in the game
// directories.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "core/core.h"
#include "filesystem/fs_local.h"
#include "platform/platform.h"

extern char **environ;

namespace {

// The open record of handle when owner opened it, else NULL.
fsOpenFile_t *OwnedRecord(fsHandle_t handle, fsOwner_t owner) {
  fsOpenFile_t *rec = FS_OpenRecord(handle);
  return (rec && rec->owner == owner) ? rec : nullptr;
}

bool Debugging() { return Cvar_IntegerValue("fs_debug") != 0; }

}  // namespace

// ---- Module files ----

int FSH_FOpenFile(const char *name, fsHandle_t *handleOut, int mode) {
  if (handleOut) *handleOut = 0;
  // A name the handle record cannot hold whole would be opened cut short.
  if (!name || !*name || strlen(name) >= sizeof(fsOpenFile_t::name)) return -1;
  fsHandle_t handle = 0;
  switch (mode) {
    case FS_READ:
      if (!handleOut) return FS_FOpenFileRead(name, nullptr, 1);
      {
        int length = FS_FOpenFileRead(name, &handle, 1);
        if (!handle) return -1;
        fs.handles[handle].syncWrites = 0;
        *handleOut = handle;
        return length;
      }
    case FS_WRITE:
    case FS_APPEND:
    case FS_APPEND_SYNC:
      if (!handleOut) return -1;
      handle = mode == FS_WRITE ? FS_FOpenFileWrite(name) : FS_FOpenFileAppend(name);
      if (!handle) return -1;
      fs.handles[handle].syncWrites = mode == FS_APPEND_SYNC;
      *handleOut = handle;
      return 0;
    default:
      Com_Raise(ERROR_FATAL, "FSH_FOpenFile: bad mode %i", mode);
  }
}

int FS_VM_Open(const char *name, fsHandle_t *handleOut, int mode, fsOwner_t owner) {
  // A module's bad mode stops the module, not the engine.
  if (mode < FS_READ || mode > FS_APPEND_SYNC) {
    if (handleOut) *handleOut = 0;
    Com_Raise(ERROR_DROP, "FSH_FOpenFile: bad mode %i", mode);
  }
  int result = FSH_FOpenFile(name, handleOut, mode);
  if (handleOut && *handleOut) fs.handles[*handleOut].owner = owner;
  return result;
}

int FS_VM_Read(void *buffer, int length, fsHandle_t handle, fsOwner_t owner) {
  if (!OwnedRecord(handle, owner) || length <= 0) return 0;
  return FS_Read(buffer, length, handle);
}

int FS_VM_Write(const void *buffer, int length, fsHandle_t handle, fsOwner_t owner) {
  if (!OwnedRecord(handle, owner) || length <= 0) return 0;
  return FS_Write(buffer, length, handle);
}

int FS_VM_Seek(fsHandle_t handle, int offset, int origin, fsOwner_t owner) {
  // An unknown origin from a module is refused rather than fatal.
  if (!OwnedRecord(handle, owner) || origin < FS_SEEK_CUR || origin > FS_SEEK_SET) return -1;
  return FS_Seek(handle, offset, (fsOrigin_t)origin);
}

void FS_VM_Close(fsHandle_t handle, fsOwner_t owner) {
  if (OwnedRecord(handle, owner)) FS_Close(handle);
}

void FS_VM_CloseLeaked(fsOwner_t owner) {
  for (fsHandle_t h = 1; h < FS_MAX_HANDLES; h++) {
    fsOpenFile_t *rec = OwnedRecord(h, owner);
    if (!rec) continue;
    Com_Print("^3%s:%i:%s leaked filehandle\n", FS_OwnerTag(owner), h, rec->name);
    FS_Close(h);
  }
}

const char *FS_OwnerTag(int owner) {
  static const char *const kTags[] = {"SY", "OZ", "CG", "UI"};
  return (owner >= 0 && owner <= 3) ? kTags[owner] : "??";
}

// ---- Pipes ----

namespace {

// Starts args[0] with its standard input reading from the returned write
// end and its error output in logPath; the process id through pidOut, -1
// when it could not start.
int StartProgram(const char *const *args, const char *logPath, int *pidOut) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  // Later programs must not inherit this pipe, or it would never see its end.
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath, O_WRONLY | O_CREAT | O_TRUNC,
                                   0640);
  // The engine ignores broken pipes; the program gets the usual default.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int failed =
      posix_spawnp(&pid, args[0], &actions, &attr, const_cast<char *const *>(args), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (failed) {
    close(ends[1]);
    return -1;
  }
  *pidOut = (int)pid;
  return ends[1];
}

void WaitForProgram(int pid) {
  int status;
  while (waitpid((pid_t)pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

fsHandle_t FS_PipeOpenWrite(const char *const *args, const char *name) {
  FS_CheckStarted();
  if (!args || !args[0] || !*args[0] || !name || !*name) return 0;
  const char *osPath = FS_JoinOSPath(Cvar_StringValue("fs_homepath"), fs_gamedir, name);
  if (Debugging()) Com_Print("FS_PipeOpenWrite: %s\n", osPath);
  const char *extension = nullptr;
  if (!FS_ExtensionPermitted(osPath, 0, &extension)) {
    Com_Raise(ERROR_FATAL, "%s: Not allowed to manipulate '%s' due to %s extension",
              "FS_PipeOpenWrite", osPath, extension);
  }
  fsHandle_t handle = FS_HandleForFile();
  if (FS_HasRelativeComponent(name) || FS_HasRelativeComponent(osPath)) {
    Com_Print("WARNING: refusing to create relative path \"%s\"\n", osPath);
    return 0;
  }
  std::string output = osPath;
  FS_CreateDirectoriesFor(output.c_str());
  // A program that ends early must not take the engine down with it on the
  // next write: writes then fail instead.
  signal(SIGPIPE, SIG_IGN);
  int pid = 0;
  int fd = StartProgram(args, (output + "-log.txt").c_str(), &pid);
  FILE *stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!stream) {
    if (fd >= 0) {
      close(fd);
      WaitForProgram(pid);
    }
    Com_Print("FS_PipeOpenWrite: couldn't start %s\n", args[0]);
    return 0;
  }
  // Unbuffered: a program that has gone shows at the write that failed.
  setvbuf(stream, nullptr, _IONBF, 0);
  FS_AttachPlainFile(handle, stream, name);
  fs.handles[handle].pipePid = pid;
  return handle;
}

void FS_PipeClose(fsHandle_t handle) {
  FS_CheckStarted();
  fsOpenFile_t *rec = FS_OpenRecord(handle);
  if (!rec || rec->inPak) return;
  FS_CloseRecord(rec);
}

void FS_ClosePipeRecord(fsOpenFile_t *rec) {
  fclose(rec->file);
  WaitForProgram(rec->pipePid);
}

// ---- Native modules ----

void *FS_LoadLibraryFromPaths(const char *name) {
  if (!name || FS_HasRelativeComponent(name)) return nullptr;
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (!sp->dir || sp->policy != FS_DIR_PLAIN) continue;
    if (void *library = Sys_LoadLibrary(FS_JoinOSPath(sp->dir->path, name, nullptr)))
      return library;
  }
  return nullptr;
}
