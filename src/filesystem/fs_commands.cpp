// Console commands that inspect the filesystem: the search list, directory
// listings, where a file lies, and the open handles.
#include <cstring>
#include <initializer_list>

#include "core/core.h"
#include "filesystem/fs_local.h"
#include "platform/platform.h"

namespace {

// The handlers take their arguments from the command tokenizer and print straight to the console.
// The commands path and which walk fs.searchPaths, where a node without a pack is a directory,
// while dir and fdir get their names from FS_CollectFiles and must hand the list back to
// FS_ReleaseFileList. FS_RegisterCommands binds the handlers to their names and FS_RemoveCommands
// unbinds them at shutdown.
constexpr int kMaxWhichHits = 32;

// Replaces one character by another in place, so the string keeps its length and the listing's own
// strings can be edited before they are released.
void SlashesForward(char *name) {
  for (char *p = name; *p; p++) {
    if (*p == ':' || *p == '\\') *p = '/';
  }
}

void FS_ShowSearchPath_f() {
  Com_Print("Current search path:\n");
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pack) {
      Com_Print("%s (%i files)\n", sp->pack->path, sp->pack->fileCount);
      // Without a pure list no pak is judged, so the note appears only while the list has entries.
      // Directories never get one.
      if (fs.pureCount > 0) {
        Com_Print(FS_PakAllowedByPure(sp->pack) ? "    on the pure list\n"
                                                : "^3    not on the pure list\n");
      }
    } else {
      Com_Print("%s%c%s\n", sp->dir->path, '/', sp->dir->gamedir);
    }
  }
  Com_Print("\n");
  for (fsHandle_t h = 1; h < FS_MAX_HANDLES; h++) {
    if (const fsOpenFile_t *rec = FS_OpenRecord(h)) Com_Print("handle %i: %s\n", h, rec->name);
  }
}

void FS_ListDir_f() {
  // The count includes the command word itself: 2 means a directory alone, 3 a directory and an
  // extension.
  if (Cmd_ArgCount() < 2 || Cmd_ArgCount() > 3) {
    Com_Print("usage: dir <directory> [extension]\n");
    return;
  }
  const char *path = Cmd_ArgAt(1), *extension = Cmd_ArgAt(2);
  Com_Print("Directory of %s %s\n", path, extension);
  Com_Print("---------------\n");
  int count = 0;
  // When nothing is found the list is NULL and count is 0, so the loop prints nothing and the
  // release ignores the NULL.
  char **list = FS_CollectFiles(path, extension, nullptr, &count, FS_LIST_ALL);
  for (int i = 0; i < count; i++) Com_Print("%s\n", list[i]);
  FS_ReleaseFileList(list);
}

void FS_Fdir_f() {
  if (Cmd_ArgCount() < 2) {
    Com_Print("usage: fdir <filter>\n");
    Com_Print("example: fdir *ov3dm*.bsp\n");
    return;
  }
  Com_Print("---------------\n");
  int count = 0;
  // With a filter given, the pattern is matched against whole path names, so path and extension
  // stay empty.
  char **list = FS_CollectFiles("", "", Cmd_ArgAt(1), &count, FS_LIST_ALL);
  FS_SortPathList(list, count);
  for (int i = 0; i < count; i++) {
    SlashesForward(list[i]);
    Com_Print("%s\n", list[i]);
  }
  Com_Print("%d files listed\n", count);
  FS_ReleaseFileList(list);
}

void FS_Touch_f() {
  if (Cmd_ArgCount() != 2) {
    Com_Print("Usage: touchFile <file>\n");
    return;
  }
  fsHandle_t handle = 0;
  // The open is done for its side effect of marking the pak as referenced. A shared archive record
  // is enough because the handle is closed at once.
  FS_FOpenFileRead(Cmd_ArgAt(1), &handle, 0);
  if (handle) FS_Close(handle);
}

void FS_Lsof_f() {
  for (fsHandle_t h = 1; h < FS_MAX_HANDLES; h++) {
    if (const fsOpenFile_t *rec = FS_OpenRecord(h))
      Com_Print("%2i %2s %s\n", h, FS_OwnerTag(rec->owner), rec->name);
  }
}

bool DirectoryHolds(const fsDirectory_t *dir, const char *name) {
  FILE *f = Sys_OpenFile(FS_JoinOSPath(dir->path, dir->gamedir, name), "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

// Every pak and directory holding name, without pure rules and including
// excluded paks; false when none does.
bool ReportHolders(const char *name) {
  int hits = 0;
  // Only holders count towards the limit: a miss leaves through continue before hits is raised, so
  // 100 paks without the file do not use it up.
  for (fsSearchPath_t *sp = fs.searchPaths; sp && hits < kMaxWhichHits; sp = sp->next) {
    if (sp->pack) {
      if (!FS_PakFindEntry(sp->pack, name)) continue;
      Com_Print("File \"%s\" found in \"%s\"\n", name, sp->pack->path);
    } else {
      if (!DirectoryHolds(sp->dir, name)) continue;
      char where[FS_OSPATH_SIZE];
      Com_sprintf(where, sizeof(where), "%s%c%s", sp->dir->path, '/', sp->dir->gamedir);
      for (char *p = where; *p; p++) {
        if (*p == '\\') *p = '/';
      }
      Com_Print("File \"%s\" found at \"%s\"\n", name, where);
    }
    hits++;
  }
  return hits > 0;
}

void FS_Locate_f() {
  const char *name = Cmd_ArgAt(1);
  if (!*name) {
    Com_Print("Usage: which <file>\n");
    return;
  }
  // Drops one leading slash, so "/maps/a.bsp" is looked up as "maps/a.bsp", relative to each
  // search path.
  if (*name == '/' || *name == '\\') name++;
  // A relative name would probe files outside the search paths.
  if (FS_HasRelativeComponent(name) || !ReportHolders(name))
    Com_Print("File not found: \"%s\"\n", name);
}

}  // namespace

void FS_WhichCompletion(const char *, int argNum) {
  if (argNum == 2) Field_CompleteFileName("", "", 0, FS_LIST_ALL);
}

void FS_RegisterCommands() {
  Cmd_AddCommand("path", FS_ShowSearchPath_f);
  Cmd_AddCommand("dir", FS_ListDir_f);
  Cmd_AddCommand("fdir", FS_Fdir_f);
  Cmd_AddCommand("touchFile", FS_Touch_f);
  Cmd_AddCommand("lsof", FS_Lsof_f);
  Cmd_AddCommand("which", FS_Locate_f);
  Cmd_SetCommandCompletion("which", FS_WhichCompletion);
}

void FS_RemoveCommands() {
  // Keep these names in step with FS_RegisterCommands; one missing here would stay registered
  // after the filesystem has shut down.
  for (const char *name : {"path", "dir", "fdir", "touchFile", "which", "lsof"})
    Cmd_Unregister(name);
}
