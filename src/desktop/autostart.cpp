#include "desktop/autostart.h"

namespace ombrel::desktop {

namespace {

constexpr std::string_view kGroup = "Desktop Entry";

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One line of the file without its line end ("\n", or "\r\n").
struct Line {
  std::string_view text;
  std::string_view end;
};

// Joining each text with its end gives the input back byte for byte, which withExec relies on. For
// "a\r\nb" the result is a with \r\n, then b with an empty end; a final line feed adds no empty
// line after it.
std::vector<Line> linesOf(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    std::string_view end = nl == std::string_view::npos ? std::string_view() : text.substr(nl, 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      // The line has just lost its last character, so its size is now the position of the carriage
      // return, where the line end starts.
      end = nl == std::string_view::npos ? text.substr(line.size(), 1) : text.substr(line.size(), 2);
    }
    lines.push_back({line, end});
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

enum class LineKind { Blank, Comment, Group, Entry, Bad };

struct Parsed {
  LineKind kind = LineKind::Bad;
  std::string_view name;   // the group's name, or the key
  std::string_view value;  // the value, leading blanks removed
};

bool keyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '[' || c == ']' || c == '@' || c == '.';
}

Parsed parseLine(std::string_view line) {
  std::string_view t = trimmed(line);
  if (t.empty()) return {LineKind::Blank, {}, {}};
  if (t.front() == '#') return {LineKind::Comment, {}, {}};
  if (t.front() == '[') {
    if (t.back() != ']' || t.size() < 3) return {};
    return {LineKind::Group, t.substr(1, t.size() - 2), {}};
  }
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view key = trimmed(line.substr(0, eq));
  if (key.empty()) return {};
  for (char c : key) {
    if (!keyChar(c)) return {};
  }
  std::string_view value = line.substr(eq + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return {LineKind::Entry, key, value};
}

// A boolean value as session managers read it: "true" or "1", "false" or
// "0", blanks after it allowed; anything else is neither.
std::optional<bool> booleanValue(std::optional<std::string> v) {
  if (!v) return std::nullopt;
  std::string_view t = trimmed(*v);
  if (t == "true" || t == "1") return true;
  if (t == "false" || t == "0") return false;
  return std::nullopt;
}

// The string escapes of a value undone: \s \n \t \r \\ (an unknown escape
// keeps its character).
std::string unescapedString(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    switch (c) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// A text as a string value of a desktop entry: backslashes doubled, line
// ends and tabs as \n, \r and \t.
std::string stringValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// The last of repeated keys wins. A key with nothing after its = gives an empty string, not
// nullopt.
std::optional<std::string> DesktopEntry::value(std::string_view key) const {
  std::optional<std::string> found;
  for (const auto& [k, v] : keys) {
    if (k == key) found = v;
  }
  return found;
}

std::optional<DesktopEntry> readDesktopEntry(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  DesktopEntry entry;
  bool seenGroup = false, inEntryGroup = false, seenEntryGroup = false;
  for (const Line& line : linesOf(text)) {
    Parsed p = parseLine(line.text);
    switch (p.kind) {
      case LineKind::Bad:
        return std::nullopt;
      case LineKind::Blank:
      case LineKind::Comment:
        break;
      case LineKind::Group:
        seenGroup = true;
        inEntryGroup = p.name == kGroup;
        seenEntryGroup = seenEntryGroup || inEntryGroup;
        break;
      case LineKind::Entry:
        if (!seenGroup) return std::nullopt;
        if (inEntryGroup) entry.keys.emplace_back(std::string(p.name), std::string(p.value));
        break;
    }
  }
  if (!seenEntryGroup || !entry.value("Exec")) return std::nullopt;
  return entry;
}

bool switchedOff(const DesktopEntry& entry) {
  // A missing or unclear value is nullopt, which equals neither true nor false, so only a plain
  // true for Hidden or a plain false for the other key switches the entry off.
  return booleanValue(entry.value("Hidden")) == true || booleanValue(entry.value("X-GNOME-Autostart-enabled")) == false;
}

std::string execArgument(std::string_view program) {
  // First the quoting of an Exec argument...
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  // ...then the escapes of any string value, as the file is read in the
  // opposite order.
  return stringValue(quoted);
}

std::optional<std::string> execProgram(std::string_view exec) {
  std::string v = unescapedString(exec);
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  if (i == v.size()) return std::nullopt;
  std::string arg;
  if (v[i] == '"') {
    bool closed = false;
    for (++i; i < v.size(); ++i) {
      char c = v[i];
      if (c == '"') {
        closed = true;
        break;
      }
      // Inside quotes a backslash goes away only before the four characters that execArgument puts
      // one in front of; before others it stays.
      if (c == '\\' && i + 1 < v.size()) {
        char next = v[i + 1];
        if (next == '"' || next == '`' || next == '$' || next == '\\') {
          c = next;
          ++i;
        }
      }
      arg += c;
    }
    if (!closed) return std::nullopt;
  } else {
    for (; i < v.size() && v[i] != ' ' && v[i] != '\t'; ++i) arg += v[i];
  }
  std::string program;
  for (std::size_t k = 0; k < arg.size(); ++k) {
    program += arg[k];
    if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
  }
  if (program.empty()) return std::nullopt;
  return program;
}

namespace {

// One key of the [Desktop Entry] group to give a new value: on every line of
// it, and on a line of its own after Exec when there is none and `add`.
struct newValue {
  std::string_view key;
  std::string value;
  bool add;
};

std::string withValues(std::string_view text, const std::vector<newValue>& values) {
  if (text.find('\0') != std::string_view::npos) return {};
  std::string out;
  bool inEntryGroup = false, sawExec = false;
  std::vector<bool> seen(values.size(), false);
  for (const Line& line : linesOf(text)) {
    Parsed p = parseLine(line.text);
    if (p.kind == LineKind::Group) inEntryGroup = p.name == kGroup;
    const bool isExec = inEntryGroup && p.kind == LineKind::Entry && p.name == "Exec";
    bool replaced = false;
    if (inEntryGroup && p.kind == LineKind::Entry) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (p.name != values[i].key) continue;
        // Repeated lines all take the new value, so whichever one a session
        // manager reads says the same.
        out += std::string(values[i].key) + "=" + values[i].value;
        seen[i] = replaced = true;
      }
    }
    if (!replaced) out += line.text;
    out += isExec && line.end.empty() ? std::string_view("\n") : line.end;
    if (isExec && !sawExec) {
      sawExec = true;
      // Keys that are missing go after the first Exec line, once the whole
      // group is read: a mark here that no line can hold.
      out += '\0';
    }
  }
  // Not an entry with an Exec line after all: no place to put the keys.
  if (!sawExec) return {};
  std::string missing;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!seen[i] && values[i].add) missing += std::string(values[i].key) + "=" + values[i].value + "\n";
  }
  out.replace(out.find('\0'), 1, missing);
  return out;
}

std::vector<newValue> programValues(std::string_view exec, std::string_view program) {
  return {{"Exec", std::string(exec), true}, {"TryExec", stringValue(program), true}};
}

}  // namespace

std::string newAutostartEntry(std::string_view exec, std::string_view program) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Ombrel Link\n";
  text += "Exec=" + std::string(exec) + "\n";
  text += "TryExec=" + stringValue(program) + "\n";
  text += "Icon=ombrel-link\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::string withExec(std::string_view text, std::string_view exec, std::string_view program) {
  std::string out = withValues(text, programValues(exec, program));
  return out.empty() ? newAutostartEntry(exec, program) : out;
}

std::string switchedOn(std::string_view text, std::string_view exec, std::string_view program) {
  std::vector<newValue> values = programValues(exec, program);
  values.push_back({"Hidden", "false", false});
  values.push_back({"X-GNOME-Autostart-enabled", "true", false});
  std::string out = withValues(text, values);
  return out.empty() ? newAutostartEntry(exec, program) : out;
}

}  // namespace ombrel::desktop
