// Helpers the one-shot commands share: reporting a failure with its advice,
// the output folder of the options, "~" expansion, the session order, and the
// texts of the `list` table and JSON and of the `get` progress and summary.
//
// Thread safety: everything here is pure or writes whole lines to the
// standard streams; any thread may call it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "link/device.h"
#include "link/sessions.h"

namespace ombrel::cli {

// Writes a DeviceError's message, a blank line and its advice in `words` to
// standard error; returns exit status 1.
[[nodiscard]] int reportFailure(const ombrel::link::DeviceError& err, const ombrel::link::Words& words);
// Writes any other error's text to standard error; returns exit status 1.
[[nodiscard]] int reportFailure(std::string_view message);

// The output folder: expandHome of outputDir, or the standard session folder
// (Downloads/MyChron) when outputDir is empty.
std::string folder(const options& o);

// "~", "~/x" and "~\x" start from the home folder (when it is known), and the
// result is made absolute against the current folder.
std::string expandHome(std::string_view path);

// The sessions ordered by Sequence (link/sessions.h).
using ombrel::link::bySequence;

// True when the two texts are equal under simple case folding. Session names
// are ASCII, so besides ASCII letters only the Kelvin sign (k) and the long s
// (s) can fold onto one of their letters.
bool equalFold(std::string_view a, std::string_view b);

// The text followed by spaces up to `width` code points, or by one space when
// it already has that many or more.
std::string pad(std::string_view text, std::size_t width);

// The lines of the `list` table: the header, then one line per session (each
// ending in a line feed); "The MyChron has no sessions.\n" when empty.
std::string listTable(const std::vector<ombrel::link::SessionInfo>& sessions);

// The `list --json` text: an indented JSON array and a line feed.
std::string listJSON(const std::vector<ombrel::link::SessionInfo>& sessions);

// "The MyChron has no sessions."
extern const char* const kNoSessions;

// The progress text `get` writes to standard error (no line end): a carriage
// return, "NAME: P% of SIZE" and three spaces.
std::string progressText(std::string_view name, std::int64_t percent, std::int64_t total);

// A session that `get` could not save for a reason of its own: its name and
// what happened (a whole sentence).
struct notSaved {
  std::string name, message;
};

// The summary line of `get`, with its line feed: "Done: 3 saved, 1 already
// there, 1 failed: a_0002.xrz: The MyChron sent an empty file for
// a_0002.xrz. Drop the .xrz files onto SITE to open them."
std::string summaryText(std::int64_t saved, std::int64_t skipped, const std::vector<notSaved>& failed = {});

}  // namespace ombrel::cli
