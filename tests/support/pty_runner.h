// Runs the xorm executable on a pseudo-terminal, so the terminal console is
// driven as a person at a terminal would: typed keys in, the screen's bytes
// out, and the terminal's modes readable at any time (also after the end).
#pragma once

#include <termios.h>

#include <string>
#include <vector>

namespace xorm_test {

class PtyProcess {
 public:
  // Starts args[0] with the arguments and environment on a new terminal
  // that becomes its controlling terminal and its standard input, output
  // and error.
  PtyProcess(const std::vector<std::string> &args, const std::vector<std::string> &env);
  ~PtyProcess();
  PtyProcess(const PtyProcess &) = delete;
  PtyProcess &operator=(const PtyProcess &) = delete;

  // Sends bytes as typed keys.
  void Type(const std::string &keys);
  // Reads the screen until `text` appeared `count` times in Screen(); false
  // on time-out or when the process ended first.
  bool WaitFor(const std::string &text, int timeoutMs, int count = 1);
  // Everything the process wrote, with the terminal's carriage returns
  // before line feeds removed.
  std::string Screen() const;
  // The terminal's current modes.
  termios Modes() const;
  void Signal(int sig);
  // Waits for the end (killing the process after the time-out) and reads
  // what is left; the exit status, or -1 when a signal ended it.
  int Finish(int timeoutMs);

 private:
  bool Pump(int timeoutMs);
  int master_ = -1;
  int pid_ = -1;
  bool ended_ = false;
  std::string output_;
};

}  // namespace xorm_test
