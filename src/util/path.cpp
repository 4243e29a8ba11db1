/*
 * Path work on UTF-8 strings: each call converts its text to a filesystem path, works on that, and
 * converts back where a string is returned. Joining and cleaning are purely lexical, the queries
 * look at the entry itself without following links, and folder creation first walks up to find
 * what is missing, then makes it from the top down.
 */
#include "util/path.h"

#include <filesystem>
#include <vector>

#include "util/fs_platform.h"

namespace ombrel::util {

namespace fs = std::filesystem;

namespace {

fs::path toPath(std::string_view s) {
  // Going through char8_t makes the bytes count as UTF-8 on every platform; a plain char string
  // would be read in the native narrow encoding.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string fromPath(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return fromPath(toPath(name).lexically_normal());
  // An absolute `name` replaces `dir`, and ".." is resolved without looking at the disk: "a/b" and
  // "../c" give "a/c".
  return fromPath((toPath(dir) / toPath(name)).lexically_normal());
}

bool Exists(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(toPath(path), ec);
  if (ec) return false;
  return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

EntryKind EntryAt(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(toPath(path), ec);
  if (ec) return EntryKind::None;
  switch (st.type()) {
    case fs::file_type::not_found:
    case fs::file_type::none:
      return EntryKind::None;
    case fs::file_type::regular:
      return EntryKind::File;
    case fs::file_type::directory:
      return EntryKind::Folder;
    default:
      return EntryKind::Other;
  }
}

std::error_code CreateFolders(const std::string& path, FolderAccess access) {
  fs::path p = toPath(path).lexically_normal();
  if (p.empty()) return {};  // the current folder is there already
  // The folders to make, deepest first.
  std::vector<fs::path> missing;
  for (fs::path cur = p; !cur.empty();) {
    std::error_code ec;
    // Unlike the queries above, this follows links, so a link to a folder counts as a folder.
    fs::file_status st = fs::status(cur, ec);
    if (fs::is_directory(st)) break;
    if (fs::exists(st)) return std::make_error_code(std::errc::not_a_directory);
    if (!cur.has_relative_path()) break;  // a root or a drive that is not there
    // A trailing separator leaves an empty last part: "a/b/" is skipped here and its parent "a/b"
    // is queued, so no folder is made twice.
    if (cur.has_filename()) missing.push_back(cur);
    fs::path parent = cur.parent_path();
    if (parent == cur) break;
    cur = parent;
  }
  // Reversed, because a parent must exist before its child: for "a/b/c" with only "a" present,
  // "a/b" is made first.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code ec =
        access == FolderAccess::Owner ? fsys::MakePrivateFolder(fromPath(*it)) : fsys::MakeFolder(fromPath(*it));
    if (ec) {
      std::error_code statErr;
      if (fs::is_directory(*it, statErr)) continue;  // made by someone else meanwhile
      return ec;
    }
  }
  return {};
}

}  // namespace ombrel::util
