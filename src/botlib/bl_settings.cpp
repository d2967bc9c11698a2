// The library's named settings: a list, newest first, of owned names and
// values in guarded zone blocks.
#include <cstring>

#include "botlib/botlib_local.h"
#include "core/strings.h"

namespace {

// Head of the one list every lookup walks; BotSetting_Alloc pushes onto it and BotSetting_FreeAll
// empties it.
botSetting_t *settings;

void SetValue(botSetting_t *setting, const char *value) {
  // A record fresh from BotSetting_Alloc is zeroed, so it has no string to free yet.
  if (setting->string) BotMem_Free(setting->string);
  setting->string = BotMem_CopyString(value);
  setting->value = BotSetting_ParseNumber(value);
  // Raised even when the new text equals the old, and kept until BotSetting_ClearChanged.
  setting->changed = 1;
}

}  // namespace

// "12.5" runs 1, 12, then 12 + 5 * 0.1. A sign, a space or a second point gives 0, even after
// valid digits; empty text also gives 0.
float BotSetting_ParseNumber(const char *text) {
  float value = 0, scale = 0;  // scale 0: before the point
  for (const char *c = text; *c; ++c) {
    if (*c == '.' && scale == 0) {
      scale = 0.1f;
    } else if (*c >= '0' && *c <= '9' && scale == 0) {
      value = value * 10 + float(*c - '0');
    } else if (*c >= '0' && *c <= '9') {
      value += float(*c - '0') * scale;
      scale /= 10;
    } else {
      return 0;
    }
  }
  return value;
}

botSetting_t *BotSetting_Find(const char *name) {
  for (botSetting_t *s = settings; s; s = s->next) {
    if (!Orv_stricmp(s->name, name)) return s;
  }
  return nullptr;
}

// Doesn't look for an existing record of that name, so callers try BotSetting_Find first. The
// value stays 0 and the string null until SetValue runs.
botSetting_t *BotSetting_Alloc(const char *name) {
  botSetting_t *setting = (botSetting_t *)BotMem_AllocZeroed(int(sizeof(botSetting_t)));
  setting->name = BotMem_CopyString(name);
  setting->next = settings;
  settings = setting;
  return setting;
}

// The default counts only when the name is missing; an existing setting keeps its value.
botSetting_t *BotSetting_FindOrAdd(const char *name, const char *defaultValue) {
  botSetting_t *setting = BotSetting_Find(name);
  if (setting) return setting;
  setting = BotSetting_Alloc(name);
  SetValue(setting, defaultValue);
  return setting;
}

// The text belongs to the setting: the next store to that name frees it.
const char *BotSetting_StringOrDefault(const char *name, const char *defaultValue) {
  const botSetting_t *setting = BotSetting_FindOrAdd(name, defaultValue);
  return setting->string ? setting->string : "";
}

float BotSetting_NumberOrDefault(const char *name, const char *defaultValue) {
  return BotSetting_FindOrAdd(name, defaultValue)->value;
}

float BotSetting_Number(const char *name) {
  const botSetting_t *setting = BotSetting_Find(name);
  return setting ? setting->value : 0;
}

const char *BotSetting_String(const char *name) {
  const botSetting_t *setting = BotSetting_Find(name);
  return setting && setting->string ? setting->string : "";
}

void BotSetting_Store(const char *name, const char *value) {
  botSetting_t *setting = BotSetting_Find(name);
  if (!setting) setting = BotSetting_Alloc(name);
  SetValue(setting, value);
}

int BotSetting_Changed(const char *name) {
  const botSetting_t *setting = BotSetting_Find(name);
  return setting ? setting->changed : 0;
}

void BotSetting_ClearChanged(const char *name) {
  if (botSetting_t *setting = BotSetting_Find(name)) setting->changed = 0;
}

// Doesn't unlink the record; the caller must take it off the list first.
void BotSetting_Free(botSetting_t *setting) {
  if (setting->string) BotMem_Free(setting->string);
  BotMem_Free(setting->name);
  BotMem_Free(setting);
}

void BotSetting_FreeAll() {
  while (botSetting_t *setting = settings) {
    // The head moves on before the free, since next lies inside the freed record.
    settings = setting->next;
    BotSetting_Free(setting);
  }
}
