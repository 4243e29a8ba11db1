// The running operating system as one line of the diagnosis report, over
// RtlGetVersion on Windows (os_description_win32.cpp) and /etc/os-release
// plus uname on Linux (os_description_posix.cpp).
//
// Thread safety: every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel::diagnose {

// For example "Windows 11 (10.0.22631)" or, on Linux,
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0".
std::string OSDescription();

// The Windows naming rule: "Windows 11" for major 10 with build 22000 or
// later, "Windows 10" for major 10 below it, else "Windows"; then
// " (major.minor.build)".
std::string WindowsVersionText(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

// The distribution's name from the text of an os-release file: PRETTY_NAME,
// else NAME and VERSION_ID joined by a space, else NAME; "" when none is there.
std::string OSReleaseName(std::string_view osRelease);

// The kernel's name and the leading numeric part of its release
// ("Linux", "6.1.0-18-amd64" -> "Linux 6.1.0"). The release is kept whole
// when it does not start with a digit.
std::string KernelText(std::string_view sysname, std::string_view release);

}  // namespace ombrel::diagnose
