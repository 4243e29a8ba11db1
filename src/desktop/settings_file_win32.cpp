#include <windows.h>

#include "desktop/settings_file.h"
#include "util/os_error.h"
#include "util/text.h"
#include "util/utf16.h"

namespace ombrel::desktop {

namespace {

// How long a replace waits for a program that has the file open for a
// moment (a reader, an indexer, a virus scanner) without letting it be
// replaced.
constexpr int kReplaceTries = 50;
constexpr DWORD kReplacePauseMs = 10;

}  // namespace

std::expected<std::optional<std::string>, std::string> readOwnFile(const std::string& path, std::uintmax_t limit) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, never what
  // it points to; FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened, to be
  // told apart. FILE_SHARE_DELETE: a writer may replace the file meanwhile.
  HANDLE h =
      CreateFileW(util::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return std::unexpected(util::OsErrorText(err));
  }
  std::string text;
  std::optional<std::string> failed;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    failed = util::OsErrorText(GetLastError());
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    failed = "it is a link, which is never followed";
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    failed = "it is not a file";
  } else if ((static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) > limit) {
    failed = "it is far too large to be a settings file";
  } else {
    char buf[4096];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
        failed = util::OsErrorText(GetLastError());
        break;
      }
      if (n == 0) break;
      text.append(buf, n);
      if (text.size() > limit) {
        failed = "it is far too large to be a settings file";  // it grew while being read
        break;
      }
    }
  }
  CloseHandle(h);
  if (failed) return std::unexpected(*failed);
  return std::optional<std::string>(std::move(text));
}

std::error_code replaceWith(const std::string& from, const std::string& to) {
  const std::wstring source = util::Widen(from), target = util::Widen(to);
  DWORD err = ERROR_SUCCESS;
  for (int i = 0; i < kReplaceTries; ++i) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    err = GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) break;
    Sleep(kReplacePauseMs);
  }
  return util::OsError(err);
}

unsigned long processNumber() { return GetCurrentProcessId(); }

settingsLock::settingsLock(const std::string& path, turn kind) {
  const bool writer = kind == turn::Write;
  // FILE_FLAG_OPEN_REPARSE_POINT: a link at the name is opened itself, so
  // nothing is ever made where it points.
  HANDLE h = CreateFileW(
      util::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, writer ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (!writer && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)) return;
    failed_ = util::Sprintf("the lock file %s could not be opened (%s)", path.c_str(), util::OsErrorText(err).c_str());
    return;
  }
  // The first byte; waits for the holders of turns that exclude this one.
  OVERLAPPED at{};
  if (!LockFileEx(h, writer ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at)) {
    failed_ = util::Sprintf("the lock file %s could not be locked (%s)", path.c_str(),
                            util::OsErrorText(GetLastError()).c_str());
    CloseHandle(h);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
}

settingsLock::~settingsLock() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  (void)UnlockFileEx(h, 0, 1, 0, &at);  // closing the handle lets go too
  CloseHandle(h);
}

}  // namespace ombrel::desktop
