/*
 * Shows a desktop notification by running the external program named in the forms' Linux argument
 * list. The program is looked up first, then spawned, and show() waits for it within the given
 * limits, so a call can block the calling thread.
 */
#include "platform/desktop_notifier.hpp"

#include "platform/exe_lookup.hpp"
#include "platform/process.hpp"

namespace vexo::platform {

namespace {

class LinuxDesktopNotifier final : public DesktopNotifier {
 public:
  explicit LinuxDesktopNotifier(std::chrono::milliseconds bound) : bound_(bound) {}

  std::expected<void, std::string> show(const NotificationForms& forms) override {
    // The emptiness test must come first, since front() and begin() + 1 below need at least one
    // element.
    if (forms.linux_argv.empty() || !exe_lookup::find(forms.linux_argv.front())) {
      return std::unexpected("Desktop notification is not available on this system");
    }
    process::Command command;
    command.program = forms.linux_argv.front();
    command.args.assign(forms.linux_argv.begin() + 1, forms.linux_argv.end());
    auto child = process::Process::spawn(command);
    if (!child) return std::unexpected(child.error().message());
    process::CollectLimits limits;
    limits.max_bytes = 64 * 1024;
    limits.timeout = bound_;
    // The collected output is dropped; only an error from the wait itself reaches the caller.
    auto output = child->read_until_exit(limits);
    if (!output) return std::unexpected(output.error().message());
    return {};
  }

 private:
  std::chrono::milliseconds bound_;
};

}  // namespace

std::shared_ptr<DesktopNotifier> linux_desktop_notifier(std::chrono::milliseconds bound) {
  return std::make_shared<LinuxDesktopNotifier>(bound);
}

}  // namespace vexo::platform
