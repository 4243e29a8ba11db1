// The wake-up anchor of the Windows build under Wine (tray_idle_wine_bench):
// a bare Windows program asleep on a 1 s timer until it is ended, run under
// Wine as the programs are, so that what Wine itself adds to every process's
// wake-ups is in the anchor too.
#include <windows.h>

int main() {
  for (;;) ::Sleep(1000);
}
