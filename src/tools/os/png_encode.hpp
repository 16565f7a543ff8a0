#pragma once
// 8-bit RGB pixels as a PNG: every row with the Sub filter, deflated at zlib's fastest level (a screen
// image compresses well that way, in a fraction of the time a general-purpose writer takes).
#include <string>

#include "platform/screen_capture.hpp"

namespace vexo::tools::os {

std::string encode_png(const platform::RgbImage& image);

}  // namespace vexo::tools::os
