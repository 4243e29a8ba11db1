// A platform menu entry that records every call made to it, for tests of
// what reaches the visible menu.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tray/model.h"

namespace ombrel::tray {

class RecordingEntry : public MenuEntry {
 public:
  // "title T", "enable", "disable", "show", "hide", "check on", "check off".
  std::vector<std::string> calls;

  // The calls since the last take.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  void SetTitle(const std::string& title) override { calls.push_back("title " + title); }
  void Enable() override { calls.push_back("enable"); }
  void Disable() override { calls.push_back("disable"); }
  void Show() override { calls.push_back("show"); }
  void Hide() override { calls.push_back("hide"); }
  void SetChecked(bool checked) override { calls.push_back(checked ? "check on" : "check off"); }
};

// The Windows form of title escaping: "&" doubled.
inline std::string doubleAmpersands(std::string_view title) {
  std::string out;
  for (char c : title) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

}  // namespace ombrel::tray
