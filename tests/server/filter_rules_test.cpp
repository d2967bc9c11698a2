// Ban rules as text: what they refuse, and the errors that refuse the text.
#include <string>
#include <vector>

#include "server/filter_fixture.h"

namespace sv_test {
namespace {

struct RuleCase {
  const char *rules;
  const char *userinfo;
  const char *verdict;  // "" allowed; or the whole printed error line
};

class FilterRulesTest : public FilterTest {
 protected:
  // Loads the rules as the file would; the printed text.
  std::string Load(const char *rules) {
    int ok = 0;
    SV_FreeFilterRules();
    svFilter.rules = SV_ParseFilterText("rules", rules, &ok);
    return Printed();
  }
};

TEST_F(FilterRulesTest, RulesGiveTheirVerdicts) {
  Cvar_SetString("filter_minrate", "5000");
  const RuleCase cases[] = {
      // Without an operator a '*' is an ordinary character; "*" makes a pattern.
      {"ip \"10.1.*\" drop \"range\"", "\\ip\\10.1.2.3", ""},
      {"ip \"10.1.*\" drop \"range\"", "\\ip\\10.1.*", "range"},
      {"ip * \"10.1.*\" drop \"range\"", "\\ip\\10.1.2.3", "range"},
      {"ip * \"10.1.*\" drop \"range\"", "\\ip\\10.10.2.3", ""},
      // The cleaned name: colour codes and unprintable characters removed.
      {"fname * \"*cheat*\" drop \"no cheats\"", "\\name\\^1Big^7Ch^2eat3r", "no cheats"},
      {"fname * \"*cheat*\" drop \"no cheats\"", "\\name\\honest", ""},
      {"fname \"bob\" drop", "\\name\\^3BOB", "Banned."},
      // Integers compare with the subject's number.
      {"snaps > 40 drop \"snaps\"", "\\snaps\\60", "snaps"},
      {"snaps > 40 drop \"snaps\"", "\\snaps\\40", ""},
      {"handicap <= -5 drop", "\\handicap\\-5", "Banned."},
      {"rate != 25000 drop", "\\rate\\25000", ""},
      // Unquoted text compares by number, quoted text as text ignoring case.
      {"rate == 25000k drop", "\\rate\\25000", "Banned."},
      {"model == \"Sarge\" drop", "\\model\\sarge", "Banned."},
      {"model >= \"m\" drop", "\\model\\anarki", ""},
      {"model < \"m\" drop", "\\model\\anarki", "Banned."},
      // A missing key is the empty text.
      {"tld == \"\" drop \"where\"", "\\name\\x", "where"},
      // A "$" value is the variable's text.
      {"rate < $filter_minrate drop \"slow\"", "\\rate\\4000", "slow"},
      {"rate < $filter_minrate drop \"slow\"", "\\rate\\6000", ""},
      // A chain on one line: every term must hold.
      {"ip \"1.2.3.4\" name \"bob\" drop \"chain\"", "\\ip\\1.2.3.4\\name\\BOB", "chain"},
      {"ip \"1.2.3.4\" name \"bob\" drop \"chain\"", "\\ip\\1.2.3.4\\name\\alice", ""},
      // Sections: the first drop reached wins, false terms skip theirs.
      {"ip \"1.2.3.4\" {\n  name \"x\" { drop \"one\" }\n  drop \"two\"\n}\ndrop \"three\"",
       "\\ip\\1.2.3.4\\name\\y", "two"},
      {"ip \"1.2.3.4\"\n{\n  drop \"next line\"\n}", "\\ip\\1.2.3.4", "next line"},
      {"ip \"9.9.9.9\" { drop \"one\" }\ndrop \"all\"", "\\ip\\1.2.3.4", "all"},
      // Line ends written by other systems.
      {"ip \"1.2.3.4\"\r\n{\r\n\tdrop \"crlf\"\r\n}\r\n", "\\ip\\1.2.3.4", "crlf"},
      // Dates: without an operator the rule holds until its date.
      {"date \"2026-06-01 12:01\" drop \"until\"", "", "until"},
      {"date \"2026-06-01 12:00\" drop \"until\"", "", ""},
      {"date >= \"2026-06-01 12:00\" drop \"from\"", "", "from"},
      // Comments are skipped.
      {"// all of them\nip * \"*\" /* every\naddress */ drop \"c\"", "\\ip\\5.6.7.8", "c"},
      // Errors: the whole text is refused.
      {"ip \"1\" {\n\tdrop\n}\nname", "\\ip\\1",
       "ERROR: rules, line 4: expecting value for key 'name' instead of ''\n"},
      {"drop y", "", "ERROR: rules, line 1: unexpected 'y'\n"},
      {"{ drop }", "", "ERROR: rules, line 1: unexpected key/action '{'\n"},
      {"ip * 1.2.3.4 drop", "",
       "ERROR: rules, line 1: expecting value for key 'ip' instead of '1.2.3.4'\n"},
      {"ip == == drop", "", "ERROR: rules, line 1: expecting value for key 'ip' instead of '=='\n"},
      {"date 2020 drop", "", "ERROR: rules, line 1: expecting quoted string with 'date' key\n"},
      {"fname bob drop", "", "ERROR: rules, line 1: expecting quoted string with 'fname' key\n"},
      {"ip \"1\"\nname \"x\" drop", "",
       "ERROR: rules, line 2: expecting new section/action node\n"},
      {"ip \"1\"", "", "ERROR: rules, line 1: expecting new section/action node\n"},
      {"ip \"1\" {\n}", "", "ERROR: rules, line 2: unexpected key/action '}'\n"},
      // A term directly followed by a closing brace has no action; the brace
      // is not swallowed.
      {"a \"1\" {\n b \"2\" }\nc \"3\" { drop }", "\\a\\1\\c\\3",
       "ERROR: rules, line 2: expecting new section/action node\n"},
  };
  for (const RuleCase &c : cases) {
    SCOPED_TRACE(c.rules);
    std::string printed = Load(c.rules);
    bool error = std::string(c.verdict).rfind("ERROR:", 0) == 0;
    EXPECT_EQ(printed, error ? c.verdict : "");
    EXPECT_EQ(Verdict(c.userinfo), error ? "" : c.verdict) << c.userinfo;
    if (error) {
      EXPECT_EQ(svFilter.nodeCount, 0);
    }
  }
}

TEST_F(FilterRulesTest, VariableValuesAreReadAtEachVerdict) {
  Cvar_SetString("filter_banned", "troll");
  Load("name == \"$filter_banned\" drop \"gone\"");
  EXPECT_EQ(Verdict("\\name\\Troll"), "gone");
  Cvar_SetString("filter_banned", "other");
  EXPECT_EQ(Verdict("\\name\\Troll"), "");
  EXPECT_EQ(Verdict("\\name\\other"), "gone");
}

TEST_F(FilterRulesTest, LoopbackBotsAndBadAddressesAreNeverRefused) {
  Load("drop \"everyone\"");
  EXPECT_EQ(Verdict("\\name\\x", ADDR_IP4), "everyone");
  EXPECT_EQ(Verdict("\\name\\x", ADDR_IP6), "everyone");
  EXPECT_EQ(Verdict("\\name\\x", ADDR_LOOPBACK), "");
  EXPECT_EQ(Verdict("\\name\\x", ADDR_BOT), "");
  EXPECT_EQ(Verdict("\\name\\x", ADDR_BAD), "");
}

TEST_F(FilterRulesTest, NestingIsBounded) {
  // A chain of 64 terms nests 64 lists; one more is refused, not recursed.
  std::string ok, deep;
  for (int i = 0; i < 64; i++) ok += "k 1 ";
  deep = ok + "k 1 ";
  EXPECT_EQ(Load((ok + "drop").c_str()), "");
  EXPECT_EQ(Verdict("\\k\\1"), "Banned.");
  EXPECT_EQ(Load((deep + "drop").c_str()),
            "ERROR: rules, line 1: rules nested deeper than 64 levels\n");
  std::string braces;
  for (int i = 0; i < 100000; i++) braces += "k 1 {\n";
  EXPECT_EQ(Load(braces.c_str()), "ERROR: rules, line 65: rules nested deeper than 64 levels\n");
  EXPECT_EQ(svFilter.nodeCount, 0);
}

TEST_F(FilterRulesTest, NodesCountTermsAndExpiringDates) {
  Load("date \"2030-01-01 00:00\" { drop }\ndate > \"2000-01-01 00:00\" drop\nip \"1\" drop");
  EXPECT_EQ(svFilter.nodeCount, 6);
  EXPECT_EQ(svFilter.expiringCount, 1);
  SV_FreeFilterRules();
  EXPECT_EQ(svFilter.nodeCount, 0);
  EXPECT_EQ(svFilter.expiringCount, 0);
}

}  // namespace
}  // namespace sv_test
