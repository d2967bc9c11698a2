// Whether this machine lets a test bind ::1 (IPv6 tests skip otherwise).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace xorm_test {

inline bool CanBindLoopback6() {
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a = {};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, (sockaddr *)&a, sizeof(a)) == 0;
  close(fd);
  return ok;
}

}  // namespace xorm_test
