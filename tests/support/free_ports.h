// UDP ports on the loopback address that nothing holds right now, for
// tests that start servers and peers of their own: fixed numbers would
// collide when the same tests run in several trees at once.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace xorm_test {

// count distinct ports, each free when it was chosen (they are held
// together while choosing, so none comes twice); empty when the system
// gives none.
inline std::vector<int> FreeUdpPorts(int count) {
  std::vector<int> ports, sockets;
  for (int i = 0; i < count; i++) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof(a)) != 0 ||
        getsockname(fd, (sockaddr *)&a, &length) != 0) {
      if (fd >= 0) close(fd);
      break;
    }
    sockets.push_back(fd);
    ports.push_back(ntohs(a.sin_port));
  }
  for (int fd : sockets) close(fd);
  if (int(ports.size()) != count) ports.clear();
  return ports;
}

}  // namespace xorm_test
