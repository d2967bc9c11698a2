// The name filters of the command, variable and file listings.
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"

namespace {

struct MatchCase {
  const char *pattern;
  const char *name;
  int expected;
};

TEST(NameFilters, PatternMatchesTheBeginningOfTheName) {
  const MatchCase cases[] = {
      {"", "anything", 1},
      {"vid", "vid_restart", 1},
      {"VID", "vid_restart", 1},
      {"vid", "avid", 0},
      {"*map*", "devmap", 1},
      {"*map*", "mapper", 1},
      {"*map*", "mpa", 0},
      {"*", "", 1},
      {"?", "", 0},
      {"?x", "ax", 1},
      {"a?c", "abcdef", 1},
      {"[a-c]*", "bind", 1},
      {"[a-c]*", "Connect", 1},
      {"[A-C]x", "bx", 1},
      {"[a-c]*", "devmap", 0},
      {"[a-c]", "", 0},
      {"[xyz]1", "y1", 1},
      {"[xyz]1", "w1", 0},
      {"[]]]a", "]a", 1},  // "]]" inside a set stands for ']'
      {"[]a", "]a", 0},    // "[]" is an empty set, closed at once
      {"[]]", "]", 0},     // the pattern ends inside the set
      {"[x]]]", "]", 1},
      {"[x]]]", "x", 1},
      {"[[ab]c", "bc", 1},  // the first '[' is skipped
      {"[ab", "a", 0},
      // no backtracking: the first 'a' is taken, so "?c" must follow it
      {"*a?c", "abaxc", 0},
      {"*abc", "ababc", 1},
      {"*b*d", "abcd", 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Com_MatchPattern(c.pattern, c.name), c.expected) << c.pattern << " " << c.name;
  }
}

TEST(NameFilters, WildcardMatchesTheWholeName) {
  const MatchCase cases[] = {
      {"*.cfg", "a.cfg", 1},
      {"*.cfg", "a.CFG", 1},
      {"*.cfg", "a.cfgx", 0},
      {"cfg", "cfg", 1},
      {"cfg", "cfgx", 0},
      {"cf", "cfg", 0},
      {"c?g", "cfg", 1},
      {"c?g", "cg", 0},
      {"a*", "a", 1},
      {"*", "", 1},
      {"", "", 1},
      {"", "x", 0},
      {"**x", "abx", 1},
      {"[a]", "a", 0},            // no sets here
      {"*.cfg", "a.cfg.cfg", 0},  // the first ".cfg" is taken
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Com_MatchWildcard(c.pattern, c.name), c.expected) << c.pattern << " " << c.name;
  }
}

TEST(NameFilters, PathPatternReadsColonsAndBackslashesAsSlashes) {
  EXPECT_EQ(Com_MatchPathPattern("maps\\*.bsp", "maps/q.bsp"), 1);
  EXPECT_EQ(Com_MatchPathPattern("maps/x", "maps:x"), 1);
  EXPECT_EQ(Com_MatchPathPattern("maps/x", "models/x"), 0);
  // Only the first 63 characters of each take part.
  std::string name = std::string(63, 'a') + "b";
  std::string pattern = std::string(63, 'a') + "c";
  EXPECT_EQ(Com_MatchPathPattern(pattern.c_str(), name.c_str()), 1);
}

TEST(NameFilters, HasPatterns) {
  EXPECT_EQ(Com_HasPatterns("a*"), 1);
  EXPECT_EQ(Com_HasPatterns("a?"), 1);
  EXPECT_EQ(Com_HasPatterns("[ab]"), 0);
  EXPECT_EQ(Com_HasPatterns(""), 0);
}

}  // namespace
