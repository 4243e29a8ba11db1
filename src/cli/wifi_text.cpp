/*
 * Works on a WifiView already taken, so the listing and the choice of network both rest on one
 * filter, link::IsMyChronNetwork. The choice trusts the order of InRange and does no sorting
 * itself. carriedBack needs the earlier record read before the fresh join overwrites it.
 */
#include "cli/wifi_text.h"

#include "cli/command_helpers.h"
#include "link/wifi_names.h"
#include "util/text.h"

namespace ombrel::cli {

namespace {

using desktop::WifiAdapter;
using desktop::WifiJoined;
using desktop::WifiNetwork;
using desktop::WifiView;

// Bytes outside A-Z are compared as they are, so accented letters must match exactly, whatever the
// locale.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

const char* const kNoneInRange =
    "No MyChron network is in range. Is the logger on, with Menu > Wi-Fi set to AUTO or ON?";

// The result points into `view` and is valid only as long as that is.
const WifiAdapter* adapterOf(const WifiView& view, std::string_view id) {
  for (const WifiAdapter& a : view.Adapters) {
    if (a.Id == id) return &a;
  }
  return nullptr;
}

std::string wifiListText(const WifiView& view) {
  std::string out;
  bool any = false;
  for (const WifiNetwork& n : view.InRange) {
    if (!link::IsMyChronNetwork(n.Name)) continue;
    if (!any) out += "MyChron networks in range:\n";
    any = true;
    std::string line = "  " + pad(n.Name, 20) + pad(util::Sprintf("signal %d %%", n.Signal), 12) +
                       (n.Secured ? "needs a password" : "open");
    // Column 52 clears the longest usual line: 2 + 20 + 12 + 16 for "needs a password" makes 50.
    for (const WifiAdapter& a : view.Adapters) {
      if (a.Network == n.Name) line = pad(line, 52) + "joined on " + a.Name;
    }
    out += line + "\n";
  }
  if (!any) out += std::string(kNoneInRange) + "\n";
  if (view.Partial) out += view.Partial->Message + "\n";
  for (const WifiAdapter& a : view.Adapters) {
    out += a.Name + ": " + (a.Network ? "on " + *a.Network : std::string("on no network")) + "\n";
  }
  return out;
}

std::optional<WifiNetwork> wifiTarget(const WifiView& view, const std::optional<std::string>& name) {
  const WifiNetwork* folded = nullptr;
  for (const WifiNetwork& n : view.InRange) {  // strongest first
    if (!link::IsMyChronNetwork(n.Name)) continue;
    if (!name || n.Name == *name) return n;
    // Only remembered, since an exact match may still follow: for "aim-1", a weaker "aim-1" wins
    // over a stronger "AIM-1".
    if (!folded && asciiEqualFold(n.Name, *name)) folded = &n;
  }
  if (folded) return *folded;
  return std::nullopt;
}

WifiJoined carriedBack(WifiJoined fresh, const std::optional<WifiJoined>& earlier) {
  // Home to A to B: B's Previous is A's Connection, so it becomes Home.
  if (earlier && earlier->Adapter == fresh.Adapter && earlier->Connection == fresh.Previous) {
    fresh.Previous = earlier->Previous;
    fresh.PreviousName = earlier->PreviousName;
  }
  return fresh;
}

}  // namespace ombrel::cli
