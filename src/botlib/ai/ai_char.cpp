// Bot characters: the 80 typed characteristics of a personality at one
// skill, read from character files, completed from the default character,
// blended between stored skills and kept in a cache of 128 handles.
#include <cmath>
#include <cstring>

#include "botlib/ai/ai_local.h"
#include "botlib/bl_precomp.h"
#include "core/strings.h"

namespace {

// Hands out characters by handle, where handle n stands for entry n - 1 of this table and 0 means
// none. Acquiring clamps the skill, then either loads a stored skill directly or loads the two
// stored skills around it and blends them into a new entry. Each load tries the wanted file before
// the default character and fills gaps from the default afterwards. Use counts decide which
// entries may be emptied when the table is full, so a handle has to be marked as used before the
// next slot is requested. The getters check handle, index and type on each call.
botchar_t *characters[MAX_CHARACTERS];

// The zeroed block starts with no uses and with its characteristics unset. The caller owns it
// until Store puts it in the table, and must free it on any earlier exit.
botchar_t *NewCharacter(const char *filename, float skill) {
  auto *ch = static_cast<botchar_t *>(BotMem_AllocZeroed(sizeof(botchar_t)));
  if (!ch) return nullptr;
  Orv_strncpyz(ch->filename, filename, sizeof(ch->filename));
  ch->skill = skill;
  return ch;
}

// Index and value pairs up to the block's "}" or the end of the text.
bool ReadPairs(scriptSource_t *source, botchar_t *ch) {
  scriptToken_t token;
  while (Source_NextToken(source, &token)) {
    if (!strcmp(token.string, "}")) return true;
    // Only whole numbers can be an index; a float such as 3.0 is refused along with names and
    // strings.
    if (token.type != TT_NUMBER || !(token.subtype & TT_INTEGER)) {
      Source_ReportError(source, "expected integer index, found %s", token.string);
      return false;
    }
    if (token.intvalue >= uint64_t(MAX_CHARACTERISTICS)) {
      Source_ReportError(source, "characteristic index out of range [0, %d]", MAX_CHARACTERISTICS);
      return false;
    }
    characteristic_t &c = ch->c[token.intvalue];
    // A second value for the same index fails the whole block. Overwriting would also lose the
    // string copy that the first value may own.
    if (c.type != CT_UNSET) {
      Source_ReportError(source, "characteristic %d already initialized", int(token.intvalue));
      return false;
    }
    // When the text ends right after an index, the token is blanked so that it matches no value
    // type and ends in the error below, instead of a leftover index being taken for its own value.
    if (!Source_NextToken(source, &token)) token.string[0] = '\0', token.type = -1;
    if (token.type == TT_STRING) {
      Token_StripQuotes(token.string);
      c.value.string = BotCopyString(token.string);
      // The type is set only once the copy exists, so an entry marked as a string has text that
      // can be printed and freed. A failed copy leaves the entry unset.
      if (c.value.string) c.type = CT_STRING;
    } else if (token.type == TT_NUMBER && (token.subtype & TT_FLOAT)) {
      c.type = CT_FLOAT;
      c.value.real = token.floatvalue;
    } else if (token.type == TT_NUMBER) {
      c.type = CT_INTEGER;
      c.value.integer = int32_t(token.intvalue);
    } else {
      Source_ReportError(source, "expected integer, float or string, found %s", token.string);
      return false;
    }
  }
  return true;
}

// Past the "}" that closes a block whose "{" was read.
bool SkipBlock(scriptSource_t *source) {
  scriptToken_t token;
  // Depth starts at 1 for the brace already read. An inner pair raises it to 2 and back to 1, and
  // the block's own closing brace brings it to 0.
  for (int depth = 1; depth > 0;) {
    if (!Source_NextToken(source, &token)) return false;
    if (!strcmp(token.string, "{")) ++depth;
    if (!strcmp(token.string, "}")) --depth;
  }
  return true;
}

// A negative skill matches any skill of that file. Otherwise skills closer than 0.01 count as
// equal: 2.505 finds a stored 2.5, while 2.52 does not.
bool Matches(const botchar_t *ch, const char *filename, float skill) {
  return !strcmp(ch->filename, filename) && (skill < 0 || fabsf(ch->skill - skill) < 0.01f);
}

// The lowest matching handle wins. The use count is left alone, so the caller has to add its own
// use.
int FindCached(const char *filename, float skill) {
  for (int i = 0; i < MAX_CHARACTERS; ++i) {
    if (characters[i] && Matches(characters[i], filename, skill)) return i + 1;
  }
  return 0;
}

// The lowest empty handle; with none, the slot of the character whose use
// count fell to 0 longest ago is emptied. 0 when every character is used.
int TakeFreeHandle() {
  for (int i = 0; i < MAX_CHARACTERS; ++i) {
    if (!characters[i]) return i + 1;
  }
  // Reached only when no slot is empty, so from here on a slot can be gained only by discarding an
  // unused character.
  int64_t now = botImport.Milliseconds();
  int oldest = 0;
  int64_t oldestAge = 0;
  for (int i = 0; i < MAX_CHARACTERS; ++i) {
    if (characters[i]->useCount) continue;
    int64_t age = now - characters[i]->releaseTime;
    // The first unused character is taken whatever its age, then only a greater age replaces it.
    // With ages of 500, 2000 and 900 milliseconds the second one is discarded.
    if (!oldest || age > oldestAge) oldest = i + 1, oldestAge = age;
  }
  if (oldest) BotDiscardCharacter(oldest);
  return oldest;
}

// No check is made here: the handle must name a filled slot.
void Use(int handle) { characters[handle - 1]->useCount++; }

// The time is stamped only on the step from one use to none, as the age for TakeFreeHandle counts
// from there. The character itself stays in the table and can still be found.
void DropUse(int handle) {
  botchar_t *ch = characters[handle - 1];
  if (ch->useCount > 0 && --ch->useCount == 0) ch->releaseTime = botImport.Milliseconds();
}

// The table takes over ownership. The slot has to be empty, because a pointer already in it would
// be overwritten without being freed.
int Store(int handle, botchar_t *ch) {
  characters[handle - 1] = ch;
  return handle;
}

// The twelve steps from the wanted skill of the file to any skill of the
// default character.
int BotCharacterCacheLoad(const char *filename, float skill, bool reload) {
  // The slot is secured before any file is read, so a character that has been read can always be
  // stored. The returned handle carries no new use, whether it was cached or just loaded.
  int handle = TakeFreeHandle();
  if (!handle) return 0;
  if (!reload) {
    if (int cached = FindCached(filename, skill)) {
      botImport.Print(PRT_MESSAGE, "loaded cached skill %f from %s\n", skill, filename);
      return cached;
    }
  }
  // Rounds to the nearest whole skill, since the blocks in a file are numbered with integers: 3.6
  // asks for skill 4.
  int intSkill = int(skill + 0.5f);
  if (botchar_t *ch = BotReadCharacterSkill(filename, float(intSkill))) {
    botImport.Print(PRT_MESSAGE, "loaded skill %d from %s\n", intSkill, filename);
    return Store(handle, ch);
  }
  botImport.Print(PRT_WARNING, "couldn't find skill %d in %s\n", intSkill, filename);
  if (!reload) {
    if (int cached = FindCached(DEFAULT_CHARACTER, skill)) {
      botImport.Print(PRT_MESSAGE, "loaded cached default skill %d from %s\n", intSkill, filename);
      return cached;
    }
  }
  if (botchar_t *ch = BotReadCharacterSkill(DEFAULT_CHARACTER, float(intSkill))) {
    botImport.Print(PRT_MESSAGE, "loaded default skill %d from %s\n", intSkill, filename);
    return Store(handle, ch);
  }
  if (!reload) {
    if (int cached = FindCached(filename, -1)) {
      botImport.Print(PRT_MESSAGE, "loaded cached skill %f from %s\n",
                      characters[cached - 1]->skill, filename);
      return cached;
    }
  }
  // The skill -1 accepts the first block in the file, and the character then records the skill
  // that block really has.
  if (botchar_t *ch = BotReadCharacterSkill(filename, -1)) {
    botImport.Print(PRT_MESSAGE, "loaded skill %f from %s\n", ch->skill, filename);
    return Store(handle, ch);
  }
  if (!reload) {
    if (int cached = FindCached(DEFAULT_CHARACTER, -1)) {
      botImport.Print(PRT_MESSAGE, "loaded cached default skill %f from %s\n",
                      characters[cached - 1]->skill, filename);
      return cached;
    }
  }
  if (botchar_t *ch = BotReadCharacterSkill(DEFAULT_CHARACTER, -1)) {
    botImport.Print(PRT_MESSAGE, "loaded default skill %f from %s\n", ch->skill, filename);
    return Store(handle, ch);
  }
  botImport.Print(PRT_WARNING, "couldn't load any skill from %s\n", filename);
  return 0;
}

// Fills what the character leaves unset from the default; never overwrites.
void BotInheritCharacteristics(botchar_t *ch, const botchar_t *from) {
  // The wanted file may be the default itself, or loading may have fallen back to it; both handles
  // then name one character and there is nothing to fill.
  if (ch == from) return;
  for (int i = 0; i < MAX_CHARACTERISTICS; ++i) {
    characteristic_t &c = ch->c[i];
    const characteristic_t &d = from->c[i];
    if (c.type != CT_UNSET || d.type == CT_UNSET) continue;
    if (d.type == CT_STRING) {
      // The string is copied, not shared, because each character frees its own strings and the
      // default may be discarded first.
      c.value.string = BotCopyString(d.value.string);
      if (c.value.string) c.type = CT_STRING;
    } else {
      c = d;
    }
  }
}

// A handle with one use, or 0.
int BotLoadCharacterWithDefaults(const char *filename, float skill) {
  // The default is taken from the cache even while reloading is on; only the wanted file follows
  // that setting.
  int defaults = BotCharacterCacheLoad(DEFAULT_CHARACTER, skill, false);
  // This use keeps the default from being discarded when the second load needs a slot in a full
  // table.
  if (defaults) Use(defaults);
  int handle = BotCharacterCacheLoad(filename, skill, BotReloading());
  if (handle) Use(handle);
  // A character found in the cache passes through here again, which is harmless because entries
  // already set are skipped.
  if (handle && defaults)
    BotInheritCharacteristics(characters[handle - 1], characters[defaults - 1]);
  if (defaults) DropUse(defaults);
  return handle;
}

// Two sources of the same skill give the first one's values.
float Interpolate(float a, float b, float sa, float sb, float skill) {
  // Equal skills would otherwise divide by zero.
  if (sb == sa) return a;
  // With 0.2 at skill 1 and 0.8 at skill 4, skill 2.5 lies halfway: 0.2 + 1.5 / 3 * 0.6 gives 0.5.
  return a + (skill - sa) / (sb - sa) * (b - a);
}

// Builds a new character from two loaded ones. Only floats are interpolated; integers and strings
// come from the first character, so the order of the handles matters. The result is stored without
// a use.
int BotBlendCharacters(int first, int second, float skill) {
  botchar_t *a = BotCharacterByHandle(first);
  botchar_t *b = BotCharacterByHandle(second);
  if (!a || !b) return 0;
  // Both sources must be in use at this point: an unused one could be discarded here to make room,
  // leaving a or b pointing at freed memory.
  int handle = TakeFreeHandle();
  if (!handle) return 0;
  botchar_t *out = NewCharacter(a->filename, skill);
  if (!out) return 0;
  for (int i = 0; i < MAX_CHARACTERISTICS; ++i) {
    const characteristic_t &ca = a->c[i], &cb = b->c[i];
    characteristic_t &c = out->c[i];
    if (ca.type == CT_INTEGER) {
      c = ca;
    } else if (ca.type == CT_STRING) {
      c.value.string = BotCopyString(ca.value.string);
      if (c.value.string) c.type = CT_STRING;
    } else if (ca.type == CT_FLOAT && (cb.type == CT_FLOAT || cb.type == CT_INTEGER)) {
      // An integer in the second character is a valid end point for a float in the first. If the
      // second holds a string or nothing, the entry stays unset.
      float other = cb.type == CT_FLOAT ? cb.value.real : float(cb.value.integer);
      c.type = CT_FLOAT;
      c.value.real = Interpolate(ca.value.real, other, a->skill, b->skill, skill);
    }
  }
  return Store(handle, out);
}

// Writes the character in the same layout that ReadPairs reads, index before value; unset entries
// get no line.
void BotLogCharacter(const botchar_t *ch) {
  BotLog_Printf("%s\n", ch->filename);
  BotLog_Printf("skill %.1f\n", double(ch->skill));
  BotLog_Printf("{\n");
  for (int i = 0; i < MAX_CHARACTERISTICS; ++i) {
    const characteristic_t &c = ch->c[i];
    if (c.type == CT_INTEGER) BotLog_Printf(" %4d %d\n", i, c.value.integer);
    if (c.type == CT_FLOAT) BotLog_Printf(" %4d %f\n", i, double(c.value.real));
    if (c.type == CT_STRING) BotLog_Printf(" %4d %s\n", i, c.value.string);
  }
  BotLog_Printf("}\n");
}

// The index check every getter makes after the handle.
const characteristic_t *Characteristic(const botchar_t *ch, int index) {
  // The unsigned comparison rejects negative indices too, since -1 becomes the largest 32-bit
  // value.
  if (uint32_t(index) >= uint32_t(MAX_CHARACTERISTICS)) {
    botImport.Print(PRT_ERROR, "characteristic %d does not exist\n", index);
    return nullptr;
  }
  return &ch->c[index];
}

float FloatValue(const botchar_t *ch, int index) {
  const characteristic_t *c = Characteristic(ch, index);
  if (!c) return 0;
  if (c->type == CT_FLOAT) return c->value.real;
  if (c->type == CT_INTEGER) return float(c->value.integer);
  if (c->type == CT_STRING)
    botImport.Print(PRT_ERROR, "characteristic %d is not a float\n", index);
  else
    botImport.Print(PRT_ERROR, "characteristic %d is not initialized\n", index);
  return 0;
}

int IntegerValue(const botchar_t *ch, int index) {
  const characteristic_t *c = Characteristic(ch, index);
  if (!c) return 0;
  if (c->type == CT_INTEGER) return c->value.integer;
  if (c->type == CT_FLOAT) return FloatToInt32(c->value.real);
  if (c->type == CT_STRING)
    botImport.Print(PRT_ERROR, "characteristic %d is not an integer\n", index);
  else
    botImport.Print(PRT_ERROR, "characteristic %d is not initialized\n", index);
  return 0;
}

}  // namespace

// Each freed entry is reset to unset, so a second call finds no string left to free.
void BotCharacterFreeStringValues(botchar_t *ch) {
  for (characteristic_t &c : ch->c) {
    if (c.type == CT_STRING) BotMem_Free(c.value.string);
    if (c.type == CT_STRING) c = {};
  }
}

void BotFreeCharacter(botchar_t *ch) {
  BotCharacterFreeStringValues(ch);
  BotMem_Free(ch);
}

// A quiet lookup, which answers null for an empty slot or a bad handle. Subtracting 1 as unsigned
// turns handle 0 into a huge number, so one comparison covers zero, negative and too large
// handles.
botchar_t *BotCharacterSlot(int handle) {
  if (uint32_t(handle) - 1u >= uint32_t(MAX_CHARACTERS)) return nullptr;
  return characters[handle - 1];
}

// The lookup behind the exported calls: same range rule as BotCharacterSlot, but a bad or empty
// handle is reported.
botchar_t *BotCharacterByHandle(int handle) {
  if (uint32_t(handle) - 1u >= uint32_t(MAX_CHARACTERS)) {
    botImport.Print(PRT_FATAL, "character handle %d out of range\n", handle);
    return nullptr;
  }
  if (!characters[handle - 1]) {
    botImport.Print(PRT_FATAL, "invalid character %d\n", handle);
    return nullptr;
  }
  return characters[handle - 1];
}

// Walks the skill blocks of a file and reads the first one that fits; a negative skill fits any
// block. The caller owns the result. Blocks after the chosen one are not read, so errors in them
// go unnoticed.
botchar_t *BotReadCharacterSkill(const char *filename, float skill) {
  Source_SetRootFolder("botfiles");
  scriptSource_t *source = Source_OpenFile(filename);
  if (!source) {
    botImport.Print(PRT_ERROR, "counldn't load %s\n", filename);
    return nullptr;
  }
  botchar_t *ch = NewCharacter(filename, 0);
  bool read = false;
  scriptToken_t token;
  while (ch && Source_NextToken(source, &token)) {
    if (strcmp(token.string, "skill")) {
      Source_ReportError(source, "unknown definition %s", token.string);
      break;
    }
    if (!Source_RequireKind(source, TT_NUMBER, 0, &token)) break;
    int blockSkill = int32_t(token.intvalue);
    if (!Source_RequireString(source, "{")) break;
    if (skill < 0 || skill == float(blockSkill)) {
      ch->skill = float(blockSkill);
      read = ReadPairs(source, ch);
      break;
    }
    if (!SkipBlock(source)) break;
  }
  Source_Close(source);
  // Only a block that ReadPairs finished counts. On a syntax error or a missing skill the partly
  // filled character is freed together with its strings.
  if (read) return ch;
  if (ch) BotFreeCharacter(ch);
  return nullptr;
}

// Frees without checking range or use count, so the caller must pass a handle from 1 to 128 that
// nobody relies on any longer.
void BotDiscardCharacter(int handle) {
  botchar_t *&ch = characters[handle - 1];
  if (ch) BotFreeCharacter(ch);
  ch = nullptr;
}

void BotFreeAllCharacters() {
  for (int handle = 1; handle <= MAX_CHARACTERS; ++handle) BotDiscardCharacter(handle);
}

// Names of 64 characters or more would be stored cut and never found in
// the cache again, so they are refused.
int BotAcquireCharacter(const char *filename, float skill) {
  if (!filename || strlen(filename) >= size_t(MAX_CHARACTER_FILENAME)) {
    botImport.Print(PRT_WARNING, "couldn't load any skill from %s\n", filename ? filename : "");
    return 0;
  }
  // Written as a negated test so that a NaN, which fails every comparison, also becomes 1.
  if (!(skill >= 1)) skill = 1;
  if (skill > 5) skill = 5;
  // Skills 1, 4 and 5 are the anchors read from files; what lies between them is blended.
  if (skill == 1 || skill == 4 || skill == 5) return BotLoadCharacterWithDefaults(filename, skill);
  if (!BotReloading()) {
    if (int cached = FindCached(filename, skill)) {
      botImport.Print(PRT_MESSAGE, "loaded cached skill %f from %s\n", skill, filename);
      Use(cached);
      return cached;
    }
  }
  // Picks the anchors on either side: 2.5 uses 1 and 4, and 4.5 uses 4 and 5.
  float low = skill < 4 ? 1 : 4, high = skill < 4 ? 4 : 5;
  int first = BotLoadCharacterWithDefaults(filename, low);
  if (!first) return 0;
  int second = BotLoadCharacterWithDefaults(filename, high);
  // Without the upper anchor the lower one stands in unblended. Its handle already carries the one
  // use the caller expects.
  if (!second) return first;
  int blend = BotBlendCharacters(first, second, skill);
  // The anchors were held only for the blend. They stay in the table unused, ready for the next
  // blend of the same file.
  DropUse(first);
  DropUse(second);
  if (!blend) return 0;
  Use(blend);
  BotLogCharacter(characters[blend - 1]);
  return blend;
}

// Only a character nobody holds any more is freed.
void BotReleaseCharacter(int handle) {
  botchar_t *ch = BotCharacterByHandle(handle);
  if (!ch) return;
  if (ch->useCount > 0 && --ch->useCount == 0) ch->releaseTime = botImport.Milliseconds();
  // While reloading is on an unused character is discarded at once, so that the next acquire reads
  // the file again.
  if (ch->useCount == 0 && BotReloading()) BotDiscardCharacter(handle);
}

float BotCharacteristicAsFloat(int handle, int index) {
  botchar_t *ch = BotCharacterByHandle(handle);
  return ch ? FloatValue(ch, index) : 0;
}

float BotCharacteristicBoundedFloat(int handle, int index, float min, float max) {
  botchar_t *ch = BotCharacterByHandle(handle);
  if (!ch) return 0;
  if (min > max) {
    botImport.Print(PRT_ERROR, "cannot bound characteristic %d between %f and %f\n", index,
                    double(min), double(max));
    return 0;
  }
  // An unset or string entry reads as 0 and is then clamped like any value, so with bounds of 0.1
  // and 1 it answers 0.1.
  float value = FloatValue(ch, index);
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

int BotCharacteristicAsInteger(int handle, int index) {
  botchar_t *ch = BotCharacterByHandle(handle);
  return ch ? IntegerValue(ch, index) : 0;
}

int BotCharacteristicBoundedInteger(int handle, int index, int min, int max) {
  botchar_t *ch = BotCharacterByHandle(handle);
  if (!ch) return 0;
  if (min > max) {
    botImport.Print(PRT_ERROR, "cannot bound characteristic %d between %d and %d\n", index, min,
                    max);
    return 0;
  }
  int value = IntegerValue(ch, index);
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

// A buffer of no bytes (or none at all) takes nothing; on any error the buffer is untouched.
void BotCharacteristicAsString(int handle, int index, void *buffer, int size) {
  botchar_t *ch = BotCharacterByHandle(handle);
  if (!ch) return;
  const characteristic_t *c = Characteristic(ch, index);
  if (!c) return;
  if (c->type == CT_STRING) {
    if (buffer && size >= 1) Orv_strncpyz(static_cast<char *>(buffer), c->value.string, size);
  } else if (c->type == CT_UNSET) {
    botImport.Print(PRT_ERROR, "characteristic %d is not initialized\n", index);
  } else {
    botImport.Print(PRT_ERROR, "characteristic %d is not a string\n", index);
  }
}
