#include "desktop/bus_notifier_posix.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "util/os_error.h"
#include "util/log.h"
#include "util/text.h"

namespace ombrel::desktop {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The service may have to be started by the bus first.
constexpr std::uint64_t kCallMicros = 5'000'000;

std::string callFailure(const sd_bus_error& error, int r) {
  return error.message ? std::string(error.message) : util::OsErrorText(-r);
}

}  // namespace

// Hands the bus's signals to their notifier.
struct signalTrampoline {
  static int call(sd_bus_message* m, void* self, sd_bus_error*) {
    static_cast<busNotifier*>(self)->onSignal(m);
    return 0;
  }
};

// The thread's connection to the bus, with its signal match.
struct busNotifier::connection {
  sd_bus* bus = nullptr;
  sd_bus_slot* match = nullptr;
  std::optional<std::string> failed;

  connection(const std::string& address, busNotifier* owner) {
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus, kCallMicros);
    if (r >= 0) r = sd_bus_start(bus);
    if (r >= 0) {
      r = sd_bus_add_match(bus, &match,
                           "type='signal',interface='org.freedesktop.Notifications',path='/org/freedesktop/"
                           "Notifications'",
                           &signalTrampoline::call, owner);
    }
    if (r < 0) {
      failed = "the session bus is not there (" + util::OsErrorText(-r) + ")";
    }
  }
  ~connection() {
    sd_bus_slot_unref(match);
    sd_bus_flush_close_unref(bus);
  }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // Whether the service reads markup in a body; asked for each
  // notification, as another service may have taken the name since.
  bool readsMarkup() {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    bool found = false;
    if (sd_bus_call_method(bus, kService, kPath, kService, "GetCapabilities", &error, &reply, "") >= 0) {
      char** caps = nullptr;
      if (sd_bus_message_read_strv(reply, &caps) >= 0) {
        for (char** c = caps; c && *c; ++c) {
          found = found || std::strcmp(*c, "body-markup") == 0;
          std::free(*c);
        }
        std::free(caps);
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return found;
  }
};

busNotifier::busNotifier(std::string busAddress) : address_(std::move(busAddress)) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

busNotifier::~busNotifier() {
  std::thread t;
  {
    util::MutexLock lock(mu_);
    stopping_ = true;
    t = std::move(thread_);
  }
  wake();
  if (t.joinable()) t.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void busNotifier::wake() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the thread; nothing else can go wrong here.
  (void)!::write(wakeFd_, &one, sizeof one);
}

std::optional<std::string> busNotifier::Notify(const std::string& title, const std::string& body,
                                               std::function<void()> show) {
  if (wakeFd_ < 0) return std::string("no wake-up event could be made for the notification thread");
  std::promise<std::optional<std::string>> answer;
  std::future<std::optional<std::string>> got = answer.get_future();
  {
    util::MutexLock lock(mu_);
    if (stopping_) return std::string("the program is ending");
    if (!running_) {
      if (thread_.joinable()) thread_.join();  // a thread whose connection broke has ended
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        return std::string("no thread could be started for it (") + e.what() + ")";
      }
      running_ = true;
    }
    requests_.push_back(request{title, body, std::move(show), &answer});
  }
  wake();
  // The thread answers every request, within the bus call's own time-out.
  return got.get();
}

std::optional<std::string> busNotifier::send(connection& c, request& r) {
  if (c.failed) return c.failed;
  const std::string body = c.readsMarkup() ? util::MarkupEscaped(r.body) : r.body;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error{};
  int n = sd_bus_message_new_method_call(c.bus, &call, kService, kPath, kService, "Notify");
  // App name, no notification to replace, the icon, summary, body, the
  // actions, no hints, and the service's own time on screen.
  if (n >= 0) n = sd_bus_message_append(call, "susss", "Ombrel Link", 0u, "ombrel-link", r.title.c_str(), body.c_str());
  if (n >= 0) {
    // One action: "default", invoked by a click on the notification, and
    // labelled "Show" where the service draws it as a button (a second
    // action would be a second button with the same words there).
    n = r.show ? sd_bus_message_append(call, "as", 2, "default", "Show") : sd_bus_message_append(call, "as", 0);
  }
  if (n >= 0) n = sd_bus_message_append(call, "a{sv}i", 0, -1);
  if (n >= 0) n = sd_bus_call(c.bus, call, kCallMicros, &error, &reply);
  std::optional<std::string> why;
  std::uint32_t id = 0;
  if (n < 0) {
    why = callFailure(error, n);
  } else if (sd_bus_message_read(reply, "u", &id) < 0) {
    why = "the service's answer was not a notification number";
  } else if (const char* server = sd_bus_message_get_sender(reply); r.show && server != nullptr) {
    actions_[id] = shown{server, std::move(r.show)};
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return why;
}

void busNotifier::onSignal(sd_bus_message* m) {
  const bool clicked = sd_bus_message_is_signal(m, kService, "ActionInvoked");
  if (!clicked && !sd_bus_message_is_signal(m, kService, "NotificationClosed")) return;
  std::uint32_t id = 0;
  const char* key = nullptr;
  std::uint32_t reason = 0;
  if ((clicked ? sd_bus_message_read(m, "us", &id, &key) : sd_bus_message_read(m, "uu", &id, &reason)) < 0) return;
  auto it = actions_.find(id);
  if (it == actions_.end()) return;  // another program's, or one already answered
  // Only the service that showed it speaks for it: the same signal from any
  // other connection on the bus is not a click.
  const char* sender = sd_bus_message_get_sender(m);
  if (sender == nullptr || it->second.server != sender) {
    util::Debugf("desktop",
                 "a signal about notification %u came from %s, not from the service that showed it (%s); "
                 "it is ignored",
                 id, sender ? sender : "no one", it->second.server.c_str());
    return;
  }
  if (!clicked) {
    actions_.erase(it);
    return;
  }
  if (std::strcmp(key, "default") != 0) return;
  std::function<void()> show = std::move(it->second.show);
  actions_.erase(it);
  util::Infof("desktop", "notification %u clicked (%s)", id, key);
  show();
}

void busNotifier::run() {
  connection c(address_, this);
  for (;;) {
    std::deque<request> todo;
    bool stop = false;
    {
      util::MutexLock lock(mu_);
      todo.swap(requests_);
      stop = stopping_;
    }
    for (request& r : todo)
      r.answer->set_value(stop ? std::optional<std::string>("the program is ending") : send(c, r));
    if (stop) break;
    int r = 0;
    while (!c.failed && (r = sd_bus_process(c.bus, nullptr)) > 0) {
    }
    if (!c.failed && r < 0) {
      // The bus went away: the clicks of what is on screen are lost; the
      // next notification connects afresh.
      util::Infof("desktop", "the session bus of the notifications closed (%s)", util::OsErrorText(-r).c_str());
      c.failed = "the session bus closed";
    }
    if (c.failed) {
      util::MutexLock lock(mu_);
      if (requests_.empty()) break;
      continue;  // they are answered with why
    }
    pollfd fds[2] = {{sd_bus_get_fd(c.bus), static_cast<short>(sd_bus_get_events(c.bus)), 0}, {wakeFd_, POLLIN, 0}};
    std::uint64_t until = 0;
    int timeout = -1;
    if (sd_bus_get_timeout(c.bus, &until) >= 0 && until != UINT64_MAX) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const std::uint64_t nowMicros =
          static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
      timeout =
          until <= nowMicros ? 0 : static_cast<int>(std::min<std::uint64_t>((until - nowMicros) / 1000 + 1, 60'000));
    }
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wakeFd_, &count, sizeof count);  // only empties the counter
    }
  }
  // Requests that came while the thread ended are answered, never left
  // waiting. Once running_ is false the lock is not taken again: Notify may
  // be joining this thread under it.
  std::deque<request> left;
  {
    util::MutexLock lock(mu_);
    left.swap(requests_);
    running_ = false;
  }
  for (request& r : left) r.answer->set_value(std::string("the notification thread ended"));
}

}  // namespace ombrel::desktop
