// The map's entities, parsed from the engine's entity text, and the key
// lookups of export slots 10 to 14. Keys compare with case.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/bl_script.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"
#include "core/strings.h"

namespace {

// Turns the engine's entity text into one linked list of key and value strings per entity, and
// answers look-ups by entity number and key. A load drops the old lists, copies the text and
// parses it into mapEntities, which the look-ups read. Entity numbers start at 1, so 0 can mean
// none. A syntax error empties the whole table, after which every look-up fails.
mapEntityList_t mapEntities;

void FreeKeys(mapEntityKey_t *key) {
  while (key) {
    // Read before the pair is freed, as the link lies inside it.
    mapEntityKey_t *next = key->next;
    BotMem_Free(key->key);
    BotMem_Free(key->value);
    BotMem_Free(key);
    key = next;
  }
}

void FreeEntityKeys() {
  for (int i = 1; i < mapEntities.numentities; ++i) {
    FreeKeys(mapEntities.entities[i]);
    mapEntities.entities[i] = nullptr;
  }
  // With a count of 0 the range test in KeyValue turns down every number.
  mapEntities.numentities = 0;
}

// The pairs of one entity up to its "}"; false after the lexer's message.
bool ParseEntity(scriptText_t *script, mapEntityKey_t **list) {
  scriptToken_t token;
  for (;;) {
    if (!Script_ReadToken(script, &token)) {
      Script_Error(script, "missing }");
      return false;
    }
    // Tested before the type, since a closing brace is no string token and would be reported as
    // invalid below.
    if (!strcmp(token.string, "}")) return true;
    if (token.type != TT_STRING) {
      Script_Error(script, "invalid %s", token.string);
      return false;
    }
    auto *pair = (mapEntityKey_t *)BotMem_AllocZeroed(int(sizeof(mapEntityKey_t)));
    // The pair joins the list before it is filled, so an error below leaves it where the caller's
    // clean-up finds it. Pairs go in at the front, so of two equal keys the later one in the text
    // is found first.
    pair->next = *list;
    *list = pair;
    Token_StripQuotes(token.string);
    pair->key = BotMem_CopyString(token.string);
    if (!Script_ExpectType(script, TT_STRING, 0, &token)) return false;
    Token_StripQuotes(token.string);
    pair->value = BotMem_CopyString(token.string);
  }
}

// The value of the key of a valid entity, or none (with the range message
// for a bad entity number).
const char *KeyValue(int entity, const char *key) {
  if (entity < 1 || entity >= mapEntities.numentities) {
    botImport.Print(PRT_MESSAGE, "bsp entity out of range\n");
    return nullptr;
  }
  for (const mapEntityKey_t *pair = mapEntities.entities[entity]; pair; pair = pair->next) {
    if (!strcmp(pair->key, key)) return pair->value;
  }
  return nullptr;
}

}  // namespace

void AAS_ParseMapEntities() {
  const char *text = mapEntities.entitydata ? mapEntities.entitydata : "";
  scriptText_t *script = Script_LoadMemory(text, int(strlen(text)), "entdata");
  if (!script) return;
  // Key and value stand side by side as two strings, so neighbours must not be joined into one.
  Script_SetFlags(script, SCRIPT_NO_STRING_CONCAT | SCRIPT_NO_STRING_ESCAPES);
  // Slot 0 stays unused, so the table holds at most MAX_MAP_ENTITIES - 1 entities.
  mapEntities.numentities = 1;
  scriptToken_t token;
  while (Script_ReadToken(script, &token)) {
    if (strcmp(token.string, "{")) {
      Script_Error(script, "invalid %s", token.string);
      FreeEntityKeys();
      break;
    }
    // A full table keeps the entities read so far, while a syntax error drops them all.
    if (mapEntities.numentities >= MAX_MAP_ENTITIES) {
      botImport.Print(PRT_MESSAGE, "too many entities in BSP file\n");
      break;
    }
    // Counted before it is parsed, so that FreeEntityKeys also reaches an entity that breaks off
    // half-way.
    mapEntityKey_t **list = &mapEntities.entities[mapEntities.numentities++];
    *list = nullptr;
    if (!ParseEntity(script, list)) {
      FreeEntityKeys();
      break;
    }
  }
  Script_Free(script);
}

int AAS_LoadMapEntities() {
  AAS_FreeMapEntities();
  const char *text = botImport.EntityString ? botImport.EntityString() : nullptr;
  if (!text) text = "";
  // One more than the length, so that the copy takes the closing zero too.
  mapEntities.entitydatasize = int(strlen(text)) + 1;
  mapEntities.entitydata = (char *)BotMem_HunkAllocZeroed(mapEntities.entitydatasize);
  memcpy(mapEntities.entitydata, text, size_t(mapEntities.entitydatasize));
  AAS_ParseMapEntities();
  mapEntities.loaded = 1;
  return 0;
}

// The text is a hunk block: the engine's hunk clearing takes it back.
void AAS_FreeMapEntities() {
  FreeEntityKeys();
  mapEntities = {};
}

// Walks the entities: 0 gives the first, and 0 comes back after the last. With three entities
// numentities is 4, so for entity 3 the test 4 < 4 fails and the walk ends.
int AAS_MapEntityAfter(int entity) {
  if (entity >= 0 && entity + 1 < mapEntities.numentities) return entity + 1;
  return 0;
}

int AAS_MapEntityKeyString(int entity, const char *key, char *buffer, int size) {
  // Even an empty result needs room for its closing zero.
  if (size < 1) return 0;
  buffer[0] = '\0';
  const char *value = KeyValue(entity, key);
  if (!value) return 0;
  Orv_strncpyz(buffer, value, size);
  return 1;
}

namespace {

// The value cut to 127 characters, or none.
bool ShortValue(int entity, const char *key, char (&text)[128]) {
  const char *value = KeyValue(entity, key);
  if (!value) return false;
  Orv_strncpyz(text, value, sizeof(text));
  return true;
}

}  // namespace

int AAS_MapEntityKeyVector(int entity, const char *key, float *vector) {
  vector[0] = vector[1] = vector[2] = 0;
  char text[128];
  if (!ShortValue(entity, key, text)) return 0;
  char *fields[3];
  // The split works on the local copy, so the stored value stays as it was.
  Com_SplitFields(text, fields, 3, ' ');
  for (int i = 0; i < 3; ++i) vector[i] = Orv_atof(fields[i]);
  return 1;
}

int AAS_MapEntityKeyFloat(int entity, const char *key, float *value) {
  *value = 0;
  char text[128];
  if (!ShortValue(entity, key, text)) return 0;
  *value = float(strtod(text, nullptr));
  // A value that does not start with a number still counts as found and gives 0.
  return 1;
}

// Values beyond the integer range give its nearest end.
int AAS_MapEntityKeyInt(int entity, const char *key, int *value) {
  *value = 0;
  char text[128];
  if (!ShortValue(entity, key, text)) return 0;
  // Parsed as long long so that the clamp can see an overflow: 3000000000 becomes 2147483647.
  // Reading stops at the first character that is no digit, so 12.7 gives 12.
  long long parsed = strtoll(text, nullptr, 10);
  *value = parsed > INT_MAX ? INT_MAX : parsed < INT_MIN ? INT_MIN : int(parsed);
  return 1;
}
