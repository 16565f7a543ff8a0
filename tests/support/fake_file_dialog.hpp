#pragma once
// A file dialog for tests: answers the paths it was given and records the titles it was shown with.
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_dialog.hpp"

namespace vexo::test {

class FakeFileDialog final : public platform::FileDialog {
 public:
  explicit FakeFileDialog(std::vector<std::string> answer = {}) : answer_(std::move(answer)) {}

  std::vector<std::string> pick_files(std::string_view title, std::stop_token) override {
    std::lock_guard lock(mutex_);
    titles_.emplace_back(title);
    return answer_;
  }

  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> answer_;
  std::vector<std::string> titles_;
};

}  // namespace vexo::test
