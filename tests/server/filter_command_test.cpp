// The operator's filter commands and the duration arithmetic of "filter".
#include <string>

#include "server/filter_fixture.h"

namespace sv_test {
namespace {

// The player in slot 1 is the one these tests ban. Its name carries a colour code and mixed case,
// so a lookup of "bob" has to ignore both.
class FilterCommandTest : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    Connect(1, "\\name\\^2Bob\\ip\\1.2.3.4\\model\\visor", "^2Bob");
  }
  bool FileExists() const { return dir().Exists(std::string("home/") + kGameDir + "/filter.txt"); }
};

struct DurationCase {
  int year, month, day, hour, minute;
  const char *duration;
  const char *result;  // the date text, or what is printed
};

TEST_F(FilterCommandTest, DurationsCarryWithRealMonthLengths) {
  // Some rows worked out: 23:00 plus 25 hours is 23:00 a day later plus one hour, so 00:00 on June
  // 3. 2100 has no February 29, 2000 does. 96000 months are 8000 years, which leads past 9999.
  // 2147483648 is one more than a 32-bit int holds and is refused, not wrapped.
  const DurationCase cases[] = {
      {2026, 12, 31, 23, 45, "+30", " date \"2027-01-01 00:15\""},
      {2026, 6, 1, 12, 0, "+2h", " date \"2026-06-01 14:00\""},
      {2026, 6, 1, 23, 0, "+25H", " date \"2026-06-03 00:00\""},
      {2024, 2, 27, 20, 0, "+3d", " date \"2024-03-01 20:00\""},
      {2023, 2, 27, 20, 0, "+3d", " date \"2023-03-02 20:00\""},
      {2100, 2, 28, 10, 0, "+1d", " date \"2100-03-01 10:00\""},
      {2000, 2, 28, 10, 0, "+1d", " date \"2000-02-29 10:00\""},
      {2026, 12, 28, 0, 0, "+1w", " date \"2027-01-04 00:00\""},
      {2026, 1, 1, 0, 0, "+10080", " date \"2026-01-08 00:00\""},
      // Months: the day becomes the month's last when it does not fit or
      // when it was the last day already.
      {2023, 1, 31, 8, 30, "+1m", " date \"2023-02-28 08:30\""},
      {2024, 1, 31, 8, 30, "+1m", " date \"2024-02-29 08:30\""},
      {2024, 2, 29, 8, 30, "+1m", " date \"2024-03-31 08:30\""},
      {2023, 2, 28, 8, 30, "+1M", " date \"2023-03-31 08:30\""},
      {2024, 2, 28, 8, 30, "+1m", " date \"2024-03-28 08:30\""},
      {2026, 4, 30, 8, 30, "+1m", " date \"2026-05-31 08:30\""},
      {2026, 11, 15, 8, 30, "+3m", " date \"2027-02-15 08:30\""},
      {2026, 1, 31, 8, 30, "+13m", " date \"2027-02-28 08:30\""},
      {2026, 1, 31, 8, 30, "+12m", " date \"2027-01-31 08:30\""},
      // Beyond the year 9999 a date stays the last one that compares as text.
      {2026, 6, 1, 12, 0, "+2147483647w", " date \"9999-12-31 23:59\""},
      {2026, 6, 1, 12, 0, "+2147483647m", " date \"9999-12-31 23:59\""},
      {2026, 6, 1, 12, 0, "+96000m", " date \"9999-12-31 23:59\""},
      // Refused.
      {2026, 6, 1, 12, 0, "+0", "expecting integer value for duration\n"},
      {2026, 6, 1, 12, 0, "+h", "expecting integer value for duration\n"},
      {2026, 6, 1, 12, 0, "+2147483648", "expecting integer value for duration\n"},
      {2026, 6, 1, 12, 0, "+99999999999999999999999", "expecting integer value for duration\n"},
      {2026, 6, 1, 12, 0, "+5y", "^3unsupported date suffix 'y'\n"},
  };
  for (const DurationCase &c : cases) {
    SCOPED_TRACE(c.duration);
    localTime_t now = {};
    now.yearsSince1900 = c.year - 1900;
    now.month = c.month - 1;
    now.dayOfMonth = c.day;
    now.hours = c.hour;
    now.minutes = c.minute;
    char out[64] = "";
    // A nonzero return means out holds the date term, ready to stand in a rule; on zero the reason
    // has been printed instead.
    int ok = SV_DurationEndDate(c.duration, now, out, sizeof(out));
    // Printed() hands over the text since its last call, so calling it for each row keeps one
    // row's message out of the next.
    std::string printed = Printed();
    EXPECT_EQ(ok ? std::string(out) : printed, c.result);
    if (ok) {
      EXPECT_EQ(printed, "");
    }
  }
}

TEST_F(FilterCommandTest, FilterBansThePlayersValuesWithTheReason) {
  // Brings out the two "^5" lines expected below, which show the rule text built from the command
  // and the drop of the client.
  Cvar_SetString("developer", "1");
  Cmd_ExecuteLine("filter 1 name reason \"go away\"");
  EXPECT_EQ(Printed(),
            "^5bancmd: ` name \"^2Bob\" drop \"go away\"`\n"
            "...2 filter nodes loaded from 'filter.txt'\n"
            "^5Going to CS_ZOMBIE for ^2Bob\n");
  EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);  // dropped with the reason
  EXPECT_EQ(FilterFileText(), "name \"^2Bob\" {\n\tdrop \"go away\"\n}");
  // The plain name key ignores case but keeps the colour code: "^2bob" matches, "Bob" does not.
  EXPECT_EQ(Verdict("\\name\\^2bob\\ip\\9.9.9.9"), "go away");
  EXPECT_EQ(Verdict("\\name\\Bob\\ip\\1.2.3.4"), "");

  // The newest rule goes in front of the others.
  Connect(1, "\\name\\^2Bob\\ip\\1.2.3.4\\model\\visor", "^2Bob");  // back again
  // Keys nest in the order given, model outside and name inside, and with no reason the drop stays
  // bare.
  Cmd_ExecuteLine("filter 1 model name");
  EXPECT_EQ(FilterFileText(),
            "model \"visor\" {\n\tname \"^2Bob\" {\n\t\tdrop\n\t}\n}\n"
            "name \"^2Bob\" {\n\tdrop \"go away\"\n}");
  // Both rules match this player; "Banned." rather than "go away" shows that the newer one is
  // reached first.
  EXPECT_EQ(Verdict("\\name\\^2Bob\\model\\visor"), "Banned.");
}

TEST_F(FilterCommandTest, FilterFindsThePlayerByNameAndBansTheAddressForADuration) {
  // With no key the rule falls on the address, and two hours from the fixture's 12:00 give 14:00.
  Cmd_ExecuteLine("filter bob date +2h");
  EXPECT_EQ(FilterFileText(), "ip \"1.2.3.4\" {\n\tdate \"2026-06-01 14:00\" {\n\t\tdrop\n\t}\n}");
  EXPECT_EQ(Verdict("\\ip\\1.2.3.4"), "Banned.");
  SetNow(2026, 6, 1, 13, 59);
  EXPECT_EQ(Verdict("\\ip\\1.2.3.4"), "Banned.");
  // The end is exclusive: the ban holds at 13:59 and is over at 14:00 itself.
  SetNow(2026, 6, 1, 14, 0);
  EXPECT_EQ(Verdict("\\ip\\1.2.3.4"), "");

  Connect(1, "\\name\\^2Bob\\ip\\1.2.3.4\\model\\visor", "^2Bob");  // back again
  Cmd_ExecuteLine("filter 1 date \"2027-01-01 00:00\" reason later");
  // The first rule ran out at 14:00, which is the current time, so it is gone from the file once
  // the new one is written.
  EXPECT_EQ(FilterFileText(),
            "ip \"1.2.3.4\" {\n\tdate \"2027-01-01 00:00\" {\n\t\tdrop \"later\"\n\t}\n}");
}

TEST_F(FilterCommandTest, PlayerValuesCannotAddTermsToTheRule) {
  // The connection copies the user info as the client sent it.
  Connect(2, "\\name\\x\" drop \"pwned\" ip * \"*\\ip\\5.6.7.8", "x");
  // Pasted between quotes, this name would end its own string after the x and go on as a drop and
  // an ip pattern that matches every address.
  Cmd_ExecuteLine("filter 2 name");
  EXPECT_EQ(Printed(),
            "^3The value of 'name' is left out: it holds a quote or a line end.\n"
            "...2 filter nodes loaded from 'filter.txt'\n");
  EXPECT_EQ(FilterFileText(), "ip \"5.6.7.8\" {\n\tdrop\n}");
  EXPECT_EQ(Verdict("\\ip\\1.2.3.4\\name\\x"), "");
}

TEST_F(FilterCommandTest, FiltercmdAddsTheFirstRuleOfItsText) {
  Cmd_ExecuteLine("filtercmd ip * \"10.0.*\" { drop \"lan\" } ip \"2.2.2.2\" drop");
  // The count covers the ip term and its drop; the text after the first rule adds no node.
  EXPECT_EQ(Printed(), "...2 filter nodes loaded from 'filter.txt'\n");
  EXPECT_EQ(FilterFileText(), "ip * \"10.0.*\" {\n\tdrop \"lan\"\n}");
  EXPECT_EQ(Verdict("\\ip\\10.0.3.4"), "lan");
  EXPECT_EQ(Verdict("\\ip\\2.2.2.2"), "");
}

TEST_F(FilterCommandTest, RefusedCommandsWriteNothing) {
  // In the last filtercmd rows, a drop without a term would refuse everyone, and a term without a
  // drop has no action to take.
  const std::pair<const char *, std::string> cases[] = {
      {"filter",
       "Usage: filter <id> [key1] [key2] ... [keyN] [date +<duration[h|d|w|m]>|<date> ] [reason "
       "<text>]\nDefault key is \"ip\"\nDefault duration unit is minutes, h(ours), d(ays), "
       "w(eeks), m(onths) suffixes can also be specified.\n"},
      {"filter 7", "Unknown client '7'\n"},
      {"filter alice", "Unknown client 'alice'\n"},
      {"filter 1 reason", "^3missing reason value\n"},
      {"filter 1 date", "^3missing date value\n"},
      {"filter 1 date +0", "expecting integer value for duration\n"},
      {"filter 1 date +3q", "^3unsupported date suffix 'q'\n"},
      {"filtercmd", "Usage: filtercmd <filter format string>\n"},
      {"filtercmd drop \"x\"", "^3Standalone \"drop\" nodes is not allowed!\n"},
      {"filtercmd ip \"1\" }", "ERROR: command, line 1: expecting new section/action node\n"},
  };
  for (const auto &[command, printed] : cases) {
    SCOPED_TRACE(command);
    Cmd_ExecuteLine(command);
    EXPECT_EQ(Printed(), printed);
    EXPECT_FALSE(FileExists());
    EXPECT_EQ(svFilter.nodeCount, 0);
  }
}

TEST_F(FilterCommandTest, SwitchedOffFilterFreesEveryRule) {
  WriteFilterFile("ip \"1.2.3.4\" drop\n");
  SV_ReloadFilterRules("filter.txt");
  Printed();
  Cvar_SetString("sv_filter", "");
  for (const char *command : {"filter 1", "filtercmd ip \"1\" drop"}) {
    // The command of the previous round freed the rules, so each round loads them again, by file
    // name because sv_filter is now cleared.
    SV_ReloadFilterRules("filter.txt");
    ASSERT_EQ(Verdict("\\ip\\1.2.3.4"), "Banned.");
    Printed();
    Cmd_ExecuteLine(command);
    EXPECT_EQ(Printed(), "Filter system is not enabled.\n");
    EXPECT_EQ(svFilter.nodeCount, 0);
    EXPECT_EQ(Verdict("\\ip\\1.2.3.4"), "");
  }
  // sv_filter is still cleared, so the message shows that the running server is checked first.
  Cvar_SetString("sv_running", "0");
  for (const char *command : {"filter 1", "filtercmd ip \"1\" drop"}) {
    Cmd_ExecuteLine(command);
    EXPECT_EQ(Printed(), "Server is not running.\n");
  }
}

}  // namespace
}  // namespace sv_test
