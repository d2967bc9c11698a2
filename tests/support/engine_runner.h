// Runs the xorm executable as a black box: a temporary HOME and base
// directory, '+' arguments, standard input, captured stdout and stderr,
// the exit status and a time-out.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace xorm_test {

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended the process, if any
  bool timedOut = false;
  std::string out;  // standard output
  std::string err;  // standard error (where console text goes)
};

// A temporary directory removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // Writes a file below the directory, creating its parent folders.
  void Write(const std::string &relative, const std::string &content) const;
  std::string Read(const std::string &relative) const;
  bool Exists(const std::string &relative) const;

 private:
  std::string path_;
};

// In a forked child: runs args[0] with the arguments and environment; never
// returns (status 127 when the program cannot be started).
[[noreturn]] void ExecProgram(const std::vector<std::string> &args,
                              const std::vector<std::string> &env);

// A running engine process.
class EngineProcess {
 public:
  EngineProcess(const std::vector<std::string> &args, const std::vector<std::string> &env,
                const std::string &input, bool closeInput);
  ~EngineProcess();
  EngineProcess(const EngineProcess &) = delete;
  EngineProcess &operator=(const EngineProcess &) = delete;
  // Reads output until `text` appeared on stdout or stderr (`count` times
  // on one of them); false on time-out or when the process ended first.
  bool WaitForText(const std::string &text, int timeoutMs, int count = 1);
  // Reads what is available now; the standard error (the console) so far.
  const std::string &Console();
  void Signal(int sig);
  int pid() const { return pid_; }
  void WriteInput(const std::string &text);
  void CloseInput();
  // Waits for the end (killing the process after the time-out).
  RunResult Finish(int timeoutMs);

 private:
  bool Pump(int timeoutMs);
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  RunResult result_;
  bool ended_ = false;
};

// An engine installation for one test: HOME, a base directory with
// "rodave3/default.cfg" and a silent interface module "rodave3/vm/ui.ovm",
// and the standard arguments.
class EngineSandbox {
 public:
  EngineSandbox();
  std::string home() const { return dir_.path() + "/home"; }
  std::string base() const { return dir_.path() + "/base"; }
  std::string userData() const { return home() + "/.ov3a"; }
  const TempDir &dir() const { return dir_; }
  void WriteBase(const std::string &relative, const std::string &content) const;
  void WriteHome(const std::string &relative, const std::string &content) const;

  // The arguments that point the engine at this sandbox (dedicated unless
  // asked otherwise), followed by `args`.
  std::vector<std::string> Args(const std::vector<std::string> &args, bool dedicated = true) const;
  // Environment with HOME pointing into the sandbox, or set to `home`
  // when given ("" leaves HOME out).
  std::vector<std::string> Env() const;
  std::vector<std::string> EnvWithHome(const std::string &home) const;

  // Runs to the end with `input` on standard input (closed afterwards).
  RunResult Run(const std::vector<std::string> &args, const std::string &input = "",
                int timeoutMs = 30000, bool dedicated = true) const;
  // Runs with exactly these arguments after the executable (no sandbox
  // arguments added) and this environment (default: Env()).
  RunResult RunRaw(const std::vector<std::string> &args, const std::string &input = "",
                   int timeoutMs = 30000, const std::vector<std::string> *env = nullptr) const;
  std::unique_ptr<EngineProcess> Start(const std::vector<std::string> &args,
                                       bool dedicated = true) const;

 private:
  TempDir dir_;
};

// Lines of text, split at line feeds.
std::vector<std::string> Lines(const std::string &text);
// Position of `needle` in `text` at or after `from`, or npos.
size_t Find(const std::string &text, const std::string &needle, size_t from = 0);
// Whether the run's console text (standard error) holds `text`.
inline bool Has(const RunResult &r, const std::string &text) {
  return r.err.find(text) != std::string::npos;
}

}  // namespace xorm_test
