// UTF-8 and UTF-16 at the Windows API boundary: every std::string inside the
// program is UTF-8, the wide Win32 calls take UTF-16. Defined only in the
// Windows build (utf16_win32.cpp), for the *_win32.cpp files.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace ombrel::util {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// A NUL-terminated wide text; a null pointer gives "".
std::string Narrow(const wchar_t* utf16);

}  // namespace ombrel::util
