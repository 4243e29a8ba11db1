#include "cli/options.h"

#include <algorithm>
#include <cstdarg>
#include <optional>
#include <string_view>

#include "cli/help.h"
#include "util/console_text.h"
#include "util/log.h"
#include "link/net.h"
#include "util/text.h"

namespace ombrel::cli {
namespace {

__attribute__((format(printf, 2, 0))) exitNow vfailure(int code, const char* format, std::va_list args) {
  return exitNow{code, ombrel::util::VSprintf(format, args) + "\n", true};
}

}  // namespace

exitNow failure(int code, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  exitNow e = vfailure(code, format, args);
  va_end(args);
  return e;
}

int finish(const exitNow& e) {
  std::FILE* stream = e.toStderr ? stderr : stdout;
  util::WriteText(stream, e.text);
  return e.code;
}

int fail(int code, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  exitNow e = vfailure(code, format, args);
  va_end(args);
  return finish(e);
}

namespace {

// An argument as an option name and, for "--name=value", its value.
struct optionArgument {
  std::string_view name;
  std::optional<std::string_view> value;
};

optionArgument splitOption(std::string_view a) {
  if (a.starts_with("--")) {
    if (auto eq = a.find('='); eq != std::string_view::npos) return {a.substr(0, eq), a.substr(eq + 1)};
  }
  return {a, std::nullopt};
}

bool isHelp(std::string_view a) { return a == "-h" || a == "--help" || a == "help"; }

// What the command line asks to run, read before the options are checked so
// that an option can be checked against it wherever it stands: the headless
// mode when --headless stands anywhere, else the first word, else the tray.
struct runChoice {
  topic which = topic::Tray;
  bool named = false;                  // a command word or --headless was given
  std::optional<std::string> unknown;  // a first word that is no command
};

runChoice chooseRun(const std::vector<std::string>& args) {
  runChoice run;
  std::optional<std::string> word;
  bool headless = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (isHelp(a)) continue;
    optionArgument arg = splitOption(a);
    if (const optionSpec* o = findOption(arg.name)) {
      if (arg.name == "--headless") headless = true;
      if (o->value != valueKind::None && !arg.value) ++i;  // its value is no word
      continue;
    }
    if (!a.empty() && a[0] == '-') continue;
    if (!word) word = a;
  }
  if (headless) {
    run.which = topic::Headless;
    run.named = true;
  } else if (word) {
    run.named = true;
    if (const commandSpec* c = findCommand(*word))
      run.which = c->which;
    else
      run.unknown = word;
  }
  return run;
}

// ADDRESS or ADDRESS:PORT: a dotted IPv4 address or localhost, and a port
// from 1 to 65535. Names are never looked up.
bool isDeviceAddress(std::string_view text) {
  std::size_t colon = text.find(':');
  std::string_view host = text.substr(0, colon);
  if (host != "localhost" && !net::ParseIPv4(host)) return false;
  if (colon == std::string_view::npos) return true;
  std::optional<std::int64_t> p = link::port(text.substr(colon + 1));
  return p && *p >= 1;
}

}  // namespace

std::expected<options, exitNow> parse(const std::vector<std::string>& args, const ombrel::link::EnvLookup& env) {
  options o;
  o.config = ombrel::link::ConfigFromEnv(env);
  const runChoice run = chooseRun(args);
  const commandSpec& command = commandOf(run.which);
  // A mistake: its line, then the usage of the command it was made with.
  // Without a command word, the whole help shows every command to choose from.
  const std::string usage = run.named && !run.unknown ? commandUsageText(run.which) : usageText();
  auto mistake = [&](const std::string& line) {
    return std::unexpected(exitNow{2, line + "\n\n" + usage + "\n", true});
  };
  auto unknownCommand = [&] {
    return std::unexpected(failure(2, "Unknown command %s.\n\n%s", run.unknown->c_str(), usageText().c_str()));
  };
  const std::string runName =
      run.which == topic::Tray && !run.named ? "the tray app (no command given)" : std::string(command.word);
  bool commandSeen = false;
  bool deviceGiven = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (isHelp(a)) {
      if (run.unknown) return unknownCommand();
      return std::unexpected(exitNow{0, run.named ? commandHelpText(run.which) : usageText(), false});
    }
    if (a == "--version") return std::unexpected(exitNow{0, std::string(util::Version) + "\n", false});

    optionArgument arg = splitOption(a);
    const optionSpec* known = findOption(arg.name);
    if (!known) {
      if (!a.empty() && a[0] == '-') {
        return mistake(util::Sprintf("Unknown option %s.", a.c_str()));
      }
      if (!commandSeen) {
        commandSeen = true;
      } else if (!command.takesWords && run.which != topic::Headless && !run.unknown) {
        // The headless mode ignores a command word; the others take none.
        return mistake(util::Sprintf("Unexpected word %s: %s takes no words after it.", a.c_str(),
                                     std::string(command.word).c_str()));
      }
      o.positional.push_back(a);
      continue;
    }
    const std::string name(arg.name);
    if (!run.unknown && !optionGoesWith(*known, run.which)) {
      return mistake(util::Sprintf("%s does not go with %s: it is an option of %s.", name.c_str(), runName.c_str(),
                                   optionHomes(*known).c_str()));
    }
    if (known->value == valueKind::None) {
      if (arg.value) return mistake(util::Sprintf("%s takes no value: %s.", name.c_str(), a.c_str()));
      if (name == "-v" || name == "--verbose") ombrel::util::Verbose = true;
      if (name == "--json") o.json = true;
      if (name == "--headless") o.headless = true;
      if (name == "--join-wifi") o.joinWifi = true;
      continue;
    }

    std::string value;
    if (arg.value) {
      value = std::string(*arg.value);
    } else if (i + 1 < args.size()) {
      value = args[++i];  // taken whatever it looks like, also "-x"
    }
    // Missing, or given as "" or "--name=": "-o needs a folder".
    if (value.empty()) return mistake(util::Sprintf("%s needs %s", name.c_str(), std::string(known->needs).c_str()));
    switch (known->value) {
      case valueKind::Port: {
        auto p = util::ParseDecimal(value);
        if (!p || *p < 1 || *p > 65535) {
          return mistake(util::Sprintf("%s needs a port number from 1 to 65535, not %s.", name.c_str(), value.c_str()));
        }
        o.port = *p;
        break;
      }
      case valueKind::Address:
        if (!isDeviceAddress(value)) {
          return mistake(
              util::Sprintf("%s needs an IPv4 address, such as 10.0.0.1 or 10.0.0.1:2000 (port 1 to 65535), not %s.",
                            name.c_str(), value.c_str()));
        }
        o.config.SetDevice(value);
        deviceGiven = true;
        break;
      case valueKind::Folder:
        (name == "--save-new-to" ? o.saveNewTo : o.outputDir) = value;
        break;
      case valueKind::None:
        break;
    }
  }
  if (run.unknown) return unknownCommand();
  // An address from the environment that no connection can ever use is said
  // at once on the console, rather than tried again and again as if the
  // Wi-Fi were at fault. A port part it cannot use is ignored, as before. The
  // tray app, which may have no console to say it on, goes on and shows the
  // failures in its menu.
  if (!deviceGiven && run.which != topic::Tray && !net::ParseIPv4(o.config.DeviceHost)) {
    return std::unexpected(failure(2,
                                   "DURUZAV_IRIV_DEVICE is set to %s, which is not an IPv4 address. Set it to the "
                                   "MyChron's address, such as 10.0.0.1 or 10.0.0.1:2000, or remove it.",
                                   env("DURUZAV_IRIV_DEVICE").c_str()));
  }
  return o;
}

}  // namespace ombrel::cli
