/*
 * Two mutexes share the work: mutex_ guards the list, while fill_mutex_ serves only the wait for
 * the first fill. Blocking readers finish wait_filled() before they take the read lock, so a
 * waiting reader never holds up replace(), which swaps the list in first and raises the flag
 * afterwards.
 */
#include "agent/provider_list.hpp"

#include <mutex>

namespace vexo::agent {

void ProviderList::wait_filled() const {
  if (filled_.load(std::memory_order_acquire)) return;
  std::unique_lock lock(fill_mutex_);
  fill_changed_.wait(lock, [this] { return filled_.load(std::memory_order_acquire); });
}

std::size_t ProviderList::size() const {
  wait_filled();
  std::shared_lock lock(mutex_);
  return providers_.size();
}

std::optional<std::size_t> ProviderList::try_size() const {
  if (!filled_.load(std::memory_order_acquire)) return std::nullopt;
  std::shared_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return providers_.size();
}

ai::ProviderPtr ProviderList::first() const {
  wait_filled();
  std::shared_lock lock(mutex_);
  return providers_.empty() ? nullptr : providers_.front();
}

std::vector<ai::ProviderPtr> ProviderList::snapshot() const {
  wait_filled();
  std::shared_lock lock(mutex_);
  return providers_;
}

void ProviderList::replace(std::vector<ai::ProviderPtr> providers) {
  // The old handles are released after the lock, so a provider's destructor never runs under it.
  {
    std::unique_lock lock(mutex_);
    providers_.swap(providers);
  }
  if (!filled_.load(std::memory_order_acquire)) {
    // Setting the flag under fill_mutex_ keeps a reader from missing the wake-up between its check
    // and its sleep.
    std::lock_guard lock(fill_mutex_);
    filled_.store(true, std::memory_order_release);
    fill_changed_.notify_all();
  }
}

}  // namespace vexo::agent
