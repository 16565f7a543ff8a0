// The capture resource: a picture of the primary screen for the model.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/fs.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "platform/screen_capture.hpp"
#include "tools/os/command_result.hpp"
#include "tools/os/desktop_resources.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"
#include "tools/os/png_encode.hpp"
#include "tools/os/screenshot_format.hpp"

namespace vexo::tools::os::desktop_tool {
namespace {

namespace fs = std::filesystem;

// The script's file: a fresh random name, created empty by us before the script runs, so no other user can
// have placed a file or link there first.
std::optional<fs::path> capture_create_file(const fs::path& path) {
  // The "x" makes fopen fail when anything already has this name, a link included, rather than
  // open and truncate it.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (!file) return std::nullopt;
  std::fclose(file);
  std::error_code error;
  // The mode is set while the file is still empty, before the script writes the picture into it.
  fs::permissions(path, common::fs::kPrivateFileMode, error);
  return path;
}

// The path stands inside single quotes in the script, hence ps_single. Save has to come before the
// bitmap is disposed.
std::string capture_script(const fs::path& path) {
  return "Add-Type -AssemblyName System.Windows.Forms\nAdd-Type -AssemblyName System.Drawing\n$screen = "
         "[System.Windows.Forms.Screen]::PrimaryScreen.Bounds\n$bmp = New-Object "
         "System.Drawing.Bitmap($screen.Width, $screen.Height)\n$g = "
         "[System.Drawing.Graphics]::FromImage($bmp)\n$g.CopyFromScreen($screen.Location, "
         "[System.Drawing.Point]::Empty, $screen.Size)\n$bmp.Save('" +
         ps_single(path.string()) + "')\n$g.Dispose()\n$bmp.Dispose()";
}

// The picture arrives in one of two ways: the in-process form leaves pixels in `captured`, or the
// script writes a PNG to `path`. Which one applies is settled before the run, since only the
// script needs a file.
ToolResult capture_screenshot(const DesktopCall& call) {
  std::error_code error;
  fs::path dir = fs::temp_directory_path(error);
  if (error) dir = "/tmp";
  const fs::path path = dir / ("vexo-capture-" + common::random::hex_token(16) + ".png");

  platform::ScriptRequest request = powershell_request(capture_script(path));
  request.feature = "Screen capture";
  // The form keeps its own copy of this pointer, so what it stores during the run can be read here
  // afterwards. The optional stays empty when the form did not run or failed.
  auto captured = std::make_shared<std::optional<platform::RgbImage>>();
  if (x11_display() && platform::screen_capture_supported()) {
    request.linux_form = platform::InProcessForm([captured](std::stop_token) {
      auto image = platform::capture_primary_screen();
      // Exit code 1 with the reason as error output takes the same "Screenshot failed" path as a
      // failing script.
      if (!image) return platform::ScriptOutcome{1, "", image.error()};
      *captured = std::move(*image);
      return platform::ScriptOutcome{};
    });
  }
  std::optional<fs::path> file;
  // monostate means no in-process form was attached. Otherwise no file is made, and `file` stays
  // empty so that there is nothing to remove later.
  if (std::holds_alternative<std::monostate>(request.linux_form)) {
    file = capture_create_file(path);
    if (!file) return ToolResult::error("Failed to run screenshot tool: cannot create the capture file");
  }
  const auto run = call.runner.run(request, call.stop);
  const auto quality_value = call.input.is_object() ? call.input.find("quality") : call.input.end();
  // A missing or non-string quality, such as 3, falls back to "medium".
  const std::string quality = quality_value != call.input.end() && quality_value->is_string()
                                  ? quality_value->get<std::string>()
                                  : std::string("medium");
  // Every return after the run passes through here, so the capture file is removed on failure as
  // well as success. The error_code overload keeps a failed removal from throwing or replacing the
  // result.
  const auto finish = [&](ToolResult result) {
    if (file) fs::remove(*file, error);
    return result;
  };
  if (!run) {
    if (run.error().kind == platform::ScriptError::Kind::NotAvailable)
      return finish(ToolResult::error(run.error().text));
    return finish(ToolResult::error("Failed to run screenshot tool: " + run.error().text));
  }
  if (run->exit_code != 0)
    return finish(ToolResult::error("Screenshot failed: " + common::text::to_utf8_lossy(run->err)));
  // Pixels in memory take precedence and `path` is never read in this case, because no file was
  // created for it.
  if (*captured) {
    const std::string png = encode_png(**captured);
    return finish(format_screenshot(png, quality, &**captured));
  }
  const auto bytes = common::fs::read_file(path);
  if (!bytes) return finish(ToolResult::error("Failed to read screenshot: " + bytes.error().message()));
  // The file was made before the script ran: left empty, it means the script saved nothing.
  if (bytes->empty()) return finish(ToolResult::error("Failed to read screenshot: the capture file is empty"));
  return finish(format_screenshot(*bytes, quality));
}

}  // namespace

ToolResult capture(const DesktopCall& call) {
  if (call.action == "screenshot") return capture_screenshot(call);
  if (call.action == "see") {
    ToolResult result = capture_screenshot(call);
    // A failed capture is returned unchanged, so the introductory words only precede a real
    // picture.
    if (result.is_error) return result;
    result.content = "Screen captured for analysis. " + result.content;
    return result;
  }
  return ToolResult::error("Unknown capture action '" + call.action + "'. Use: screenshot, see");
}

}  // namespace vexo::tools::os::desktop_tool
