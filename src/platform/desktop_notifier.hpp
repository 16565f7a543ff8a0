#pragma once
// Showing a desktop notification. The system prepares the notification in every platform's form; the platform's
// notifier shows the one it can.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vexo::platform {

// One notification in each platform's form.
struct NotificationForms {
  std::string powershell_script;        // the Windows toast script, run by "powershell"
  std::vector<std::string> linux_argv;  // the Linux command, program first, run without a shell
};

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Shows the notification; the error text says why it could not be shown.
  virtual std::expected<void, std::string> show(const NotificationForms& forms) = 0;
};

// This platform's notifier: runs the Linux command (found on PATH) with no input and waits at most `bound` for
// it, killing it after that. Without the program: "Desktop notification is not available on this system".
std::shared_ptr<DesktopNotifier> linux_desktop_notifier(std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace vexo::platform
