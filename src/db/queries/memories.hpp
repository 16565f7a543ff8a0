#pragma once
// Typed queries on the agent's long-term memory: the memories table, its full-text search, one memory
// chunk, and the start-up check and rebuild of the memories full-text index.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"

namespace vexo::db::queries {

// One memories row. Times are SQLite's UTC text "YYYY-MM-DD HH:MM:SS" as stored.
struct Memory {
  std::int64_t id = 0;
  std::string namespace_;  // column "namespace" (a C++ keyword)
  std::string key;
  std::string value;
  std::optional<std::string> tags;
  std::optional<std::string> metadata;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> accessed_at;
  std::optional<std::int64_t> access_count;
  std::string user_id;
  bool operator==(const Memory&) const = default;
};

// A piece of text cut from a memory or another source.
struct MemoryChunk {
  std::int64_t id = 0;
  std::optional<std::int64_t> memory_id;
  std::string text;
  std::optional<std::string> source;
  bool operator==(const MemoryChunk&) const = default;
};

// One full-text match: the memory's id and its rank (smaller is better).
struct MemorySearchHit {
  std::int64_t id = 0;
  double rank = 0.0;
  bool operator==(const MemorySearchHit&) const = default;
};

// Maps a row holding the memories columns, read by name.
QueryResult<Memory> memory_from_row(const Statement& row);

// All memories, most accessed first.
QueryResult<std::vector<Memory>> list_memories(const DbPool& pool, std::int64_t limit, std::int64_t offset);
// Memories whose namespace is LIKE prefix + "%" (the prefix is not escaped), most accessed first.
QueryResult<std::vector<Memory>> list_memories_in_namespace(const DbPool& pool, std::string_view prefix,
                                                            std::int64_t limit, std::int64_t offset);
QueryResult<std::optional<Memory>> get_memory(const DbPool& pool, std::int64_t id);
// The memories with these ids, in id order; ids without a row are left out. One read for a page of hits.
QueryResult<std::vector<Memory>> get_memories(const DbPool& pool, const std::vector<std::int64_t>& ids);
// The memory with that namespace and key, for any user.
QueryResult<std::optional<Memory>> get_memory_by_key(const DbPool& pool, std::string_view namespace_,
                                                     std::string_view key);
QueryResult<std::optional<Memory>> get_user_memory(const DbPool& pool, std::string_view namespace_,
                                                   std::string_view key, std::string_view user_id);
// The same on a connection the caller holds (inside its transaction).
QueryResult<std::optional<Memory>> get_user_memory_on(Connection& conn, std::string_view namespace_,
                                                      std::string_view key, std::string_view user_id);
// The first memory with that key in any namespace, for any user.
QueryResult<std::optional<Memory>> find_memory_by_key(const DbPool& pool, std::string_view key);
QueryResult<std::int64_t> count_memories(const DbPool& pool);
QueryResult<std::int64_t> count_memories_in_namespace(const DbPool& pool, std::string_view prefix);
QueryResult<std::optional<MemoryChunk>> get_memory_chunk(const DbPool& pool, std::int64_t chunk_id);

// The match expression for a free-text query: each white-space separated word reduced to its letters,
// digits, "-" and "_", empty words dropped, each quoted, joined with " OR ".
std::string build_fts_query(std::string_view text);
// The quoted words of build_fts_query, in order.
std::vector<std::string> fts_query_words(std::string_view text);

// A word in more rows than this is common: ranking it would read its whole posting list.
inline constexpr std::int64_t kCommonWordRows = 1000;

// The user's memories matching the query text, best first (bm25), at most limit. Common words are left
// out of the ranking while a rarer word remains; when every word is common, only the kCommonWordRows newest
// matching rows are ranked. Rows that match are always found. A query without a usable word is refused.
QueryResult<std::vector<MemorySearchHit>> search_memories_fts(const DbPool& pool, std::string_view query,
                                                              std::string_view user_id, std::int64_t limit);
// The same over the user's memory chunks (ids of memory_chunks).
QueryResult<std::vector<MemorySearchHit>> search_memory_chunks_fts(const DbPool& pool, std::string_view query,
                                                                   std::string_view user_id, std::int64_t limit);

// Inserts the memory, or on the same (namespace, key, user) updates value and updated_at and replaces tags
// and metadata only when given. Fails when the write left no row behind.
QueryResult<void> upsert_memory(const DbPool& pool, std::string_view namespace_, std::string_view key,
                                std::string_view value, const std::optional<std::string>& tags,
                                const std::optional<std::string>& metadata, std::string_view user_id);
// The same on a connection the caller holds (inside its transaction).
QueryResult<void> upsert_memory_on(Connection& conn, std::string_view namespace_, std::string_view key,
                                   std::string_view value, const std::optional<std::string>& tags,
                                   const std::optional<std::string>& metadata, std::string_view user_id);
// Counts an access of the user's memory; returns the rows changed (0 or 1).
QueryResult<std::int64_t> touch_memory(const DbPool& pool, std::string_view namespace_, std::string_view key,
                                       std::string_view user_id);
QueryResult<std::int64_t> delete_user_memory(const DbPool& pool, std::string_view namespace_, std::string_view key,
                                             std::string_view user_id);
// Deletes the key in every namespace and for every user; returns the rows deleted.
QueryResult<std::int64_t> delete_memory_by_key(const DbPool& pool, std::string_view key);
// Deletes the user's memories whose namespace is LIKE prefix + "%"; returns the rows deleted.
QueryResult<std::int64_t> delete_memories_in_namespace(const DbPool& pool, std::string_view prefix,
                                                       std::string_view user_id);

// Start-up check: rebuilds the full-text index when it is missing or fails FTS5's integrity check.
QueryResult<void> check_memories_fts(const DbPool& pool);
// Recreates the full-text index and its three triggers from the memories rows, all in one transaction:
// a failure ("rebuild_fts failed: ...") leaves the previous index and triggers as they were.
QueryResult<void> rebuild_memories_fts(const DbPool& pool);

}  // namespace vexo::db::queries
