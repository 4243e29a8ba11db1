/*
 * Turns the arguments into an options record, or into an exitNow: a text with its exit code and
 * stream that ends the program early. Parsing is one pass that stops at the first request for help
 * or the version and at the first mistake. Settings from the environment are loaded first and the
 * arguments are applied on top of them. Failure texts are formatted in one helper, then either
 * handed back as a value or written at once through finish.
 */
#include "cli/options.h"

#include <algorithm>
#include <cstdarg>
#include <optional>
#include <string_view>

#include "link/log.h"
#include "link/text.h"

namespace ombrel::cli {
namespace {

// Both variadic functions below come here, because a function taking `...` can pass its arguments
// on only as a va_list. The 0 in the attribute tells the compiler that there are no arguments to
// check.
__attribute__((format(printf, 2, 0))) exitNow vfailure(int code, const char* format, std::va_list args) {
  return exitNow{code, ombrel::link::VSprintf(format, args) + "\n", true};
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
  std::fwrite(e.text.data(), 1, e.text.size(), stream);
  std::fflush(stream);
  return e.code;
}

int fail(int code, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  exitNow e = vfailure(code, format, args);
  va_end(args);
  return finish(e);
}

std::string usageText() {
  struct commandLine {
    std::string syntax, description;
  };
  const std::string serve = ombrel::link::Sprintf("serve [--port %lld]", static_cast<long long>(kDefaultPort));
  const std::vector<commandLine> commands = {
      {"", "start the tray app (Windows and Linux)"},
      {"diagnose [-o DIR]", "check the Wi-Fi, keepalive, connection, session list and a"},
      {"", "test download; saves a report to send back"},  // continues the line above
      {"list [--json]", "list the sessions on the MyChron"},
      {"get NAME|all [-o DIR]", "save sessions (.xrz) to DIR, default Downloads/MyChron"},
      {serve, std::string("let ") + std::string(link::SiteHost) + " download from the MyChron"},
  };
  const std::string program = "  ombrel-link";
  std::size_t column = 0;
  // The longest syntax is `get NAME|all [-o DIR]` with 21 characters: 13 for the indented program
  // name, 1 blank and 21 make 35, and the 2 added below pad the left side to 37.
  for (const commandLine& c : commands) column = std::max(column, program.size() + 1 + c.syntax.size());
  column += 2;  // the descriptions start two places after the longest syntax

  std::string out = ombrel::link::Sprintf("Ombrel Link %s: download MyChron sessions over its Wi-Fi.\n",
                                          std::string(link::Version).c_str());
  out += "\nUsage:\n";
  // The first row is the bare program name. An empty syntax in a later row leaves the left side
  // blank, which lets a description run over two rows.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::string line;
    if (i == 0)
      line = program;
    else if (!commands[i].syntax.empty())
      line = program + " " + commands[i].syntax;
    line.resize(column, ' ');
    out += line + commands[i].description + "\n";
  }
  out +=
      "\n"
      "Options:\n"
      "  --device ADDRESS[:PORT]   the MyChron's address if it is not 10.0.0.1 (see its Menu > Wi-Fi page)\n"
      "  -v, --verbose             log every frame\n"
      "  --version                 print the version\n"
      "\n"
      "Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON) and join its network first (AiM-MYC5-<serial>\n"
      "on a MyChron 5). Close Race Studio: the logger takes one connection at a time. Guide: docs/MYCHRON_WIFI.md.\n";
  return out;
}

std::expected<options, exitNow> parse(const std::vector<std::string>& args, const ombrel::link::EnvLookup& env) {
  options o;
  o.config = ombrel::link::ConfigFromEnv(env);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help counts in any position, so `get help` prints the usage, unless an earlier argument has
    // ended the parse or taken the word as its value.
    if (a == "-h" || a == "--help" || a == "help") return std::unexpected(exitNow{0, usageText(), false});
    if (a == "--version") return std::unexpected(exitNow{0, std::string(link::Version) + "\n", false});
    if (a == "-v" || a == "--verbose") {
      ombrel::link::Verbose = true;
      continue;
    }
    if (a == "--json") {
      o.json = true;
      continue;
    }
    if (a == "--headless") {
      o.headless = true;
      continue;
    }
    const char* wanted = nullptr;
    if (a == "-o" || a == "--output" || a == "--save-new-to")
      wanted = "a folder";
    else if (a == "--device")
      wanted = "an address, for example 10.0.0.1";
    else if (a == "--port")
      wanted = "a port number";
    if (wanted) {
      if (i + 1 == args.size()) return std::unexpected(failure(2, "%s needs %s", a.c_str(), wanted));
      // The next argument is the value whatever its first character is, and moving i past it keeps
      // the loop from reading it again as an option or a word.
      const std::string& value = args[++i];
      if (a == "--save-new-to") {
        o.saveNewTo = value;
      } else if (a == "--device") {
        o.config.SetDevice(value);
      } else if (a == "--port") {
        auto p = link::ParseDecimal(value);
        // With 0 and 65536 refused here, the handlers' later casts of the port to int cannot
        // change its value.
        if (!p || *p < 1 || *p > 65535) return std::unexpected(failure(2, "--port needs a port number"));
        o.port = *p;
      } else {
        o.outputDir = value;
      }
      continue;
    }
    if (!a.empty() && a[0] == '-') {
      return std::unexpected(failure(2, "Unknown option %s.\n\n%s", a.c_str(), usageText().c_str()));
    }
    o.positional.push_back(a);
  }
  return o;
}

}  // namespace ombrel::cli
