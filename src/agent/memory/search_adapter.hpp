#pragma once
// The memory search as the agent's tools reach it: MemorySearcher is the one-call interface, SearchAdapter
// runs hybrid_search over the shared pool and an optional embedding provider (none in this system).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/memory/search.hpp"
#include "db/pool.hpp"

namespace vexo::agent::memory {

// One hit as a caller sees it.
struct MemoryHit {
  std::string key;
  std::string value;
  std::string namespace_;
  double score = 0.0;
  bool operator==(const MemoryHit&) const = default;
};

class MemorySearcher {
 public:
  virtual ~MemorySearcher() = default;
  // The user's best hits for the query, at most limit; never fails (nothing found is an empty list).
  virtual std::vector<MemoryHit> search(std::string_view query, std::string_view user_id, std::size_t limit) = 0;
};

class SearchAdapter final : public MemorySearcher {
 public:
  explicit SearchAdapter(db::DbPool pool, std::shared_ptr<search::EmbeddingProvider> provider = nullptr)
      : pool_(std::move(pool)), provider_(std::move(provider)) {}
  std::vector<MemoryHit> search(std::string_view query, std::string_view user_id, std::size_t limit) override;

 private:
  db::DbPool pool_;
  std::shared_ptr<search::EmbeddingProvider> provider_;
};

}  // namespace vexo::agent::memory
