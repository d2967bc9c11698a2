// The filesystem seen from outside: which file a script comes from, names
// that must not open, the start-up's demands and the console commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/engine_runner.h"
#include "support/zip_writer.h"

using xorm_test::EngineSandbox;
using xorm_test::Find;
using xorm_test::RunResult;

namespace {

// Printed once start-up has succeeded; its absence shows that the engine ended earlier.
constexpr const char *kComplete = "--- Common Initialization Complete ---";

// A script that tells where it was found.
std::string Echo(const std::string &origin) { return "echo origin-" + origin + "\n"; }

// The archive's path is relative to the sandbox root, not to base, so that archives can also go
// below home.
void WriteArchive(const EngineSandbox &box, const std::string &relative,
                  const std::vector<std::pair<std::string, std::string>> &files) {
  xorm_test::ZipLayout layout;
  for (const auto &[name, data] : files) layout.entries.push_back({name, data, 8});
  xorm_test::WriteBinaryFile(box.dir().path() + "/" + relative, xorm_test::BuildZip(layout));
}

// One candidate "t.cfg": a loose file or an archive member, below "base/" or
// "home/.ov3a/".
struct Candidate {
  std::string origin;
  std::string path;     // relative to the sandbox
  std::string archive;  // the archive holding it, or "" for a loose file
};

void Place(const EngineSandbox &box, const Candidate &c) {
  if (c.archive.empty()) {
    box.dir().Write(c.path, Echo(c.origin));
  } else {
    // For an archive member, path is the name inside the archive; only the archive's own path is
    // relative to the sandbox.
    WriteArchive(box, c.archive, {{c.path, Echo(c.origin)}});
  }
}

}  // namespace

// Each case places the same script in two places and expects one winner. Archives come before
// loose files even across game directories: z.pk3 in rodave3 beats the loose file in velmo. Among
// equals, the game directory beats the base game, home beats base and the later archive name wins.
TEST(FsBlackBox, PrecedenceOfTheSearchList) {
  const Candidate looseBase{"loose-base", "base/rodave3/t.cfg", ""};
  const Candidate pakBase{"pak-base", "t.cfg", "base/rodave3/z.pk3"};
  struct Case {
    const char *what;
    std::vector<Candidate> candidates;
    const char *winner;
  } cases[] = {
      {"an archive over a loose file", {looseBase, pakBase}, "pak-base"},
      {"a later archive over an earlier one",
       {{"a", "t.cfg", "base/rodave3/a.pk3"}, {"b", "t.cfg", "base/rodave3/b.pk3"}},
       "b"},
      {"a .pk3dir over the archive it follows",
       {{"a", "t.cfg", "base/rodave3/a.pk3"}, {"a-dir", "base/rodave3/a.pk3dir/t.cfg", ""}},
       "a-dir"},
      {"a later archive over a .pk3dir",
       {{"a-dir", "base/rodave3/a.pk3dir/t.cfg", ""}, {"b", "t.cfg", "base/rodave3/b.pk3"}},
       "b"},
      {"the game directory over the base game",
       {looseBase, {"velmo", "base/velmo/t.cfg", ""}},
       "velmo"},
      {"any archive over the game directory's loose file",
       {pakBase, {"velmo", "base/velmo/t.cfg", ""}},
       "pak-base"},
      {"the game directory's archive over the base game's",
       {pakBase, {"velmo-pak", "t.cfg", "base/velmo/a.pk3"}},
       "velmo-pak"},
      {"home over base", {looseBase, {"home", "home/.ov3a/rodave3/t.cfg", ""}}, "home"},
      {"a home archive over a base archive",
       {pakBase, {"home-pak", "t.cfg", "home/.ov3a/rodave3/a.pk3"}},
       "home-pak"},
  };
  for (const Case &c : cases) {
    // A fresh sandbox for each case keeps earlier candidates from taking part.
    EngineSandbox box;
    for (const Candidate &candidate : c.candidates) Place(box, candidate);
    RunResult r = box.Run({"+exec", "t", "+quit"});
    EXPECT_EQ(r.status, 0) << c.what;
    // The newline belongs to the searched text: without it "origin-a" would also be found in
    // "origin-a-dir".
    EXPECT_NE(Find(r.err, std::string("origin-") + c.winner + "\n"), std::string::npos)
        << c.what << "\n"
        << r.err;
    // The losing script must stay silent, which shows that exec runs one file and not every match.
    for (const Candidate &candidate : c.candidates) {
      if (candidate.origin != c.winner) {
        EXPECT_EQ(Find(r.err, "origin-" + candidate.origin + "\n"), std::string::npos) << c.what;
      }
    }
  }
}

TEST(FsBlackBox, FoldedNamesFindArchiveMembersAndRelativeNamesOpenNothing) {
  EngineSandbox box;
  // The member is stored in lower case with a slash and asked for in upper case with a backslash.
  WriteArchive(box, "base/rodave3/c.pk3", {{"cfg/t.cfg", Echo("pak")}});
  // Reachable from base/rodave3 as "../x" and "a/../../x".
  box.dir().Write("base/x", "echo ESCAPED\n");
  // The target exists with and without the extension, so a refusal cannot be mistaken for a file
  // that is simply not there.
  box.dir().Write("base/x.cfg", "echo ESCAPED\n");
  // This creates the directory a; without it the system could not resolve "a/../../x" and the
  // check would prove nothing.
  box.WriteBase("rodave3/a/keep", "");
  RunResult r = box.Run({"+exec", "CFG\\T.CFG", "+exec", "../x", "+exec", "a/../../x", "+quit"});
  EXPECT_NE(Find(r.err, "origin-pak"), std::string::npos) << r.err;
  EXPECT_NE(Find(r.err, "couldn't exec ../x"), std::string::npos) << r.err;
  EXPECT_NE(Find(r.err, "couldn't exec a/../../x"), std::string::npos);
  EXPECT_EQ(Find(r.err, "ESCAPED"), std::string::npos);
}

TEST(FsBlackBox, DefaultConfigIsRequired) {
  EngineSandbox box;
  // The first run shows that the sandbox starts as it is, so the failure after the unlink can only
  // come from the missing default.cfg.
  RunResult ok = box.Run({"+quit"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_NE(Find(ok.err, kComplete), std::string::npos);
  ASSERT_EQ(unlink((box.base() + "/rodave3/default.cfg").c_str()), 0);
  RunResult r = box.Run({"+quit"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(Find(r.err, "Sys_Error: Couldn't load default.cfg"), std::string::npos) << r.err;
  EXPECT_EQ(Find(r.err, kComplete), std::string::npos);
}

TEST(FsBlackBox, MissingBaseArchivesWarnForTheModificationAndEndTheBaseGame) {
  EngineSandbox box;
  RunResult r = box.Run({"+quit"});
  EXPECT_EQ(r.status, 0);
  size_t start = Find(r.err, "----- FS_Startup -----\n");
  // The search begins at the start-up heading, which ties this count to that start-up.
  size_t count = Find(r.err, "----------------------\n0 files in 0 pk3 files\n", start);
  size_t listing = Find(r.err, "\nSearch paths:\n * " + box.userData() + "\n * " + box.base() +
                                   "\n * " + box.userData() + "\n * " + box.base() + "\n");
  size_t pak0 = Find(r.err,
                     "\n\npak0.pk3 is missing. Please copy it\nfrom your legitimate OV3 "
                     "CDROM.\n\n\nPoint Release files are missing. Please\nre-install the "
                     "1.32 point release.\n\n\nAlso check that your OV3 executable is in\n"
                     "the correct place and that every file\nin the rodave3 directory is "
                     "present and readable.\n");
  EXPECT_NE(start, std::string::npos) << r.err;
  EXPECT_LT(start, count);
  EXPECT_LT(count, listing);
  EXPECT_LT(listing, pak0);
  // npos is the largest size_t, so a missing text would pass the comparisons above as the later
  // one. Finding pak0 closes the chain: everything before it is smaller and was therefore found
  // too.
  EXPECT_NE(pak0, std::string::npos);
  EXPECT_NE(Find(r.err, kComplete), std::string::npos);

  // An empty fs_game, rodave3 and addonpack all need the base archives, so what was only a warning
  // for velmo ends the process with status 1 here. The empty name is passed as a pair of quotes so
  // that it remains an argument on the command line.
  for (const char *game : {"\"\"", "rodave3", "addonpack"}) {
    RunResult base = box.Run({"+set", "fs_game", game, "+quit"});
    EXPECT_EQ(base.status, 1) << game;
    EXPECT_NE(Find(base.err,
                   "Sys_Error: \n*** you need to install Orvek III Zandor in order to play ***"),
              std::string::npos)
        << game << "\n"
        << base.err;
  }
  // One small member in each of pak0 to pak8 is enough, and gives the 9 files in 9 archives
  // expected below.
  for (int i = 0; i < 9; i++) {
    WriteArchive(box, "base/rodave3/pak" + std::to_string(i) + ".pk3", {{"f", "x"}});
  }
  RunResult all = box.Run({"+set", "fs_game", "\"\"", "+quit"});
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(Find(all.err, "9 files in 9 pk3 files\n"), std::string::npos);
  EXPECT_EQ(Find(all.err, "is missing"), std::string::npos);
  EXPECT_NE(Find(all.err, kComplete), std::string::npos);
}

TEST(FsBlackBox, RestartPickUpNewArchivesAndPathListsTheSearchList) {
  EngineSandbox box;
  auto engine = box.Start({});
  ASSERT_TRUE(engine->WaitForText(kComplete, 20000));
  // The archive is written only after start-up has finished, so the first exec must miss it and
  // only fs_restart can bring it in.
  WriteArchive(box, "base/rodave3/new.pk3", {{"t.cfg", Echo("new")}, {"u.cfg", ""}});
  engine->WriteInput("exec t\nfs_restart\nexec t\npath\nquit\n");
  RunResult r = engine->Finish(20000);
  EXPECT_EQ(r.status, 0);
  size_t missed = Find(r.err, "couldn't exec t.cfg\n");
  // Each search starts where the previous text was found, which proves the order: miss, restart,
  // success.
  size_t restarted = Find(r.err, "----- FS_Startup -----\n", missed);
  size_t found = Find(r.err, "origin-new\n", restarted);
  EXPECT_NE(missed, std::string::npos) << r.err;
  EXPECT_NE(restarted, std::string::npos);
  EXPECT_NE(found, std::string::npos);
  EXPECT_NE(Find(r.err, "2 files in 1 pk3 files\n", restarted), std::string::npos);
  const std::string base = box.base(), home = box.userData();
  // The list runs in search order: the archive first although it lies in rodave3, then the loose
  // directories, velmo before rodave3 and home before base in each.
  EXPECT_NE(
      Find(r.err, "Current search path:\n" + base + "/rodave3/new.pk3 (2 files)\n" + home +
                      "/velmo\n" + base + "/velmo\n" + home + "/rodave3\n" + base + "/rodave3\n\n"),
      std::string::npos)
      << r.err;
}

TEST(FsBlackBox, LogFileGoesBelowTheHomeGameDirectory) {
  EngineSandbox box;
  RunResult r = box.Run({"+set", "logfile", "2", "+echo", "logged-line", "+quit"});
  EXPECT_EQ(r.status, 0);
  // Asserted, because the next check reads this file.
  ASSERT_TRUE(box.dir().Exists("home/.ov3a/velmo/oconsole.log"));
  EXPECT_NE(Find(box.dir().Read("home/.ov3a/velmo/oconsole.log"), "logged-line"),
            std::string::npos);
  // The engine must not create a game directory below the base path when it writes its log.
  EXPECT_FALSE(box.dir().Exists("base/velmo"));
}
