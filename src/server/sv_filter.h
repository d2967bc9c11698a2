// The ban filter: rules read from the file named by sv_filter, evaluated on a
// client's user info, kept in step with the file and extended by the
// operator's commands. One rule tree per process; main thread only.
#pragma once

#include <string>

#include "core/module_abi.h"
#include "core/parse.h"
#include "server/sv_local.h"

// Kind bits of a rule node. The low four bits hold the operator.
enum : uint16_t {
  FILTER_OP_MASK = 0x0F,
  FILTER_OP_DROP = 0,   // the action: refuse the client
  FILTER_OP_MATCH = 1,  // "*": wildcard pattern
  FILTER_OP_EQ = 2,
  FILTER_OP_NE = 3,
  FILTER_OP_LT = 4,
  FILTER_OP_LE = 5,
  FILTER_OP_GT = 6,
  FILTER_OP_GE = 7,
  FILTER_DATE = 0x10,     // the subject is the local date and time
  FILTER_NAME = 0x20,     // the subject is the player's cleaned name ("fname")
  FILTER_TEXT = 0x40,     // the value is text, else an integer
  FILTER_QUOTED = 0x80,   // the value was quoted: compared as text
  FILTER_CVAR = 0x100,    // the value names a console variable ("$name")
  FILTER_REMOVED = 0x200  // marked for removal from the file
};

inline constexpr int FILTER_MAX_DEPTH = 64;  // nesting of rule lists (and chains)
inline constexpr int FILTER_MAX_KEY = 256;   // a key as read (255 characters)
inline constexpr int FILTER_MAX_PATH = 3072;
inline constexpr int FILTER_MAX_REASON = 1000;
inline constexpr int FILTER_MAX_NAME = 256;  // the cleaned name (255 characters)

// One rule node, a single zone block holding its texts. A drop node keeps its
// reason (maybe "") as key; date and name terms point key at the shared
// date text and cleaned-name buffer.
struct banRuleNode_t {
  banRuleNode_t *next;      // the next node at the same level
  banRuleNode_t *children;  // walked when this term holds
  const char *key;
  const char *text;  // the value when FILTER_TEXT, else NULL
  int32_t integer;   // the value otherwise
  uint16_t kind;
};

// The text cursor of the parser with one token of look-ahead that can be
// handed back; start it with SV_StartFilterCursor.
struct filterCursor_t {
  const char *text;
  int pending;  // the token below is read again by the next take
  tokenType_t type;
  char token[MAX_TOKEN_CHARS];
};

// The filter's shared state.
struct filterState_t {
  banRuleNode_t *rules;  // the top-level list
  int nodeCount;
  int expiringCount;           // date terms with "<"
  char path[FILTER_MAX_PATH];  // the loaded file, "" for none
  int64_t size, mtime, ctime;  // its status when it was read
  char dateText[32];           // "%04i-%02i-%02i %02i:%02i" of local time
  int dateStamp;               // the millisecond clock the text was made for
  char cleanName[FILTER_MAX_NAME];
  int cleanNameMade;  // for this verdict
  int evalStamp;      // the millisecond clock of this evaluation
  char reason[FILTER_MAX_REASON];
};
extern filterState_t svFilter;

// ---- Nodes and parsing (sv_filter_parse.cpp) ----

// A node for key/value with the operator (FILTER_OP_*) and whether the value
// was quoted; FILTER_OP_DROP makes a drop node whose reason is key. Keys
// other than "date" and "fname" are kept lower-cased (999 characters). The
// value is an integer when unquoted and made of an optional '-' and 1 to 24
// digits (clamped to 32 bits), else text. Counts the node, and a date term
// with "<" as expiring.
banRuleNode_t *SV_NewFilterNode(const char *key, const char *value, int op, int quoted);
// Frees a list with every subtree and takes the nodes off the counts.
void SV_FreeFilterTree_r(banRuleNode_t *list);
void SV_StartFilterCursor(filterCursor_t *cursor, const char *text);
// Parses a rule list at depth into *list (appending). With skipLineEnds 0 the
// list is the rest of one line. 0 after a printed script error (the nodes
// read so far stay on *list for the caller to free); the parse name comes
// from Com_StartParse.
int SV_ParseFilterNodes_r(filterCursor_t *cursor, int depth, banRuleNode_t **list,
                          int skipLineEnds);
// Names the parse and reads a whole text; the rule list, NULL with *ok 0
// after an error (nothing is kept), NULL with *ok 1 for a text without rules.
banRuleNode_t *SV_ParseFilterText(const char *name, const char *text, int *ok);
// Appends the list's text to out, one tab per depth level; removed nodes,
// and terms left without children, are not written.
void SV_WriteFilterTree_r(std::string &out, const banRuleNode_t *list, int depth);

// ---- Evaluation and the file (sv_filter.cpp) ----

enum filterResult_t : int { FILTER_FALSE = 0, FILTER_TRUE = 1, FILTER_DROP = 2 };

filterResult_t SV_EvalFilterNode(const banRuleNode_t *node);
// Walks the list: a true term walks its children; the first drop reached
// ends the walk (FILTER_DROP), else FILTER_FALSE.
filterResult_t SV_EvalFilterTree_r(const banRuleNode_t *list);
// Frees the rules, then reads path: 1 when its rules (maybe none) loaded;
// 0 for an empty path or a missing file; -1 when the file exists but cannot
// be read or has an error (printed).
int SV_ReadFilterFile(const char *path);
// Marks each expired date "<" term with its subtree; the number marked.
int SV_MarkExpiredFilters_r(banRuleNode_t *list);
// Marks every node whose children are all marked; 1 when the whole list is.
int SV_PropagateFilterMarks_r(banRuleNode_t *list);
void SV_MarkFilterSubtree_r(banRuleNode_t *node);
void SV_ClearFilterMarks_r(banRuleNode_t *list);
// Frees the rules and forgets the file (also for tests).
void SV_FreeFilterRules();
// Tests only: the millisecond clock and the local calendar the filter reads;
// NULL puts the real ones back.
void SV_SetFilterClocks(int (*msec)(), void (*local)(localTime_t *out));
int SV_FilterClock();
void SV_FilterLocalTime(localTime_t *out);

// ---- Commands (sv_filter_cmds.cpp) ----

// The end date of a duration "+N" with an optional unit (h, d, w, m) from
// the local time now, as " date \"%04i-%02i-%02i %02i:%02i\"" into out;
// 0 after printing why it cannot be read. Dates past the year 9999 become
// its last minute.
int SV_DurationEndDate(const char *duration, const localTime_t &now, char *out, int size);
