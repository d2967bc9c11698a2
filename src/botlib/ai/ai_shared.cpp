// Small helpers every part of the bot intelligence uses.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "botlib/ai/ai_local.h"

// Covers a setting test, random draws from 0 to 1 inclusive, float conversion and string copies.
bool BotReloading() { return FloatToInt32(BotSetting_Number("bot_reloadcharacters")) != 0; }

float BotRandom() { return float(rand() & 0x7fff) / 32767.0f; }

// Clamps out-of-range values and maps NaN to 0, since C++ leaves such casts undefined.
int32_t FloatToInt32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return int32_t(value);
}

char *BotCopyString(const char *text) {
  size_t length = strlen(text);
  auto *copy = static_cast<char *>(BotMem_Alloc(int(length + 1)));
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}
