// The menu reader: a DLL that the GUI tests load into the tray program's
// process through a WH_CALLWNDPROC hook on the thread of its notification
// window (Wine, unlike Windows, reads a menu only inside the process that
// owns it). Sent the reader's message, it reads the open popup menu with
// GetMenuItemInfoW and writes it beside itself, to "<this DLL>.<process
// id>.menu", or closes the open menu.
#include <windows.h>

#include <cstdio>
#include <string>

#include "gui/menu_entries.h"
#include "gui/peers/menu_reader.h"

namespace {

HMODULE self = nullptr;

void writeMenu() {
  std::string text = "closed\n";
  HWND popup = FindWindowW(L"#32768", nullptr);
  if (popup && IsWindowVisible(popup)) {
    auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    text = "open\n" + ombrel::test::encodeMenu(ombrel::test::readMenu(menu));
  }
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring out = std::wstring(path) + L"." + std::to_wstring(GetCurrentProcessId()) + L".menu";
  if (FILE* f = _wfopen(out.c_str(), L"wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK OmbrelMenuReaderHook(int code, WPARAM w, LPARAM l) {
  if (code == HC_ACTION) {
    const auto& sent = *reinterpret_cast<const CWPSTRUCT*>(l);
    if (sent.message == RegisterWindowMessageW(ombrel::test::kMenuReaderMessage)) {
      if (sent.wParam == ombrel::test::kMenuReaderClose) {
        EndMenu();
      } else {
        writeMenu();
      }
    }
  }
  return CallNextHookEx(nullptr, code, w, l);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}
