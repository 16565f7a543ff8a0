/*
 * Ranks a user's memories and chunks by adding up what up to three stages contribute to the same
 * hit. The memory and chunk stages score full-text ranks relative to their own best, and the
 * vector stage scores cosine similarity against stored embeddings. All write into one Merge table,
 * whose keys decide which findings count as the same hit. hybrid_search picks the weights from the
 * query's shape, runs the stages in order, then filters, sorts and cuts the merged list.
 */
#include "agent/memory/search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "common/log.hpp"
#include "common/text.hpp"
#include "db/queries/memories.hpp"

namespace vexo::agent::memory::search {
namespace {

constexpr std::string_view kSearchLogTarget = "vexo_agent::search";

// Outside ASCII, a letter counts as upper case when lower-casing changes it.
bool search_is_upper(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  const std::string lower = [&] {
    std::string one;
    common::text::append_utf8(one, c);
    return common::text::to_lower(one);
  }();
  std::string self;
  common::text::append_utf8(self, c);
  return lower != self && common::text::is_alphabetic(c);
}

// Splits on Unicode whitespace. Bytes that cannot be decoded count as part of a word. The views
// point into the query, so its text must outlive them.
std::vector<std::string_view> search_words(std::string_view query) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t start = 0;
  bool in_word = false;
  while (pos < query.size()) {
    const std::size_t at = pos;
    const auto c = common::text::next_code_point(query, pos);
    const bool space = c && common::text::is_whitespace(*c);
    if (space && in_word) {
      words.push_back(query.substr(start, at - start));
      in_word = false;
    } else if (!space && !in_word) {
      start = at;
      in_word = true;
    }
  }
  if (in_word) words.push_back(query.substr(start));
  return words;
}

std::optional<char32_t> search_first_char(std::string_view word) {
  std::size_t pos = 0;
  return common::text::next_code_point(word, pos);
}

// The merge table: one entry per hit key, in first-met order.
class Merge {
 public:
  // make runs only for a new key, so the first stage to meet a hit sets its text and source, and
  // later ones merely add to its score. The pointer is good only until the next call, since
  // push_back may move the results.
  SearchResult* find_or_add(const std::string& hit_key, const std::function<SearchResult()>& make) {
    auto [it, added] = index_.try_emplace(hit_key, results_.size());
    if (added) results_.push_back(make());
    return &results_[it->second];
  }
  // Ends the table's use: index_ still refers to positions in the vector that was moved out.
  std::vector<SearchResult> take() { return std::move(results_); }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<SearchResult> results_;
};

// A chunk that belongs to a memory gets the same key as the memory stage uses, so their scores add
// up on one hit. A chunk without a memory stands alone.
std::string search_hit_key(const db::queries::MemoryChunk& chunk) {
  return chunk.memory_id ? "mem:" + std::to_string(*chunk.memory_id) : "chunk:" + std::to_string(chunk.id);
}

SearchResult search_from_chunk(const db::DbPool& pool, const db::queries::MemoryChunk& chunk, std::string source) {
  SearchResult result{.memory_id = chunk.memory_id, .chunk_id = chunk.id, .source = std::move(source)};
  if (!chunk.memory_id) {
    result.key = "session_chunk";
    result.value = chunk.text;
    result.namespace_ = "session";
    return result;
  }
  // If the memory cannot be loaded, the hit survives with the chunk's own text and still carries
  // the memory id.
  auto memory = db::queries::get_memory(pool, *chunk.memory_id);
  if (memory && memory->has_value()) {
    result.key = (*memory)->key;
    result.value = (*memory)->value;
    result.namespace_ = (*memory)->namespace_;
  } else {
    result.key = "chunk";
    result.value = chunk.text;
    result.namespace_ = "unknown";
  }
  return result;
}

// The share of the stage's best rank: ranks are negative, more negative for better matches.
double search_rank_share(double rank, double best) { return best == 0.0 ? 1.0 : rank / best; }

void search_memory_stage(const db::DbPool& pool, std::string_view query, std::string_view user_id,
                         std::int64_t candidates, double text_weight, Merge& merge) {
  auto hits = db::queries::search_memories_fts(pool, query, user_id, candidates);
  if (!hits || hits->empty()) return;
  // Takes the first hit as the best, so the shares rely on the query returning hits best first.
  const double best = hits->front().rank;
  std::vector<std::int64_t> ids;
  for (const auto& hit : *hits) ids.push_back(hit.id);
  auto memories = db::queries::get_memories(pool, ids);
  if (!memories) return;
  // Points into memories, which must stay unchanged while the map is in use.
  std::unordered_map<std::int64_t, const db::queries::Memory*> by_id;
  for (const auto& memory : *memories) by_id.emplace(memory.id, &memory);
  // Walks the hits and not the loaded memories, which keeps rank order in the merge table. A hit
  // whose memory was not returned is skipped.
  for (const auto& hit : *hits) {
    const auto found = by_id.find(hit.id);
    if (found == by_id.end()) continue;
    const auto& m = *found->second;
    SearchResult* entry = merge.find_or_add("mem:" + std::to_string(hit.id), [&] {
      return SearchResult{
          .memory_id = hit.id, .key = m.key, .value = m.value, .namespace_ = m.namespace_, .source = "fts_memory"};
    });
    entry->score += text_weight * search_rank_share(hit.rank, best);
  }
}

void search_chunk_stage(const db::DbPool& pool, std::string_view query, std::string_view user_id,
                        std::int64_t candidates, double text_weight, Merge& merge) {
  auto hits = db::queries::search_memory_chunks_fts(pool, query, user_id, candidates);
  if (!hits || hits->empty()) return;
  const double best = hits->front().rank;
  for (const auto& hit : *hits) {
    auto chunk = db::queries::get_memory_chunk(pool, hit.id);
    if (!chunk || !chunk->has_value()) continue;
    const auto& c = **chunk;
    // At a text weight of 0.65, the best chunk adds 0.39 if it comes from a session and 0.65
    // otherwise.
    const double source_weight = c.source == "session" ? 0.6 : 1.0;
    SearchResult* entry = merge.find_or_add(search_hit_key(c), [&] { return search_from_chunk(pool, c, "fts_chunk"); });
    // Several matching chunks of one memory each add their part, so a final score can exceed 1.
    entry->score += source_weight * text_weight * search_rank_share(hit.rank, best);
  }
}

void search_vector_stage(const db::DbPool& pool, EmbeddingProvider& provider, std::string_view query,
                         std::string_view user_id, const SearchOptions& options, double vector_weight, Merge& merge) {
  auto vectors = provider.embed({std::string(query)});
  if (!vectors) {
    VLOG_WARN(kSearchLogTarget, "vector search embedding failed, using text-only",
              {{"error", vectors.error().message()}});
    return;
  }
  if (vectors->empty()) {
    VLOG_DEBUG(kSearchLogTarget, "empty embedding result for query");
    return;
  }
  const std::vector<float>& q = vectors->front();
  struct Row {
    std::int64_t chunk_id;
    db::Blob blob;
  };
  // Reads all of the user's embeddings for this model and compares them one by one, so the cost
  // grows with the number of stored chunks.
  auto rows = db::queries::query_list(
      pool,
      "SELECT me.chunk_id, me.embedding FROM memory_embeddings me JOIN memory_chunks mc ON mc.id = me.chunk_id "
      "WHERE mc.user_id = ?1 AND me.model = ?2",
      [](const db::Statement& row) {
        return Row{row.column_int64(0), row.column_blob(1)};
      },
      user_id, provider.model());
  if (!rows) return;
  for (const auto& row : *rows) {
    const double similarity = cosine_similarity(q, decode_embedding(row.blob));
    // The floor applies to the raw similarity, before weighting, and spares the chunk lookup for
    // poor matches.
    if (similarity < options.min_score) continue;
    auto chunk = db::queries::get_memory_chunk(pool, row.chunk_id);
    if (!chunk || !chunk->has_value()) continue;
    const auto& c = **chunk;
    SearchResult* entry = merge.find_or_add(search_hit_key(c), [&] { return search_from_chunk(pool, c, "vector"); });
    // A similarity of 0.5 at weight 0.45 adds only 0.225. Under a 0.3 floor such a hit needs
    // support from another stage or chunk to survive.
    entry->score += similarity * vector_weight;
  }
}

}  // namespace

// Nine or more words are Long and four to eight Medium. Only shorter queries are examined for
// names.
QueryShape query_shape(std::string_view query) {
  const auto words = search_words(query);
  const std::size_t n = words.size();
  if (n >= 9) return QueryShape::Long;
  if (n >= 4) return QueryShape::Medium;
  bool capitalised = false;
  // Starts at the second word, because a capital on the first may just open the sentence: "Hello
  // there" is Short, "ask Maria" is ShortNamed.
  for (std::size_t i = 1; i < n; ++i) {
    const auto first = search_first_char(words[i]);
    capitalised = capitalised || (first && search_is_upper(*first));
  }
  // The first word counts as an acronym only if all its characters are upper-case letters: "NASA"
  // passes, "GPT4" fails on the digit.
  bool acronym = n > 0 && words[0].size() >= 2;
  for (std::size_t pos = 0; acronym && pos < words[0].size();) {
    const auto c = common::text::next_code_point(words[0], pos);
    acronym = c && search_is_upper(*c);
  }
  return capitalised || acronym ? QueryShape::ShortNamed : QueryShape::Short;
}

// The two weights of a shape add up to 1. Longer queries lean on vectors, and short ones, above
// all those with names, on literal text.
SearchWeights shape_weights(QueryShape shape) {
  switch (shape) {
    case QueryShape::ShortNamed:
      return {0.65, 0.35};
    case QueryShape::Short:
      return {0.55, 0.45};
    case QueryShape::Medium:
      return {0.3, 0.7};
    case QueryShape::Long:
      return {0.2, 0.8};
  }
  return {1.0, 0.0};
}

double cosine_similarity(const std::vector<float>& query, const std::vector<float>& stored) {
  if (query.empty() || query.size() != stored.size()) return 0.0;
  double dot = 0.0;
  double qq = 0.0;
  double ss = 0.0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    dot += static_cast<double>(query[i]) * stored[i];
    qq += static_cast<double>(query[i]) * query[i];
    ss += static_cast<double>(stored[i]) * stored[i];
  }
  const double norms = std::sqrt(qq) * std::sqrt(ss);
  if (norms == 0.0) return 0.0;
  // Rounding can push the quotient slightly past 1, hence the clamp.
  return std::clamp(dot / norms, -1.0, 1.0);
}

std::vector<float> decode_embedding(std::span<const std::uint8_t> blob) {
  std::vector<float> out(blob.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    // Goes from the highest byte down, which makes the result independent of the host's byte
    // order: 00 00 80 3F becomes 0x3F800000, which is 1.0.
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | blob[i * 4 + static_cast<std::size_t>(b)];
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::vector<SearchResult> hybrid_search(const db::DbPool& pool, EmbeddingProvider* provider, std::string_view query,
                                        std::string_view user_id, const SearchOptions& options) {
  const SearchWeights weights = provider ? shape_weights(query_shape(query)) : SearchWeights{1.0, 0.0};
  // Each text stage may return three times the limit, since merging and the score floor thin the
  // hits out: a limit of 20 asks for 60.
  const auto candidates = static_cast<std::int64_t>(options.limit * 3);
  Merge merge;
  if (candidates > 0) {
    search_memory_stage(pool, query, user_id, candidates, weights.text, merge);
    search_chunk_stage(pool, query, user_id, candidates, weights.text, merge);
  }
  if (provider) search_vector_stage(pool, *provider, query, user_id, options, weights.vector, merge);
  std::vector<SearchResult> results = merge.take();
  // The floor is applied after merging, so weak findings from several stages can carry a hit over
  // it together.
  std::erase_if(results, [&](const SearchResult& r) { return r.score < options.min_score; });
  // A stable sort keeps equal scores in first-met order, memory hits ahead of chunk and vector
  // hits.
  std::stable_sort(results.begin(), results.end(),
                   [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });
  if (results.size() > options.limit) results.resize(options.limit);
  return results;
}

}  // namespace vexo::agent::memory::search
