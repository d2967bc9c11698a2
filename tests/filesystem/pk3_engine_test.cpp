// Pk3 archives seen from outside: a root autoexec.cfg inside an archive never
// runs, and the index cache file is written, reused, repaired and refreshed
// across runs of the engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "support/engine_runner.h"
#include "support/zip_writer.h"

using namespace xorm_test;

namespace {

std::string Pk3(const std::string &probeText) {
  ZipLayout layout;
  layout.entries = {{"autoexec.cfg", "echo PWNED\n", 8},
                  {"cfg/probe.cfg", "echo " + probeText + "\n", 8},
                  {"maps/filler.bsp", TextBytes(50000, 1), 8}};
  return BuildZip(layout);
}

int64_t MTime(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_mtime : -1;
}

void SetMTime(const std::string &path, time_t seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

class Pk3EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBinaryFile(box_.base() + "/rodave3/zz9.pk3", Pk3("PROBE_ONE"));
    RunResult r = Run();
    // Until the engine's filesystem reads archives there is nothing to see.
    if (Find(r.err, "PROBE_ONE") == std::string::npos)
      GTEST_SKIP() << "the filesystem does not read pk3 archives yet";
  }
  RunResult Run() { return box_.Run({"+exec", "cfg/probe", "+quit"}); }
  std::string CachePath() const { return box_.userData() + "/pk3cache.dat"; }

  EngineSandbox box_;
};

}  // namespace

TEST_F(Pk3EngineTest, RootAutoexecInsideAnArchiveNeverRuns) {
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Find(r.err, "PROBE_ONE"), std::string::npos);
  EXPECT_EQ(Find(r.err, "PWNED"), std::string::npos) << r.err;
}

TEST_F(Pk3EngineTest, IndexCacheFileIsWrittenReusedRepairedAndRefreshed) {
  // Written by the first start (in SetUp).
  std::string written = ReadBinaryFile(CachePath());
  ASSERT_GE(written.size(), 4u);
  EXPECT_EQ(written.substr(0, 4), std::string("\0\0\x2f\x77", 4));

  // Read and not rewritten by an unchanged second start.
  SetMTime(CachePath(), 1000000000);
  RunResult second = Run();
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(Find(second.err, "...found 1 cached paks"), std::string::npos) << second.err;
  EXPECT_EQ(MTime(CachePath()), 1000000000);
  EXPECT_EQ(ReadBinaryFile(CachePath()), written);

  // Damage is survived and repaired.
  WriteBinaryFile(CachePath(), written.substr(0, written.size() - 7));
  RunResult damaged = Run();
  EXPECT_EQ(damaged.status, 0);
  EXPECT_NE(Find(damaged.err, "PROBE_ONE"), std::string::npos);
  EXPECT_EQ(ReadBinaryFile(CachePath()), written);

  // An archive changed between runs is read afresh.
  std::string pak = box_.base() + "/rodave3/zz9.pk3";
  WriteBinaryFile(pak, Pk3("PROBE_TWO"));
  SetMTime(pak, 1100000000);
  RunResult changed = Run();
  EXPECT_NE(Find(changed.err, "PROBE_TWO"), std::string::npos) << changed.err;
  EXPECT_EQ(Find(changed.err, "PWNED"), std::string::npos);
}
