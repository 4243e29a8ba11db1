/*
 * Turns events reported by each platform's backend into what to do or log next; nothing here calls
 * the system. On Windows, begin comes before each add and added after it, because added reads the
 * cause begin stored.
 */
#include "tray/registration.h"

#include <utility>

namespace ombrel::tray {

namespace {

constexpr std::string_view kWatcher = "org.kde.StatusNotifierWatcher";

}  // namespace

itemRegistration::answer itemRegistration::answerOf(bool error, std::string_view errorName) {
  if (!error) return answer::Taken;
  if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      errorName == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return answer::NoArea;
  }
  return answer::Refused;
}

itemRegistration::step itemRegistration::ownerChanged(std::string_view name, std::string_view owner) {
  if (name != kWatcher) return step::None;
  if (!owner.empty()) return step::Register;
  shown_ = false;
  return step::Gone;
}

bool itemRegistration::answered(answer a) {
  shown_ = a == answer::Taken;
  if (a != answer::NoArea) return false;
  // The exchange sets the flag while reading it, so only the first NoArea returns true.
  return !std::exchange(toldNoArea_, true);
}

iconRegistration::attempt iconRegistration::begin(cause why) {
  restarted_ = why == cause::AreaRestarted;
  if (!restarted_) return {};
  // Copied before shown_ is cleared, or dropFirst would always be false.
  attempt out{true, shown_};
  shown_ = false;
  return out;
}

iconRegistration::outcome iconRegistration::added(bool ok) {
  outcome out;
  if (!ok) {
    out.retryLater = true;
    out.sayFailing = !std::exchange(failing_, true);
    return out;
  }
  shown_ = true;
  out.stopRetry = true;
  out.sayWorks = std::exchange(failing_, false);
  // If the add after a restart fails and a Try succeeds, begin has reset restarted_: sayWorks is
  // set, sayBack is not.
  out.sayBack = restarted_;
  return out;
}

bool iconRegistration::remove() { return std::exchange(shown_, false); }

}  // namespace ombrel::tray
