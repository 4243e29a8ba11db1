/*
 * Holds the option, command and environment tables and lays their rows out as help text. The
 * lookups search the tables and hand out pointers, references or spans into them, while the text
 * functions walk the rows and build a new string on each call. Layout works by measuring: a text
 * finds its widest left-hand part first, or takes the fixed option column, and padTo then fills
 * each line up to that column. Row order matters, since the texts follow it and the global help
 * counts on the tray app coming first.
 */
#include "cli/help.h"

#include <algorithm>

#include "cli/options.h"
#include "util/product.h"
#include "util/text.h"

namespace ombrel::cli {
namespace {

using util::Sprintf;

// A view, so it is turned into a std::string wherever it is joined with + or handed to Sprintf,
// which needs a C string.
constexpr std::string_view kProgram = "ombrel-link";

// The column where an option's description starts in every help.
constexpr std::size_t kOptionColumn = 28;

// Made a std::string so that + can join it to the literals around it in the command table.
std::string site() { return std::string(util::SiteHost); }
// Command texts that name the default port are built from this, so they follow kDefaultPort.
std::string defaultPort() { return std::to_string(kDefaultPort); }

// The table is built on the first call, which the language guards against several threads arriving
// at once, and stays in place until the program exits, so pointers and spans into it stay good.
// Names and descriptions are views: give them literals, because a string put together here would
// be gone once the table is made. The topics and perCommand fields together decide where a row
// shows: --version has no topics and perCommand false, so it is in the global help only, while
// --headless, with a topic and perCommand false, is in neither option list and appears through its
// command row.
const std::vector<optionSpec>& optionRows() {
  static const std::vector<optionSpec> table = {
      {{"-o", "--output"},
       valueKind::Folder,
       "DIR",
       "the folder to save into (default Downloads/MyChron)",
       {topic::Diagnose, topic::Get},
       "a folder",
       true},
      {{"--json"}, valueKind::None, "", "print the sessions as JSON, for scripts", {topic::List}, "", true},
      {{"--port"},
       valueKind::Port,
       "PORT",
       "the bridge's port on 127.0.0.1 (default 47815)",
       {topic::Tray, topic::Serve, topic::Headless},
       "a port number",
       true},
      {{"--save-new-to"},
       valueKind::Folder,
       "DIR",
       "save the sessions not yet in DIR once the MyChron is found",
       {topic::Headless},
       "a folder",
       true},
      {{"--headless"},
       valueKind::None,
       "",
       "run without a tray, telling the state in lines",
       {topic::Headless},
       "",
       false},
      {{"--device"},
       valueKind::Address,
       "ADDRESS[:PORT]",
       "the MyChron's address if it is not 10.0.0.1 (see its Menu > Wi-Fi page)",
       {},
       "an address, for example 10.0.0.1",
       true},
      {{"-v", "--verbose"}, valueKind::None, "", "log every frame", {}, "", true},
      {{"--version"}, valueKind::None, "", "print the version", {}, "", false},
      {{"-h", "--help"}, valueKind::None, "", "print this help; after a command, that command's help", {}, "", false},
  };
  return table;
}

// The tray row has to stay first, and its first brief entry has to keep its empty syntax:
// usageText prints that entry as the bare program name, and commandOf falls back to this row. In
// later entries an empty syntax only makes sense after one that has a syntax. Titles, briefs,
// about lines, example meanings and exit statuses are std::strings and may be put together from
// site() and defaultPort(); words, synopses and example commands are views and need literals.
const std::vector<commandSpec>& commandRows() {
  static const std::vector<commandSpec> table = {
      {topic::Tray,
       "tray",
       "start the tray app (Windows and Linux)",
       false,
       {{"", "start the tray app (Windows and Linux)"}, {"tray [--port " + defaultPort() + "]", "the same, by name"}},
       {"[tray] [--port PORT]"},
       {"Runs Ombrel Link in the notification area under a bolt whose look tells the state: the bridge",
        "for " + site() + " on 127.0.0.1, a look for the MyChron every few seconds, and from its menu",
        "saving new sessions to Downloads/MyChron and the connection check. One copy runs per user."},
       {{"", "start it"}, {"tray --port 47900", "start it with its bridge on port 47900"}},
       {"0  it was quit from its menu, by Ctrl-C or by the session ending; or another copy runs already",
        "1  the notification-area icon could not be made", "2  a mistake on the command line"}},
      {topic::Diagnose,
       "diagnose",
       "check the connection step by step and save a report",
       false,
       {{"diagnose [-o DIR]", "check the Wi-Fi, keepalive, connection, session list and a"},
        {"", "test download; saves a report to send back"}},
       {"diagnose [-o DIR]"},
       {"Checks each step of reaching the MyChron: this computer on the logger's network, the keepalive,",
        "the connection, the handshake reply, the session list and a test download. Each line shows as",
        "soon as it is known; the report is saved into DIR (default Downloads/MyChron) to send to support."},
       {{"diagnose", "check, and save the report into Downloads/MyChron"},
        {"diagnose -o ~/Desktop", "save the report onto the desktop"}},
       {"0  every step passed", "1  it stopped at a step (the lines above say which, and what to do),",
        "   or the report asked for with -o could not be saved", "2  a mistake on the command line"}},
      {topic::List,
       "list",
       "list the sessions on the MyChron",
       false,
       {{"list [--json]", "list the sessions on the MyChron"}},
       {"list [--json]"},
       {"Lists the sessions on the MyChron in the order of their numbers: name, date, time, laps, best lap",
        "and size, or with --json the same as a JSON array for scripts."},
       {{"list", "show the sessions as a table"}, {"list --json", "the same as JSON"}},
       {"0  listed (also when there are none)", "1  the MyChron could not be reached or read",
        "2  a mistake on the command line"}},
      {topic::Get,
       "get",
       "save sessions from the MyChron into a folder",
       true,
       {{"get NAME|all [-o DIR]", "save sessions (.xrz) to DIR, default Downloads/MyChron"}},
       {"get NAME... [-o DIR]", "get all [-o DIR]"},
       {"Saves the named sessions (a_0012 stands for a_0012.xrz), or all of them, as .xrz files into DIR",
        "(default Downloads/MyChron), skipping those already there (also when only their bytes tell:",
        "nothing is stored twice). A session that fails on its own is reported and the others are still",
        "saved. A download that drops resumes where it stopped, and a file only gets its final name once",
        "it is complete."},
       {{"get all", "save every session into Downloads/MyChron"},
        {"get a_0012 a_0013 -o ~/kart", "save two sessions into the kart folder of your home folder"}},
       {"0  every session named is saved (or was there already)",
        "1  the MyChron could not be read, a session is not on it, or a session could not be saved",
        "2  a mistake on the command line, or no session named"}},
      {topic::Serve,
       "serve",
       "run only the bridge, in this window",
       false,
       {{"serve [--port " + defaultPort() + "]", "let " + site() + " download from the MyChron"}},
       {"serve [--port PORT]"},
       {"Runs only the bridge, in the foreground, so that " + site() + " open in your browser can read",
        "the MyChron through it. It answers on 127.0.0.1 only, and only the site's pages. Ctrl-C stops it."},
       {{"serve", "run the bridge on port " + defaultPort()}, {"serve --port 47900", "run it on port 47900"}},
       {"It runs until Ctrl-C; it ends by itself only with",
        "1  the port cannot be listened on (another copy of Ombrel Link has it, say)",
        "2  a mistake on the command line"}},
      {topic::Wifi,
       "wifi",
       "join the MyChron's Wi-Fi, and go back to the network from before",
       true,
       {{"wifi [join [NAME]|back]", "list the MyChron networks in range; join one (the strongest"},
        {"", "without NAME); go back to the network this computer was on"}},
       {"wifi", "wifi join [NAME]", "wifi back"},
       {"Lists the MyChron networks in range (name, signal, whether a password is needed, whether this",
        "computer is on it) and the network each Wi-Fi adapter is on. `wifi join` joins the one called",
        "NAME, or the strongest, without saving it and without taking the internet from the network",
        "this computer was on; a password is asked for in a box (on this terminal without a display),",
        "and once more after a wrong one. `wifi back` goes back to the network this computer was on",
        "before, unless it has been moved to another one since. Where the system gives Ombrel Link no",
        "Wi-Fi control (no NetworkManager on Linux), join the logger's network by hand."},
       {{"wifi", "list the MyChron networks in range"},
        {"wifi join", "join the strongest of them"},
        {"wifi join \"MyChron5 ID 0042\"", "join that one"},
        {"wifi back", "go back to the network from before"}},
       {"0  listed, joined or gone back (also when there was nothing to go back from)",
        "1  no Wi-Fi control here, no such MyChron network in range, or the join or the way back failed",
        "2  a mistake on the command line"}},
      {topic::Headless,
       "--headless",
       "the tray app without a tray, telling its state in lines",
       false,
       {{"--headless [--save-new-to DIR]", "the tray app without a tray, its state told in lines;"},
        {"", "saves the sessions not yet in DIR once the MyChron is found"}},
       {"--headless [--save-new-to DIR] [--port PORT]"},
       {"Runs what the tray app runs, without a tray: the bridge, a look for the MyChron every few seconds,",
        "and one line on standard output each time the state changes (ready: ..., state: ...). With",
        "--save-new-to it saves the sessions not yet in DIR once the MyChron is found and reports it",
        "(save: ..., note: ...); a save that fails is started again when the MyChron is found again, or a",
        "minute later while it stays found. A port another program holds is tried again every 10 s, and",
        "the ready line comes once it is bound. Ctrl-C ends it."},
       {{"--headless", "run and tell the state"},
        {"--headless --save-new-to ~/MyChron", "also save new sessions into MyChron in your home folder"}},
       {"0  ended by Ctrl-C or a termination request", "2  a mistake on the command line"}},
  };
  return table;
}

// The defaults named here are plain text that nothing in these functions compares with the real
// settings, so a changed default has to be changed here too.
const std::vector<envSpec>& environmentRows() {
  static const std::vector<envSpec> table = {
      {"DURUZAV_IRIV_DEVICE", "the MyChron's ADDRESS[:PORT], as --device (which wins)"},
      {"DURUZAV_IRIV_KEEPALIVE_PORT", "the keepalive's UDP port (default 36002)"},
      {"DURUZAV_IRIV_TIMEOUT_MS", "how long to wait for the MyChron's reply (default 15000)"},
      {"DURUZAV_IRIV_RETRY_DELAY_MS", "the wait before the first retry; it grows each time (default 1000)"},
      {"DURUZAV_IRIV_ATTEMPTS", "how many times a failed step is tried in all (default 8)"},
      {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", "the keepalive's silence that counts as stalled (default 4000)"},
      {"DURUZAV_IRIV_SITE_WAIT_MS", "how long the site's request waits for a MyChron in use (default 120000)"},
      {"DURUZAV_IRIV_SAVE_RETRY_MS", "the wait before a failed automatic save is tried again (default 60000)"},
      {"DURUZAV_IRIV_WIFI_JOIN_MS", "how long `wifi join` waits for an address on the network (default 30000)"},
  };
  return table;
}

// Fills text with spaces up to column, or adds a single space when it is already that long or
// longer, so a wide label never runs into its description. At column 28, "  -o, --output DIR" (18
// characters) gets 10 spaces, and a label of 30 would get 1. The size is counted in bytes, which
// matches the width on screen only while the padded texts are ASCII.
std::string padTo(std::string text, std::size_t column) {
  text.append(text.size() < column ? column - text.size() : 1, ' ');
  return text;
}

// The option list of one command's help. For Get it gives -o, --device and -v: the first names the
// topic, the other two have no topics and so go with every command.
std::string optionLines(topic t) {
  std::string out;
  for (const optionSpec& o : optionRows()) {
    // Both tests are needed: --version and --help go with every topic, yet perCommand keeps them
    // out of here. The assignment chain below runs from right to left, adding the description to
    // the padded label first and the finished line to out after that.
    if (o.perCommand && optionGoesWith(o, t))
      out += padTo("  " + optionLabel(o), kOptionColumn) += std::string(o.description) + "\n";
  }
  return out;
}

// One line per synopsis, so Get, which has two forms, shows "get NAME... [-o DIR]" and "get all
// [-o DIR]" under each other.
std::string usageLines(const commandSpec& c) {
  std::string out = "Usage:\n";
  for (std::string_view s : c.synopsis) out += "  " + std::string(kProgram) + " " + std::string(s) + "\n";
  return out;
}

// Joins words as a sentence would: "tray, serve and --headless" for three, "diagnose and get" for
// two, the word alone for one, and an empty string for none.
std::string list(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The separator goes before a word, so the first gets none; " and " is picked when the word
    // about to be added is the last.
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace

// Constants at namespace scope are private to their source file by default; the extern declaration
// in help.h is what lets other files link to this one, so that include has to stay. The text has
// no heading of its own, as usageText puts "Exit status: " before it.
const char* const kExitStatus = "0 done (also help and version), 1 a command failed, 2 a mistake on the command line.";
// The two entries are one running text broken inside a parenthesis, so they have to be shown
// together and in this order.
const std::string_view kBeforeYouStart[2] = {
    "Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON) and join its network first (AiM-MYC5-<serial>",
    "on a MyChron 5). Close Race Studio: the logger takes one connection at a time."};

// The spans look straight into the static tables; nothing is copied and the caller has nothing to
// free.
std::span<const optionSpec> optionTable() { return optionRows(); }
std::span<const envSpec> environmentTable() { return environmentRows(); }
std::span<const commandSpec> commandTable() { return commandRows(); }

// Compares whole names, so "--port" and "-o" are found but "--port=47900" or "--por" is not. An
// unknown name gives a null pointer, which the caller has to check for; a found one points into
// the table.
const optionSpec* findOption(std::string_view name) {
  for (const optionSpec& o : optionRows()) {
    if (std::find(o.names.begin(), o.names.end(), name) != o.names.end()) return &o;
  }
  return nullptr;
}

// Gives null for a word that is no command, including the empty word.
const commandSpec* findCommand(std::string_view word) {
  for (const commandSpec& c : commandRows()) {
    // The headless row's word is "--headless", which is typed as an option; without this test it
    // would also be accepted as a command word.
    if (c.which != topic::Headless && c.word == word) return &c;
  }
  return nullptr;
}

// Searches by topic and not by position, so rows need not follow the enum's order.
const commandSpec& commandOf(topic t) {
  for (const commandSpec& c : commandRows()) {
    if (c.which == t) return c;
  }
  // Keeps the returned reference valid in every case. Each topic has a row at present; a topic
  // added without one would quietly get the tray app's texts.
  return commandRows().front();
}

// An empty topic list means no restriction: --device goes with Get, while --port, listed for Tray,
// Serve and Headless, does not.
bool optionGoesWith(const optionSpec& o, topic t) {
  return o.topics.empty() || std::find(o.topics.begin(), o.topics.end(), t) != o.topics.end();
}

// Names are joined in table order and the value's name follows after a space, so a switch such as
// --json ends with its name.
std::string optionLabel(const optionSpec& o) {
  std::string out;
  for (std::string_view n : o.names) out += (out.empty() ? "" : ", ") + std::string(n);
  if (!o.valueName.empty()) out += " " + std::string(o.valueName);
  return out;
}

// Uses the order of the option's own topics, not that of the command table. An option that goes
// with every topic lists none, so the result for it is empty.
std::string optionHomes(const optionSpec& o) {
  std::vector<std::string_view> words;
  for (topic t : o.topics) words.push_back(commandOf(t).word);
  return list(words);
}

// Works in two passes: the brief lines of all commands are gathered first, because the column
// where descriptions start depends on the longest of them, and printed afterwards.
std::string usageText() {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const commandSpec& c : commandRows()) {
    for (const auto& [syntax, description] : c.brief) lines.emplace_back(syntax, description);
  }
  lines.emplace_back("help COMMAND", "the options, examples and exit statuses of one command");
  const std::string program = "  " + std::string(kProgram);
  std::size_t column = 0;
  // The 1 is the space between the program's name and the syntax. The longest syntax, "--headless
  // [--save-new-to DIR]", has 30 characters, and "  ombrel-link" has 13, which makes 44 and, with
  // the gap added next, 46.
  for (const auto& l : lines) column = std::max(column, program.size() + 1 + l.first.size());
  column += 2;  // the descriptions start two places after the longest syntax

  std::string out =
      Sprintf("Ombrel Link %s: download MyChron sessions over its Wi-Fi.\n", std::string(util::Version).c_str());
  out += "\nUsage:\n";
  bool first = true;
  for (const auto& [syntax, description] : lines) {
    // The first line, the tray app, is the program's name alone; an empty
    // syntax after it continues the description above.
    std::string line = first || !syntax.empty() ? program : "";
    if (!syntax.empty()) line += " " + syntax;
    // Cleared after one round, so only the first entry shows the program's name without a syntax;
    // later entries with none start with blanks.
    first = false;
    // For a continuation the line is still empty, so padTo fills the whole column with spaces and
    // the description lands right below the one before it.
    out += padTo(line, column) + description + "\n";
  }
  out += "\nOptions:\n";
  for (const optionSpec& o : optionRows()) {
    // Only options that go with everything are listed here, --version and --help among them. An
    // option tied to certain commands is left to the help of those commands and to the syntax in
    // the brief lines.
    if (o.topics.empty()) out += padTo("  " + optionLabel(o), kOptionColumn) + std::string(o.description) + "\n";
  }
  out += "\nEnvironment (times in milliseconds):\n";
  std::size_t envColumn = 0;
  // The 4 is the indent of two and a gap of two: the longest name has 31 characters, so the
  // descriptions start after 35.
  for (const envSpec& e : environmentRows()) envColumn = std::max(envColumn, e.name.size() + 4);
  for (const envSpec& e : environmentRows()) {
    out += padTo("  " + std::string(e.name), envColumn) + std::string(e.description) + "\n";
  }
  out += "\nExit status: " + std::string(kExitStatus) + "\n\n";
  for (std::string_view line : kBeforeYouStart) out += std::string(line) + "\n";
  out += "The Wi-Fi guide: " + std::string(kGuidePlace) + ".\n";
  return out;
}

// Puts the command's row and its options together in a fixed order: title, usage, about, options,
// examples, exit statuses. A topic without a row would get the tray app's texts, but the options
// would still be chosen by the topic passed in.
std::string commandHelpText(topic t) {
  const commandSpec& c = commandOf(t);
  // The strings made for these arguments live until the whole statement ends, so their c_str()
  // pointers are good for the length of the call.
  std::string out = Sprintf("%s %s: %s.\n\n", std::string(kProgram).c_str(), std::string(c.word).c_str(),
                            std::string(c.title).c_str());
  out += usageLines(c);
  out += "\n";
  for (const std::string& line : c.about) out += line + "\n";
  out += "\nOptions:\n" + optionLines(t);
  out += "\nExamples:\n";
  std::size_t column = 0;
  // The 5 is the indent of two, the space after the program's name and a gap of two. For List the
  // longest command is "list --json" with 11 characters, so the column is 11 + 11 + 5 = 27.
  for (const exampleLine& e : c.examples) column = std::max(column, kProgram.size() + e.command.size() + 5);
  for (const exampleLine& e : c.examples) {
    std::string line = "  " + std::string(kProgram);
    // The tray app's first example has no command; skipping the space leaves just the program's
    // name, and padTo makes up the difference.
    if (!e.command.empty()) line += " " + std::string(e.command);
    out += padTo(line, column) + e.meaning + "\n";
  }
  out += "\nExit status:\n";
  for (const std::string& line : c.exitStatus) out += "  " + line + "\n";
  return out;
}

// The short form for a mistake shares usageLines and optionLines with the full help, so the two
// cannot disagree, and points to the full help for the rest.
std::string commandUsageText(topic t) {
  const commandSpec& c = commandOf(t);
  return usageLines(c) + "\nOptions:\n" + optionLines(t) + "\nExamples and exit statuses: " + std::string(kProgram) +
         " help " + std::string(c.word) + "\n";
}

}  // namespace ombrel::cli
