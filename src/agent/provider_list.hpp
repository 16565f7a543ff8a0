#pragma once
// The live providers in their order, shared by reference count between the runner, its runs and the memory
// extraction they schedule. Readers take a snapshot or one provider under the read lock; replace() swaps the
// whole list, and work that already took a provider keeps it.
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "ai/provider.hpp"

namespace vexo::agent {

class ProviderList {
 public:
  std::size_t size() const;
  // The size when the read lock can be had at once; nothing while a replacement holds it.
  std::optional<std::size_t> try_size() const;
  // The first provider, or nothing when the list is empty.
  ai::ProviderPtr first() const;
  // A copy of the list (the handles are shared).
  std::vector<ai::ProviderPtr> snapshot() const;
  void replace(std::vector<ai::ProviderPtr> providers);

 private:
  mutable std::shared_mutex mutex_;
  std::vector<ai::ProviderPtr> providers_;
};

}  // namespace vexo::agent
