// Ban filter rules: making and freeing nodes, reading rule text, and writing
// the tree back as the file's text.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "server/sv_filter.h"

// Rule text passes through a cursor with one token of look-ahead into mutually recursive functions
// that build a tree, and the writer turns such a tree back into text of the same grammar.
// SV_ParseFilterText drives a parse: it names it, starts the cursor, reads the top level and frees
// the partial tree on an error. Line ends matter only inside a chain, so each level says whether
// they are skipped. Making and freeing nodes keeps the counts in svFilter, whose date and name
// buffers some nodes point into instead of holding a key.
filterState_t svFilter;

namespace {

// Keys other than "date" and "fname" keep at most this many characters.
constexpr int kMaxStoredKey = 999;

// An optional '-' and 1 to 24 digits, nothing else.
bool IsIntegerText(const char *text) {
  // The comparison adds one past a leading '-', so "-" alone ends with no digits and stays text.
  const char *s = text + (*text == '-');
  int digits = 0;
  while (*s >= '0' && *s <= '9') s++, digits++;
  return !*s && digits >= 1 && digits <= 24;
}

int OperatorOf(tokenType_t type) {
  switch (type) {
    case TK_MATCH:
      return FILTER_OP_MATCH;
    case TK_EQ:
      return FILTER_OP_EQ;
    case TK_NEQ:
      return FILTER_OP_NE;
    case TK_LT:
      return FILTER_OP_LT;
    case TK_LTE:
      return FILTER_OP_LE;
    case TK_GT:
      return FILTER_OP_GT;
    case TK_GTE:
      return FILTER_OP_GE;
    default:
      // FILTER_OP_DROP is 0, so "no operator" needs a negative value; ParseTerm tests for >= 0.
      return -1;
  }
}

bool IsChar(const filterCursor_t *cursor, char c) {
  // The type test keeps a quoted "{" or "}" from acting as a brace.
  return cursor->type == TK_GENERIC && cursor->token[0] == c && !cursor->token[1];
}

// Takes the next token into the cursor. A token handed back is taken again,
// except a line end when line ends are skipped now.
void Take(filterCursor_t *cursor, int skipLineEnds) {
  if (cursor->pending) {
    cursor->pending = 0;
    // One line end can close several chains: in `a "1" b "2" drop` each chain takes it and hands
    // it back, until the enclosing list, which skips line ends, discards it here and reads the
    // next line.
    if (!(skipLineEnds && cursor->type == TK_NEWLINE)) return;
  }
  const char *token = Com_ParseTypedToken(&cursor->text, skipLineEnds);
  cursor->type = com_tokenType;
  Orv_strncpyz(cursor->token, token, sizeof(cursor->token));
}

void HandBack(filterCursor_t *cursor) { cursor->pending = 1; }

bool IsDateKey(const char *key) { return !Orv_stricmp(key, "date"); }
bool IsNameKey(const char *key) { return !Orv_stricmp(key, "fname"); }

// The drop action after its word: an optional quoted reason on the line.
banRuleNode_t *ParseDrop(filterCursor_t *cursor) {
  // Line ends are not skipped, so a quoted string on the next line is never taken as the reason.
  Take(cursor, 0);
  if (cursor->type == TK_QUOTED) return SV_NewFilterNode(cursor->token, nullptr, FILTER_OP_DROP, 1);
  if (cursor->type != TK_NEWLINE && cursor->type != TK_EOF && !IsChar(cursor, '}')) {
    Com_ScriptError("unexpected '%s'", cursor->token);
    return nullptr;
  }
  // The terminator belongs to the calling list: a line end closes its chain, a '}' its section.
  HandBack(cursor);
  return SV_NewFilterNode("", nullptr, FILTER_OP_DROP, 0);
}

// A term after its key word: an optional operator and the value.
banRuleNode_t *ParseTerm(filterCursor_t *cursor) {
  char key[FILTER_MAX_KEY];
  // Copied because the next Take overwrites the cursor's token.
  Orv_strncpyz(key, cursor->token, sizeof(key));
  bool date = IsDateKey(key);
  // A date without an operator means "<", a rule that runs out at that date. AppendTerm leaves out
  // the same defaults, so the two must change together.
  int op = date ? FILTER_OP_LT : FILTER_OP_EQ;
  Take(cursor, 0);
  if (OperatorOf(cursor->type) >= 0) {
    op = OperatorOf(cursor->type);
    Take(cursor, 0);
  }
  bool quoted = cursor->type == TK_QUOTED;
  // A wildcard pattern must be quoted; other operators also accept a bare word.
  if ((!quoted && cursor->type != TK_WORD) || (!quoted && op == FILTER_OP_MATCH)) {
    Com_ScriptError("expecting value for key '%s' instead of '%s'", key, cursor->token);
    return nullptr;
  }
  if (!quoted && (date || IsNameKey(key))) {
    Com_ScriptError("expecting quoted string with '%s' key", date ? "date" : "fname");
    return nullptr;
  }
  return SV_NewFilterNode(key, cursor->token, op, quoted);
}

// What follows a term: a section, the rest of the line as a chain, or a
// section opened on a later line.
int ParseChildren(filterCursor_t *cursor, int depth, banRuleNode_t *node) {
  Take(cursor, 0);
  if (IsChar(cursor, '{')) return SV_ParseFilterNodes_r(cursor, depth + 1, &node->children, 1);
  if (cursor->type == TK_WORD) {
    // The word is the first key or action of the chain, so the nested call must read it again.
    HandBack(cursor);
    return SV_ParseFilterNodes_r(cursor, depth + 1, &node->children, 0);
  }
  if (cursor->type == TK_NEWLINE || cursor->type == TK_EOF) {
    // Looks past blank lines for the brace. A bare `drop` on the line below a term is an error,
    // not its action.
    Take(cursor, 1);
    if (IsChar(cursor, '{')) return SV_ParseFilterNodes_r(cursor, depth + 1, &node->children, 1);
  }
  // Anything else would leave the term without an action, or swallow a
  // brace that closes an enclosing section.
  Com_ScriptError("expecting new section/action node");
  return 0;
}

const char *OperatorText(int op, int defaultOp) {
  if (op == defaultOp) return "";
  switch (op) {
    case FILTER_OP_MATCH:
      return "* ";
    case FILTER_OP_EQ:
      return "== ";
    case FILTER_OP_NE:
      return "!= ";
    case FILTER_OP_LT:
      return "< ";
    case FILTER_OP_LE:
      return "<= ";
    case FILTER_OP_GT:
      return "> ";
    case FILTER_OP_GE:
      return ">= ";
    default:
      return "? ";
  }
}

void AppendTerm(std::string &out, const banRuleNode_t *node) {
  // Date and name nodes are tested before the general ones because their key points at a shared
  // buffer; the later branches would write its current contents in place of the key word.
  int op = node->kind & FILTER_OP_MASK;
  if (op == FILTER_OP_DROP) {
    out += node->key[0] ? Com_FormatTemp("drop \"%s\"", node->key) : "drop";
  } else if (node->kind & FILTER_DATE) {
    out += Com_FormatTemp("date %s\"%s\"", OperatorText(op, FILTER_OP_LT), node->text);
  } else if (node->kind & FILTER_NAME) {
    out += Com_FormatTemp("fname %s\"%s\"", OperatorText(op, FILTER_OP_EQ), node->text);
  } else if (node->kind & FILTER_QUOTED) {
    out += Com_FormatTemp("%s %s\"%s\"", node->key, OperatorText(op, FILTER_OP_EQ), node->text);
  } else if (node->kind & FILTER_TEXT) {
    out += Com_FormatTemp("%s %s%s", node->key, OperatorText(op, FILTER_OP_EQ), node->text);
  } else {
    out += Com_FormatTemp("%s %s%i", node->key, OperatorText(op, FILTER_OP_EQ), node->integer);
  }
}

// A drop, or a term with at least one child left to write.
bool IsWritten(const banRuleNode_t *node) {
  if (node->kind & FILTER_REMOVED) return false;
  if ((node->kind & FILTER_OP_MASK) == FILTER_OP_DROP) return true;
  for (const banRuleNode_t *child = node->children; child; child = child->next) {
    if (IsWritten(child)) return true;
  }
  // A term with nothing left below it is dropped from the text, since the parser rejects an empty
  // section.
  return false;
}

}  // namespace

banRuleNode_t *SV_NewFilterNode(const char *key, const char *value, int op, int quoted) {
  bool drop = op == FILTER_OP_DROP;
  uint16_t kind = (uint16_t)op;
  if (!drop && IsDateKey(key)) kind |= FILTER_DATE;
  if (!drop && IsNameKey(key)) kind |= FILTER_NAME;
  bool shared = kind & (FILTER_DATE | FILTER_NAME);
  // A drop comes with a null value, so every read of value here and below is guarded by drop or
  // text.
  bool text = !drop && (quoted || shared || !IsIntegerText(value));
  if (text) kind |= FILTER_TEXT;
  if (text && quoted) kind |= FILTER_QUOTED;
  // "$name" refers to a variable, while "$" alone and "$$name" stay plain text.
  if (text && value[0] == '$' && value[1] && value[1] != '$') kind |= FILTER_CVAR;

  size_t keyLength = shared ? 0 : strnlen(key, drop ? FILTER_MAX_REASON - 1 : kMaxStoredKey);
  size_t valueLength = text ? strlen(value) : 0;
  // The 2 covers both terminators: key "ip" with quoted value "10" takes 2 + 2 + 2 bytes after the
  // node. The cleared block supplies the zeros, so the copies below leave them out.
  int64_t size = (int64_t)sizeof(banRuleNode_t) + (int64_t)keyLength + (int64_t)valueLength + 2;
  auto *node = (banRuleNode_t *)Z_Malloc((int)size);  // cleared
  char *texts = (char *)(node + 1);
  node->kind = kind;
  if (kind & FILTER_DATE) {
    node->key = svFilter.dateText;
  } else if (kind & FILTER_NAME) {
    node->key = svFilter.cleanName;
  } else {
    memcpy(texts, key, keyLength);
    // Only keys are lower-cased; a reason keeps its case.
    if (!drop) Orv_strlwr(texts);
    node->key = texts;
    texts += keyLength + 1;
  }
  if (text) {
    memcpy(texts, value, valueLength);
    node->text = texts;
  } else if (!drop) {
    long long number = strtoll(value, nullptr, 10);  // saturates
    // Clamped, not wrapped: "3000000000" is stored as 2147483647, and is written back to the file
    // that way.
    node->integer = (int32_t)(number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : number);
  }
  svFilter.nodeCount++;
  // SV_FreeFilterTree_r must use this same test, or expiringCount drifts from the tree.
  if ((kind & FILTER_DATE) && (kind & FILTER_OP_MASK) == FILTER_OP_LT) svFilter.expiringCount++;
  return node;
}

void SV_FreeFilterTree_r(banRuleNode_t *list) {
  while (list) {
    banRuleNode_t *next = list->next;
    // Recursion goes only into children and siblings are looped over, so stack use follows nesting
    // and not the length of the list.
    SV_FreeFilterTree_r(list->children);
    if (svFilter.nodeCount > 0) svFilter.nodeCount--;
    bool expiring = (list->kind & FILTER_DATE) && (list->kind & FILTER_OP_MASK) == FILTER_OP_LT;
    if (expiring && svFilter.expiringCount > 0) svFilter.expiringCount--;
    Z_Free(list);
    list = next;
  }
}

void SV_StartFilterCursor(filterCursor_t *cursor, const char *text) {
  cursor->text = text;
  cursor->pending = 0;
  cursor->type = TK_EOF;
  cursor->token[0] = 0;
}

int SV_ParseFilterNodes_r(filterCursor_t *cursor, int depth, banRuleNode_t **list,
                          int skipLineEnds) {
  // Each chained term goes one level deeper, so a long single line can reach this limit without
  // any braces.
  if (depth > FILTER_MAX_DEPTH) {
    Com_ScriptError("rules nested deeper than %i levels", FILTER_MAX_DEPTH);
    return 0;
  }
  // Pointing at the link itself lets an empty list and an append to existing nodes share one path.
  banRuleNode_t **tail = list;
  while (*tail) tail = &(*tail)->next;
  for (int count = 0;; count++) {
    Take(cursor, skipLineEnds);
    if (cursor->type == TK_EOF) return 1;
    if (cursor->type == TK_NEWLINE) {
      if (!count) {
        Com_ScriptError("unexpected newline");
        return 0;
      }
      HandBack(cursor);  // it ends the enclosing chains too
      return 1;
    }
    // A '}' closes only a braced section that already holds a rule. At the top level, in a chain
    // or right after '{' it falls through to the error below.
    if (depth > 0 && skipLineEnds && count && IsChar(cursor, '}')) return 1;
    if (cursor->type != TK_WORD) {
      Com_ScriptError("unexpected key/action '%s'", cursor->token);
      return 0;
    }
    bool drop = !Orv_stricmp(cursor->token, "drop");
    banRuleNode_t *node = drop ? ParseDrop(cursor) : ParseTerm(cursor);
    if (!node) return 0;
    // Hung on the list first, so that a failure below frees it with the rest.
    *tail = node;
    tail = &node->next;
    if (!drop && !ParseChildren(cursor, depth, node)) return 0;
  }
}

banRuleNode_t *SV_ParseFilterText(const char *name, const char *text, int *ok) {
  Com_StartParse(name);
  filterCursor_t cursor;
  SV_StartFilterCursor(&cursor, text);
  banRuleNode_t *list = nullptr;
  *ok = SV_ParseFilterNodes_r(&cursor, 0, &list, 1);
  if (!*ok) {
    // Nodes are linked before their children are read, so this one call reaches all that was
    // built.
    SV_FreeFilterTree_r(list);
    return nullptr;
  }
  return list;
}

void SV_WriteFilterTree_r(std::string &out, const banRuleNode_t *list, int depth) {
  bool first = true;
  for (const banRuleNode_t *node = list; node; node = node->next) {
    // Skipped before the separator is added, so unwritten nodes leave no blank lines.
    if (!IsWritten(node)) continue;
    if (!first) out += '\n';
    first = false;
    out.append((size_t)depth, '\t');
    AppendTerm(out, node);
    if ((node->kind & FILTER_OP_MASK) == FILTER_OP_DROP) continue;
    // Children are written as a braced section even when they were read as a chain on one line.
    out += " {\n";
    SV_WriteFilterTree_r(out, node->children, depth + 1);
    out += '\n';
    out.append((size_t)depth, '\t');
    out += '}';
  }
}
