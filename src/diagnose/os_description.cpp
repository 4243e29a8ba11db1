/*
 * Turns version numbers, os-release text and uname fields into short display names. The functions
 * make no system calls and share no state; the caller passes in all they need. OSReleaseName walks
 * its text line by line and cleans each value with unquote.
 */
#include "diagnose/os_description.h"

#include <vector>

#include "util/text.h"

namespace ombrel::diagnose {

std::string WindowsVersionText(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
  const char* name = "Windows";
  if (major == 10) name = build >= 22000 ? "Windows 11" : "Windows 10";
  return util::Sprintf("%s (%lu.%lu.%lu)", name, static_cast<unsigned long>(major), static_cast<unsigned long>(minor),
                       static_cast<unsigned long>(build));
}

namespace {

// One value of an os-release line: quotes removed, backslash escapes undone.
std::string unquote(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    // Takes off one matching pair only; a lone quote fails the size test and stays.
    v = v.substr(1, v.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Skips the backslash so that the next character is copied as it is; a backslash at the very
    // end is kept.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

std::string OSReleaseName(std::string_view osRelease) {
  std::string pretty, name, version;
  while (!osRelease.empty()) {
    std::size_t end = osRelease.find('\n');
    std::string_view line = osRelease.substr(0, end);
    // Without a final newline the rest is the last line and the view becomes empty; npos + 1 would
    // wrap to 0 and repeat that line for ever.
    osRelease = end == std::string_view::npos ? std::string_view() : osRelease.substr(end + 1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string value = unquote(line.substr(eq + 1));
    if (key == "PRETTY_NAME")
      pretty = value;
    else if (key == "NAME")
      name = value;
    else if (key == "VERSION_ID")
      version = value;
  }
  if (!pretty.empty()) return pretty;
  if (!name.empty() && !version.empty()) return name + " " + version;
  return name;
}

std::string KernelText(std::string_view sysname, std::string_view release) {
  std::size_t n = 0;
  while (n < release.size() && ((release[n] >= '0' && release[n] <= '9') || release[n] == '.')) ++n;
  while (n > 0 && release[n - 1] == '.') --n;
  // For "5.10.x" the scan stops at n = 5 and the trailing dot is trimmed, leaving "5.10".
  std::string_view kept = n > 0 ? release.substr(0, n) : release;
  std::string out(sysname);
  if (!kept.empty()) {
    if (!out.empty()) out += ' ';
    out += kept;
  }
  return out;
}

}  // namespace ombrel::diagnose
