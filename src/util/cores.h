// How many cores this process may run on: those of its affinity (as taskset
// or a job object leaves them), one helper per platform (cores_posix.cpp,
// cores_win32.cpp); 0 when the system does not say.
//
// Thread safety: any thread.
#pragma once

namespace ombrel::util {

unsigned UsableCores();

}  // namespace ombrel::util
