// The desktop services on Linux: XDG folders, an autostart entry for start
// at login, a flock for the single instance, xdg-open, the file manager's
// D-Bus interface and the installed dialog program. Other programs are
// started without a shell, with each argument as an argument.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <thread>

#include "desktop/autostart.h"
#include "desktop/bus_notifier_posix.h"
#include "desktop/bus_posix.h"
#include "desktop/common.h"
#include "desktop/desktop.h"
#include "desktop/instance_lock_posix.h"
#include "util/os_error.h"
#include "util/path.h"
#include "util/fs_platform.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"

extern char** environ;

namespace ombrel::desktop {

namespace {

using namespace std::chrono_literals;
using util::Sprintf;

constexpr const char* kArea = "desktop";
constexpr const char* kProductFolder = "Ombrel Link";
// A desktop entry is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kEntryLimit = 64 * 1024;
// How long Open waits for xdg-open to say whether it found a handler; a
// handler that stays in the foreground (a browser started by $BROWSER) is
// then left to run, and its end is collected in the background.
constexpr auto kOpenerVerdict = 2s;
// The file manager may have to be started by the bus first.
constexpr std::uint64_t kFileManagerMicros = 10'000'000;
// The bus itself answers whether a name is taken.
constexpr std::uint64_t kQueryMicros = 2'000'000;
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// Lines longer than this run off the edge of an xmessage window.
constexpr std::size_t kXmessageWidth = 70;
// A Wi-Fi password has at most 63 characters; anything past this is not one.
constexpr std::size_t kPasswordLimit = 1024;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// An XDG base folder: the variable when it holds an absolute path (the base
// directory rules ignore relative ones), else the home folder joined with
// the fallback; "" when there is neither.
std::string baseFolder(const char* variable, const char* underHome) {
  if (auto v = env(variable); v && v->front() == '/') return *v;
  if (auto home = util::fsys::HomeFolder()) return util::JoinPath(*home, underHome);
  return "";
}

// The name of this user's own folder in a temporary folder.
std::string privateName() { return Sprintf("ombrel-link-%u", static_cast<unsigned>(::geteuid())); }

// True when `path` is a folder itself (not a link to one) that this user
// owns and nobody else may enter.
bool ownedPrivately(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// A folder for this user's files alone when there is no home folder:
// $XDG_RUNTIME_DIR when it is one, else "ombrel-link-UID" in the temporary
// folder, made 0700 and checked to be ours. "" when neither can be had.
std::string privateFolder(const std::optional<std::string>& runtime, const std::string& tmp) {
  if (runtime && ownedPrivately(*runtime)) return *runtime;
  std::string own = util::JoinPath(tmp, privateName());
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return "";
  return ownedPrivately(own) ? own : "";
}

std::string parentOf(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool asciiAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The text with every byte outside `plain` (and the ASCII letters and
// digits) written as "%" and two hex digits.
std::string percentEncoded(std::string_view text, std::string_view plain) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (asciiAlnum(c) || plain.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A path as a file URI: all but the unreserved characters and "/" escaped.
std::string fileUri(std::string_view path) { return "file://" + percentEncoded(path, "-._~/"); }

// A path as a D-Bus address value: all but its optionally-escaped bytes
// escaped.
std::string busAddressValue(std::string_view path) { return percentEncoded(path, "-_/.\\*"); }

// The program `name` in the first folder of the search path that has it as
// an executable file; nullopt when none has. Empty entries (the current
// folder) are skipped: a program is never taken from wherever we happen to
// be.
std::optional<std::string> findProgram(std::string_view name, std::string_view searchPath) {
  while (true) {
    std::size_t colon = searchPath.find(':');
    std::string_view dir = searchPath.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = util::JoinPath(dir, name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    searchPath.remove_prefix(colon + 1);
  }
}

// Starts `program` with `args` (each one argument, no shell) and the
// process's environment; standard input from `input` (-1: /dev/null),
// standard output to `output` (-1: shared with this process), standard error
// shared with this process. The child starts with no signal blocked and
// every signal at its default.
std::expected<pid_t, std::string> spawn(const std::string& program, const std::vector<std::string>& args,
                                        int input = -1, int output = -1) {
  std::vector<std::string> store{program};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(util::OsErrorText(rc));
  return pid;
}

// The child's exit status (128 plus the signal when a signal ended it);
// nullopt when it still runs after `limit` (nullopt: waits for ever).
std::optional<int> waitChild(pid_t pid, std::optional<std::chrono::milliseconds> limit) {
  auto until = std::chrono::steady_clock::now() + limit.value_or(0ms);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, limit ? WNOHANG : 0);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (limit) {
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }
}

// What xdg-open's exit status says went wrong.
std::string openerFailure(int status) {
  switch (status) {
    case 2:
      return "it is not there";
    case 3:
      return "no program on this computer opens it";
    case 4:
      return "the program that opens it failed";
    default:
      return Sprintf("xdg-open ended with status %d", status);
  }
}

// A connection to the session bus at `busAddress` whose calls wait up to
// `timeoutMicros`; closed with the object.
class sessionBus : public busConnection {
 public:
  sessionBus(const std::string& busAddress, std::uint64_t timeoutMicros) {
    int r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, busAddress.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus_, timeoutMicros);
    if (r >= 0) r = sd_bus_start(bus_);
    if (r < 0) failed_ = "the session bus is not there (" + util::OsErrorText(-r) + ")";
  }
};

// A method call's error as a text.
std::string callFailure(const sd_bus_error& error, int r) {
  return error.message ? std::string(error.message) : util::OsErrorText(-r);
}

// Asks the file manager on the session bus to show the item selected.
// nullopt on success; otherwise why it did not.
std::optional<std::string> showItem(const std::string& busAddress, const std::string& uri) {
  sessionBus bus(busAddress, kFileManagerMicros);
  if (bus.failed()) return bus.failed();
  std::optional<std::string> why;
  sd_bus_error error{};  // as SD_BUS_ERROR_NULL, which is a C compound literal
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1", "ShowItems", &error, &reply, "ass", 1, uri.c_str(), "");
  if (r < 0) why = callFailure(error, r);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return why;
}

// The text with a line end in place of the space after each full stop,
// question mark or exclamation mark that ends a sentence.
std::string sentencePerLine(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 1; i + 1 < out.size(); ++i) {
    if (out[i] == ' ' && (out[i - 1] == '.' || out[i - 1] == '?' || out[i - 1] == '!')) out[i] = '\n';
  }
  return out;
}

// Whether a bus name has an owner on the session bus; nullopt when the bus
// cannot tell.
std::optional<bool> hasOwner(const std::string& busAddress, const char* name) {
  sessionBus bus(busAddress, kQueryMicros);
  if (bus.failed()) return std::nullopt;
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  std::optional<bool> owned;
  if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &error, &reply, "s", name) >= 0) {
    int b = 0;
    if (sd_bus_message_read(reply, "b", &b) >= 0) owned = b != 0;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return owned;
}

enum class DialogTool { Zenity, Kdialog, Xmessage };

struct Dialog {
  DialogTool tool;
  std::string program;
};

bool underKde(std::string_view desktops) {
  while (true) {
    std::size_t colon = desktops.find(':');
    if (desktops.substr(0, colon) == "KDE") return true;
    if (colon == std::string_view::npos) return false;
    desktops.remove_prefix(colon + 1);
  }
}

// The dialog program to use: zenity, then kdialog (kdialog first under
// KDE), then xmessage (unless `hidden` typing is wanted, which xmessage
// cannot give), whichever is installed first.
std::optional<Dialog> chooseDialog(const Places& places, bool hidden = false) {
  std::vector<std::pair<DialogTool, const char*>> order{{DialogTool::Zenity, "zenity"},
                                                        {DialogTool::Kdialog, "kdialog"}};
  if (!hidden) order.emplace_back(DialogTool::Xmessage, "xmessage");
  if (underKde(places.currentDesktop)) std::swap(order[0], order[1]);
  for (const auto& [tool, name] : order) {
    if (auto program = findProgram(name, places.searchPath)) return Dialog{tool, *program};
  }
  return std::nullopt;
}

// The exit status of the Yes button under xmessage; anything else (its
// No button, closing the window, failing) is No.
constexpr int kXmessageYes = 101;
constexpr int kXmessageNo = 102;

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // A socket, so that a dialog that ends without reading never raises
    // SIGPIPE here.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class PosixDesktop final : public PlacesDesktop {
 public:
  explicit PosixDesktop(Places places) : PlacesDesktop(std::move(places)) {}
  ~PosixDesktop() override {
    if (instanceFd_ >= 0) ::close(instanceFd_);
  }

  Done Open(std::string_view target) override {
    if (target.find('\0') != std::string_view::npos) return nulFailure("open", target);
    std::string what(target);
    auto opener = findProgram("xdg-open", places_.searchPath);
    if (!opener) {
      return failure(
          Sprintf("Could not open %s: xdg-open is not installed (it comes with the xdg-utils package).", what.c_str()));
    }
    // xdg-open takes anything that starts with "-" for an option.
    std::string argument = !what.empty() && what.front() == '-' ? "./" + what : what;
    auto pid = spawn(*opener, {argument});
    if (!pid) return failure(Sprintf("Could not open %s: %s.", what.c_str(), pid.error().c_str()));
    std::optional<int> status = waitChild(*pid, kOpenerVerdict);
    if (!status) {
      pid_t child = *pid;
      std::thread([child, what] {
        std::optional<int> late = waitChild(child, std::nullopt);
        if (late && *late != 0) util::Warnf(kArea, "could not open %s: %s", what.c_str(), openerFailure(*late).c_str());
      }).detach();
      return {};
    }
    if (*status != 0) return failure(Sprintf("Could not open %s: %s.", what.c_str(), openerFailure(*status).c_str()));
    return {};
  }

  void OpenLoginSettings() override {
    if (places_.loginEntry.empty()) {
      util::Warnf(kArea, "there is no home folder, so there is no start-at-login entry to show");
      return;
    }
    util::Infof(kArea, "start at login is the entry %s; the desktop's startup settings switch it on and off",
                places_.loginEntry.c_str());
    if (!util::Exists(places_.loginEntry)) return;  // nothing to show but the log line
    if (Done shown = Reveal(places_.loginEntry); !shown) util::Warnf(kArea, "%s", shown.error().Message.c_str());
  }

  Done Reveal(std::string_view file) override {
    if (file.find('\0') != std::string_view::npos) return nulFailure("show", file);
    std::string path(file);
    if (!path.empty() && path.front() != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) != nullptr) path = util::JoinPath(cwd, path);
    }
    if (!places_.sessionBus.empty()) {
      std::optional<std::string> why = showItem(places_.sessionBus, fileUri(path));
      if (!why) return {};
      util::Infof(kArea, "the file manager did not show %s (%s); opening its folder instead", path.c_str(),
                  why->c_str());
    }
    return Open(parentOf(path));
  }

  Told Tell(std::string_view rawTitle, std::string_view rawText) override {
    std::string title = withoutNuls(rawTitle), text = withoutNuls(rawText);
    if (std::optional<Dialog> d = dialogProgram()) {
      return dialog(*d, title, text, false) ? Told::Box : Told::NotShown;
    }
    if (!places_.display) {
      util::Infof(kArea, "not shown, as there is no display: %s: %s", title.c_str(), oneLine(text).c_str());
      return Told::NotShown;
    }
    // No dialog program: a notification says what the box would have.
    if (Done shown = Notify(title, text); !shown) {
      util::Infof(kArea, "not shown, as no dialog program (zenity, kdialog or xmessage) is installed and %s: %s: %s",
                  shown.error().Message.c_str(), title.c_str(), oneLine(text).c_str());
      return Told::NotShown;
    }
    return Told::Notification;
  }

  Answer Ask(std::string_view rawTitle, std::string_view rawText) override {
    std::string title = withoutNuls(rawTitle), text = withoutNuls(rawText);
    std::optional<Dialog> d = dialogProgram();
    if (!d) {
      const char* why =
          places_.display ? "no dialog program (zenity, kdialog or xmessage) is installed" : "there is no display";
      util::Infof(kArea, "not asked, as %s: %s: %s", why, title.c_str(), oneLine(text).c_str());
      return Answer::NotAsked;
    }
    std::optional<bool> yes = dialog(*d, title, text, true);
    if (!yes) return Answer::NotAsked;
    return *yes ? Answer::Yes : Answer::No;
  }

  std::optional<std::string> AskPassword(std::string_view rawTitle, std::string_view rawNetwork) override {
    std::string title = withoutNuls(rawTitle), network = withoutNuls(rawNetwork);
    std::optional<Dialog> d = places_.display ? chooseDialog(places_, true) : std::nullopt;
    if (!d) {
      util::Infof(kArea, "not asked for the password of %s, as %s", network.c_str(),
                  places_.display ? "neither zenity nor kdialog is installed" : "there is no display");
      return std::nullopt;
    }
    return passwordBox(*d, title, "The password of the Wi-Fi network " + network);
  }

  Done Notify(std::string_view title, std::string_view text) override { return NotifyShow(title, text, {}); }

  Done NotifyShow(std::string_view rawTitle, std::string_view rawText, std::function<void()> show) override {
    std::string title = withoutNuls(rawTitle), text = withoutNuls(rawText);
    if (places_.sessionBus.empty()) return failure("There is no session bus to send a notification on.");
    busNotifier* n = nullptr;
    {
      util::MutexLock lock(mu_);
      if (!notifier_) notifier_ = std::make_unique<busNotifier>(places_.sessionBus);
      n = notifier_.get();
    }
    // One sentence to a line: services cut each paragraph after a few lines
    // (xfce4-notifyd after six), and a sentence fits in that.
    if (std::optional<std::string> why = n->Notify(title, sentencePerLine(text), std::move(show))) {
      return failure("No notification service took it (" + *why + ").");
    }
    return {};
  }

  bool NotificationArea() override {
    if (places_.sessionBus.empty()) return false;
    // A bus that cannot tell counts as none: the text then says what to
    // install, which does no harm where the bolt does show.
    return hasOwner(places_.sessionBus, kWatcher).value_or(false);
  }

  bool SingleInstance() override {
    const std::string& path = places_.instanceLock;
    if (path.empty()) return true;
    instanceLockTaken taken = takeInstanceLock(path);
    if (taken.elsewhere) return false;
    if (taken.fd < 0) {
      util::Warnf(kArea, "%s; a second copy would not be noticed", taken.failed.c_str());
      return true;
    }
    util::MutexLock lock(mu_);
    if (instanceFd_ >= 0) {
      ::close(taken.fd);  // cannot happen: this process holds the lock already, so the flock failed
    } else {
      instanceFd_ = taken.fd;
    }
    return true;
  }

  bool RunningFromTemp() override {
    for (const std::string& folder : places_.tempFolders) {
      if (insideFolder(places_.program, folder, '/')) return true;
    }
    return false;
  }

  bool LoginEnabled() override { return readEntry().has_value(); }

  bool LoginNeedsApproval() override {
    auto entry = readEntry();
    return entry && switchedOff(entry->second);
  }

  Done SetLogin(bool on) override {
    const std::string& path = places_.loginEntry;
    if (path.empty()) return failure("There is no home folder to keep the start-at-login entry in.");
    if (!on) {
      // ENOTDIR: a file stands where a folder of the path should be, so no
      // entry can be there either.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return failure(Sprintf("Could not remove the start-at-login entry %s: %s.", path.c_str(),
                               util::OsErrorText(errno).c_str()));
      }
      return {};
    }
    // An entry the desktop switched off is switched on again in place, its
    // other lines kept; anything else is replaced by a new entry.
    const std::string exec = loginCommand(places_.program);
    auto entry = readEntry();
    const bool wasOff = entry && switchedOff(entry->second);
    std::string text =
        entry ? switchedOn(entry->first, exec, places_.program) : newAutostartEntry(exec, places_.program);
    if (std::error_code ec = replaceFile(path, text)) {
      return failure(
          Sprintf("Could not write the start-at-login entry %s: %s.", path.c_str(), util::OsErrorText(ec).c_str()));
    }
    if (wasOff) {
      util::Infof(kArea,
                  "start at login was switched off by the desktop's startup settings; Hidden=true and "
                  "X-GNOME-Autostart-enabled=false are cleared in %s, so it is on again",
                  path.c_str());
    }
    return {};
  }

  bool LoginSwitchesBackOn() override { return true; }

  void RefreshLogin() override {
    auto entry = readEntry();
    if (!entry) return;             // start at login is off, and stays off
    if (RunningFromTemp()) return;  // a copy run from a temporary folder never takes over the entry
    std::optional<std::string> program = execProgram(entry->second.value("Exec").value_or(""));
    if (program && *program == places_.program) return;
    struct stat st {};
    if (program && ::stat(program->c_str(), &st) == 0) return;  // another copy installed elsewhere
    std::string text = withExec(entry->first, loginCommand(places_.program), places_.program);
    if (std::error_code ec = replaceFile(places_.loginEntry, text)) {
      util::Warnf(kArea, "could not point the start-at-login entry %s at %s: %s", places_.loginEntry.c_str(),
                  places_.program.c_str(), util::OsErrorText(ec).c_str());
      return;
    }
    util::Infof(kArea, "the start-at-login entry named %s, which is gone; it now starts %s",
                program.value_or("no program").c_str(), places_.program.c_str());
  }

 private:
  // The autostart entry's text and what it says, when it is there and reads
  // as a desktop entry.
  std::optional<std::pair<std::string, DesktopEntry>> readEntry() const {
    if (places_.loginEntry.empty()) return std::nullopt;
    int fd = ::open(places_.loginEntry.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kEntryLimit) break;
      }
    }
    ::close(fd);
    if (text.size() > kEntryLimit) return std::nullopt;
    auto entry = readDesktopEntry(text);
    if (!entry) return std::nullopt;
    return std::make_pair(std::move(text), std::move(*entry));
  }

  // Writes the whole file under a ".part" name beside it, then moves it over
  // the old one, so that a session manager never reads half an entry.
  static std::error_code replaceFile(const std::string& path, std::string_view text) {
    if (std::error_code ec = util::CreateFolders(parentOf(path), util::FolderAccess::Everyone)) return ec;
    std::string part = path + ".part";
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (std::error_code ec = util::fsys::WriteFreshPart(part, bytes)) return ec;
    if (::rename(part.c_str(), path.c_str()) != 0) {
      std::error_code ec = util::OsError(errno);
      (void)util::fsys::RemoveFile(part);
      return ec;
    }
    return {};
  }

  // The dialog program to show boxes with; nullopt with no display or none
  // installed.
  std::optional<Dialog> dialogProgram() const { return places_.display ? chooseDialog(places_) : std::nullopt; }

  // Shows a message box with the dialog program `d` and waits for it: for a
  // question, whether Yes was chosen; otherwise true. nullopt when it did not
  // show or ended without an answer (its window closed, say); the log tells.
  std::optional<bool> dialog(const Dialog& d, const std::string& title, const std::string& text, bool question) {
    std::vector<std::string> args;
    std::optional<std::string> input;
    switch (d.tool) {
      case DialogTool::Zenity:
        args = {question ? "--question" : "--info", "--title=" + title, "--text=" + text, "--no-markup"};
        break;
      case DialogTool::Kdialog:
        args = {"--title", title, question ? "--yesno" : "--msgbox", text};
        break;
      case DialogTool::Xmessage:
        // The text goes through standard input: as an argument, a text that
        // starts with "-" would be read as an option. xmessage does not wrap
        // lines itself.
        args = {
            "-title",   title,
            "-buttons", question ? Sprintf("Yes:%d,No:%d", kXmessageYes, kXmessageNo) : Sprintf("OK:%d", kXmessageYes),
            "-default", question ? "Yes" : "OK",
            "-center",  "-file",
            "-"};
        input = wrapped(text, kXmessageWidth);
        break;
    }
    int sv[2] = {-1, -1};
    if (input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      util::Warnf(kArea, "could not show \"%s\": %s", title.c_str(), util::OsErrorText(errno).c_str());
      return std::nullopt;
    }
    auto pid = spawn(d.program, args, input ? sv[1] : -1);
    if (input) {
      ::close(sv[1]);
      if (pid) (void)writeAll(sv[0], *input);  // a dialog that stops reading has ended; its status tells
      ::shutdown(sv[0], SHUT_WR);
    }
    if (!pid) {
      if (input) ::close(sv[0]);
      util::Warnf(kArea, "could not start %s to show \"%s\": %s", d.program.c_str(), title.c_str(),
                  pid.error().c_str());
      return std::nullopt;
    }
    std::optional<int> status = waitChild(*pid, std::nullopt);
    if (input) ::close(sv[0]);
    int yes = d.tool == DialogTool::Xmessage ? kXmessageYes : 0;
    int no = d.tool == DialogTool::Xmessage ? kXmessageNo : 1;
    if (status == yes) return true;
    if (question && status == no) return false;
    if (!question && d.tool != DialogTool::Xmessage && status == no) return true;  // closed without OK: it was seen
    // Neither button: the dialog could not show itself (or its window was
    // closed); the text is kept in the log.
    util::Warnf(kArea, "%s ended with status %d without an answer to: %s: %s", d.program.c_str(), status.value_or(-1),
                title.c_str(), oneLine(text).c_str());
    return std::nullopt;
  }

  // Shows a password box and waits for it: the typed text, which the dialog
  // program writes to its standard output (it is never an argument of
  // anything); nullopt when it was cancelled or could not show. zenity's box
  // has no text of its own, so its title says what is asked.
  static std::optional<std::string> passwordBox(const Dialog& d, const std::string& title, const std::string& label) {
    std::vector<std::string> args;
    if (d.tool == DialogTool::Kdialog) {
      args = {"--title", title, "--password", label + ":"};
    } else {
      args = {"--password", "--title=" + label};
    }
    int out[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) {
      util::Warnf(kArea, "could not ask for a password: %s", util::OsErrorText(errno).c_str());
      return std::nullopt;
    }
    auto pid = spawn(d.program, args, -1, out[1]);
    ::close(out[1]);
    if (!pid) {
      ::close(out[0]);
      util::Warnf(kArea, "could not start %s to ask for a password: %s", d.program.c_str(), pid.error().c_str());
      return std::nullopt;
    }
    std::string typed;
    char buf[512];
    for (;;) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (typed.size() < kPasswordLimit) typed.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    std::optional<int> status = waitChild(*pid, std::nullopt);
    if (status != 0) {
      util::Infof(kArea, "%s ended with status %d: no password given", d.program.c_str(), status.value_or(-1));
      return std::nullopt;
    }
    if (!typed.empty() && typed.back() == '\n') typed.pop_back();
    return typed;
  }

  util::Mutex mu_;
  int instanceFd_ GUARDED_BY(mu_) = -1;  // the single-instance lock, held until destruction
  // Made at the first notification, then kept (and only read) for the
  // clicks of those on screen.
  std::unique_ptr<busNotifier> notifier_ GUARDED_BY(mu_);
};

}  // namespace

Places SystemPlaces(std::string_view argv0) {
  Places p;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
    p.program.assign(buf, static_cast<std::size_t>(n));
    // A program file replaced while it runs (by a package upgrade, say) is
    // reported with this mark; its path, which now holds the new one, is
    // what start at login must name.
    constexpr std::string_view kDeleted = " (deleted)";
    if (p.program.ends_with(kDeleted)) p.program.resize(p.program.size() - kDeleted.size());
  } else if (char* real = ::realpath(std::string(argv0).c_str(), nullptr)) {
    p.program = real;
    std::free(real);
  } else {
    p.program = std::string(argv0);
  }

  std::string tmp = env("TMPDIR").value_or("/tmp");
  std::string configHome = baseFolder("XDG_CONFIG_HOME", ".config");
  std::string cacheHome = baseFolder("XDG_CACHE_HOME", ".cache");
  std::optional<std::string> runtime = env("XDG_RUNTIME_DIR");
  if (runtime && runtime->front() != '/') runtime.reset();
  // Without a home folder, the files go to a folder of this user's own,
  // never straight into a shared temporary folder, where another user could
  // make the folder first, plant links in it or hold the lock.
  std::string own;
  if (configHome.empty() || cacheHome.empty()) {
    own = privateFolder(runtime, tmp);
    if (own.empty()) {
      util::Warnf(kArea,
                  "there is no home folder (HOME is not set) and no private folder for Ombrel Link's files "
                  "(XDG_RUNTIME_DIR is not set, and %s is not a folder of this user's alone), so it runs without "
                  "its log file, its first-run marker and its check for a second copy",
                  util::JoinPath(tmp, privateName()).c_str());
    }
  }
  auto productFolder = [&own](const std::string& base) {
    const std::string& root = base.empty() ? own : base;
    return root.empty() ? std::string() : util::JoinPath(root, kProductFolder);
  };
  p.configDir = productFolder(configHome);
  std::string logDir = productFolder(cacheHome);
  if (!logDir.empty()) p.logPath = util::JoinPath(logDir, "Ombrel Link.log");

  p.tempFolders = {"/tmp"};
  if (auto t = env("TMPDIR"); t && t->front() == '/' && *t != "/tmp") p.tempFolders.push_back(*t);

  // The one lock of this user's copies, beside their one log: found by every
  // copy whatever its environment (one started over ssh has no
  // XDG_RUNTIME_DIR), and in a folder of this user's alone.
  if (!logDir.empty()) p.instanceLock = util::JoinPath(logDir, "ombrel-link.lock");
  if (!configHome.empty()) p.loginEntry = util::JoinPath(configHome, "autostart/ombrel-link.desktop");

  if (auto bus = env("DBUS_SESSION_BUS_ADDRESS")) {
    p.sessionBus = *bus;
  } else if (runtime && util::Exists(util::JoinPath(*runtime, "bus"))) {
    p.sessionBus = "unix:path=" + busAddressValue(util::JoinPath(*runtime, "bus"));
  }
  p.searchPath = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  p.display = env("DISPLAY") || env("WAYLAND_DISPLAY");
  p.currentDesktop = env("XDG_CURRENT_DESKTOP").value_or("");
  return p;
}

std::unique_ptr<Desktop> SystemDesktop(Places places) { return std::make_unique<PosixDesktop>(std::move(places)); }

std::string loginCommand(std::string_view program) { return execArgument(program) + " tray"; }

}  // namespace ombrel::desktop
