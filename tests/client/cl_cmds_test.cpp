// The client's small commands: the host's addresses, the pak lists, and the
// player model with its completion.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/field.h"
#include "support/client_fixture.h"
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

class ClientCommands : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    StartClient();
    Printed();
  }
  std::string Run(const char *line) {
    Cmd_ExecuteLine(line);
    return Printed();
  }
  // The console line after one completion of text.
  static std::string Complete(const char *text) {
    field_t field = {};
    Orv_strncpyz(field.buffer, text, sizeof(field.buffer));
    field.cursor = (int)strlen(field.buffer);
    Field_TabComplete(&field);
    return field.buffer;
  }
};

TEST_F(ClientCommands, ShowIpListsTheInterfaceAddresses) {
  const localAddressList_t saved = localAddresses;
  localAddresses = {};
  auto *v4 = (sockaddr_in *)&localAddresses.entries[0].addr;
  v4->sin_family = AF_INET;
  inet_pton(AF_INET, "10.1.2.3", &v4->sin_addr);
  localAddresses.entries[0].type = ADDR_IP4;
  auto *v6 = (sockaddr_in6 *)&localAddresses.entries[1].addr;
  v6->sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::5", &v6->sin6_addr);
  localAddresses.entries[1].type = ADDR_IP6;
  localAddresses.count = 2;
  EXPECT_EQ(Run("showip"), "IP: 10.1.2.3\nIP6: 2001:db8::5\n");
  localAddresses = saved;
}

// The opened list names every loaded pak; the referenced list only those
// a client needs: referenced, or outside the base game.
TEST_F(ClientCommands, PakLists) {
  const std::string basegame = Cvar_StringValue("fs_basegame");
  WriteBinaryFile(base() + "/" + basegame + "/pak0.pk3", BuildZip({{{"maps/a.bsp", "a"}}}));
  WriteBinaryFile(base() + "/" + basegame + "/pak1.pk3", BuildZip({{{"maps/b.bsp", "b"}}}));
  WriteBinaryFile(base() + "/" + kGameDir + "/extra.pk3", BuildZip({{{"maps/c.bsp", "c"}}}));
  FS_Reinitialize(0);
  void *buffer = nullptr;
  ASSERT_GT(FS_ReadFile("maps/a.bsp", &buffer), 0);
  FS_FreeFile(buffer);
  Printed();
  EXPECT_EQ(Run("fs_openedList"), "Opened PK3 Names: extra pak1 pak0\n");
  EXPECT_EQ(Run("fs_referencedList"),
            "Referenced PK3 Names: " + std::string(kGameDir) + "/extra " + basegame + "/pak0\n");
}

TEST_F(ClientCommands, ModelSetsBothModelsOrShowsIt) {
  EXPECT_EQ(Run("model"), "model is set to brannik\n");
  EXPECT_EQ(Run("model \"\""), "model is set to brannik\n");
  EXPECT_EQ(Run("model sarge/blue"), "");
  EXPECT_STREQ(Cvar_StringValue("model"), "sarge/blue");
  EXPECT_STREQ(Cvar_StringValue("headmodel"), "sarge/blue");
  EXPECT_EQ(Run("model"), "model is set to sarge/blue\n");
}

TEST_F(ClientCommands, ModelNameFilter) {
  const struct {
    const char *name;
    int kept;
  } cases[] = {
      {"models/players/a/icon_b.tga", 1},
      {"a/ICON_b", 1},
      {"a/icon_", 0},
      {"icon_abc", 0},
      {"a/b/iconb", 0},
      {"a/icon_x/skin", 0},
      {"models/players/a/lower.md3", 0},
      {"xx/Icon_red", 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CL_ModelNameFilter(c.name, (int)strlen(c.name)), c.kept) << c.name;
}

// Only skin icons become candidates (the model for its default skin, model
// and skin for others); other files of the model would add "brannik/" and
// spoil the completion. The filter is gone afterwards.
TEST_F(ClientCommands, ModelCompletionOffersModelsWithSkinIcons) {
  WriteBinaryFile(base() + "/" + kGameDir + "/models.pk3",
                  BuildZip({{{"models/players/brannik/icon_default.tga", "i"},
                             {"models/players/brannik/icon_red.tga", "i"},
                             {"models/players/brannik/lower.md3", "m"}}}));
  FS_Reinitialize(0);
  EXPECT_EQ(Complete("model brannik/"), "\\model brannik/red ");
  EXPECT_EQ(Complete("model bran"), "\\model brannik");
  int count = 0;
  char **listed = FS_ListFilesByExtension("models/players/brannik", "md3", &count);
  EXPECT_EQ(count, 1);
  FS_ReleaseFileList(listed);
}

}  // namespace
}  // namespace xorm_test
