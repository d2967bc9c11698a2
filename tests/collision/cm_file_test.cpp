// Loading maps through the filesystem: missing files and names, and the
// rule by which a client-side load keeps the map a server loaded.
#include <cstdlib>

#include "collision/cm_fixture.h"
#include "filesystem/fs.h"
#include "filesystem/fs_local.h"
#include "support/engine_runner.h"
#include "support/zip_writer.h"

using namespace cm_test;

namespace {

// Each test object owns a fresh directory with a base and a home path, so a map written by one
// test cannot be picked up by the next.
class MapFileTest : public CmTest {
 protected:
  static void SetUpTestSuite() {
    CmTest::SetUpTestSuite();
    // Being static, the directory object outlives this function, since HOME goes on naming its
    // path while the suite's tests run.
    static xorm_test::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
  }
  void SetUp() override {
    CmTest::SetUp();
    // The base class has just reset the variable store, so the paths can only be set after it.
    // They and default.cfg must be in place before FS_Reinitialize searches for them.
    FS_ResetForTests();
    Cvar_SetString("fs_basepath", (dir_.path() + "/base").c_str());
    Cvar_SetString("fs_homepath", (dir_.path() + "/home").c_str());
    Cvar_SetString("fs_game", "velmo");
    dir_.Write("base/rodave3/default.cfg", "// defaults\n");
    xorm_test::PrintCapture quiet;
    FS_Reinitialize(0);
  }
  void TearDown() override {
    FS_ResetForTests();
    CmTest::TearDown();
  }
  // Maps go beside default.cfg under base/rodave3, not under the name in fs_game. The name passed
  // in is relative to that directory, as in "maps/room.bsp".
  void WriteMap(const std::string &name, const MapFile &file) {
    xorm_test::WriteBinaryFile(dir_.path() + "/base/rodave3/" + name, file.bytes);
  }
  xorm_test::TempDir dir_;
};

}  // namespace

TEST_F(MapFileTest, ClientLoadKeepsTheServersMap) {
  MapFile room = HollowRoom().Build(), areas = ThreeAreas().Build();
  WriteMap("maps/room.bsp", room);
  WriteMap("maps/areas.bsp", areas);
  int checksum = 0;
  CM_LoadMap("maps/room.bsp", 0, &checksum);
  EXPECT_EQ(checksum, Com_BufferChecksum(room.bytes.data(), (int)room.bytes.size()));
  EXPECT_STREQ(cm.name, "maps/room.bsp");
  EXPECT_EQ(FS_OpenLoadCount(), 0) << "the file buffer is released";
  EXPECT_EQ(Cvar_FlagsOf("cm_playerCurveClip") & (CVAR_ARCHIVE | CVAR_CHEAT),
            CVAR_ARCHIVE | CVAR_CHEAT);

  // The same name from the client: nothing is read, even when the file changed.
  WriteMap("maps/room.bsp", areas);
  int clientChecksum = 0;
  CM_LoadMap("maps/room.bsp", 1, &clientChecksum);
  EXPECT_EQ(clientChecksum, checksum);
  // The room has only its world model. The file on disk now holds the areas map, which would give
  // 3, so a count of 1 shows that the room is still loaded.
  EXPECT_EQ(CM_InlineModelCount(), 1);
  // Another name reads its file, and a client-side load stores no name.
  CM_LoadMap("maps/areas.bsp", 1, &clientChecksum);
  EXPECT_EQ(CM_InlineModelCount(), 3);
  // The empty name matters for the next load: it cannot match "maps/areas.bsp", so the rule for
  // keeping a server's map does not apply.
  EXPECT_STREQ(cm.name, "");
  CM_LoadMap("maps/areas.bsp", 1, &clientChecksum);
  EXPECT_EQ(clientChecksum, Com_BufferChecksum(areas.bytes.data(), (int)areas.bytes.size()));
}

TEST_F(MapFileTest, MissingNamesAndFilesAreDropErrors) {
  int checksum = 0;
  EXPECT_EQ(DropOf([&] { CM_LoadMap("", 0, &checksum); }), "CM_LoadMap: NULL name");
  EXPECT_EQ(DropOf([&] { CM_LoadMap(nullptr, 0, &checksum); }), "CM_LoadMap: NULL name");
  EXPECT_EQ(DropOf([&] { CM_LoadMap("maps/none.bsp", 0, &checksum); }),
            "CM_LoadMap: couldn't load maps/none.bsp");
  // The file itself is found and read here, so this load fails later than the one for none.bsp,
  // while the file buffer is already held.
  MapFile broken = HollowRoom().Build();
  broken.SetVersion(46);
  WriteMap("maps/old.bsp", broken);
  EXPECT_EQ(DropOf([&] { CM_LoadMap("maps/old.bsp", 0, &checksum); }),
            "CM_LoadMap: maps/old.bsp has wrong version number (46 should be 48)");
  EXPECT_EQ(FS_OpenLoadCount(), 0) << "a refused file is released too";
}
