// A stand-in for explorer.exe in the tests of the tray program: it appends
// its command line (one line, UTF-8) to the file OMBREL_EXPLORER_RECORD
// names and ends, so that a test sees what the program asked Explorer to
// show without a real Explorer window opening on the test display.
#include <windows.h>

#include <cstdio>
#include <string>

#include "util/utf16.h"

int main() {
  wchar_t record[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"OMBREL_EXPLORER_RECORD", record, MAX_PATH) == 0) return 2;
  const std::string line = ombrel::util::Narrow(GetCommandLineW()) + "\n";
  FILE* f = _wfopen(record, L"ab");
  if (!f) return 3;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
  return 0;
}
