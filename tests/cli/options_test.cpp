/*
 * Feeds argument lists and a made-up environment to parse and checks both of its outcomes: the
 * filled-in options, or an early exit with its status, output stream and full text. Expected error
 * texts take their usage part from the same help functions the program uses, so rewording the help
 * does not break them, while the error lines are spelled out here. Parsing also switches a
 * process-wide verbose flag, which the fixture clears after each test so that the order of tests
 * does not matter.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <map>

#include "cli/help.h"
#include "util/log.h"

namespace ombrel::cli {
namespace {

using Args = std::vector<std::string>;

// The map is captured by value, so the lookup stays usable after the argument is gone. A name that
// is not in it gives an empty string, which makes an unset variable and one set to nothing look
// alike to parse.
ombrel::link::EnvLookup envOf(std::map<std::string, std::string> env) {
  return [env](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
}

// Keeps the variables of the machine running the tests out of the results.
const ombrel::link::EnvLookup noEnv = envOf({});

class OptionsTest : public ::testing::Test {
 protected:
  // Needed even after a parse that ends early: the row with -v before help sits in the table of
  // exits, and the flag would otherwise carry over into the next test.
  void TearDown() override { ombrel::util::Verbose = false; }
};

// Argument lists that end the program before any work. Help and version leave with status 0 on
// standard output, mistakes with status 2 on standard error. Of several options that would each
// end it, the first one counts: --version -x prints the version, while list -x --version complains
// of -x.
TEST_F(OptionsTest, EarlyExits) {
  const std::string usage = usageText();
  // Shared by -x alone and fetch -x: the unknown option is reported ahead of the unknown word, and
  // the whole help follows because fetch is no command whose usage could be shown.
  const std::string unknownX = "Unknown option -x.\n\n" + usage + "\n";
  // A mistake made with a command: its line, then that command's usage.
  auto with = [](topic t, const std::string& line) { return line + "\n\n" + commandUsageText(t) + "\n"; };
  // Without a command word: the whole help.
  auto withAll = [&](const std::string& line) { return line + "\n\n" + usage + "\n"; };
  // The text is compared in full, line feeds included. The usage in it belongs to the command word
  // even where that word stands behind the mistake: --port=word serve ends with the usage of
  // serve, not with the whole help.
  struct Case {
    Args args;
    int code;
    bool toStderr;
    std::string text;
  } cases[] = {
      {{"--version"}, 0, false, "1.1.0\n"},
      {{"--version", "-x"}, 0, false, "1.1.0\n"},  // parsing stops at the first exit
      {{"-h"}, 0, false, usage},
      {{"--help"}, 0, false, usage},
      {{"help"}, 0, false, usage},
      {{"-v", "help", "--port", "5000"}, 0, false, usage},
      {{"get", "help"}, 0, false, commandHelpText(topic::Get)},
      {{"help", "get"}, 0, false, commandHelpText(topic::Get)},
      {{"--port", "5000", "serve", "-h"}, 0, false, commandHelpText(topic::Serve)},
      {{"--help", "--headless"}, 0, false, commandHelpText(topic::Headless)},
      {{"tray", "--help", "-x"}, 0, false, commandHelpText(topic::Tray)},
      {{"help", "fetch"}, 2, true, "Unknown command fetch.\n\n" + usage + "\n"},
      {{"-x"}, 2, true, unknownX},
      {{"fetch", "-x"}, 2, true, unknownX},
      {{"list", "-x", "--version"}, 2, true, "Unknown option -x.\n\n" + commandUsageText(topic::List) + "\n"},
      {{"-"}, 2, true, "Unknown option -.\n\n" + usage + "\n"},
      {{"--JSON"}, 2, true, "Unknown option --JSON.\n\n" + usage + "\n"},
      {{"--x=y", "get"}, 2, true, "Unknown option --x=y.\n\n" + commandUsageText(topic::Get) + "\n"},
      {{"LIST"}, 2, true, "Unknown command LIST.\n\n" + usage + "\n"},
      {{"--json", "fetch", "--port", "5"}, 2, true, "Unknown command fetch.\n\n" + usage + "\n"},
      // Values out of range, named with what is accepted.
      {{"serve", "--port", "0"}, 2, true, with(topic::Serve, "--port needs a port number from 1 to 65535, not 0.")},
      {{"--port", "65536"}, 2, true, withAll("--port needs a port number from 1 to 65535, not 65536.")},
      {{"--port=word", "serve"}, 2, true, with(topic::Serve, "--port needs a port number from 1 to 65535, not word.")},
      {{"--port", "80x"}, 2, true, withAll("--port needs a port number from 1 to 65535, not 80x.")},
      {{"--port", "99999999999999999999"},
       2,
       true,
       withAll("--port needs a port number from 1 to 65535, not 99999999999999999999.")},
      // A value missing, at the end, empty or after "=".
      {{"--port"}, 2, true, withAll("--port needs a port number")},
      {{"--port", ""}, 2, true, withAll("--port needs a port number")},
      {{"tray", "--port", ""}, 2, true, with(topic::Tray, "--port needs a port number")},
      {{"serve", "--port="}, 2, true, with(topic::Serve, "--port needs a port number")},
      {{"get", "-o"}, 2, true, with(topic::Get, "-o needs a folder")},
      {{"get", "all", "--output"}, 2, true, with(topic::Get, "--output needs a folder")},
      {{"--headless", "--save-new-to"}, 2, true, with(topic::Headless, "--save-new-to needs a folder")},
      {{"list", "--device"}, 2, true, with(topic::List, "--device needs an address, for example 10.0.0.1")},
      // Addresses: IPv4 or localhost, and a port from 1 to 65535 when there is one.
      {{"--device", "kart.local", "list"},
       2,
       true,
       with(topic::List,
            "--device needs an IPv4 address, such as 10.0.0.1 or 10.0.0.1:2000 (port 1 to 65535), not kart.local.")},
      {{"list", "--device", "::::"},
       2,
       true,
       with(topic::List,
            "--device needs an IPv4 address, such as 10.0.0.1 or 10.0.0.1:2000 (port 1 to 65535), not ::::.")},
      {{"--device=127.0.0.1:99999", "list"},
       2,
       true,
       with(topic::List,
            "--device needs an IPv4 address, such as 10.0.0.1 or 10.0.0.1:2000 (port 1 to 65535), not "
            "127.0.0.1:99999.")},
      {{"list", "--device", "10.0.0.1:"},
       2,
       true,
       with(topic::List,
            "--device needs an IPv4 address, such as 10.0.0.1 or 10.0.0.1:2000 (port 1 to 65535), not 10.0.0.1:.")},
      {{"list", "--device", "10.0.0.300"},
       2,
       true,
       with(topic::List,
            "--device needs an IPv4 address, such as 10.0.0.1 or 10.0.0.1:2000 (port 1 to 65535), not 10.0.0.300.")},
      // Words and options that belong elsewhere.
      {{"list", "nonsense"}, 2, true, with(topic::List, "Unexpected word nonsense: list takes no words after it.")},
      {{"serve", "now"}, 2, true, with(topic::Serve, "Unexpected word now: serve takes no words after it.")},
      {{"list", "--port", "5", "-o", "/x"},
       2,
       true,
       with(topic::List, "--port does not go with list: it is an option of tray, serve and --headless.")},
      {{"-o", "/x", "list"},
       2,
       true,
       with(topic::List, "-o does not go with list: it is an option of diagnose and get.")},
      {{"get", "all", "--json"}, 2, true, with(topic::Get, "--json does not go with get: it is an option of list.")},
      {{"--json"},
       2,
       true,
       withAll("--json does not go with the tray app (no command given): it is an option of list.")},
      {{"--save-new-to", "/x", "serve"},
       2,
       true,
       with(topic::Serve, "--save-new-to does not go with serve: it is an option of --headless.")},
      {{"--headless", "-o", "/x"},
       2,
       true,
       with(topic::Headless, "-o does not go with --headless: it is an option of diagnose and get.")},
      {{"list", "--json=yes"}, 2, true, with(topic::List, "--json takes no value: --json=yes.")},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Quotes each argument, so that an empty one such as the value in --port '' can be seen in a
    // failure message.
    for (const std::string& a : c.args) shown += "'" + a + "' ";
    auto r = parse(c.args, noEnv);
    // Has to stop the test here, because the checks below read r.error(), which exists only when
    // parse gave no options.
    ASSERT_FALSE(r.has_value()) << shown;
    EXPECT_EQ(r.error().code, c.code) << shown;
    EXPECT_EQ(r.error().toStderr, c.toStderr) << shown;
    EXPECT_EQ(r.error().text, c.text) << shown;
  }
}

// The two ways to write a value must give the same result, and the value itself may contain an
// equals sign or look like an option.
TEST_F(OptionsTest, ValuesAfterAnEqualsSignOrAsTheNextArgument) {
  auto joined = parse({"--port=48000", "serve", "--device=127.0.0.1:9000"}, noEnv);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->port, 48000);
  EXPECT_EQ(joined->config.DeviceHost, "127.0.0.1");
  EXPECT_EQ(joined->config.TCPPort, 9000);

  // --output and -o fill the same field, so a=b is replaced by the later --json. Neither value
  // ends up among the positional words.
  auto apart = parse({"get", "all", "--output", "a=b", "-o", "--json"}, noEnv);
  ASSERT_TRUE(apart.has_value());
  EXPECT_EQ(apart->outputDir, "--json");  // a value is taken whatever it looks like
  EXPECT_EQ(apart->positional, (Args{"get", "all"}));

  auto folder = parse({"--headless", "--save-new-to=D:\\kart=1"}, noEnv);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->saveNewTo, "D:\\kart=1");  // only the first "=" splits
}

// Looks for fragments with their spacing, so these checks also hold the layout: two spaces of
// indent, the column where descriptions start, and the blank-free start of each section's first
// line.
TEST_F(OptionsTest, EachCommandsHelpNamesItsOptionsAndExitStatuses) {
  std::string get = commandHelpText(topic::Get);
  EXPECT_NE(get.find("  -o, --output DIR          the folder to save into"), std::string::npos) << get;
  EXPECT_NE(get.find("\nExamples:\n  ombrel-link get all "), std::string::npos) << get;
  EXPECT_NE(get.find("\nExit status:\n  0  "), std::string::npos) << get;
  // The option table is filtered by command: --json belongs to list, so the help of get must not
  // mention it.
  EXPECT_EQ(get.find("--json"), std::string::npos) << get;
  EXPECT_NE(commandHelpText(topic::List).find("  --json "), std::string::npos);
  EXPECT_NE(commandHelpText(topic::Headless).find("  --save-new-to DIR "), std::string::npos);
  // The same three that the error for a misplaced --port names as its owners.
  for (topic t : {topic::Tray, topic::Serve, topic::Headless}) {
    EXPECT_NE(commandHelpText(t).find("  --port PORT "), std::string::npos) << commandHelpText(t);
  }

  std::string all = usageText();
  // Most of the names end in a space, so that a longer name beginning alike does not count as a
  // match.
  for (const char* named :
       {"  ombrel-link tray ", "  ombrel-link --headless [--save-new-to DIR] ", "DURUZAV_IRIV_DEVICE ",
        "DURUZAV_IRIV_KEEPALIVE_STALL_MS ", "Exit status: ", "The Wi-Fi guide: "}) {
    EXPECT_NE(all.find(named), std::string::npos) << named;
  }
}

// What a successful parse leaves in each field, including repeated options and the defaults.
TEST_F(OptionsTest, FieldsFromOptionsAndWords) {
  // Here -o takes -v as its folder, which leaves get, the empty argument and a_0001 as words.
  auto r = parse({"get", "-o", "-v", "", "a_0001"}, noEnv);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->positional, (Args{"get", "", "a_0001"}));  // an empty argument is a word
  EXPECT_EQ(r->outputDir, "-v");                          // a value is taken whatever it looks like
  // Shows that -v was used up as a value and did not also act as the verbose switch.
  EXPECT_FALSE(ombrel::util::Verbose);

  auto json = parse({"--json", "list"}, noEnv);  // options stand before or after the command
  ASSERT_TRUE(json.has_value());
  EXPECT_TRUE(json->json);

  // The headless mode ignores a command word beside it.
  auto h = parse({"--save-new-to", "D:\\kart", "list", "--headless", "--port", "5000"}, noEnv);
  ASSERT_TRUE(h.has_value());
  // The word is kept but not acted on: list --port is refused on its own, yet with --headless the
  // port is accepted.
  EXPECT_EQ(h->positional, (Args{"list"}));
  EXPECT_EQ(h->saveNewTo, "D:\\kart");
  EXPECT_TRUE(h->headless);
  EXPECT_EQ(h->port, 5000);

  // No arguments at all is a valid call, the tray app, so parse returns the defaults instead of an
  // exit.
  auto defaults = parse({}, noEnv);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->positional.empty());
  EXPECT_FALSE(defaults->json);
  EXPECT_FALSE(defaults->headless);
  EXPECT_EQ(defaults->port, 47815);
  EXPECT_EQ(defaults->outputDir, "");
  EXPECT_EQ(defaults->config.DeviceHost, "10.0.0.1");

  // The short and the long name write to one field and the last one wins.
  auto last = parse({"-o", "a", "--output", "b", "get", "all"}, noEnv);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->outputDir, "b");
  // Takes in both ends of the accepted range, 1 and 65535, one replacing the other.
  auto port = parse({"--port", "1", "serve", "--port", "65535"}, noEnv);
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->port, 65535);
}

TEST_F(OptionsTest, VerboseSwitchesTheLogForTheProcess) {
  ASSERT_TRUE(parse({"list", "--verbose"}, noEnv).has_value());
  EXPECT_TRUE(ombrel::util::Verbose);
  // Cleared by hand between the two calls, so that the second check can pass only if -v itself
  // sets the flag.
  ombrel::util::Verbose = false;
  ASSERT_TRUE(parse({"-v"}, noEnv).has_value());
  EXPECT_TRUE(ombrel::util::Verbose);
}

// --device wins over the variable for host and port together, and Overridden tells whether the
// resulting address differs from the logger's usual one.
TEST_F(OptionsTest, DeviceOptionOverTheEnvironment) {
  auto local = parse({"--device", "localhost:9000", "list"}, envOf({{"DURUZAV_IRIV_DEVICE", "10.0.0.5:3000"}}));
  ASSERT_TRUE(local.has_value());
  // localhost is turned into its numeric address, and port 3000 from the environment is gone along
  // with its host.
  EXPECT_EQ(local->config.DeviceHost, "127.0.0.1");
  EXPECT_EQ(local->config.TCPPort, 9000);
  EXPECT_TRUE(local->config.Overridden);

  auto kept = parse({"--device", "10.0.0.7:2001", "--device", "10.0.0.1"}, noEnv);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->config.DeviceHost, "10.0.0.1");
  EXPECT_EQ(kept->config.TCPPort, 2001);
  EXPECT_TRUE(kept->config.Overridden);

  auto back = parse({"--device", "10.0.0.1:2000"},
                    envOf({{"DURUZAV_IRIV_KEEPALIVE_PORT", "40000"}, {"DURUZAV_IRIV_TIMEOUT_MS", "250"}}));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->config.Overridden);
  EXPECT_EQ(back->config.KeepalivePort, 40000);
  EXPECT_EQ(back->config.FrameTimeout, std::chrono::milliseconds(250));
}

// An address in the environment that is not IPv4 stops a command or the
// headless mode at once (the logger could never be reached), unless --device
// replaces it; a port part it cannot use is still ignored, and the tray app
// goes on.
TEST_F(OptionsTest, EnvironmentDeviceThatIsNoAddress) {
  struct Case {
    std::vector<std::string> args;
    const char* device;
    bool ok;
  } cases[] = {
      {{"list"}, "not-an-address", false}, {{"--headless"}, "mychron.local:2000", false},
      {{}, "mychron.local", true},         {{"tray"}, "mychron.local", true},
      {{"list"}, "LOCALHOST", false},      {{"list", "--device", "10.0.0.5"}, "not-an-address", true},
      {{"list"}, "localhost", true},       {{"list"}, "10.0.0.5:word", true},
  };
  for (const Case& c : cases) {
    auto r = parse(c.args, envOf({{"DURUZAV_IRIV_DEVICE", c.device}}));
    EXPECT_EQ(r.has_value(), c.ok) << c.device;
    // A row that parses has no error to read.
    if (c.ok) continue;
    EXPECT_EQ(r.error().code, 2);
    // The message repeats the variable's value as it was set and, unlike the mistakes in
    // arguments, has no usage text after it.
    EXPECT_EQ(r.error().text, std::string("DURUZAV_IRIV_DEVICE is set to ") + c.device +
                                  ", which is not an IPv4 address. Set it to the MyChron's address, such as 10.0.0.1 "
                                  "or 10.0.0.1:2000, or remove it.\n");
  }
  // The request for help is answered before the address is judged, so a bad variable cannot keep
  // the user from reading how to set it.
  EXPECT_TRUE(parse({"--help"}, envOf({{"DURUZAV_IRIV_DEVICE", "x"}})).error().code == 0);  // help still shows
}

// The format takes printf-style arguments, and failure adds the line feed itself, so callers leave
// it out.
TEST_F(OptionsTest, FailFormatsOneMessageAndLineFeed) {
  exitNow e = failure(1, "Saved %d of %s.", 2, "3");
  EXPECT_EQ(e.code, 1);
  EXPECT_TRUE(e.toStderr);
  EXPECT_EQ(e.text, "Saved 2 of 3.\n");
}

}  // namespace
}  // namespace ombrel::cli
