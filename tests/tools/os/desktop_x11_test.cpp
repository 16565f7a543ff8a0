// The desktop resources against a real X server: Xvfb with openbox, and a test window of known title,
// colour and process id.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "platform/exe_lookup.hpp"
#include "platform/script_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "tools/os/app_tool.hpp"
#include "tools/os/desktop_tool.hpp"
#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::os {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Decoded picture of a result's data URL.
struct X11Picture {
  // Width and height stay 0 when the base64 part cannot be decoded, so the tests assert the size
  // before they call at().
  int width = 0;
  int height = 0;
  // Rows run from the top, three bytes per pixel without padding, because x11_decode asks for
  // three channels.
  std::vector<std::uint8_t> rgb;
  // In a picture 1280 wide, pixel (2, 1) starts at byte (1 * 1280 + 2) * 3 = 3846. Nothing checks
  // the bounds, so x and y must lie inside the picture. The channels come back as int, which gtest
  // prints as numbers instead of characters.
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// The payload starts after the first comma of "data:image/png;base64,...". Without a comma, npos +
// 1 wraps to 0 and the whole string is decoded.
X11Picture x11_decode(const std::string& data_url) {
  const auto comma = data_url.find(',');
  const auto bytes = common::base64::decode(data_url.substr(comma + 1));
  X11Picture picture;
  if (!bytes) return picture;
  int channels = 0;
  // The final 3 forces RGB whatever the picture holds; channels receives the file's own count and
  // is not used.
  stbi_uc* pixels =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()), static_cast<int>(bytes->size()),
                            &picture.width, &picture.height, &channels, 3);
  if (!pixels) return picture;
  // The pixel buffer belongs to stb_image, so the bytes are copied before it is freed.
  picture.rgb.assign(pixels, pixels + static_cast<std::size_t>(picture.width) * picture.height * 3);
  stbi_image_free(pixels);
  return picture;
}

// Googletest builds a new fixture for each test, so no window or clipboard text is carried over
// through these members. Members are destroyed in reverse order: the DISPLAY guard goes before the
// x_ it names.
class DesktopX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without these programs
    // reports a skip and not a failure.
    for (const char* program : {"wmctrl", "xdotool", "xclip"}) {
      if (!platform::exe_lookup::find(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (!x_.available()) GTEST_SKIP() << x_.problem();
    display_.emplace("DISPLAY", x_.name());
  }

  ToolResult desktop(const Json& input) { return desktop_tool::handle(desktop_, input, *runner_, {}); }
  ToolResult app(const Json& input) { return app_tool::handle(input, *runner_, {}); }

  test::XvfbDisplay x_;
  // A WAYLAND_DISPLAY inherited from the surrounding session would name a desktop other than x_.
  test::EnvGuard wayland_{"WAYLAND_DISPLAY", std::nullopt};
  // Optional because the display name is only taken once x_ is known to be available.
  std::optional<test::EnvGuard> display_;
  desktop_tool::DesktopTool desktop_;
  std::shared_ptr<const platform::ScriptRunner> runner_ = platform::system_script_runner();
};

TEST_F(DesktopX11Test, WindowListShowsTheTestWindow) {
  test::XTestWindow window(x_.name(), "Vexo Test Alpha", 0xff0000, {100, 100, 200, 150});
  const ToolResult listed = desktop({{"resource", "window"}, {"action", "list"}});
  // The window belongs to this process, so the list should show the test binary's own file name
  // and process id.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  // Looking for a fragment lets the list hold other windows and further columns.
  EXPECT_NE(listed.content.find(self + " | Vexo Test Alpha | " + std::to_string(getpid())), std::string::npos)
      << listed.content;
}

TEST_F(DesktopX11Test, FocusMoveAndResizeChangeTheWindow) {
  test::XTestWindow first(x_.name(), "Vexo First", 0x0000ff, {50, 50, 200, 150});
  test::XTestWindow second(x_.name(), "Vexo Second", 0x00ff00, {400, 300, 200, 150});
  // Returning to the first title shows that focus can switch both ways, whichever window was in
  // front at the start.
  for (const std::string title : {"Vexo First", "Vexo Second", "Vexo First"}) {
    EXPECT_EQ(desktop({{"resource", "window"}, {"action", "focus"}, {"app", title}}), ToolResult::ok("OK"));
    ToolResult front;
    // The "OK" may come before the window manager has acted, so the front title is polled up to
    // 100 times with 50 ms pauses, about five seconds.
    for (int i = 0; i < 100 && front.content != title; ++i) {
      front = app({{"action", "frontmost"}});
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(front, ToolResult::ok(title));
  }

  // The window manager adds its frame where it likes; the distance between two moves is exact.
  EXPECT_EQ(desktop({{"resource", "window"}, {"action", "move"}, {"app", "first"}, {"x", 100}, {"y", 150}}).is_error,
            false);
  const auto moved = first.wait_for_geometry([](const auto& g) { return g.x >= 100 && g.y >= 150; }, 10s);
  // From (100, 150) to (300, 200) the window must travel exactly 200 across and 50 down, whatever
  // offset the frame adds. The lower-case "first" has to find "Vexo First".
  EXPECT_FALSE(
      desktop({{"resource", "window"}, {"action", "move"}, {"app", "first"}, {"x", 300}, {"y", 200}}).is_error);
  const auto again = first.wait_for_geometry([&](const auto& g) { return g.x == moved.x + 200; }, 10s);
  EXPECT_EQ(again.x - moved.x, 200);
  EXPECT_EQ(again.y - moved.y, 50);

  // No title contains "^", so this only finds the window if the name is taken as a pattern
  // anchored at the start.
  EXPECT_FALSE(
      desktop({{"resource", "window"}, {"action", "resize"}, {"app", "^Vexo Fir"}, {"width", 320}, {"height", 240}})
          .is_error);
  const auto resized = first.wait_for_geometry([](const auto& g) { return g.width == 320 && g.height == 240; }, 10s);
  EXPECT_EQ(resized.width, 320);
  EXPECT_EQ(resized.height, 240);
  EXPECT_LT(resized.x, again.x);  // resize puts the window in the corner
}

TEST_F(DesktopX11Test, ClickAndTypeReachTheWindow) {
  test::XTestWindow window(x_.name(), "Vexo Input", 0x808080, {200, 200, 300, 200});
  EXPECT_EQ(desktop({{"resource", "window"}, {"action", "focus"}, {"app", "Vexo Input"}}), ToolResult::ok("OK"));
  // Typing goes to the focused window: wait until the window manager has brought it to the front.
  ToolResult front;
  for (int i = 0; i < 600 && front.content != "Vexo Input"; ++i) {
    front = app({{"action", "frontmost"}});
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(front, ToolResult::ok("Vexo Input"));
  // The position is read back, not assumed to be (200, 200), because the window manager may have
  // shifted the window.
  const auto where = window.geometry();
  // A window manager that took the window for another one would have given it that one's size.
  ASSERT_EQ(std::make_pair(where.width, where.height), std::make_pair(300, 200));
  // Input takes screen coordinates while the window reports its own: with the window at (200,
  // 220), a click at (240, 250) arrives as (40, 30).
  EXPECT_EQ(desktop({{"resource", "input"}, {"action", "click"}, {"x", where.x + 40}, {"y", where.y + 30}}),
            ToolResult::ok("OK"));
  const auto click = window.wait_for_click(30s);
  ASSERT_TRUE(click.has_value());
  EXPECT_EQ(*click, std::make_pair(40, 30));

  // The space and the single quotes must survive the way to the typing program. The text has 5 + 1
  // + 3 = 9 characters, the count waited for below.
  EXPECT_EQ(desktop({{"resource", "input"}, {"action", "type"}, {"text", "hello 'x'"}}), ToolResult::ok("OK"));
  EXPECT_EQ(window.wait_for_text(9, 30s), "hello 'x'");
}

TEST_F(DesktopX11Test, TheClipboardKeepsNonAsciiText) {
  // Characters of two and three UTF-8 bytes test the encoding; the quotes and "$x" would change if
  // a shell interpreted them.
  const std::string text = "h\u00e9llo \u2713 \u65e5\u672c 'q' $x";
  EXPECT_EQ(desktop({{"resource", "clipboard"}, {"action", "write"}, {"text", text}}), ToolResult::ok("OK"));
  // On X11 a running program serves the clipboard, so this read only succeeds if an owner outlives
  // the write call.
  EXPECT_EQ(desktop({{"resource", "clipboard"}, {"action", "read"}}), ToolResult::ok(text));
}

TEST_F(DesktopX11Test, ACaptureShowsTheWindowWhereItIs) {
  test::XTestWindow window(x_.name(), "Vexo Colour", 0x20c040, {600, 300, 400, 300});
  const auto where = window.geometry();
  // The centre lies well away from the frame and from edges that scaling would blend.
  const int cx = where.x + where.width / 2;
  const int cy = where.y + where.height / 2;

  const ToolResult medium = desktop({{"resource", "capture"}, {"action", "screenshot"}});
  ASSERT_FALSE(medium.is_error) << medium.content;
  EXPECT_TRUE(medium.content.starts_with("Screenshot captured (")) << medium.content;
  EXPECT_TRUE(medium.content.ends_with("KB, 1280x720 65% JPEG)")) << medium.content;
  ASSERT_TRUE(medium.image && medium.image->starts_with("data:image/jpeg;base64,"));
  const X11Picture jpeg = x11_decode(*medium.image);
  ASSERT_EQ(jpeg.width, 1280);
  ASSERT_EQ(jpeg.height, 720);
  // 1280 / 1920 is 2/3, so a screen point (800, 450) is found at (533, 300) in the smaller
  // picture.
  const auto seen = jpeg.at(cx * 2 / 3, cy * 2 / 3);
  // Scaling and JPEG compression may shift a colour, hence the margin of 24 per channel.
  EXPECT_NEAR(seen[0], 0x20, 24);
  EXPECT_NEAR(seen[1], 0xc0, 24);
  EXPECT_NEAR(seen[2], 0x40, 24);

  const ToolResult high = desktop({{"resource", "capture"}, {"action", "screenshot"}, {"quality", "high"}});
  ASSERT_TRUE(high.image && high.image->starts_with("data:image/png;base64,"));
  EXPECT_TRUE(high.content.starts_with("Screenshot captured (high quality, ")) << high.content;
  const X11Picture png = x11_decode(*high.image);
  ASSERT_EQ(png.width, 1920);
  ASSERT_EQ(png.height, 1080);
  // PNG is lossless and the picture has the full screen size, so position and colour must match
  // exactly.
  EXPECT_EQ(png.at(cx, cy), (std::array<int, 3>{0x20, 0xc0, 0x40}));

  const ToolResult seen_for_model = desktop({{"resource", "capture"}, {"action", "see"}, {"quality", "low"}});
  EXPECT_TRUE(seen_for_model.content.starts_with("Screen captured for analysis. Screenshot captured ("))
      << seen_for_model.content;
  EXPECT_TRUE(seen_for_model.content.ends_with("800x450 50% JPEG)")) << seen_for_model.content;
}

}  // namespace
}  // namespace vexo::tools::os
