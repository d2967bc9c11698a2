// Weapons: the weapon configuration of every weapon and projectile, read
// once at the library's start, and the weapon states whose weights pick the
// best weapon for a bot's inventory.
#include <climits>
#include <cstring>

#include "botlib/ai/ai_local.h"
#include "botlib/bl_precomp.h"
#include "core/strings.h"

namespace {

// Handles run from 1 to 64 and stand for slot handle - 1, which leaves 0 free to mean no state.
constexpr int MAX_WEAPON_STATES = 64;

// Header of a single block that also holds both arrays, so the two pointers lead into the block
// itself and must not be freed on their own.
struct weaponconfig_t {
  int32_t numweapons;      // the weapon array's size
  int32_t numprojectiles;  // projectiles read
  projectileinfo_t *projectileinfo;
  weaponinfo_t *weaponinfo;  // indexed by weapon number
};

// One bot's view of the weapons. The index table runs parallel to the configuration's weapon array
// and is built for that configuration.
struct weaponstate_t {
  fuzzyWeightSet_t *weaponweights;
  int32_t *weaponweightindex;  // per weapon slot; -1 without a weight
};

// Shared by all states, and null until BotWeaponSetUp has succeeded and again after shutdown.
weaponconfig_t *weaponconfig;
// A null entry is a free slot.
weaponstate_t *weaponstates[MAX_WEAPON_STATES];

// The key is the member's own name, so renaming a member of weaponinfo_t also renames its key in
// the definition files.
#define WEAPON_FIELD(name, type) \
  { #name, offsetof(weaponinfo_t, name), type, 0, 0, 0, nullptr }
#define WEAPON_VECTOR(name) \
  { #name, offsetof(weaponinfo_t, name), FT_FLOAT | FT_ARRAY, 3, 0, 0, nullptr }

// The empty last row ends the list, as WEAPON_DEF carries no count. The members valid and proj are
// absent because ReadEntries and LinkProjectiles fill them in.
const fieldDef_t WEAPON_FIELDS[] = {WEAPON_FIELD(number, FT_INT),
                                    WEAPON_FIELD(name, FT_STRING),
                                    WEAPON_FIELD(model, FT_STRING),
                                    WEAPON_FIELD(level, FT_INT),
                                    WEAPON_FIELD(weaponindex, FT_INT),
                                    WEAPON_FIELD(flags, FT_INT),
                                    WEAPON_FIELD(projectile, FT_STRING),
                                    WEAPON_FIELD(numprojectiles, FT_INT),
                                    WEAPON_FIELD(hspread, FT_FLOAT),
                                    WEAPON_FIELD(vspread, FT_FLOAT),
                                    WEAPON_FIELD(speed, FT_FLOAT),
                                    WEAPON_FIELD(acceleration, FT_FLOAT),
                                    WEAPON_VECTOR(recoil),
                                    WEAPON_VECTOR(offset),
                                    WEAPON_VECTOR(angleoffset),
                                    WEAPON_FIELD(extrazvelocity, FT_FLOAT),
                                    WEAPON_FIELD(ammoamount, FT_INT),
                                    WEAPON_FIELD(ammoindex, FT_INT),
                                    WEAPON_FIELD(activate, FT_FLOAT),
                                    WEAPON_FIELD(reload, FT_FLOAT),
                                    WEAPON_FIELD(spinup, FT_FLOAT),
                                    WEAPON_FIELD(spindown, FT_FLOAT),
                                    {}};
const structDef_t WEAPON_DEF = {sizeof(weaponinfo_t), WEAPON_FIELDS};

#define PROJECTILE_FIELD(name, type) \
  { #name, offsetof(projectileinfo_t, name), type, 0, 0, 0, nullptr }

const fieldDef_t PROJECTILE_FIELDS[] = {PROJECTILE_FIELD(name, FT_STRING),
                                        PROJECTILE_FIELD(model, FT_STRING),
                                        PROJECTILE_FIELD(flags, FT_INT),
                                        PROJECTILE_FIELD(gravity, FT_FLOAT),
                                        PROJECTILE_FIELD(damage, FT_INT),
                                        PROJECTILE_FIELD(radius, FT_FLOAT),
                                        PROJECTILE_FIELD(visdamage, FT_INT),
                                        PROJECTILE_FIELD(damagetype, FT_INT),
                                        PROJECTILE_FIELD(healthinc, FT_INT),
                                        PROJECTILE_FIELD(push, FT_FLOAT),
                                        PROJECTILE_FIELD(detonation, FT_FLOAT),
                                        PROJECTILE_FIELD(bounce, FT_FLOAT),
                                        PROJECTILE_FIELD(bouncefric, FT_FLOAT),
                                        PROJECTILE_FIELD(bouncestop, FT_FLOAT),
                                        {}};
const structDef_t PROJECTILE_DEF = {sizeof(projectileinfo_t), PROJECTILE_FIELDS};

// A count setting; a negative value is stored back as the default.
int Limit(const char *name) {
  // Fractions are cut toward zero, so 12.9 gives 12. Zero is accepted and leaves an array without
  // room for entries.
  int value = FloatToInt32(BotSetting_NumberOrDefault(name, "32"));
  if (value >= 0) return value;
  botImport.Print(PRT_ERROR, "%s = %d\n", name, value);
  BotSetting_Store(name, "32");
  return 32;
}

// The arrays behind the header in one hunk block; none when the limits
// make it too large for one.
weaponconfig_t *AllocConfig(int numweapons, int numprojectiles) {
  // The sum is made in 64 bits so that huge limits can't wrap round, and the cap ensures the later
  // cast to int keeps the value.
  int64_t bytes = int64_t(sizeof(weaponconfig_t)) + int64_t(numweapons) * sizeof(weaponinfo_t) +
                  int64_t(numprojectiles) * sizeof(projectileinfo_t);
  if (bytes > INT_MAX / 2) return nullptr;
  // Zeroed memory matters: valid is 0 for every weapon number not defined, and the projectile
  // count starts at 0.
  auto *config = static_cast<weaponconfig_t *>(BotMem_HunkAllocZeroed(int(bytes)));
  if (!config) return nullptr;
  config->numweapons = numweapons;
  // Projectiles come right after the header and weapons after the full projectile limit, not after
  // the number finally read.
  config->projectileinfo = reinterpret_cast<projectileinfo_t *>(config + 1);
  config->weaponinfo = reinterpret_cast<weaponinfo_t *>(config->projectileinfo + numprojectiles);
  return config;
}

// Fills the configuration entry by entry and stops at the first error; the caller then throws the
// whole configuration away, so partly read data is never used.
bool ReadEntries(scriptSource_t *source, weaponconfig_t *config, int maxProjectiles,
                 const char *filename) {
  scriptToken_t token;
  while (Source_NextToken(source, &token)) {
    if (!strcmp(token.string, "weaponinfo")) {
      weaponinfo_t weapon{};
      if (!Record_ReadBlock(source, &WEAPON_DEF, &weapon)) return false;
      // The unsigned comparison also catches negative numbers, as -1 becomes 4294967295.
      if (uint32_t(weapon.number) >= uint32_t(config->numweapons)) {
        botImport.Print(PRT_ERROR, "weapon info number %d out of range in %s\n", weapon.number,
                        filename);
        return false;
      }
      weapon.valid = 1;
      // Weapons are stored by their number, so a second definition of the same number replaces the
      // first.
      config->weaponinfo[weapon.number] = weapon;
    } else if (!strcmp(token.string, "projectileinfo")) {
      // Checked before the block is read: numprojectiles is the next free index and must stay
      // below the allocated limit.
      if (config->numprojectiles >= maxProjectiles) {
        botImport.Print(PRT_ERROR, "more than %d projectiles defined in %s\n", maxProjectiles,
                        filename);
        return false;
      }
      projectileinfo_t projectile{};
      if (!Record_ReadBlock(source, &PROJECTILE_DEF, &projectile)) return false;
      config->projectileinfo[config->numprojectiles++] = projectile;
    } else {
      botImport.Print(PRT_ERROR, "unknown definition %s in %s\n", token.string, filename);
      return false;
    }
  }
  return true;
}

// Each weapon gets a copy of the projectile it names, wherever that stood.
bool LinkProjectiles(weaponconfig_t *config, const char *filename) {
  // Has to run after the whole file is read, since a weapon may stand before its projectile. Gaps
  // in the numbering are skipped, but one weapon without a name or a known projectile fails the
  // whole configuration.
  for (int i = 0; i < config->numweapons; ++i) {
    weaponinfo_t &weapon = config->weaponinfo[i];
    if (!weapon.valid) continue;
    if (!weapon.name[0]) {
      botImport.Print(PRT_ERROR, "weapon %d has no name in %s\n", i, filename);
      return false;
    }
    if (!weapon.projectile[0]) {
      botImport.Print(PRT_ERROR, "weapon %s has no projectile in %s\n", weapon.name, filename);
      return false;
    }
    const projectileinfo_t *found = nullptr;
    // The search stops at the first match, so of two projectiles with the same name the earlier
    // one is used.
    for (int j = 0; j < config->numprojectiles && !found; ++j) {
      if (!strcmp(config->projectileinfo[j].name, weapon.projectile))
        found = &config->projectileinfo[j];
    }
    if (!found) {
      botImport.Print(PRT_ERROR, "weapon %s uses undefined projectile in %s\n", weapon.name,
                      filename);
      return false;
    }
    // A copy by value: later changes to the projectile array would not reach the weapon.
    weapon.proj = *found;
  }
  return true;
}

weaponconfig_t *BotReadWeaponConfig(const char *filename) {
  int numweapons = Limit("max_weaponinfo");
  int numprojectiles = Limit("max_projectileinfo");
  // The root folder is set before the open so that the file name is looked up under it.
  Source_SetRootFolder("botfiles");
  scriptSource_t *source = Source_OpenFile(filename);
  if (!source) {
    botImport.Print(PRT_ERROR, "counldn't load %s\n", filename);
    return nullptr;
  }
  weaponconfig_t *config = AllocConfig(numweapons, numprojectiles);
  // Nothing is read when the allocation failed, and the source is closed on either path before the
  // result is judged.
  bool read = config && ReadEntries(source, config, numprojectiles, filename);
  Source_Close(source);
  if (!read || !LinkProjectiles(config, filename)) {
    BotMem_Free(config);
    return nullptr;
  }
  // A file without weapons is only worth a warning; the configuration is still returned, and
  // BotPickFightWeapon then finds nothing to choose.
  bool any = false;
  for (int i = 0; i < config->numweapons; ++i) any |= config->weaponinfo[i].valid != 0;
  if (!any) botImport.Print(PRT_WARNING, "no weapon info loaded\n");
  botImport.Print(PRT_MESSAGE, "loaded %s\n", filename);
  return config;
}

// The quiet lookup, for callers to whom an empty slot is normal, such as the shutdown loop and
// BotLib_InventoryBytes.
weaponstate_t *StateSlot(int handle) {
  // Subtracting in unsigned turns handle 0 into a huge number, so one comparison rejects zero,
  // negatives and 65 upward.
  if (uint32_t(handle) - 1u >= uint32_t(MAX_WEAPON_STATES)) return nullptr;
  return weaponstates[handle - 1];
}

// Same lookup as StateSlot, but a bad or unused handle is reported as an error of the caller.
weaponstate_t *BotWeaponStateByHandle(int handle) {
  if (uint32_t(handle) - 1u >= uint32_t(MAX_WEAPON_STATES)) {
    botImport.Print(PRT_FATAL, "weapon state handle %d out of range\n", handle);
    return nullptr;
  }
  if (!weaponstates[handle - 1]) {
    botImport.Print(PRT_FATAL, "invalid weapon state %d\n", handle);
    return nullptr;
  }
  return weaponstates[handle - 1];
}

// Weapon 0 is refused even though the array has a slot for it, matching the 0 that
// BotPickFightWeapon returns for no weapon. Without a configuration every number is refused.
bool BotWeaponNumberValid(int weapon) {
  int count = weaponconfig ? weaponconfig->numweapons : 0;
  if (weapon >= 1 && weapon < count) return true;
  botImport.Print(PRT_ERROR, "weapon number out of range\n");
  return false;
}

int32_t *BotWeaponWeightIndexTable(const fuzzyWeightSet_t *set, const weaponconfig_t *config) {
  // At least one entry is requested, so a configuration with no weapon slots still gets a table
  // and null means only a failed allocation.
  auto *table = static_cast<int32_t *>(
      BotMem_AllocZeroed(int(sizeof(int32_t)) * (config->numweapons ? config->numweapons : 1)));
  if (!table) return nullptr;
  for (int i = 0; i < config->numweapons; ++i)
    table[i] = BotWeightIndexByName(set, config->weaponinfo[i].name);
  return table;
}

void BotDetachWeaponWeights(weaponstate_t *ws) {
  BotReleaseWeightConfig(ws->weaponweights);
  BotMem_Free(ws->weaponweightindex);
  // Clearing both pointers makes BotPickFightWeapon return 0 for this state instead of reading
  // released weights.
  ws->weaponweights = nullptr;
  ws->weaponweightindex = nullptr;
}

}  // namespace

// Must come before weights are attached, because the index table is built from the weapon names
// loaded here.
int BotWeaponSetUp() {
  weaponconfig = BotReadWeaponConfig(BotSetting_StringOrDefault("weaponconfig", "weapons.c"));
  if (weaponconfig) return BOTLIB_OK;
  botImport.Print(PRT_FATAL, "couldn't load the weapon config\n");
  return BOTLIB_NO_WEAPON_CONFIG;
}

void BotWeaponShutDown() {
  // The states go first, then the configuration they were matched to. Testing the slot first
  // avoids an error message for every unused handle.
  for (int handle = 1; handle <= MAX_WEAPON_STATES; ++handle) {
    if (StateSlot(handle)) BotDestroyWeaponState(handle);
  }
  BotMem_Free(weaponconfig);
  weaponconfig = nullptr;
}

int BotCreateWeaponState() {
  // Takes the lowest free slot, so handles of destroyed states are reused. Returns 0 when all
  // slots are taken or the allocation fails.
  for (int i = 0; i < MAX_WEAPON_STATES; ++i) {
    if (weaponstates[i]) continue;
    weaponstates[i] = static_cast<weaponstate_t *>(BotMem_AllocZeroed(sizeof(weaponstate_t)));
    return weaponstates[i] ? i + 1 : 0;
  }
  return 0;
}

void BotDestroyWeaponState(int handle) {
  weaponstate_t *ws = BotWeaponStateByHandle(handle);
  if (!ws) return;
  BotDetachWeaponWeights(ws);
  BotMem_Free(ws);
  // Emptying the slot frees the handle for the next BotCreateWeaponState.
  weaponstates[handle - 1] = nullptr;
}

void BotClearWeaponState(int) {}

int BotAttachWeaponWeights(int handle, const char *filename) {
  weaponstate_t *ws = BotWeaponStateByHandle(handle);
  if (!ws) return BOTLIB_NO_WEAPON_WEIGHTS;
  // The old weights go before the new file is read, so a failed load leaves the state with no
  // weights rather than the previous ones.
  BotDetachWeaponWeights(ws);
  ws->weaponweights = BotReadWeightFile(filename);
  if (!ws->weaponweights) {
    botImport.Print(PRT_FATAL, "couldn't load weapon config %s\n", filename ? filename : "");
    return BOTLIB_NO_WEAPON_WEIGHTS;
  }
  // The weights stay attached here, but with no index table the state can't pick a weapon until
  // they are attached again with a configuration loaded.
  if (!weaponconfig) return BOTLIB_NO_WEAPON_CONFIG;
  ws->weaponweightindex = BotWeaponWeightIndexTable(ws->weaponweights, weaponconfig);
  return BOTLIB_OK;
}

// Equal weights keep the lower weapon number; nothing above 0 gives 0.
int BotPickFightWeapon(int handle, void *inventory) {
  // Anything missing, from the handle to the inventory, gives 0, the same answer as no suitable
  // weapon.
  weaponstate_t *ws = BotWeaponStateByHandle(handle);
  if (!ws || !ws->weaponweights || !ws->weaponweightindex || !weaponconfig || !inventory) return 0;
  float best = 0;
  int bestWeapon = 0;
  for (int i = 0; i < weaponconfig->numweapons; ++i) {
    // Undefined weapon numbers and weapons the weight file doesn't mention are left out.
    if (!weaponconfig->weaponinfo[i].valid || ws->weaponweightindex[i] < 0) continue;
    float weight = BotEvalWeight(static_cast<const int32_t *>(inventory), ws->weaponweights,
                                 ws->weaponweightindex[i]);
    // Starting from 0 with a strict comparison, weights of 0, 40 and 40 for weapons 1, 2 and 3
    // pick weapon 2.
    if (weight > best) {
      best = weight;
      bestWeapon = i;
    }
  }
  return bestWeapon;
}

// The destination must have room for a whole weaponinfo_t, including the linked projectile. On a
// bad argument it is left untouched, so the caller can't tell from a return value.
void BotCopyWeaponInfo(int handle, int weapon, void *destination) {
  if (!BotWeaponNumberValid(weapon) || !BotWeaponStateByHandle(handle) || !destination) return;
  memcpy(destination, &weaponconfig->weaponinfo[weapon], sizeof(weaponinfo_t));
}

int64_t BotLib_InventoryBytes(int kind, int handle) {
  const fuzzyWeightSet_t *weights = nullptr;
  if (kind == BOT_STATE_WEAPON) {
    const weaponstate_t *ws = StateSlot(handle);
    weights = ws ? ws->weaponweights : nullptr;
  } else if (kind == BOT_STATE_GOAL) {
    const goalstate_t *gs = BotGoalStateSlot(handle);
    weights = gs ? gs->itemweightconfig : nullptr;
  }
  // The size follows from the highest inventory index the weights use: an index of 7 needs 8
  // entries of 4 bytes, 32 in all. Other kinds, empty slots and states without weights give 0.
  return weights ? 4 * (int64_t(weights->maxInventoryIndex) + 1) : 0;
}
