/*
 * Answers for a computer whose Wi-Fi cannot be controlled: the reason handed in at construction is
 * kept for the object's life, and every call returns at once with NoService and that reason,
 * whatever its arguments.
 */
#include "desktop/wifi_unavailable.h"

#include <utility>

namespace ombrel::desktop {

namespace {

// A system without Wi-Fi control the program can use: every call says so.
class unavailableWifi final : public Wifi {
 public:
  explicit unavailableWifi(std::string why) : why_(std::move(why)) {}

  std::expected<WifiView, WifiFailure> Look() override { return std::unexpected(failure()); }
  std::expected<void, WifiFailure> RequestScan() override { return std::unexpected(failure()); }
  std::expected<WifiJoined, WifiFailure> Join(const WifiNetwork&, const std::optional<std::string>&,
                                              std::chrono::nanoseconds) override {
    return std::unexpected(failure());
  }
  std::expected<bool, WifiFailure> Back(const WifiJoined&) override { return std::unexpected(failure()); }

 private:
  // Builds a new failure around a copy of the reason, so repeated calls get the same answer.
  WifiFailure failure() const { return WifiFailure{WifiTrouble::NoService, why_}; }

  const std::string why_;
};

}  // namespace

std::unique_ptr<Wifi> NewUnavailableWifi(std::string why) { return std::make_unique<unavailableWifi>(std::move(why)); }

}  // namespace ombrel::desktop
