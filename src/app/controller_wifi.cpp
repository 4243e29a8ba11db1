// The controller's part in the computer's Wi-Fi: its looks at the Wi-Fi (one
// with each look for the logger), the join of the logger's network (from the
// menu, or by itself when the automatic join is on), the way back once the
// round's save has ended, and what it tells of them. Every Wi-Fi call runs
// on the Wi-Fi thread (wifiHand); the bookkeeping is the loop's.
#include <utility>

#include "app/controller.h"
#include "app/wifi_hand.h"
#include "util/log.h"

namespace ombrel::app {

void Controller::JoinWifi() {
  (void)post([this] {
    if (wifi_ == nullptr || wifiBusy_ || joined_) return;
    if (std::optional<desktop::WifiNetwork> offer = Offered(wifiSight_)) join(*offer, false);
  });
}

void Controller::BackFromWifi() {
  (void)post([this] {
    if (wifi_ == nullptr || wifiBusy_ || !joined_ || loggerHeld()) return;
    goBack();
  });
}

void Controller::SetAutoJoin(bool on) {
  autoJoinOn_.store(on);
  (void)post([this, on] {
    autoJoin_ = on;
    // Ticked now, a network already in range is joined at once.
    if (on) tried_.clear();
  });
}

bool Controller::loggerHeld() {
  return state_.Busy() || Logger->Snapshot().Busy || Logger->Waiting() > 0 || jobsInFlight_.load() > 0;
}

void Controller::tellWifi(const std::string& line) {
  util::Infof("app", "wifi: %s", line.c_str());
  if (OnWifi) OnWifi(line);
}

void Controller::lookWifi() {
  if (wifi_ == nullptr || wifiLooking_ || wifiBusy_) return;
  // Without control the system is asked again only now and then.
  if (!wifiSight_.Control && around_.Clock.Now() < nextWifiLook_) return;
  wifiLooking_ = true;
  hand_->run([this] {
    WifiSight sight = SightOf(wifi_->Look());
    (void)post([this, sight = std::move(sight)] { sawWifi(sight); });  // dropped once the loop has ended
  });
}

void Controller::sawWifi(const WifiSight& sight) {
  wifiLooking_ = false;
  wifiSight_ = sight;
  board_->put(sight);
  tried_ = StillInRange(tried_, sight);
  if (!sight.Control) nextWifiLook_ = around_.Clock.After(kWifiLookWithout);
  // Told once each: why there is no Wi-Fi control, and a network coming
  // into range.
  const std::string trouble = sight.Control ? "" : sight.TroubleText;
  if (trouble != toldTrouble_) {
    toldTrouble_ = trouble;
    if (!trouble.empty()) tellWifi(trouble);
  }
  std::optional<desktop::WifiNetwork> offer = Offered(sight);
  if (offer && offer->Name != toldOffer_) tellWifi(InRangeText(*offer));
  toldOffer_ = offer ? offer->Name : "";
  // The computer left the program's network (the logger went away, or the
  // user chose another): the join stands no more. A partial look (Location
  // off) cannot tell.
  if (joined_ && !wifiBusy_ && sight.Control && !sight.Trouble && sight.OnMyChron != joined_->Network) {
    tellWifi("left " + joined_->Network);
    joinLapsed();
  }
  update();
}

void Controller::considerWifi() {
  if (wifi_ == nullptr) return;
  const bool held = loggerHeld();
  if (joined_ &&
      BackNow(
          {.automatic = joinedAuto_, .saveEnded = roundSave_.has_value(), .wifiBusy = wifiBusy_, .loggerHeld = held})) {
    goBack();
    return;
  }
  const autoJoinInputs in{.on = autoJoin_,
                          .wifiBusy = wifiBusy_,
                          .joined = joined_.has_value(),
                          .loggerHeld = held,
                          .loggerFound = state_.Found()};
  if (std::optional<desktop::WifiNetwork> network = AutoJoinNow(in, wifiSight_, tried_)) {
    join(*network, true);
    return;
  }
  const util::Clock::TimePoint now = around_.Clock.Now();
  if (!wifiBusy_ && ScanNow(autoJoin_, wifiSight_, lastScan_, now)) {
    lastScan_ = now;
    // A scan that cannot be had leaves the system's list as it is; the
    // looks go on with it.
    hand_->run([this] { (void)wifi_->RequestScan(); });
  }
}

void Controller::join(const desktop::WifiNetwork& network, bool automatic) {
  wifiBusy_ = true;
  joining_ = network.Name;
  tried_.insert(network.Name);
  tellWifi("joining " + network.Name);
  hand_->run([this, network, automatic] {
    std::expected<desktop::WifiJoined, desktop::WifiFailure> joined = joinNetwork(network);
    (void)post([this, name = network.Name, automatic, joined] { joinEnded(name, automatic, joined); });
  });
  update();
}

std::expected<desktop::WifiJoined, desktop::WifiFailure> Controller::joinNetwork(const desktop::WifiNetwork& network) {
  std::optional<std::string> password;
  if (network.Secured) {
    if (!wifiPassword_) {
      return std::unexpected(desktop::WifiFailure{desktop::WifiTrouble::Failed,
                                                  "It needs a password; join it once from the computer's Wi-Fi."});
    }
    password = wifiPassword_(network.Name, false);
    if (!password) return std::unexpected(desktop::WifiFailure{desktop::WifiTrouble::Failed, "No password was given."});
  }
  auto joined = wifi_->Join(network, password, wifiJoinWait_);
  if (!joined && joined.error().Kind == desktop::WifiTrouble::WrongPassword && network.Secured) {
    // Asked again once, saying the password was refused.
    password = wifiPassword_(network.Name, true);
    if (password) joined = wifi_->Join(network, password, wifiJoinWait_);
  }
  return joined;
}

void Controller::joinEnded(const std::string& network, bool automatic,
                           const std::expected<desktop::WifiJoined, desktop::WifiFailure>& joined) {
  wifiBusy_ = false;
  joining_.clear();
  if (!joined) {
    const std::string text = JoinFailedText(network, joined.error());
    tellWifi(text);
    Logger->Note(text, true);
  } else {
    joined_ = *joined;
    joinedAuto_ = automatic;
    roundSave_.reset();
    tellWifi("joined " + network);
    // The usual look for the logger takes over at once.
    lookNow();
  }
  lookWifi();
  update();
}

void Controller::goBack() {
  wifiBusy_ = true;
  hand_->run([this, joined = *joined_] {
    std::expected<bool, desktop::WifiFailure> back = wifi_->Back(joined);
    (void)post([this, joined, back] { backEnded(joined, back); });
  });
  update();
}

void Controller::backEnded(const desktop::WifiJoined& joined, const std::expected<bool, desktop::WifiFailure>& back) {
  wifiBusy_ = false;
  joined_.reset();
  joinedAuto_ = false;
  if (!back) {
    tellWifi("could not go back: " + back.error().Message);
  } else {
    tellWifi(*back ? BackWords(joined) : "the Wi-Fi had been changed meanwhile; it is left as it is");
  }
  if (std::optional<SaveResult> save = std::exchange(roundSave_, std::nullopt)) {
    const auto saved = static_cast<std::int64_t>(save->Files.size());
    const bool failed = save->Kind == SaveKind::Failed;
    save->Note = RoundSentence(saved, save->Skipped, failed, save->Message, joined, back);
    Logger->Note(save->Note, failed || !back);
    if (OnAutoSaved) OnAutoSaved(*save);
  } else if (!back) {
    Logger->Note("Could not go back to " + (joined.PreviousName.empty() ? "the network before" : joined.PreviousName) +
                     ". " + back.error().Message,
                 true);
  }
  lookNow();
  lookWifi();
  update();
}

void Controller::joinLapsed() {
  joined_.reset();
  joinedAuto_ = false;
  if (std::optional<SaveResult> save = std::exchange(roundSave_, std::nullopt)) {
    if (OnAutoSaved) OnAutoSaved(*save);
  }
}

}  // namespace ombrel::app
