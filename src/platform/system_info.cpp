/*
 * Keeps the platform's fixed facts in one static, built on first call.
 */
#include "platform/system_info.hpp"

namespace vexo::platform {

const SystemInfo& system_info() {
  static const SystemInfo info{.os_name = "Linux", .shell = "/bin/sh"};
  return info;
}

}  // namespace vexo::platform
