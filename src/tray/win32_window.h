// What the Windows notification-area backend's hidden window answers to, for
// tests (and tools) that drive the icon as Windows would: the window's class,
// the message by which the notification area reports on the icon
// (NOTIFYICON_VERSION_4 form: the event in the low word of lParam, the
// icon's number in its high word, the point to open a menu at in wParam) and
// the menu command of each entry (the first command plus the entry's Id).
#pragma once

namespace ombrel::tray {

inline constexpr const wchar_t* kWin32WindowClass = L"OmbrelLinkTray";
inline constexpr unsigned kWin32IconMessage = 0x8000 + 1;  // WM_APP + 1
inline constexpr unsigned kWin32IconNumber = 1;
inline constexpr unsigned kWin32FirstCommand = 100;

}  // namespace ombrel::tray
