/*
 * Hands out a limited number of permits in strict arrival order. Each acquire call queues a
 * numbered ticket and sleeps until that ticket is at the front and a permit is free. A permit's
 * destructor gives it back and wakes the waiters.
 */
#include "agent/orchestration/semaphore.hpp"

#include <algorithm>

namespace vexo::agent::orchestration {

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    // The permit already held goes back first, or it would be lost.
    if (owner_) owner_->release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() {
  if (owner_) owner_->release();
}

std::shared_ptr<Semaphore> Semaphore::create(std::size_t permits) {
  return std::shared_ptr<Semaphore>(new Semaphore(permits));
}

std::optional<SemaphorePermit> Semaphore::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  // The predicate also decides at a stop: a grantable ticket still gets its permit.
  const bool granted = changed_.wait(lock, stop, [&] { return available_ > 0 && queue_.front() == ticket; });
  if (!granted) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    changed_.notify_all();  // the next in line may be at the front now
    return std::nullopt;
  }
  queue_.pop_front();
  --available_;
  // Several permits may be free, so the new front ticket must check again.
  changed_.notify_all();
  return SemaphorePermit(shared_from_this());
}

std::optional<SemaphorePermit> Semaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  // Refusing while others queue stops newcomers from overtaking them.
  if (available_ == 0 || !queue_.empty()) return std::nullopt;
  --available_;
  return SemaphorePermit(shared_from_this());
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void Semaphore::release() {
  {
    std::lock_guard lock(mutex_);
    ++available_;
  }
  changed_.notify_all();
}

}  // namespace vexo::agent::orchestration
