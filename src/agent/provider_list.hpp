#pragma once
// The live providers in their order, shared by reference count between the runner, its runs and the memory
// extraction they schedule. Readers take a snapshot or one provider under the read lock; replace() swaps the
// whole list, and work that already took a provider keeps it. A list made to be filled later (start-up loads the
// providers in the background) holds its readers until the first replace().
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "ai/provider.hpp"

namespace vexo::agent {

class ProviderList {
 public:
  struct FilledLater {};
  ProviderList() = default;
  explicit ProviderList(FilledLater) : filled_(false) {}

  std::size_t size() const;
  // The size when the read lock can be had at once; nothing while a replacement holds it or the list is not
  // filled yet.
  std::optional<std::size_t> try_size() const;
  // The first provider, or nothing when the list is empty.
  ai::ProviderPtr first() const;
  // A copy of the list (the handles are shared).
  std::vector<ai::ProviderPtr> snapshot() const;
  void replace(std::vector<ai::ProviderPtr> providers);
  // Returns once the list has been filled (at once for a list that was not made to be filled later).
  void wait_filled() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<ai::ProviderPtr> providers_;
  std::atomic<bool> filled_{true};
  mutable std::mutex fill_mutex_;
  mutable std::condition_variable fill_changed_;
};

}  // namespace vexo::agent
