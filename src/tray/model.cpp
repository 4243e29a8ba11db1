/*
 * Works out what the menu, tooltip and icon show for a state, and keeps platform entries in line
 * with what is wanted. BuildModel gathers the texts, wrapping the longer ones into lines, and
 * derives each flag from its arguments. item, for its part, compares a wanted value with the one
 * it remembers and calls the platform where they differ. Lengths are counted in decoded
 * characters, not bytes.
 */
#include "tray/model.h"

#include <utility>

#include "util/text.h"

namespace ombrel::tray {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

using util::FirstChar;

// Unicode white space (the White_Space property), line breaks included.
bool isWhiteSpace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// `text` cut after `limit` characters.
std::string_view firstChars(std::string_view text, std::size_t limit) {
  // Advances by whole decoded characters, so the cut does not fall inside one of several bytes.
  std::size_t bytes = 0;
  for (std::size_t n = 0; n < limit && bytes < text.size(); ++n) bytes += FirstChar(text.substr(bytes)).len;
  return text.substr(0, bytes);
}

std::size_t charCount(std::string_view text) {
  std::size_t n = 0;
  for (; !text.empty(); ++n) text.remove_prefix(FirstChar(text).len);
  return n;
}

void appendWrapped(std::vector<std::string>& lines, std::string_view text) {
  for (std::string& line : Wrap(text, kWrapWidth)) lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> Wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t lineLength = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    util::DecodedChar c = FirstChar(rest);
    if (isWhiteSpace(c.cp)) {
      rest.remove_prefix(c.len);
      continue;
    }
    std::size_t wordBytes = 0;
    std::size_t wordLength = 0;
    while (wordBytes < rest.size()) {
      c = FirstChar(rest.substr(wordBytes));
      if (isWhiteSpace(c.cp)) break;
      wordBytes += c.len;
      ++wordLength;
    }
    std::string_view word = rest.substr(0, wordBytes);
    rest.remove_prefix(wordBytes);
    // The 1 is the joining space. At width 10, "aaaa bbbb" has 9, so "cc" would make 12 and starts
    // a new line. An empty line takes a word of any length, which keeps empty lines out of the
    // result.
    if (!line.empty() && lineLength + 1 + wordLength > width) {
      lines.push_back(std::move(line));
      line.clear();
      lineLength = 0;
    }
    if (!line.empty()) {
      line += ' ';
      ++lineLength;
    }
    line += word;
    lineLength += wordLength;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string tooltip(const app::State& state, std::string_view machine) {
  std::string text = "Ombrel Link: " + state.Headline();
  if (state.Phase == app::Phase::Downloading) {
    text += '\n';
    text += state.Detail(machine);
  }
  if (charCount(text) > kTooltipLimit) text = std::string(firstChars(text, kTooltipLimit - 1)) + std::string(kEllipsis);
  return text;
}

MenuModel BuildModel(bool bridgeRunning, bool loginOn, const app::State& state, std::string_view machine) {
  MenuModel model;
  model.Lines.push_back(state.Headline());
  appendWrapped(model.Lines, state.Detail(machine));
  appendWrapped(model.Lines, state.LastLine());
  // The lines of LastLine were added last, so they are dropped first. The ellipsis comes after
  // wrapping, so a full line of 52 becomes 53.
  if (model.Lines.size() > kMaxLines) {
    model.Lines.resize(kMaxLines);
    model.Lines.back() += kEllipsis;
  }
  model.Tooltip = tooltip(state, machine);
  model.Icon = state.Icon();
  model.TryAgain = state.Phase == app::Phase::BridgeFailed;
  model.Save = state.Found();
  model.Stop = state.Busy();
  model.StopTitle = state.Stopping ? "Stopping\u2026" : "Stop Download";
  model.StopEnabled = !state.Stopping;
  model.Check = !state.Busy() && bridgeRunning;
  model.Login = loginOn;
  const app::WifiState& w = state.Wifi;
  model.WifiEntries = w.Control;
  // A join under way names its network ahead of the one in range. Its entry stays shown but greyed
  // as "Joining" and goes once Joined is set.
  const std::string& offered = w.Joining.empty() ? w.InRange : w.Joining;
  model.Join = w.Control && !offered.empty() && w.Joined.empty();
  if (model.Join) model.JoinTitle = w.Joining.empty() ? "Join " + offered : "Joining " + offered + "\u2026";
  model.JoinEnabled = model.Join && w.Joining.empty() && !state.Busy();
  // Shown while the join stands, also when the Wi-Fi could not be read since.
  model.Back = !w.Joined.empty();
  model.BackTitle = w.BackTitle;
  model.BackEnabled = model.Back && !state.Busy();
  return model;
}

item::item(MenuEntry& entry, std::string title, EscapeFunc escape)
    : m_(&entry), title_(std::move(title)), escape_(std::move(escape)) {}

void item::set(std::string_view title, bool shown, bool enabled) {
  if (title != title_) {
    title_ = std::string(title);
    // Calling an empty function would throw, hence the test.
    m_->SetTitle(escape_ ? escape_(title_) : title_);
  }
  // disabled_ holds the opposite of enabled, so equal values mean the menu differs; hidden_ below
  // works alike. Visibility comes last, so an entry coming into view already has its new title and
  // state.
  if (disabled_ == enabled) {
    if (enabled) {
      m_->Enable();
    } else {
      m_->Disable();
    }
    disabled_ = !enabled;
  }
  if (hidden_ == shown) {
    if (shown) {
      m_->Show();
    } else {
      m_->Hide();
    }
    hidden_ = !shown;
  }
}

void item::check(bool checked) {
  if (checked == checked_) return;
  m_->SetChecked(checked);
  checked_ = checked;
}

}  // namespace ombrel::tray
