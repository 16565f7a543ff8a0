/*
 * Walks the raw query pair by pair, fills the optional members and stops at the first repeated key
 * or unreadable number.
 */
#include "server/handlers/store/list_query.hpp"

#include "server/http/pagination.hpp"

namespace vexo::server::handlers::store {

std::expected<StoreListQuery, std::string> read_store_list_query(std::string_view raw_query) {
  StoreListQuery query;
  bool seen[5] = {};
  for (const auto& [key, pair, raw_value] : split_query(raw_query)) {
    static constexpr std::string_view kKeys[5] = {"q", "category", "page", "pageSize", "type"};
    // The position in kKeys also picks the slot in seen, so both arrays must keep the same length.
    std::size_t index = 0;
    while (index < 5 && kKeys[index] != key) ++index;
    if (index == 5) continue;
    // "page=1&page=2" fails at the second pair, before its value is decoded.
    if (seen[index]) return std::unexpected("duplicate field `" + key + "`");
    seen[index] = true;
    const std::string value = form_decode(raw_value);
    if (key == "page" || key == "pageSize") {
      auto number = parse_query_integer(value);
      if (!number) return std::unexpected(number.error());
      (key == "page" ? query.page : query.page_size) = *number;
    } else if (key == "q") {
      // "q=" sets an empty string, which differs from an absent q.
      query.q = value;
    } else if (key == "category") {
      query.category = value;
    } else {
      query.type = value;
    }
  }
  return query;
}

}  // namespace vexo::server::handlers::store
