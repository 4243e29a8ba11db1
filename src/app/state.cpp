/*
 * Turns one State into what the user reads and sees: headline, detail, tag, percentage, last line
 * and icon. Headline and Detail look at Stopping before the phase, and Detail at Retry as well;
 * the tag and the icon go by the phase alone. The save sentences build on each other: SaveSummary
 * puts SavedSentence and one NotSavedSentence per failure into one text. RateMeter is the only
 * part that remembers anything between calls, so its calls must follow one transfer in time order.
 */
#include "app/state.h"

#include <limits>
#include <vector>

#include "link/wording.h"
#include "util/local_time.h"
#include "util/product.h"
#include "util/text.h"

namespace ombrel::app {

namespace {

// Compares the outcomes themselves, not the pointers, so two separately made but equal outcomes
// count as the same. The null test must come first, because both pointers are dereferenced after
// it.
bool sameOutcome(const std::shared_ptr<const logger::Outcome>& a, const std::shared_ptr<const logger::Outcome>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// received x 100 / total rounded down, within 0 to 100, for a total above 0.
int percentOf(std::int64_t received, std::int64_t total) {
  if (received <= 0) return 0;
  if (received >= total) return 100;
  // Up to a hundredth of the type's maximum the product fits, and the integer division rounds
  // down: 999 of 1000 gives 99, so 100 appears only when everything is received.
  if (received <= std::numeric_limits<std::int64_t>::max() / 100) return static_cast<int>(received * 100 / total);
  // The product would not fit: add received a hundred times, keeping only
  // the remainder below total and counting how often total was passed.
  int percent = 0;
  std::int64_t remainder = 0;
  for (int i = 0; i < 100; ++i) {
    // Asks whether remainder + received would reach total, written as a subtraction because that
    // sum could overflow. Received is between 0 and total here, so the difference is above 0 and
    // remainder stays below total. With 3 of 4 the remainder runs 3, 2, 1, 0 and passes total
    // three times in four rounds, which makes 75 in a hundred.
    if (remainder >= total - received) {
      remainder -= total - received;
      ++percent;
    } else {
      remainder += received;
    }
  }
  return percent;
}

}  // namespace

// The byte count and the estimate take part, so two states of the same running transfer differ as
// soon as either moves on. A new field must be added here too, or a change in it alone goes
// unnoticed.
bool State::Equal(const State& other) const {
  return Phase == other.Phase && Why == other.Why && ThisMac == other.ThisMac && Address == other.Address &&
         Transfer.Name == other.Transfer.Name && Transfer.Received == other.Transfer.Received &&
         Transfer.Total == other.Transfer.Total && sameOutcome(Last, other.Last) && Stopping == other.Stopping &&
         SecondsLeft == other.SecondsLeft && Retry == other.Retry;
}

std::optional<int> State::Percent() const {
  // percentOf divides by the total and needs it above 0; this test keeps that precondition.
  if (Phase != app::Phase::Downloading || Transfer.Total <= 0) return std::nullopt;
  return percentOf(Transfer.Received, Transfer.Total);
}

std::string State::Headline() const {
  if (Stopping) return "Stopping\u2026";
  switch (Phase) {
    case app::Phase::BridgeFailed:
      return "Could not start the link for " + std::string(util::SiteHost);
    case app::Phase::Waiting:
      return "Waiting for a MyChron";
    case app::Phase::Silent:
      return "No MyChron answering";
    case app::Phase::Found:
      return "MyChron found at " + Address;
    case app::Phase::Working:
      return "Talking to the MyChron\u2026";
    case app::Phase::Downloading:
      // Percent gives nothing when the total is not above 0, and the headline then shows 0%.
      return util::Sprintf("Downloading %s: %d%%", Transfer.Name.c_str(), Percent().value_or(0));
    default:
      return "Starting\u2026";
  }
}

std::string State::Detail(std::string_view machine) const {
  if (Stopping) return "The MyChron lets go at the end of the piece it is sending.";
  // A reconnection replaces the phase's own text, so the byte counts and the time left are not
  // shown while Retry is set.
  if (Retry) {
    return util::Sprintf("Reconnecting to the MyChron: attempt %lld of %lld\u2026 %s",
                         static_cast<long long>(Retry->Attempt), static_cast<long long>(Retry->Of),
                         Retry->Error.c_str());
  }
  switch (Phase) {
    case app::Phase::BridgeFailed:
      return Why;
    case app::Phase::Waiting:
      return "Join the MyChron's Wi-Fi (AiM-MYC5- and its serial number) to download.";
    case app::Phase::Silent:
      return util::Sprintf(
          "%s is on %s, but nothing answers there as a MyChron. Check the logger is on with Menu > Wi-Fi set to "
          "AUTO or ON, and that Race Studio is closed: the MyChron takes one connection at a time.",
          util::Capitalize(machine).c_str(), ThisMac.c_str());
    case app::Phase::Found:
      return "On " + std::string(util::SiteHost) + ", choose Download from MyChron (WiFi), or save new sessions here.";
    case app::Phase::Downloading: {
      std::string text = util::HumanBytes(Transfer.Received) + " of " + util::HumanBytes(Transfer.Total);
      // RateMeter gives no estimate at the start of a file, so the text can be the byte counts
      // alone.
      if (SecondsLeft) text += ", " + TimeLeft(*SecondsLeft);
      return text;
    }
    default:
      return "";
  }
}

std::string_view State::Tag() const {
  switch (Phase) {
    case app::Phase::BridgeFailed:
      return "bridge-failed";
    case app::Phase::Waiting:
      return "waiting";
    case app::Phase::Silent:
      return "silent";
    case app::Phase::Found:
      return "found";
    case app::Phase::Working:
      return "working";
    case app::Phase::Downloading:
      return "downloading";
    default:
      return "starting";
  }
}

std::string State::LastLine() const {
  if (!Last) return "";
  std::tm at = util::LocalTimeOf(Last->At);
  return util::Sprintf("%02d:%02d: %s", at.tm_hour, at.tm_min, Last->Text.c_str());
}

icon::Kind State::Icon() const {
  switch (Phase) {
    case app::Phase::BridgeFailed:
      return icon::Kind::Failed;
    case app::Phase::Found:
      return icon::Kind::Found;
    case app::Phase::Working:
    case app::Phase::Downloading:
      return icon::Kind::Working;
    // Starting, Waiting and Silent share the idle icon; only the texts and the tag tell them
    // apart.
    default:
      return icon::Kind::Idle;
  }
}

std::string TimeLeft(std::int64_t seconds) {
  // Zero and negative values end here too, so the rounding below sees only 60 seconds or more: 89
  // gives one minute, 90 gives two.
  if (seconds < 60) return "under a minute left";
  // The nearest whole minute, halves up: (seconds + 30) / 60 without the
  // addition, which could overflow.
  std::int64_t minutes = seconds / 60 + (seconds % 60 >= 30 ? 1 : 0);
  if (minutes == 1) return "about a minute left";
  return util::Sprintf("about %lld minutes left", static_cast<long long>(minutes));
}

std::string FolderWords(std::string_view path) {
  // The parts between separators of either system, empty ones and a drive
  // ("C:") left out.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // At start == size, substr still gives a valid empty part, which is dropped. After the last part
  // end is the size, so start becomes size + 1 and the loop ends. "C:\Data\MyChron\" leaves Data
  // and MyChron and gives "Data > MyChron"; "C:\MyChron" leaves one part and comes back whole.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && !part.ends_with(':')) parts.push_back(part);
    start = end + 1;
  }
  if (parts.size() < 2) return std::string(path);
  return std::string(parts[parts.size() - 2]) + " > " + std::string(parts.back());
}

std::string SavedSentence(std::int64_t saved, std::int64_t skipped, std::string_view folder) {
  const std::string f(folder);
  if (saved == 0) {
    return skipped == 0 ? "The MyChron has no sessions." : "Nothing new: every session is already in " + f + ".";
  }
  if (saved == 1) return "Saved 1 new session to " + f + ".";
  return util::Sprintf("Saved %lld new sessions to %s.", static_cast<long long>(saved), f.c_str());
}

std::string NotSavedSentence(const SessionFailure& failure) {
  return failure.Name + " was not saved: " + failure.Message;
}

std::string SaveSummary(std::int64_t saved, std::int64_t skipped, const std::vector<SessionFailure>& failed,
                        std::string_view folder) {
  // With nothing failed, saved and skipped both 0 read as "The MyChron has no sessions." RunSave
  // passes 0 as skipped for a stopped save, so it calls this only when something was saved or
  // failed.
  std::string text = failed.empty() || saved > 0 ? SavedSentence(saved, skipped, folder) : std::string();
  for (const SessionFailure& f : failed) {
    if (!text.empty()) text += ' ';
    text += NotSavedSentence(f);
  }
  return text;
}

std::optional<std::int64_t> RateMeter::SecondsLeft(const link::TransferProgress* progress, Clock::time_point now) {
  if (progress == nullptr || progress->Total <= 0) {
    *this = RateMeter{};
    return std::nullopt;
  }
  // The count at the first report is the baseline, so bytes received before the meter started do
  // not raise the rate. A count below that baseline means the transfer began again, and the meter
  // starts over with it.
  if (!started_ || progress->Name != name_ || progress->Received < startReceived_) {
    name_ = progress->Name;
    started_ = true;
    startAt_ = now;
    startReceived_ = progress->Received;
    return std::nullopt;
  }
  double elapsed = std::chrono::duration<double>(now - startAt_).count();
  std::int64_t gained = progress->Received - startReceived_;
  // A gain of 0 would make the rate 0 and the division below meaningless. As an example, 20 MB
  // gained in 20 seconds is 1 MB a second, so 70 MB still to come gives 70 seconds.
  if (elapsed < 10.0 || gained <= 0) return std::nullopt;
  double rate = static_cast<double>(gained) / elapsed;
  double left = static_cast<double>(progress->Total - progress->Received) / rate;
  // A rate measured over an absurdly long time could give more seconds than
  // the result holds.
  constexpr double kMax = 9.2e18;
  // Converting a double outside the integer's range is undefined, so both ends are cut off first;
  // kMax lies just under the 64-bit maximum of about 9.22e18.
  if (left >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (left <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(left);
}

}  // namespace ombrel::app
