#pragma once
// The query string of the store's list, catalogue and review routes, read strictly: page and pageSize must be
// whole signed 64-bit numbers and no key may repeat. Which members a route forwards is the route's business.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::server::handlers::store {

struct StoreListQuery {
  std::optional<std::string> q;
  std::optional<std::string> category;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;  // "pageSize"
  std::optional<std::string> type;
  bool operator==(const StoreListQuery&) const = default;
};

// Form decoding ("+" a space, %XX a byte); other keys are ignored. The error is the reason for the 400 answer
// "Failed to deserialize query string: <reason>" ("invalid digit found in string", "duplicate field `type`").
std::expected<StoreListQuery, std::string> read_store_list_query(std::string_view raw_query);

}  // namespace vexo::server::handlers::store
