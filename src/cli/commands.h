// The handlers the entry point dispatches to. Each takes its own copy of the
// parsed options and returns the process exit status (0 success, 1 failure,
// 2 its own usage error); none of them exits the process.
//
// Thread safety: called once, on the main thread, after start-up.
#pragma once

#include "cli/options.h"

namespace ombrel::cli {

int RunList(const options& o);      // list_command.cpp
int RunGet(const options& o);       // get_command.cpp
int RunServe(const options& o);     // serve_command.cpp
int RunDiagnose(const options& o);  // diagnose_command.cpp
int RunHeadless(const options& o);  // headless.cpp
int RunTray(const options& o);      // tray_command.cpp

}  // namespace ombrel::cli
