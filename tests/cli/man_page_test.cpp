#include <gtest/gtest.h>

#include <string>

#include "cli/help.h"

namespace ombrel::cli {
namespace {

// roff's escapes for the text as the help prints it.
std::string roffed(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// The manual page says what the help says: every command with its usage,
// options, examples and exit statuses, the environment and the exit status.
TEST(ManPage, TellsWhatTheHelpTells) {
  const std::string page = manPage();
  EXPECT_TRUE(page.starts_with(".TH OMBREL\\-LINK 1 ")) << page;
  for (const char* section : {"\n.SH NAME\n", "\n.SH SYNOPSIS\n", "\n.SH DESCRIPTION\n", "\n.SH COMMANDS\n",
                              "\n.SH OPTIONS\n", "\n.SH ENVIRONMENT\n", "\n.SH EXIT STATUS\n", "\n.SH FILES\n"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  for (const commandSpec& c : commandTable()) {
    EXPECT_NE(page.find("\n.SS " + roffed(c.word) + "\n"), std::string::npos) << c.word;
    for (std::string_view s : c.synopsis) EXPECT_NE(page.find(roffed(s)), std::string::npos) << s;
    for (const exampleLine& e : c.examples) EXPECT_NE(page.find(roffed(e.meaning)), std::string::npos) << e.meaning;
    for (const std::string& line : c.exitStatus) EXPECT_NE(page.find(roffed(line)), std::string::npos) << line;
  }
  for (const optionSpec& o : optionTable()) {
    if (!o.perCommand && !o.topics.empty()) continue;  // --headless: a section of its own
    for (std::string_view n : o.names) EXPECT_NE(page.find("\\fB" + roffed(n) + "\\fR"), std::string::npos) << n;
  }
  for (const envSpec& e : environmentTable()) EXPECT_NE(page.find(".B " + roffed(e.name)), std::string::npos);
  // No line starts with text that roff would read as a request.
  for (std::size_t at = page.find('\n'); at != std::string::npos; at = page.find('\n', at + 1)) {
    if (at + 1 < page.size() && page[at + 1] == '\'') ADD_FAILURE() << page.substr(at + 1, 40);
  }
}

}  // namespace
}  // namespace ombrel::cli
