#pragma once
// A notifier that reports only what the test tells it to, so watchers can be driven event by event.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fs_watch.hpp"

namespace vexo::test {

class FakeNotifierHub {
 public:
  // The factory to hand to the component under test; the notifier it makes delivers through this hub.
  platform::fs_watch::NotifierFactory factory() {
    return [this](platform::fs_watch::Handler handler)
               -> std::expected<std::unique_ptr<platform::fs_watch::Notifier>, std::string> {
      std::lock_guard lock(mutex_);
      handler_ = std::move(handler);
      return std::make_unique<Fake>(this);
    };
  }
  // Delivers a notice as the notifier's thread would (on the caller's thread here).
  void emit(platform::fs_watch::Notice notice) {
    platform::fs_watch::Handler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (handler) handler(std::move(notice));
  }
  std::vector<std::filesystem::path> watched() const {
    std::lock_guard lock(mutex_);
    return watched_;
  }

 private:
  class Fake final : public platform::fs_watch::Notifier {
   public:
    explicit Fake(FakeNotifierHub* hub) : hub_(hub) {}
    ~Fake() override {
      std::lock_guard lock(hub_->mutex_);
      hub_->handler_ = nullptr;
    }
    std::expected<void, std::string> watch_recursive(const std::filesystem::path& dir) override {
      std::lock_guard lock(hub_->mutex_);
      hub_->watched_.push_back(dir);
      return {};
    }

   private:
    FakeNotifierHub* hub_;
  };

  mutable std::mutex mutex_;
  platform::fs_watch::Handler handler_;
  std::vector<std::filesystem::path> watched_;
};

}  // namespace vexo::test
