#include "link/folder.h"

#include "util/fs_platform.h"
#include "util/text.h"

namespace ombrel::link {

namespace {

std::function<void(const std::string&, const std::string&)>& saveHook() {
  static std::function<void(const std::string&, const std::string&)> hook;
  return hook;
}

// A target that keeps being taken between the free-name choice and the move
// would be another program racing us; after this many rounds we give up.
constexpr int kMoveRounds = 1000;

}  // namespace

std::string DownloadsDir() {
  if (auto d = util::fsys::DesktopDownloads()) return *d;
  if (auto home = util::fsys::HomeFolder()) return util::JoinPath(*home, "Downloads");
  return "Downloads";
}

std::string StandardFolder() { return util::JoinPath(DownloadsDir(), "MyChron"); }

std::error_code SessionFolder::Create() const { return util::CreateFolders(Path, util::FolderAccess::Everyone); }

std::string SessionFolder::freePath(std::string_view name) const {
  std::string candidate = util::JoinPath(Path, name);
  std::size_t dot = name.rfind('.');
  std::string_view stem = name, ext;
  if (dot != std::string_view::npos && name.find_first_of("/\\", dot) == std::string_view::npos) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (long long counter = 2; util::Exists(candidate); ++counter) {
    std::string next = util::Sprintf("%s (%lld)%s", std::string(stem).c_str(), counter, std::string(ext).c_str());
    candidate = util::JoinPath(Path, next);
  }
  return candidate;
}

std::expected<std::string, std::error_code> SessionFolder::Save(std::span<const std::uint8_t> bytes,
                                                                std::string_view name) const {
  std::string target = freePath(name);
  std::string part = target + ".part";
  if (std::error_code ec = util::fsys::WriteFreshPart(part, bytes)) return std::unexpected(ec);
  if (saveHook()) saveHook()(part, target);
  // The move refuses to replace: a file that appeared at the target since
  // the name was chosen keeps its content, and the session takes the next
  // free name instead.
  for (int round = 0; round < kMoveRounds; ++round) {
    auto moved = util::fsys::MoveNoReplace(part, target);
    if (!moved) {
      (void)util::fsys::RemoveFile(part);
      return std::unexpected(moved.error());
    }
    if (*moved) return target;
    target = freePath(name);
  }
  (void)util::fsys::RemoveFile(part);
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::optional<std::string> SessionFolder::Existing(const SessionInfo& s) const {
  if (!s.Bytes) return std::nullopt;
  std::string path = util::JoinPath(Path, s.Name);
  // Only a file proper counts: a link is not followed, whatever it points to.
  std::optional<std::uint64_t> size = util::fsys::RegularFileSize(path);
  if (!size || *s.Bytes < 0 || *size != static_cast<std::uint64_t>(*s.Bytes)) return std::nullopt;
  return path;
}

void SetSaveHook(std::function<void(const std::string& part, const std::string& target)> hook) {
  saveHook() = std::move(hook);
}

}  // namespace ombrel::link
