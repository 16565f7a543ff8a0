/*
 * Turns raw search answers into lists of SearchResult and prints such a list as numbered text. The
 * JSON hit arrays share one reader that is told which members hold the address and snippet, while
 * the HTML page is cut up by plain marker searches with no document tree. Hits that lack a needed
 * part are skipped without an error, so an empty list can mean either no hits or an unexpected
 * layout.
 */
#include "tools/web/search_results.hpp"

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "tools/web/page_text.hpp"

namespace vexo::tools::web_tool {

namespace {

// Anything but an array, null included, gives an empty list. The limit counts kept hits, so
// skipped elements do not use up places.
std::vector<SearchResult> parse_hits(const nlohmann::json& hits, const char* url_key, const char* snippet_key) {
  std::vector<SearchResult> results;
  if (!hits.is_array()) return results;
  for (const auto& hit : hits) {
    if (results.size() == kMaxSearchResults) break;
    if (!hit.is_object()) continue;
    const auto title = hit.find("title");
    const auto url = hit.find(url_key);
    if (title == hit.end() || !title->is_string() || url == hit.end() || !url->is_string()) continue;
    const auto snippet = hit.find(snippet_key);
    // A missing or non-string snippet becomes empty text and the hit is still kept.
    results.push_back({title->get<std::string>(), url->get<std::string>(),
                       snippet != hit.end() && snippet->is_string() ? snippet->get<std::string>() : std::string()});
  }
  return results;
}

// A piece of the page reduced to its text: tags gone, entities decoded, trimmed.
std::string clean(std::optional<std::string_view> fragment) {
  if (!fragment) return {};
  return std::string(common::text::trim(strip_html(*fragment)));
}

// The part of the block from its first marker up to the next marker or the block's end.
std::optional<std::string_view> section(std::string_view block, std::string_view marker) {
  // Without a second marker the inner find gives npos, and substr then takes everything to the
  // block's end.
  const auto start = block.find(marker);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = block.substr(start + marker.size());
  return rest.substr(0, rest.find(marker));
}

std::string link_of(std::string_view block, std::string_view display) {
  constexpr std::string_view kHref = "href=\"";
  if (const auto at = block.find(kHref); at != std::string_view::npos) {
    const std::string_view rest = block.substr(at + kHref.size());
    const auto end = rest.find('"');
    if (end != std::string_view::npos) {
      const std::string_view link = rest.substr(0, end);
      if (link.size() > 3 && link.starts_with("http")) return std::string(link);
    }
  }
  std::string path(display);
  common::text::replace_all(path, " \u203A ", "/");
  if (path.empty() || path.find(' ') != std::string::npos) return {};
  return "https://" + path;
}

}  // namespace

std::vector<SearchResult> parse_description_results(const nlohmann::json& hits) {
  return parse_hits(hits, "url", "description");
}
std::vector<SearchResult> parse_content_results(const nlohmann::json& hits) {
  return parse_hits(hits, "url", "content");
}
std::vector<SearchResult> parse_link_snippet_results(const nlohmann::json& hits) {
  return parse_hits(hits, "link", "snippet");
}

std::optional<std::string_view> text_after_tags(std::string_view fragment, std::string_view terminator) {
  const auto first = fragment.find('>');
  if (first == std::string_view::npos) return std::nullopt;
  // For the fragment "><b>Hi</b> (starting at the quote) and the terminator "<", the first ">"
  // closes the marker's own tag, the second closes <b>, and "Hi" is returned.
  const auto second = fragment.find('>', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view rest = fragment.substr(second + 1);
  const auto end = rest.find(terminator);
  if (end == std::string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

std::vector<SearchResult> parse_result_page(std::string_view html) {
  constexpr std::string_view kMarker = "snippet-url";
  std::vector<SearchResult> results;
  auto at = html.find(kMarker);
  while (at != std::string_view::npos && results.size() < kMaxSearchResults) {
    const std::size_t start = at + kMarker.size();
    // A block ends where the next marker begins, so a hit without a title cannot borrow the title
    // of the hit after it.
    const auto next = html.find(kMarker, start);
    const std::string_view block =
        html.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // Moves on before the block is read, so the loop advances even when this hit is dropped.
    at = next;

    const std::string display = clean(text_after_tags(block, "<"));
    const auto title_part = section(block, "search-snippet-title");
    const std::string title = title_part ? clean(text_after_tags(*title_part, "</div>")) : std::string();
    const auto snippet_part = section(block, "snippet-description");
    std::string snippet = snippet_part ? clean(text_after_tags(*snippet_part, "</div>")) : std::string();
    std::string url = link_of(block, display);
    if (!title.empty() && !url.empty()) results.push_back({title, std::move(url), std::move(snippet)});
  }
  return results;
}

std::string format_search_results(std::string_view query, const std::vector<SearchResult>& results) {
  std::string out = "Search results for: " + std::string(query) + "\n\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The separator goes before each hit but the first, so the text does not end in a blank line
    // after the last hit.
    if (i > 0) out += "\n\n";
    out += std::to_string(i + 1) + ". " + results[i].title + "\n   " + results[i].url + "\n   " + results[i].snippet;
  }
  return out;
}

}  // namespace vexo::tools::web_tool
