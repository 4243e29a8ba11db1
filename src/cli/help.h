// The command line's vocabulary and its help: every option with the value it
// takes and the commands it goes with, every command with its usage,
// examples and exit statuses, and the texts made from them (the global help,
// one command's help, the usage shown after a mistake, and the man page).
// The parser, the help and the man page all read these tables, so an option
// or a command is described once.
//
// Thread safety: the tables are constant and the texts are made afresh on
// each call; any thread may call anything here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::cli {

// What a run of the program does: one of the commands, or the headless mode.
// Without a command word the program runs the tray app.
enum class topic { Tray, Diagnose, List, Get, Serve, Wifi, Headless };

// The value an option takes.
enum class valueKind {
  None,     // a switch
  Folder,   // DIR, taken as typed
  Address,  // ADDRESS[:PORT]: IPv4 (or localhost), optional port 1-65535
  Port,     // 1-65535
};

struct optionSpec {
  std::vector<std::string_view> names;  // "-o", "--output"; the long one last
  valueKind value;
  std::string_view valueName;    // "DIR", "ADDRESS[:PORT]"; empty for a switch
  std::string_view description;  // one line, lower case, no full stop
  std::vector<topic> topics;     // what it goes with; empty: every topic
  // The "%s needs %s" text of a missing value: "a folder", "a port number".
  std::string_view needs;
  bool perCommand;  // listed in each command's help (not --version, --help)
};

struct exampleLine {
  std::string_view command;  // after "ombrel-link "
  std::string meaning;
};

struct commandSpec {
  topic which;
  std::string_view word;  // "get"; "tray" for the tray app; "--headless"
  std::string title;      // what it does, for its help's first line
  bool takesWords;        // get takes names, wifi what to do; the others take no words
  // Its lines in the global help: syntax (after "ombrel-link "), description;
  // an empty syntax continues the description above.
  std::vector<std::pair<std::string, std::string>> brief;
  std::vector<std::string_view> synopsis;  // after "ombrel-link "
  std::vector<std::string> about;          // the paragraph under the usage, one text per line
  std::vector<exampleLine> examples;
  std::vector<std::string> exitStatus;  // "0  ...", one line each
};

struct envSpec {
  std::string_view name, description;
};

// Every option, command and environment variable, in the order the help
// shows them.
std::span<const optionSpec> optionTable();
std::span<const commandSpec> commandTable();
std::span<const envSpec> environmentTable();

// The exit statuses of the whole program, in one sentence.
extern const char* const kExitStatus;
// What to do before any command: the logger's Wi-Fi on, its network joined.
extern const std::string_view kBeforeYouStart[2];

// The option called `name` exactly ("--port"), if any.
const optionSpec* findOption(std::string_view name);
// The command with this command word ("list"), if any; "--headless" is not a
// command word.
const commandSpec* findCommand(std::string_view word);
const commandSpec& commandOf(topic t);

// True when the option goes with the topic.
bool optionGoesWith(const optionSpec& o, topic t);
// Its names as the help shows them: "-o, --output DIR".
std::string optionLabel(const optionSpec& o);
// "serve, tray and --headless": the commands the option goes with.
std::string optionHomes(const optionSpec& o);

// The program's whole help (`ombrel-link --help`): every command, the
// options, the environment, the exit statuses and where the Wi-Fi guide is.
std::string usageText();
// One command's help (`ombrel-link help get`, `ombrel-link get --help`).
std::string commandHelpText(topic t);
// What follows a mistake on the command line: the command's usage lines,
// its options and where its whole help is.
std::string commandUsageText(topic t);

// The manual page ombrel-link(1), in roff, made from the same tables.
std::string manPage();

// Where the Wi-Fi guide is on this platform (beside the programs on
// Windows, the package's documents on Linux). help_win32.cpp, help_posix.cpp.
extern const char* const kGuidePlace;

}  // namespace ombrel::cli
