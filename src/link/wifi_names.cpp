#include "link/wifi_names.h"

#include <array>

namespace ombrel::link {

namespace {

// Longest first, so that a name takes its most exact prefix.
constexpr std::array<std::string_view, 3> kPrefixes{"AiM-MYC5-", "MyChron5 ID ", "AiM-MYC"};

}  // namespace

std::span<const std::string_view> MyChronNetworkPrefixes() { return kPrefixes; }

std::optional<std::string_view> MyChronNetworkSerial(std::string_view name) {
  for (std::string_view prefix : kPrefixes) {
    if (name.size() > prefix.size() && name.starts_with(prefix)) return name.substr(prefix.size());
  }
  return std::nullopt;
}

bool IsMyChronNetwork(std::string_view name) { return MyChronNetworkSerial(name).has_value(); }

}  // namespace ombrel::link
