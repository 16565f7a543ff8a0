#pragma once
// A desktop notifier that records what it was asked to show and answers a scripted outcome.
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop_notifier.hpp"

namespace vexo::test {

class FakeNotifier final : public platform::DesktopNotifier {
 public:
  std::expected<void, std::string> show(const platform::NotificationForms& forms) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(forms);
    if (!failure_.empty()) return std::unexpected(failure_);
    return {};
  }

  // Makes every later show fail with this text (empty: succeed).
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

  std::vector<platform::NotificationForms> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::NotificationForms> shown_;
  std::string failure_;
};

}  // namespace vexo::test
