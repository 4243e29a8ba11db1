/*
 * Turns options and session data into folder paths and finished text for the terminal. The table,
 * JSON, progress and summary helpers return strings and print nothing themselves, while both
 * reportFailure forms hand their text to fail and return its result. Text is handled as UTF-8
 * throughout, so column widths and name comparison go by code points, not bytes.
 */
#include "cli/command_helpers.h"

#include <algorithm>
#include <filesystem>

#include "link/folder.h"
#include "util/fs_platform.h"
#include "util/text.h"

namespace ombrel::cli {

namespace fs = std::filesystem;
using ombrel::link::SessionInfo;

const char* const kNoSessions = "The MyChron has no sessions.";

int reportFailure(const ombrel::link::DeviceError& err, const ombrel::link::Words& words) {
  return fail(1, "%s\n\n%s", err.Message.c_str(), err.Advice(words).c_str());
}

// The view need not end in a null byte, so its length goes along as the precision. Passing it as
// an argument also keeps a percent sign in it from being read as a format.
int reportFailure(std::string_view message) {
  return fail(1, "%.*s", static_cast<int>(message.size()), message.data());
}

// Only a lone "~" or one followed by a separator is expanded; "~bob" stays an ordinary relative
// name. Without a known home folder the tilde is kept and made absolute like any other name.
std::string expandHome(std::string_view path) {
  std::string result(path);
  bool tilde = path == "~" || path.starts_with("~/") || path.starts_with("~\\");
  if (tilde) {
    if (auto home = ombrel::util::fsys::HomeFolder()) {
      // For "~" alone the start must be 1, as substr(2) on one character would throw.
      std::string_view rest = path.substr(std::min<std::size_t>(path.size(), 2));
      result = ombrel::util::JoinPath(*home, rest);
      // "~" and "~/" name the home folder itself, without a trailing separator.
      while (result.size() > 1 && (result.back() == '/' || result.back() == '\\') && result[result.size() - 2] != ':') {
        // A lone "/" stays, and so does the separator after a colon: "C:\" is a drive's root, "C:"
        // is not.
        result.pop_back();
      }
    }
  }
  // char8_t makes the path read the bytes as UTF-8 on every platform; plain char on Windows would
  // go through the code page.
  std::u8string u8(reinterpret_cast<const char8_t*>(result.data()), result.size());
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(u8), ec);
  if (ec) return result;
  std::u8string out = abs.u8string();
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string folder(const options& o) {
  if (!o.outputDir.empty()) return expandHome(o.outputDir);
  return ombrel::link::StandardFolder();
}

namespace {

// One code point of a UTF-8 text (bytes that start no valid sequence count
// one each), folded as equalFold describes.
char32_t nextFolded(std::string_view& s) {
  // Needs a non-empty view, and takes the code point it read off the front.
  auto b = static_cast<unsigned char>(s[0]);
  std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len > s.size()) len = 1;
  // The mask drops the length bits of the lead byte. For E2 84 AA the length is 3 and the mask
  // 0x0F, giving 2, then 0x84, then 0x212A, which folds to 'k'.
  char32_t cp = len == 1 ? b : static_cast<char32_t>(b & (0x7F >> len));
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  s.remove_prefix(len);
  if (cp >= 'A' && cp <= 'Z') return cp - 'A' + 'a';
  if (cp == 0x212A) return 'k';
  if (cp == 0x017F) return 's';
  return cp;
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    // Counts all bytes but those of the form 10xxxxxx, which continue a code point.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string orDash(const std::optional<std::string>& s) { return s ? *s : "-"; }

}  // namespace

// Steps through both texts a code point at a time, so equal texts may differ in byte length.
// Letters outside ASCII keep their case: "É" and "é" differ.
bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    if (nextFolded(a) != nextFolded(b)) return false;
  }
  return a.empty() && b.empty();
}

// Text that fills or exceeds the width still gets one space, so cells never run together: 14
// characters in a 14-wide column take 15.
std::string pad(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t n = codePoints(text);
  out.append(n < width ? width - n : 1, ' ');
  return out;
}

std::string listTable(const std::vector<SessionInfo>& sessions) {
  if (sessions.empty()) return std::string(kNoSessions) + "\n";
  std::string out = "Name          Date        Time      Laps  Best       Size\n";
  // The cells are the logger's text: its control codes are shown, not obeyed.
  using ombrel::util::Printable;
  for (const SessionInfo& s : sessions) {
    out += pad(Printable(s.Name), 14);
    out += pad(Printable(orDash(s.Date)), 12);
    out += pad(Printable(orDash(s.Time)), 10);
    out += pad(s.Laps ? std::to_string(*s.Laps) : "-", 6);
    out += pad(Printable(orDash(s.BestLap)), 11);
    out += s.Bytes ? ombrel::util::HumanBytes(*s.Bytes) : "-";
    out += "\n";
  }
  return out;
}

std::string listJSON(const std::vector<SessionInfo>& sessions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SessionInfo& s : sessions) list.push_back(ombrel::link::ToJSON(s));
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw and
  // lose the whole list.
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string progressText(std::string_view name, std::int64_t percent, std::int64_t total) {
  // The carriage return lets each call overwrite the last, and the trailing spaces cover up to
  // three characters left by a longer text.
  return ombrel::util::Sprintf("\r%.*s: %lld%% of %s   ", static_cast<int>(name.size()), name.data(),
                               static_cast<long long>(percent), ombrel::util::HumanBytes(total).c_str());
}

// With 3 saved, 1 skipped and "a" failing with "Timed out.", the line begins "Done: 3 saved, 1
// already there, 1 failed: a: Timed out. Drop". Parts with a zero count are left out, except the
// saved one.
std::string summaryText(std::int64_t saved, std::int64_t skipped, const std::vector<notSaved>& failed) {
  std::string already =
      skipped == 0 ? "" : ombrel::util::Sprintf(", %lld already there", static_cast<long long>(skipped));
  std::string failures;
  if (!failed.empty()) {
    failures = ombrel::util::Sprintf(", %lld failed: ", static_cast<long long>(failed.size()));
    for (std::size_t i = 0; i < failed.size(); ++i) {
      std::string message = failed[i].message;
      // The line's own full stop ends the last one; "; " parts the others.
      if (!message.empty() && message.back() == '.') message.pop_back();
      failures += (i == 0 ? "" : "; ") + failed[i].name + ": " + message;
    }
  }
  return ombrel::util::Sprintf("Done: %lld saved%s%s. Drop the .xrz files onto ", static_cast<long long>(saved),
                               already.c_str(), failures.c_str()) +
         std::string(util::SiteHost) + " to open them.\n";
}

}  // namespace ombrel::cli
