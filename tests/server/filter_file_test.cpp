// The filter file: loading, reloading on change, writing back, expiry and
// the failures that must not cost the operator's rules.
#include <cstring>
#include <filesystem>
#include <string>

#include "server/filter_fixture.h"

namespace sv_test {
namespace {

using FilterFileTest = FilterTest;

constexpr const char *kTwoRules =
    "// the operator's file\n"
    "ip \"1.2.3.4\" drop \"first\"\n"
    "fname * \"*troll*\"\n"
    "{\n"
    "\tdrop \"second\"\n"
    "}\n";

TEST_F(FilterFileTest, LoadsOnceAndAgainWhenTheFileChanges) {
  WriteFilterFile(kTwoRules);
  SV_ReloadFilterRules("filter.txt");
  EXPECT_EQ(Printed(), "...4 filter nodes loaded from 'filter.txt'\n");
  EXPECT_EQ(Verdict("\\ip\\1.2.3.4"), "first");
  EXPECT_EQ(Verdict("\\ip\\5.5.5.5\\name\\^1Mr.Troll"), "second");

  // Nothing changed on disk, so the rules stay as they are; a second parse would print the load
  // line again.
  SV_ReloadFilterRules("filter.txt");
  EXPECT_EQ(Printed(), "");

  WriteFilterFile("ip \"5.5.5.5\" drop \"third\"\n");  // another size
  SV_ReloadFilterRules("filter.txt");
  EXPECT_EQ(Printed(), "...2 filter nodes loaded from 'filter.txt'\n");
  EXPECT_EQ(Verdict("\\ip\\1.2.3.4"), "");
  EXPECT_EQ(Verdict("\\ip\\5.5.5.5"), "third");

  // An empty name frees every rule.
  SV_ReloadFilterRules("");
  EXPECT_EQ(svFilter.nodeCount, 0);
  EXPECT_EQ(Verdict("\\ip\\5.5.5.5"), "");
}

TEST_F(FilterFileTest, SyntaxErrorOnTheLastLineLoadsNoRule) {
  WriteFilterFile(std::string(kTwoRules) + "ip \"9.9.9.9\" drop }\n");
  SV_ReloadFilterRules("filter.txt");
  // The error comes after two good rules, and they go as well: a file loads whole or not at all.
  EXPECT_EQ(Printed(), "ERROR: " + FilterPath() + ", line 7: unexpected key/action '}'\n");
  EXPECT_EQ(svFilter.nodeCount, 0);
  EXPECT_EQ(Verdict("\\ip\\1.2.3.4"), "");
}

TEST_F(FilterFileTest, MissingFileLoadsNothing) {
  SV_ReloadFilterRules("filter.txt");
  EXPECT_EQ(Printed(), "");
  EXPECT_EQ(svFilter.rules, nullptr);
}

TEST_F(FilterFileTest, WrittenRulesReadBackAsNestedSections) {
  const char *rules =
      "ip \"1.2.3.4\" name \"bob\" drop \"chain\"\n"
      "rate < 3000 { snaps >= 30 { drop } }\n"
      "model != 5x model == \"$filter_model\" drop\n"
      "date \"2030-01-01 00:00\" date == \"2029-01-01 00:00\" fname * \"b?b*\" drop \"dated\"\n"
      "date > \"2000-01-01 00:00\" fname \"x\" drop\n";
  // The writer has one form, in which each term opens a section. "==" is left out as the default,
  // except on a date, where no operator means "until". 5x stays unquoted because quotes would turn
  // a comparison by number into one by text.
  const char *written =
      "ip \"1.2.3.4\" {\n"
      "\tname \"bob\" {\n"
      "\t\tdrop \"chain\"\n"
      "\t}\n"
      "}\n"
      "rate < 3000 {\n"
      "\tsnaps >= 30 {\n"
      "\t\tdrop\n"
      "\t}\n"
      "}\n"
      "model != 5x {\n"
      "\tmodel \"$filter_model\" {\n"
      "\t\tdrop\n"
      "\t}\n"
      "}\n"
      "date \"2030-01-01 00:00\" {\n"
      "\tdate == \"2029-01-01 00:00\" {\n"
      "\t\tfname * \"b?b*\" {\n"
      "\t\t\tdrop \"dated\"\n"
      "\t\t}\n"
      "\t}\n"
      "}\n"
      "date > \"2000-01-01 00:00\" {\n"
      "\tfname \"x\" {\n"
      "\t\tdrop\n"
      "\t}\n"
      "}";
  int ok = 0;
  svFilter.rules = SV_ParseFilterText("rules", rules, &ok);
  ASSERT_TRUE(ok);
  std::string text;
  SV_WriteFilterTree_r(text, svFilter.rules, 0);
  EXPECT_EQ(text, written);

  Cvar_SetString("filter_model", "visor");
  // Hits stand beside near misses. "bobby" fits the pattern b?b* and the 2030 date still lies
  // ahead, but the clock does not say 2029, so that rule fails. Model 5 fails "!= 5x", which
  // counts as the number 5.
  const char *infos[] = {"\\ip\\1.2.3.4\\name\\bob",
                         "\\ip\\1.2.3.4\\name\\bobby",
                         "\\rate\\2000\\snaps\\40",
                         "\\rate\\2000\\snaps\\20",
                         "\\model\\visor",
                         "\\model\\5",
                         "\\name\\x",
                         "\\name\\bobby"};
  std::vector<std::string> before;
  for (const char *info : infos) before.push_back(Verdict(info));
  EXPECT_EQ(before,
            (std::vector<std::string>{"chain", "", "Banned.", "", "Banned.", "", "Banned.", ""}));

  // Freed before the second parse, because the assignment below overwrites the pointer through
  // which the old nodes are released.
  SV_FreeFilterRules();
  svFilter.rules = SV_ParseFilterText("written", text.c_str(), &ok);
  ASSERT_TRUE(ok);
  std::string again;
  SV_WriteFilterTree_r(again, svFilter.rules, 0);
  EXPECT_EQ(again, text);
  for (size_t i = 0; i < std::size(infos); i++) EXPECT_EQ(Verdict(infos[i]), before[i]) << infos[i];
}

TEST_F(FilterFileTest, DateRulesBanUntilTheirDateAndLeaveTheFileAfterIt) {
  // One rule just ahead of the local time, one just past it.
  WriteFilterFile(
      "ip \"1.2.3.4\" {\n"
      "\tdate \"2026-06-01 12:01\" {\n"
      "\t\tdrop \"one more minute\"\n"
      "\t}\n"
      "\tname \"keep\" drop \"kept\"\n"
      "}\n"
      "date \"2026-06-01 11:59\" drop \"a minute ago\"\n"
      "ip \"5.6.7.8\" drop \"forever\"\n");
  SV_ReloadFilterRules("filter.txt");
  EXPECT_EQ(Printed(), "...9 filter nodes loaded from 'filter.txt'\n");
  EXPECT_EQ(Verdict("\\ip\\1.2.3.4"), "one more minute");
  // The past rule is still loaded here but refuses nobody: dates are tested at each verdict, not
  // only when the file is synchronised.
  EXPECT_EQ(Verdict("\\ip\\9.9.9.9"), "");

  // The next synchronisation removes the past rule with its subtree.
  SV_ReloadFilterRules("filter.txt");
  EXPECT_EQ(Printed(), "...7 filter nodes loaded from 'filter.txt'\n");
  EXPECT_EQ(FilterFileText(),
            "ip \"1.2.3.4\" {\n"
            "\tdate \"2026-06-01 12:01\" {\n"
            "\t\tdrop \"one more minute\"\n"
            "\t}\n"
            "\tname \"keep\" {\n"
            "\t\tdrop \"kept\"\n"
            "\t}\n"
            "}\n"
            "ip \"5.6.7.8\" {\n"
            "\tdrop \"forever\"\n"
            "}");

  SetNow(2026, 6, 1, 12, 1);
  EXPECT_EQ(Verdict("\\ip\\1.2.3.4"), "");
  EXPECT_EQ(Verdict("\\ip\\1.2.3.4\\name\\keep"), "kept");
  SV_ReloadFilterRules("filter.txt");
  EXPECT_EQ(FilterFileText(),
            "ip \"1.2.3.4\" {\n"
            "\tname \"keep\" {\n"
            "\t\tdrop \"kept\"\n"
            "\t}\n"
            "}\n"
            "ip \"5.6.7.8\" {\n"
            "\tdrop \"forever\"\n"
            "}");
  EXPECT_EQ(svFilter.expiringCount, 0);

  // A parent whose children all expire goes too.
  WriteFilterFile("ip \"1.1.1.1\" {\n\tdate \"2026-06-01 12:05\" drop\n}\nip \"2.2.2.2\" drop\n");
  SV_ReloadFilterRules("filter.txt");
  SetNow(2026, 6, 1, 12, 30);
  SV_ReloadFilterRules("filter.txt");
  EXPECT_EQ(FilterFileText(), "ip \"2.2.2.2\" {\n\tdrop\n}");
}

TEST_F(FilterFileTest, FailedWriteKeepsTheOldFile) {
  namespace fs = std::filesystem;
  struct Case {
    const char *what;
    void (*block)(const std::string &temp);
  };
  // A directory cannot be opened for writing, so the first case fails at once. /dev/full opens but
  // fails each write for lack of space, so the second case fails later.
  const Case cases[] = {
      {"the temporary file cannot be made",
       [](const std::string &t) { fs::create_directories(t); }},
      {"writing it fails", [](const std::string &t) { fs::create_symlink("/dev/full", t); }},
  };
  for (const Case &c : cases) {
    if (!strcmp(c.what, "writing it fails") && !fs::exists("/dev/full")) continue;
    WriteFilterFile(kTwoRules);
    SV_ReloadFilterRules("filter.txt");
    Printed();
    // This has to be the name the writer gives its temporary file, or the obstacle would block
    // nothing.
    std::string temp = FilterPath() + ".tmp";
    c.block(temp);
    Cmd_ExecuteLine("filtercmd ip \"7.7.7.7\" drop \"new\"");
    EXPECT_EQ(Printed(), "^3Couldn't write filter.txt, the old file is kept.\n") << c.what;
    // symlink_status does not follow links, so a link to /dev/full moved over the filter file
    // would be caught here.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(FilterPath()))) << c.what;
    EXPECT_EQ(FilterFileText(), kTwoRules) << c.what;
    // The rule still holds until the next load.
    EXPECT_EQ(Verdict("\\ip\\7.7.7.7"), "new") << c.what;
    EXPECT_EQ(Verdict("\\ip\\1.2.3.4"), "first") << c.what;
    fs::remove_all(temp);
  }
}

TEST_F(FilterFileTest, RuleIsNotAddedOverAFileWithErrors) {
  const char *broken = "ip \"1.2.3.4\" drop \"first\"\nip {\n";
  WriteFilterFile(broken);
  Cmd_ExecuteLine("filtercmd ip \"7.7.7.7\" drop");
  EXPECT_EQ(Printed(), "ERROR: " + FilterPath() +
                           ", line 2: expecting value for key 'ip' instead of '{'\n"
                           "^3filter.txt has errors: the new rule is not added.\n");
  EXPECT_EQ(FilterFileText(), broken);
  EXPECT_EQ(svFilter.nodeCount, 0);
}

TEST_F(FilterFileTest, ProtectedNamesAreNeverWritten) {
  // Other tests write filter.txt in the same directory without trouble, so it is the name that is
  // refused here. The operator sees the same message as for a failed write.
  Cvar_SetString("sv_filter", "ozgamex86_64.so");
  Cmd_ExecuteLine("filtercmd ip \"7.7.7.7\" drop");
  EXPECT_EQ(Printed(), "^3Couldn't write ozgamex86_64.so, the old file is kept.\n");
  EXPECT_FALSE(dir().Exists(std::string("home/") + kGameDir + "/ozgamex86_64.so"));
}

}  // namespace
}  // namespace sv_test
