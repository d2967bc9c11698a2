// The navigation file: load results, the round trip and the format, the
// validation of every reference, and the life cycle through the exports.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "botlib/aas_local.h"
#include "support/botlib_host.h"
#include "support/byte_mutation.h"
#include "support/nav_file_writer.h"
#include "support/nav_queries.h"

namespace {

using xorm_test::BotLibHost;
using xorm_test::BuildNavFile;
using xorm_test::NavFileOptions;
using xorm_test::NavFileSpec;
using xorm_test::TwoAreaNavSpec;

// Source files go under the base directory and files written by the library are read back from
// home, so a written copy never overwrites the input it came from.
class NavFileTest : public BotLibHost {
 protected:
  void TearDown() override {
    // Tests here call the loader directly, without the library's start and stop, so the fixture
    // itself must free the lumps, and does so before the host is torn down.
    AAS_FreeNavLumps();
    BotLibHost::TearDown();
  }
  void WriteNav(const std::string &name, const std::string &bytes) const {
    dir().Write(std::string("base/") + kGameDir + "/maps/" + name + ".aas", bytes);
  }
  // Bypasses the exports: the result is the loader's own code and the printed text lacks the map
  // loading banner that slot 131 adds.
  static int Load(const char *path) { return AAS_LoadNavFile(path); }
  // A file that cannot be opened gives an empty string, so a missing file shows up as a failed
  // comparison in the caller.
  std::string HomeFile(const std::string &relative) const {
    std::ifstream in(home() + "/" + kGameDir + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(NavFileTest, LoadResults) {
  const std::string good = BuildNavFile(TwoAreaNavSpec());
  // Starts from the default options and applies one change, so each refused file differs from the
  // good one in a single respect.
  auto with = [](auto change) {
    NavFileOptions options;
    change(options);
    return BuildNavFile(TwoAreaNavSpec(), options);
  };
  // Result 4 is a file that cannot be opened, 5 a wrong ident or a file too short for its header,
  // 6 a wrong version or checksum. The 100 byte file falls short of the 124 byte header. A version
  // 5 header left unscrambled reports "out of date", because unscrambling it spoils the checksum.
  // Version 4 is still accepted.
  const struct {
    std::string bytes;
    int result;
    const char *printed;
  } cases[] = {
      {"", 4, "4:can't open maps/t.aas\n"},
      {with([](NavFileOptions &o) { o.ident = "EAAT"; }), 5, "4:maps/t.aas is not an AAS file\n"},
      {good.substr(0, 100), 5, "4:maps/t.aas is not an AAS file\n"},
      {with([](NavFileOptions &o) { o.version = 3; }), 6,
       "4:aas file maps/t.aas is version 3, not 5\n"},
      {with([](NavFileOptions &o) { o.version = 6; }), 6,
       "4:aas file maps/t.aas is version 6, not 5\n"},
      {with([](NavFileOptions &o) { o.checksum = 77; }), 6,
       "4:aas file maps/t.aas is out of date\n"},
      {with([](NavFileOptions &o) { o.version = 4; }), 0, ""},
      {with([](NavFileOptions &o) { o.scramble = false; }), 6,
       "4:aas file maps/t.aas is out of date\n"},
      {good, 0, ""},
  };
  for (const auto &c : cases) {
    // Without this, a case that writes no file would find the one left by the case before it.
    std::filesystem::remove(base() + "/" + kGameDir + "/maps/t.aas");
    // Empty bytes mean that no file exists at all, not that a file of length zero is written.
    if (!c.bytes.empty()) WriteNav("t", c.bytes);
    EXPECT_EQ(Load("maps/t.aas"), c.result) << c.printed;
    EXPECT_EQ(TakePrintText(), std::string("1:trying to load maps/t.aas\n") + c.printed);
    // Refused files also follow accepted ones in the table, so this checks that a failed load does
    // not leave the previous map marked as loaded.
    EXPECT_EQ(aasworld.loaded, c.result == 0);
  }

  // Lumps in another order load after the warning.
  NavFileOptions swapped;
  // Exchanges the first and last of the 14 lumps in the file. The table still points at the right
  // bytes, so only the sequential reading warning may differ.
  std::swap(swapped.order[0], swapped.order[13]);
  WriteNav("t", BuildNavFile(TwoAreaNavSpec(), swapped));
  EXPECT_EQ(Load("maps/t.aas"), 0);
  EXPECT_NE(TakePrintText().find("2:AAS file not sequentially read\n"), std::string::npos);
  // Entry 0 of the areas is a reserved record, so two real areas count as 3; likewise one real
  // cluster counts as 2.
  EXPECT_EQ(aasworld.numareas, 3);
  EXPECT_EQ(aasworld.numclusters, 2);
}

TEST_F(NavFileTest, ChecksumSpellings) {
  // The setting is text and the file holds 32 signed bits. 4294967294 is 2^32 - 2, the same bits
  // as -2, so both spellings match. Leading space, a plus sign and trailing characters are
  // tolerated, "7.9" reads as 7, and text without digits or an unset setting counts as 0.
  const struct {
    int32_t checksum;
    const char *setting;  // none: unset
    int result;
  } cases[] = {{0, nullptr, 0},          {5, nullptr, 6}, {-2, "-2", 0}, {-2, "4294967294", 0},
               {-2, " +4294967294x", 0}, {7, "7.9", 0},   {7, "8", 6},   {0, "none", 0}};
  for (const auto &c : cases) {
    // Clears the value stored by the previous case, so that a case with a null setting really runs
    // with the setting unset.
    BotSetting_FreeAll();
    if (c.setting) BotSetting_Store("sv_mapChecksum", c.setting);
    NavFileOptions options;
    options.checksum = c.checksum;
    WriteNav("t", BuildNavFile(TwoAreaNavSpec(), options));
    EXPECT_EQ(Load("maps/t.aas"), c.result) << (c.setting ? c.setting : "unset");
    TakePrints();
  }
}

TEST_F(NavFileTest, RoundTripAndFormat) {
  // A nonzero checksum makes the round trip meaningful: a writer that left the field at 0 would
  // fail the byte comparison below.
  BotSetting_Store("sv_mapChecksum", "123456");
  NavFileOptions options;
  options.checksum = 123456;
  const NavFileSpec spec = TwoAreaNavSpec();
  const std::string file = BuildNavFile(spec, options);
  WriteNav("t", file);
  ASSERT_EQ(Load("maps/t.aas"), 0);
  // The writer returns 1 on success, unlike the loader, which returns 0.
  ASSERT_EQ(AAS_WriteNavFile("maps/out.aas"), 1);
  EXPECT_EQ(TakePrintText(), "1:trying to load maps/t.aas\n1:writing maps/out.aas\n");
  // Back to back from 124 in lump order, the header scrambled with 119:
  // byte for byte what the tests' own writer makes.
  const std::string written = HomeFile("maps/out.aas");
  EXPECT_EQ(written, file);
  std::string plain = written;
  // Scrambling is its own inverse, so applying it to the written header gives back the plain
  // fields.
  xorm_test::ScrambleNavHeader(plain);
  int32_t checksum, firstOffset;
  // Ident and version take the first 8 bytes, the checksum sits at 8 and the lump table starts at
  // 12. With 14 pairs of 4 byte offset and length the header ends at 12 + 14 * 8 = 124, where the
  // first lump begins.
  memcpy(&checksum, plain.data() + 8, 4);
  memcpy(&firstOffset, plain.data() + 12, 4);
  EXPECT_EQ(checksum, 123456);
  EXPECT_EQ(firstOffset, 124);

  // Reads back the copy from the home directory. The checksum setting must still be 123456 here,
  // or the load would be refused as out of date.
  ASSERT_EQ(Load("maps/out.aas"), 0);
  const auto lumps = xorm_test::NavLumpBytes(spec);
  // Compares raw memory with the lump's bytes, so the in-memory record must keep exactly the
  // layout of the file. The explicit length keeps zero bytes inside the records from ending the
  // string.
  EXPECT_EQ(std::string((const char *)aasworld.reachability, lumps[9].size()), lumps[9]);
  // The padding in a record is carried through load and write instead of being cleared; the byte
  // for byte comparison depends on that.
  EXPECT_EQ(aasworld.reachability[1].padding, 0x5A5A);
  EXPECT_EQ(std::string((const char *)aasworld.nodes, lumps[10].size()), lumps[10]);
  EXPECT_EQ(aasworld.numvertexes, 3);
  EXPECT_EQ(aasworld.edgeindexsize, 3);
  EXPECT_EQ(aasworld.numareasettings, 3);
  EXPECT_EQ(aasworld.portalindexsize, 1);

  // Empty lumps: every count 0 and a zeroed record behind every array.
  WriteNav("empty", BuildNavFile(NavFileSpec{}, {}));
  // The empty file carries the default checksum, which would not match the 123456 still stored, so
  // the setting has to go first.
  BotSetting_FreeAll();
  ASSERT_EQ(Load("maps/empty.aas"), 0);
  EXPECT_EQ(aasworld.numareas, 0);
  // Code may look at record 0 without testing the count, so even an empty lump must give a
  // readable array.
  ASSERT_NE(aasworld.areas, nullptr);
  EXPECT_EQ(aasworld.areas[0].numfaces, 0);
  ASSERT_NE(aasworld.clusters, nullptr);
  EXPECT_EQ(aasworld.clusters[0].numareas, 0);

  // A partial last record counts whole records only.
  NavFileOptions extra;
  // Lump 7 holds the areas. Five extra bytes are less than one record, so the count is rounded
  // down and stays 3.
  extra.lumpBytes = [](int lump, std::string &bytes) {
    if (lump == 7) bytes += "12345";
  };
  WriteNav("t", BuildNavFile(spec, extra));
  ASSERT_EQ(Load("maps/t.aas"), 0);
  EXPECT_EQ(aasworld.numareas, 3);
  TakePrints();
}

TEST_F(NavFileTest, EveryReferenceIsChecked) {
  using Change = std::function<void(NavFileSpec &)>;
  // Each change breaks one reference, often by using the count itself as an index. A negative node
  // child is a negated area number, so -3 asks for area 3 of areas 0 to 2. INT32_MIN has no
  // positive counterpart, and a count of 0x7FFFFFFF overflows when added to its start. Node 1
  // naming itself as a child is in range but would make a descent endless.
  const struct {
    Change change;
    const char *what;
  } cases[] = {
      {[](NavFileSpec &s) { s.faces[1].plane = 2; }, "face 1"},
      {[](NavFileSpec &s) { s.faces[1].plane = -1; }, "face 1"},
      {[](NavFileSpec &s) { s.faces[1].firstEdge = 2; }, "face 1"},
      {[](NavFileSpec &s) { s.faces[1].numEdges = -1; }, "face 1"},
      {[](NavFileSpec &s) { s.faces[1].front = 3; }, "face 1"},
      {[](NavFileSpec &s) { s.faces[1].back = -1; }, "face 1"},
      {[](NavFileSpec &s) { s.edges[2].v[1] = 3; }, "edge 2"},
      {[](NavFileSpec &s) { s.edgeIndex[2] = -3; }, "edge index 2"},
      {[](NavFileSpec &s) { s.edgeIndex[1] = INT32_MIN; }, "edge index 1"},
      {[](NavFileSpec &s) { s.faceIndex[2] = -2; }, "face index 2"},
      {[](NavFileSpec &s) { s.areas[2].firstFace = 3; }, "area 2"},
      {[](NavFileSpec &s) { s.areas[2].numFaces = 0x7FFFFFFF; }, "area 2"},
      {[](NavFileSpec &s) { s.nodes[1].plane = 2; }, "node 1"},
      {[](NavFileSpec &s) { s.nodes[1].children[0] = 2; }, "node 1"},
      {[](NavFileSpec &s) { s.nodes[1].children[1] = -3; }, "node 1"},
      {[](NavFileSpec &s) { s.nodes[1].children[1] = INT32_MIN; }, "node 1"},
      {[](NavFileSpec &s) { s.nodes[1].children[0] = 1; }, "node 1"},
      {[](NavFileSpec &s) { s.settings.pop_back(); }, "area settings 2"},
      {[](NavFileSpec &s) {
         // Asks for reachabilities 2 and 3. Record 2 exists, so checking the start alone would
         // pass; the end of the range must be checked too.
         s.settings[2].firstReach = 2;
         s.settings[2].numReach = 2;
       },
       "area settings 2"},
      {[](NavFileSpec &s) { s.reaches[2].area = 3; }, "reachability 2"},
      {[](NavFileSpec &s) { s.settings[1].cluster = 2; }, "area settings 1"},
      {[](NavFileSpec &s) { s.settings[1].clusterArea = 2; }, "area settings 1"},
      {[](NavFileSpec &s) { s.settings[1].cluster = -1; }, "area settings 1"},
      {[](NavFileSpec &s) { s.portals[0].area = 3; }, "portal 0"},
      {[](NavFileSpec &s) { s.portals[0].front = 2; }, "portal 0"},
      {[](NavFileSpec &s) {
         // Back cluster 1 exists, so it is the area number 2 inside that cluster that must be
         // refused.
         s.portals[0].back = 1;
         s.portals[0].clusterArea[1] = 2;
       },
       "portal 0"},
      {[](NavFileSpec &s) { s.portalIndex[0] = 1; }, "portal index 0"},
      {[](NavFileSpec &s) {
         // The portal index has a single entry, number 0. A range starting at 1 lies past it, and
         // the count of 1 keeps the range from being empty.
         s.clusters[1].firstPortal = 1;
         s.clusters[1].numPortals = 1;
       },
       "cluster 1"},
      {[](NavFileSpec &s) { s.clusters[1].numReachAreas = 3; }, "cluster 1"},
  };
  for (const auto &c : cases) {
    // A fresh spec for every case keeps an earlier change from being reported in place of the one
    // under test.
    NavFileSpec spec = TwoAreaNavSpec();
    c.change(spec);
    WriteNav("bad", BuildNavFile(spec));
    EXPECT_EQ(Load("maps/bad.aas"), 7) << c.what;
    EXPECT_EQ(TakePrintText(),
              std::string("1:trying to load maps/bad.aas\n4:aas file maps/bad.aas: ") + c.what +
                  " refers outside the file's lumps\n");
    EXPECT_EQ(aasworld.loaded, 0);
  }
  // The table holds pairs of offset and length, so entry n belongs to lump n / 2: entry 18 is the
  // offset of lump 9, entry 3 the length of lump 1. The offset 0x7FFFFFF0 overflows 32 bits as
  // soon as 16 or more is added, so the bounds test must not rely on a plain sum.
  const struct {
    std::function<void(std::array<int32_t, 28> &)> change;
    int lump;
  } tables[] = {{[](auto &t) { t[0] = -4; }, 0},
                {[](auto &t) { t[3] = -8; }, 1},
                {[](auto &t) { t[18] += 100000; }, 9},
                {[](auto &t) { t[26] = 0x7FFFFFF0; }, 13}};
  for (const auto &c : tables) {
    NavFileOptions options;
    options.lumpTable = c.change;
    WriteNav("bad", BuildNavFile(TwoAreaNavSpec(), options));
    EXPECT_EQ(Load("maps/bad.aas"), 7) << c.lump;
    EXPECT_EQ(TakePrintText(), "1:trying to load maps/bad.aas\n4:aas file maps/bad.aas: lump " +
                                   std::to_string(c.lump) + " lies outside the file\n");
  }
  // The unchanged spec loads under the same name after all the refusals, which shows that the
  // changes caused them and that no failure left state behind.
  WriteNav("bad", BuildNavFile(TwoAreaNavSpec()));
  EXPECT_EQ(Load("maps/bad.aas"), 0);
  TakePrints();
}

// Damaged files load or are refused inside the sanitizers; the checksum
// setting follows the damaged header so the lumps are reached.
TEST_F(NavFileTest, MutatedFiles) {
  const std::string good = BuildNavFile(TwoAreaNavSpec());
  // A fixed seed makes every run produce the same 400 files, so a failing round can be repeated.
  std::mt19937 rng(42);
  for (int round = 0; round < 400; ++round) {
    std::string bad =
        xorm_test::MutateBytes(good, rng, {0, 1, 2, 3, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000}, 4);
    std::string plain = bad;
    // A mutation can shorten the file. Below 124 bytes there is no complete header to unscramble,
    // and such a file is refused before its checksum matters.
    if (plain.size() >= 124) xorm_test::ScrambleNavHeader(plain);
    int32_t checksum = 0;
    if (plain.size() >= 12) memcpy(&checksum, plain.data() + 8, 4);
    // The signed decimal form is enough, since the setting accepts negative numbers.
    BotSetting_Store("sv_mapChecksum", std::to_string(checksum).c_str());
    WriteNav("m", bad);
    // The result is ignored on purpose, as either outcome is allowed. The queries then run in both
    // cases and must cope with an empty world as well as a damaged but accepted one.
    Load("maps/m.aas");
    xorm_test::RunNavQueries();
    // Lumps are released before the hunk goes back to its mark, so that nothing from one round is
    // carried into the next.
    AAS_FreeNavLumps();
    Hunk_ResetToMark();
  }
  TakePrints();
}

// Drives the same files through the numbered exports, so start, map load, frames and stop run in
// the order the engine would use.
class NavLifeTest : public NavFileTest {
 protected:
  void StoreSetting(const char *name, const char *value) {
    Call(BOTLIB_SLOT_STORE_SETTING, {Word(name), Word(value)});
  }
  std::string ReadSetting(const char *name) {
    char buffer[64];
    Call(124, {Word(name), Word(buffer), int(sizeof(buffer))});
    return buffer;
  }
};

TEST_F(NavLifeTest, LoadFrameAndShutDown) {
  WriteNav("arena", BuildNavFile(TwoAreaNavSpec()));
  // Both settings ask for work that is done by the first frame after the map load, not by the load
  // itself.
  StoreSetting("forcewrite", "1");
  StoreSetting("saveroutingcache", "1");
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  TakePrints();
  EXPECT_EQ(Call(131, {Word("arena")}), 0);
  EXPECT_EQ(TakePrintText(),
            "1:------------ Map Loading ------------\n1:trying to load maps/arena.aas\n"
            "1:loaded maps/arena.aas\n1:found 0 level items\n"
            "1:-------------------------------------\n");
  EXPECT_STREQ(aasworld.filename, "maps/arena.aas");
  // Loading alone does not make navigation ready: slot 1 answers 0 until the first frame has
  // finished the initialisation, then 1.
  EXPECT_EQ(Call(1), 0);
  EXPECT_EQ(Call(130, {Word(0.5f)}), 0);
  EXPECT_EQ(TakePrintText(),
            "1:writing maps/arena.aas\n1:maps/arena.aas written successfully\n"
            "1:AAS initialized.\n1:\nroute cache written to maps/arena.rcd\n"
            "1:written 0 bytes of routing cache\n");
  EXPECT_EQ(Call(1), 1);
  EXPECT_FLOAT_EQ(FloatResult(Call(3)), 0.5f);
  // The request is used up by the first frame; left at "1" it would write the cache again.
  EXPECT_EQ(ReadSetting("saveroutingcache"), "0");
  EXPECT_EQ(HomeFile("maps/arena.aas"), BuildNavFile(TwoAreaNavSpec()));
  // The second frame must print nothing, so neither the forced write nor the initialisation
  // repeats.
  Call(130, {Word(0.6f)});
  EXPECT_EQ(TakePrintText(), "");
  EXPECT_EQ(aasworld.numframes, 2);

  EXPECT_EQ(Call(BOTLIB_SLOT_STOP), 0);
  EXPECT_EQ(TakePrintText(), "1:AAS shutdown.\n");
  // Stopping must clear the counts and pointers as well as the loaded flag, so that no later query
  // can follow a pointer into the old map.
  EXPECT_EQ(aasworld.loaded, 0);
  EXPECT_EQ(aasworld.numareas, 0);
  EXPECT_EQ(aasworld.areas, nullptr);
  EXPECT_STREQ(aasworld.mapname, "");
}

TEST_F(NavLifeTest, FailedWritesAndLongNames) {
  WriteNav("arena", BuildNavFile(TwoAreaNavSpec()));
  // A directory in the file's place: the write cannot open.
  std::filesystem::create_directories(home() + "/" + kGameDir + "/maps/arena.aas");
  StoreSetting("forcewrite", "1");
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  // The directory in home does not hide the real file in base: the load still succeeds and only
  // the later write fails.
  ASSERT_EQ(Call(131, {Word("arena")}), 0);
  TakePrints();
  // A failed write is only reported; initialisation carries on to its end.
  Call(130, {Word(1.0f)});
  EXPECT_EQ(TakePrintText(),
            "1:writing maps/arena.aas\n3:error opening maps/arena.aas\n"
            "3:couldn't write maps/arena.aas\n1:AAS initialized.\n");

  const std::string name(70, 'm');
  EXPECT_EQ(Call(131, {Word(name.c_str())}), 4);
  // Names are cut to 63 characters. The path is cut after "maps/" is added, which leaves 58 of the
  // 70 letters and no room for the extension, so the open fails with 4.
  EXPECT_EQ(std::string(aasworld.mapname), name.substr(0, 63));
  const std::string path = ("maps/" + name).substr(0, 63);
  EXPECT_EQ(TakePrintText(), "1:------------ Map Loading ------------\n1:trying to load " + path +
                                 "\n4:can't open " + path + "\n");
  // The first map had been initialised, so the failed load must also take back the ready state.
  EXPECT_EQ(Call(1), 0);
}

}  // namespace

namespace {

// The flag comes from a table, not from a shift: type 7 gives 0x80, which is 1 << 7, but 6 gives
// 0x20 and 19 gives 0x1000000. Types without an entry, such as 20 or 200, give 0x1. Team bits are
// split off before the lookup and add a flag of their own, so jump pad with the first team bit
// gives 0x40000 | 0x8000000.
TEST(NavTravelFlags, ByTravelType) {
  const struct {
    int32_t type;
    int32_t flag;
  } cases[] = {{0, 0x1},
               {1, 0x1},
               {2, 0x2},
               {6, 0x20},
               {7, 0x80},
               {14, 0x4000},
               {17, 0x20000},
               {18, 0x40000},
               {19, 0x1000000},
               {20, 0x1},
               {31, 0x1},
               {200, 0x1},
               {TRAVEL_JUMPPAD | TRAVELFLAG_NOTTEAM1, 0x40000 | 0x8000000},
               {TRAVEL_WALK | TRAVELFLAG_NOTTEAM2, 0x2 | 0x10000000}};
  for (const auto &c : cases) EXPECT_EQ(AAS_TravelFlagForType(c.type), c.flag) << c.type;
}

}  // namespace
