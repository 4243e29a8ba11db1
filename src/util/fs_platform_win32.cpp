// The file-system seam on Windows: wide Win32 calls, UTF-8 at the boundary.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "util/os_error.h"
#include "util/fs_platform.h"
#include "util/utf16.h"

namespace ombrel::util::fsys {

namespace {

std::error_code lastError() { return OsError(GetLastError()); }

}  // namespace

std::optional<std::string> DesktopDownloads() {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path);
  std::optional<std::string> result;
  if (SUCCEEDED(hr) && path != nullptr && path[0] != L'\0') result = util::Narrow(path);
  CoTaskMemFree(path);  // also when the call failed, as the shell asks
  return result;
}

std::optional<std::string> HomeFolder() {
  const wchar_t* v = _wgetenv(L"USERPROFILE");
  if (v == nullptr || v[0] == L'\0') return std::nullopt;
  return util::Narrow(v);
}

std::error_code MakeFolder(const std::string& path) {
  // Only the read-only attribute would follow from permission bits, and
  // 0755 does not set it.
  if (!CreateDirectoryW(util::Widen(path).c_str(), nullptr)) return lastError();
  return {};
}

std::error_code MakePrivateFolder(const std::string& path) { return MakeFolder(path); }

std::expected<std::FILE*, std::error_code> OpenLogFile(const std::string& path, std::uint64_t limit) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction at the path
  // itself, never what it points to, and OPEN_ALWAYS then finds it there
  // rather than creating a file through it; the attributes tell.
  HANDLE h =
      CreateFileW(util::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError());
  auto fail = [h](std::error_code ec) {
    CloseHandle(h);
    return std::unexpected(ec);
  };
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return fail(lastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(std::make_error_code(std::errc::invalid_argument));
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return fail(lastError());
  }
  // Handles are not inherited unless asked for; _O_APPEND writes every
  // line at the end, also after another copy has appended.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_WRONLY | _O_BINARY);
  if (fd < 0) return fail(std::make_error_code(std::errc::too_many_files_open));
  std::FILE* f = _fdopen(fd, "ab");
  if (f == nullptr) {
    _close(fd);  // closes the handle too
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  return f;
}

namespace {

// Writes all bytes at the file's position.
std::error_code writeAll(HANDLE h, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr)) return lastError();
    done += wrote;
  }
  return {};
}

// Flushes the file to the disk and closes it: the file reaches the disk
// before it is given its final name.
std::error_code flushAndClose(HANDLE h) {
  if (!FlushFileBuffers(h)) {
    std::error_code ec = lastError();
    CloseHandle(h);
    return ec;
  }
  if (!CloseHandle(h)) return lastError();
  return {};
}

// Creates or opens `path` for writing as `disposition` says, writes all
// bytes and flushes them to the disk.
std::error_code writeOpened(const std::string& path, DWORD disposition, DWORD flags,
                            std::span<const std::uint8_t> bytes) {
  HANDLE h = CreateFileW(util::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  if (std::error_code ec = writeAll(h, bytes)) {
    CloseHandle(h);
    return ec;
  }
  return flushAndClose(h);
}

}  // namespace

std::error_code WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  return writeOpened(path, CREATE_ALWAYS, 0, bytes);
}

std::error_code WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // CREATE_NEW fails on anything at the name, a link or junction included;
  // FILE_FLAG_OPEN_REPARSE_POINT keeps even that check from looking through one.
  return writeOpened(path, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, bytes);
}

std::expected<bool, std::error_code> MoveNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything is there.
  if (MoveFileExW(util::Widen(from).c_str(), util::Widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return std::unexpected(OsError(err));
}

std::error_code ClearPath(const std::string& path) {
  std::wstring w = util::Widen(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return OsError(err);
  }
  // A folder, or a link or junction to one: RemoveDirectoryW takes only an
  // empty folder, and of a link only the link.
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(w.c_str())) return lastError();
    return {};
  }
  // A read-only leftover cannot be deleted as it is. The attribute is changed
  // only on a file proper, never through a link.
  if ((attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    (void)SetFileAttributesW(w.c_str(),
                             attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));  // a failure shows in the delete
  }
  if (!DeleteFileW(w.c_str())) return lastError();
  return {};
}

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
  // The attributes of the name itself: a link reports its own, with the
  // reparse-point flag, and is not looked through.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(util::Widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::error_code RemoveFile(const std::string& path) {
  if (!DeleteFileW(util::Widen(path).c_str())) return lastError();
  return {};
}

std::expected<GrowingFile, std::error_code> GrowingFile::Create(const std::string& path) {
  // As WriteNewFile: CREATE_NEW fails on anything at the name, a link included.
  HANDLE h = CreateFileW(util::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastError());
  return GrowingFile(reinterpret_cast<std::intptr_t>(h));
}

GrowingFile::~GrowingFile() {
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void GrowingFile::Reserve(std::uint64_t size) {
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  // A file system that cannot do it allocates as the bytes come.
  (void)SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileAllocationInfo, &info, sizeof info);
}

std::error_code GrowingFile::Append(std::span<const std::uint8_t> bytes) {
  if (std::error_code ec = writeAll(reinterpret_cast<HANDLE>(handle_), bytes)) return ec;
  size_ += bytes.size();
  return {};
}

std::error_code GrowingFile::CutTo(std::uint64_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return lastError();
  size_ = size;
  return {};
}

std::error_code GrowingFile::Finish() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  handle_ = kClosed;
  return flushAndClose(h);
}

}  // namespace ombrel::util::fsys
