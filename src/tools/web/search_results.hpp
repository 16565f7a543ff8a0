#pragma once
// Reading search hits: the JSON hit arrays of the search services, the hits of the keyless result page, and
// the numbered list the model reads.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tools::web_tool {

inline constexpr std::size_t kMaxSearchResults = 10;

struct SearchResult {
  std::string title;
  std::string url;
  std::string snippet;  // may be empty
  bool operator==(const SearchResult&) const = default;
};

// Hits of a JSON array; an element counts when it is an object whose title and address members are
// strings; at most 10 are kept. The three differ in the member names of address and snippet.
std::vector<SearchResult> parse_description_results(const nlohmann::json& hits);   // url, description
std::vector<SearchResult> parse_content_results(const nlohmann::json& hits);       // url, content
std::vector<SearchResult> parse_link_snippet_results(const nlohmann::json& hits);  // link, snippet

// The text after the fragment's second ">" up to the first terminator after it; nothing when any is missing.
std::optional<std::string_view> text_after_tags(std::string_view fragment, std::string_view terminator);
// The hits of the keyless result page (at most 10): blocks that follow each "snippet-url" marker.
std::vector<SearchResult> parse_result_page(std::string_view html);

// "Search results for: <query>" and the numbered hits, each with its address and snippet indented.
std::string format_search_results(std::string_view query, const std::vector<SearchResult>& results);

}  // namespace vexo::tools::web_tool
