// The bot library over the in-process server's own import table, for the
// library's tests. The host replaces only the print slot (each print kept
// with its type and text), the client command (kept with its client), the
// clock (set by the test) and the debug line and polygon slots (a store of
// what was drawn). Calls reach the library through its export slots with
// the words the server's route table would pass. A one-weapon and a one-item
// configuration sit where the library's start looks for them.
#pragma once

#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "botlib/botlib_local.h"
#include "server/sv_bot_local.h"
#include "support/bot_data_writer.h"
#include "support/server_fixture.h"

namespace xorm_test {

struct BotPrint {
  int type;
  std::string text;
};

struct BotClientCommand {
  int client;
  std::string text;
};

struct BotDebugItem {
  bool inUse = false;
  int color = 0;
  std::vector<float> points;
};

// What the replaced slots saw since the last Clear.
struct BotHostRecord {
  std::vector<BotPrint> prints;
  std::vector<BotClientCommand> commands;
  std::map<int, BotDebugItem> lines, polygons;
  int clock = 0;

  static BotHostRecord &Instance() {
    static BotHostRecord record;
    return record;
  }
};

class BotLibHost : public ServerFixture {
 protected:
  static constexpr int kMaxDebugItems = 1024;

  void SetUp() override {
    ServerFixture::SetUp();
    // The weapon configuration the library's start reads.
    dir().Write(std::string("base/") + kGameDir + "/botfiles/weapons.c",
                "weaponinfo { number 1 name \"gauntlet\" projectile \"hit\" }\n"
                "projectileinfo { name \"hit\" }\n");
    dir().Write(std::string("base/") + kGameDir + "/botfiles/items.c",
                "iteminfo \"item_health\" { name \"Health\" modelindex 1 }\n");
    Record() = BotHostRecord{};
    serverBotImports_t imports = *SV_BotImports();
    imports.Print = Print;
    imports.ClientCommand = [](int client, const char *text) {
      Record().commands.push_back({client, text});
    };
    imports.Milliseconds = [] { return Record().clock; };
    imports.AddDebugLine = [] { return FreeItem(Record().lines); };
    imports.RemoveDebugLine = [](int n) { Record().lines[n].inUse = false; };
    imports.ShowDebugLine = [](int n, const vec3_t start, const vec3_t end, int color) {
      BotDebugItem &line = Record().lines[n];
      line.color = color;
      line.points.assign(start, start + 3);
      line.points.insert(line.points.end(), end, end + 3);
    };
    imports.AddDebugPolygon = [](int color, int count, const vec3_t *points) {
      int n = FreeItem(Record().polygons);
      if (!n) return 0;
      BotDebugItem &polygon = Record().polygons[n];
      polygon.color = color;
      polygon.points.assign(&points[0][0], &points[0][0] + 3 * count);
      return n;
    };
    imports.RemoveDebugPolygon = [](int n) { Record().polygons[n].inUse = false; };
    exports_ = BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
    ASSERT_NE(exports_, nullptr);
  }

  void TearDown() override {
    BotLib_ResetForTests();
    ServerFixture::TearDown();
  }

  static BotHostRecord &Record() { return BotHostRecord::Instance(); }

  // Calls an export slot with the words in order.
  intptr_t Call(int slot, std::initializer_list<intptr_t> words = {}) const {
    intptr_t args[BOTLIB_MAX_ARGS] = {};
    std::copy(words.begin(), words.end(), args);
    return exports_->slots[slot](args);
  }
  // Writes a bot data file below the game directory of the base path.
  void Write(const std::string &name, const std::string &text) const {
    BotDataWriter(base() + "/" + kGameDir).Write(name, text);
  }
  // Stores a library setting through the export table.
  void Store(const char *name, const char *value) const {
    Call(BOTLIB_SLOT_STORE_SETTING, {Word(name), Word(value)});
  }
  static intptr_t Word(const void *pointer) { return intptr_t(pointer); }
  static intptr_t Word(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return intptr_t(bits);
  }
  static float FloatResult(intptr_t word) {
    uint32_t bits = uint32_t(word);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
  }

  // Prints since the last call, and the same as "type:text" lines.
  static std::vector<BotPrint> TakePrints() {
    std::vector<BotPrint> prints;
    prints.swap(Record().prints);
    return prints;
  }
  static std::string TakePrintText() {
    std::string text;
    for (const BotPrint &p : TakePrints()) text += std::to_string(p.type) + ":" + p.text;
    return text;
  }

  botLibraryExports_t *Exports() const { return exports_; }

 private:
  static void Print(int type, const char *fmt, ...) {
    char text[2048];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    Record().prints.push_back({type, text});
  }
  static int FreeItem(std::map<int, BotDebugItem> &items) {
    for (int n = 1; n < kMaxDebugItems; ++n) {
      if (!items[n].inUse) {
        items[n] = BotDebugItem{};
        items[n].inUse = true;
        return n;
      }
    }
    return 0;
  }

  botLibraryExports_t *exports_ = nullptr;
};

}  // namespace xorm_test
