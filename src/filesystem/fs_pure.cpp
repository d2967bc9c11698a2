// The pure-server lists a client receives and applies, the referenced paks
// a server publishes and a client downloads, and the checksum answer a
// client proves its content with.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core.h"
#include "filesystem/fs_local.h"

namespace {

// Moves pak lists between server and client as space-separated strings. Lists a client receives
// pass through the command tokenizer into tables in fs, which the lookup rules, FS_ApplyPureOrder
// and FS_BuildDownloadList read later. In the other direction the FS_List functions walk
// fs.searchPaths and print what is loaded or referenced, and FS_BuildPureChecksumString prints the
// client's answer from the reference marks that file reads left on the paks. Each of these returns
// its own static buffer, so a string lasts until the same function runs again.
constexpr int kListBuffer = 8192;
constexpr int kPureStringBuffer = 2048;
// The longest name plus ".%08x.pk3" is 1010 + 13 = 1023 characters, which fits the 1100-byte
// buffers in DownloadEntry.
constexpr int kMaxReferencedName = 1010;

template <typename F>
void ForEachPak(F &&f) {
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->pack) f(sp->pack);
  }
}

void FreeNames(char **names, int count) {
  for (int i = 0; i < count; i++) {
    if (names[i]) Z_Free(names[i]);
    names[i] = nullptr;
  }
}

// The tokens of the current command as 32-bit values, at most FS_MAX_PURE.
int StoreChecksums(int *out) {
  int count = Cmd_ArgCount() < FS_MAX_PURE ? Cmd_ArgCount() : FS_MAX_PURE;
  // Going through 64 bits accepts both spellings of a value: "-1" and "4294967295" both store -1.
  // The publishing side prints the signed form.
  for (int i = 0; i < count; i++) out[i] = (int)(uint32_t)strtoll(Cmd_ArgAt(i), nullptr, 10);
  return count;
}

// Appends item to a list buffer of kListBuffer bytes when the whole item
// fits; false when it does not.
bool AppendWhole(char *list, const char *item) {
  size_t used = strlen(list), length = strlen(item);
  // At most 8191 characters are used, which leaves the last byte for the terminator that the copy
  // of length + 1 brings along.
  if (used + length > kListBuffer - 1) return false;
  memcpy(list + used, item, length + 1);
  return true;
}

// Appends as much of text as fits in size bytes (the rest is cut).
void AppendCut(char *buffer, int size, const char *text) {
  size_t used = strlen(buffer);
  // With size 10 and 6 characters used, room is 3: "wxyz" becomes "wxy" and the terminator lands
  // on index 9. A buffer that is already full is left as it is.
  if (used + 1 >= (size_t)size) return;
  size_t room = (size_t)size - 1 - used, length = strlen(text);
  if (length > room) length = room;
  memcpy(buffer + used, text, length);
  buffer[used + length] = 0;
}

// A pak outside the base game directory is listed even when nothing has referenced it yet; a base
// game pak needs a reference mark.
bool NeededByClients(const fsPak_t *pak) {
  return !pak->excluded && (pak->referenced || Orv_stricmp(pak->gameDir, FS_BaseGameDir()));
}

void PakListName(const fsPak_t *pak, char *out, int size) {
  Com_sprintf(out, size, "%s/%s", pak->gameDir, pak->baseName);
}

bool Loaded(const fsPak_t *pak) { return !pak->excluded; }

std::string SpacedChecksum(const fsPak_t *pak, bool first) {
  return (first ? "" : " ") + std::to_string(pak->checksum);
}

// Fills list with one item per selected pak in search order, ending at the
// first item that does not fit (overflowOut, when given, then set).
template <typename Select, typename Item>
const char *BuildPakList(char *list, Select select, Item item, int *overflowOut = nullptr) {
  list[0] = 0;
  if (overflowOut) *overflowOut = 0;
  bool full = false;
  ForEachPak([&](const fsPak_t *pak) {
    // After the first item that does not fit, later and shorter ones are refused too. The list
    // therefore stays an unbroken prefix of the search order, and item i of a checksum list and of
    // its name list mean the same pak.
    if (full || !select(pak)) return;
    full = !AppendWhole(list, item(pak, list[0] == 0).c_str());
    if (full && overflowOut) *overflowOut = 1;
  });
  return list;
}

bool PakIsLoaded(int checksum) {
  bool loaded = false;
  // Pure rules and the excluded mark play no part here: a pak on the search list counts as
  // present, so it is not downloaded again.
  ForEachPak([&](const fsPak_t *pak) { loaded = loaded || pak->checksum == checksum; });
  return loaded;
}

// A server's download name must be "gamedir/name": a valid game directory
// and a plain file name, so that the file lands in that game directory of
// the home directory and nowhere else.
bool IsValidDownloadName(const char *name) {
  // A colon or backslash can act as a drive or path separator on some platforms, so both are
  // refused before the name is split at its slash.
  if (FS_HasRelativeComponent(name) || strchr(name, '\\') || strchr(name, ':')) return false;
  const char *slash = strchr(name, '/');
  // Exactly one slash, and not in front: "velmo/map" passes, while "map", "/map" and
  // "velmo/sub/map" fail.
  if (!slash || slash == name || strchr(slash + 1, '/')) return false;
  std::string dir(name, (size_t)(slash - name));
  const char *file = slash + 1;
  return !FS_IsBadDirName(dir.c_str()) && *file && strcmp(file, ".") && strcmp(file, "..");
}

bool IsStockArchive(const char *name) {
  return FS_IsStockPakName(name, "rodave3", 9) || FS_IsStockPakName(name, "addonpack", 4);
}

// One download entry in either form; the remote name is name + ".pk3".
std::string DownloadEntry(const char *name, int checksum, int dlFormat) {
  char plain[1100];
  Com_sprintf(plain, sizeof(plain), "%s.pk3", name);
  // An existing file of that name did not match by checksum, or FS_BuildDownloadList would
  // normally have found its pak loaded. The download gets a name of its own, so the old file is
  // not overwritten: "velmo/map" with checksum 0x1a2b gives
  // "@velmo/map.pk3@velmo/map.00001a2b.pk3".
  bool localExists = FS_SV_HasFile(plain);
  if (!dlFormat)
    return std::string(plain) + (localExists ? " (local file exists with wrong checksum)" : "") +
           "\n";
  char local[1100];
  if (localExists) {
    Com_sprintf(local, sizeof(local), "%s.%08x.pk3", name, (unsigned)checksum);
  } else {
    Orv_strncpyz(local, plain, sizeof(local));
  }
  return std::string("@") + plain + "@" + local;
}

}  // namespace

// ---- What the server sends ----

void FS_SetServerPureList(const char *checksums, const char *names) {
  if (!names) names = "";
  Cmd_SplitLine(checksums ? checksums : "");
  // The values must be taken out before names is split below, because both splits share one token
  // list. An empty string gives count 0, which turns the pure rules off.
  int count = StoreChecksums(fs.pureChecksums);
  fs.pureCount = count;
  // Lookup skips a directory marked FS_DIR_PK3DIR_OFF, so ".pk3dir" contents disappear while a
  // pure list is in force and return when it is empty.
  for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
    if (sp->dir && sp->policy != FS_DIR_PLAIN)
      sp->policy = count ? FS_DIR_PK3DIR_OFF : FS_DIR_PK3DIR;
  }
  if (count) {
    Com_DevPrint("Connected to a pure server.\n");
  } else if (fs.reordered && FS_IsStarted()) {
    Com_DevPrint("FS search reorder is required\n");
    // An earlier pure list moved paks to the front and the old order was not kept, so the search
    // list has to be rebuilt from the directories.
    FS_Reinitialize(fs.checksumFeed);
    return;
  }
  FreeNames(fs.pureNames, fs.pureNameCount);
  fs.pureNameCount = 0;
  if (!*names) return;
  Cmd_SplitLine(names);
  int nameCount = Cmd_ArgCount() < FS_MAX_PURE ? Cmd_ArgCount() : FS_MAX_PURE;
  for (int i = 0; i < nameCount; i++) fs.pureNames[i] = FS_DupString(Cmd_ArgAt(i));
  fs.pureNameCount = nameCount;
}

// Drops the flag without touching the list. An empty pure list then causes no restart, and
// FS_RestartIfNeeded will apply the order again if a pure list is set.
void FS_ClearPureReorder() { fs.reordered = 0; }

void FS_SetServerReferencedPaks(const char *checksums, const char *names) {
  if (!names) names = "";
  Cmd_SplitLine(checksums ? checksums : "");
  int checksumCount = StoreChecksums(fs.referencedChecksums);
  // The whole table is released, not just referencedCount slots; FreeNames skips empty slots and
  // clears the ones it frees.
  FreeNames(fs.referencedNames, FS_MAX_PURE);
  fs.referencedCount = 0;
  if (!*names) return;
  Cmd_SplitLine(names);
  // Names and checksums pair up by index, so the shorter list decides: 5 checksums with 3 names
  // give 3 entries.
  int count = Cmd_ArgCount() < checksumCount ? Cmd_ArgCount() : checksumCount;
  for (int i = 0; i < count; i++) {
    const char *name = Cmd_ArgAt(i);
    if (strlen(name) > kMaxReferencedName)
      Com_Raise(ERROR_DROP, "Referenced pak name is too long: %s", name);
    fs.referencedNames[i] = FS_DupString(name);
    // The count grows with each stored name, so an error on a later, overlong name leaves just
    // complete pairs behind.
    fs.referencedCount = i + 1;
  }
}

void FS_FreeServerLists() {
  FreeNames(fs.pureNames, fs.pureNameCount);
  FreeNames(fs.referencedNames, FS_MAX_PURE);
  fs.pureNameCount = fs.pureCount = fs.referencedCount = 0;
}

void FS_ResetPakReferences(int mask) {
  // A mask of 0 stands for the three marks together.
  if (!mask) mask = FS_REF_CONTENT | FS_REF_UI | FS_REF_CGAME;
  ForEachPak([&](fsPak_t *pak) { pak->referenced &= ~mask; });
}

int FS_HasPureChecksum(int pureChecksum) {
  // With no collected checksums there is nothing to compare against, and every value is accepted.
  if (!fs.loadedPureCount) return 1;
  for (int i = 0; i < fs.loadedPureCount; i++) {
    if (fs.loadedPure[i] == pureChecksum) return 1;
  }
  return 0;
}

// ---- What the server publishes ----

const char *FS_ListLoadedPakChecksums(int *overflowOut) {
  static char list[kListBuffer];
  return BuildPakList(list, Loaded, SpacedChecksum, overflowOut);
}

const char *FS_ListLoadedPakNames() {
  static char list[kListBuffer];
  return BuildPakList(list, Loaded, [](const fsPak_t *pak, bool first) {
    return (first ? "" : " ") + std::string(pak->baseName);
  });
}

const char *FS_ListReferencedPakChecksums() {
  static char list[kListBuffer];
  return BuildPakList(list, NeededByClients,
                      [](const fsPak_t *pak, bool) { return std::to_string(pak->checksum) + " "; });
}

const char *FS_ListReferencedPakNames() {
  static char list[kListBuffer];
  return BuildPakList(list, NeededByClients, [](const fsPak_t *pak, bool first) {
    char name[2100];
    PakListName(pak, name, sizeof(name));
    return (first ? "" : " ") + std::string(name);
  });
}

int FS_ExcludeReferencedPaks() {
  const char *value = Cvar_StringValue("fs_excludeReference");
  if (!*value) return 0;
  std::string words = value;  // the tokenizer may hold the variable's buffer
  // Requires reference marks to be set already, since unreferenced paks are passed over below. The
  // words replace the current command's tokens, and matching ignores case.
  Cmd_SplitLineNoQuotes(words.c_str());
  int excluded = 0;
  ForEachPak([&](fsPak_t *pak) {
    if (!pak->referenced) return;
    char name[2100];
    PakListName(pak, name, sizeof(name));
    for (int i = 0; i < Cmd_ArgCount(); i++) {
      if (Orv_stricmp(name, Cmd_ArgAt(i))) continue;
      // The mark is set here but not taken back when the variable changes; AddArchive clears it
      // when the search list is rebuilt.
      pak->excluded = 1;
      excluded = 1;
    }
  });
  return excluded;
}

// ---- What the client answers ----

const char *FS_BuildPureChecksumString(int maxLength) {
  static char answer[kPureStringBuffer];
  // One byte stays reserved for the terminator, so at most 2047 characters are returned.
  if (maxLength > kPureStringBuffer - 1) maxLength = kPureStringBuffer - 1;
  if (maxLength < 0) maxLength = 0;
  std::string text;
  auto append = [&](int value) { text += std::to_string(value) + " "; };
  const fsPak_t *cgame = nullptr, *ui = nullptr;
  // The first marked pak in search order wins. The cgame and ui values come before the "@", and
  // either is left out when no pak carries its mark.
  ForEachPak([&](const fsPak_t *pak) {
    if (!cgame && (pak->referenced & FS_REF_CGAME)) cgame = pak;
    if (!ui && (pak->referenced & FS_REF_UI)) ui = pak;
  });
  if (cgame) append(cgame->pureChecksum);
  if (ui) append(ui->pureChecksum);
  text += "@ ";
  // Feed 5 with content paks 12 and 10 gives 5^12 = 9, 9^10 = 3, then 3^2 for the count = 1, so
  // the text after the "@" reads "12 10 1 ".
  int accumulator = fs.checksumFeed, count = 0;
  bool full = (int)text.size() > maxLength;
  ForEachPak([&](const fsPak_t *pak) {
    if (full || !(pak->referenced & FS_REF_CONTENT)) return;
    append(pak->pureChecksum);
    full = (int)text.size() > maxLength;
    // The pak that crosses the limit is not mixed into the accumulator or counted; the text is cut
    // to maxLength below.
    if (full) return;
    accumulator ^= pak->pureChecksum;
    count++;
  });
  append(accumulator ^ count);
  if ((int)text.size() > maxLength) {
    Com_Print(
        "^3WARNING: pure checksum list is too long (%i), you might be not able to play on "
        "remote server!\n",
        (int)text.size());
    text.resize((size_t)maxLength);
  }
  Orv_strncpyz(answer, text.c_str(), sizeof(answer));
  return answer;
}

int FS_IsStockPakName(const char *name, const char *game, int count) {
  for (int n = 0; n < 9; n++) {
    char stock[1100];
    Com_sprintf(stock, sizeof(stock), "%s/pak%d", game, n);
    // A stock number at or above count is not stock for that game: "addonpack/pak5" matches n = 5,
    // and 5 < 4 is false.
    if (FS_PakNamesMatch(stock, name)) return n < count;
  }
  return count > 9;
}

int FS_IsDownloadName(const char *name) {
  if (!name || !IsValidDownloadName(name)) return 0;
  size_t length = strlen(strchr(name, '/') + 1);
  // More than four characters after the slash are needed, so a bare ".pk3" is refused. The check
  // above has ensured that there is a slash.
  return length > 4 && !Orv_stricmp(name + strlen(name) - 4, ".pk3");
}

int FS_HomePakChecksum(const char *name) {
  if (!name || FS_HasRelativeComponent(name)) return -1;
  return FS_PakFileChecksum(FS_JoinOSPath(Cvar_StringValue("fs_homepath"), name, nullptr),
                            fs.checksumFeed);
}

int FS_HomePakIsReferenced(const char *name) {
  int checksum = FS_HomePakChecksum(name);
  // -1 doubles as the answer for a refused name, so it must not be compared with the table.
  if (checksum == -1) return 0;
  for (int i = 0; i < fs.referencedCount; i++) {
    if (fs.referencedChecksums[i] == checksum) return 1;
  }
  return 0;
}

int FS_BuildDownloadList(char *buffer, int size, int dlFormat) {
  if (!fs.referencedCount || !buffer || size <= 0) return 0;
  buffer[0] = 0;
  for (int i = 0; i < fs.referencedCount; i++) {
    const char *name = fs.referencedNames[i];
    if (!name || !*name || IsStockArchive(name)) continue;
    if (!IsValidDownloadName(name)) {
      Com_Print("WARNING: Invalid download name %s\n", name);
      continue;
    }
    if (PakIsLoaded(fs.referencedChecksums[i])) continue;
    size_t before = strlen(buffer);
    AppendCut(buffer, size, DownloadEntry(name, fs.referencedChecksums[i], dlFormat).c_str());
    // AppendCut does not report a cut, so an entry reaching the last usable byte is removed whole,
    // even if it fitted exactly. Otherwise a client could ask for half a name. The readable form
    // keeps its cut line.
    if (dlFormat && (int)strlen(buffer) >= size - 1) {
      buffer[before] = 0;
      break;
    }
  }
  return buffer[0] != 0;
}
