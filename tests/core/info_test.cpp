// Info strings: lookup, set, remove, split and their refusals.
#include "core/info.h"

#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "support/print_capture.h"

namespace {

// Runs one set on a copy of `start` in a buffer of `size` bytes and returns
// the result, the string afterwards and what was printed.
struct SetOutcome {
  int result;
  std::string info;
  std::string printed;
};

SetOutcome Set(const std::string &start, int size, const char *key, const char *value) {
  // The buffer is larger than any size the tests pass, so the size argument sets the limit, not
  // the memory behind it.
  std::string buffer(BIG_INFO_STRING + 16, '\0');
  // The extra byte carries the terminator along.
  memcpy(buffer.data(), start.c_str(), start.size() + 1);
  xorm_test::PrintCapture capture;
  int result = Info_SetValueForKey(buffer.data(), size, key, value);
  // The text is copied out of the local buffer only up to its terminator, so leftovers behind a
  // shortened string do not count.
  return {result, buffer.c_str(), capture.Stop()};
}

TEST(InfoValueForKey, Table) {
  const struct {
    const char *info, *key, *value;
  } cases[] = {
      {"\\name\\player\\rate\\25000", "rate", "25000"},
      {"\\name\\player\\rate\\25000", "NAME", "player"},
      {"name\\player", "name", "player"},  // the leading backslash is optional
      {"\\a\\1\\a\\2", "a", "1"},          // the first pair wins
      {"\\a\\1\\b", "b", ""},              // a key without a value
      {"\\a\\\\b\\2", "a", ""},            // an empty value
      {"\\a\\1\\b\\2", "c", ""},
      {"\\ab\\1\\a\\2", "a", "2"},  // whole keys only
      {"\\a\\1", "", ""},
      {"", "a", ""},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(Info_ValueForKey(c.info, c.key), c.value) << c.info << " / " << c.key;
  }
  EXPECT_STREQ(Info_ValueForKey(nullptr, "a"), "");
  EXPECT_STREQ(Info_ValueForKey("\\a\\1", nullptr), "");
}

// A result points into storage that later lookups reuse, so it must be used or copied soon. Two
// found values have to stay valid side by side, and a miss between them must not cost the first
// one its place.
TEST(InfoValueForKey, TwoResultsCanBeUsedTogether) {
  const char *info = "\\a\\first\\b\\second";
  const char *a = Info_ValueForKey(info, "a");
  const char *missing = Info_ValueForKey(info, "zz");  // does not use up a buffer
  const char *b = Info_ValueForKey(info, "b");
  EXPECT_STREQ(a, "first");
  EXPECT_STREQ(missing, "");
  EXPECT_STREQ(b, "second");
}

TEST(InfoValueForKey, BigFormValuesAndTheOversizeDropError) {
  // The value leaves room for exactly one terminator within BIG_INFO_STRING. The whole string,
  // with the three characters of "\k\", is already longer than that, and still passes.
  std::string fits = "\\k\\" + std::string(BIG_INFO_STRING - 1, 'v');
  EXPECT_EQ(strlen(Info_ValueForKey(fits.c_str(), "k")), (size_t)BIG_INFO_STRING - 1);
  std::string oversize = "\\k\\" + std::string(BIG_INFO_STRING, 'v');
  // The error arrives as a ComAbort exception, and its text is read back from a console variable.
  EXPECT_THROW(Info_ValueForKey(oversize.c_str(), "k"), ComAbort);
  EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "Info_ValueForKey: oversize infostring");
}

TEST(InfoSetValueForKey, Table) {
  const std::string big(MAX_STRING_CHARS - 10, 'x');
  // Serves the "no room" row. The old string has MAX_STRING_CHARS - 2 characters and is valid;
  // with the longer value it would have 4 + 3 + MAX_STRING_CHARS - 6, which is one above
  // MAX_STRING_CHARS.
  const std::string longValue = big + "yyyy";
  // A set removes the old pair first and then appends the new one, so a replaced key moves to the
  // end in its new spelling, and a replacement refused for length loses the old pair too. The size
  // includes the terminator: "\a\1\b\2" has 8 characters, so size 8 refuses it and 9 takes it. A
  // string that already fills its size is refused before anything is removed.
  const struct {
    const char *what;
    std::string start;
    int size;
    const char *key, *value;
    int result;
    std::string info, printed;
  } cases[] = {
      {"replace moves to the end", "\\name\\a\\rate\\25000", 1024, "name", "x", 1,
       "\\rate\\25000\\name\\x", ""},
      {"new key", "\\a\\1", 1024, "b", "2", 1, "\\a\\1\\b\\2", ""},
      {"case-insensitive replace", "\\Name\\a\\b\\2", 1024, "NAME", "z", 1, "\\b\\2\\NAME\\z", ""},
      {"empty value removes", "\\a\\1\\b\\2", 1024, "a", "", 1, "\\b\\2", ""},
      {"NULL value removes", "\\a\\1\\b\\2", 1024, "b", nullptr, 1, "\\a\\1", ""},
      {"value with ;", "\\a\\1", 1024, "b", "x;y", 0, "\\a\\1", "^3Invalid value name: 'x;y'\n"},
      {"value with quote", "\\a\\1", 1024, "b", "x\"y", 0, "\\a\\1",
       "^3Invalid value name: 'x\"y'\n"},
      {"value with backslash", "\\a\\1", 1024, "b", "x\\y", 0, "\\a\\1",
       "^3Invalid value name: 'x\\y'\n"},
      {"key with backslash", "\\a\\1", 1024, "b\\c", "v", 0, "\\a\\1",
       "^3Invalid key name: 'b\\c'\n"},
      {"key with ;", "\\a\\1", 1024, "b;", "v", 0, "\\a\\1", "^3Invalid key name: 'b;'\n"},
      {"key with quote", "\\a\\1", 1024, "\"b", "v", 0, "\\a\\1", "^3Invalid key name: '\"b'\n"},
      {"empty key", "\\a\\1", 1024, "", "v", 0, "\\a\\1", "^3Invalid key name: ''\n"},
      {"no room: old pair gone", "\\a\\1\\k\\v" + big, 1024, "k", longValue.c_str(), 0, "\\a\\1",
       "^3Info string length exceeded for key 'k'\n"},
      {"exactly full is refused", "\\a\\1", 8, "b", "2", 0, "\\a\\1",
       "^3Info string length exceeded for key 'b'\n"},
      {"one short of full fits", "\\a\\1", 9, "b", "2", 1, "\\a\\1\\b\\2", ""},
      {"already oversize", "\\a\\12345", 8, "a", "1", 0, "\\a\\12345",
       "^3Info_SetValueForKey(a): oversize infostring\n"},
  };
  for (const auto &c : cases) {
    SetOutcome got = Set(c.start, c.size, c.key, c.value);
    EXPECT_EQ(got.result, c.result) << c.what;
    EXPECT_EQ(got.info, c.info) << c.what;
    EXPECT_EQ(got.printed, c.printed) << c.what;
  }
}

TEST(InfoSetValueForKey, BigForm) {
  std::string value(5000, 'v');
  SetOutcome got = Set("\\a\\1", BIG_INFO_STRING, "big", value.c_str());
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.info, "\\a\\1\\big\\" + value);
  // The same value is refused at the smaller size, so the limit comes from the caller's argument
  // and not from a fixed constant.
  EXPECT_EQ(Set("\\a\\1", MAX_STRING_CHARS, "big", value.c_str()).result, 0);
}

// The return value is the number of characters cut out: 4 for "\b\2", 3 when the first pair lacks
// its leading backslash, 2 for a key without a value, and 0 when nothing matched. Only the first
// match goes, so a duplicate key remains.
TEST(InfoDeleteKey, Table) {
  const struct {
    const char *start, *key;
    int removed;
    const char *after;
  } cases[] = {
      {"\\a\\1\\b\\2\\c\\3", "b", 4, "\\a\\1\\c\\3"},
      {"\\a\\1\\b\\2", "A", 4, "\\b\\2"},
      {"a\\1\\b\\2", "a", 3, "\\b\\2"},
      {"\\a\\1\\b", "b", 2, "\\a\\1"},
      {"\\a\\1", "z", 0, "\\a\\1"},
      {"\\a\\1\\a\\2", "a", 4, "\\a\\2"},
  };
  for (const auto &c : cases) {
    // The deletion works in place on this copy. The std::string does not learn of its new length,
    // so the check below compares up to the terminator.
    std::string buffer = c.start;
    EXPECT_EQ(Info_DeleteKey(buffer.data(), c.key), c.removed) << c.start;
    EXPECT_STREQ(buffer.c_str(), c.after) << c.start;
  }
}

// Each call returns the position for the next one, and the walk is over when that position is the
// terminator. The call gets no buffer sizes, so the caller must provide room for the longest key
// and value; 16 bytes are plenty here.
TEST(InfoTakePair, WalksThePairs) {
  const char *cursor = "\\a\\1\\bb\\22\\c";
  char key[16], value[16];
  cursor = Info_TakePair(cursor, key, value);
  EXPECT_STREQ(key, "a");
  EXPECT_STREQ(value, "1");
  cursor = Info_TakePair(cursor, key, value);
  EXPECT_STREQ(key, "bb");
  EXPECT_STREQ(value, "22");
  cursor = Info_TakePair(cursor, key, value);
  EXPECT_STREQ(key, "c");
  EXPECT_STREQ(value, "");
  // A last key without a value still counts as a pair and leaves the cursor at the end, not beyond
  // it.
  EXPECT_EQ(*cursor, '\0');
}

TEST(InfoSplit, SplitOnceLookUpMany) {
  // The three backslashes after "p" form a pair with an empty key and value. It is not counted,
  // which leaves name, rate and last.
  EXPECT_EQ(Info_SplitPairs("\\name\\p\\\\\\rate\\25000\\last"), 3);
  // Lookups take no string: they search the pairs held from the latest split, so the split has to
  // come first.
  EXPECT_STREQ(Info_LookupSplitKey("NAME"), "p");
  EXPECT_STREQ(Info_LookupSplitKey("rate"), "25000");
  EXPECT_STREQ(Info_LookupSplitKey("last"), "");
  EXPECT_STREQ(Info_LookupSplitKey("none"), "");
  EXPECT_STREQ(Info_LookupSplitKey(nullptr), "");
}

TEST(InfoSplit, TooLongStringSplitsIntoNothing) {
  // Three characters for "\k\" and MAX_STRING_CHARS - 4 for the value make MAX_STRING_CHARS - 1,
  // the longest string that leaves room for a terminator.
  std::string fits = "\\k\\" + std::string(MAX_STRING_CHARS - 4, 'v');
  EXPECT_EQ(Info_SplitPairs(fits.c_str()), 1);
  EXPECT_EQ(strlen(Info_LookupSplitKey("k")), (size_t)MAX_STRING_CHARS - 4);
  std::string tooLong = fits + "v";
  EXPECT_EQ(Info_SplitPairs(tooLong.c_str()), 0);
  // The refused split also discards the pairs of the previous one, so no old value can be taken
  // for a new one.
  EXPECT_STREQ(Info_LookupSplitKey("k"), "");
}

TEST(InfoValidate, KeysAndValues) {
  EXPECT_EQ(Info_ValidateKey("name"), 1);
  EXPECT_EQ(Info_ValidateKey("na\\me"), 0);
  EXPECT_EQ(Info_ValidateKey("na;me"), 0);
  EXPECT_EQ(Info_ValidateKey("na\"me"), 0);
  // A backslash passes here although it separates the fields. Info_SetValueForKey refuses such a
  // value, so this check alone does not tell whether a set will succeed.
  EXPECT_EQ(Info_ValidateValue("va\\lue"), 1);
  EXPECT_EQ(Info_ValidateValue("va;lue"), 0);
  EXPECT_EQ(Info_ValidateValue("va\"lue"), 0);
}

}  // namespace
