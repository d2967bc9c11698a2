// Bot data files for the bot intelligence's tests: literal texts written
// below a game directory's "botfiles", and emitters of the file kinds from
// rows, with hooks for the broken forms the readers must refuse.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/bot_script_writer.h"

namespace xorm_test {

// Writes files below a game directory's "botfiles" folder on disk, or into
// the in-memory files of PlainBotImports (the fuzz targets and benchmarks)
// when the folder is "".
class BotDataWriter {
 public:
  explicit BotDataWriter(std::string gameDirPath = "") : root_(std::move(gameDirPath)) {}

  void Write(const std::string &name, const std::string &text) const {
    if (root_.empty()) {
      BotMemoryFiles()["botfiles/" + name] = text;
      return;
    }
    std::filesystem::path path = root_ + "/botfiles/" + name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  std::string root_;
};

// ---- Characters ----

// One characteristic of one skill block; the value is written as it stands,
// so a string carries its quotes.
struct CharacterRow {
  int skill;
  int index;
  std::string value;
};

enum class CharacterFlaw {
  None,
  RepeatedIndex,  // the first block sets its first index twice
  IndexPastEnd,   // the first block sets characteristic 80
  OpenBlock,      // the last block lacks its "}"
};

// Skill blocks in the order their skills first appear in the rows.
inline std::string CharacterText(const std::vector<CharacterRow> &rows,
                                 CharacterFlaw flaw = CharacterFlaw::None) {
  std::vector<int> skills;
  std::map<int, std::string> blocks;
  for (const CharacterRow &row : rows) {
    if (!blocks.count(row.skill)) skills.push_back(row.skill);
    std::string &block = blocks[row.skill];
    std::string pair = " " + std::to_string(row.index) + " " + row.value;
    block += pair;
    if (skills.size() == 1 && block == pair) {
      if (flaw == CharacterFlaw::RepeatedIndex) block += pair;
      if (flaw == CharacterFlaw::IndexPastEnd) block += " 80 1";
    }
  }
  std::string text;
  for (size_t i = 0; i < skills.size(); ++i) {
    bool open = flaw == CharacterFlaw::OpenBlock && i + 1 == skills.size();
    text +=
        "skill " + std::to_string(skills[i]) + " {" + blocks[skills[i]] + (open ? "\n" : " }\n");
  }
  return text;
}

// A file name below "bots/" of exactly length characters.
inline std::string LongBotFileName(size_t length) {
  std::string name = "bots/";
  name += std::string(length - name.size() - 4, 'n');
  return name + "_c.c";
}

// ---- Weights ----

// One case of a switch: its label ("case 5" or "default") and its body.
struct WeightCase {
  std::string label;
  std::string body;  // "return 10;", "return balance(10, 5, 15);" or a WeightSwitch
};

inline std::string WeightSwitch(int index, const std::vector<WeightCase> &cases) {
  std::string text = "switch (" + std::to_string(index) + ") {";
  for (const WeightCase &c : cases) text += " " + c.label + ": { " + c.body + " }";
  return text + " }";
}

inline std::string WeightText(const std::string &name, const std::string &body) {
  return "weight \"" + name + "\" { " + body + " }\n";
}

// Switches on index 1 nested depth deep; the innermost default returns 1.
inline std::string NestedWeight(const std::string &name, int depth) {
  std::string body = "return 1;";
  for (int i = 0; i < depth; ++i)
    body = WeightSwitch(1, {{"case 0", "return 0;"}, {"default", body}});
  return WeightText(name, body);
}

// Plain weights "w0", "w1", ... returning their number.
inline std::string ManyWeights(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += WeightText("w" + std::to_string(i), "return " + std::to_string(i) + ";");
  return text;
}

}  // namespace xorm_test
