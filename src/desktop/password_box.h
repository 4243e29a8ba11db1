// The Windows password box: a small modal dialog, made in memory, with a
// line of text, a password field that shows only dots, OK and Cancel.
// Defined only in the Windows build (password_box_win32.cpp), for the
// desktop services' AskPassword.
//
// Thread safety: any thread; blocks it until the box is closed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrel::desktop {

// The text typed, when OK was pressed; nullopt on Cancel, or when the box
// could not be shown (the log then says why). The typed text is never
// logged; the box's own copies of it are wiped before it returns, and the
// caller wipes the one it is given when done.
std::optional<std::string> PasswordBox(std::string_view title, std::string_view prompt);

}  // namespace ombrel::desktop
