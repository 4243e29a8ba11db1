// The product's build-time constants: its version and the companion website's
// host name (the build setting OMBREL_SITE_HOST). Every text, origin check and
// version report uses these, so each is set in one place.
#pragma once

#include <string_view>

namespace ombrel::link {

inline constexpr std::string_view Version{OMBREL_VERSION};
inline constexpr std::string_view SiteHost{OMBREL_SITE_HOST};

}  // namespace ombrel::link
