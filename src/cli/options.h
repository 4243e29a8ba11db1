// The parsed command line and the texts that go with it: the options record
// handed to the chosen handler, the parser, the usage text and the one place
// where failure and usage-error texts are formatted.
//
// Thread safety: parse runs once on the main thread before any other thread
// starts (it may switch on util::Verbose); the rest may run on any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <vector>

#include "link/config.h"
#include "util/product.h"

namespace ombrel::cli {

inline constexpr std::int64_t kDefaultPort = 47815;

struct options {
  ombrel::link::Config config;
  std::vector<std::string> positional;  // the command word first, then its words
  std::string outputDir;
  bool json = false;
  std::int64_t port = kDefaultPort;  // the local bridge's port
  bool headless = false;
  std::string saveNewTo;
  bool joinWifi = false;  // --join-wifi: the headless mode joins the logger's Wi-Fi by itself
};

// What to print before the process ends with `code` (help, version, usage
// errors). `text` already carries its final line feed.
struct exitNow {
  int code = 0;
  std::string text;
  bool toStderr = false;
};

// Reads the arguments after the program's name, checking each option
// against the command it is given with (cli/help.h holds the table). The
// configuration starts from the environment given by `env`; "-v"/"--verbose"
// switch on util::Verbose for the whole process. Help, version and usage
// errors (a line naming the mistake, then the command's usage) come back as
// an exitNow, before anything is sent anywhere.
[[nodiscard]] std::expected<options, exitNow> parse(const std::vector<std::string>& args,
                                                    const ombrel::link::EnvLookup& env = ombrel::link::ProcessEnv);

// A failure text: the formatted message and one line feed, for standard
// error with the exit code.
exitNow failure(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the text to its stream and returns its code (for main to exit with).
int finish(const exitNow& e);

// Writes the formatted message and one line feed to standard error and
// returns `code`, for a handler to return.
[[nodiscard]] int fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace ombrel::cli
