// The handlers the entry point dispatches to. Each takes the parsed options
// and the surroundings the entry point built for its form, and returns the process exit status (0 success, 1 failure,
// 2 its own usage error); none of them exits the process.
//
// Thread safety: called once, on the main thread, after start-up.
#pragma once

#include "cli/options.h"
#include "link/surroundings.h"

namespace ombrel::cli {

int RunList(const options& o, const link::Surroundings& around);      // list_command.cpp
int RunGet(const options& o, const link::Surroundings& around);       // get_command.cpp
int RunServe(const options& o, const link::Surroundings& around);     // serve_command.cpp
int RunDiagnose(const options& o, const link::Surroundings& around);  // diagnose_command.cpp
int RunHeadless(const options& o, const link::Surroundings& around);  // headless.cpp
int RunTray(const options& o, const link::Surroundings& around);      // tray_command.cpp
int RunWifi(const options& o, const link::Surroundings& around);      // wifi_command.cpp

}  // namespace ombrel::cli
