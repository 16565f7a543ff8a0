#pragma once
// A screen capture as the model receives it: a short text and the picture as a data URL, normally narrowed
// and re-encoded as JPEG; "high" keeps the PNG, and every failure of the re-encoding falls back to it.
#include <string_view>

#include "platform/screen_capture.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os::desktop_tool {

// `png` is the capture's image file; `pixels`, when the caller has them already, spares decoding it again.
ToolResult format_screenshot(std::string_view png, std::string_view quality,
                             const platform::RgbImage* pixels = nullptr);

}  // namespace vexo::tools::os::desktop_tool
