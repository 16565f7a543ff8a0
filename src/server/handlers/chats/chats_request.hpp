#pragma once
// The query records of the chat search and companion routes; the shared body reader and answers come along.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/handlers/common/request.hpp"

namespace vexo::server::handlers::chats {

// The query keys of the message search.
struct SearchQuery {
  std::string q;                       // empty when absent
  std::optional<std::string> chat_id;  // absent: the search looks in the chat whose id is empty
  std::int64_t limit = 50;
  std::int64_t offset = 0;
};
// Reads the form-encoded query; fails with the reason (a bad integer, "duplicate field `q`", ...).
std::expected<SearchQuery, std::string> parse_search_query(std::string_view raw_query);

// The companion route's one key `limit` (default 20); fails with the reason as above.
std::expected<std::int64_t, std::string> parse_companion_limit(std::string_view raw_query);

}  // namespace vexo::server::handlers::chats
