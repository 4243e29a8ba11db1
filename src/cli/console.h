// The console seam: the process's arguments, its standard streams and
// console, and the wait for Ctrl-C, over POSIX (console_posix.cpp) and the
// Windows console API (console_win32.cpp).
//
// Thread safety: prepareStandardStreams, processArguments and
// attachParentConsole run on the main thread at start-up, before any other
// thread; isTerminal may be called from any thread; catchQuit, waitForQuit
// and onQuit from one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::cli {

// Standard output and error write their bytes as given (no CR added before
// LF on Windows), so every platform prints the same texts.
void prepareStandardStreams();

// The process arguments as UTF-8, the program's own name first (Windows
// reads the wide command line; POSIX takes argv as it is).
std::vector<std::string> processArguments(int argc, char** argv);

// True when the file's status can be read and it is a character device (a
// console); false otherwise.
bool isTerminal(std::FILE* f);

// Whether a standard handle value can be written to: neither null nor the
// invalid-handle value (-1).
bool usableHandle(std::intptr_t handle);

// Whether this process's standard output handle is usable. Always true on
// POSIX, where a process never starts without its descriptors.
bool hasUsableStandardOutput();

enum class attachOutcome {
  NotNeeded,        // standard output was already usable
  NoParentConsole,  // AttachConsole is missing or failed: output goes nowhere
  NoConsoleDevice,  // attached, but "CONOUT$" could not be opened
  Attached,         // standard output and error and the log go to the console
};

// The attachment itself, without the first check: attaches to the parent's
// console, makes "CONOUT$" standard output and error and the log's stream, and
// writes one empty line. POSIX: NotNeeded.
attachOutcome attachToParentConsole();

// The GUI edition, which Windows starts without a console: when standard
// output is not usable, attach to the parent's console.
void attachParentConsole();

// Whether the tray should let go of the console it runs on: true when this
// process is the only one on it (`consoleProcesses`, as GetConsoleProcessList
// counts them, is 1), that is, Windows made the console for the console
// edition alone because it was started from Explorer. 0 (no console) and 2
// or more (a Command Prompt shares it) keep it.
bool consoleMadeForThisProcess(std::uint32_t consoleProcesses);

// The tray's start on Windows: frees the console when it was made for this
// process alone, so that no empty console window stays open behind the bolt
// (closing it would end the tray). The log then writes only to its file.
// Returns true when the console was freed; POSIX: false. Main thread.
bool releaseOwnConsole();

// Reads one line typed on standard input, its line end removed, after
// writing `prompt` to standard error. When standard input is a console, what
// is typed is not shown (echo off, and on again afterwards, also when the
// read fails). nullopt at the end of the input or when nothing could be
// read. Used for a Wi-Fi password: the text is never logged here.
std::optional<std::string> readHiddenLine(const std::string& prompt);

// Puts the handlers for Ctrl-C and termination in place ahead of
// waitForQuit, so that a request that comes first is kept for it (rather than
// ending the process at once). Main thread.
void catchQuit();

// Blocks until the process is asked to stop by Ctrl-C (SIGINT, or the
// console's Ctrl-C, Ctrl-Break and close events) or by SIGTERM. The handlers
// are in place from catchQuit (called here when it was not) until it returns;
// a second request afterwards ends the process at once.
void waitForQuit();

// Calls `quit` once when the process is first asked to stop, as waitForQuit
// waits for, on a thread other than the caller's, and returns at once. A
// second request ends the process at once. On Windows the console's handler
// calls it on the thread the system starts for the event; on POSIX a thread
// of its own waits for the signal. Main thread, once.
void onQuit(std::function<void()> quit);

}  // namespace ombrel::cli
