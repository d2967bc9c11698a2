#include "support/test_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace xorm_test {
namespace {

pid_t serverPid = -1;
pid_t ownerPid = -1;

void StopServer() {
  // Forked children (death tests) leave the parent's server alone.
  if (serverPid <= 0 || getpid() != ownerPid) return;
  kill(serverPid, SIGTERM);
  waitpid(serverPid, nullptr, 0);
  serverPid = -1;
}

[[noreturn]] void NoDisplay(const char *why) {
  fprintf(stderr,
          "No X display for the window tests: %s. Install the xvfb package or set DISPLAY.\n", why);
  fflush(stderr);
  _exit(1);
}

// Reads the display number Xvfb writes once it accepts connections.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) NoDisplay("Xvfb did not report a display in time");
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) NoDisplay("Xvfb could not be started");
    if (c == '\n') return number;
    number += c;
  }
}

void StartServer() {
  int fds[2];
  if (pipe(fds) != 0) NoDisplay("no pipe");
  pid_t pid = fork();
  if (pid < 0) NoDisplay("no process");
  if (pid == 0) {
    // The server goes with this process, and holds none of its descriptors
    // (a test that reads a pipe to its end must not wait for the server).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 1024; fd++)
      if (fd != fds[1]) close(fd);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
           "tcp", (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  serverPid = pid;
  ownerPid = getpid();
  atexit(StopServer);
  std::string display = ":" + ReadDisplayNumber(fds[0]);
  close(fds[0]);
  setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace

void EnsureTestDisplay() {
  setenv("LP_NUM_THREADS", "2", 1);
  const char *display = getenv("DISPLAY");
  if (display && *display) return;
  StartServer();
}

}  // namespace xorm_test
