/*
 * Callers take a ticket and sleep until it heads the queue and the permit is free; they get a
 * guard whose end wakes the others.
 */
#include "tools/permit.hpp"

#include <algorithm>

namespace vexo::tools {

ResourcePermit::Guard::~Guard() {
  if (permit_ != nullptr) {
    permit_->release();
  }
}

ResourcePermit::Guard& ResourcePermit::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    if (permit_ != nullptr) {
      permit_->release();
    }
    permit_ = other.permit_;
    other.permit_ = nullptr;
  }
  return *this;
}

std::optional<ResourcePermit::Guard> ResourcePermit::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  const bool granted = changed_.wait(lock, stop, [&] { return !held_ && queue_.front() == ticket; });
  if (!granted) {
    // A cancelled ticket may sit anywhere in the queue; left there, it would block all later ones
    // on reaching the front.
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    lock.unlock();
    changed_.notify_all();  // the next in line may now be at the front
    return std::nullopt;
  }
  queue_.pop_front();
  held_ = true;
  return Guard(this);
}

std::size_t ResourcePermit::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void ResourcePermit::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Wakes everyone, since only the front ticket can go on.
  changed_.notify_all();
}

}  // namespace vexo::tools
