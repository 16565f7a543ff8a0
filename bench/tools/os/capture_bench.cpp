// Screen capture for the model, under a private 1920x1080 X display. Target: capture plus the medium
// encoding (1280-pixel JPEG at quality 65) under 200 ms; each stage is reported on its own, and the
// encoding of a finished PNG (decoded again) beside them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/env.hpp"
#include "platform/screen_capture.hpp"
#include "support/xvfb.hpp"
#include "tools/os/png_encode.hpp"
#include "tools/os/screenshot_format.hpp"

namespace {

using vexo::platform::RgbImage;

// One display for the whole run, with a window so the picture is not a single colour.
struct CaptureScene {
  vexo::test::XvfbDisplay display{1920, 1080};
  std::unique_ptr<vexo::test::XTestWindow> window;
  CaptureScene() {
    if (!display.available()) return;
    vexo::platform::env::set("DISPLAY", display.name());
    window = std::make_unique<vexo::test::XTestWindow>(display.name(), "Bench", 0x3080c0,
                                                       vexo::test::XTestWindow::Geometry{300, 200, 800, 500});
  }
};

CaptureScene& capture_scene() {
  static CaptureScene scene;
  return scene;
}

bool capture_ready(benchmark::State& state) {
  if (capture_scene().display.available()) return true;
  state.SkipWithError(capture_scene().display.problem().c_str());
  return false;
}

void BM_CaptureScreen(benchmark::State& state) {
  if (!capture_ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(vexo::platform::capture_primary_screen());
}
BENCHMARK(BM_CaptureScreen)->Unit(benchmark::kMillisecond);

void BM_EncodeCapturePng(benchmark::State& state) {
  if (!capture_ready(state)) return;
  const RgbImage image = *vexo::platform::capture_primary_screen();
  for (auto _ : state) benchmark::DoNotOptimize(vexo::tools::os::encode_png(image));
}
BENCHMARK(BM_EncodeCapturePng)->Unit(benchmark::kMillisecond);

void BM_MediumFromCapturedPixels(benchmark::State& state) {
  if (!capture_ready(state)) return;
  const RgbImage image = *vexo::platform::capture_primary_screen();
  const std::string png = vexo::tools::os::encode_png(image);
  for (auto _ : state)
    benchmark::DoNotOptimize(vexo::tools::os::desktop_tool::format_screenshot(png, "medium", &image));
}
BENCHMARK(BM_MediumFromCapturedPixels)->Unit(benchmark::kMillisecond);

// The whole path of one "screenshot" call: capture, PNG, medium JPEG, data URL.
void BM_CaptureAndMediumEncode(benchmark::State& state) {
  if (!capture_ready(state)) return;
  for (auto _ : state) {
    const RgbImage image = *vexo::platform::capture_primary_screen();
    const std::string png = vexo::tools::os::encode_png(image);
    benchmark::DoNotOptimize(vexo::tools::os::desktop_tool::format_screenshot(png, "medium", &image));
  }
}
BENCHMARK(BM_CaptureAndMediumEncode)->Unit(benchmark::kMillisecond);

// A 1920x1080 PNG given as bytes: decoded, narrowed and encoded.
void BM_FormatScreenshotOfPng(benchmark::State& state) {
  if (!capture_ready(state)) return;
  const std::string png = vexo::tools::os::encode_png(*vexo::platform::capture_primary_screen());
  for (auto _ : state) benchmark::DoNotOptimize(vexo::tools::os::desktop_tool::format_screenshot(png, "medium"));
}
BENCHMARK(BM_FormatScreenshotOfPng)->Unit(benchmark::kMillisecond);

}  // namespace
