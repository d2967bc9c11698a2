// Filesystem start-up: the variables, the search list over the install,
// extra and home directories, the base-archive check, restarts, game
// directory switches, and the "fs_restart" command.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "filesystem/fs_local.h"
#include "platform/platform.h"

namespace {

// Builds the list that file lookups walk, and rebuilds it on restarts and game switches.
// FS_Startup registers the variables, then adds directories and their paks by pushing each at the
// head, so whatever is added later is searched earlier. The finished list is regrouped, put in the
// server's pure order and checked for the stock archives. FS_Reinitialize wraps teardown and
// start-up, proves the result by finding default.cfg, and otherwise goes back to the last base
// path and game that worked.
constexpr int kBaseArchives = 9;  // pak0..pak8 of the base game
constexpr const char *kBaseGameOfArchives = "rodave3";

// A directory search path: the record, its fsDirectory_t and both strings in
// one zone block.
fsSearchPath_t *NewDirectoryPath(const char *path, const char *gamedir, fsDirPolicy_t policy,
                                 int tag) {
  // Z_Free on the search path releases all four parts, so neither the directory record nor its
  // strings may be freed alone. The strings come last because they need no alignment.
  size_t pathSize = strlen(path) + 1, gameSize = strlen(gamedir) + 1;
  size_t size = sizeof(fsSearchPath_t) + sizeof(fsDirectory_t) + pathSize + gameSize;
  byte *block = (byte *)Z_TagMalloc((int)size, tag);
  auto *sp = (fsSearchPath_t *)block;
  auto *dir = (fsDirectory_t *)(sp + 1);
  dir->path = (char *)(dir + 1);
  // The second string starts just past the first one's terminator: "/opt/ov" takes 8 bytes, so
  // gamedir is dir->path + 8.
  dir->gamedir = dir->path + pathSize;
  memcpy(dir->path, path, pathSize);
  memcpy(dir->gamedir, gamedir, gameSize);
  sp->next = fs.searchPaths;
  sp->pack = nullptr;
  sp->dir = dir;
  sp->policy = policy;
  fs.searchPaths = sp;
  return sp;
}

void AddPakPath(fsPak_t *pak) {
  // The node does not own the pak's memory; FS_TearDown releases the pak and the node separately.
  auto *sp = (fsSearchPath_t *)Z_TagMalloc(sizeof(fsSearchPath_t), TAG_SEARCH_PACK);
  sp->next = fs.searchPaths;
  sp->pack = pak;
  sp->dir = nullptr;
  sp->policy = FS_DIR_PLAIN;
  fs.searchPaths = sp;
}

bool AlreadyListed(const char *path, const char *dir) {
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    // Both parts must match, ignoring case. Without this test a directory reached twice would load
    // its paks twice.
    if (sp->dir && !Orv_stricmp(sp->dir->path, path) && !Orv_stricmp(sp->dir->gamedir, dir))
      return true;
  }
  return false;
}

char FoldForSort(char c) {
  // Folding to upper case decides where punctuation goes: '_' (95) sorts after 'B' (66), so "pakb"
  // comes before "pak_a".
  if (c >= 'a' && c <= 'z') return (char)(c - 'a' + 'A');
  return (c == '\\' || c == ':') ? '/' : c;
}

// <0, 0, >0 in the order of FS_SortPathList.
int ComparePaths(const char *a, const char *b) {
  for (;; a++, b++) {
    char ca = FoldForSort(*a), cb = FoldForSort(*b);
    // Characters are compared one by one, not as numbers: "pak10" sorts before "pak2", is added
    // earlier and is therefore searched after it. Unsigned comparison puts bytes above 127 after
    // ASCII.
    if (ca != cb) return (unsigned char)ca < (unsigned char)cb ? -1 : 1;
    if (!ca) return 0;
  }
}

void AddArchive(const char *path, const char *dir, const char *name, const char *gameDirName) {
  if (!Com_HasSuffix(name, ".pk3")) return;
  fsPak_t *pak = FS_OpenPak(FS_JoinOSPath(path, dir, name), fs.checksumFeed);
  if (!pak) return;
  // The pointer is stored, not copied, so the text must last while the pak is listed.
  // FS_AddSearchDirectory passes the string inside the directory's own block.
  pak->gameDir = gameDirName;
  pak->loadIndex = fs.pakCount++;
  // Marks start clear on each build of the list, whatever the pak carried before.
  pak->referenced = 0;
  pak->excluded = 0;
  pak->listed = 1;
  fs.fileCount += pak->fileCount;
  AddPakPath(pak);
}

void AddPk3Dir(const char *osDir, const char *name) {
  if (!Com_HasSuffix(name, ".pk3dir")) return;
  // The parent becomes the path and the ".pk3dir" name the game directory, so Lookup's join of
  // path, gamedir and file name leads inside it.
  NewDirectoryPath(osDir, name, FS_DIR_PK3DIR, TAG_SEARCH_DIR);
  fs.pk3dirCount++;
}

// Every pak and ".pk3dir" directory first, then the plain game directories,
// each group in its order.
void MovePlainDirectoriesLast() {
  // Two chains are built by appending, which keeps the order within each: P2 D1 P1 D0 becomes P2
  // P1 D1 D0. As a result any pak beats a loose file in a plain game directory, even one of a game
  // added later.
  fsSearchPath_t *first = nullptr, **firstTail = &first;
  fsSearchPath_t *plain = nullptr, **plainTail = &plain;
  for (fsSearchPath_t *sp = fs.searchPaths, *next; sp; sp = next) {
    // Saved first, because the node's own link is cleared before it joins its new chain.
    next = sp->next;
    sp->next = nullptr;
    // Points at the chosen chain's tail pointer, so the same two statements append to either chain
    // and advance its end.
    fsSearchPath_t ***tail = (sp->pack || sp->policy != FS_DIR_PLAIN) ? &firstTail : &plainTail;
    **tail = sp;
    *tail = &sp->next;
  }
  *firstTail = plain;
  fs.searchPaths = first;
}

void CollectLoadedPureChecksums() {
  fs.loadedPureCount = 0;
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (!sp->pack) continue;
    if (fs.loadedPureCount >= FS_MAX_PURE_LOADED) {
      Com_DevPrint("WARNING: pure checksums overflowed\n");
      // A partial table would deny paks that are loaded. Emptying it makes FS_HasPureChecksum
      // accept every value instead.
      fs.loadedPureCount = 0;
      return;
    }
    fs.loadedPure[fs.loadedPureCount++] = sp->pack->pureChecksum;
  }
}

void PrintPlainDirectories() {
  Com_Print("\nSearch paths:\n");
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->dir && sp->policy == FS_DIR_PLAIN) Com_Print(" * %s\n", sp->dir->path);
  }
}

// The digit of a base archive "pak0".."pak8", or -1.
int BaseArchiveDigit(const fsPak_t *pak) {
  if (Orv_stricmp(pak->gameDir, kBaseGameOfArchives)) return -1;
  const char *b = pak->baseName;
  // The tests run left to right, so a name ending after "pak" stops at b[3] and b[4] is not read.
  // "pak10" fails because b[4] is not the end.
  if (Orv_stricmpn(b, "pak", 3) || b[3] < '0' || b[3] > '8' || b[4]) return -1;
  return b[3] - '0';
}

// The stock archives must be there to play the base game. Their checksums
// are not known here, so only presence is checked.
void CheckBaseArchives() {
  bool demo = false;
  unsigned present = 0;
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (!sp->pack) continue;
    if (!Orv_stricmp(sp->pack->gameDir, "demoov3") && !Orv_stricmp(sp->pack->baseName, "pak0"))
      demo = true;
    int digit = BaseArchiveDigit(sp->pack);
    // One bit per archive, so the same archive in two directories counts once.
    if (digit >= 0) present |= 1u << digit;
  }
  // The mask is (1 << 9) - 1 = 511. With pak0 to pak6 present the bits are 127; bit 0 is set, but
  // 127 & 510 = 126 differs from 510, so just the point release message is printed.
  const unsigned all = (1u << kBaseArchives) - 1;
  if (demo || present == all) return;
  PrintPlainDirectories();
  if (!(present & 1))
    Com_Print("\n\npak0.pk3 is missing. Please copy it\nfrom your legitimate OV3 CDROM.\n");
  if ((present & (all & ~1u)) != (all & ~1u))
    Com_Print("\n\nPoint Release files are missing. Please\nre-install the 1.32 point release.\n");
  Com_Print(
      "\n\nAlso check that your OV3 executable is in\nthe correct place and that every file\nin "
      "the %s directory is present and readable.\n",
      kBaseGameOfArchives);
  // A separate game may start without the stock archives after the printed warning; the base game
  // and "addonpack" may not.
  const char *game = Cvar_StringValue("fs_game");
  if (!*game || !Orv_stricmp(game, "rodave3") || !Orv_stricmp(game, "addonpack"))
    Com_Raise(ERROR_FATAL, "\n*** you need to install Orvek III Zandor in order to play ***");
}

// {home or base}/pk3cache.dat
void PakCachePath(char *out, int size) {
  Com_sprintf(out, size, "%s/%s", FS_HomePathOrBase(), FS_PAK_CACHE_FILE);
}

void WriteIndexCacheIfDue() {
  FS_SweepPakCache();
  // The sweep above runs even with an empty list, but there is then nothing to write to the index
  // cache.
  if (!fs.searchPaths) return;
  std::vector<fsPak_t *> paks;
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pack) paks.push_back(sp->pack);
  }
  char cachePath[FS_OSPATH_SIZE];
  PakCachePath(cachePath, sizeof(cachePath));
  FS_WritePakIndexCacheIfDue(cachePath, paks.data(), (int)paks.size());
}

void RegisterVariables() {
  Cvar_Get("fs_debug", "0", 0);
  Cvar_Get("fs_copyfiles", "0", CVAR_WRITEPROTECT);
  const uint32_t hiddenPath = CVAR_WRITEPROTECT | CVAR_GUARDED | CVAR_HIDDEN_VALUE;
  // Comes before fs_homepath, which falls back to this value when there is no user data directory.
  cvar_t *base = Cvar_Get("fs_basepath", Sys_InstallDirectory(), hiddenPath);
  cvar_t *baseGame = Cvar_Get("fs_basegame", "rodave3", CVAR_WRITEPROTECT | CVAR_GUARDED);
  Cvar_Get("fs_steampath", "", hiddenPath);
  // The base game's name is needed for the first set of search directories and is what
  // FS_ActiveGameDir returns when no game is set.
  if (!baseGame->string[0]) Com_Raise(ERROR_FATAL, "* fs_basegame is not set *");
  const char *userData = Sys_UserDataDirectory();
  cvar_t *home = Cvar_Get("fs_homepath", *userData ? userData : base->string, hiddenPath);
  Cvar_AttachDescription(home, "Directory to store user configuration and downloaded files.");
  cvar_t *game = Cvar_Get("fs_game", "", CVAR_WRITEPROTECT | CVAR_SYSTEMINFO);
  Cvar_SetValidation(game, CVAL_DIRNAME, nullptr, nullptr);
  // Its default is "" (start-up's "velmo" is a value, not the default).
  if (!Orv_stricmp(game->string, baseGame->string)) Cvar_SetString("fs_game", "");
  cvar_t *exclude =
      Cvar_Get("fs_excludeReference", "", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED);
  Cvar_AttachDescription(exclude,
                         "Exclude specified pak files from download list on client side.\nFormat "
                         "is <moddir>/<pakname> (without .pk3 suffix), you may list multiple "
                         "entries separated by space.");
}

// Steam, base, then home for one game directory; each later one is searched
// first.
void AddInstallDirectories(const char *game) {
  char steam[1024], base[1024], home[1024];
  Cvar_StringValueBuffer("fs_steampath", steam, sizeof(steam));
  Cvar_StringValueBuffer("fs_basepath", base, sizeof(base));
  Cvar_StringValueBuffer("fs_homepath", home, sizeof(home));
  if (*steam) FS_AddSearchDirectory(steam, game);
  if (*base) FS_AddSearchDirectory(base, game);
  // Home equals base whenever the fallback default is in use, and the directory is then added
  // once.
  if (*home && Orv_stricmp(home, base)) FS_AddSearchDirectory(home, game);
}

// Without the started check: shutdown may run after a failed start-up.
void CloseAllHandles() {
  // Handle 0 means no file, so the walk starts at 1.
  for (fsHandle_t h = 1; h < FS_MAX_HANDLES; h++) {
    if (fsOpenFile_t *rec = FS_OpenRecord(h)) FS_CloseRecord(rec);
  }
}

}  // namespace

// ---- Search-list order ----

void FS_SortPathList(char **list, int count) {
  if (!list || count < 2) return;
  std::sort(list, list + count,
            [](const char *a, const char *b) { return ComparePaths(a, b) < 0; });
}

void FS_ApplyPureOrder() {
  // Stays 0 when no listed checksum matches a loaded pak. A match sets it to 1 even if the pak was
  // already in place.
  fs.reordered = 0;
  fsSearchPath_t **insert = &fs.searchPaths;
  for (int i = 0; i < fs.pureCount; i++) {
    // The search starts at the insertion point, so paks already placed are not moved again. With
    // list A B C and pure order C, A: C goes to the front, then A is found right behind it, giving
    // C A B. Paks the server did not name follow in their old order.
    for (fsSearchPath_t **link = insert; *link; link = &(*link)->next) {
      fsSearchPath_t *sp = *link;
      if (!sp->pack || sp->pack->checksum != fs.pureChecksums[i]) continue;
      if (link != insert) {
        *link = sp->next;
        sp->next = *insert;
        *insert = sp;
      }
      insert = &sp->next;
      fs.reordered = 1;
      break;
    }
  }
}

void FS_AddSearchDirectory(const char *path, const char *dir) {
  if (AlreadyListed(path, dir)) return;
  Orv_strncpyz(fs_gamedir, dir, sizeof(fs_gamedir));
  // Pushed before its own paks, so they end up ahead of it. Names are added in ascending order,
  // which puts pak8 ahead of pak0 in the search.
  fsSearchPath_t *game = NewDirectoryPath(path, dir, FS_DIR_PLAIN, TAG_SEARCH_PATH);
  fs.dirCount++;

  char osDir[FS_OSPATH_SIZE];
  // A private copy, unaffected by the FS_JoinOSPath calls that AddArchive makes during the loop.
  Orv_strncpyz(osDir, FS_JoinOSPath(path, dir, nullptr), sizeof(osDir));
  int archiveCount = 0, dirCount = 0;
  char **archives = Sys_ListDirectory(osDir, ".pk3", nullptr, &archiveCount, 0);
  // Under a pure list no ".pk3dir" directory is added at all, which agrees with
  // FS_SetServerPureList switching off those already listed.
  char **dirs = fs.pureCount > 0 ? nullptr : Sys_ListDirectory(osDir, "/", nullptr, &dirCount, 0);
  if (!dirs) dirCount = 0;
  FS_SortPathList(archives, archiveCount);
  FS_SortPathList(dirs, dirCount);

  int a = 0, d = 0;
  while (a < archiveCount || d < dirCount) {
    // An archive sorts before a directory it is a prefix of ("a.pk3" before
    // "a.pk3dir").
    bool archiveFirst =
        d >= dirCount || (a < archiveCount && ComparePaths(archives[a], dirs[d]) <= 0);
    if (archiveFirst) {
      AddArchive(path, dir, archives[a++], game->dir->gamedir);
    } else {
      AddPk3Dir(osDir, dirs[d++]);
    }
  }
  Sys_ReleaseFileList(archives);
  Sys_ReleaseFileList(dirs);
}

// ---- Start-up and shutdown ----

void FS_Startup() {
  Com_Print("----- FS_Startup -----\n");
  // Has to come first: the cache path and the install directories below are read from these
  // variables.
  RegisterVariables();
  int start = Sys_ClockMilliseconds();
  FS_PakCacheBeginStartup();
  char cachePath[FS_OSPATH_SIZE];
  PakCachePath(cachePath, sizeof(cachePath));
  FS_ReadPakIndexCache(cachePath, fs.checksumFeed);

  char baseGame[1024], game[1024];
  Cvar_StringValueBuffer("fs_basegame", baseGame, sizeof(baseGame));
  Cvar_StringValueBuffer("fs_game", game, sizeof(game));
  AddInstallDirectories(baseGame);
  // Added after the base game, so its paks are searched first. A game equal to the base game adds
  // nothing.
  if (*game && Orv_stricmp(game, baseGame)) AddInstallDirectories(game);

  // Grouping comes before the pure order, which then moves the server's paks to the very front.
  // Checksums are collected last, from the complete list.
  MovePlainDirectoriesLast();
  FS_ApplyPureOrder();
  CollectLoadedPureChecksums();

  FS_RegisterCommands();
  Cmd_AddCommand("fs_restart", FS_Restart_f);

  Com_Print("...loaded in %i milliseconds\n", Sys_ClockMilliseconds() - start);
  Com_Print("----------------------\n");
  Com_Print("%d files in %d pk3 files\n", fs.fileCount, fs.pakCount);
  // This start has used the current fs_game. A flag left set would make FS_RestartIfNeeded switch
  // the game directory again.
  Cvar_SetModified("fs_game", 0);
  CheckBaseArchives();
  WriteIndexCacheIfDue();
}

void FS_TearDown(int closeHandles) {
  // A restart passes 0, so files that are open at that moment stay readable.
  if (closeHandles) CloseAllHandles();
  if (FS_IsStarted()) Com_SaveConfigIfChanged();
  FS_PakCacheClearMarks();
  for (fsSearchPath_t *sp = fs.searchPaths, *next; sp; sp = next) {
    // Read before the node is freed at the end of the pass.
    next = sp->next;
    if (sp->pack) {
      FS_PakRingRemove(sp->pack);
      // A pak outside the pak cache belongs to its search path (one still
      // read by a kept handle goes with that handle's close).
      sp->pack->listed = 0;
      FS_ReleasePak(sp->pack);
    }
    Z_Free(sp);
  }
  fs.searchPaths = nullptr;
  // Load indexes are handed out from pakCount, so without this reset the next build would not
  // number its paks from 0.
  fs.fileCount = fs.pk3dirCount = fs.pakCount = fs.dirCount = 0;
  FS_RemoveCommands();
  Cmd_Unregister("fs_restart");
}

void FS_Restart_f() { FS_Reinitialize(fs.checksumFeed); }

void FS_Reinitialize(int checksumFeed) {
  FS_TearDown(0);
  fs.checksumFeed = checksumFeed;
  FS_Startup();
  // A null buffer asks for the length without loading. A missing or an empty default.cfg both
  // count as an unusable game folder.
  if (FS_ReadFile("default.cfg", nullptr) <= 0) {
    if (!fs.lastGoodBasePath[0]) Com_Raise(ERROR_FATAL, "Couldn't load default.cfg");
    FS_SetServerPureList("", "");
    char base[1024], game[1024];
    Orv_strncpyz(base, fs.lastGoodBasePath, sizeof(base));
    Orv_strncpyz(game, fs.lastGoodGame, sizeof(game));
    // Cleared before the nested call, so a second failure finds no fallback and ends in the fatal
    // error above instead of recursing without end. The values live on in the local copies.
    fs.lastGoodBasePath[0] = fs.lastGoodGame[0] = 0;
    Cvar_Assign("fs_basepath", base, 1);
    Cvar_Assign("fs_game", game, 1);
    Cvar_Assign("fs_restrict", "0", 1);
    fs.reverted = 1;
    FS_Reinitialize(checksumFeed);
    // Raised although the fallback succeeded, so the caller does not carry on as if the requested
    // game had loaded.
    Com_Raise(ERROR_DROP, "Invalid game folder");
  }
  const char *game = Cvar_StringValue("fs_game");
  // After a fallback, the configuration of the restored game is queued to run again, unless
  // skipping it was requested.
  if (Orv_stricmp(game, fs.lastGoodGame) && fs.reverted && !Com_SkipConfigRequested())
    Cbuf_AddText("exec ov3config.cfg\n");
  fs.reverted = 0;
  // Recorded after default.cfg was found, so a folder that failed does not become the next
  // fallback.
  Cvar_StringValueBuffer("fs_basepath", fs.lastGoodBasePath, sizeof(fs.lastGoodBasePath));
  Cvar_StringValueBuffer("fs_game", fs.lastGoodGame, sizeof(fs.lastGoodGame));
}

void FS_InitialStartup() {
  static const char *const kEarly[] = {"fs_basepath", "fs_homepath",  "fs_game",
                                       "fs_basegame", "fs_copyfiles", "fs_restrict"};
  // Applied ahead of FS_Reinitialize because registration and the directory scan already use these
  // values.
  for (const char *name : kEarly) Com_ApplyStartupSets(name);
  FS_Reinitialize(0);
}

int FS_RestartIfNeeded(int checksumFeed, int restartClient) {
  const cvar_t *game = Cvar_Find("fs_game");
  // A changed game comes before the feed comparison, since it needs the full switch even when the
  // feed is the same.
  if (game && game->modified) {
    Com_SwitchGameDir(checksumFeed, restartClient != 0);
    return 1;
  }
  if (checksumFeed == fs.checksumFeed) {
    // A pure list that arrived after start-up can be applied to the existing list by relinking.
    // Nothing is reloaded, so the result is 0.
    if (fs.pureCount > 0 && !fs.reordered) FS_ApplyPureOrder();
    return 0;
  }
  FS_Reinitialize(checksumFeed);
  return 1;
}

void FS_ResetForTests() {
  // FS_TearDown(0) leaves handles open, so they are closed here first. The server lists must
  // likewise be freed before the memset wipes their pointers.
  CloseAllHandles();
  FS_TearDown(0);
  FS_PakCacheReset();
  FS_FreeServerLists();
  memset(&fs, 0, sizeof(fs));
  fs_gamedir[0] = 0;
  // 0 is a valid load index, so -1 stands for no pak.
  fs_lastPakNumber = -1;
}

// ---- Names of directories ----

bool FS_IsBadDirName(const char *name) {
  // Tests for a single path component. An empty name is not refused here; callers that care must
  // check for it, as IsValidDownloadName does.
  return !strcmp(name, ".") || !strcmp(name, "..") || strchr(name, '/') || strchr(name, '\\');
}

const char *FS_ActiveGameDir() {
  const char *game = Cvar_StringValue("fs_game");
  return *game ? game : Cvar_StringValue("fs_basegame");
}

const char *FS_BaseGameDir() { return Cvar_StringValue("fs_basegame"); }

const char *FS_BasePathOrEmpty() {
  // Looks the variable up instead of assuming it is registered, so an early call gets an empty
  // string.
  const cvar_t *base = Cvar_Find("fs_basepath");
  return base ? base->string : "";
}

const char *FS_HomePathOrBase() {
  const char *home = Cvar_StringValue("fs_homepath");
  return *home ? home : FS_BasePathOrEmpty();
}

const char *FS_HomeModPath() {
  static char path[1281];
  const char *game = Cvar_StringValue("fs_game");
  // With no game set the result is empty, not the base game's directory. Otherwise it is a static
  // buffer that the next call overwrites.
  if (!*game) return "";
  Com_sprintf(path, sizeof(path), "%s%c%s", FS_HomePathOrBase(), '/', game);
  return path;
}
