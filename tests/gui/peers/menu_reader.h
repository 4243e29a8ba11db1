// What the menu reader DLL (menu_reader.cpp) and the tests that load it
// agree on: the hook's exported name, the message it answers and its words.
#pragma once

#include <windows.h>

namespace ombrel::test {

inline constexpr const char* kMenuReaderHook = "OmbrelMenuReaderHook";
inline constexpr const wchar_t* kMenuReaderMessage = L"OmbrelLinkTestMenuReader";
// The message's wParam: write the open menu beside the DLL, or close it.
inline constexpr WPARAM kMenuReaderRead = 0;
inline constexpr WPARAM kMenuReaderClose = 1;

}  // namespace ombrel::test
