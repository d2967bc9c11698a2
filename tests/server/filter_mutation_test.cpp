// Seeded damage to a good filter file: whatever the text, reading it ends
// without touching memory outside its buffers (the sanitizers watch), and
// rules that do load are written back into text that reads again into the
// same rules and verdicts.
#include <random>
#include <string>
#include <vector>

#include "server/filter_fixture.h"
#include "support/byte_mutation.h"

namespace sv_test {
namespace {

using FilterMutationTest = FilterTest;

constexpr const char *kGoodFile =
    "// bans\n"
    "ip * \"10.0.*\" name \"bob\" drop \"chain\"\n"
    "fname * \"*troll*\"\n"
    "{\n"
    "\tdate \"2026-07-01 00:00\" {\n"
    "\t\tdrop \"until July\"\n"
    "\t}\n"
    "\trate < 3000 drop\n"
    "}\n"
    "/* the variables */ model == $filter_model { handicap >= -5 { drop } }\n"
    "tld != \"\" date >= \"2026-01-01 00:00\" drop\n";

std::vector<std::string> Verdicts() {
  const char *infos[] = {"\\ip\\10.0.1.2\\name\\bob",
                         "\\name\\^1TheTroll\\rate\\2000",
                         "\\name\\troll",
                         "\\model\\7\\handicap\\3",
                         "\\tld\\de",
                         ""};
  std::vector<std::string> out;
  for (const char *info : infos) {
    netaddress_t from = {};
    from.type = ADDR_IP4;
    out.emplace_back(SV_FilterVerdict(info, from));
  }
  return out;
}

TEST_F(FilterMutationTest, DamagedFilesReadSafelyAndWriteBackFaithfully) {
  Cvar_SetString("filter_model", "7");
  const std::vector<uint32_t> telling = {'{', '}', '"', '\n', '*', '$', '/', 0, '=', '<'};
  std::mt19937 rng(20261227);
  int loaded = 0;
  for (int i = 0; i < 3000; i++) {
    std::string text = xorm_test::MutateBytes(kGoodFile, rng, telling, 1);
    text = text.c_str();
    SCOPED_TRACE(text);
    int ok = 0;
    SV_FreeFilterRules();
    svFilter.rules = SV_ParseFilterText("mutated", text.c_str(), &ok);
    Printed();
    if (!ok) {
      ASSERT_EQ(svFilter.nodeCount, 0);
      continue;
    }
    loaded++;
    std::vector<std::string> before = Verdicts();
    std::string written;
    SV_WriteFilterTree_r(written, svFilter.rules, 0);
    SV_FreeFilterRules();
    svFilter.rules = SV_ParseFilterText("written", written.c_str(), &ok);
    ASSERT_TRUE(ok) << written << Printed();
    std::string again;
    SV_WriteFilterTree_r(again, svFilter.rules, 0);
    ASSERT_EQ(again, written);
    ASSERT_EQ(Verdicts(), before) << written;
  }
  // The damage leaves a fair share of files readable, so both paths ran.
  EXPECT_GT(loaded, 100);
  EXPECT_LT(loaded, 2900);
}

}  // namespace
}  // namespace sv_test
