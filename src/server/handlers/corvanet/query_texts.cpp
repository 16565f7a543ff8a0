/*
 * Picks the wanted parameters out of a raw query string, decoding values only after their key has
 * passed the name and duplicate checks.
 */
#include "server/handlers/corvanet/query_texts.hpp"

#include <algorithm>

#include "server/http/pagination.hpp"

namespace vexo::server::handlers::corvanet {

std::expected<std::map<std::string, std::string, std::less<>>, std::string> read_query_texts(
    std::string_view raw_query, const std::vector<std::string_view>& names) {
  std::map<std::string, std::string, std::less<>> out;
  for (auto& [key, pair, raw_value] : split_query(raw_query)) {
    if (std::ranges::find(names, key) == names.end()) continue;
    // Even an equal repeat is refused: state=a&state=a fails rather than picking one.
    if (out.contains(key)) return std::unexpected("duplicate field `" + key + "`");
    out.emplace(std::move(key), form_decode(raw_value));
  }
  return out;
}

}  // namespace vexo::server::handlers::corvanet
