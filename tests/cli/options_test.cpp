/*
 * Checks how a command line and an environment lookup become either a set of options or an early
 * exit that carries a status, a stream and a text. Exits go through one table, while accepted
 * command lines are checked field by field. The environment comes from a map, so the variables of
 * the machine running the tests don't take part. Parsing also switches a process-wide log flag,
 * which has to be put back after a test or it would leak into the next one.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <map>

#include "link/log.h"

namespace ombrel::cli {
namespace {

using Args = std::vector<std::string>;

// A name that is not in the map gives an empty string, so unset and empty look the same to parse.
// The lambda holds its own copy of the map and can outlive the argument.
ombrel::link::EnvLookup envOf(std::map<std::string, std::string> env) {
  return [env](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
}

const ombrel::link::EnvLookup noEnv = envOf({});

// parse sets Verbose for the whole process, so it is cleared after each test, also after one that
// failed.
class OptionsTest : public ::testing::Test {
 protected:
  void TearDown() override { ombrel::link::Verbose = false; }
};

TEST_F(OptionsTest, EarlyExits) {
  const std::string usage = usageText();
  const std::string unknownX = "Unknown option -x.\n\n" + usage + "\n";
  // Asked-for text ends with status 0 on standard output, a wrong command line with status 2 on
  // standard error. Arguments are taken from left to right, so in "list -x --version" the unknown
  // option wins. For the port, 0 and 65536 lie just outside the range, "80x" has a valid start but
  // a bad end, and the twenty-digit number does not fit in 64 bits.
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
      {{"get", "help"}, 0, false, usage},
      {{"--port", "5000", "list", "-h"}, 0, false, usage},
      {{"-x"}, 2, true, unknownX},
      {{"list", "-x", "--version"}, 2, true, unknownX},
      {{"-"}, 2, true, "Unknown option -.\n\n" + usage + "\n"},
      {{"--JSON"}, 2, true, "Unknown option --JSON.\n\n" + usage + "\n"},
      {{"--port", "0"}, 2, true, "--port needs a port number\n"},
      {{"--port", "65536"}, 2, true, "--port needs a port number\n"},
      {{"--port", "word"}, 2, true, "--port needs a port number\n"},
      {{"--port", ""}, 2, true, "--port needs a port number\n"},
      {{"--port", "80x"}, 2, true, "--port needs a port number\n"},
      {{"--port", "99999999999999999999"}, 2, true, "--port needs a port number\n"},
      {{"--port"}, 2, true, "--port needs a port number\n"},
      {{"-o"}, 2, true, "-o needs a folder\n"},
      {{"get", "all", "--output"}, 2, true, "--output needs a folder\n"},
      {{"--save-new-to"}, 2, true, "--save-new-to needs a folder\n"},
      {{"list", "--device"}, 2, true, "--device needs an address, for example 10.0.0.1\n"},
  };
  for (const Case& c : cases) {
    // The quotes make an empty argument visible in a failure message.
    std::string shown;
    for (const std::string& a : c.args) shown += "'" + a + "' ";
    auto r = parse(c.args, noEnv);
    // This has to be fatal: the lines below read error(), which exists only when parsing did not
    // succeed.
    ASSERT_FALSE(r.has_value()) << shown;
    EXPECT_EQ(r.error().code, c.code) << shown;
    EXPECT_EQ(r.error().toStderr, c.toStderr) << shown;
    EXPECT_EQ(r.error().text, c.text) << shown;
  }
}

TEST_F(OptionsTest, FieldsFromOptionsAndWords) {
  auto r =
      parse({"--json", "list", "-o", "-v", "--save-new-to", "D:\\kart", "", "--headless", "--port", "5000"}, noEnv);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->positional, (Args{"list", ""}));  // an empty argument is a word
  EXPECT_TRUE(r->json);
  EXPECT_EQ(r->outputDir, "-v");  // a value is taken whatever it looks like
  // The -v was used up as the folder for -o, so it did not act as the verbose switch.
  EXPECT_FALSE(ombrel::link::Verbose);
  EXPECT_EQ(r->saveNewTo, "D:\\kart");
  EXPECT_TRUE(r->headless);
  EXPECT_EQ(r->port, 5000);

  // An empty command line is accepted and yields the defaults.
  auto defaults = parse({}, noEnv);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->positional.empty());
  EXPECT_FALSE(defaults->json);
  EXPECT_FALSE(defaults->headless);
  EXPECT_EQ(defaults->port, 47815);
  EXPECT_EQ(defaults->outputDir, "");
  EXPECT_EQ(defaults->config.DeviceHost, "10.0.0.1");

  // When an option is repeated the last one counts, and the short and long forms fill the same
  // field: "-o a --output b" gives b. Ports 1 and 65535 are the two ends of the accepted range.
  auto last = parse({"-o", "a", "--output", "b", "--port", "1", "--port", "65535", "list", "--json"}, noEnv);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->outputDir, "b");
  EXPECT_EQ(last->port, 65535);
  EXPECT_TRUE(last->json);
}

TEST_F(OptionsTest, VerboseSwitchesTheLogForTheProcess) {
  ASSERT_TRUE(parse({"list", "--verbose"}, noEnv).has_value());
  EXPECT_TRUE(ombrel::link::Verbose);
  // Cleared between the two parses, so that the second check proves the short form by itself.
  ombrel::link::Verbose = false;
  ASSERT_TRUE(parse({"-v"}, noEnv).has_value());
  EXPECT_TRUE(ombrel::link::Verbose);
}

TEST_F(OptionsTest, DeviceOptionOverTheEnvironment) {
  // The option wins over the variable, host and port alike, and localhost comes out as 127.0.0.1.
  auto local = parse({"--device", "localhost:9000", "list"}, envOf({{"DURUZAV_IRIV_DEVICE", "10.0.0.5:3000"}}));
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->config.DeviceHost, "127.0.0.1");
  EXPECT_EQ(local->config.TCPPort, 9000);
  EXPECT_TRUE(local->config.Overridden);

  // An address without a port changes the host alone: 2001 from the first --device stays when the
  // second one names just 10.0.0.1. That port is enough to keep Overridden true.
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

TEST_F(OptionsTest, FailFormatsOneMessageAndLineFeed) {
  // The arguments are filled in printf style, and failure adds the line feed itself, so a message
  // is passed without one.
  exitNow e = failure(1, "Saved %d of %s.", 2, "3");
  EXPECT_EQ(e.code, 1);
  EXPECT_TRUE(e.toStderr);
  EXPECT_EQ(e.text, "Saved 2 of 3.\n");
}

}  // namespace
}  // namespace ombrel::cli
