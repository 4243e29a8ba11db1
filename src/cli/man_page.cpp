// The manual page ombrel-link(1), written in roff from the same tables as
// the program's help, so the two never drift apart.
#include <string>

#include "cli/help.h"
#include "util/product.h"

namespace ombrel::cli {
namespace {

// Text as roff shows it literally: backslashes and hyphens escaped (a plain
// "-" may be drawn as a hyphen, not the minus of an option), and a line that
// would start with a control character kept as text.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : " ") + l;
  return out;
}

std::string optionItem(const optionSpec& o) {
  std::string names;
  for (std::string_view n : o.names) names += (names.empty() ? "" : ", ") + ("\\fB" + roff(n) + "\\fR");
  if (!o.valueName.empty()) names += " \\fI" + roff(o.valueName) + "\\fR";
  return ".TP\n" + names + "\n" + roff(o.description) + ".\n";
}

}  // namespace

std::string manPage() {
  const std::string program = "\\fBombrel\\-link\\fR";
  std::string out = ".TH OMBREL\\-LINK 1 \"\" \"Ombrel Link " + roff(util::Version) + "\" \"User Commands\"\n";
  out += ".nh\n.ad l\n";  // no hyphenation, ragged right: options and paths stay whole
  out += ".SH NAME\nombrel\\-link \\- download MyChron sessions over its Wi\\-Fi\n";
  out += ".SH SYNOPSIS\n.nf\n";
  for (const commandSpec& c : commandTable()) {
    for (std::string_view s : c.synopsis) out += program + " " + roff(s) + "\n";
  }
  out += program + " \\fBhelp\\fR \\fICOMMAND\\fR\n.fi\n";
  out += ".SH DESCRIPTION\n";
  out +=
      "Ombrel Link reads the sessions a MyChron kart data logger has recorded, over the logger's own Wi\\-Fi, "
      "and saves them on this computer or hands them to " +
      roff(util::SiteHost) + " open in the browser. It only ever reads from the logger.\n.PP\n";
  out += roff(std::string(kBeforeYouStart[0]) + " " + std::string(kBeforeYouStart[1])) + "\n";
  out += ".SH COMMANDS\n";
  for (const commandSpec& c : commandTable()) {
    out += ".SS " + roff(c.word) + "\n";
    out += ".nf\n";
    for (std::string_view s : c.synopsis) out += program + " " + roff(s) + "\n";
    out += ".fi\n.PP\n" + roff(joined(c.about)) + "\n";
    out += ".PP\nOptions:\n.RS\n";
    for (const optionSpec& o : optionTable()) {
      if (o.perCommand && optionGoesWith(o, c.which)) out += optionItem(o);
    }
    out += ".RE\n.PP\nExamples:\n.RS\n";
    for (const exampleLine& e : c.examples) {
      out += ".TP\n\\fBombrel\\-link" + (e.command.empty() ? "" : " " + roff(e.command)) + "\\fR\n" + roff(e.meaning) +
             ".\n";
    }
    out += ".RE\n.PP\nExit status:\n.RS\n.nf\n";
    for (const std::string& line : c.exitStatus) out += roff(line) + "\n";
    out += ".fi\n.RE\n";
  }
  out += ".SH OPTIONS\n";
  for (const optionSpec& o : optionTable()) {
    if (o.topics.empty()) out += optionItem(o);
  }
  out += ".SH ENVIRONMENT\nTimes are in milliseconds.\n";
  for (const envSpec& e : environmentTable()) out += ".TP\n.B " + roff(e.name) + "\n" + roff(e.description) + ".\n";
  out += ".SH EXIT STATUS\n" + roff(kExitStatus) + "\n";
  out += ".SH FILES\n.TP\n.I " + roff(kGuidePlace) + "\nThe guide to joining the MyChron's Wi\\-Fi.\n";
  return out;
}

}  // namespace ombrel::cli
