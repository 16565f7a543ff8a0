/*
 * Runs the hybrid search with the pool and provider it holds, and reduces each result to a
 * MemoryHit without ids or source. The score floor is fixed here, so callers choose only the
 * limit.
 */
#include "agent/memory/search_adapter.hpp"

namespace vexo::agent::memory {

std::vector<MemoryHit> SearchAdapter::search(std::string_view query, std::string_view user_id, std::size_t limit) {
  const search::SearchOptions options{.limit = limit, .min_score = 0.3};
  std::vector<MemoryHit> hits;
  for (auto& result : search::hybrid_search(pool_, provider_.get(), query, user_id, options)) {
    hits.push_back(MemoryHit{.key = std::move(result.key),
                             .value = std::move(result.value),
                             .namespace_ = std::move(result.namespace_),
                             .score = result.score});
  }
  return hits;
}

}  // namespace vexo::agent::memory
