// A server started from nothing for the map-start tests: the variables and
// commands of the server's initialisation, the native test module in trace
// mode and the arena map inside a pk3 of the game directory. The first map
// start makes the client array; tests prepare client records after it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/sv_filter.h"
#include "support/arena_map.h"
#include "support/server_fixture.h"
#include "support/zip_writer.h"

namespace sv_test {

// The arena with one more entity whose pad key is chosen so that the file's
// checksum is negative, which shows how sv_mapChecksum writes it.
inline xorm_test::MapFile ArenaWithNegativeChecksum() {
  for (int pad = 0;; ++pad) {
    xorm_test::MapWriter map = xorm_test::ArenaMap();
    map.AddEntity({{"classname", "tg_pad"}, {"tg_pad", std::to_string(pad)}});
    xorm_test::MapFile file = map.Build();
    if (Com_BufferChecksum(file.bytes.data(), int(file.bytes.size())) < 0) return file;
  }
}

class MapStartTest : public xorm_test::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    SV_ResetForTests();  // the first map start makes its own client array
    Cvar_Get("sv_running", "0", CVAR_ROM);
    Cvar_Get("timescale", "1", CVAR_CHEAT | CVAR_SYSTEMINFO);
    SV_InitializeServer();
    Cvar_SetString("sv_maxclients", "4");
    Cvar_SetString("vm_game", "0");
    Cvar_SetString("tg_mode", "trace");
    InstallTestModule();
    map_ = ArenaWithNegativeChecksum();
    WritePak(std::string(kGameDir) + "/zz-arena.pk3", {{"maps/arena.bsp", map_.bytes}});
    Printed();
  }

  void TearDown() override {
    SV_ShutdownServer("test over");
    Hunk_Clear();
    // The start-up registered the filter's commands and a start may have
    // read rules; the filter's own tests register them afresh.
    Cmd_Unregister("filter");
    Cmd_Unregister("filtercmd");
    SV_FreeFilterRules();
    ServerFixture::TearDown();
  }

  // Writes a pk3 below the base directory and restarts the filesystem.
  void WritePak(const std::string &relative,
                const std::vector<std::pair<std::string, std::string>> &files) const {
    xorm_test::ZipLayout layout;
    for (const auto &[name, data] : files) layout.entries.push_back({name, data, 0});
    xorm_test::WriteBinaryFile(base() + "/" + relative, xorm_test::BuildZip(layout));
    FS_Reinitialize(0);
  }

  // Starts the arena; the drop message, or "" when it started.
  static std::string Start(int killBots = 0) {
    std::string message = xorm_test::DropMessage([&] { SV_StartMap("arena", killBots); });
    return message == "<none>" ? "" : message;
  }

  serverClient_t &Slot(int slot, clientState_t state, netAddressType_t kind = ADDR_IP4) {
    serverClient_t &client = svs.clients[slot];
    client.state = state;
    client.netchan.remoteAddress.type = kind;
    return client;
  }

  const xorm_test::MapFile &map() const { return map_; }

 private:
  xorm_test::MapFile map_;
};

}  // namespace sv_test
