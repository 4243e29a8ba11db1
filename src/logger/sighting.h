// Whether the logger is there (DeviceSighting), with its JSON form. The sighting itself is made by
// LoggerAccess::Sighting (logger_access.h), which owns the caches.
//
// Thread safety: plain values; the functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "link/mychron.h"
#include "link/transfer.h"

namespace ombrel::logger {

struct DeviceSighting {
  std::string Address;                 // the logger's host as configured
  bool Found = false;                  // the logger counts as present
  std::optional<bool> Greeted;         // the handshake's result; only when the keepalive was silent
  std::string Keepalive;               // "answering", "silent", "in-use" or "not-checked"
  bool OnDeviceNetwork = false;        // this computer has an address on the logger's network
  std::optional<std::string> ThisMac;  // that address, exactly when OnDeviceNetwork

  bool operator==(const DeviceSighting&) const = default;
};

// A sighting whose Found is true when the keepalive is "answering" or
// "in-use", or the logger was greeted.
DeviceSighting NewSighting(std::string address, std::string keepalive, bool onDeviceNetwork,
                           std::optional<std::string> thisMac, std::optional<bool> greeted);

nlohmann::ordered_json ToJSON(const DeviceSighting& s);

}  // namespace ombrel::logger
