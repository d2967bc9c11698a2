// Directory listings.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "core/core.h"
#include "filesystem/fs.h"
#include "platform/platform.h"

namespace {

// Lists a directory in one of two ways and returns the names as one null-terminated array. With a
// filter, CollectFiles_r walks the whole tree and matches relative paths; without one, ListPlain
// reads a single directory and matches by extension and kind. Both append zone copies of names to
// a shared Listing, which caps the total at kMaxListed. The caller gives the array back through
// Sys_ReleaseFileList.
constexpr int kMaxListed = 0x4fff;
constexpr int kMaxDepth = 32;

struct Listing {
  std::vector<char *> names;
  bool Full() const { return (int)names.size() > kMaxListed - 1; }
};

bool EndsWithNoCase(const char *name, const char *suffix) {
  size_t n = strlen(name), s = strlen(suffix);
  return n >= s && !Orv_stricmp(name + n - s, suffix);
}

bool ExtensionTaken(const char *name, const char *extension) {
  if (!*extension) return true;
  if (Com_HasPatterns(extension)) {
    const char *dot = strrchr(name, '.');
    // A pattern is matched against the text after the last dot only, so "dm_*" takes "a.dm_68",
    // and a name without a dot never matches.
    return dot && Com_MatchWildcard(extension, dot + 1);
  }
  return EndsWithNoCase(name, extension);
}

// Forms "a/b" in a 2048-byte buffer; false, and nothing formed, when it
// would be cut.
bool JoinPath(char (&out)[2048], const char *a, const char *b) {
  // The 2 covers the slash and the terminator, so the two parts may hold 2046 characters together.
  if (strlen(a) + strlen(b) + 2 > sizeof(out)) return false;
  Com_sprintf(out, sizeof(out), "%s/%s", a, b);
  return true;
}

// The walk's names below the top: "subdir/name", or "name" at the top.
bool JoinBelow(char (&out)[2048], const char *subdir, const char *name) {
  if (*subdir) return JoinPath(out, subdir, name);
  if (strlen(name) + 1 > sizeof(out)) return false;
  Orv_strncpyz(out, name, sizeof(out));
  return true;
}

// The top call passes an empty subdir and depth 0; each level extends subdir while base stays
// fixed, so names come out relative to base.
void CollectFiles_r(const char *base, const char *subdir, const char *filter, Listing &list,
                    int depth) {
  if (list.Full() || depth > kMaxDepth) return;
  char search[2048];
  bool formed = *subdir ? JoinPath(search, base, subdir) : JoinBelow(search, "", base);
  if (!formed) return;
  DIR *dir = opendir(search);
  if (!dir) return;
  while (dirent *entry = readdir(dir)) {
    char path[2048], child[2048];
    if (!JoinPath(path, search, entry->d_name) || !JoinBelow(child, subdir, entry->d_name))
      continue;
    struct stat st;
    // lstat: a link to a directory is listed but never walked into.
    if (lstat(path, &st) != 0) continue;
    bool dots = !strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..");
    // Walking "." or ".." would re-enter the same tree or leave it. A directory's contents are
    // listed before its own name.
    if (S_ISDIR(st.st_mode) && !dots) CollectFiles_r(base, child, filter, list, depth + 1);
    // The recursive call may have filled the list.
    if (list.Full()) break;
    // Listed names keep a leading '/' at the top ("/name").
    char relative[2048];
    Com_sprintf(relative, sizeof(relative), "%s/%s", subdir, entry->d_name);
    if (Com_MatchPathPattern(filter, relative)) list.names.push_back(FS_DupString(relative));
  }
  closedir(dir);
}

void ListPlain(const char *directory, const char *extension, bool wantDirs, Listing &list) {
  DIR *dir = opendir(directory);
  if (!dir) return;
  while (dirent *entry = readdir(dir)) {
    if ((int)list.names.size() >= kMaxListed) break;
    char path[2048];
    if (!JoinPath(path, directory, entry->d_name)) continue;
    struct stat st;
    if (stat(path, &st) != 0) continue;
    // stat follows links, so a link to a directory counts as a directory here, unlike in the tree
    // walk.
    if (((st.st_mode & 0x4000) != 0) != wantDirs) continue;
    if (ExtensionTaken(entry->d_name, extension)) list.names.push_back(FS_DupString(entry->d_name));
  }
  closedir(dir);
}

}  // namespace

char **Sys_ListDirectory(const char *directory, const char *extension, const char *filter,
                         int *count, int wantDirs) {
  Listing list;
  bool sortQuick = false;
  if (filter) {
    CollectFiles_r(directory, "", filter, list, 0);
  } else {
    if (!extension) extension = "";
    if (!strcmp(extension, "/")) {
      extension = "";
      wantDirs = 1;
    }
    // Patterns are compared without the dot, so ".dm_*" becomes "dm_*".
    if (Com_HasPatterns(extension) && extension[0] == '.' && extension[1]) extension++;
    sortQuick = *extension != 0;
    ListPlain(directory, extension, wantDirs != 0, list);
  }
  *count = (int)list.names.size();
  if (list.names.empty()) return nullptr;
  char **result = (char **)Z_Malloc((int)((list.names.size() + 1) * sizeof(char *)));
  // Only the names are copied; the null in the extra slot, where Sys_ReleaseFileList stops, relies
  // on Z_Malloc returning zeroed memory.
  memcpy(result, list.names.data(), list.names.size() * sizeof(char *));
  // Filtered results keep the order of the walk.
  if (!filter) Com_SortStrings(result, *count, sortQuick);
  return result;
}

void Sys_ReleaseFileList(char **list) {
  if (!list) return;
  for (char **p = list; *p; p++) Z_Free(*p);
  Z_Free(list);
}
