/*
 * Runs the engine as a child process inside a throwaway directory tree and collects its output and
 * exit state. EngineSandbox prepares the files, arguments and environment, then creates an
 * EngineProcess, which forks with three pipes. Output is taken in by Pump alone, which appends to
 * the stored result; WaitForText, Console and Finish all drive it, so text read by one remains
 * visible to the others. Finish reaps the child and marks it ended, and the destructor kills a
 * child that was not finished. Arguments must be built before the environment, because opening the
 * test display may change the variables passed on.
 */
#include "support/engine_runner.h"
#include "support/test_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/ui_abi.h"
#include "support/bytecode_asm.h"

namespace xorm_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and templ holds the
  // real name afterwards.
  std::string templ = (fs::temp_directory_path() / "xorm-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner's rights back first, so a test that made the directory read-only does not
  // block its removal. The error_code overloads report failures without throwing, which a
  // destructor must not do.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempDir::Write(const std::string &relative, const std::string &content) const {
  fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A file that is missing or cannot be opened reads as an empty string; use Exists to tell the two
// apart.
std::string TempDir::Read(const std::string &relative) const {
  std::ifstream in(fs::path(path_) / relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::Exists(const std::string &relative) const {
  return fs::exists(fs::path(path_) / relative);
}

// The pointers borrow from args and env, which must stay unchanged until execve. No PATH search
// takes place, so args[0] has to be a path to the program.
void ExecProgram(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  std::vector<char *> argv, envp;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // A later entry of a name overrides an earlier one, so a test can name
  // another audio driver than the sandbox's dummy.
  for (size_t i = 0; i < env.size(); i++) {
    const std::string &e = env[i];
    // The key keeps its '=', so "HOME=" does not match a later "HOMEDIR=x". Entries need an '=':
    // without one the key is empty and matches whatever entry follows.
    std::string key = e.substr(0, e.find('=') + 1);
    bool overridden = false;
    for (size_t j = i + 1; j < env.size() && !overridden; j++)
      overridden = env[j].compare(0, key.size(), key) == 0;
    if (!overridden) envp.push_back(const_cast<char *>(e.c_str()));
  }
  envp.push_back(nullptr);
  execve(argv[0], argv.data(), envp.data());
  // _exit skips the exit handlers and stream flushing inherited from the test process, which would
  // otherwise run a second time in the child.
  _exit(127);
}

EngineProcess::EngineProcess(const std::vector<std::string> &args,
                             const std::vector<std::string> &env, const std::string &input,
                             bool closeInput) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // The child keeps only descriptors 0 to 2. If it still held the write end of its own input
    // pipe, it would never see the end of input.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    ExecProgram(args, env);
  }
  // The parent drops the child's ends: with a write end still open here, reading the outputs would
  // never report their end.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  // Writing to a child that has already exited then fails with an error, which ends the loop in
  // WriteInput, instead of killing the test process. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) WriteInput(input);
  if (closeInput) CloseInput();
}

EngineProcess::~EngineProcess() {
  // After Finish the child is reaped and its pid may belong to another process, so it must not be
  // signalled again.
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void EngineProcess::WriteInput(const std::string &text) {
  size_t done = 0;
  while (in_ >= 0 && done < text.size()) {
    ssize_t n = write(in_, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
}

void EngineProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  // The -1 turns later calls of WriteInput and CloseInput into no-ops and keeps the destructor
  // from closing the descriptor twice.
  in_ = -1;
}

void EngineProcess::Signal(int sig) { kill(pid_, sig); }

const std::string &EngineProcess::Console() {
  // Pump also returns true when nothing was waiting, so the extra poll decides when to stop.
  // Without it the loop would spin until the process closed its outputs.
  while (Pump(0)) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, 0) <= 0) break;
  }
  return result_.err;
}

// Reads what is available within the time-out; false once both outputs ended.
bool EngineProcess::Pump(int timeoutMs) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int open = (out_ >= 0) + (err_ >= 0);
  if (!open) return false;
  // A time-out is no end: true only means that an output is still open. poll skips the negative
  // descriptor of an output that has closed.
  if (poll(fds, 2, timeoutMs) <= 0) return true;
  std::string *targets[2] = {&result_.out, &result_.err};
  int *fdsOwned[2] = {&out_, &err_};
  for (int i = 0; i < 2; i++) {
    // A hang-up counts as readable too, because text may remain in the pipe. Once that is drained,
    // read returns 0 and the descriptor is closed.
    if (*fdsOwned[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[65536];
    ssize_t n = read(*fdsOwned[i], buf, sizeof(buf));
    if (n > 0) {
      targets[i]->append(buf, (size_t)n);
    } else {
      close(*fdsOwned[i]);
      *fdsOwned[i] = -1;
    }
  }
  return true;
}

bool EngineProcess::WaitForText(const std::string &text, int timeoutMs, int count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Counts over all output since the start, so a text seen by an earlier wait counts again.
  // Searching the whole buffer also finds text split between two reads. Matches may overlap: "aa"
  // occurs twice in "aaa".
  auto seen = [&](const std::string &output) {
    int n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
      n++;
    return n >= count;
  };
  while (!seen(result_.out) && !seen(result_.err)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || !Pump((int)left)) return false;
  }
  return true;
}

RunResult EngineProcess::Finish(int timeoutMs) {
  // The deadline is fixed once, so steady output cannot extend the wait; each Pump gets only the
  // time left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      result_.timedOut = true;
      kill(pid_, SIGKILL);
      break;
    }
    if (!Pump((int)left)) break;
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  // Collects what a killed process left in its pipes. After a normal end both outputs are closed
  // already and the loop stops at once.
  while (Pump(0)) {
  }
  ended_ = true;
  if (WIFEXITED(status)) result_.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return result_;
}

EngineSandbox::EngineSandbox() {
  fs::create_directories(home());
  WriteBase("rodave3/default.cfg", "// test defaults\n");
  // A client start needs an interface module: one that answers its version
  // and nothing else.
  WriteBase("rodave3/vm/ui.ovm", SilentBytecodeModule(UI_API_VERSION));
}

void EngineSandbox::WriteBase(const std::string &relative, const std::string &content) const {
  dir_.Write("base/" + relative, content);
}

void EngineSandbox::WriteHome(const std::string &relative, const std::string &content) const {
  dir_.Write("home/.ov3a/" + relative, content);
}

namespace {

// Whether a raw command line sets dedicated to 1 or 2.
bool RunsDedicated(const std::vector<std::string> &args) {
  // Looks at neighbouring pairs: in "+set dedicated 1" the match comes at index 1. The bound i + 1
  // also keeps an empty list from being read.
  for (size_t i = 0; i + 1 < args.size(); i++)
    if (args[i] == "dedicated" && (args[i + 1] == "1" || args[i + 1] == "2")) return true;
  return false;
}

}  // namespace

std::vector<std::string> EngineSandbox::Args(const std::vector<std::string> &args,
                                             bool dedicated) const {
  std::vector<std::string> all = {XORM_EXECUTABLE, "+set",        "fs_basepath", base(),
                                  "+set",          "fs_homepath", userData()};
  // Engines started side by side bind loopback on ports the system picks,
  // so that they never contend for the default port.
  all.insert(all.end(), {"+set", "net_ip", "127.0.0.1", "+set", "net_port", "0", "+set", "net_ip6",
                         "::1", "+set", "net_port6", "0"});
  if (dedicated) all.insert(all.end(), {"+set", "dedicated", "1"});
  // A client opens a real window: a small one, so software frames stay cheap.
  if (!dedicated) EnsureTestDisplay();
  if (!dedicated)
    all.insert(all.end(), {"+set", "r_mode", "-1", "+set", "r_customWidth", "320", "+set",
                           "r_customHeight", "240", "+set", "r_fullscreen", "0"});
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

std::vector<std::string> EngineSandbox::Env() const { return EnvWithHome(home()); }

// The environment is built from nothing rather than inherited, so settings of the machine do not
// reach the engine, apart from the names listed below that are set.
std::vector<std::string> EngineSandbox::EnvWithHome(const std::string &homeDir) const {
  // A client opens the audio device: never the machine's own.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "SDL_AUDIODRIVER=dummy"};
  if (!homeDir.empty()) env.push_back("HOME=" + homeDir);
  for (const char *keep :
       {"ASAN_OPTIONS", "UBSAN_OPTIONS", "DISPLAY", "XDG_RUNTIME_DIR", "LP_NUM_THREADS"}) {
    if (const char *value = getenv(keep)) env.push_back(std::string(keep) + "=" + value);
  }
  return env;
}

RunResult EngineSandbox::Run(const std::vector<std::string> &args, const std::string &input,
                             int timeoutMs, bool dedicated) const {
  std::vector<std::string> all = Args(args, dedicated);  // before Env: it may set the display
  EngineProcess p(all, Env(), input, true);
  return p.Finish(timeoutMs);
}

RunResult EngineSandbox::RunRaw(const std::vector<std::string> &args, const std::string &input,
                                int timeoutMs, const std::vector<std::string> *env) const {
  std::vector<std::string> all = {XORM_EXECUTABLE};
  all.insert(all.end(), args.begin(), args.end());
  if (!RunsDedicated(args)) EnsureTestDisplay();  // a client opens a window
  // Input is closed after writing, so an engine that reads it meets its end. Start leaves it open
  // instead, for later WriteInput calls.
  EngineProcess p(all, env ? *env : Env(), input, true);
  return p.Finish(timeoutMs);
}

std::unique_ptr<EngineProcess> EngineSandbox::Start(const std::vector<std::string> &args,
                                                    bool dedicated) const {
  std::vector<std::string> all = Args(args, dedicated);  // before Env: it may set the display
  return std::make_unique<EngineProcess>(all, Env(), "", false);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  // A final line feed adds no empty line: "a\n" gives one line, "a\n\nb" gives three, and empty
  // text gives none.
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

size_t Find(const std::string &text, const std::string &needle, size_t from) {
  return text.find(needle, from);
}

}  // namespace xorm_test
