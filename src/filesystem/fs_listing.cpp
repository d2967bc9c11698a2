// Listing files over every search path: for modules, the renderer, console
// completion and the directory commands, and the list of installed
// modifications.
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/core.h"
#include "filesystem/fs_local.h"
#include "platform/platform.h"

namespace {

// Gathers file names from paks and directories along the search list into one zone-allocated,
// null-terminated array without duplicates. FS_CollectFiles does the walk: it trims the flags for
// pure rules, turns path and extension into a Request, and feeds a NameList from each admitted pak
// or directory. The buffer-filling and completion functions are built on it and hand the array
// back through FS_ReleaseFileList. A separate branch, reached through the path "$modlist", scans
// the install directories instead and packs name and description pairs into the caller's buffer.
constexpr int kMaxDescription = 1023;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

int CountSeparators(const char *name) {
  int count = 0;
  for (; *name; name++) count += IsSeparator(*name);
  return count;
}

// Lowers ASCII letters only, so the result does not depend on the locale. Slash and backslash stay
// distinct.
std::string Folded(const char *name) {
  std::string folded = name;
  for (char &c : folded) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return folded;
}

// The names of one listing in the order of adding, each once.
class NameList {
 public:
  // The first spelling added wins: after "Maps/A.bsp", a later "maps/a.bsp" is dropped. Since
  // callers add in search order, the earlier search path decides the spelling. Names past
  // FS_MAX_LISTED are ignored without an error.
  void Add(const char *name) {
    if ((int)names_.size() >= FS_MAX_LISTED) return;
    if (!seen_.insert(Folded(name)).second) return;
    names_.push_back(FS_DupString(name));
  }
  // Passes ownership of the array and its strings to the caller, who frees them with
  // FS_ReleaseFileList. An empty list gives a null pointer and a count of 0, not an array holding
  // just the terminator.
  char **Release(int *countOut) {
    if (countOut) *countOut = (int)names_.size();
    if (names_.empty()) return nullptr;
    auto **list = (char **)Z_Malloc((int)((names_.size() + 1) * sizeof(char *)));
    memcpy(list, names_.data(), names_.size() * sizeof(char *));
    list[names_.size()] = nullptr;
    names_.clear();
    return list;
  }

 private:
  // Zone copies made by Add. No destructor frees them, so a filled list has to end in Release.
  std::vector<char *> names_;
  std::unordered_set<std::string> seen_;
};

// What a listing without a path filter looks for.
struct Request {
  const char *path;
  int pathLength;  // without a trailing separator
  int pathDepth;
  const char *ext;
  int extLength;
  bool wildcard;
  const char *matchExt;  // ext as matched (a wildcard's leading '.' dropped)
};

// The request keeps the caller's pointers, so path and extension must outlive it. A trailing
// separator is left out of pathLength but still counts in pathDepth: "maps" gives length 4 and
// depth 0, "maps/" length 4 and depth 1.
Request MakeRequest(const char *path, const char *extension) {
  Request r;
  r.path = path;
  r.pathLength = (int)strlen(path);
  if (r.pathLength && IsSeparator(path[r.pathLength - 1])) r.pathLength--;
  r.pathDepth = CountSeparators(path);
  r.ext = extension ? extension : "";
  r.extLength = (int)strlen(r.ext);
  r.wildcard = Com_HasPatterns(r.ext);
  // ExtensionMatches compares a pattern with the text after the last dot, so the pattern's own dot
  // has to go. A lone "." is kept.
  r.matchExt = (r.wildcard && r.ext[0] == '.' && r.ext[1]) ? r.ext + 1 : r.ext;
  return r;
}

// An empty extension accepts any name. A wildcard extension needs a dot in the name, while a plain
// one is just a suffix test.
bool ExtensionMatches(const Request &r, const char *name, int length) {
  if (length < r.extLength) return false;
  if (!*r.ext) return true;
  if (!r.wildcard) return Com_HasSuffix(name, r.ext);
  const char *dot = strrchr(name, '.');
  return dot && Com_MatchWildcard(r.matchExt, dot + 1);
}

bool KeptByListFilter(const char *name) {
  return !fs.listFilter || fs.listFilter(name, (int)strlen(name));
}

// A pak entry below the requested path, at most two levels deeper. The
// entry's directory must be the path itself or lie below it, so that "maps"
// does not take in "mapsfoo/".
void ConsiderPakEntry(const Request &r, const char *name, NameList &list) {
  int depth = 0, lastSeparator = 0;
  for (int i = 0; name[i]; i++) {
    if (!IsSeparator(name[i])) continue;
    depth++;
    lastSeparator = i;
  }
  // For "maps", the entry "maps/a/b.bsp" has depth 2 and passes, while "maps/a/b/c.bsp" has depth
  // 3 and is dropped. The separator test also proves the name longer than pathLength, which makes
  // reading name[r.pathLength] below valid.
  if (lastSeparator < r.pathLength || depth - r.pathDepth > 2) return;
  if (Orv_stricmpn(name, r.path, r.pathLength)) return;
  if (r.pathLength && !IsSeparator(name[r.pathLength])) return;
  int length = (int)strlen(name);
  // An installed list filter replaces the extension test for pak entries. In ListDirectory it
  // comes on top of the extension already given to the platform listing.
  if (fs.listFilter ? !fs.listFilter(name, length) : !ExtensionMatches(r, name, length)) return;
  // Names are stored relative to the requested path: "maps/a.bsp" listed under "maps" becomes
  // "a.bsp".
  list.Add(r.pathLength ? name + r.pathLength + 1 : name);
}

void ListPak(const fsPak_t *pak, const Request &r, const char *filter, NameList &list) {
  for (int i = 0; i < pak->fileCount; i++) {
    const char *name = pak->entries[i].name;
    if (filter) {
      if (Com_MatchPathPattern(filter, name)) list.Add(name);
    } else {
      ConsiderPakEntry(r, name, list);
    }
  }
}

void ListDirectory(const fsDirectory_t *dir, const Request &r, const char *filter, NameList &list) {
  int count = 0;
  char **names =
      Sys_ListDirectory(FS_JoinOSPath(dir->path, dir->gamedir, r.path), r.ext, filter, &count, 0);
  for (int i = 0; i < count; i++) {
    // A filtered walk names the top level "/name"; paks name it "name".
    const char *name = (filter && names[i][0] == '/') ? names[i] + 1 : names[i];
    if (KeptByListFilter(name)) list.Add(name);
  }
  Sys_ReleaseFileList(names);
}

// With a pure list in force, paks outside it are never listed. Directories also drop out when the
// extension is null or one of the three shader types. FS_LIST_NO_PURE_RULES bypasses both.
int AdjustForPure(int flags, const char *extension) {
  if (fs.pureCount <= 0 || (flags & FS_LIST_NO_PURE_RULES)) return flags;
  flags &= ~FS_LIST_IMPURE_PAKS;
  if (!extension || !Orv_stricmp(extension, ".shader") || !Orv_stricmp(extension, ".shaderx") ||
      !Orv_stricmp(extension, ".mtr"))
    flags &= ~FS_LIST_DIRS;
  return flags;
}

// ---- The list of modifications ----

std::vector<std::string> InstallRoots() {
  std::vector<std::string> roots;
  for (const char *var : {"fs_basepath", "fs_homepath", "fs_steampath"}) {
    const cvar_t *cv = Cvar_Find(var);
    if (cv && *cv->string) roots.push_back(cv->string);
  }
  return roots;
}

std::vector<std::string> ListNames(const std::string &directory, const char *extension,
                                   int wantDirs) {
  std::vector<std::string> names;
  int count = 0;
  char **list = Sys_ListDirectory(directory.c_str(), extension, nullptr, &count, wantDirs);
  for (int i = 0; i < count; i++) names.push_back(list[i]);
  Sys_ReleaseFileList(list);
  return names;
}

// A directory counts when it holds a .pk3 file or a subdirectory whose name ends in ".pk3dir".
bool HoldsArchives(const std::string &directory) {
  if (!ListNames(directory, ".pk3", 0).empty()) return true;
  for (const std::string &sub : ListNames(directory, "/", 1)) {
    if (sub.size() > 6 && Com_HasSuffix(sub.c_str(), ".pk3dir")) return true;
  }
  return false;
}

// Whether name is a modification: the first of base, home and steam (in
// that order, up to the first unset one) where its directory holds archives.
bool IsModification(const std::string &name) {
  for (const char *var : {"fs_basepath", "fs_homepath", "fs_steampath"}) {
    const cvar_t *cv = Cvar_Find(var);
    if (!cv || !*cv->string) return false;
    if (HoldsArchives(std::string(cv->string) + "/" + name)) return true;
  }
  return false;
}

// Falls back to the directory name when description.txt is missing, empty or unreadable. At most
// kMaxDescription bytes are used.
std::string Description(const std::string &name) {
  char file[64];
  Com_sprintf(file, sizeof(file), "%s%cdescription.txt", name.c_str(), '/');
  fsHandle_t handle = 0;
  int length = FS_SV_FOpenFileRead(file, &handle);
  std::string text = name;
  if (handle && length > 0) {
    char data[kMaxDescription];
    int got = FS_Read(data, length < kMaxDescription ? length : kMaxDescription, handle);
    // The bytes read carry no terminator, so the length is passed explicitly.
    if (got > 0) text.assign(data, (size_t)got);
  }
  if (handle) FS_Close(handle);
  return text;
}

// Writes each modification as two terminated strings, name then description, and returns the
// number of pairs. The base game and repeats differing only in case are skipped.
int FillModList(char *buffer, int bufferSize) {
  std::vector<std::string> candidates;
  for (const std::string &root : InstallRoots()) {
    for (std::string &name : ListNames(root, "/", 1)) candidates.push_back(std::move(name));
  }
  std::unordered_set<std::string> seen;
  int used = 0, written = 0;
  for (const std::string &name : candidates) {
    bool repeated = !seen.insert(Folded(name.c_str())).second;
    if (repeated || name == "." || name == ".." || !Orv_stricmp(name.c_str(), FS_BaseGameDir()))
      continue;
    if (!IsModification(name)) continue;
    std::string description = Description(name);
    int need = (int)(name.size() + description.size());
    // An entry takes need + 2 bytes, and the test keeps a little more free. A 3-letter name with a
    // 4-letter description writes 9 bytes but needs a bufferSize of at least 12 when the buffer is
    // empty. The first entry that does not fit ends the list.
    if (used + need + 4 >= bufferSize) break;
    memcpy(buffer + used, name.c_str(), name.size() + 1);
    used += (int)name.size() + 1;
    memcpy(buffer + used, description.data(), description.size());
    buffer[used + description.size()] = 0;
    used += (int)description.size() + 1;
    written++;
  }
  return written;
}

}  // namespace

// Stays in effect for later listings until replaced; null turns filtering off.
void FS_SetListFilter(fsListFilter_t filter) { fs.listFilter = filter; }

char **FS_CollectFiles(const char *path, const char *extension, const char *filter, int *countOut,
                       int flags) {
  FS_CheckStarted();
  // Must see the caller's extension, because null and "" differ here, whereas MakeRequest treats
  // them alike.
  flags = AdjustForPure(flags, extension);
  if (countOut) *countOut = 0;
  // Neither a module nor a console user may list outside the search paths.
  if (!path || FS_HasRelativeComponent(path)) return nullptr;
  Request r = MakeRequest(path, extension);
  NameList list;
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pack) {
      if (!(flags & (FS_LIST_PAKS | FS_LIST_IMPURE_PAKS))) continue;
      // A pak outside the pure list gets through only with FS_LIST_IMPURE_PAKS, which
      // AdjustForPure has normally cleared by now.
      if (!FS_PakAllowedByPure(sp->pack) && !(flags & FS_LIST_IMPURE_PAKS)) continue;
      ListPak(sp->pack, r, filter, list);
    } else if ((flags & FS_LIST_DIRS) && sp->policy != FS_DIR_PK3DIR_OFF) {
      ListDirectory(sp->dir, r, filter, list);
    }
  }
  return list.Release(countOut);
}

char **FS_ListFilesByExtension(const char *path, const char *extension, int *countOut) {
  return FS_CollectFiles(path, extension, nullptr, countOut, FS_LIST_ALL);
}

void FS_ReleaseFileList(char **list) {
  FS_CheckStarted();
  if (!list) return;
  // Relies on the null terminator that Release writes, so the array must not be shortened or have
  // entries set to null beforehand.
  for (char **p = list; *p; p++) Z_Free(*p);
  Z_Free(list);
}

// Packs the names back to back, each terminated, and returns how many fit. The buffer starts as an
// empty string, so it is readable even when nothing is written.
int FS_FillFileList(const char *path, const char *extension, char *buffer, int bufferSize) {
  if (!buffer || bufferSize <= 0) return 0;
  buffer[0] = 0;
  if (path && !Orv_stricmp(path, "$modlist")) return FillModList(buffer, bufferSize);
  int count = 0;
  char **list = FS_CollectFiles(path, extension, nullptr, &count, FS_LIST_ALL);
  int used = 0, written = 0;
  for (int i = 0; i < count; i++) {
    int length = (int)strlen(list[i]);
    if (used + length + 2 >= bufferSize) break;
    memcpy(buffer + used, list[i], (size_t)length + 1);
    used += length + 1;
    written++;
  }
  FS_ReleaseFileList(list);
  return written;
}

void FS_CompleteFileNames(const char *directory, const char *extension, int stripExtension,
                          void (*callback)(const char *name), int flags) {
  int count = 0;
  char **list = FS_CollectFiles(directory, extension, nullptr, &count, flags);
  FS_SortPathList(list, count);
  for (int i = 0; i < count; i++) {
    // The callback receives a stack copy that is valid only during the call. Names of 1024
    // characters or more are cut.
    char name[1024];
    Orv_strncpyz(name, list[i], sizeof(name));
    for (char *p = name; *p; p++) {
      if (*p == ':' || *p == '\\') *p = '/';
    }
    if (stripExtension) {
      char stripped[1024];
      Com_DropExtension(name, stripped, sizeof(stripped));
      callback(stripped);
    } else {
      callback(name);
    }
  }
  FS_ReleaseFileList(list);
}

// Allocates from the zone, so the copy is freed with Z_Free. text must not be null.
char *FS_DupString(const char *text) {
  size_t len = strlen(text);
  char *copy = (char *)Z_Malloc((int)len + 1);
  memcpy(copy, text, len + 1);
  return copy;
}
