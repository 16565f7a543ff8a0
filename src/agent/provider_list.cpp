#include "agent/provider_list.hpp"

#include <mutex>

namespace vexo::agent {

std::size_t ProviderList::size() const {
  std::shared_lock lock(mutex_);
  return providers_.size();
}

std::optional<std::size_t> ProviderList::try_size() const {
  std::shared_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return providers_.size();
}

ai::ProviderPtr ProviderList::first() const {
  std::shared_lock lock(mutex_);
  return providers_.empty() ? nullptr : providers_.front();
}

std::vector<ai::ProviderPtr> ProviderList::snapshot() const {
  std::shared_lock lock(mutex_);
  return providers_;
}

void ProviderList::replace(std::vector<ai::ProviderPtr> providers) {
  // The old handles are released after the lock, so a provider's destructor never runs under it.
  {
    std::unique_lock lock(mutex_);
    providers_.swap(providers);
  }
}

}  // namespace vexo::agent
