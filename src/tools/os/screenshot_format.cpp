/*
 * Turns a PNG capture into a tool result, either as it is or as a smaller JPEG. Unless pixels are
 * handed in, the PNG is decoded and an opaque alpha channel removed; then the picture is narrowed
 * and encoded. Alpha has to go before the resize, which treats all channels alike, and before the
 * encoder step, which takes one or three channels. Failures travel as error texts up to
 * format_screenshot, which logs them and returns the PNG.
 */
#include "tools/os/screenshot_format.hpp"

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "common/base64.hpp"
#include "common/log.hpp"

namespace vexo::tools::os::desktop_tool {
namespace {

constexpr std::string_view kShotLog = "vexo_tools::desktop_tool";
constexpr std::uint64_t kShotMaxDecodedBytes = 536'870'912;
constexpr int kShotMaxJpegSide = 65'535;

// Decoded samples, 8 bits each, `channels` per pixel.
struct ShotPixels {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> data;
};

// Samples someone else owns, laid out as in ShotPixels.
struct ShotView {
  int width = 0;
  int height = 0;
  int channels = 0;
  // Must outlive the view; either the caller's pixels or a ShotPixels buffer that is not
  // reassigned meanwhile.
  const std::uint8_t* data = nullptr;
};

ShotView shot_view(const ShotPixels& pixels) {
  return {pixels.width, pixels.height, pixels.channels, pixels.data.data()};
}

ToolResult shot_uncompressed(std::string_view png) {
  ToolResult result = ToolResult::ok("Screenshot captured (" + std::to_string(png.size()) + " bytes, uncompressed)");
  result.image = "data:image/png;base64," + common::base64::encode(png);
  return result;
}

bool shot_has_signature(std::string_view bytes) {
  // Only PNG and JPEG beginnings pass, although stb_image can read further formats.
  return bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)) || bytes.starts_with("\xFF\xD8\xFF");
}

// What encoding cannot take is found out when decoding; it still counts as an encoding failure.
struct ShotDecoded {
  // When encode_refusal is set this holds an empty ShotPixels, so the refusal must be checked
  // before the pixels are used.
  std::expected<ShotPixels, std::string> pixels;
  std::string encode_refusal;  // set when the picture decodes but cannot become a JPEG
};

ShotDecoded shot_decode(std::string_view bytes) {
  if (!shot_has_signature(bytes)) return {std::unexpected("unsupported image format"), {}};
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  // Reads just the header, so the size is known before memory for the samples is taken.
  if (!stbi_info_from_memory(data, size, &width, &height, &channels)) {
    return {std::unexpected(std::string(stbi_failure_reason())), {}};
  }
  const bool wide = stbi_is_16_bit_from_memory(data, size) != 0;
  // Widened before multiplying, as the product can exceed an int. A picture of 16384 x 8192 with 4
  // channels of 8 bits gives exactly 536870912 and still passes; at 16 bits it gives twice that
  // and is refused.
  const std::uint64_t decoded = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
                                static_cast<std::uint64_t>(channels) * (wide ? 2u : 1u);
  if (decoded > kShotMaxDecodedBytes) return {std::unexpected("decoded image would exceed the memory limit"), {}};
  if (wide) {
    // Decoding at 8 bits would quietly drop the precision: such a picture stays the PNG it was.
    std::unique_ptr<stbi_us, void (*)(void*)> samples(
        stbi_load_16_from_memory(data, size, &width, &height, &channels, 0), stbi_image_free);
    // The 16-bit decode serves to tell a damaged file, which is a decoding error, from an intact
    // one, which is refused for encoding; its samples are dropped.
    if (!samples) return {std::unexpected(std::string(stbi_failure_reason())), {}};
    return {ShotPixels{}, "16-bit samples cannot be encoded as JPEG"};
  }
  // The final 0 asks for the channels the file has, so grey stays 1 and an alpha channel stays
  // visible to shot_drop_opaque_alpha.
  std::unique_ptr<stbi_uc, void (*)(void*)> samples(stbi_load_from_memory(data, size, &width, &height, &channels, 0),
                                                    stbi_image_free);
  if (!samples) return {std::unexpected(std::string(stbi_failure_reason())), {}};
  ShotPixels pixels{width, height, channels, {}};
  pixels.data.assign(samples.get(), samples.get() + static_cast<std::size_t>(width) * height * channels);
  return {std::move(pixels), {}};
}

// Drops an alpha channel that is opaque everywhere; false when some pixel is see-through.
bool shot_drop_opaque_alpha(ShotPixels& pixels) {
  // One channel is grey and three are RGB: neither has alpha to drop.
  if (pixels.channels != 2 && pixels.channels != 4) return true;
  const int colour = pixels.channels - 1;
  const std::size_t count = static_cast<std::size_t>(pixels.width) * pixels.height;
  for (std::size_t i = 0; i < count; ++i) {
    // Leaves before anything is changed, so the pixels are intact when the answer is false. Alpha
    // is the last sample of a pixel, at index `colour`.
    if (pixels.data[i * pixels.channels + colour] != 255) return false;
  }
  std::vector<std::uint8_t> solid(count * colour);
  for (std::size_t i = 0; i < count; ++i) {
    // For RGBA, pixel 2 is read from samples 8 to 10 and written to 6 to 8.
    for (int c = 0; c < colour; ++c) solid[i * colour + c] = pixels.data[i * pixels.channels + c];
  }
  pixels.data = std::move(solid);
  pixels.channels = colour;
  return true;
}

// The picture at most `max_width` wide; a narrower one is returned as it is, without a copy.
ShotView shot_narrow(ShotView pixels, int max_width, ShotPixels& storage) {
  // The result points either at the caller's samples or into `storage`, so both must live as long
  // as it is used.
  if (pixels.width <= max_width) return pixels;
  const double scaled = static_cast<double>(pixels.height) * max_width / pixels.width;
  // Keeps the proportions: 1920x1080 at 1280 gives 720. A picture of 4000x1 at 800 gives 0.2,
  // which rounds to 0 and is raised to 1.
  const int height = std::max(1, static_cast<int>(std::llround(scaled)));
  storage = {max_width, height, pixels.channels, {}};
  storage.data.resize(static_cast<std::size_t>(max_width) * height * pixels.channels);
  // The two strides of 0 mean tightly packed rows, which is how ShotPixels lays them out.
  stbir_resize_uint8_generic(pixels.data, pixels.width, pixels.height, 0, storage.data.data(), max_width, height, 0,
                             pixels.channels, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return shot_view(storage);
}

std::expected<std::string, std::string> shot_jpeg(const ShotView& pixels, int quality) {
  if (pixels.channels != 1 && pixels.channels != 3)
    return std::unexpected("an alpha channel cannot be encoded as JPEG");
  // JPEG stores each side in 16 bits. Narrowing has already bounded the width, so it is a very
  // tall picture that ends here.
  if (pixels.width > kShotMaxJpegSide || pixels.height > kShotMaxJpegSide) {
    return std::unexpected("the picture is too large for JPEG");
  }
  std::string out;
  // The encoder delivers its output in pieces, so each call adds to the text instead of replacing
  // it.
  const auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (!stbi_write_jpg_to_func(append, &out, pixels.width, pixels.height, pixels.channels, pixels.data, quality)) {
    return std::unexpected("the JPEG encoder failed");
  }
  return out;
}

}  // namespace

// `png` is needed even when `pixels` is given: its size goes into the text, and it is the fallback
// when encoding fails.
ToolResult format_screenshot(std::string_view png, std::string_view quality, const platform::RgbImage* pixels) {
  if (quality == "high") {
    ToolResult result = ToolResult::ok("Screenshot captured (high quality, " + std::to_string(png.size()) + " bytes)");
    result.image = "data:image/png;base64," + common::base64::encode(png);
    return result;
  }
  // Any word other than "high" and "low" gets the middle setting, 1280 wide at quality 65.
  const bool low = quality == "low";
  const int max_width = low ? 800 : 1280;
  const int jpeg_quality = low ? 50 : 65;

  // Pixels handed in are used where they are: a screen is megabytes, and fresh memory is not free to touch.
  ShotPixels decoded;
  if (!pixels) {
    auto result = shot_decode(png);
    if (!result.pixels) {
      VLOG_WARN(kShotLog, "failed to decode screenshot for compression, returning raw PNG",
                {{"error", result.pixels.error()}});
      return shot_uncompressed(png);
    }
    if (!result.encode_refusal.empty()) {
      VLOG_WARN(kShotLog, "JPEG encode failed, returning raw PNG", {{"error", result.encode_refusal}});
      return shot_uncompressed(png);
    }
    decoded = std::move(*result.pixels);
  }
  // Starts as the error that stands when the branch below is skipped because some pixel is
  // see-through.
  std::expected<std::string, std::string> jpeg = std::unexpected("an alpha channel cannot be encoded as JPEG");
  ShotPixels narrowed_storage;
  ShotView narrowed;
  // With pixels handed in, `decoded` is empty and the alpha check is not run.
  if (pixels || shot_drop_opaque_alpha(decoded)) {  // captured pixels are RGB, without alpha
    const ShotView picture =
        pixels ? ShotView{pixels->width, pixels->height, 3, pixels->rgb.data()} : shot_view(decoded);
    narrowed = shot_narrow(picture, max_width, narrowed_storage);
    jpeg = shot_jpeg(narrowed, jpeg_quality);
  }
  if (!jpeg) {
    VLOG_WARN(kShotLog, "JPEG encode failed, returning raw PNG", {{"error", jpeg.error()}});
    return shot_uncompressed(png);
  }
  // Sizes are whole kilobytes rounded down: 1500000 bytes show as 1464KB, and a JPEG under 1024
  // bytes as 0KB.
  ToolResult result =
      ToolResult::ok("Screenshot captured (" + std::to_string(png.size() / 1024) + "KB \u2192 " +
                     std::to_string(jpeg->size() / 1024) + "KB, " + std::to_string(narrowed.width) + "x" +
                     std::to_string(narrowed.height) + " " + std::to_string(jpeg_quality) + "% JPEG)");
  result.image = "data:image/jpeg;base64," + common::base64::encode(*jpeg);
  return result;
}

}  // namespace vexo::tools::os::desktop_tool
