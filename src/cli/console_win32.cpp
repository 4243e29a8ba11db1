#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <atomic>
#include <utility>

#include "cli/console.h"
#include "util/log.h"
#include "util/utf16.h"

namespace ombrel::cli {
namespace {

HANDLE quitEvent = nullptr;
bool handlerOn = false;          // onConsoleEvent is registered
std::function<void()> quitCall;  // onQuit's, set before its handler goes in
std::atomic<bool> quitCalled{false};

// Ctrl-C, Ctrl-Break, the console closing, logging off and shutting down.
bool isQuitRequest(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return true;
    default:
      return false;
  }
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  if (!isQuitRequest(type)) return FALSE;
  SetEvent(quitEvent);
  return TRUE;
}

BOOL WINAPI callQuit(DWORD type) {
  // A second request is left to the default handler, which ends the process.
  if (!isQuitRequest(type) || quitCalled.exchange(true)) return FALSE;
  quitCall();
  return TRUE;
}

using AttachConsoleFn = BOOL(WINAPI*)(DWORD);

// kernel32 from the system folder, never from beside the program.
AttachConsoleFn findAttachConsole() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring path = std::wstring(dir, n) + L"\\kernel32.dll";
  HMODULE kernel32 = LoadLibraryW(path.c_str());  // kept loaded for the life of the process
  if (!kernel32) return nullptr;
  return reinterpret_cast<AttachConsoleFn>(reinterpret_cast<void*>(GetProcAddress(kernel32, "AttachConsole")));
}

}  // namespace

void prepareStandardStreams() {
  // A GUI program may start without valid descriptors; _setmode then fails
  // harmlessly.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> processArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(ombrel::util::Narrow(wide[i]));
  LocalFree(wide);
  return out;
}

bool isTerminal(std::FILE* f) {
  if (!f) return false;
  int fd = _fileno(f);
  if (fd < 0) return false;
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0) return false;
  return (st.st_mode & _S_IFMT) == _S_IFCHR;
}

bool usableHandle(std::intptr_t handle) {
  return handle != 0 && handle != reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

bool hasUsableStandardOutput() {
  return usableHandle(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)));
}

attachOutcome attachToParentConsole() {
  AttachConsoleFn attach = findAttachConsole();
  if (!attach || !attach(ATTACH_PARENT_PROCESS)) return attachOutcome::NoParentConsole;
  std::FILE* out = _wfreopen(L"CONOUT$", L"w", stdout);
  if (!out) return attachOutcome::NoConsoleDevice;
  std::FILE* err = _wfreopen(L"CONOUT$", L"w", stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  if (err) _setmode(_fileno(stderr), _O_BINARY);
  // Code that asks for the standard handles gets the console too.
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
  if (err) SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
  ombrel::util::SetLogOutput(err ? stderr : stdout);
  // The shell has printed its prompt already; start on a fresh line below it.
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return attachOutcome::Attached;
}

void attachParentConsole() {
  if (hasUsableStandardOutput()) return;
  // A failure leaves the program without output, as a GUI program started
  // from the desktop is.
  (void)attachToParentConsole();
}

bool releaseOwnConsole() {
  DWORD processes[2];
  DWORD count = GetConsoleProcessList(processes, 2);  // the whole count, even when more than 2
  if (!consoleMadeForThisProcess(count)) return false;
  // The standard streams lead nowhere from here on.
  ombrel::util::SetLogOutput(nullptr);
  return FreeConsole() != 0;
}

void catchQuit() {
  // Manual reset: a request that comes before the wait stays signalled.
  if (!quitEvent) quitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (quitEvent && !handlerOn) handlerOn = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

void waitForQuit() {
  catchQuit();
  if (!quitEvent) {
    Sleep(INFINITE);
    return;
  }
  WaitForSingleObject(quitEvent, INFINITE);
  ResetEvent(quitEvent);  // the next wait waits for a new request
  if (handlerOn) SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  handlerOn = false;
}

void onQuit(std::function<void()> quit) {
  // The system calls the handler on a thread it starts for each event, so
  // no thread of ours waits meanwhile.
  quitCall = std::move(quit);
  SetConsoleCtrlHandler(callQuit, TRUE);
}

std::optional<std::string> readHiddenLine(const std::string& prompt) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  std::string line;
  if (in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::wstring typed;
    wchar_t c = 0;
    DWORD n = 0;
    bool got = false;
    while (ReadConsoleW(in, &c, 1, &n, nullptr) && n == 1) {
      got = true;
      if (c == L'\n') break;
      if (c != L'\r') typed += c;
    }
    SetConsoleMode(in, mode);
    std::fputs("\n", stderr);
    if (!got) return std::nullopt;
    return util::Narrow(typed);
  }
  bool got = false;
  for (int c = std::fgetc(stdin); c != EOF; c = std::fgetc(stdin)) {
    got = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  std::fputs("\n", stderr);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!got) return std::nullopt;
  return line;
}

}  // namespace ombrel::cli
