// Two engines side by side: a dedicated server and a client whose terminal
// console takes typed commands, on their own loopback ports.
#include <gtest/gtest.h>

#include <csignal>

#include "support/engine_runner.h"
#include "support/free_ports.h"
#include "support/pty_runner.h"

namespace xorm_test {
namespace {

constexpr int kWait = 20000;

TEST(ClientBlackBox, RemoteConsoleAgainstTheDedicatedServer) {
  const std::vector<int> ports = FreeUdpPorts(2);
  ASSERT_EQ(ports.size(), 2u);
  const std::string serverPort = std::to_string(ports[0]), clientPort = std::to_string(ports[1]);
  EngineSandbox serverBox, clientBox;
  auto server = serverBox.Start({"+set", "net_port", serverPort, "+set", "rconPassword", "secret"});
  ASSERT_TRUE(server->WaitForText("Opening IP socket: 127.0.0.1:" + serverPort, kWait));
  std::vector<std::string> env = clientBox.Env();
  env.push_back("TERM=xterm");
  PtyProcess client(clientBox.Args({"+set", "net_port", clientPort, "+set", "rconAddress",
                                    "127.0.0.1:" + serverPort, "+set", "rconPassword", "secret"},
                                   false),
                    env);
  ASSERT_TRUE(client.WaitFor("Started tty console", kWait)) << client.Screen();
  ASSERT_TRUE(client.WaitFor("\n]", kWait)) << client.Screen();

  client.Type("rcon echo RCON-REPLY\r");
  // The typed line, then the server's answer printed from its "print".
  EXPECT_TRUE(client.WaitFor("RCON-REPLY", kWait, 2)) << client.Screen();
  EXPECT_TRUE(
      server->WaitForText("Rcon from 127.0.0.1:" + clientPort + ": echo RCON-REPLY", kWait));
  client.Type("clientinfo\r");
  EXPECT_TRUE(client.WaitFor("state: 1\n", kWait)) << client.Screen();
  client.Type("quit\r");
  EXPECT_EQ(client.Finish(kWait), 0);
  EXPECT_EQ(client.Screen().find("secret"), std::string::npos);
  server->Signal(SIGTERM);
  RunResult r = server->Finish(kWait);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace xorm_test
