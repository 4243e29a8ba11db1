// The controller's loop: its inputs (the moments due by the clock, the
// refresh signal and the posted functions), the bridge's start, the look
// schedule and the State it publishes. The jobs are in jobs.cpp.
#include "app/controller.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <utility>

#include "app/wake_schedule.h"
#include "app/wifi_hand.h"
#include "util/log.h"
#include "util/text.h"

namespace ombrel::app {

// The loop's inputs besides the clock, under one mutex so that the loop
// waits for all of them (and the clock) at once. Shared with the logger
// access's OnChange, which may outlive the controller.
struct Controller::inbox {
  util::Mutex mu;
  std::condition_variable_any wake;                         // something for the loop; notified after mu is let go
  std::condition_variable_any room;                         // events has room again, or closed
  std::deque<std::function<void()>> events GUARDED_BY(mu);  // at most kEventCapacity
  bool refresh GUARDED_BY(mu) = false;                      // the one pending refresh signal
  bool closed GUARDED_BY(mu) = false;                       // the loop has ended

  // The logger access's snapshot changed: one signal, however many changes.
  // Notified once the lock is let go, so that the loop, woken, does not go
  // back to sleep on the mutex at once (a wake-up of its own).
  void signal() {
    {
      util::MutexLock lock(mu);
      refresh = true;
    }
    wake.notify_all();
  }

  void close() {
    std::deque<std::function<void()>> dropped;
    {
      util::MutexLock lock(mu);
      closed = true;
      dropped.swap(events);
      wake.notify_all();
      room.notify_all();
    }
    // Destroyed without the lock: a waiting call() is released by its
    // dropped function.
  }
};

// The job worker's queue: functions run one at a time, in order.
struct Controller::jobQueue {
  util::Mutex mu;
  std::condition_variable ready;                          // a job was queued, or closed
  std::condition_variable room;                           // a job was taken, or closed
  std::deque<std::function<void()>> jobs GUARDED_BY(mu);  // at most kJobCapacity
  bool closed GUARDED_BY(mu) = false;

  void push(std::function<void()> job) {
    util::MutexLock lock(mu);
    room.wait(lock.Native(), [&]() REQUIRES(mu) { return closed || jobs.size() < kJobCapacity; });
    if (closed) return;
    jobs.push_back(std::move(job));
    ready.notify_one();
  }

  // The next job; none once closed.
  std::function<void()> pop() {
    util::MutexLock lock(mu);
    ready.wait(lock.Native(), [&]() REQUIRES(mu) { return closed || !jobs.empty(); });
    if (closed) return {};
    std::function<void()> job = std::move(jobs.front());
    jobs.pop_front();
    room.notify_one();
    return job;
  }

  void close() {
    util::MutexLock lock(mu);
    closed = true;
    ready.notify_all();
    room.notify_all();
  }
};

// The look thread: one look at a time, the first asked for by the loop at
// its start, each later one scheduled by the thread itself from what the
// last one saw (nextLookWait), and waited for on the clock; a look asked for
// at once (Try Again, a job's end) brings the next one forward. A result is
// posted to the loop when it differs from the last one posted, or always
// when the loop wants every look (Wi-Fi control, an OnTick): a logger that
// stays found wakes only this thread, for its look.
struct Controller::looker {
  util::Mutex mu;
  std::condition_variable_any wanted;                       // notified after mu is let go (see inbox::signal)
  std::optional<util::Clock::TimePoint> at GUARDED_BY(mu);  // the next look, not begun: not before this
  bool stopped GUARDED_BY(mu) = false;
  bool everyLook GUARDED_BY(mu) = false;  // every result is posted, changed or not
  // The look thread's own.
  lookCount count;
  std::optional<logger::DeviceSighting> posted;  // the last result posted to the loop
  std::thread thread;

  // Asks for a look at `when` (the epoch: now); `every`: post every result.
  void ask(util::Clock::TimePoint when, bool every) {
    {
      util::MutexLock lock(mu);
      at = when;
      everyLook = every;
    }
    wanted.notify_all();
  }

  // Brings a look scheduled and not begun forward to now; one under way is
  // left alone, and sets the next itself.
  void hurry() {
    {
      util::MutexLock lock(mu);
      if (!at) return;
      at = util::Clock::TimePoint{};
    }
    wanted.notify_all();
  }

  void stop() {
    {
      util::MutexLock lock(mu);
      stopped = true;
    }
    wanted.notify_all();
  }

  // Waits on `clock` until the next look is due; false once stopped.
  bool next(util::Clock& clock) {
    util::MutexLock lock(mu);
    for (;;) {
      if (stopped) return false;
      if (at && clock.Now() >= *at) {
        at.reset();
        return true;
      }
      // Woken by the time, a stop, or a look brought forward.
      const std::optional<util::Clock::TimePoint> waitedFor = at;
      (void)clock.WaitUntil(lock.Native(), wanted, at ? *at : clock.After(std::chrono::hours(24)), {},
                            [&]() REQUIRES(mu) { return stopped || at != waitedFor || (at && clock.Now() >= *at); });
    }
  }

  // Takes in a look's result: schedules the next look, the wait counted
  // from now, and tells whether the loop is to take the result in too.
  bool took(const logger::DeviceSighting& seen, util::Clock& clock) {
    const link::Duration wait = nextLookWait(count, seen);
    bool post;
    {
      util::MutexLock lock(mu);
      at = clock.After(wait);
      post = everyLook || posted != seen;
    }
    if (post) posted = seen;
    return post;
  }
};

namespace {

// The loop's longest sleep when nothing is due by the clock: a backstop only.
constexpr auto kLongestSleep = std::chrono::hours(24);

logger::LoggerOptions loggerOptions(const ControllerOptions& o, std::function<void()> onChange) {
  return {.Config = o.Config, .Times = o.LoggerTimes, .OnChange = std::move(onChange)};
}

bridge::BridgeOptions bridgeOptions(const ControllerOptions& o, const std::shared_ptr<wifiBoard>& board) {
  bridge::BridgeOptions b{.Port = o.Port, .Kind = "app", .Times = o.BridgeTimes};
  // The site hears of the Wi-Fi only where the program has it.
  if (o.Wifi != nullptr) b.Wifi = [board] { return board->report(); };
  return b;
}

// The first tick time after `now`, on the ticker's grid from `next`: ticks
// missed while the loop was busy are dropped, not caught up.
util::Clock::TimePoint nextTickAfter(util::Clock::TimePoint next, util::Clock::TimePoint now) {
  if (now < next) return next;
  auto missed = (now - next) / kLoopTick;
  return next + std::chrono::duration_cast<util::Clock::TimePoint::duration>(kLoopTick * (missed + 1));
}

}  // namespace

std::string PortTakenText(const link::Words& words, int port) {
  return util::Sprintf(
      "Something else on %s is already using port %d: most likely another copy of Ombrel Link, or %s. Quit it, "
      "then choose Try Again.",
      words.Machine.c_str(), port, words.Serve.c_str());
}

Controller::Controller(const link::Surroundings& around, ControllerOptions options)
    : Controller(around, std::move(options), std::make_shared<inbox>(), std::make_shared<wifiBoard>()) {}

Controller::Controller(const link::Surroundings& around, ControllerOptions options, std::shared_ptr<inbox> in,
                       std::shared_ptr<wifiBoard> board)
    : Logger(logger::NewLoggerAccess(around, loggerOptions(options, [in] { in->signal(); }))),
      Server(bridge::NewBridgeServer(around, Logger, bridgeOptions(options, board))),
      around_(around),
      bridgeRetry_(options.BridgeRetry),
      look_(options.Look ? std::move(options.Look)
                         : [logger = Logger.get()](link::Duration age) { return logger->Sighting(age); }),
      inbox_(std::move(in)),
      wifi_(options.Wifi),
      wifiPassword_(std::move(options.WifiPassword)),
      wifiJoinWait_(options.Config.WifiJoinWait),  // DURUZAV_IRIV_WIFI_JOIN_MS, as the wifi command's
      board_(std::move(board)),
      hand_(options.Wifi != nullptr ? std::make_unique<wifiHand>() : nullptr),
      jobs_(std::make_unique<jobQueue>()),
      looker_(std::make_unique<looker>()),
      autoFolder_(options.AutoSaveFolder.empty() ? link::StandardFolder() : options.AutoSaveFolder),
      autoSave_(options.AutoSaveRetry) {
  worker_ = std::thread([this] {
    while (std::function<void()> job = jobs_->pop()) job();
  });
  looker_->thread = std::thread([this] {
    while (looker_->next(around_.Clock)) {
      logger::DeviceSighting s = look_(kLookProbeAge);
      // Dropped when the loop has ended.
      if (looker_->took(s, around_.Clock)) (void)post([this, s = std::move(s)] { saw(s); });
      looks_.fetch_add(1);
    }
  });
}

// Every thread is stopped through a flag of its own queue rather than a
// stop_token: with the MinGW runtime, ending a stop-token wait while the stop
// is being requested can leave the waiting thread asleep for ever.
Controller::~Controller() {
  inbox_->close();
  if (loop_.joinable()) loop_.join();
  // A join under way ends first; what it posts is dropped.
  hand_.reset();
  looker_->stop();
  if (looker_->thread.joinable()) looker_->thread.join();
  Logger->StopCurrent();
  // The bridge stops before the worker is joined, and its Stop closes the
  // logger access: a job waiting for the logger (an automatic save, which
  // starts by itself, may be) gives up at once instead of waiting out its
  // time on the controller's clock.
  Server->Stop();
  jobs_->close();
  if (worker_.joinable()) worker_.join();
}

std::shared_ptr<Controller> NewController(const link::Surroundings& around, ControllerOptions options) {
  return std::make_shared<Controller>(around, std::move(options));
}

bool Controller::post(std::function<void()> fn) {
  inbox& in = *inbox_;
  util::MutexLock lock(in.mu);
  in.room.wait(lock.Native(), [&]() REQUIRES(in.mu) { return in.closed || in.events.size() < kEventCapacity; });
  if (in.closed) return false;
  in.events.push_back(std::move(fn));
  lock.Unlock();
  in.wake.notify_all();  // see inbox::signal
  return true;
}

void Controller::call(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!post([fn = std::move(fn), done] {
        fn();
        done->set_value();
      })) {
    return;
  }
  // Also released, with a broken promise, when the loop ends first.
  finished.wait();
}

void Controller::Start() {
  loop_ = std::thread([this] { loop(); });
  // Without Wi-Fi control or an OnTick, a look is taken in by the loop only
  // when it changes something.
  const bool everyLook = wifi_ != nullptr || static_cast<bool>(OnTick);
  call([this, everyLook] {
    started_ = true;
    startBridge();
    looker_->ask(util::Clock::TimePoint{}, everyLook);
    lookWifi();
  });
}

void Controller::loop() {
  inbox& in = *inbox_;
  util::Clock::TimePoint nextTick{};
  bool ticking = false;
  for (;;) {
    // Ticks run only while the logger is busy, where the time left changes
    // by the second; otherwise the loop sleeps until a look or a retry of
    // the bridge is due, or it is sent something.
    if (state_.Busy() != ticking) {
      ticking = state_.Busy();
      nextTick = around_.Clock.After(kLoopTick);
    }
    // Nothing is due by the clock before Start has run on the loop.
    const std::optional<util::Clock::TimePoint> due =
        !started_ ? std::nullopt
                  : nextWake({.bridgeDown = !running_ && bridgeRetry_ > link::Duration::zero(),
                              .nextBridgeTry = nextBridgeTry_,
                              .ticking = ticking,
                              .nextTick = nextTick,
                              .autoSaveRetry = autoSave_.retryAt(around_.Clock.Now())});
    const util::Clock::TimePoint wakeAt = due ? *due : around_.Clock.After(kLongestSleep);
    bool tickDue = false;
    bool refresh = false;
    std::function<void()> fn;
    {
      util::MutexLock lock(in.mu);
      // Woken by the time due, the refresh signal or a posted function; at
      // most one of each is taken per round, so none starves the others.
      // The inbox's closing ends the wait; no stop token is needed.
      (void)around_.Clock.WaitUntil(lock.Native(), in.wake, wakeAt, {},
                                    [&]() REQUIRES(in.mu) { return in.closed || in.refresh || !in.events.empty(); });
      if (in.closed) return;
      util::Clock::TimePoint now = around_.Clock.Now();
      if (due && now >= *due) {
        tickDue = true;
        if (ticking && now >= nextTick) nextTick = nextTickAfter(nextTick, now);
      }
      refresh = std::exchange(in.refresh, false);
      if (!in.events.empty()) {
        fn = std::move(in.events.front());
        in.events.pop_front();
        in.room.notify_one();
      }
    }
    if (tickDue) {
      tick();
      if (OnTick) OnTick();
    }
    if (refresh) update();
    if (fn) fn();
    considerAutoSave();
    considerWifi();
  }
}

void Controller::startBridge() {
  const int port = Server->Port();
  if (std::optional<util::Failure> err = Server->Start()) {
    if (err->Kind == util::FailureKind::PortInUse) {
      bridgeErr_ = PortTakenText(around_.Words, port);
      util::Warnf("app", "port %d is taken", port);
    } else {
      bridgeErr_ = err->Message;
      util::Warnf("app", "the bridge did not start: %s", err->Message.c_str());
    }
    nextBridgeTry_ = around_.Clock.After(bridgeRetry_);
  } else {
    bridgeErr_.clear();
    running_ = true;
  }
  update();
}

void Controller::tick() {
  if (!running_ && bridgeRetry_ > link::Duration::zero() && around_.Clock.Now() >= nextBridgeTry_) startBridge();
}

void Controller::lookNow() { looker_->hurry(); }

void Controller::saw(const logger::DeviceSighting& sighting) {
  // The look thread has scheduled the next look already.
  sighting_ = std::make_shared<const logger::DeviceSighting>(sighting);
  update();
  tick();
  lookWifi();  // the system's own list is read once with each look
  if (OnTick) OnTick();
}

bool Controller::foundSinceLook(const logger::DeviceSighting& seen) {
  // A look made while the logger was held tells what the holder had heard
  // then; once the logger is free again, what it heard last counts instead,
  // until the next look.
  if (seen.Keepalive != "in-use") return seen.Found;
  return Logger->HeardRecently();
}

void Controller::update() {
  updates_.fetch_add(1);
  logger::LoggerSnapshot snap = Logger->Snapshot();
  app::State s;
  s.Last = snap.Last;
  s.Stopping = snap.Stopping;
  if (!bridgeErr_.empty()) {
    s.Phase = Phase::BridgeFailed;
    s.Why = bridgeErr_;
  } else if (snap.Busy && snap.Transfer && snap.Transfer->Total > 0) {
    s.Phase = Phase::Downloading;
    s.Transfer = *snap.Transfer;
  } else if (snap.Busy) {
    s.Phase = Phase::Working;
  } else if (sighting_ && foundSinceLook(*sighting_)) {
    s.Phase = Phase::Found;
    s.Address = sighting_->Address;
  } else if (sighting_ && sighting_->OnDeviceNetwork && sighting_->ThisMac) {
    s.Phase = Phase::Silent;
    s.ThisMac = *sighting_->ThisMac;
  } else if (sighting_) {
    s.Phase = Phase::Waiting;
  }
  if (s.Busy() && snap.Retry) s.Retry = *snap.Retry;
  if (wifi_ != nullptr) {
    s.Wifi.Control = wifiSight_.Control;
    if (std::optional<desktop::WifiNetwork> offer = Offered(wifiSight_)) s.Wifi.InRange = offer->Name;
    s.Wifi.Joining = joining_;
    if (joined_) {
      s.Wifi.Joined = joined_->Network;
      s.Wifi.BackTitle = BackTitle(*joined_);
    }
  }
  // Outside a transfer this resets the meter.
  s.SecondsLeft = rate_.SecondsLeft(snap.Busy ? snap.Transfer.get() : nullptr, around_.Clock.Now());
  if (s.Equal(state_)) return;
  state_ = s;
  {
    util::MutexLock lock(mu_);
    current_ = s;
  }
  if (OnState) OnState(s);
}

app::State Controller::State() const {
  util::MutexLock lock(mu_);
  return current_;
}

void Controller::TryAgain() {
  call([this] {
    if (!running_) startBridge();
    lookNow();
  });
}

void Controller::Stop() { Logger->StopCurrent(); }

void Controller::Flush() {
  call([] {});
}

void Controller::queueJob(std::function<void()> job) {
  jobsInFlight_.fetch_add(1);
  jobs_->push(std::move(job));
}

void Controller::finishJob(std::function<void()> done) {
  (void)post([this, done = std::move(done)] {
    jobsInFlight_.fetch_sub(1);
    done();
    lookNow();
  });
}

void Controller::SaveNewSessions(link::SessionFolder folder, std::function<void(const SaveResult&)> done) {
  queueJob([this, folder = std::move(folder), done = std::move(done)] {
    SaveResult result = RunSave(*Logger, folder, SaveRequest{}, around_.Words);
    finishJob([done, result = std::move(result)] {
      if (done) done(result);
    });
  });
}

void Controller::CheckConnection(link::SessionFolder folder, std::function<void(const CheckResult&)> done) {
  queueJob([this, folder = std::move(folder), done = std::move(done)] {
    std::function<std::optional<diagnose::WifiSeen>()> wifi;
    if (wifi_ != nullptr) wifi = [board = board_] { return board->seen(); };
    CheckResult result = RunCheck(*Logger, folder, around_, wifi);
    finishJob([done, result = std::move(result)] {
      if (done) done(result);
    });
  });
}

void Controller::SetAutoSave(bool on) {
  autoSaveOn_.store(on);
  (void)post([this, on] {
    autoSave_.enable(on);
    if (!on) {
      autoCarried_.clear();
      autoCarriedFailures_.clear();
    }
  });
}

void Controller::considerAutoSave() {
  // The published State may lag the bridge by a refresh: the bridge's own
  // busy flag is asked too, so that a site that has just taken the logger
  // is not met by a save.
  // A site request waiting for the logger (the save has just let go of it
  // for one) counts as busy too: the site takes the logger first.
  const bool busy = state_.Busy() || (state_.Found() && (Logger->Snapshot().Busy || Logger->Waiting() > 0));
  // Lost: the next finding tries again the sessions that failed on their own.
  if (!state_.Found() && !busy && !autoSave_.running()) autoCarriedFailures_.clear();
  if (!autoSave_.due(state_.Found() && !busy, busy, around_.Clock.Now())) return;
  SaveRequest request{.YieldToSite = true, .Carried = autoCarried_, .CarriedFailures = autoCarriedFailures_};
  queueJob([this, request = std::move(request)] {
    SaveResult result = RunSave(*Logger, link::SessionFolder{autoFolder_}, request, around_.Words);
    finishJob([this, result = std::move(result)] {
      autoSaveEnd how = autoSaveEnd::Saved;
      if (result.Kind == SaveKind::Done && result.Yielded) {
        how = autoSaveEnd::Yielded;
      } else if (result.Kind == SaveKind::Busy) {
        // The site held the logger all along: the save goes on once it is idle.
        how = autoSaveEnd::Yielded;
      } else if (result.Kind == SaveKind::Failed) {
        how = result.Stopped ? autoSaveEnd::Stopped : autoSaveEnd::Retry;
      }
      autoSave_.ended(how, around_.Clock.Now());
      if (how == autoSaveEnd::Yielded) {
        autoCarried_ = result.Files;
        autoCarriedFailures_ = result.Failures;
        return;
      }
      autoCarried_.clear();
      // A save tried again while the logger stays found does not try again
      // the sessions that failed on their own.
      if (how == autoSaveEnd::Retry) {
        autoCarriedFailures_ = result.Failures;
      } else {
        autoCarriedFailures_.clear();
      }
      if (joined_ && joinedAuto_) {
        // Told once the round has gone back, in one sentence with the way back.
        roundSave_ = result;
        return;
      }
      if (OnAutoSaved) OnAutoSaved(result);
    });
  });
}

}  // namespace ombrel::app
