#pragma once
// The application version, from the build (CMake's project version).
#include <string_view>

namespace vexo::common {

inline constexpr std::string_view kAppVersion = VEXO_VERSION;

}  // namespace vexo::common
