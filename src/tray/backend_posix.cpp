// The tray on Linux: a StatusNotifierItem with a com.canonical.dbusmenu menu
// on the session bus, written on sd-bus. The notification area (a panel's
// tray, through the org.kde.StatusNotifierWatcher it runs) reads the icon,
// tooltip and menu from our objects and sends the user's clicks back as
// menu events. Without a session bus, or while no notification area is
// there, it says so on standard error and in the log and runs on (Shown is
// false), so that the bridge still serves the site.
//
// What the calls mean is decided elsewhere, without a bus: the items'
// properties and ids (item_properties.h), the signals after a change
// (menu_diff.h), the events (click.h), when to register (registration.h)
// and the tooltip's parts (tooltip.h). This file reads and writes the bus.
//
// Threads: the bus connection belongs to the thread that runs Run; nothing
// else touches it. What other threads change goes into the menuState (under
// its mutex) and wakes the loop through an eventfd; the loop then tells the
// bus what changed. Bus callbacks copy what they need out of the state and
// build their replies with no lock held.
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "icon/bolt.h"
#include "util/os_error.h"
#include "util/text.h"
#include "tray/backend.h"
#include "tray/click.h"
#include "tray/item_properties.h"
#include "tray/menu_diff.h"
#include "tray/menu_state.h"
#include "tray/registration.h"
#include "tray/tooltip.h"

namespace ombrel::tray {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Also the value of the item's Menu property, which is how the notification area finds the menu
// object; both uses have to agree.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// arg0 narrows the match to one bus name. Without it, every name that comes or goes on the session
// bus would wake the loop.
constexpr const char* kWatcherMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";
constexpr const char* kItemId = "ombrel-link";
constexpr const char* kItemTitle = "Ombrel Link";
constexpr std::uint32_t kMenuVersion = 3;  // of the D-Bus menu protocol
constexpr const char* kNoArea =
    "No notification area was found on this desktop, so the bolt is not shown; Ombrel Link runs on and shows it "
    "as soon as one starts.\n";
// Said when the bolt cannot be put on the session bus at all: the bridge
// still serves the site, so the program runs on without its bolt.
constexpr const char* kNoBolt =
    "%s Ombrel Link runs on without its bolt: the site can still use it, its state goes to its log, and Ctrl-C "
    "ends it.\n";

// The backend's log lines, printf style.
class trayLog {
 public:
  explicit trayLog(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
  [[gnu::format(printf, 2, 3)]] void operator()(const char* format, ...) const {
    if (!sink_) return;
    std::va_list args;
    va_start(args, format);
    std::string line = util::VSprintf(format, args);
    va_end(args);
    sink_(line);
  }

 private:
  const std::function<void(const std::string&)> sink_;
};

int appendValue(sd_bus_message* m, const itemProperty& p) {
  switch (p.type) {
    case 's':
      return sd_bus_message_append(m, "v", "s", p.text.c_str());
    case 'b':
      return sd_bus_message_append(m, "v", "b", p.number != 0);
    default:
      return sd_bus_message_append(m, "v", "i", p.number);
  }
}

// The properties as a{sv}.
int appendProperties(sd_bus_message* m, const std::vector<itemProperty>& properties) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const itemProperty& p : properties) {
    if (r < 0) return r;
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", p.name);
    if (r >= 0) r = appendValue(m, p);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

const menuRow* rowOf(const std::vector<menuRow>& rows, std::int32_t id) {
  return id == 0 ? nullptr : &rows[static_cast<std::size_t>(id) - 1];
}

// One item of the layout, (ia{sv}av): the menu itself with its rows as
// children down to `depth` levels (-1: all), or one row.
int appendLayout(sd_bus_message* m, std::int32_t id, std::int32_t depth, const std::vector<menuRow>& rows,
                 const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", id);
  if (r >= 0) r = appendProperties(m, itemProperties(rowOf(rows, id), names));
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (id == 0 && depth != 0) {
    for (std::size_t i = 0; i < rows.size() && r >= 0; ++i) {
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = appendLayout(m, static_cast<std::int32_t>(i + 1), depth - 1, rows, names);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// An a(ia{sv}) of items with their properties.
int appendItems(sd_bus_message* m, const std::vector<std::pair<std::int32_t, std::vector<itemProperty>>>& items) {
  int r = sd_bus_message_open_container(m, 'a', "(ia{sv})");
  for (const auto& [id, properties] : items) {
    if (r < 0) return r;
    r = sd_bus_message_open_container(m, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = appendProperties(m, properties);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

// An a(iiay) of the pictures.
int appendPixmaps(sd_bus_message* m, const pixmaps& pictures) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  // A null list still writes an empty array, which is how the properties without a picture keep
  // their declared type.
  if (pictures) {
    for (const pixmap& p : *pictures) {
      if (r < 0) return r;
      r = sd_bus_message_open_container(m, 'r', "iiay");
      if (r >= 0) r = sd_bus_message_append(m, "ii", p.width, p.height);
      if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

// The tooltip, (sa(iiay)ss): no icon name, no pictures, its title and text.
int appendTooltip(sd_bus_message* reply, const std::string& text) {
  const sniTooltip tip = splitTooltip(text);
  int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
  if (r >= 0) r = sd_bus_message_append(reply, "s", "");
  if (r >= 0) r = appendPixmaps(reply, nullptr);
  if (r >= 0) r = sd_bus_message_append(reply, "ss", tip.title.c_str(), tip.body.c_str());
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int readStrings(sd_bus_message* m, std::vector<std::string>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "s");
  while (r >= 0) {
    const char* s = nullptr;
    r = sd_bus_message_read(m, "s", &s);
    // Zero means the end of the array and is no error, so the container is still left properly
    // below. The text belongs to the message and is copied into out.
    if (r <= 0) break;
    out.emplace_back(s);
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int readIds(sd_bus_message* m, std::vector<std::int32_t>& out) {
  const void* data = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0) return r;
  const auto* ids = static_cast<const std::int32_t*>(data);
  // The size is in bytes: 12 bytes are three ids. The ids are copied, because data points into the
  // message and ends with it.
  out.assign(ids, ids + size / sizeof(std::int32_t));
  return r;
}

int appendIds(sd_bus_message* m, const std::vector<std::int32_t>& ids) {
  // The size is given in bytes, so three ids are passed as 12.
  return sd_bus_message_append_array(m, 'i', ids.data(), ids.size() * sizeof(std::int32_t));
}

const char* senderOf(sd_bus_message* m) {
  const char* s = sd_bus_message_get_sender(m);
  // A message may carry no sender, and a null pointer must not reach the %s of the log lines.
  return s != nullptr ? s : "a peer";
}

// The error reply to a call that named an id no item has.
int unknownId(const trayLog& log, sd_bus_message* m, const char* method, std::int32_t id, sd_bus_error* error) {
  log("%s called %s for menu item %d, which does not exist; it was told so", senderOf(m), method, id);
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "No menu item has the id %d.", id);
}

int unknownIds(sd_bus_error* error, const std::vector<std::int32_t>& ids) {
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "No menu item has the id %s.", idList(ids).c_str());
}

int badMessage(const trayLog& log, sd_bus_message* m, const char* method, int r) {
  log("%s called %s with arguments that could not be read (%s); it was told so", senderOf(m), method,
      util::OsErrorText(r).c_str());
  return r;
}

int sendReply(const trayLog& log, sd_bus_message* reply, int r, const char* method) {
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  if (r < 0) log("could not answer %s: %s", method, util::OsErrorText(r).c_str());
  return r < 0 ? r : 1;
}

// Declared ahead because incoming walks both tables, while the tables themselves need handlers
// that need the finished class.
extern const sd_bus_vtable kItemVtable[];
extern const sd_bus_vtable kMenuVtable[];

// Calls on our objects that sd-bus turns away before they reach a handler
// (arguments of the wrong types, methods we do not have) are logged here,
// as they come in; sd-bus then sends the error reply.
int logTurnedAway(const trayLog& log, sd_bus_message* m) {
  if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
  const char* path = sd_bus_message_get_path(m);
  const char* interface = sd_bus_message_get_interface(m);
  const char* member = sd_bus_message_get_member(m);
  if (path == nullptr || member == nullptr) return 0;
  const sd_bus_vtable* table = nullptr;
  const char* ours = nullptr;
  if (std::strcmp(path, kItemPath) == 0) {
    table = kItemVtable;
    ours = kItemInterface;
  } else if (std::strcmp(path, kMenuPath) == 0) {
    table = kMenuVtable;
    ours = kMenuInterface;
  } else {
    return 0;
  }
  if (interface != nullptr && std::strcmp(interface, ours) != 0) return 0;  // properties and introspection
  for (const sd_bus_vtable* v = table; v->type != _SD_BUS_VTABLE_END; ++v) {
    if (v->type != _SD_BUS_VTABLE_METHOD || std::strcmp(v->x.method.member, member) != 0) continue;
    if (sd_bus_message_has_signature(m, v->x.method.signature) <= 0) {
      const char* got = sd_bus_message_get_signature(m, 1);
      log("%s called %s with arguments of the types (%s), where it takes (%s); it was told so", senderOf(m), member,
          got != nullptr ? got : "", v->x.method.signature);
    }
    return 0;
  }
  if (interface != nullptr) log("%s called %s.%s, which does not exist; it was told so", senderOf(m), ours, member);
  return 0;
}

// The com.canonical.dbusmenu object: the menu's methods, over the menuState.
// Its callbacks run on the loop's thread.
class busMenu {
 public:
  busMenu(menuState& state, const trayLog& log, std::function<void()> opening)
      : state_(state), log_(log), opening_(std::move(opening)) {}

  // As the host last told: hosts that send no "opened" and "closed" leave it false.
  bool open() const { return open_.load(); }

  static int property(const char* property, sd_bus_message* reply) {
    std::string_view name(property);
    if (name == "Version") return sd_bus_message_append(reply, "u", kMenuVersion);
    if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
  }

  int getLayout(sd_bus_message* m, sd_bus_error* error) {
    std::int32_t parent = 0, depth = 0;
    std::vector<std::string> names;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r >= 0) r = readStrings(m, names);
    if (r < 0) return badMessage(log_, m, "GetLayout", r);
    auto [revision, rows] = state_.layout();
    if (!knownMenuId(parent, rows.size())) return unknownId(log_, m, "GetLayout", parent, error);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", revision);
    if (r >= 0) r = appendLayout(reply, parent, depth, rows, names);
    return sendReply(log_, reply, r, "GetLayout");
  }

  int getGroupProperties(sd_bus_message* m, sd_bus_error* error) {
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
    int r = readIds(m, ids);
    if (r >= 0) r = readStrings(m, names);
    if (r < 0) return badMessage(log_, m, "GetGroupProperties", r);
    std::vector<menuRow> rows = state_.rows();
    const menuIdSplit split = splitMenuIds(ids, rows.size());
    if (!split.unknown.empty()) {
      log_("%s asked for the properties of menu items %s, which do not exist", senderOf(m),
           idList(split.unknown).c_str());
      if (split.refused()) return unknownIds(error, split.unknown);
    }
    std::vector<std::pair<std::int32_t, std::vector<itemProperty>>> items;
    for (std::int32_t id : split.known) items.emplace_back(id, itemProperties(rowOf(rows, id), names));
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = appendItems(reply, items);
    return sendReply(log_, reply, r, "GetGroupProperties");
  }

  int getProperty(sd_bus_message* m, sd_bus_error* error) {
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return badMessage(log_, m, "GetProperty", r);
    std::optional<menuRow> row = state_.row(id);
    if (id != 0 && !row) return unknownId(log_, m, "GetProperty", id, error);
    for (const itemProperty& p : itemProperties(row ? &*row : nullptr, {name})) {
      sd_bus_message* reply = nullptr;
      r = sd_bus_message_new_method_return(m, &reply);
      if (r >= 0) r = appendValue(reply, p);
      return sendReply(log_, reply, r, "GetProperty");
    }
    log_("%s asked for the property \"%s\" of menu item %d, which it does not have", senderOf(m), name, id);
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "Menu item %d has no property \"%s\".", id, name);
  }

  int event(sd_bus_message* m, sd_bus_error* error) {
    std::int32_t id = 0;
    const char* kind = nullptr;
    std::uint32_t timestamp = 0;
    int r = sd_bus_message_read(m, "is", &id, &kind);
    if (r >= 0) r = sd_bus_message_skip(m, "v");
    if (r >= 0) r = sd_bus_message_read(m, "u", &timestamp);
    if (r < 0) return badMessage(log_, m, "Event", r);
    if (!handleEvent(m, id, kind)) return unknownId(log_, m, "Event", id, error);
    return sd_bus_reply_method_return(m, nullptr);
  }

  int eventGroup(sd_bus_message* m, sd_bus_error* error) {
    std::vector<std::int32_t> unknown;
    std::size_t count = 0;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    while (r >= 0) {
      r = sd_bus_message_enter_container(m, 'r', "isvu");
      if (r <= 0) break;
      std::int32_t id = 0;
      const char* kind = nullptr;
      std::uint32_t timestamp = 0;
      r = sd_bus_message_read(m, "is", &id, &kind);
      if (r >= 0) r = sd_bus_message_skip(m, "v");
      if (r >= 0) r = sd_bus_message_read(m, "u", &timestamp);
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r < 0) break;
      ++count;
      if (!handleEvent(m, id, kind)) unknown.push_back(id);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r < 0) return badMessage(log_, m, "EventGroup", r);
    if (!unknown.empty()) {
      log_("%s sent events for menu items %s, which do not exist", senderOf(m), idList(unknown).c_str());
      if (unknown.size() == count) return unknownIds(error, unknown);
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = appendIds(reply, unknown);
    return sendReply(log_, reply, r, "EventGroup");
  }

  int aboutToShow(sd_bus_message* m, sd_bus_error* error) {
    std::int32_t id = 0;
    int r = sd_bus_message_read(m, "i", &id);
    if (r < 0) return badMessage(log_, m, "AboutToShow", r);
    if (id != 0 && !state_.row(id)) return unknownId(log_, m, "AboutToShow", id, error);
    // What changes now reaches the host as a property or layout update.
    if (id == 0) opening_();
    return sd_bus_reply_method_return(m, "b", 0);  // the menu is always up to date
  }

  int aboutToShowGroup(sd_bus_message* m, sd_bus_error* error) {
    std::vector<std::int32_t> ids;
    int r = readIds(m, ids);
    if (r < 0) return badMessage(log_, m, "AboutToShowGroup", r);
    const menuIdSplit split = splitMenuIds(ids, state_.rows().size());
    if (std::find(ids.begin(), ids.end(), 0) != ids.end()) opening_();
    if (!split.unknown.empty()) {
      log_("%s is about to show menu items %s, which do not exist", senderOf(m), idList(split.unknown).c_str());
      if (split.refused()) return unknownIds(error, split.unknown);
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = appendIds(reply, {});  // nothing needs updating
    if (r >= 0) r = appendIds(reply, split.unknown);
    return sendReply(log_, reply, r, "AboutToShowGroup");
  }

 private:
  // Acts on one menu event; false when no item has the id.
  bool handleEvent(sd_bus_message* m, std::int32_t id, const char* kind) {
    switch (dbusMenuEvent(id, kind)) {
      case menuEventAction::Click:
        break;
      case menuEventAction::MenuOpened:
        open_ = true;
        return true;
      case menuEventAction::MenuClosed:
        open_ = false;
        return true;
      case menuEventAction::None:
        return id == 0 || state_.row(id).has_value();
    }
    switch (state_.click(id)) {
      case menuState::clickResult::Delivered:
        return true;
      case menuState::clickResult::Unusable:
        log_("%s clicked menu item %d, which cannot be clicked now; nothing done", senderOf(m), id);
        return true;
      case menuState::clickResult::Unknown:
        break;
    }
    return false;
  }

  menuState& state_;
  const trayLog& log_;
  const std::function<void()> opening_;
  std::atomic<bool> open_{false};  // the host said the menu opened, and not yet that it closed
};

// The loop's wake-up: an eventfd that any thread writes and the loop waits
// on beside the bus.
class wakeUp {
 public:
  wakeUp() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}
  ~wakeUp() {
    if (fd_ >= 0) ::close(fd_);
  }
  wakeUp(const wakeUp&) = delete;
  wakeUp& operator=(const wakeUp&) = delete;

  // Why there is no wake-up (an errno), or 0.
  int error() const { return error_; }

  void wake() const {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) means the loop has a wake-up waiting already.
    (void)!::write(fd_, &one, sizeof one);
  }

  // Sleeps until a wake-up comes or `bus` (when there is one) has work.
  void wait(sd_bus* bus) const {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {-1, 0, 0}};
    int timeout = -1;
    if (bus != nullptr) {
      fds[1].fd = sd_bus_get_fd(bus);
      int events = sd_bus_get_events(bus);
      fds[1].events = static_cast<short>(events > 0 ? events : 0);
      std::uint64_t until = 0;
      if (sd_bus_get_timeout(bus, &until) > 0 && until != UINT64_MAX) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowMicros =
            static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
        timeout = until <= nowMicros
                      ? 0
                      : static_cast<int>(std::min<std::uint64_t>((until - nowMicros + 999) / 1000, 60'000));
      }
    }
    if (::poll(fds, bus != nullptr ? 2 : 1, timeout) > 0 && (fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(fd_, &count, sizeof count);
    }
  }

 private:
  const int fd_;
  const int error_;
};

class statusNotifierTray final : public menuStateTray {
 public:
  explicit statusNotifierTray(std::function<void(const std::string&)> log)
      : menuStateTray([this] { wake_.wake(); }), log_(std::move(log)), menu_(state_, log_, [this] { menuOpening(); }) {}

  std::optional<util::Failure> Run(std::function<void()> ready, std::function<void(int)> clicked,
                                   std::function<void()> exit) override {
    if (ran_.exchange(true)) return util::Failure{"The tray's loop runs only once."};
    if (wake_.error() != 0) {
      state_.close();
      return util::Failure{
          util::Sprintf("Could not start the tray's loop: %s.", util::OsErrorText(wake_.error()).c_str())};
    }
    if (std::optional<util::Failure> failed = connect()) {
      // No session bus (started from a text console or over ssh, say): the
      // menu is kept without a bus to show it on, and Quit still ends the
      // loop.
      log_("running on without the bolt: %s", failed->Message.c_str());
      std::fputs(util::Sprintf(kNoBolt, failed->Message.c_str()).c_str(), stderr);
    }
    state_.deliverTo(std::move(clicked));
    if (ready) ready();
    registerItem();
    loop();
    state_.close();
    // The bolt leaves the notification area with the connection.
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    if (exit) exit();
    return std::nullopt;
  }

  void Quit() override {
    quit_ = true;
    state_.close();
    wake_.wake();
  }

  bool Shown() const override { return shown_.load(); }
  bool MenuOpen() const override { return menu_.open(); }

  std::string EscapeMenu(std::string_view title) const override { return doubleMark(title, '_'); }

  std::vector<std::uint8_t> TrayIcon(icon::Kind kind) const override { return icon::TrayARGB(kind); }

  void SetIcon(IconBytes icon) override {
    std::optional<std::vector<pixmap>> pictures =
        icon ? readPixmaps(*icon) : std::optional<std::vector<pixmap>>(std::vector<pixmap>{});
    if (!pictures) {
      log_("the icon handed over is not a list of ARGB32 pictures (%zu bytes); the bolt stays as it was", icon->size());
      return;
    }
    state_.setIcon(std::move(*pictures));
  }

  // ---- bus callbacks, on the loop's thread ----

  int itemProperty(const char* property, sd_bus_message* reply) {
    std::string_view name(property);
    if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (name == "Id") return sd_bus_message_append(reply, "s", kItemId);
    if (name == "Title") return sd_bus_message_append(reply, "s", kItemTitle);
    if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
    if (name == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
    if (name == "IconPixmap") return appendPixmaps(reply, state_.icon());
    if (name == "ToolTip") return appendTooltip(reply, state_.tooltip());
    if (name.ends_with("Pixmap")) return appendPixmaps(reply, nullptr);
    return sd_bus_message_append(reply, "s", "");  // the icon names: pictures are sent instead
  }

 private:
  int watcherChanged(sd_bus_message* m) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* now = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &now) < 0) return 0;
    switch (registration_.ownerChanged(name, now)) {
      case itemRegistration::step::Register:
        log_("a notification area started (%s owns %s); showing the bolt there", now, kWatcher);
        registerItem();
        break;
      case itemRegistration::step::Gone:
        shown_ = false;
        log_("the notification area went away; the bolt shows again when one starts");
        break;
      case itemRegistration::step::None:
        break;
    }
    return 0;
  }

  int registered(sd_bus_message* reply) {
    const bool failed = sd_bus_message_is_method_error(reply, nullptr);
    const sd_bus_error* e = failed ? sd_bus_message_get_error(reply) : nullptr;
    const itemRegistration::answer answer =
        itemRegistration::answerOf(failed, e != nullptr && e->name != nullptr ? e->name : "");
    const bool tellNoArea = registration_.answered(answer);
    shown_ = registration_.shown();
    switch (answer) {
      case itemRegistration::answer::Taken:
        log_("the bolt is in the notification area");
        break;
      case itemRegistration::answer::NoArea:
        log_("no notification area was found (nothing owns %s on the session bus); the bolt shows when one starts",
             kWatcher);
        if (tellNoArea) std::fputs(kNoArea, stderr);
        break;
      case itemRegistration::answer::Refused:
        log_("the notification area did not take the bolt: %s",
             e != nullptr && e->message ? e->message : "no reason given");
        break;
    }
    return 0;
  }

  // Opens the session bus and puts our objects on it.
  std::optional<util::Failure> connect() {
    int r = sd_bus_open_user_with_description(&bus_, "ombrel-link tray");
    if (r < 0) {
      bus_ = nullptr;
      return util::Failure{
          util::Sprintf("There is no D-Bus session bus to show the bolt on (%s).", util::OsErrorText(r).c_str())};
    }
    service_ = util::Sprintf("org.kde.StatusNotifierItem-%d-1", static_cast<int>(::getpid()));
    if ((r = sd_bus_request_name(bus_, service_.c_str(), 0)) < 0) {
      const char* unique = nullptr;
      (void)sd_bus_get_unique_name(bus_, &unique);
      log_("could not take the bus name %s (%s); the bolt goes by %s", service_.c_str(), util::OsErrorText(r).c_str(),
           unique != nullptr ? unique : "its connection's name");
      service_ = unique != nullptr ? unique : "";
    }
    const char* step = "put the bolt on the session bus";
    if ((r = sd_bus_add_object_vtable(bus_, nullptr, kItemPath, kItemInterface, kItemVtable, this)) >= 0 &&
        (r = sd_bus_add_object_vtable(bus_, nullptr, kMenuPath, kMenuInterface, kMenuVtable, &menu_)) >= 0 &&
        (r = sd_bus_add_filter(bus_, nullptr, &statusNotifierTray::onIncoming, this)) >= 0) {
      step = "follow the notification area";
      r = sd_bus_add_match(bus_, nullptr, kWatcherMatch, &statusNotifierTray::onWatcherChanged, this);
    }
    if (r < 0) {
      sd_bus_flush_close_unref(bus_);
      bus_ = nullptr;
      return util::Failure{util::Sprintf("Could not %s (%s).", step, util::OsErrorText(r).c_str())};
    }
    return std::nullopt;
  }

  void registerItem() {
    if (bus_ == nullptr) return;
    int r = sd_bus_call_method_async(bus_, nullptr, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                                     &statusNotifierTray::onRegistered, this, "s", service_.c_str());
    if (r < 0) log_("could not ask the notification area to show the bolt: %s", util::OsErrorText(r).c_str());
  }

  // Runs until Quit: tells the bus what changed, serves its messages, and
  // sleeps until either has something.
  void loop() {
    for (;;) {
      if (bus_ != nullptr) {
        for (const busSignal& s : menuSignals(state_.take())) emit(s);
      }
      if (quit_) return;
      if (bus_ != nullptr) {
        int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
          registration_.connectionEnded();
          shown_ = false;
          log_("the session bus connection ended (%s); the bolt is gone until Ombrel Link starts again",
               util::OsErrorText(r).c_str());
          sd_bus_flush_close_unref(bus_);
          bus_ = nullptr;
        } else if (r > 0) {
          continue;  // more may be waiting
        }
      }
      wake_.wait(bus_);
    }
  }

  // Tells the notification area of one change.
  void emit(const busSignal& s) {
    const char* path = kMenuPath;
    const char* interface = kMenuInterface;
    const char* member = "LayoutUpdated";
    if (s.what == busSignal::kind::ItemsPropertiesUpdated) member = "ItemsPropertiesUpdated";
    if (s.what == busSignal::kind::NewIcon || s.what == busSignal::kind::NewToolTip) {
      path = kItemPath;
      interface = kItemInterface;
      member = s.what == busSignal::kind::NewIcon ? "NewIcon" : "NewToolTip";
    }
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus_, &m, path, interface, member);
    if (r >= 0 && s.what == busSignal::kind::LayoutUpdated) r = sd_bus_message_append(m, "ui", s.revision, 0);
    if (r >= 0 && s.what == busSignal::kind::ItemsPropertiesUpdated) {
      r = appendItems(m, s.items);
      // Every property is sent with its value: none is ever removed.
      if (r >= 0) r = sd_bus_message_append(m, "a(ias)", 0);
    }
    if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
    if (r < 0) log_("could not tell the notification area %s: %s", member, util::OsErrorText(r).c_str());
  }

  static int onIncoming(sd_bus_message* m, void* self, sd_bus_error*) {
    return logTurnedAway(static_cast<statusNotifierTray*>(self)->log_, m);
  }
  static int onWatcherChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    return static_cast<statusNotifierTray*>(self)->watcherChanged(m);
  }
  static int onRegistered(sd_bus_message* m, void* self, sd_bus_error*) {
    return static_cast<statusNotifierTray*>(self)->registered(m);
  }

  const trayLog log_;
  wakeUp wake_;  // written by any thread, read by the loop
  busMenu menu_;
  std::atomic<bool> ran_{false};
  std::atomic<bool> quit_{false};
  std::atomic<bool> shown_{false};  // registration_.shown(), for any thread
  // The loop's own, touched only on the thread that runs Run:
  sd_bus* bus_ = nullptr;
  std::string service_;  // the bus name the bolt is registered under
  itemRegistration registration_;
};

statusNotifierTray* tray(void* p) { return static_cast<statusNotifierTray*>(p); }
busMenu* menu(void* p) { return static_cast<busMenu*>(p); }

int itemGet(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* p, sd_bus_error*) {
  return tray(p)->itemProperty(property, reply);
}
int menuGet(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
  return busMenu::property(property, reply);
}
// Activation and scrolling have nothing to do: the bolt is all menu
// (ItemIsMenu), which the notification area opens itself.
int nothing(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, nullptr); }
int getLayout(sd_bus_message* m, void* p, sd_bus_error* e) { return menu(p)->getLayout(m, e); }
int getGroupProperties(sd_bus_message* m, void* p, sd_bus_error* e) { return menu(p)->getGroupProperties(m, e); }
int getProperty(sd_bus_message* m, void* p, sd_bus_error* e) { return menu(p)->getProperty(m, e); }
int event(sd_bus_message* m, void* p, sd_bus_error* e) { return menu(p)->event(m, e); }
int eventGroup(sd_bus_message* m, void* p, sd_bus_error* e) { return menu(p)->eventGroup(m, e); }
int aboutToShow(sd_bus_message* m, void* p, sd_bus_error* e) { return menu(p)->aboutToShow(m, e); }
int aboutToShowGroup(sd_bus_message* m, void* p, sd_bus_error* e) { return menu(p)->aboutToShowGroup(m, e); }

// Tells readers that the value stays the same while the object exists, so they may keep it. A
// property that can change must not carry this flag.
constexpr auto kConst = SD_BUS_VTABLE_PROPERTY_CONST;
constexpr auto kCall = SD_BUS_VTABLE_UNPRIVILEGED;
// Changes of these are told by their own signals (NewIcon, NewToolTip).
constexpr auto kToldBySignal = SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION;

// The types given here have to match what itemProperty appends for each name. A property added
// here without a case there would be answered with an empty string, which fits type "s" alone.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", itemGet, 0, kConst),
    SD_BUS_PROPERTY("Id", "s", itemGet, 0, kConst),
    SD_BUS_PROPERTY("Title", "s", itemGet, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", itemGet, 0, kConst),
    SD_BUS_PROPERTY("WindowId", "i", itemGet, 0, kConst),
    SD_BUS_PROPERTY("IconName", "s", itemGet, 0, kConst),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", itemGet, 0, kToldBySignal),
    SD_BUS_PROPERTY("OverlayIconName", "s", itemGet, 0, kConst),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", itemGet, 0, kConst),
    SD_BUS_PROPERTY("AttentionIconName", "s", itemGet, 0, kConst),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", itemGet, 0, kConst),
    SD_BUS_PROPERTY("AttentionMovieName", "s", itemGet, 0, kConst),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", itemGet, 0, kToldBySignal),
    SD_BUS_PROPERTY("ItemIsMenu", "b", itemGet, 0, kConst),
    SD_BUS_PROPERTY("Menu", "o", itemGet, 0, kConst),
    SD_BUS_METHOD("ContextMenu", "ii", "", nothing, kCall),
    SD_BUS_METHOD("Activate", "ii", "", nothing, kCall),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", nothing, kCall),
    SD_BUS_METHOD("Scroll", "is", "", nothing, kCall),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// sd-bus checks a call's arguments against these types before the handler runs, so each handler's
// reads have to follow them: "iias" is two integers and then the string list that getLayout reads.
// incoming walks the same table.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menuGet, 0, kConst),
    SD_BUS_PROPERTY("TextDirection", "s", menuGet, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", menuGet, 0, kConst),
    SD_BUS_PROPERTY("IconThemePath", "as", menuGet, 0, kConst),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", getLayout, kCall),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", getGroupProperties, kCall),
    SD_BUS_METHOD("GetProperty", "is", "v", getProperty, kCall),
    SD_BUS_METHOD("Event", "isvu", "", event, kCall),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", eventGroup, kCall),
    SD_BUS_METHOD("AboutToShow", "i", "b", aboutToShow, kCall),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", aboutToShowGroup, kCall),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

std::unique_ptr<TrayBackend> NewPlatformTray(std::function<void(const std::string&)> log) {
  // No bus is opened yet: that happens in Run, on the thread that then owns the connection.
  return std::make_unique<statusNotifierTray>(std::move(log));
}

}  // namespace ombrel::tray
