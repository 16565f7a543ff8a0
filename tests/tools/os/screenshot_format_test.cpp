// How a capture's PNG becomes the model's picture: narrowed and re-encoded as JPEG, or kept as it is.
#include "tools/os/screenshot_format.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <zlib.h>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "tools/os/png_encode.hpp"
#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::os::desktop_tool {
namespace {

// Draws a fixed byte pattern and has stb encode it as a PNG. With 2 or 4 channels the last sample
// of a pixel is its alpha: it is 255 throughout except in the first pixel, which takes
// alpha_of_first, so a single 254 is enough for a picture that is not fully opaque.
std::string shot_png(int width, int height, int channels, std::uint8_t alpha_of_first = 255) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  if (channels == 2 || channels == 4) {
    for (std::size_t p = 0; p < pixels.size() / channels; ++p) pixels[p * channels + channels - 1] = 255;
    pixels[channels - 1] = alpha_of_first;
  }
  std::string out;
  // A lambda without captures converts to the plain function pointer stb wants, so the string
  // travels through context.
  stbi_write_png_to_func([](void* context, void* data,
                            int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
                         &out, width, height, channels, pixels.data(), width * channels);
  return out;
}

// PNG stores its integers with the highest byte first, whatever the machine's order: 20000
// (0x4E20) becomes 00 00 4E 20.
void shot_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void shot_chunk(std::string& out, const char* type, const std::string& data) {
  shot_u32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so these two are joined first.
  // The type must have four characters.
  const std::string body = std::string(type, 4) + data;
  out += body;
  shot_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A PNG of RGB at `depth` bits per sample, all samples zero.
std::string shot_raw_png(std::uint32_t width, std::uint32_t height, int depth, bool with_pixels) {
  std::string header;
  shot_u32(header, width);
  shot_u32(header, height);
  header += static_cast<char>(depth);
  // Colour type 2 is RGB; the zeros are the compression, filter and interlace methods. The length
  // is given because a plain C string would end at the first zero byte.
  header += std::string("\x02\x00\x00\x00", 4);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  shot_chunk(out, "IHDR", header);
  // Without pixels the file is a signature, a header and an end mark, so a 20000x20000 picture is
  // claimed in 45 bytes.
  if (with_pixels) {
    // Each row starts with a filter byte, 0 for unfiltered, ahead of its samples: 8 pixels at 16
    // bits take 1 + 8 * 3 * 16 / 8 = 49 bytes, and 8 rows take 392.
    const std::string rows((1 + width * 3 * depth / 8) * height, '\0');
    // compressBound gives the worst case; compress then writes the real length into size, and the
    // string is cut to it.
    uLongf size = compressBound(rows.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
    packed.resize(size);
    shot_chunk(out, "IDAT", packed);
  }
  shot_chunk(out, "IEND", "");
  return out;
}

struct ShotSize {
  int width = 0;
  int height = 0;
};

// Reads the picture's size from the part of the data URL after the comma. stb looks only at the
// image header here, and the size stays 0x0 when the base64 does not decode, which no expected
// JPEG size matches.
ShotSize shot_image_size(const std::string& data_url) {
  const auto bytes = common::base64::decode(data_url.substr(data_url.find(',') + 1));
  ShotSize size;
  int channels = 0;
  if (bytes) {
    stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()), static_cast<int>(bytes->size()), &size.width,
                          &size.height, &channels);
  }
  return size;
}

TEST(ScreenshotFormatTest, PicturesAreNarrowedAndEncodedOrKeptAsTheyAre) {
  struct Case {
    std::string name;
    std::string png;
    std::string quality;
    std::string text_end;  // the end of the content text; empty for the uncompressed fallback
    ShotSize size;
    std::string warning;  // the WARN message, if any
  };
  // Quality names are matched exactly: "Low", "HIGH" and "best" get the medium settings, 1280 wide
  // at 65%. Only the width is limited, so 700x3000 stays as it is. The height follows in
  // proportion and is rounded: 768 * 1280 / 1366 is about 719.7 and gives 720.
  const std::vector<Case> cases = {
      {"full hd medium", shot_png(1920, 1080, 3), "medium", "1280x720 65% JPEG)", {1280, 720}, ""},
      {"full hd low", shot_png(1920, 1080, 3), "low", "800x450 50% JPEG)", {800, 450}, ""},
      {"1366 wide", shot_png(1366, 768, 3), "Low", "1280x720 65% JPEG)", {1280, 720}, ""},
      {"exactly the maximum", shot_png(1280, 10, 3), "HIGH", "1280x10 65% JPEG)", {1280, 10}, ""},
      {"one pixel over", shot_png(1281, 10, 3), "best", "1280x10 65% JPEG)", {1280, 10}, ""},
      {"tall and narrow", shot_png(700, 3000, 3), "low", "700x3000 50% JPEG)", {700, 3000}, ""},
      {"grey", shot_png(64, 64, 1), "medium", "64x64 65% JPEG)", {64, 64}, ""},
      {"opaque alpha is dropped", shot_png(100, 50, 4), "medium", "100x50 65% JPEG)", {100, 50}, ""},
      {"opaque grey alpha", shot_png(30, 20, 2), "medium", "30x20 65% JPEG)", {30, 20}, ""},
      {"a see-through pixel",
       shot_png(100, 50, 4, 254),
       "medium",
       "",
       {100, 50},
       "JPEG encode failed, returning raw PNG"},
      {"sixteen bits", shot_raw_png(8, 8, 16, true), "medium", "", {8, 8}, "JPEG encode failed, returning raw PNG"},
      {"too large to decode",
       shot_raw_png(20000, 20000, 8, false),
       "medium",
       "",
       {20000, 20000},
       "failed to decode screenshot for compression, returning raw PNG"},
      {"not a picture",
       "GIF89a\x01\x00\x01\x00",
       "medium",
       "",
       {0, 0},
       "failed to decode screenshot for compression, returning raw PNG"},
      {"empty", "", "medium", "", {0, 0}, "failed to decode screenshot for compression, returning raw PNG"},
  };
  for (const auto& c : cases) {
    common::log::Capture log;
    const ToolResult result = format_screenshot(c.png, c.quality);
    EXPECT_FALSE(result.is_error) << c.name;
    ASSERT_TRUE(result.image.has_value()) << c.name;
    if (c.text_end.empty()) {
      EXPECT_EQ(result.content, "Screenshot captured (" + std::to_string(c.png.size()) + " bytes, uncompressed)")
          << c.name;
      // The fallback passes the input on byte for byte, even when it is empty or no PNG at all,
      // and still labels it image/png.
      EXPECT_EQ(*result.image, "data:image/png;base64," + common::base64::encode(c.png)) << c.name;
    } else {
      // The size in KB is a whole-number division, so a PNG under 1024 bytes reads 0KB.
      EXPECT_TRUE(
          result.content.starts_with("Screenshot captured (" + std::to_string(c.png.size() / 1024) + "KB \u2192 "))
          << c.name << ": " << result.content;
      EXPECT_TRUE(result.content.ends_with("KB, " + c.text_end)) << c.name << ": " << result.content;
      EXPECT_TRUE(result.image->starts_with("data:image/jpeg;base64,")) << c.name;
      const ShotSize size = shot_image_size(*result.image);
      EXPECT_EQ(size.width, c.size.width) << c.name;
      EXPECT_EQ(size.height, c.size.height) << c.name;
    }
    std::vector<std::string> warnings;
    for (const auto& record : log.records()) {
      if (record.level != common::log::Level::Warn || record.target != "vexo_tools::desktop_tool") continue;
      warnings.push_back(record.message);
      ASSERT_EQ(record.fields.size(), 1u);
      EXPECT_EQ(record.fields[0].key, "error");
    }
    // Comparing the whole list also catches a warning for a picture that was encoded, or the same
    // one logged twice.
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning}) << c.name;
  }
}

TEST(ScreenshotFormatTest, HighKeepsThePngAndSmallPicturesReportZeroKilobytes) {
  const std::string png = shot_png(8, 8, 3);
  EXPECT_EQ(format_screenshot(png, "high").content,
            "Screenshot captured (high quality, " + std::to_string(png.size()) + " bytes)");
  EXPECT_EQ(format_screenshot("", "high"),
            (ToolResult{"Screenshot captured (high quality, 0 bytes)", std::string("data:image/png;base64,"), false}));
  EXPECT_EQ(format_screenshot(png, "medium").content, "Screenshot captured (0KB \u2192 0KB, 8x8 65% JPEG)");
}

TEST(ScreenshotFormatTest, CapturedPixelsBecomeAPngThatDecodesToThem) {
  // A row is 37 * 3 = 111 bytes, no multiple of 4, so padding or a wrong stride would shift the
  // rows after the first.
  platform::RgbImage image{37, 5, {}};
  for (int i = 0; i < 37 * 5 * 3; ++i) image.rgb.push_back(static_cast<std::uint8_t>(i * 13 % 256));
  const std::string png = encode_png(image);
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                          &width, &height, &channels, 3);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + image.rgb.size()), image.rgb);
  stbi_image_free(pixels);
  // Given the pixels, the encoder does not decode the file again: the result is the same.
  EXPECT_EQ(format_screenshot(png, "medium", &image), format_screenshot(png, "medium"));
}

TEST(ScreenshotFormatTest, ACapturedPngLargerThanTheEncodersBufferDecodesToThePixels) {
  // Noise barely compresses: the PNG's data runs past several of the encoder's output pieces.
  platform::RgbImage image{301, 257, {}};
  // A fixed seed gives the same noise on every run. Unsigned arithmetic wraps at 2^32 by
  // definition, and the byte comes from bits 16 to 23, as the low bits of such a generator repeat
  // after short periods.
  std::uint32_t state = 12345;
  for (int i = 0; i < 301 * 257 * 3; ++i) {
    state = state * 1103515245u + 12345u;
    image.rgb.push_back(static_cast<std::uint8_t>(state >> 16));
  }
  const std::string png = encode_png(image);
  // The 301 * 257 * 3 = 232071 bytes of noise must stay large when packed, or the test would lose
  // its point.
  ASSERT_GT(png.size(), 200'000u);
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                          &width, &height, &channels, 3);
  ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
  EXPECT_EQ(width, 301);
  EXPECT_EQ(height, 257);
  // Compared inside EXPECT_TRUE, so a mismatch does not print the two vectors.
  EXPECT_TRUE(std::vector<std::uint8_t>(pixels, pixels + image.rgb.size()) == image.rgb);
  stbi_image_free(pixels);
}

}  // namespace
}  // namespace vexo::tools::os::desktop_tool
