/*
 * Starts a program on a pseudo-terminal and drives it from the master side. Output is gathered
 * only while WaitFor or Finish runs, since both read through Pump into one growing buffer, from
 * which Screen derives its text. Finish reaps the child and marks it ended, which keeps the
 * destructor from killing a process id that is no longer its own.
 */
#include "support/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/engine_runner.h"

namespace xorm_test {

namespace {

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Never negative, because poll takes a negative time-out as a wait without end.
  return left.count() > 0 ? (int)left.count() : 0;
}

int Count(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  int slave = -1;
  winsize size = {24, 80, 0, 0};
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(master_);
    // The new session comes first: only a session leader without a controlling terminal can take
    // one with TIOCSCTTY.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; fd++) dup2(slave, fd);
    if (slave > 2) close(slave);
    ExecProgram(args, env);
  }
  // While the parent held this side open, the master would never report that the child's side had
  // closed.
  close(slave);
}

PtyProcess::~PtyProcess() {
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtyProcess::Type(const std::string &keys) {
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
}

// Reads what arrives within the time-out; false once the terminal's other
// side is closed (the process and its children ended).
bool PtyProcess::Pump(int timeoutMs) {
  pollfd p = {master_, POLLIN, 0};
  // True also when nothing came, so callers keep their own deadline.
  if (poll(&p, 1, timeoutMs) <= 0) return true;
  char buffer[65536];
  ssize_t n = read(master_, buffer, sizeof(buffer));
  if (n <= 0) return false;
  output_.append(buffer, (size_t)n);
  return true;
}

bool PtyProcess::WaitFor(const std::string &text, int timeoutMs, int count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Counts over all output since the start, so text seen earlier counts again: waiting for a
  // second prompt needs count 2.
  while (Count(Screen(), text) < count) {
    int left = MillisecondsLeft(deadline);
    if (left <= 0 || !Pump(left)) return false;
  }
  return true;
}

std::string PtyProcess::Screen() const {
  std::string text;
  for (size_t i = 0; i < output_.size(); i++) {
    if (output_[i] == '\r' && i + 1 < output_.size() && output_[i + 1] == '\n') continue;
    text += output_[i];
  }
  return text;
}

termios PtyProcess::Modes() const {
  termios modes = {};
  tcgetattr(master_, &modes);  // the master side reports the terminal's modes
  return modes;
}

void PtyProcess::Signal(int sig) { kill(pid_, sig); }

int PtyProcess::Finish(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    int left = MillisecondsLeft(deadline);
    if (left <= 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    // Reading while waiting keeps a child that prints much from blocking on a full terminal;
    // slices of at most 50 ms let its end be noticed soon.
    Pump(left < 50 ? left : 50);
  }
  ended_ = true;
  // Output can still be buffered after the exit, so this reads on until nothing is ready.
  while (Pump(0) && MillisecondsLeft(deadline) > 0) {
    pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace xorm_test
