#pragma once
// The desktop's file-open dialog: on Linux zenity, when a display and the program are there.
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::platform {

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Shows a dialog titled `title` that picks several existing files (no filter, no start folder) and blocks
  // until the user closes it or stop is requested (which closes it). The chosen paths in the dialog's order;
  // none when it was cancelled or could not be shown.
  virtual std::vector<std::string> pick_files(std::string_view title, std::stop_token stop) = 0;
};

// The warning logged when no dialog can be shown.
inline constexpr std::string_view kFileDialogUnavailable = "file dialog is not available on this system";

// zenity --file-selection, looked up on PATH at each call; with no display (DISPLAY or WAYLAND_DISPLAY) or no
// zenity it logs kFileDialogUnavailable once per call and picks nothing. Paths that are not UTF-8 are left out.
std::shared_ptr<FileDialog> zenity_file_dialog();
// The paths of zenity's output: one per line, empty lines and lines that are not UTF-8 left out.
std::vector<std::string> file_dialog_paths(std::string_view output);

}  // namespace vexo::platform
