// The one text a user is shown for an OS error number, made by one helper per
// platform (os_error_posix.cpp, os_error_win32.cpp), so that the same kind of
// failure reads the same wherever it happened: in a socket, a file, the
// desktop's services or the tray.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <system_error>

namespace ombrel::util {

// The system's own words for `code`, without a line end, to go after a colon
// inside a sentence ("Could not write X: " + OsErrorText(e) + ".").
// POSIX: errno, and a negative number (as sd-bus returns) is read as its
// magnitude: "Permission denied".
// Windows: a GetLastError, WSAGetLastError or registry status code: the
// message without its full stop, then the number: "Access is denied (error
// 5)"; "Windows error 12345" when the system has no words for it.
[[nodiscard]] std::string OsErrorText(long long code);

// An error_code for an OS error number whose message() is OsErrorText(code),
// for the seams that hand errors up as std::error_code.
[[nodiscard]] std::error_code OsError(long long code);

// The text of an error_code: OsErrorText for the system's numbers (as the
// standard library's file functions report them), the code's own message for
// the others (a std::errc of this program's making).
[[nodiscard]] std::string OsErrorText(const std::error_code& ec);

}  // namespace ombrel::util
