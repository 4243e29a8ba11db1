// When the bolt is shown, and when it is registered or added again: the
// StatusNotifierWatcher coming, going and answering on Linux, and the add,
// its retries and Explorer's restart (TaskbarCreated) on Windows.
#include "tray/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrel::tray {
namespace {

using answer = itemRegistration::answer;
using step = itemRegistration::step;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Without an error the item was taken. ServiceUnknown and NameHasNoOwner mean that nobody owns the
// watcher's name, so there is no notification area. The other errors count as a refusal, even one
// that comes without a name.
TEST(ItemRegistration, TheWatchersAnswerByItsErrorName) {
  const struct {
    bool error;
    const char* name;
    answer want;
  } cases[] = {
      {false, "", answer::Taken},
      {true, "org.freedesktop.DBus.Error.ServiceUnknown", answer::NoArea},
      {true, "org.freedesktop.DBus.Error.NameHasNoOwner", answer::NoArea},
      {true, "org.freedesktop.DBus.Error.AccessDenied", answer::Refused},
      {true, "org.freedesktop.DBus.Error.NoReply", answer::Refused},
      {true, "", answer::Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(itemRegistration::answerOf(c.error, c.name), c.want) << c.name;
}

// One thing the bus tells, and what follows from it.
struct itemEvent {
  // Picks which call the event makes on the registration. Fields meant for another kind are then
  // not looked at, but wantShown is compared after every event.
  enum class what { Owner, Answer, ConnectionEnded } is;
  std::string name = kWatcher;   // Owner: whose owner changed
  std::string owner;             // Owner: the new owner, "" for none
  answer reply = answer::Taken;  // Answer
  step wantStep = step::None;    // Owner
  bool wantTell = false;         // Answer: standard error is told there is no area
  bool wantShown = false;        // after it
};

// The struct takes the name before the owner, the reverse of these parameters; both are strings,
// so a swap would still compile. An empty who stands for a watcher that has left.
itemEvent owner(std::string who, step want, bool shown, std::string name = kWatcher) {
  return {itemEvent::what::Owner, std::move(name), std::move(who), answer::Taken, want, false, shown};
}
itemEvent reply(answer a, bool tell, bool shown) {
  return {itemEvent::what::Answer, "", "", a, step::None, tell, shown};
}
itemEvent ended() { return {itemEvent::what::ConnectionEnded, "", "", answer::Taken, step::None, false, false}; }

// A new owner calls for Register but does not itself change what is shown: shown turns true with
// the Taken answer, and stays true if a new owner comes without the old one leaving. The missing
// area is told once per registration object, even when a Taken came in between, and a Refused
// answer does not use up that one time.
TEST(ItemRegistration, RegisteredAgainWheneverAWatcherStarts) {
  const struct {
    const char* what;
    std::vector<itemEvent> events;
  } cases[] = {
      {"a panel runs at start", {reply(answer::Taken, false, true)}},
      {"none at start, one comes later",
       {reply(answer::NoArea, true, false), owner(":1.7", step::Register, false), reply(answer::Taken, false, true)}},
      {"the panel restarts: gone, then registered with the new one",
       {reply(answer::Taken, false, true), owner("", step::Gone, false), owner(":1.9", step::Register, false),
        reply(answer::Taken, false, true)}},
      {"a new owner without the old one leaving first",
       {reply(answer::Taken, false, true), owner(":1.9", step::Register, true), reply(answer::Taken, false, true)}},
      {"no notification area is told on standard error once a run",
       {reply(answer::NoArea, true, false), owner(":1.7", step::Register, false), reply(answer::NoArea, false, false),
        owner(":1.8", step::Register, false), reply(answer::Taken, false, true), owner("", step::Gone, false),
        owner(":1.9", step::Register, false), reply(answer::NoArea, false, false)}},
      {"a refusal is no missing area", {reply(answer::Refused, false, false), reply(answer::NoArea, true, false)}},
      {"another name's owner means nothing",
       {reply(answer::Taken, false, true), owner("", step::None, true, "org.kde.StatusNotifierHost-1")}},
      {"the connection ends", {reply(answer::Taken, false, true), ended()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    itemRegistration r;
    EXPECT_FALSE(r.shown());
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const itemEvent& e = c.events[i];
      SCOPED_TRACE(testing::Message() << "event " << i);
      switch (e.is) {
        case itemEvent::what::Owner:
          EXPECT_EQ(r.ownerChanged(e.name, e.owner), e.wantStep);
          break;
        case itemEvent::what::Answer:
          EXPECT_EQ(r.answered(e.reply), e.wantTell);
          break;
        case itemEvent::what::ConnectionEnded:
          r.connectionEnded();
          break;
      }
      // Checked after each event and not just the last, because the item must also count as hidden
      // between losing one watcher and being taken by the next.
      EXPECT_EQ(r.shown(), e.wantShown);
    }
  }
}

using cause = iconRegistration::cause;

// One add of the Windows icon and what it leads to.
struct iconTry {
  // Try stands for the first add as well as for those from the timer; AreaRestarted is the add
  // that follows TaskbarCreated.
  cause why;
  bool ok;
  bool remake, dropFirst;                                  // before the add
  // A failed add asks for the timer and a successful one stops it, so retry and stop are opposites
  // in these rows. sayFailing comes with the first failure in a run of them, sayWorks with the
  // success that ends the run, and sayBack with a success whose own cause is AreaRestarted. One
  // add can therefore set both sayWorks and sayBack.
  bool retry, stop, sayFailing, sayWorks, sayBack, shown;  // after it
};

// A restart asks for a fresh icon, but dropFirst also needs an earlier add that worked. In the
// busy case the first add works, then the restart drops the old icon and its add fails: not shown,
// retry set, failure said. The timer's Try then succeeds and says it works, but not that it is
// back, since its cause is not the restart.
TEST(IconRegistration, RetriedUntilAddedAndAddedAnewWhenExplorerRestarts) {
  const struct {
    const char* what;
    std::vector<iconTry> tries;
  } cases[] = {
      {"added at once", {{cause::Try, true, false, false, false, true, false, false, false, true}}},
      {"Explorer not up yet: retried on the timer, said once",
       {{cause::Try, false, false, false, true, false, true, false, false, false},
        {cause::Try, false, false, false, true, false, false, false, false, false},
        {cause::Try, true, false, false, false, true, false, true, false, true}}},
      {"Explorer restarts: the icon made afresh and added anew",
       {{cause::Try, true, false, false, false, true, false, false, false, true},
        {cause::AreaRestarted, true, true, true, false, true, false, false, true, true}}},
      {"TaskbarCreated before the first add worked: nothing to take out",
       {{cause::Try, false, false, false, true, false, true, false, false, false},
        {cause::AreaRestarted, true, true, false, false, true, false, true, true, true}}},
      {"the restarted area is busy: retried, and back on the timer",
       {{cause::Try, true, false, false, false, true, false, false, false, true},
        {cause::AreaRestarted, false, true, true, true, false, true, false, false, false},
        {cause::Try, true, false, false, false, true, false, true, false, true}}},
      {"restarted twice",
       {{cause::Try, true, false, false, false, true, false, false, false, true},
        {cause::AreaRestarted, true, true, true, false, true, false, false, true, true},
        {cause::AreaRestarted, true, true, true, false, true, false, false, true, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    iconRegistration r;
    for (std::size_t i = 0; i < c.tries.size(); ++i) {
      const iconTry& t = c.tries[i];
      SCOPED_TRACE(testing::Message() << "try " << i);
      // begin() comes before the add and says how to prepare it; added() then takes the result of
      // that same try.
      const iconRegistration::attempt a = r.begin(t.why);
      EXPECT_EQ(a.remakeIcon, t.remake);
      EXPECT_EQ(a.dropFirst, t.dropFirst);
      const iconRegistration::outcome o = r.added(t.ok);
      EXPECT_EQ(o.retryLater, t.retry);
      EXPECT_EQ(o.stopRetry, t.stop);
      EXPECT_EQ(o.sayFailing, t.sayFailing);
      EXPECT_EQ(o.sayWorks, t.sayWorks);
      EXPECT_EQ(o.sayBack, t.sayBack);
      EXPECT_EQ(r.shown(), t.shown);
    }
  }
}

// remove() tells whether there is an icon to take out: no if nothing was added or the add failed.
// After a yes the icon counts as gone, so shown() is false and a second call says no.
TEST(IconRegistration, TakenOutOnlyWhenTheAreaHoldsIt) {
  iconRegistration never;
  EXPECT_FALSE(never.remove());
  iconRegistration failed;
  (void)failed.begin(cause::Try);
  (void)failed.added(false);
  EXPECT_FALSE(failed.remove());
  iconRegistration added;
  (void)added.begin(cause::Try);
  (void)added.added(true);
  EXPECT_TRUE(added.remove());
  EXPECT_FALSE(added.shown());
  EXPECT_FALSE(added.remove()) << "once";
}

}  // namespace
}  // namespace ombrel::tray
