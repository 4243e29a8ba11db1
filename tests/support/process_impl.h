// Shared parts of the program runner: the captured output that the reader
// threads fill, and how a finished program's readers are collected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace ombrel::test {

// Filled by the reader threads; shared with them so that a reader left
// behind (a grandchild still holding the pipe) never touches freed memory.
struct Capture {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::string out, err;  // guarded by mu
  int open = 0;          // readers still running; set before they start, then guarded by mu

  void Append(bool isErr, const char* data, std::size_t n);
  void Closed();
  // Waits until both readers have ended, at most `limit`.
  bool WaitClosed(std::chrono::milliseconds limit);
};

// The platform part: one started process.
struct RunningProgram::Impl {
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  std::vector<std::thread> readers;
  std::string startError;  // non-empty when the start failed
  std::optional<int> exitCode;
  bool killed = false;  // ended by Kill, not by itself

  virtual ~Impl() = default;
  // Waits up to `timeout` (nullopt: for ever) for the process to end.
  virtual std::optional<int> waitExit(std::optional<std::chrono::milliseconds> timeout) = 0;
  virtual void kill() = 0;
  virtual bool interrupt() = 0;

  // After the process ended: lets the readers drain the pipes, then joins
  // them (or leaves them behind if a grandchild keeps a pipe open). A
  // program that ended by itself gets a generous while: on a busy machine
  // (Wine's server most of all) its last output and the pipe's end can take
  // seconds to come through, and a test reads all of that output.
  void collectReaders();
};

std::unique_ptr<RunningProgram::Impl> StartImpl(const std::string& exe, const std::vector<std::string>& args,
                                                const EnvList& env, const std::string& workdir);

}  // namespace ombrel::test
