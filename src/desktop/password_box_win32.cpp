/*
 * Builds a dialog template byte by byte in memory and runs it as a modal box without an owner
 * window. The template's header is written first, then one record per control, and the count of
 * controls is filled in when the finished template is fetched. The window procedure and the
 * calling function share one boxState on the caller's stack: the prompt goes in through it and the
 * typed text comes back. The dialog's result code tells OK, Cancel and a failed start apart.
 */
#include <windows.h>

#include <cstring>
#include <vector>

#include "desktop/password_box.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/utf16.h"

namespace ombrel::desktop {

namespace {

constexpr std::string_view kArea = "desktop";
constexpr int kPrompt = 100;
constexpr int kField = 101;

// A dialog template in memory (DLGTEMPLATE and its DLGITEMTEMPLATEs), in
// dialog units.
class dialogTemplate {
 public:
  dialogTemplate(const std::wstring& title, short width, short height) {
    DLGTEMPLATE t{};
    // DS_SETFONT promises that a point size and a typeface name follow the title, so the flag and
    // the last two writes below belong together.
    t.style = DS_MODALFRAME | DS_CENTER | DS_SETFONT | DS_SETFOREGROUND | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.cx = width;
    t.cy = height;
    raw(&t, sizeof t);
    words({0, 0});  // no menu, the standard dialog class
    text(title);
    words({9});  // the font's size in points, then its name
    text(L"MS Shell Dlg");
  }

  // One control of a standard class (0x0080 button, 0x0081 edit, 0x0082 static).
  void item(WORD cls, int id, DWORD style, short x, short y, short cx, short cy, const std::wstring& caption) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    DLGITEMTEMPLATE i{};
    i.style = style | WS_CHILD | WS_VISIBLE;
    i.x = x;
    i.y = y;
    i.cx = cx;
    i.cy = cy;
    i.id = static_cast<WORD>(id);
    raw(&i, sizeof i);
    words({0xFFFF, cls});
    text(caption);
    words({0});  // no creation data
    ++items_;
  }

  // The template, its item count filled in.
  const DLGTEMPLATE* get() {
    // A later item() may move the buffer, so this is called once the last control is in.
    reinterpret_cast<DLGTEMPLATE*>(bytes_.data())->cdit = items_;
    return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data());
  }

 private:
  void raw(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void words(std::initializer_list<WORD> ws) {
    for (WORD w : ws) raw(&w, sizeof w);
  }
  // The terminating zero goes in too, as it is what ends a string in the template: L"OK" takes 6
  // bytes, an empty string 2.
  void text(const std::wstring& s) { raw(s.c_str(), (s.size() + 1) * sizeof(wchar_t)); }

  // item() pads this to a multiple of 4 first, because each DLGITEMTEMPLATE must start on a DWORD
  // boundary: a record due at offset 62 starts at 64.
  std::vector<unsigned char> bytes_;
  WORD items_ = 0;
};

struct boxState {
  std::wstring prompt;
  std::optional<std::string> typed;
};

INT_PTR CALLBACK boxProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      SetDlgItemTextW(dialog, kPrompt, reinterpret_cast<boxState*>(lparam)->prompt.c_str());
      SendDlgItemMessageW(dialog, kField, EM_LIMITTEXT, 256, 0);
      SetFocus(GetDlgItem(dialog, kField));
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        auto* state = reinterpret_cast<boxState*>(GetWindowLongPtrW(dialog, DWLP_USER));
        HWND field = GetDlgItem(dialog, kField);
        // The extra character is room for the terminator, and the resize drops it again: for 3
        // typed characters the buffer holds 4 and GetWindowTextW returns 3.
        std::wstring typed(static_cast<size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
        typed.resize(static_cast<size_t>(GetWindowTextW(field, typed.data(), static_cast<int>(typed.size()))));
        state->typed = util::Narrow(typed);
        SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
        SetWindowTextW(field, L"");
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      // Esc and the caption's close button arrive as IDCANCEL too.
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

std::optional<std::string> PasswordBox(std::string_view title, std::string_view prompt) {
  dialogTemplate t(util::Widen(title), 220, 74);
  t.item(0x0082, kPrompt, SS_LEFT, 8, 8, 204, 18, L"");
  t.item(0x0081, kField, ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 30, 204, 13, L"");
  t.item(0x0080, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 108, 52, 50, 14, L"OK");
  t.item(0x0080, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 162, 52, 50, 14, L"Cancel");
  boxState state{util::Widen(prompt), std::nullopt};
  const INT_PTR pressed =
      DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.get(), nullptr, &boxProc, reinterpret_cast<LPARAM>(&state));
  // IDOK is 1 and IDCANCEL 2, so neither can be taken for the -1 or 0 of a failed call.
  if (pressed == -1 || pressed == 0) {
    util::Warnf(kArea, "could not show the password box \"%s\": %s", std::string(title).c_str(),
                util::OsErrorText(GetLastError()).c_str());
    return std::nullopt;
  }
  if (pressed != IDOK) {
    util::Infof(kArea, "the password box \"%s\" was cancelled", std::string(title).c_str());
    return std::nullopt;
  }
  return std::move(state.typed);
}

}  // namespace ombrel::desktop
