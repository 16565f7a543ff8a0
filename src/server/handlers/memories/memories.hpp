#pragma once
// The /memories handlers: list, search, statistics, read one (counted as an access), edit one, delete one.
// They work on the memories of every user; the owner is only reported.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::memory {

// Query limit (default 50), offset (0) and namespace (a prefix, LIKE wildcards live): {memories, total}.
middleware::Answer list_memories(const db::DbPool& pool, std::string_view raw_query);
// Query q (substring of namespace, key, value or tags; LIKE wildcards live), limit, offset: {memories}.
middleware::Answer search_memories(const db::DbPool& pool, std::string_view raw_query);
// {totalCount, layerCounts, namespaces}; never an error.
middleware::Answer memory_stats(const db::DbPool& pool);
// {memory}, then counts the access; 404 "not found" without a row.
middleware::Answer get_memory(const db::DbPool& pool, std::string_view id);
// Body {value?, tags? (array or string), metadata?}: what is given replaces, nothing clears: {memory or null}.
middleware::Answer update_memory(const db::DbPool& pool, std::string_view id, const RequestBody& body);
// {success: true}, also when there was no such row.
middleware::Answer delete_memory(const db::DbPool& pool, std::string_view id);

// The query of the list and search routes.
struct MemoryQuery {
  std::optional<std::string> text;  // "namespace" of the list, "q" of the search
  std::int64_t limit = 50;
  std::int64_t offset = 0;
};
// Reads limit and offset with the shared pagination reader and the one text key, each at most once; the
// refusal's text otherwise.
std::expected<MemoryQuery, std::string> memories_parse_query(std::string_view raw_query, std::string_view text_key);

// Registers the six handlers under their route names.
void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::memory
