// Seeded mutations of script and info-string samples through the parser and
// the info-string readers: nothing may read or write out of bounds (the
// sanitizer build checks) and the tokenizers must always come to an end.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/core.h"
#include "core/info.h"

namespace {

// Between them the samples hold open quotes, unfinished comments, mixed line ends and info strings
// with empty or missing values, so even one edit lands near an edge case.
const char *const kSamples[] = {
    "textures/base/wall\n{\n  qer_editorimage \"a b\" // note\n  { map $lightmap }\n}\n",
    "/* block\ncomment */ ( 1 2 3 ) ( ( 4 5 ) ( 6 7 ) ) \"open",
    "if ( a >= 3 && b != \"x\" ) || c* <= d\r\n#e $f @g",
    "\\name\\player\\rate\\25000\\snaps\\20\\\\\\model\\x/y\\last",
    "0x1F #abc #a1b2c3 /*/ x // y\r\n\"q\r\nq\"",
};

std::string Mutate(std::mt19937 &rng, std::string text) {
  int edits = 1 + (int)(rng() % 8);
  for (int i = 0; i < edits; i++) {
    size_t at = text.empty() ? 0 : rng() % text.size();
    switch (rng() % 4) {
      case 0:
        if (!text.empty()) text[at] = (char)(rng() % 256);
        break;
      case 1:
        // The literal has 17 characters, so index 17 picks its terminator and inserts a zero byte.
        text.insert(at, 1, "\\\"/*\n\r{}()=<>|&#@"[rng() % 18]);
        break;
      case 2:
        if (!text.empty()) text.erase(at, 1 + rng() % 4);
        break;
      default:
        text.insert(at, text.substr(0, rng() % (text.size() + 1)));
        break;
    }
  }
  // Going through c_str() cuts the text at the first zero byte, so that size() agrees with what
  // the C functions will see.
  return text.c_str();
}

void Exercise(const std::string &text) {
  // Both tokenizers get a call limit slightly above the text length, so one that stops advancing
  // fails the test and does not hang it. The lowest bit of calls alternates their second argument.
  Com_StartParse("mutation");
  const char *cursor = text.c_str();
  int calls = 0;
  while (cursor && calls++ <= (int)text.size() + 2) Com_ParseTokenEx(&cursor, calls & 1);
  EXPECT_EQ(cursor, nullptr) << "plain tokenizer did not finish";
  cursor = text.c_str();
  calls = 0;
  do {
    Com_ParseTypedToken(&cursor, calls & 1);
  } while (com_tokenType != TK_EOF && calls++ <= (int)text.size() + 2);
  EXPECT_EQ(com_tokenType, TK_EOF) << "typed tokenizer did not finish";
  // Squeezing edits in place, so it gets a copy.
  std::string squeezed = text;
  EXPECT_LE(Com_SqueezeScript(squeezed.data()), (int)text.size());
  Info_ValueForKey(text.c_str(), "name");
  Info_SplitPairs(text.c_str());
  char info[MAX_STRING_CHARS];
  std::string start = text.substr(0, sizeof(info) - 1);
  memcpy(info, start.c_str(), start.size() + 1);
  Info_SetValueForKey(info, sizeof(info), "rate", "30000");
  Info_DeleteKey(info, "snaps");
  EXPECT_LT(strlen(info), sizeof(info));
}

TEST(TextMutation, SeededSamples) {
  // The fixed seed makes a failure repeatable. One generator serves all rounds, so each continues
  // its sequence.
  std::mt19937 rng(20211016);
  for (const char *sample : kSamples) {
    for (int round = 0; round < 300; round++) Exercise(Mutate(rng, sample));
  }
}

}  // namespace
