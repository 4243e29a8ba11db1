// Which Wi-Fi networks are a MyChron's: the logger names its own network
// after its model and serial ("AiM-MYC5-1234" on a MyChron 5, "MyChron5 ID
// 1234" on a 5S, and "AiM-MYC" followed by the model on the others). The
// name prefixes are kept in one table here.
//
// Thread safety: pure functions over constant data; any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace ombrel::link {

// The name prefixes of the loggers' networks, each followed by the model
// or serial; compared exactly (the logger's own spelling).
std::span<const std::string_view> MyChronNetworkPrefixes();

// True when `name` is a MyChron's network: one of the prefixes and at least
// one more character.
bool IsMyChronNetwork(std::string_view name);

// What follows the prefix ("1234" of "AiM-MYC5-1234", "5-1234" of a name
// that only starts "AiM-MYC"); nullopt when the name is not a MyChron's.
std::optional<std::string_view> MyChronNetworkSerial(std::string_view name);

}  // namespace ombrel::link
