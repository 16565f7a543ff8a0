#pragma once
// Memory search: the user's memories and memory chunks that match a free-text query, merged per memory and
// ranked. Two full-text stages always run; a vector stage runs only when an embedding provider is given
// (this system builds none, so searches are full-text only). The search never fails: a stage that runs
// into an error contributes nothing.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider_error.hpp"
#include "db/pool.hpp"

namespace vexo::agent::memory::search {

// A source of text embeddings. The search calls only model() and embed().
class EmbeddingProvider {
 public:
  virtual ~EmbeddingProvider() = default;
  // Selects the stored embeddings that are comparable with this provider's vectors.
  virtual std::string model() const = 0;
  // One vector per text, in order.
  virtual std::expected<std::vector<std::vector<float>>, ai::ProviderError> embed(
      const std::vector<std::string>& texts) = 0;
};

struct SearchOptions {
  std::size_t limit = 20;
  double min_score = 0.3;  // floor of a single similarity and of a hit's final score
};

enum class QueryShape { ShortNamed, Short, Medium, Long };

struct SearchWeights {
  double text = 0.0;
  double vector = 0.0;
};

// The shape of a query by its word count and capitals.
QueryShape query_shape(std::string_view query);
// The weights of a shape when vectors take part; without a provider full text weighs 1.0.
SearchWeights shape_weights(QueryShape shape);

// One merged hit.
struct SearchResult {
  std::optional<std::int64_t> memory_id{};
  std::optional<std::int64_t> chunk_id{};
  std::string key{};
  std::string value{};
  std::string namespace_{};
  std::string source{};  // "fts_memory", "fts_chunk" or "vector": the stage that found it first
  double score = 0.0;
  bool operator==(const SearchResult&) const = default;
};

// Cosine similarity of two vectors clamped to [-1, 1]; 0 for an empty query, a length mismatch or a zero norm.
double cosine_similarity(const std::vector<float>& query, const std::vector<float>& stored);
// A stored embedding: packed little-endian 32-bit floats; 1 to 3 trailing bytes are ignored.
std::vector<float> decode_embedding(std::span<const std::uint8_t> blob);

// The hits for the query, best first, at most options.limit, each scoring at least options.min_score. A
// full-text hit adds text weight x (its rank / the best rank of its stage), so the best match of a stage adds
// the whole weight; a chunk whose source is "session" counts 0.6 of that. A vector hit adds similarity x
// vector weight.
std::vector<SearchResult> hybrid_search(const db::DbPool& pool, EmbeddingProvider* provider, std::string_view query,
                                        std::string_view user_id, const SearchOptions& options);

}  // namespace vexo::agent::memory::search
