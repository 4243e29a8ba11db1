// Controller: the heart of the tray application and of the headless mode. It
// owns the logger access and the bridge in front of it, starts the bridge,
// looks for the logger on a schedule, turns the logger's snapshot and the
// last look into one State, and hands each new State to its owner (OnState).
// It runs the save and check jobs (jobs.h) one after another in the background.
//
// Thread safety: all of the controller's bookkeeping belongs to one loop
// thread; other threads queue work for it or read the last published State
// under mu_. State, TryAgain, Stop, BridgeRunning, Flush, SaveNewSessions and
// CheckConnection may be called from any thread once the controller is built;
// Start, TryAgain and Flush wait for the loop and must not be called from it
// (from inside OnState or a job's completion callback they would wait
// forever). OnState and the completion callbacks run on the loop thread, one
// at a time, with no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/auto_save.h"
#include "app/jobs.h"
#include "app/state.h"
#include "app/wake_schedule.h"
#include "app/wifi.h"
#include "bridge/bridge.h"
#include "desktop/wifi.h"
#include "logger/logger_access.h"
#include "logger/sighting.h"
#include "util/clock.h"
#include "link/config.h"
#include "link/folder.h"
#include "util/mutex.h"
#include "link/surroundings.h"
#include "link/wording.h"

namespace ombrel::app {

// The loop's ticks while the logger is busy, and the oldest keepalive probe
// a look may reuse; the look schedule is in wake_schedule.h.
inline constexpr std::chrono::nanoseconds kLoopTick = std::chrono::seconds(1);
inline constexpr std::chrono::nanoseconds kLookProbeAge = std::chrono::milliseconds(2500);

// Capacities of the loop's queues.
inline constexpr std::size_t kEventCapacity = 64;
inline constexpr std::size_t kJobCapacity = 8;

// How a controller is built, besides its surroundings. Only Port and Config
// matter to the program; the rest are seams with the product's defaults.
struct ControllerOptions {
  int Port = 0;                       // the bridge's port on 127.0.0.1 (0: a free one)
  link::Config Config{};              // how to reach the logger
  bridge::BridgeTimes BridgeTimes{};  // the bridge's waits
  logger::LoggerTimes LoggerTimes{};  // the sighting's waits
  // A bridge that could not start is tried again this often, on the loop's
  // ticks; zero: only TryAgain tries it again.
  link::Duration BridgeRetry{0};
  // One look for the logger, given the oldest keepalive probe it may reuse;
  // empty: the logger access's Sighting.
  std::function<logger::DeviceSighting(link::Duration maxAge)> Look{};
  // Where the automatic save of new sessions saves (SetAutoSave); empty:
  // the standard session folder.
  std::string AutoSaveFolder{};
  // A failed automatic save is tried again this long after it ended, while
  // the logger stays found.
  link::Duration AutoSaveRetry = kAutoSaveRetry;
  // The computer's Wi-Fi, to join the logger's network and go back, called
  // from one thread of the controller's own; it must outlive the
  // controller. Null: no Wi-Fi control; nothing of the Wi-Fi is shown,
  // told or done.
  desktop::Wifi* Wifi = nullptr;
  // Asks for the password of the secured network `network` (`again`: the
  // one given before was refused), on the controller's Wi-Fi thread, which
  // it blocks; nullopt: not joined. Empty: secured networks are not joined.
  std::function<std::optional<std::string>(const std::string& network, bool again)> WifiPassword{};
};

class wifiHand;
class wifiBoard;

class Controller {
 public:
  // The loop, the looks and the bridge run on the surroundings' clock; its
  // words are the tray-application form's: the machine and serve words name
  // this computer and the command line in the port-taken text, and the site
  // shows the bridge's advice to someone who runs the tray, not a command.
  Controller(const link::Surroundings& around, ControllerOptions options);
  // Stops the loop, the look, the bridge and the job worker. The program
  // never ends a controller (it ends with the process); tests do. A job
  // waiting for the logger then gives up at once.
  ~Controller();
  Controller(const Controller&) = delete;
  // What the controller runs in; constant.
  const link::Surroundings& Around() const { return around_; }
  Controller& operator=(const Controller&) = delete;

  // The logger, shared by the bridge and the jobs, and the bridge in front
  // of it (its Kind is "app"), owned for the life of the controller.
  const std::shared_ptr<logger::LoggerAccess> Logger;
  const std::shared_ptr<bridge::BridgeServer> Server;
  // Receives every new State, on the loop thread. Set before Start.
  std::function<void(const app::State&)> OnState;
  // Called on the loop thread after each of the loop's rounds that the clock
  // brought on: once a second while the logger is busy (a transfer's time
  // left changes), after each look's result (a few seconds apart, on the
  // look schedule), and when a retry of the bridge is due. Never while
  // nothing is due: an idle loop sleeps. Set before Start. Without it (and
  // without Wi-Fi control), a look that finds what the last one found is
  // taken in by the look thread alone and wakes no one.
  std::function<void()> OnTick;
  // Receives the result of every automatic save, on the loop thread, except
  // the parts that let go of the logger for the site (their files are in
  // the result of the part that ends the save). Set before Start.
  std::function<void(const SaveResult&)> OnAutoSaved;

  // Starts the loop, tries the bridge and starts the first look; returns once
  // both are done. Called once.
  void Start();
  // A copy of the last published State.
  app::State State() const;
  // Starts the bridge if it is not running, then looks for the logger at once
  // unless a look is in progress. Returns when the loop has done that.
  void TryAgain();
  // Asks the bridge's transfer in progress, if any, to stop.
  void Stop();
  // True once the bridge listens.
  bool BridgeRunning() const { return running_.load(); }

  // Queues the save of every session not yet in `folder`; waits only while
  // eight jobs are queued. `done` is called once, on the loop thread.
  void SaveNewSessions(link::SessionFolder folder, std::function<void(const SaveResult&)> done);
  // Queues the connection check, its report saved into `folder`; as above.
  void CheckConnection(link::SessionFolder folder, std::function<void(const CheckResult&)> done);

  // Switches the automatic save of new sessions on or off: when on, each
  // new finding of the logger (found at start, or found after it had not
  // been) starts one save into the AutoSaveFolder, never while the bridge is
  // busy. That save lets go of the logger after the file it is on when the
  // site asks for it, and goes on when the bridge is idle again. Returns at
  // once; the loop applies it.
  void SetAutoSave(bool on);
  // Whether the automatic save is on, as last set.
  bool AutoSave() const { return autoSaveOn_.load(); }

  // Joins the MyChron network that the State offers (WifiState::InRange),
  // asking for its password when it is secured; then looks for the logger
  // at once. Returns at once; a join that fails is the menu's last line.
  void JoinWifi();
  // Goes back to the network the computer was on before the program's join,
  // unless the logger is held (the site, a job). Returns at once.
  void BackFromWifi();
  // Switches the automatic join on or off: when on, a MyChron network that
  // comes into range is joined by itself, once each time it comes; with the
  // automatic save on, the computer goes back once that save has ended, and
  // OnAutoSaved gets one result for the whole round, its Note naming the
  // network and the way back. Returns at once; the loop applies it.
  void SetAutoJoin(bool on);
  bool AutoJoin() const { return autoJoinOn_.load(); }
  // Whether the controller was given the computer's Wi-Fi.
  bool HasWifi() const { return wifi_ != nullptr; }
  // Receives what the Wi-Fi did, as lines ("joined AiM-MYC5-1234"), on the
  // loop thread. Set before Start.
  std::function<void(const std::string&)> OnWifi;

  // Returns once the loop has handled everything that was due or queued when
  // it was called: a tick that the clock had reached, a pending refresh and
  // every earlier posted function.
  void Flush();
  // How many times the loop has built a State, published or not.
  std::int64_t Updates() const { return updates_.load(); }
  // How many looks' results have been taken in (each one whose result
  // changes something posted to the loop before it counts).
  std::int64_t Looks() const { return looks_.load(); }

 private:
  struct inbox;
  struct jobQueue;
  struct looker;

  Controller(const link::Surroundings& around, ControllerOptions options, std::shared_ptr<inbox> in,
             std::shared_ptr<wifiBoard> board);

  // Queues `fn` for the loop, waiting while the queue is full; false (and
  // `fn` dropped) once the loop has ended.
  bool post(std::function<void()> fn);
  // Runs `fn` on the loop and waits for it.
  void call(std::function<void()> fn);
  void loop();
  void startBridge();
  void tick();
  // A look at once, unless one is under way (which then sets the next).
  void lookNow();
  void saw(const logger::DeviceSighting& sighting);
  void update();
  // Whether the bridge is free and the last look, `seen`, counts as found.
  bool foundSinceLook(const logger::DeviceSighting& seen);
  // Queues a job for the worker, waiting while the queue is full.
  void queueJob(std::function<void()> job);
  // Posts the end of a job: `done`, then a look at once.
  void finishJob(std::function<void()> done);

  // Starts the automatic save when it is due (run after each round of the loop).
  void considerAutoSave();

  // The Wi-Fi, on the loop thread: a look at it, when none is under way;
  // what a look saw; the automatic join, the way back and the scan, when
  // due (after each round of the loop); a join and the way back, each run
  // on the Wi-Fi thread, and their ends.
  void lookWifi();
  void sawWifi(const WifiSight& sight);
  void considerWifi();
  void join(const desktop::WifiNetwork& network, bool automatic);
  void joinEnded(const std::string& network, bool automatic,
                 const std::expected<desktop::WifiJoined, desktop::WifiFailure>& joined);
  void goBack();
  void backEnded(const desktop::WifiJoined& joined, const std::expected<bool, desktop::WifiFailure>& back);
  // The join stands no more: the round's save, if one was kept back, is told as it is.
  void joinLapsed();
  // On the Wi-Fi thread: the join, with the password asked for (and asked
  // again once after a refusal) when the network is secured.
  std::expected<desktop::WifiJoined, desktop::WifiFailure> joinNetwork(const desktop::WifiNetwork& network);
  // The site, a job or a menu action has the logger, or waits for it.
  bool loggerHeld();
  void tellWifi(const std::string& line);

  // Constant after construction.
  const link::Surroundings around_;
  const link::Duration bridgeRetry_;
  const std::function<logger::DeviceSighting(link::Duration)> look_;
  const std::shared_ptr<inbox> inbox_;  // shared with the logger access's OnChange
  desktop::Wifi* const wifi_;           // null without Wi-Fi control
  const std::function<std::optional<std::string>(const std::string&, bool)> wifiPassword_;
  const link::Duration wifiJoinWait_;
  const std::shared_ptr<wifiBoard> board_;  // the last look, for the bridge and the check
  std::unique_ptr<wifiHand> hand_;          // the Wi-Fi thread; null without Wi-Fi control; ended first
  const std::unique_ptr<jobQueue> jobs_;
  const std::unique_ptr<looker> looker_;

  std::atomic<bool> running_{false};  // the bridge listens; set once, never cleared
  std::atomic<std::int64_t> updates_{0};
  std::atomic<std::int64_t> looks_{0};
  std::atomic<bool> autoSaveOn_{false};  // as SetAutoSave last set it
  std::atomic<bool> autoJoinOn_{false};  // as SetAutoJoin last set it
  std::atomic<int> jobsInFlight_{0};     // jobs queued or running, until their end is posted
  const std::string autoFolder_;

  mutable util::Mutex mu_;  // guards current_ only
  app::State current_ GUARDED_BY(mu_);

  // The loop thread's own; nothing else touches them.
  bool started_ = false;                    // Start has run on the loop: moments due by the clock count from then
  app::State state_;                        // the last published State
  std::string bridgeErr_;                   // why the bridge did not start
  util::Clock::TimePoint nextBridgeTry_{};  // a failed bridge is not tried before this
  std::shared_ptr<const logger::DeviceSighting> sighting_;  // the last look that changed something
  RateMeter rate_;
  autoSaveSchedule autoSave_;             // when the automatic save starts
  std::vector<std::string> autoCarried_;  // files of the running automatic save's earlier parts
  // Sessions that failed on their own in those parts: not tried again until
  // the next finding.
  std::vector<SessionFailure> autoCarriedFailures_;
  WifiSight wifiSight_;                        // the last look at the Wi-Fi
  bool wifiLooking_ = false;                   // a look at the Wi-Fi is under way
  util::Clock::TimePoint nextWifiLook_{};      // without control, no look before this
  bool wifiBusy_ = false;                      // a join or a way back is under way
  std::string joining_;                        // the network being joined
  std::optional<desktop::WifiJoined> joined_;  // the program's join, while it stands
  bool joinedAuto_ = false;                    // joined_ was made by the automatic join
  std::optional<SaveResult> roundSave_;        // the round's ended save, told once it went back
  bool autoJoin_ = false;                      // as the loop applied SetAutoJoin
  std::set<std::string> tried_;                // joined by themselves since they came into range
  std::optional<util::Clock::TimePoint> lastScan_;
  std::string toldOffer_;    // the network in range last told to OnWifi
  std::string toldTrouble_;  // the trouble last told to OnWifi

  std::thread worker_;  // the job worker
  std::thread loop_;    // started by Start
};

// A controller for the bridge port and configuration, with the product's
// clock, words and waits. Nothing listens and no look has started yet.
std::shared_ptr<Controller> NewController(const link::Surroundings& around, ControllerOptions options);

// "Something else on this PC is already using port 47815: ..." for the
// machine and serve words.
std::string PortTakenText(const link::Words& words, int port);

}  // namespace ombrel::app
