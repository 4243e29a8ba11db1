// Linux only (its one user is desktop_posix.cpp): notifications with an
// action, through org.freedesktop.Notifications on the session bus. The
// service tells of a click with the signal ActionInvoked, sent to the
// connection that asked for the notification, so this keeps one connection
// open, with a thread of its own that sends the notifications and waits for
// their clicks. Any program on the bus may send a signal of that name, and
// the service numbers its notifications in turn, so a click is taken only
// from the connection that answered Notify (its unique bus name) and only for
// the number it gave. The thread and the connection are made at the first
// notification and last as long as the notifier; a connection that breaks is
// made again at the next one.
//
// Thread safety: Notify may be called from any thread; sd-bus itself is
// touched only by the notifier's thread. The actions run on that thread,
// without any lock held, and must return soon.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "util/mutex.h"

struct sd_bus_message;

namespace ombrel::desktop {

class busNotifier {
 public:
  // Notifications go to the session bus at `busAddress`.
  explicit busNotifier(std::string busAddress);
  ~busNotifier();
  busNotifier(const busNotifier&) = delete;
  busNotifier& operator=(const busNotifier&) = delete;

  // Shows a notification with the bolt, `title` and `body` (escaped where
  // the service reads markup) and, when `show` is set, the action
  // "default" labelled "Show" (a click on it, or its Show button where the
  // service draws one), which runs `show` once. Waits up to a few seconds for the service. nullopt once the
  // service took it; otherwise why not.
  std::optional<std::string> Notify(const std::string& title, const std::string& body, std::function<void()> show);

 private:
  struct request {
    std::string title, body;
    std::function<void()> show;
    std::promise<std::optional<std::string>>* answer;
  };
  struct connection;

  void run();
  // On the thread: sends one notification.
  std::optional<std::string> send(connection& c, request& r);
  // On the thread: a signal from the service.
  void onSignal(sd_bus_message* m);
  friend struct signalTrampoline;
  void wake();

  const std::string address_;
  int wakeFd_ = -1;  // an eventfd the thread waits on beside the bus

  util::Mutex mu_;
  std::deque<request> requests_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  bool running_ GUARDED_BY(mu_) = false;  // the thread is up
  std::thread thread_ GUARDED_BY(mu_);

  // A notification on screen with an action: the unique bus name of the
  // service that showed it, and what its click runs.
  struct shown {
    std::string server;
    std::function<void()> show;
  };
  // The thread's own: the notifications still on screen with an action, by
  // the number their service gave them.
  std::map<std::uint32_t, shown> actions_;
};

}  // namespace ombrel::desktop
