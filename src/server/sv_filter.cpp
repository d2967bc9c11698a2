// Ban filter: evaluating the rules on a client's user info, and keeping the
// rules in step with their file (reading, expiry, rewriting).
#include "server/sv_filter.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/info.h"
#include "platform/platform.h"

namespace {

// The filter code reads time through these two pointers, which SV_SetFilterClocks can replace.
int (*msecClock)() = Sys_ClockMilliseconds;
void (*localClock)(localTime_t *) = [](localTime_t *out) { Com_LocalTime(out); };

// atoi without overflow: leading blanks, a sign and digits, clamped.
int32_t TextNumber(const char *text) {
  long long number = strtoll(text, nullptr, 10);
  return (int32_t)(number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : number);
}

// Compares instead of subtracting, because the difference of two clamped extremes would overflow.
int Compare(int32_t a, int32_t b) { return a < b ? -1 : a > b; }

// The fields run from year to minute and are padded with zeros, so comparing two such texts as
// strings also orders them in time.
void MakeDateText() {
  localTime_t now;
  SV_FilterLocalTime(&now);
  Com_sprintf(svFilter.dateText, sizeof(svFilter.dateText), "%04i-%02i-%02i %02i:%02i",
              now.yearsSince1900 + 1900, now.month + 1, now.dayOfMonth, now.hours, now.minutes);
  // Marks the text as made for this evaluation; Subject rebuilds it once evalStamp differs.
  svFilter.dateStamp = svFilter.evalStamp;
}

// Picks the text a rule is compared with: the current date, the cleaned player name or the value
// of a user info key. Date and name are built only when a rule asks for them and then reused. The
// key lookups need Info_SplitPairs to have run first.
const char *Subject(const banRuleNode_t *node) {
  if (node->kind & FILTER_DATE) {
    if (svFilter.evalStamp != svFilter.dateStamp) MakeDateText();
    return svFilter.dateText;
  }
  if (node->kind & FILTER_NAME) {
    if (!svFilter.cleanNameMade) {
      char name[MAX_STRING_CHARS];
      Orv_strncpyz(name, Info_LookupSplitKey("name"), sizeof(name));
      Orv_strncpyz(svFilter.cleanName, Orv_StripNonPrintable(name), sizeof(svFilter.cleanName));
      svFilter.cleanNameMade = 1;
    }
    return svFilter.cleanName;
  }
  return Info_LookupSplitKey(node->key);
}

bool Holds(int op, int comparison) {
  switch (op) {
    case FILTER_OP_EQ:
      return comparison == 0;
    case FILTER_OP_NE:
      return comparison != 0;
    case FILTER_OP_LT:
      return comparison < 0;
    case FILTER_OP_LE:
      return comparison <= 0;
    case FILTER_OP_GT:
      return comparison > 0;
    case FILTER_OP_GE:
      return comparison >= 0;
    // FILTER_OP_MATCH is settled in SV_EvalFilterNode and does not come here; an unknown operator
    // does not hold.
    default:
      return false;
  }
}

struct fileStatus_t {
  int exists;
  int64_t size, mtime, ctime;
};

fileStatus_t StatusOf(const char *path) {
  fileStatus_t status;
  status.exists = Sys_FileStats(path, &status.size, &status.mtime, &status.ctime);
  return status;
}

// Whether the rules in memory came from path as it is now.
bool LoadedIsCurrent(const char *path) {
  fileStatus_t now = StatusOf(path);
  // An empty stored path means that nothing is remembered. Size and both times must all agree, so
  // a change in any one of them causes a reload.
  return svFilter.path[0] && !strcmp(svFilter.path, path) && now.size == svFilter.size &&
         now.mtime == svFilter.mtime && now.ctime == svFilter.ctime;
}

// Only drops the memory of where the rules came from; the rules themselves stay in force until the
// next read.
void ForgetLoaded() { svFilter.path[0] = 0; }

// Reads path and, when its rules loaded, remembers it with the status it
// had before the read (so a change during the read is seen next time).
int LoadFile(const char *path) {
  fileStatus_t status = StatusOf(path);
  int result = SV_ReadFilterFile(path);
  if (result == 1) {
    Orv_strncpyz(svFilter.path, path, sizeof(svFilter.path));
    svFilter.size = status.size;
    svFilter.mtime = status.mtime;
    svFilter.ctime = status.ctime;
  }
  return result;
}

// The text of the whole file up to its first zero byte; false when it
// cannot be opened or read.
bool ReadText(const char *path, std::string *text) {
  FILE *file = Sys_OpenFile(path, "rb");
  if (!file) return false;
  char chunk[8192];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) text->append(chunk, n);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

// Writes the rules beside the file and moves them over it only once they
// are written whole, so a failure keeps the old file. true when written.
bool WriteRules(const char *fileName) {
  const char *extension = nullptr;
  char temp[FILTER_MAX_PATH + 8];
  Com_sprintf(temp, sizeof(temp), "%s.tmp", fileName);
  fsHandle_t file = 0;
  // The checks are made on the final name, not on the temporary one that is opened.
  if (FS_ExtensionPermitted(fileName, 0, &extension) && !FS_HasRelativeComponent(fileName)) {
    file = FS_FOpenFileWrite(temp);
  }
  bool ok = file != 0;
  if (ok) {
    std::string text;
    SV_WriteFilterTree_r(text, svFilter.rules, 0);
    // An empty rule set is a valid result and writes an empty file.
    ok = FS_Write(text.data(), (int)text.size(), file) == (int)text.size() || text.empty();
    // The close stands first in the expression so that it runs even after a failed write.
    ok = FS_CloseChecked(file) && ok;
    ok = ok && FS_Rename(temp, fileName);
    if (!ok) FS_HomeRemove(temp);
  }
  if (!ok) Com_Print("^3Couldn't write %s, the old file is kept.\n", fileName);
  return ok;
}

}  // namespace

// A null argument puts the standard clock back.
void SV_SetFilterClocks(int (*msec)(), void (*local)(localTime_t *out)) {
  msecClock = msec ? msec : Sys_ClockMilliseconds;
  localClock = local ? local : [](localTime_t *out) { Com_LocalTime(out); };
}

int SV_FilterClock() { return msecClock(); }
void SV_FilterLocalTime(localTime_t *out) { localClock(out); }

// Evaluates one rule without its children. A drop rule keeps its key as the reason; other rules
// compare their subject with a value.
filterResult_t SV_EvalFilterNode(const banRuleNode_t *node) {
  int op = node->kind & FILTER_OP_MASK;
  if (op == FILTER_OP_DROP) {
    Orv_strncpyz(svFilter.reason, node->key, sizeof(svFilter.reason));
    return FILTER_DROP;
  }
  const char *subject = Subject(node);
  int comparison;
  if (node->kind & FILTER_TEXT) {
    // For a cvar rule the first character of text is skipped and the rest is the cvar's name, read
    // at each evaluation, so a changed cvar takes effect without a reload.
    const char *value = node->kind & FILTER_CVAR ? Cvar_StringValue(node->text + 1) : node->text;
    if (op == FILTER_OP_MATCH)
      return Com_MatchWildcard(value, subject) ? FILTER_TRUE : FILTER_FALSE;
    // Quoting decides the kind of comparison: 10 against 9 is greater as numbers but smaller as
    // text, where "1" sorts before "9".
    comparison = node->kind & FILTER_QUOTED ? Orv_stricmp(subject, value)
                                            : Compare(TextNumber(subject), TextNumber(value));
  } else {
    comparison = Compare(TextNumber(subject), node->integer);
  }
  return Holds(op, comparison) ? FILTER_TRUE : FILTER_FALSE;
}

// Rules in a list are alternatives and children are further conditions: a drop is reached only if
// every rule above it holds. The first drop found ends the walk, so list order decides which
// reason is given.
filterResult_t SV_EvalFilterTree_r(const banRuleNode_t *list) {
  for (const banRuleNode_t *node = list; node; node = node->next) {
    filterResult_t result = SV_EvalFilterNode(node);
    if (result == FILTER_DROP) return FILTER_DROP;
    if (result == FILTER_TRUE && SV_EvalFilterTree_r(node->children) == FILTER_DROP) {
      return FILTER_DROP;
    }
  }
  return FILTER_FALSE;
}

// Returns an empty string when the client may enter, otherwise the reason. That text lies in
// svFilter and is overwritten by the next verdict. Bots, loopback and bad addresses are not
// filtered.
const char *SV_FilterVerdict(const char *userinfo, netaddress_t from) {
  if (from.type == ADDR_BAD || from.type == ADDR_BOT || from.type == ADDR_LOOPBACK) return "";
  Info_SplitPairs(userinfo);
  svFilter.cleanName[0] = 0;
  svFilter.cleanNameMade = 0;
  svFilter.reason[0] = 0;
  // Must be set before the walk, as it tells Subject whether the date text is still current.
  svFilter.evalStamp = SV_FilterClock();
  if (SV_EvalFilterTree_r(svFilter.rules) != FILTER_DROP) return "";
  return svFilter.reason[0] ? svFilter.reason : "Banned.";
}

// Frees the present rules before reading, so a failure leaves none. Returns 1 when loaded, 0 for
// no path or a missing file and -1 for a file that exists but cannot be read or parsed.
int SV_ReadFilterFile(const char *path) {
  SV_FreeFilterTree_r(svFilter.rules);
  svFilter.rules = nullptr;
  svFilter.nodeCount = 0;
  svFilter.expiringCount = 0;
  if (!path || !*path) return 0;
  fileStatus_t status = StatusOf(path);
  std::string text;
  if (!ReadText(path, &text)) return status.exists ? -1 : 0;
  int ok = 0;
  banRuleNode_t *rules = SV_ParseFilterText(path, text.c_str(), &ok);
  if (!ok) return -1;
  svFilter.rules = rules;
  svFilter.evalStamp = SV_FilterClock();
  MakeDateText();
  return 1;
}

void SV_MarkFilterSubtree_r(banRuleNode_t *node) {
  node->kind |= FILTER_REMOVED;
  for (banRuleNode_t *child = node->children; child; child = child->next) {
    SV_MarkFilterSubtree_r(child);
  }
}

int SV_MarkExpiredFilters_r(banRuleNode_t *list) {
  int marked = 0;
  for (banRuleNode_t *node = list; node; node = node->next) {
    // Only "date before X" rules expire: once false they stay false as time moves on, whereas a
    // "date after X" rule may still come true.
    bool expiring = (node->kind & FILTER_DATE) && (node->kind & FILTER_OP_MASK) == FILTER_OP_LT;
    if (expiring && SV_EvalFilterNode(node) == FILTER_FALSE) {
      // The children hang on a condition that can no longer hold, so they go with it. The subtree
      // counts as one.
      SV_MarkFilterSubtree_r(node);
      marked++;
    } else {
      marked += SV_MarkExpiredFilters_r(node->children);
    }
  }
  return marked;
}

int SV_PropagateFilterMarks_r(banRuleNode_t *list) {
  int all = 1;
  for (banRuleNode_t *node = list; node; node = node->next) {
    // A parent whose children are all marked has nothing left to decide and is marked too. The
    // test for children matters: an empty list returns 1, which would mark every leaf.
    if (node->children && SV_PropagateFilterMarks_r(node->children)) node->kind |= FILTER_REMOVED;
    if (!(node->kind & FILTER_REMOVED)) all = 0;
  }
  return all;
}

void SV_ClearFilterMarks_r(banRuleNode_t *list) {
  for (banRuleNode_t *node = list; node; node = node->next) {
    node->kind &= (uint16_t)~FILTER_REMOVED;
    SV_ClearFilterMarks_r(node->children);
  }
}

// Takes over newRule: it is either linked into the rules or freed. The file is loaded first if it
// changed, then the new rule is added, expired ones are marked, and the result is written and read
// back.
void SV_SyncFilterFile(const char *fileName, banRuleNode_t *newRule) {
  if (!fileName || !*fileName) {
    SV_FreeFilterTree_r(newRule);
    SV_FreeFilterRules();
    return;
  }
  char path[FILTER_MAX_PATH];
  // This full path serves the status checks and reading, while WriteRules is given the name
  // relative to the game directory.
  Orv_strncpyz(path, FS_JoinOSPath(FS_HomePathOrBase(), FS_ActiveGameDir(), fileName),
               sizeof(path));
  if (newRule || svFilter.expiringCount) {
    if (!LoadedIsCurrent(path) && LoadFile(path) < 0 && newRule) {
      // Writing now would replace the operator's rules with this one.
      Com_Print("^3%s has errors: the new rule is not added.\n", fileName);
      SV_FreeFilterTree_r(newRule);
      return;
    }
    bool rewrite = false;
    if (newRule) {
      // Removes marks left by an earlier write that failed, so expiry is judged anew below.
      SV_ClearFilterMarks_r(svFilter.rules);
      newRule->next = svFilter.rules;
      svFilter.rules = newRule;
      rewrite = true;
    }
    if (svFilter.expiringCount) {
      // A fresh stamp makes the date text be rebuilt before expiry is tested.
      svFilter.evalStamp = SV_FilterClock();
      if (SV_MarkExpiredFilters_r(svFilter.rules)) {
        SV_PropagateFilterMarks_r(svFilter.rules);
        rewrite = true;
      }
    }
    // Read back below, which also drops the marked rules from memory.
    if (rewrite && WriteRules(fileName)) ForgetLoaded();
  }
  if (LoadedIsCurrent(path)) return;
  // Forgotten before loading, so after a failed load the next call tries the file again.
  ForgetLoaded();
  if (LoadFile(path) == 1) {
    Com_Print("...%i filter nodes loaded from '%s'\n", svFilter.nodeCount, fileName);
  }
}

void SV_ReloadFilterRules(const char *fileName) { SV_SyncFilterFile(fileName, nullptr); }

void SV_FreeFilterRules() {
  // An empty path makes the read stop right after it has freed the rules and reset the counts.
  SV_ReadFilterFile("");
  ForgetLoaded();
}
