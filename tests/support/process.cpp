/*
 * Holds the part of the program runner that is the same on each platform. StartImpl supplies a
 * started process whose reader threads feed a shared Capture through Append and Closed, while
 * RunningProgram waits, kills and searches that capture. An exit status is kept once known, and
 * the readers are collected after it, so output read after Wait is normally complete. RunProgram
 * strings the steps together: start, wait up to a limit, kill if late, then read.
 */
#include "support/process.h"

#include "support/process_impl.h"

namespace ombrel::test {

std::vector<std::string> BuiltPrograms() {
#ifdef OMBREL_LINK_GUI_EXE
  return {OMBREL_LINK_EXE, OMBREL_LINK_GUI_EXE};
#else
  return {OMBREL_LINK_EXE};
#endif
}

void Capture::Append(bool isErr, const char* data, std::size_t n) {
  {
    std::lock_guard lock(mu);
    (isErr ? err : out).append(data, n);
  }
  // Each chunk wakes the waiters, since it may complete the text that WaitForOutput is looking
  // for.
  cv.notify_all();
}

void Capture::Closed() {
  {
    std::lock_guard lock(mu);
    --open;
  }
  cv.notify_all();
}

bool Capture::WaitClosed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, limit, [&] { return open == 0; });
}

void RunningProgram::Impl::collectReaders() {
  // Empty after a failed start or an earlier collection, so the destructor can call this again
  // after Wait.
  if (readers.empty()) return;
  bool drained = capture->WaitClosed(killed ? std::chrono::seconds(3) : std::chrono::seconds(30));
  // Each thread is joined or detached before the vector is cleared, because destroying a joinable
  // std::thread terminates the test process.
  for (std::thread& t : readers) {
    if (drained) {
      t.join();
    } else {
      t.detach();  // it holds its own reference to the capture
    }
  }
  readers.clear();
}

RunningProgram::RunningProgram(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RunningProgram::~RunningProgram() {
  if (impl_->startError.empty() && !impl_->exitCode) {
    // Set before Wait, so that collectReaders uses the 3 s limit instead of 30 s.
    impl_->killed = true;
    impl_->kill();
    Wait();
  }
  impl_->collectReaders();
}

bool RunningProgram::Started() const { return impl_->startError.empty(); }

int RunningProgram::Wait() {
  if (!Started()) return -1;
  // The system is asked only until it gives a status: on POSIX a child can be collected once, and
  // a second waitpid would fail.
  if (!impl_->exitCode) {
    impl_->exitCode = impl_->waitExit(std::nullopt);
    impl_->collectReaders();
  }
  return *impl_->exitCode;
}

std::optional<int> RunningProgram::WaitFor(std::chrono::milliseconds timeout) {
  if (!Started()) return -1;
  if (!impl_->exitCode) {
    impl_->exitCode = impl_->waitExit(timeout);
    if (!impl_->exitCode) return std::nullopt;
    impl_->collectReaders();
  }
  return impl_->exitCode;
}

void RunningProgram::Kill() {
  // Nothing is sent once the exit status is known: on POSIX the pid is free by then and may belong
  // to another process.
  if (Started() && !impl_->exitCode) {
    impl_->killed = true;
    impl_->kill();
  }
}

bool RunningProgram::Interrupt() { return Started() && !impl_->exitCode && impl_->interrupt(); }

bool RunningProgram::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  Capture& c = *impl_->capture;
  std::unique_lock lock(c.mu);
  // The wait also ends when both readers are done, so the text is looked for once more to tell a
  // match from the end of output. Searching the whole output each time finds text that was split
  // over two chunks.
  return c.cv.wait_for(lock, timeout, [&] {
    return c.out.find(text) != std::string::npos || c.err.find(text) != std::string::npos || c.open == 0;
  }) && (c.out.find(text) != std::string::npos || c.err.find(text) != std::string::npos);
}

std::string RunningProgram::Out() const {
  std::lock_guard lock(impl_->capture->mu);
  return impl_->capture->out;
}

std::string RunningProgram::Err() const {
  if (!Started()) return impl_->startError;
  std::lock_guard lock(impl_->capture->mu);
  return impl_->capture->err;
}

std::unique_ptr<RunningProgram> StartProgram(const std::string& exe, const std::vector<std::string>& args,
                                             const EnvList& env, const std::string& workdir) {
  return std::make_unique<RunningProgram>(StartImpl(exe, args, env, workdir));
}

ProcessResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const EnvList& env,
                         std::chrono::milliseconds timeout, const std::string& workdir) {
  ProcessResult result;
  auto program = StartProgram(exe, args, env, workdir);
  if (!program->Started()) {
    result.err = program->Err();
    return result;
  }
  std::optional<int> code = program->WaitFor(timeout);
  if (!code) {
    result.timedOut = true;
    program->Kill();
    // Wait still has to collect the killed program and its last output. On POSIX the status is
    // then 128 + 9 = 137, unless the program ended by itself just before the kill.
    code = program->Wait();
  }
  result.exitCode = *code;
  result.out = program->Out();
  result.err = program->Err();
  return result;
}

}  // namespace ombrel::test
