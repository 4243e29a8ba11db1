#include "link/folder.h"

#include "util/fs_platform.h"
#include "util/same_content.h"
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

// The candidates for a session's file: the name itself, then "stem (2)ext",
// "stem (3)ext", ... (the extension from the last dot, unless a separator
// follows it).
class candidates {
 public:
  candidates(std::string_view folder, std::string_view name) : folder_(folder), name_(name) {
    std::size_t dot = name.rfind('.');
    stem_ = name;
    if (dot != std::string_view::npos && name.find_first_of("/\\", dot) == std::string_view::npos) {
      stem_ = name.substr(0, dot);
      ext_ = name.substr(dot);
    }
  }
  std::string first() const { return util::JoinPath(folder_, name_); }
  // The candidate with this counter (2 and up).
  std::string numbered(long long counter) const {
    return util::JoinPath(folder_,
                          util::Sprintf("%s (%lld)%s", std::string(stem_).c_str(), counter, std::string(ext_).c_str()));
  }

 private:
  std::string_view folder_, name_, stem_, ext_;
};

class saveErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "session folder"; }
  std::string message(int code) const override {
    switch (static_cast<SaveErrc>(code)) {
      case SaveErrc::FolderInTheWay:
        return "a folder of that name is in the way; move or rename it, then save again";
      case SaveErrc::OtherInTheWay:
        return "something of that name that is not a file (a link, say) is in the way; move or rename it, then "
               "save again";
    }
    return "the session folder refused the file";
  }
};

}  // namespace

const std::error_category& SaveErrorCategory() {
  static const saveErrorCategory category;
  return category;
}

std::error_code make_error_code(SaveErrc e) { return {static_cast<int>(e), SaveErrorCategory()}; }

std::string DownloadsDir() {
  if (auto d = util::fsys::DesktopDownloads()) return *d;
  if (auto home = util::fsys::HomeFolder()) return util::JoinPath(*home, "Downloads");
  return "Downloads";
}

std::string StandardFolder() { return util::JoinPath(DownloadsDir(), "MyChron"); }

std::error_code SessionFolder::Create() const { return util::CreateFolders(Path, util::FolderAccess::Everyone); }

std::string SessionFolder::freePath(std::string_view name) const {
  const candidates names(Path, name);
  std::string candidate = names.first();
  for (long long counter = 2; util::Exists(candidate); ++counter) candidate = names.numbered(counter);
  return candidate;
}

std::expected<StoredSession, std::error_code> SessionFolder::place(const std::string& part,
                                                                   std::string_view name) const {
  const candidates names(Path, name);
  std::string candidate = names.first();
  // Not a file at the name itself: every save would otherwise add a copy
  // beside it and never find the session saved.
  switch (util::EntryAt(candidate)) {
    case util::EntryKind::Folder:
      return std::unexpected(make_error_code(SaveErrc::FolderInTheWay));
    case util::EntryKind::Other:
      return std::unexpected(make_error_code(SaveErrc::OtherInTheWay));
    case util::EntryKind::None:
    case util::EntryKind::File:
      break;
  }
  // The same walk as freePath, looking into each file on the way: the
  // session may be saved already under its name or one of its copies.
  for (long long counter = 2;; ++counter) {
    switch (util::EntryAt(candidate)) {
      case util::EntryKind::None:
        return StoredSession{.Path = candidate};
      case util::EntryKind::File:
        if (util::SameContent(part, candidate)) return StoredSession{.Path = candidate, .AlreadySaved = true};
        break;
      case util::EntryKind::Folder:
      case util::EntryKind::Other:
        break;  // a copy's name that is taken by something else
    }
    candidate = names.numbered(counter);
  }
}

std::expected<StoredSession, std::error_code> SessionFolder::Save(std::span<const std::uint8_t> bytes,
                                                                  std::string_view name) const {
  // The ".part" file is named after the first free name. The comparison
  // reads the finished file, so it works the same for a file that was
  // written piece by piece as it arrived.
  std::string part = freePath(name) + ".part";
  if (std::error_code ec = util::fsys::WriteFreshPart(part, bytes)) return std::unexpected(ec);
  // Best effort: after a failure, that failure is the one to report.
  auto dropPart = [&part] { (void)util::fsys::RemoveFile(part); };
  // The move refuses to replace: a file that appeared at the target since
  // it was chosen keeps its content, and the walk runs again (that file may
  // be this very session, saved by someone else meanwhile).
  for (int round = 0; round < kMoveRounds; ++round) {
    auto placed = place(part, name);
    if (!placed) {
      dropPart();
      return std::unexpected(placed.error());
    }
    if (placed->AlreadySaved) {
      dropPart();
      return placed;
    }
    if (round == 0 && saveHook()) saveHook()(part, placed->Path);
    auto moved = util::fsys::MoveNoReplace(part, placed->Path);
    if (!moved) {
      dropPart();
      return std::unexpected(moved.error());
    }
    if (*moved) return placed;
  }
  dropPart();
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
