// What the `wifi` commands decide and say, apart from the Wi-Fi itself: the
// listing of the MyChron networks in range and of the adapters, which
// network a join goes to, and where a join goes back to.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/wifi.h"

namespace ombrel::cli {

// The `wifi` listing: the MyChron networks in range (name, signal, whether
// a password is needed, and the adapter on it), then each adapter and the
// network it is on. Other networks are never named except as an adapter's.
std::string wifiListText(const desktop::WifiView& view);

// The MyChron network a join goes to: the one called `name` (exactly, else
// ignoring ASCII case) when a name is given, else the strongest in range.
// nullopt when there is none.
std::optional<desktop::WifiNetwork> wifiTarget(const desktop::WifiView& view, const std::optional<std::string>& name);

// The adapter's entry in the view, if it lists it.
const desktop::WifiAdapter* adapterOf(const desktop::WifiView& view, std::string_view id);

// A join made while an earlier join of ours still stands on the same adapter
// (one MyChron network to another) goes back where the earlier one came
// from, not to the earlier MyChron network, which is dropped on the way.
desktop::WifiJoined carriedBack(desktop::WifiJoined fresh, const std::optional<desktop::WifiJoined>& earlier);

// "No MyChron network is in range. ..."
extern const char* const kNoneInRange;

}  // namespace ombrel::cli
