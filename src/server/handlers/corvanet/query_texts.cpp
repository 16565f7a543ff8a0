#include "server/handlers/corvanet/query_texts.hpp"

#include <algorithm>

#include "server/pagination.hpp"

namespace vexo::server::handlers::corvanet {

std::expected<std::map<std::string, std::string, std::less<>>, std::string> read_query_texts(
    std::string_view raw_query, const std::vector<std::string_view>& names) {
  std::map<std::string, std::string, std::less<>> out;
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    const std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    if (std::ranges::find(names, key) == names.end()) continue;
    if (out.contains(key)) return std::unexpected("duplicate field `" + key + "`");
    out.emplace(std::move(key), eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
  }
  return out;
}

}  // namespace vexo::server::handlers::corvanet
