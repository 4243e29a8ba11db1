#include <windows.h>

#include "diagnose/os_description.h"

namespace ombrel::diagnose {

namespace {

// RtlGetVersion tells the true version; GetVersionEx is capped by the
// manifest's compatibility list. It lives in ntdll and has no import library
// entry in every toolchain, so it is looked up at run time.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "the extended version record is 284 bytes");

}  // namespace

std::string OSDescription() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return "Windows";
  auto proc = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (!proc) return "Windows";
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (proc(&info) != 0) return "Windows";  // a failing NTSTATUS leaves the record unfilled
  return WindowsVersionText(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

}  // namespace ombrel::diagnose
