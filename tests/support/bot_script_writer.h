// Bot script texts for the lexer and precompiler tests, the fuzz targets and
// the benchmarks: a generator of bot data text and an import table over
// plain heap memory for code that runs without an engine.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "botlib/botlib.h"

namespace xorm_test {

// About bytes characters of data in the library's script language: item
// and weapon blocks of names, numbers of every base, strings with escapes,
// punctuation and both comment styles. The same seed gives the same text.
inline std::string GenerateBotScript(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char *const names[] = {"weaponinfo", "name",     "model",       "speed", "damage",
                                      "projectile", "iteminfo", "respawntime", "mins",  "maxs"};
  static const char *const punctuation[] = {"{", "}", ",", ";",  "(",  ")", "==", ">>=", "-",
                                            "+", "*", "/", "&&", "||", "!", "#",  "$"};
  std::string text;
  while (text.size() < bytes) {
    switch (rng() % 8) {
      case 0:
        text += names[rng() % std::size(names)];
        text += "_" + std::to_string(rng() % 100);
        break;
      case 1:
        text += std::to_string(rng() % 100000);
        break;
      case 2:
        text += std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100);
        break;
      case 3: {
        char hex[16];
        snprintf(hex, sizeof(hex), "0x%X", unsigned(rng() % 65536));
        text += hex;
        break;
      }
      case 4:
        text += "\"models/weapons/w" + std::to_string(rng() % 10) + ".md3\\n\"";
        break;
      case 5:
        text += punctuation[rng() % std::size(punctuation)];
        break;
      case 6:
        text += "// a line comment\n";
        break;
      default:
        text += "/* a block\n comment */";
        break;
    }
    text += rng() % 6 ? " " : "\n\t";
  }
  return text;
}

inline void SilentBotPrint(int, const char *, ...) {}

// Files the plain imports open, by path: included scripts for the fuzz
// targets.
inline std::map<std::string, std::string> &BotMemoryFiles() {
  static std::map<std::string, std::string> files;
  return files;
}

struct BotMemoryHandle {
  const std::string *text = nullptr;
  size_t at = 0;
};

inline BotMemoryHandle *BotMemoryHandles() {
  static BotMemoryHandle handles[64];
  return handles;
}

// Hunk blocks of the plain imports, freed together as a hunk clearing
// frees them.
inline std::vector<void *> &BotPlainHunk() {
  static std::vector<void *> blocks;
  return blocks;
}
inline void ClearBotPlainHunk() {
  for (void *block : BotPlainHunk()) free(block);
  BotPlainHunk().clear();
}

// The library's imports for code that runs without an engine: silent
// prints, heap blocks, and files read from BotMemoryFiles.
inline serverBotImports_t PlainBotImports() {
  serverBotImports_t imports{};
  imports.Print = SilentBotPrint;
  imports.Alloc = [](int size) { return malloc(size_t(size)); };
  imports.Free = [](void *block) { free(block); };
  imports.HunkAlloc = [](int size) {
    void *block = calloc(1, size_t(size));
    BotPlainHunk().push_back(block);
    return block;
  };
  imports.AvailableMemory = [] { return 0x40000000; };
  imports.FOpenFile = [](const char *path, int32_t *handle, int mode) {
    *handle = 0;
    auto found = BotMemoryFiles().find(path);
    if (mode != 0 || found == BotMemoryFiles().end()) return -1;
    for (int h = 1; h < 64; ++h) {
      if (!BotMemoryHandles()[h].text) {
        BotMemoryHandles()[h] = {&found->second, 0};
        *handle = h;
        return int(found->second.size());
      }
    }
    return -1;
  };
  imports.Read = [](void *buffer, int length, int32_t handle) {
    BotMemoryHandle &h = BotMemoryHandles()[handle & 63];
    size_t count = std::min(size_t(length), h.text->size() - h.at);
    memcpy(buffer, h.text->data() + h.at, count);
    h.at += count;
    return int(count);
  };
  imports.Close = [](int32_t handle) { BotMemoryHandles()[handle & 63] = {}; };
  imports.Milliseconds = [] { return 0; };
  return imports;
}

}  // namespace xorm_test
