#include "cli/wifi_text.h"

#include <nlohmann/json.hpp>

#include "cli/command_helpers.h"
#include "link/wifi_names.h"
#include "util/text.h"

namespace ombrel::cli {

namespace {

using desktop::WifiAdapter;
using desktop::WifiJoined;
using desktop::WifiNetwork;
using desktop::WifiView;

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
    if (!folded && asciiEqualFold(n.Name, *name)) folded = &n;
  }
  if (folded) return *folded;
  return std::nullopt;
}

std::string joinedRecordText(const WifiJoined& j) {
  nlohmann::ordered_json o;
  o["adapter"] = j.Adapter;
  o["network"] = j.Network;
  o["connection"] = j.Connection;
  o["previous"] = j.Previous;
  o["previousName"] = j.PreviousName;
  return o.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<WifiJoined> joinedFromRecord(std::string_view text) {
  nlohmann::json o = nlohmann::json::parse(text, nullptr, false);
  if (!o.is_object()) return std::nullopt;
  auto field = [&o](const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto adapter = field("adapter"), network = field("network"), connection = field("connection");
  auto previous = field("previous"), previousName = field("previousName");
  if (!adapter || !network || !connection || !previous || !previousName) return std::nullopt;
  if (adapter->empty() || connection->empty()) return std::nullopt;
  return WifiJoined{*adapter, *network, *connection, *previous, *previousName};
}

WifiJoined carriedBack(WifiJoined fresh, const std::optional<WifiJoined>& earlier) {
  if (earlier && earlier->Adapter == fresh.Adapter && earlier->Connection == fresh.Previous) {
    fresh.Previous = earlier->Previous;
    fresh.PreviousName = earlier->PreviousName;
  }
  return fresh;
}

}  // namespace ombrel::cli
