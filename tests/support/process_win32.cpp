/*
 * Starts a program with CreateProcessW and captures its output through two pipes, one for each
 * stream. StartImpl turns paths, arguments and environment into the wide strings Windows takes,
 * creates the process, and hands each pipe's read end to a thread that runs readAll. Those threads
 * fill the shared Capture until the pipe ends, while WinImpl keeps the process handle for waiting
 * and killing. The write ends must be closed on this side before the readers can see an end.
 */
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <mutex>
#include <thread>

#include "support/process.h"
#include "support/process_impl.h"
#include "util/utf16.h"

namespace ombrel::test {
namespace {

// GetLastError is read before any other call can change it. When the system has no text for the
// code, the result holds just the number.
std::string lastErrorText(const char* what) {
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = std::string(what) + ": error " + std::to_string(code);
  if (text) {
    out += " " + ombrel::util::Narrow(text);
    LocalFree(text);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quoteArg(const std::wstring& a) {
  // An empty argument still needs its quotes, or it would vanish from the command line.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  for (auto it = a.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != a.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == a.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // Doubled backslashes plus one that escapes the quote: a\"b becomes "a\\\"b".
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

// Windows environment names ignore case, so an override of PATH must also replace an entry named
// Path.
bool sameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

// The current environment with the overrides applied, as a block for
// CreateProcessW (entries ended by NUL, the block by one more NUL).
std::wstring environmentBlock(const EnvList& env) {
  std::vector<std::pair<std::wstring, std::wstring>> overrides;
  for (const auto& [k, v] : env) overrides.emplace_back(ombrel::util::Widen(k), ombrel::util::Widen(NativePath(v)));
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) {
      std::wstring entry(p);
      // Entries such as "=C:=C:\x" keep the drive's folder; their name starts after the first '='.
      std::size_t eq = entry.find(L'=', 1);
      std::wstring name = entry.substr(0, eq);
      bool replaced = false;
      for (const auto& o : overrides) replaced = replaced || sameName(o.first, name);
      if (!replaced) block += entry + L'\0';
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [k, v] : overrides) block += k + L"=" + v + L'\0';
  block += L'\0';
  return block;
}

struct WinImpl final : RunningProgram::Impl {
  HANDLE process = nullptr;

  ~WinImpl() override {
    if (process) CloseHandle(process);
  }
  std::optional<int> waitExit(std::optional<std::chrono::milliseconds> timeout) override {
    DWORD ms = INFINITE;
    // A negative time-out becomes 0, a plain poll; the upper bound stays one below INFINITE, so a
    // very long time-out does not turn into an endless wait.
    if (timeout) ms = static_cast<DWORD>(std::clamp<std::int64_t>(timeout->count(), 0, INFINITE - 1));
    if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return -1;
    return static_cast<int>(code);
  }
  void kill() override { TerminateProcess(process, 1); }
  bool interrupt() override { return false; }  // Ctrl-C cannot be sent to a process without a shared console
};

// Owns the pipe's read end. ReadFile fails once every write end is closed, in this process, the
// child and whatever inherited one, and that ends the loop. Closed comes last, after all output
// has been appended.
void readAll(HANDLE pipe, bool isErr, std::shared_ptr<Capture> capture) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) capture->Append(isErr, buf, n);
  CloseHandle(pipe);
  capture->Closed();
}

// Programs are started one at a time, so no child inherits the pipe ends
// meant for another (inheritable handles go to every child started meanwhile).
std::mutex startMutex;

}  // namespace

std::string NativePath(const std::string& path) {
  // Only a leading slash marks a path: a/b and --dir=/a pass unchanged.
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string CurrentProgram() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return ombrel::util::Narrow(buf);
}

std::unique_ptr<RunningProgram::Impl> StartImpl(const std::string& exe, const std::vector<std::string>& args,
                                                const EnvList& env, const std::string& workdir) {
  auto impl = std::make_unique<WinImpl>();
  std::wstring app = ombrel::util::Widen(NativePath(exe));
  std::wstring commandLine = quoteArg(app);
  for (const std::string& a : args) commandLine += L" " + quoteArg(ombrel::util::Widen(NativePath(a)));
  std::wstring envBlock = environmentBlock(env);
  std::wstring dir = ombrel::util::Widen(NativePath(workdir));

  // Held until the function returns, so the inheritable write ends are closed again before another
  // start can begin.
  std::lock_guard lock(startMutex);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    impl->startError = lastErrorText("CreatePipe");
    return impl;
  }
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    impl->startError = lastErrorText("CreatePipe");
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return impl;
  }
  // CreatePipe made both ends inheritable; the child is to get only the write ends.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  // The program reads end of file at once instead of waiting on the test's own input.
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  BOOL ok = FALSE;
  // On a busy machine Wine now and then loses a new process before any of the
  // program has run, and CreateProcessW says "Internal error" (1359): the
  // start is tried again.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // CreateProcessW may write into the command line, hence the mutable data(). The environment
    // flag tells it the block is wide characters.
    ok = CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, envBlock.data(),
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    if (ok || GetLastError() != ERROR_INTERNAL_ERROR) break;
    std::fprintf(stderr, "CreateProcessW %s: internal error on attempt %d\n", exe.c_str(), attempt);
  }
  // Taken before the CloseHandle calls below, which could replace the last error.
  if (!ok) impl->startError = lastErrorText(("CreateProcessW " + exe).c_str());
  // With these open here, the readers would never see the pipes end, even after the program has
  // gone.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!ok) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    return impl;
  }
  CloseHandle(pi.hThread);
  impl->process = pi.hProcess;
  // Set before the threads start, since a reader may call Closed at once.
  impl->capture->open = 2;
  impl->readers.emplace_back(readAll, outRead, false, impl->capture);
  impl->readers.emplace_back(readAll, errRead, true, impl->capture);
  return impl;
}

ProcessResult RunOnTerminal(const std::string&, const std::vector<std::string>&, const EnvList&,
                            std::chrono::milliseconds) {
  ProcessResult result;
  result.err = "pseudo-terminals are a POSIX facility";
  return result;
}

}  // namespace ombrel::test
