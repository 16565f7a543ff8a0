#pragma once
// The desktop module's bytes, which desktop_module_image.S puts into the executable at build time (only the vexo
// executable of a build with windows has them).
#include <cstddef>
#include <span>

extern "C" const std::byte vexo_desktop_module_image_begin[];
extern "C" const std::byte vexo_desktop_module_image_end[];

namespace vexo::shell {

inline std::span<const std::byte> embedded_desktop_module() {
  return {vexo_desktop_module_image_begin, vexo_desktop_module_image_end};
}

}  // namespace vexo::shell
