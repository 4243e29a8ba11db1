// Runs built programs for end-to-end tests: arguments, extra environment,
// captured standard output and error, a time-out, and a handle for programs
// that run until they are stopped (serve, the headless mode).
//
// Under Wine (the Windows build's tests) Unix paths ("/...") in the program
// path, the arguments, the environment values and the working folder are
// turned into "Z:\..." paths first.
//
// Thread safety: each RunningProgram is used by one thread at a time, except
// that Out, Err and WaitForOutput may be called while another thread waits.
// Starting programs from several threads at once is safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::test {

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct ProcessResult {
  // The exit status; 128 plus the signal number when a POSIX program was
  // ended by a signal; -1 when it could not be started (then err says why).
  int exitCode = -1;
  std::string out, err;
  bool timedOut = false;  // it was killed after the time-out
};

// Runs the program to its end (or kills it after `timeout`).
ProcessResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const EnvList& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60), const std::string& workdir = "");

// Runs the program with its standard output and error on a pseudo-terminal,
// as in a terminal window, to its end (or kills it after `timeout`). `out`
// holds everything written to the terminal, both streams as they came, with
// the terminal's line ends (CR LF); `err` is empty. POSIX only: on Windows
// nothing runs, exitCode is -1 and err says so.
ProcessResult RunOnTerminal(const std::string& exe, const std::vector<std::string>& args, const EnvList& env = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));

class RunningProgram {
 public:
  struct Impl;
  explicit RunningProgram(std::unique_ptr<Impl> impl);
  ~RunningProgram();  // kills the program if it still runs
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Waits for the program to end; its exit status as in ProcessResult.
  int Wait();
  // As Wait, giving up after `timeout`: nullopt when it still runs.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  // Ends it at once (SIGKILL / TerminateProcess).
  void Kill();
  // Asks it to stop as Ctrl-C would (SIGINT). Returns false where that cannot
  // be done from outside (Windows); then use Kill.
  bool Interrupt();
  // True once `text` has appeared in standard output or error (false after
  // `timeout` or when the program ended without printing it).
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
  // What the program has written so far.
  std::string Out() const;
  std::string Err() const;
  // False when the start failed; Err() then says why.
  bool Started() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts the program and returns at once.
std::unique_ptr<RunningProgram> StartProgram(const std::string& exe, const std::vector<std::string>& args,
                                             const EnvList& env = {}, const std::string& workdir = "");

// The programs built from the entry point: the console and the GUI edition
// on Windows, the one program elsewhere.
std::vector<std::string> BuiltPrograms();

// The path as the program under test sees it: "/a/b" becomes "Z:\a\b" in the
// Windows build, unchanged on Linux.
std::string NativePath(const std::string& path);

// The path of the running test program itself (for tests of this runner).
std::string CurrentProgram();

}  // namespace ombrel::test
