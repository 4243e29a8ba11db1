/*
 * Defines the platform key as "linux" for builds linking this.
 */
#include "link/wording.h"

namespace ombrel::link {

const char* const kPlatformKey = "linux";

}  // namespace ombrel::link
