#pragma once
// A picture of the primary screen, taken in process from the X server (XShm when the server offers it,
// the primary output's area by XRandR, else the whole root window).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vexo::platform {

// 8-bit RGB pixels, rows top to bottom without padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes
};

// True when this build can reach an X server at all.
bool screen_capture_supported();

// The primary screen of the display named by DISPLAY; the error says why there is none.
std::expected<RgbImage, std::string> capture_primary_screen();

}  // namespace vexo::platform
