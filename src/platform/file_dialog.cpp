#include "platform/file_dialog.hpp"

#include <chrono>

#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/env.hpp"
#include "platform/exe_lookup.hpp"
#include "platform/process.hpp"

namespace vexo::platform {

namespace {

constexpr std::string_view kFileDialogTarget = "vexo_platform::file_dialog";

bool file_dialog_has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (auto value = env::var(name); value && !value->empty()) return true;
  }
  return false;
}

class ZenityFileDialog final : public FileDialog {
 public:
  std::vector<std::string> pick_files(std::string_view title, std::stop_token stop) override {
    const auto zenity = file_dialog_has_display() ? exe_lookup::find("zenity") : std::nullopt;
    if (!zenity) {
      VLOG_WARN(kFileDialogTarget, std::string(kFileDialogUnavailable));
      return {};
    }
    process::Command command;
    command.program = zenity->string();
    command.args = {"--file-selection", "--multiple", "--separator", "\n", "--title", std::string(title)};
    command.stderr_mode = process::Stdio::Null;
    auto dialog = process::Process::spawn(command);
    if (!dialog) {
      VLOG_WARN(kFileDialogTarget, std::string(kFileDialogUnavailable), {{"error", dialog.error().message()}});
      return {};
    }
    // The user may leave the dialog open as long as they like; only the server's end closes it.
    process::CollectLimits limits;
    limits.timeout = std::chrono::hours(24 * 365);
    auto output = dialog->read_until_exit(limits, stop);
    // Exit 1 is a cancel; any other failure shows nothing either.
    if (!output || !output->status.success()) return {};
    return file_dialog_paths(output->out);
  }
};

}  // namespace

// zenity prints one chosen path per line (the separator given is a line feed).
std::vector<std::string> file_dialog_paths(std::string_view output) {
  std::vector<std::string> paths;
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    if (!line.empty() && common::text::is_valid_utf8(line)) paths.emplace_back(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return paths;
}

std::shared_ptr<FileDialog> zenity_file_dialog() { return std::make_shared<ZenityFileDialog>(); }

}  // namespace vexo::platform
