// The product's build-time constants: its version, the companion website's
// host name (the build setting OMBREL_SITE_HOST) and the name the helper goes
// by. Every text, origin check and version report uses these, so each is set
// in one place.
#pragma once

#include <string_view>

namespace ombrel::util {

inline constexpr std::string_view Version{OMBREL_VERSION};
inline constexpr std::string_view SiteHost{OMBREL_SITE_HOST};
// The helper's name towards the site ("app" in "/status") and the start of
// its report files' names.
inline constexpr std::string_view AppName{"duruzav-iriv"};

}  // namespace ombrel::util
