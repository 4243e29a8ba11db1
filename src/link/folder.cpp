#include "link/folder.h"

#include <filesystem>
#include <vector>

#include "link/fs_platform.h"
#include "link/text.h"

namespace ombrel::link {

namespace fs = std::filesystem;

namespace {

fs::path toPath(std::string_view s) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string fromPath(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::function<void(const std::string&, const std::string&)>& saveHook() {
  static std::function<void(const std::string&, const std::string&)> hook;
  return hook;
}

// A target that keeps being taken between the free-name choice and the move
// would be another program racing us; after this many rounds we give up.
constexpr int kMoveRounds = 1000;

}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return fromPath(toPath(name).lexically_normal());
  return fromPath((toPath(dir) / toPath(name)).lexically_normal());
}

bool exists(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(toPath(path), ec);
  if (ec) return false;
  return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

std::string DownloadsDir() {
  if (auto d = fsys::desktopDownloads()) return *d;
  if (auto home = fsys::homeFolder()) return joinPath(*home, "Downloads");
  return "Downloads";
}

std::string StandardFolder() { return joinPath(DownloadsDir(), "MyChron"); }

std::error_code SessionFolder::Create() const { return CreateFolders(Path, FolderAccess::Everyone); }

std::error_code CreateFolders(const std::string& path, FolderAccess access) {
  fs::path p = toPath(path).lexically_normal();
  if (p.empty()) return {};  // the current folder is there already
  // The folders to make, deepest first.
  std::vector<fs::path> missing;
  for (fs::path cur = p; !cur.empty();) {
    std::error_code ec;
    fs::file_status st = fs::status(cur, ec);
    if (fs::is_directory(st)) break;
    if (fs::exists(st)) return std::make_error_code(std::errc::not_a_directory);
    if (!cur.has_relative_path()) break;  // a root or a drive that is not there
    if (cur.has_filename()) missing.push_back(cur);
    fs::path parent = cur.parent_path();
    if (parent == cur) break;
    cur = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code ec =
        access == FolderAccess::Owner ? fsys::makePrivateFolder(fromPath(*it)) : fsys::makeFolder(fromPath(*it));
    if (ec) {
      std::error_code statErr;
      if (fs::is_directory(*it, statErr)) continue;  // made by someone else meanwhile
      return ec;
    }
  }
  return {};
}

std::string SessionFolder::freePath(std::string_view name) const {
  std::string candidate = joinPath(Path, name);
  std::size_t dot = name.rfind('.');
  std::string_view stem = name, ext;
  if (dot != std::string_view::npos && name.find_first_of("/\\", dot) == std::string_view::npos) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (long long counter = 2; exists(candidate); ++counter) {
    std::string next = Sprintf("%s (%lld)%s", std::string(stem).c_str(), counter, std::string(ext).c_str());
    candidate = joinPath(Path, next);
  }
  return candidate;
}

std::expected<std::string, std::error_code> SessionFolder::Save(std::span<const std::uint8_t> bytes,
                                                                std::string_view name) const {
  std::string target = freePath(name);
  std::string part = target + ".part";
  if (std::error_code ec = fsys::writeFreshPart(part, bytes)) return std::unexpected(ec);
  if (saveHook()) saveHook()(part, target);
  // The move refuses to replace: a file that appeared at the target since
  // the name was chosen keeps its content, and the session takes the next
  // free name instead.
  for (int round = 0; round < kMoveRounds; ++round) {
    auto moved = fsys::moveNoReplace(part, target);
    if (!moved) {
      (void)fsys::removeFile(part);
      return std::unexpected(moved.error());
    }
    if (*moved) return target;
    target = freePath(name);
  }
  (void)fsys::removeFile(part);
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::optional<std::string> SessionFolder::Existing(const SessionInfo& s) const {
  if (!s.Bytes) return std::nullopt;
  std::string path = joinPath(Path, s.Name);
  // Only a file proper counts: a link is not followed, whatever it points to.
  std::optional<std::uint64_t> size = fsys::regularFileSize(path);
  if (!size || *s.Bytes < 0 || *size != static_cast<std::uint64_t>(*s.Bytes)) return std::nullopt;
  return path;
}

void SetSaveHook(std::function<void(const std::string& part, const std::string& target)> hook) {
  saveHook() = std::move(hook);
}

}  // namespace ombrel::link
