// The body of the bridge's "/status" answer, with its JSON form.
//
// Thread safety: plain values; the functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "link/transfer.h"
#include "logger/sighting.h"
#include "util/product.h"

namespace ombrel::bridge {

// The JSON object answered for "/status".
struct statusBody {
  std::int64_t API = 1;
  std::string App = std::string(util::AppName);
  bool Busy = false;
  logger::DeviceSighting Device;
  std::string Kind;
  std::optional<link::RetryStatus> Retry;  // "retry": only while the operation is between attempts
  std::optional<link::TransferProgress> Transfer;
  std::string Version = "1.1.0";
};

nlohmann::ordered_json ToJSON(const statusBody& s);

}  // namespace ombrel::bridge
