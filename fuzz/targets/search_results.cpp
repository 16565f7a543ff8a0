// Answers of the search services: a JSON body read by the three hit readers, and a result page read for its
// hit blocks.
#include "tools/web/search_results.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto body = nlohmann::json::parse(input, nullptr, false);
  if (!body.is_discarded()) {
    (void)vexo::tools::web_tool::parse_description_results(body);
    (void)vexo::tools::web_tool::parse_content_results(body);
    (void)vexo::tools::web_tool::parse_link_snippet_results(body);
  }
  const auto hits = vexo::tools::web_tool::parse_result_page(input);
  if (!hits.empty()) (void)vexo::tools::web_tool::format_search_results(input.substr(0, 16), hits);
  return 0;
}
