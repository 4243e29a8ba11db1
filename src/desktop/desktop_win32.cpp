// The desktop services on Windows: known folders from the environment, the
// Run key for start at login, a named mutex for the single instance,
// MessageBoxW, ShellExecuteW and Explorer.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "desktop/common.h"
#include "desktop/desktop.h"
#include "desktop/password_box.h"
#include "util/os_error.h"
#include "util/path.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"
#include "util/utf16.h"

namespace ombrel::desktop {

namespace {

using util::Narrow;
using util::Sprintf;
using util::Widen;

constexpr const char* kArea = "desktop";
constexpr const wchar_t* kValueName = L"Ombrel Link";
constexpr const char* kProductFolder = "Ombrel Link";

std::optional<std::wstring> envW(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  if (v.empty()) return std::nullopt;
  return v;
}

std::string lowered(std::string_view s) {
  std::wstring w = Widen(s);
  if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  return Narrow(w);
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// A Win32 call that fills a buffer and returns the length it needs: called
// with a growing buffer until the text fits. "" when it fails.
template <class Fill>
std::wstring filled(Fill fill) {
  std::wstring buf(MAX_PATH, L'\0');
  for (int round = 0; round < 8; ++round) {
    DWORD n = fill(buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(std::max<std::size_t>(buf.size() * 2, n + 1));
  }
  return {};
}

// The program file as the system reports it, and with its links resolved.
std::wstring moduleFile() {
  std::wstring buf(MAX_PATH, L'\0');
  for (int round = 0; round < 8; ++round) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);  // cut off: the path is longer
  }
  return {};
}

std::wstring resolved(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::wstring out = filled(
      [h](wchar_t* b, DWORD n) { return GetFinalPathNameByHandleW(h, b, n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS); });
  CloseHandle(h);
  // The final path comes in the long form "\\?\C:\..." or "\\?\UNC\server\...".
  if (out.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + out.substr(8);
  if (out.rfind(L"\\\\?\\", 0) == 0) return out.substr(4);
  return out;
}

// An open registry key under HKEY_CURRENT_USER, closed with the object.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // ERROR_SUCCESS or the registry's error.
  LSTATUS open(const std::string& path, REGSAM access) {
    return RegOpenKeyExW(HKEY_CURRENT_USER, Widen(path).c_str(), 0, access, &h_);
  }
  LSTATUS create(const std::string& path, REGSAM access) {
    return RegCreateKeyExW(HKEY_CURRENT_USER, Widen(path).c_str(), 0, nullptr, 0, access, nullptr, &h_, nullptr);
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// The value's type and bytes; nullopt when it is missing or unreadable.
std::optional<Value> readValue(HKEY key, const wchar_t* name) {
  // The value may grow between asking for its size and reading it.
  for (int round = 0; round < 4; ++round) {
    Value v;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    v.data.resize(size);
    DWORD got = size;
    LSTATUS r = RegQueryValueExW(key, name, nullptr, &v.type, v.data.empty() ? nullptr : v.data.data(), &got);
    if (r == ERROR_MORE_DATA) continue;
    if (r != ERROR_SUCCESS) return std::nullopt;
    v.data.resize(got);
    return v;
  }
  return std::nullopt;
}

// A string value's text: REG_SZ as stored, REG_EXPAND_SZ with its variables
// expanded. The stored bytes may lack the final NUL, hold one inside or have
// an odd length; the text ends at the first NUL either way.
std::optional<std::wstring> stringOf(const Value& v) {
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return std::nullopt;
  std::wstring text(v.data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), v.data.data(), text.size() * sizeof(wchar_t));
  if (std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
  if (v.type == REG_EXPAND_SZ) {
    std::wstring expanded =
        filled([&text](wchar_t* b, DWORD n) { return ExpandEnvironmentStringsW(text.c_str(), b, n); });
    // The count includes the final NUL.
    if (!expanded.empty() && expanded.back() == L'\0') expanded.pop_back();
    if (!expanded.empty()) text = expanded;
  }
  return text;
}

LSTATUS setString(HKEY key, const std::wstring& text) {
  return RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// What ShellExecuteW's result number says went wrong.
std::string shellFailure(INT_PTR code) {
  switch (code) {
    case 0:
    case SE_ERR_OOM:
      return "Windows ran out of memory";
    case SE_ERR_FNF:
    case SE_ERR_PNF:
      return "it is not there";
    case SE_ERR_ACCESSDENIED:
      return "access is denied";
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
      return "no program on this computer opens it";
    default:
      return Sprintf("Windows reported error %lld", static_cast<long long>(code));
  }
}

class WindowsDesktop final : public PlacesDesktop {
 public:
  explicit WindowsDesktop(Places places) : PlacesDesktop(std::move(places)) {}
  ~WindowsDesktop() override {
    if (instance_) CloseHandle(instance_);
  }

  Done Open(std::string_view target) override {
    if (target.find('\0') != std::string_view::npos) return nulFailure("open", target);
    std::string what(target);
    // Shell handlers may be COM objects, which want an apartment on this
    // thread; one made here is undone here.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", Widen(what).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) CoUninitialize();
    if (result <= 32) return failure(Sprintf("Could not open %s: %s.", what.c_str(), shellFailure(result).c_str()));
    return {};
  }

  void OpenLoginSettings() override {
    if (Done opened = Open("ms-settings:startupapps"); !opened) {
      util::Warnf(kArea, "%s", opened.error().Message.c_str());
    }
  }

  Done Reveal(std::string_view file) override {
    std::string path(file);
    // A Windows path never holds a double quote, so between quotes it is one
    // argument whatever else it holds; one that does hold a quote (or a NUL)
    // names no file and could break out of them.
    if (path.find_first_of(std::string_view("\"\0", 2)) != std::string::npos) {
      return failure(Sprintf("Could not show %s: no file has such a name.", withoutNuls(path).c_str()));
    }
    std::wstring program = Widen(util::JoinPath(places_.windowsFolder, "explorer.exe"));
    // Explorer reads its own command line, not the usual argument quoting:
    // it is handed over exactly as written here.
    std::wstring commandLine = L"explorer.exe /select,\"" + Widen(path) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      return failure(
          Sprintf("Could not start Explorer to show %s: %s.", path.c_str(), util::OsErrorText(GetLastError()).c_str()));
    }
    CloseHandle(pi.hThread);
    // Explorer's exit code says nothing useful (it is 1 even when it showed
    // the file); its end is only waited for so that its handle is closed.
    HANDLE process = pi.hProcess;
    std::thread([process] {
      WaitForSingleObject(process, INFINITE);
      CloseHandle(process);
    }).detach();
    return {};
  }

  Told Tell(std::string_view title, std::string_view text) override {
    return messageBox(title, text, MB_ICONINFORMATION) == 0 ? Told::NotShown : Told::Box;
  }
  Answer Ask(std::string_view title, std::string_view text) override {
    switch (messageBox(title, text, MB_YESNO | MB_ICONQUESTION)) {
      case IDYES:
        return Answer::Yes;
      case 0:
        return Answer::NotAsked;
      default:
        return Answer::No;
    }
  }
  std::optional<std::string> AskPassword(std::string_view title, std::string_view network) override {
    return PasswordBox(title, "The Wi-Fi network " + std::string(network) + " needs its password:");
  }
  // The notification area's balloons belong to the tray's own window; the
  // desktop services have none to offer.
  Done Notify(std::string_view, std::string_view) override {
    return failure("Windows notifications are not sent by Ombrel Link.");
  }
  bool NotificationArea() override { return true; }

  bool SingleInstance() override {
    HANDLE h = CreateMutexW(nullptr, FALSE, Widen(places_.instanceLock).c_str());
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
      if (h) CloseHandle(h);
      return false;
    }
    if (!h) {
      util::Warnf(kArea, "could not make the mutex %s (%s); a second copy would not be noticed",
                  places_.instanceLock.c_str(), util::OsErrorText(err).c_str());
      return true;
    }
    util::MutexLock lock(mu_);
    if (instance_) {
      CloseHandle(h);  // cannot happen: this process holds the mutex already, so it existed
    } else {
      instance_ = h;
    }
    return true;
  }

  bool RunningFromTemp() override {
    std::string program = lowered(places_.program);
    for (const std::string& folder : places_.tempFolders) {
      if (insideFolder(program, lowered(folder), '\\')) return true;
    }
    // The usual temporary folder, also when TEMP points elsewhere.
    return program.find("\\appdata\\local\\temp\\") != std::string::npos;
  }

  bool LoginEnabled() override {
    Key key;
    if (key.open(places_.loginEntry, KEY_QUERY_VALUE) != ERROR_SUCCESS) return false;
    auto v = readValue(key.get(), kValueName);
    return v && (v->type == REG_SZ || v->type == REG_EXPAND_SZ);
  }

  bool LoginNeedsApproval() override {
    if (!LoginEnabled()) return false;
    Key key;
    if (key.open(places_.loginApproval, KEY_QUERY_VALUE) != ERROR_SUCCESS) return false;
    auto v = readValue(key.get(), kValueName);
    // Windows writes the switch as binary data whose first byte is odd when
    // the user has turned the entry off.
    return v && v->type == REG_BINARY && !v->data.empty() && (v->data[0] & 1) != 0;
  }

  Done SetLogin(bool on) override {
    Key key;
    if (on) {
      LSTATUS r = key.create(places_.loginEntry, KEY_SET_VALUE);
      if (r == ERROR_SUCCESS) r = setString(key.get(), Widen(loginCommand(places_.program)));
      if (r != ERROR_SUCCESS) {
        return failure(Sprintf("Could not set Ombrel Link to start at login: %s.", util::OsErrorText(r).c_str()));
      }
      return {};
    }
    LSTATUS r = key.open(places_.loginEntry, KEY_SET_VALUE);
    if (r == ERROR_SUCCESS) r = RegDeleteValueW(key.get(), kValueName);
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
      return failure(Sprintf("Could not stop Ombrel Link starting at login: %s.", util::OsErrorText(r).c_str()));
    }
    return {};
  }

  // Only Windows' startup-apps settings lift a switch made there.
  bool LoginSwitchesBackOn() override { return false; }

  void RefreshLogin() override {
    Key key;
    if (key.open(places_.loginEntry, KEY_QUERY_VALUE | KEY_SET_VALUE) != ERROR_SUCCESS) return;
    auto v = readValue(key.get(), kValueName);
    std::optional<std::wstring> command = v ? stringOf(*v) : std::nullopt;
    if (!command) return;           // start at login is off, and stays off
    if (RunningFromTemp()) return;  // a copy run from a temporary folder never takes over the entry
    std::wstring named = *command;
    while (!named.empty() && named.front() == L'"') named.erase(0, 1);
    while (!named.empty() && named.back() == L'"') named.pop_back();
    std::wstring self = Widen(places_.program);
    if (sameIgnoringCase(named, self)) return;
    if (!named.empty() && GetFileAttributesW(named.c_str()) != INVALID_FILE_ATTRIBUTES) return;  // another copy
    if (LSTATUS r = setString(key.get(), Widen(loginCommand(places_.program))); r != ERROR_SUCCESS) {
      util::Warnf(kArea, "could not point start at login at %s: %s", places_.program.c_str(),
                  util::OsErrorText(r).c_str());
      return;
    }
    util::Infof(kArea, "start at login named %s, which is gone; it now starts %s", Narrow(named).c_str(),
                places_.program.c_str());
  }

 private:
  // A modal box with no owner window, brought to the front and kept above
  // other windows; the number of the button pressed, 0 when it failed.
  static int messageBox(std::string_view title, std::string_view text, UINT style) {
    std::wstring wtitle = Widen(title), wtext = Widen(withoutNuls(text));
    int pressed = MessageBoxW(nullptr, wtext.c_str(), wtitle.c_str(), style | MB_SETFOREGROUND | MB_TOPMOST);
    if (pressed == 0) {
      util::Warnf(kArea, "could not show \"%s\" (%s): %s", std::string(title).c_str(),
                  util::OsErrorText(GetLastError()).c_str(), oneLine(withoutNuls(text)).c_str());
    }
    return pressed;
  }

  util::Mutex mu_;
  HANDLE instance_ GUARDED_BY(mu_) = nullptr;  // the single-instance mutex, held until destruction
};

}  // namespace

Places SystemPlaces(std::string_view argv0) {
  Places p;
  std::wstring module = moduleFile();
  std::wstring program = module.empty() ? std::wstring() : resolved(module);
  if (program.empty()) program = module;
  p.program = program.empty() ? std::string(argv0) : Narrow(program);

  std::wstring temp = filled([](wchar_t* b, DWORD n) { return GetTempPathW(n, b); });
  // The temporary folder may come in its short 8.3 form; the program's path
  // never does.
  if (std::wstring longer = filled([&temp](wchar_t* b, DWORD n) { return GetLongPathNameW(temp.c_str(), b, n); });
      !longer.empty()) {
    temp = longer;
  }
  while (!temp.empty() && temp.back() == L'\\') temp.pop_back();
  std::string tempDir = Narrow(temp);
  if (!tempDir.empty()) p.tempFolders.push_back(tempDir);

  std::optional<std::wstring> appData = envW(L"APPDATA");
  p.configDir = util::JoinPath(appData ? Narrow(*appData) : tempDir, kProductFolder);
  std::optional<std::wstring> localAppData = envW(L"LOCALAPPDATA");
  p.logPath =
      util::JoinPath(util::JoinPath(localAppData ? Narrow(*localAppData) : tempDir, kProductFolder), "Ombrel Link.log");

  p.instanceLock = "Local\\OmbrelLink";
  p.loginEntry = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  p.loginApproval = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  std::optional<std::wstring> windir = envW(L"WINDIR");
  if (!windir) {
    std::wstring w = filled([](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); });
    if (!w.empty()) windir = w;
  }
  p.windowsFolder = windir ? Narrow(*windir) : "C:\\Windows";
  return p;
}

std::unique_ptr<Desktop> SystemDesktop(Places places) { return std::make_unique<WindowsDesktop>(std::move(places)); }

std::string loginCommand(std::string_view program) { return "\"" + std::string(program) + "\""; }

}  // namespace ombrel::desktop
