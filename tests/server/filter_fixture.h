// The in-process server for the ban filter tests: filter files written in
// the home game directory, controllable millisecond and calendar clocks, and
// verdicts for user info from an IPv4 peer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "server/sv_filter.h"
#include "support/server_fixture.h"

namespace sv_test {

class FilterTest : public xorm_test::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    SetNow(2026, 6, 1, 12, 0);
    SV_SetFilterClocks(Msec, Local);
    Cvar_SetString("sv_filter", "filter.txt");
    Cvar_SetString("sv_running", "1");
    SV_RegisterFilterCommands();
  }

  void TearDown() override {
    Cmd_Unregister("filter");
    Cmd_Unregister("filtercmd");
    SV_FreeFilterRules();
    SV_SetFilterClocks(nullptr, nullptr);
    ServerFixture::TearDown();
  }

  // The local time the filter sees; every change is a new millisecond too.
  static void SetNow(int year, int month, int day, int hour, int minute) {
    now_ = {};
    now_.yearsSince1900 = year - 1900;
    now_.month = month - 1;
    now_.dayOfMonth = day;
    now_.hours = hour;
    now_.minutes = minute;
    msec_++;
  }

  std::string FilterPath() const { return home() + "/" + kGameDir + "/filter.txt"; }
  void WriteFilterFile(const std::string &text) const {
    dir().Write(std::string("home/") + kGameDir + "/filter.txt", text);
  }
  std::string FilterFileText() const {
    return dir().Read(std::string("home/") + kGameDir + "/filter.txt");
  }

  static std::string Verdict(const std::string &userinfo, netAddressType_t type = ADDR_IP4) {
    netaddress_t from = {};
    from.type = type;
    return SV_FilterVerdict(userinfo.c_str(), from);
  }

  // A client connected in slot with the user info (copied as it is, as the
  // connection does) and its name.
  void Connect(int slot, const std::string &userinfo, const char *name) {
    serverClient_t &client = svs.clients[slot];
    client.state = CS_ACTIVE;
    Orv_strncpyz(client.userinfo, userinfo.c_str(), sizeof(client.userinfo));
    Orv_strncpyz(client.name, name, sizeof(client.name));
  }

 private:
  static int Msec() { return msec_; }
  static void Local(localTime_t *out) { *out = now_; }
  static inline localTime_t now_;
  static inline int msec_;
};

}  // namespace sv_test
