// Fuzzy weights: weight files of named trees of switches on inventory
// counts, their cache, evaluation with interpolation between cases, random
// draws inside balance ranges, and the genetic mutation and crossing.
#include <cstring>

#include "botlib/ai/ai_local.h"
#include "botlib/bl_precomp.h"
#include "core/strings.h"

namespace {

// Cache of loaded sets, searched by file name. A null slot is free, and a discard can leave free
// slots between used ones. Sets stored here have cached set to 1.
fuzzyWeightSet_t *weightFiles[MAX_WEIGHT_FILES];

// ---- Reading ----

struct weightReader_t {
  scriptSource_t *source;
  fuzzyWeightSet_t *set;
};

// Siblings are freed in a loop and children by recursion, so the stack grows with the nesting of
// switches and not with the number of cases. A null node is accepted.
void FreeNodes(fuzzynode_t *node) {
  while (node) {
    // The link must be read before the node holding it is freed.
    fuzzynode_t *next = node->next;
    FreeNodes(node->child);
    BotMem_Free(node);
    node = next;
  }
}

// Leaves the cache alone: a caller freeing a cached set must clear its slot as well, or later
// loads would be handed freed memory.
void FreeWeightSet(fuzzyWeightSet_t *set) {
  for (int i = 0; i < set->numweights; ++i) {
    BotMem_Free(set->weights[i].name);
    FreeNodes(set->weights[i].firstNode);
  }
  BotMem_Free(set);
}

// The node starts zeroed, so until a value is read its weight and both bounds are 0 and it has no
// child or successor.
fuzzynode_t *NewNode(weightReader_t &reader, int32_t inventory, int32_t value) {
  auto *node = static_cast<fuzzynode_t *>(BotMem_AllocZeroed(sizeof(fuzzynode_t)));
  if (!node) return nullptr;
  node->inventory = inventory;
  node->value = value;
  // Keeps the highest inventory index used by the set, which tells how long an inventory array
  // must be for evaluation.
  if (inventory > reader.set->maxInventoryIndex) reader.set->maxInventoryIndex = inventory;
  return node;
}

bool Require(weightReader_t &reader, const char *string) {
  return Source_RequireString(reader.source, string) != 0;
}

bool RequireToken(weightReader_t &reader, scriptToken_t *token) {
  return Source_RequireToken(reader.source, token) != 0;
}

// An integer that the switch or case gives.
bool RequireInteger(weightReader_t &reader, int32_t *value) {
  scriptToken_t token;
  if (!Source_RequireKind(reader.source, TT_NUMBER, TT_INTEGER, &token)) return false;
  *value = int32_t(token.intvalue);
  return true;
}

// One number of a value; a "-" before it gives 0 with a warning.
bool ReadNumber(weightReader_t &reader, float *value) {
  scriptToken_t token;
  if (!RequireToken(reader, &token)) return false;
  bool negative = !strcmp(token.string, "-");
  if (negative) {
    Source_ReportWarning(reader.source, "negative value set to zero");
    // The number after the "-" is still consumed, so parsing goes on behind it: "-5" is stored as
    // 0.
    if (!Source_NextToken(reader.source, &token)) {
      Source_ReportError(reader.source, "Missing return value");
      return false;
    }
  }
  if (token.type != TT_NUMBER) {
    Source_ReportError(reader.source, "invalid return value %s", token.string);
    return false;
  }
  *value = negative ? 0 : token.floatvalue;
  return true;
}

// Reads what follows "return". "balance(10, 5, 20);" gives weight 10 with bounds 5 and 20, while
// "7;" gives weight 7 with both bounds 7.
bool ReadValue(weightReader_t &reader, fuzzynode_t *node) {
  if (Source_AcceptString(reader.source, "balance")) {
    node->type = WT_BALANCE;
    if (!Require(reader, "(") || !ReadNumber(reader, &node->weight) || !Require(reader, ",") ||
        !ReadNumber(reader, &node->minweight) || !Require(reader, ",") ||
        !ReadNumber(reader, &node->maxweight) || !Require(reader, ")"))
      return false;
  } else {
    node->type = WT_PLAIN;
    if (!ReadNumber(reader, &node->weight)) return false;
    // Equal bounds let Draw handle a plain value without a special case: the width is 0, so the
    // result is the weight itself.
    node->minweight = node->maxweight = node->weight;
  }
  return Require(reader, ";");
}

fuzzynode_t *ReadSwitch(weightReader_t &reader, int depth);

// What follows a case's ":" or a weight's name: an optionally braced
// return or nested switch. The node takes the value or the switch.
bool ReadBody(weightReader_t &reader, fuzzynode_t *node, scriptToken_t *token, int depth) {
  // Must be remembered before the next read, which overwrites the token.
  bool braced = !strcmp(token->string, "{");
  if (braced && !RequireToken(reader, token)) return false;
  if (!strcmp(token->string, "return")) {
    if (!ReadValue(reader, node)) return false;
  } else if (!strcmp(token->string, "switch")) {
    // A nested switch hangs below the node, and the evaluators then use the child in place of the
    // node's own weight.
    node->child = ReadSwitch(reader, depth + 1);
    if (!node->child) return false;
  } else {
    Source_ReportError(reader.source, "invalid name %s", token->string);
    return false;
  }
  return !braced || Require(reader, "}");
}

// The cases of one switch in file order, a default appended when the file
// has none; none after an error.
fuzzynode_t *ReadSwitch(weightReader_t &reader, int depth) {
  // This limit also bounds the recursion of the functions that free, evaluate, mutate, cross and
  // scale the finished tree.
  if (depth > MAX_SWITCH_DEPTH) {
    Source_ReportError(reader.source, "switches nested more than %d deep", MAX_SWITCH_DEPTH);
    return nullptr;
  }
  int32_t inventory;
  scriptToken_t token;
  if (!Require(reader, "(") || !RequireInteger(reader, &inventory) || !Require(reader, ")") ||
      !Require(reader, "{") || !RequireToken(reader, &token))
    return nullptr;
  // The index is later used directly on the inventory array, so a negative one has to stop here.
  if (inventory < 0) {
    Source_ReportError(reader.source, "invalid inventory index %d", inventory);
    return nullptr;
  }
  // tail points at the link to fill next, which keeps file order and makes the first case no
  // exception.
  fuzzynode_t *first = nullptr, **tail = &first;
  // read turns false only at the closing "}". Leaving the loop by a break therefore keeps it true,
  // and that marks an error below.
  bool hasDefault = false, read = true;
  while (read) {
    bool isDefault = !strcmp(token.string, "default");
    // An empty switch fails here, because its "}" is neither "case" nor "default".
    if (!isDefault && strcmp(token.string, "case")) {
      Source_ReportError(reader.source, "invalid name %s", token.string);
      break;
    }
    // Starts out as a default; a case overwrites the value once its number is read. Linking the
    // node before parsing the rest lets FreeNodes(first) release it after an error.
    fuzzynode_t *node = NewNode(reader, inventory, WT_DEFAULT_CASE);
    if (!node) break;
    *tail = node;
    tail = &node->next;
    if (isDefault && hasDefault) {
      Source_ReportError(reader.source, "switch already has a default");
      break;
    }
    hasDefault |= isDefault;
    if (!isDefault && !RequireInteger(reader, &node->value)) break;
    if (!Require(reader, ":") || !RequireToken(reader, &token) ||
        !ReadBody(reader, node, &token, depth) || !RequireToken(reader, &token))
      break;
    // The token after a body is either the end of the switch or the next label, which the top of
    // the loop checks.
    if (!strcmp(token.string, "}")) read = false;
  }
  if (read) {
    FreeNodes(first);
    return nullptr;
  }
  // The appended default is a zeroed node, so counts that reach it evaluate to 0.
  if (!hasDefault) {
    Source_ReportWarning(reader.source, "switch without default");
    *tail = NewNode(reader, inventory, WT_DEFAULT_CASE);
  }
  return first;
}

bool ReadWeight(weightReader_t &reader) {
  scriptToken_t token;
  if (!Source_RequireKind(reader.source, TT_STRING, 0, &token)) return false;
  Token_StripQuotes(token.string);
  // The slot is filled in place while numweights still excludes it; ReadWeightSet raises the count
  // afterwards.
  weightentry_t &entry = reader.set->weights[reader.set->numweights];
  entry.name = BotCopyString(token.string);
  if (!entry.name || !RequireToken(reader, &token)) return false;
  bool braced = !strcmp(token.string, "{");
  if (braced && !RequireToken(reader, &token)) return false;
  if (!strcmp(token.string, "switch")) {
    entry.firstNode = ReadSwitch(reader, 1);
    if (!entry.firstNode) return false;
  } else if (!strcmp(token.string, "return")) {
    // A bare return becomes a lone default node on inventory 0, so evaluation needs no second kind
    // of weight. It still reads inventory[0].
    entry.firstNode = NewNode(reader, 0, WT_DEFAULT_CASE);
    if (!entry.firstNode || !ReadValue(reader, entry.firstNode)) return false;
  } else {
    Source_ReportError(reader.source, "invalid name %s", token.string);
    return false;
  }
  return !braced || Require(reader, "}");
}

fuzzyWeightSet_t *ReadWeightSet(const char *filename) {
  Source_SetRootFolder("botfiles");
  scriptSource_t *source = Source_OpenFile(filename);
  if (!source) {
    botImport.Print(PRT_ERROR, "counldn't load %s\n", filename);
    return nullptr;
  }
  auto *set = static_cast<fuzzyWeightSet_t *>(BotMem_AllocZeroed(sizeof(fuzzyWeightSet_t)));
  // A failed allocation skips the loop but still passes through the closing of the source.
  bool read = set != nullptr;
  if (set) {
    Orv_strncpyz(set->filename, filename, sizeof(set->filename));
    // Below each valid index, so the first node created always raises it.
    set->maxInventoryIndex = -1;
  }
  weightReader_t reader{source, set};
  scriptToken_t token;
  while (read && Source_NextToken(source, &token)) {
    if (strcmp(token.string, "weight")) {
      Source_ReportError(source, "invalid name %s", token.string);
      read = false;
    } else if (set->numweights >= MAX_WEIGHTS) {
      // Only a warning: the weights read so far are kept and the set loads with them.
      Source_ReportWarning(source, "too many fuzzy weights");
      break;
    } else {
      // A weight that fails is counted, so its parts are freed with the set.
      read = ReadWeight(reader);
      set->numweights++;
    }
  }
  Source_Close(source);
  if (!read) {
    if (set) FreeWeightSet(set);
    return nullptr;
  }
  botImport.Print(PRT_MESSAGE, "loaded %s\n", filename);
  return set;
}

// ---- Evaluation ----

// The difference of two inventory values as a float, without wrapping.
float Span(int32_t high, int32_t low) { return float(int64_t(high) - int64_t(low)); }

// Callers ensure node->value <= v < next->value, so the divisor is above 0 and scale stays from 0
// to below 1. With case 10 giving 100 and case 20 giving 50, v = 12 has scale 0.2 and yields 90.
float Interpolate(int32_t v, const fuzzynode_t *node, float w1, float w2) {
  float scale = Span(v, node->value) / Span(node->next->value, node->value);
  return (1 - scale) * w1 + scale * w2;
}

// Walks the cases on the assumption that their values rise along the list, as nothing sorts them.
// With "case 1" returning 0 and a default returning 50, a count of 0 gives 0 and a count of 1
// gives 50.
float EvalNode(const int32_t *inventory, const fuzzynode_t *node) {
  for (;;) {
    // Read anew on each turn, since a child switch may test another inventory index.
    int32_t v = inventory[node->inventory];
    // Can hold only for the first case of a list, because the walk moves on only when v has
    // reached the next value. Counts below the first case take its value unchanged, with no
    // extrapolation.
    if (v < node->value) {
      if (!node->child) return node->weight;
      node = node->child;
      continue;
    }
    const fuzzynode_t *next = node->next;
    if (!next) return node->weight;
    if (v >= next->value) {
      node = next;
      continue;
    }
    float w2 = next->child ? EvalNode(inventory, next->child) : next->weight;
    // The default's value is no real count, so there is nothing to interpolate towards and its
    // result is used whole.
    if (next->value == WT_DEFAULT_CASE) return w2;
    float w1 = node->child ? EvalNode(inventory, node->child) : node->weight;
    return Interpolate(v, node, w1, w2);
  }
}

float Draw(const fuzzynode_t *node) {
  return node->minweight + (node->maxweight - node->minweight) * BotRandom();
}

// Picks cases by the same comparisons as EvalNode, so a change to the walk belongs in both. Random
// draws mean two calls with the same inventory can differ.
float EvalNodeRandom(const int32_t *inventory, const fuzzynode_t *node) {
  for (;;) {
    int32_t v = inventory[node->inventory];
    if (v < node->value) {
      if (!node->child) return Draw(node);
      node = node->child;
      continue;
    }
    const fuzzynode_t *next = node->next;
    if (!next) return node->weight;
    if (v >= next->value) {
      node = next;
      continue;
    }
    // Before the default only the default's value counts: no draw for this case.
    if (next->value == WT_DEFAULT_CASE)
      return next->child ? EvalNode(inventory, next->child) : Draw(next);
    // The two ends are drawn independently before the interpolation, so each has its own random
    // position inside its range.
    float w1 = node->child ? EvalNodeRandom(inventory, node->child) : Draw(node);
    float w2 = next->child ? EvalNode(inventory, next->child) : Draw(next);
    return Interpolate(v, node, w1, w2);
  }
}

const fuzzynode_t *FirstNode(const fuzzyWeightSet_t *set, int index) {
  // The unsigned compare covers both ends at once: -1 becomes 4294967295 and is refused like an
  // index that is too high.
  if (!set || uint32_t(index) >= uint32_t(set->numweights)) return nullptr;
  return set->weights[index].firstNode;
}

// ---- Genetics ----

void MutateNodes(fuzzynode_t *node) {
  for (; node; node = node->next) {
    if (node->child) {
      MutateNodes(node->child);
      continue;
    }
    if (node->type != WT_BALANCE) continue;
    float r1 = BotRandom();
    float r2 = BotRandom();
    // r2 = 0.5 means no change. For bounds 10 and 30, r2 = 0.75 gives 20 * 0.25 * 2 = 10, of which
    // the next line applies half unless r1 is below 0.01.
    float delta = (node->maxweight - node->minweight) * (r2 - 0.5f) * 2;
    node->weight += r1 < 0.01f ? delta : delta * 0.5f;
    // The bound follows the weight instead of limiting it, so repeated mutation can widen a range.
    if (node->weight < node->minweight)
      node->minweight = node->weight;
    else if (node->weight > node->maxweight)
      node->maxweight = node->weight;
  }
}

// Walks three trees in step, led by a, and writes the mean of a and b into c. Plain leaves of c
// are left as they are. After a mismatch the nodes already passed keep their new weights.
bool CrossNodes(const fuzzynode_t *a, const fuzzynode_t *b, fuzzynode_t *c) {
  for (; a; a = a->next, b = b->next, c = c->next) {
    if (a->child) {
      if (!b->child || !c->child) {
        botImport.Print(PRT_ERROR, "cannot interbreed weight configs, unequal child\n");
        return false;
      }
      if (!CrossNodes(a->child, b->child, c->child)) return false;
    } else if (a->type == WT_BALANCE) {
      if (b->type != WT_BALANCE || c->type != WT_BALANCE) {
        botImport.Print(PRT_ERROR, "cannot interbreed weight configs, unequal balance\n");
        return false;
      }
      // Parents with 10 and 20 give 15; if that lies outside c's own range, the nearer bound is
      // moved to it.
      c->weight = (a->weight + b->weight) * 0.5f;
      if (c->weight > c->maxweight)
        c->maxweight = c->weight;
      else if (c->weight < c->minweight)
        c->minweight = c->weight;
    }
    // Checked before the loop steps on, because the next turn reads through b and c without
    // testing them.
    if (a->next && (!b->next || !c->next)) {
      botImport.Print(PRT_ERROR, "cannot interbreed weight configs, unequal next\n");
      return false;
    }
  }
  return true;
}

float Clamp(float value, float low, float high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

void ScaleNodes(fuzzynode_t *node, float scale) {
  for (; node; node = node->next) {
    if (node->child) {
      ScaleNodes(node->child, scale);
    } else if (node->type == WT_BALANCE) {
      node->weight =
          Clamp((node->minweight + node->maxweight) * scale, node->minweight, node->maxweight);
    }
  }
}

// Stretches each balance range about its middle: 10 to 30 becomes 15 to 25 at scale 0.5 and 0 to
// 40 at scale 2. The weight is not touched, and repeated calls compound.
void ScaleRanges(fuzzynode_t *node, float scale) {
  for (; node; node = node->next) {
    if (node->child) {
      ScaleRanges(node->child, scale);
    } else if (node->type == WT_BALANCE) {
      float mid = (node->minweight + node->maxweight) * 0.5f;
      node->minweight = mid + (node->minweight - mid) * scale;
      node->maxweight = mid + (node->maxweight - mid) * scale;
      // Keeps the bounds in order by reducing an inverted range to the single point minweight.
      if (node->maxweight < node->minweight) node->maxweight = node->minweight;
    }
  }
}

}  // namespace

// No name is refused, and so are names of 64 characters or more, which
// would be kept cut and never match the cache again.
fuzzyWeightSet_t *BotReadWeightFile(const char *filename) {
  if (!filename || strlen(filename) >= sizeof(fuzzyWeightSet_t::filename)) {
    botImport.Print(PRT_ERROR, "counldn't load %s\n", filename ? filename : "");
    return nullptr;
  }
  // While reloading, the cache is neither searched nor filled: each call reads the file and
  // returns a set that BotReleaseWeightConfig will free.
  bool reload = BotReloading();
  int empty = -1;
  if (!reload) {
    for (int i = 0; i < MAX_WEIGHT_FILES; ++i) {
      if (!weightFiles[i]) {
        // The search continues past a free slot, as the wanted file may sit behind a gap left by a
        // discard.
        if (empty < 0) empty = i;
      } else if (!strcmp(weightFiles[i]->filename, filename)) {
        return weightFiles[i];
      }
    }
    // Tested before reading, so no set is loaded that has no slot to go to.
    if (empty < 0) {
      botImport.Print(PRT_ERROR, "weightFileList was full trying to load %s\n", filename);
      return nullptr;
    }
  }
  fuzzyWeightSet_t *set = ReadWeightSet(filename);
  // A failed load takes no slot, so the next request for the name tries the file again.
  if (set && !reload) {
    set->cached = 1;
    weightFiles[empty] = set;
  }
  return set;
}

// Cached sets stay loaded for later requests; only a set read during reloading is really freed
// here. Null is ignored.
void BotReleaseWeightConfig(fuzzyWeightSet_t *set) {
  if (set && !set->cached) FreeWeightSet(set);
}

// Frees the set even when it is cached. Loads of one name share a pointer, so no other user may
// still hold it.
void BotDiscardWeightConfig(fuzzyWeightSet_t *set) {
  if (!set) return;
  for (fuzzyWeightSet_t *&entry : weightFiles) {
    if (entry == set) entry = nullptr;
  }
  FreeWeightSet(set);
}

// Sets outside the cache are not reached and remain with their holders.
void BotFreeAllWeightConfigs() {
  for (fuzzyWeightSet_t *&entry : weightFiles) {
    if (entry) FreeWeightSet(entry);
    entry = nullptr;
  }
}

// The match is exact, and of several weights with one name the first wins. Returns -1 when there
// is none.
int BotWeightIndexByName(const fuzzyWeightSet_t *set, const char *name) {
  for (int i = 0; i < set->numweights; ++i) {
    if (!strcmp(set->weights[i].name, name)) return i;
  }
  return -1;
}

// A null set or an index out of range gives 0. The inventory must reach at least to the set's
// maxInventoryIndex.
float BotEvalWeight(const int32_t *inventory, const fuzzyWeightSet_t *set, int index) {
  const fuzzynode_t *node = FirstNode(set, index);
  return node ? EvalNode(inventory, node) : 0;
}

float BotEvalWeightRandom(const int32_t *inventory, const fuzzyWeightSet_t *set, int index) {
  const fuzzynode_t *node = FirstNode(set, index);
  return node ? EvalNodeRandom(inventory, node) : 0;
}

// Works in place, so mutating a cached set changes it for everyone who loaded the same file name.
void BotMutateWeightConfig(fuzzyWeightSet_t *set) {
  for (int i = 0; i < set->numweights; ++i) MutateNodes(set->weights[i].firstNode);
}

// child must already have the same tree shape as a, since no nodes are created: only weights and
// bounds are written.
void BotCrossWeightConfigs(const fuzzyWeightSet_t *a, const fuzzyWeightSet_t *b,
                           fuzzyWeightSet_t *child) {
  if (a->numweights != b->numweights || a->numweights != child->numweights) {
    botImport.Print(PRT_ERROR, "cannot interbreed weight configs, unequal numweights\n");
    return;
  }
  for (int i = 0; i < a->numweights; ++i) {
    // The result is ignored, so a mismatch in one weight does not keep the following ones from
    // being crossed.
    CrossNodes(a->weights[i].firstNode, b->weights[i].firstNode, child->weights[i].firstNode);
  }
}

// An unknown name changes nothing and is not reported.
void BotScaleNamedWeight(fuzzyWeightSet_t *set, const char *name, float scale) {
  int index = BotWeightIndexByName(set, name);
  if (index >= 0) ScaleNodes(set->weights[index].firstNode, Clamp(scale, 0, 1));
}

void BotScaleWeightBalanceRanges(fuzzyWeightSet_t *set, float scale) {
  // Scale 0 shrinks each range to its middle; negative scales, which would swap the bounds, become
  // 0.
  scale = Clamp(scale, 0, 100);
  for (int i = 0; i < set->numweights; ++i) ScaleRanges(set->weights[i].firstNode, scale);
}
