/*
 * Defines the platform key as "windows" for builds linking this.
 */
#include "link/wording.h"

namespace ombrel::link {

const char* const kPlatformKey = "windows";

}  // namespace ombrel::link
