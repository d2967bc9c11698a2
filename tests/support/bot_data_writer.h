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

}  // namespace xorm_test
