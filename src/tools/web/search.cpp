/*
 * Runs a web search through providers for which a key is stored, and falls back to a public result
 * page that needs none. search walks providers() in order and returns the first non-empty list of
 * hits, formatted as text. The provider functions share one shape: build a WebRequest, let
 * call_json send and decode it, and let hits_at find the array to parse. Their failures travel as
 * text inside Hits and end in the log; an error reaches the caller only for a missing query or
 * from result_page.
 */
#include "tools/web/search.hpp"

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/log.hpp"
#include "common/web_text.hpp"
#include "db/queries/provider_profiles.hpp"
#include "net/http_status.hpp"
#include "tools/web/search_results.hpp"

namespace vexo::tools::web_tool {

namespace {

constexpr std::string_view kTarget = "vexo_tools::web_tool";

using Hits = std::expected<std::vector<SearchResult>, std::string>;

// The id is the name under which SearchKeys is asked for a key. It is a view, so the text behind
// it must outlive the entry; the string literals in providers() do.
struct Provider {
  std::string_view id;
  std::function<Hits(const WebClient&, const SearchKey&, const SearchEndpoints&, const std::string&, std::stop_token)>
      request;
};

// The hits at a path of members (objects, then an array), read by the parser; none when a step is missing.
Hits hits_at(const nlohmann::json& body, std::initializer_list<const char*> path,
             std::vector<SearchResult> (*parser)(const nlohmann::json&)) {
  // Walks down one member per step: for {"web", "results"} the node ends at
  // body["web"]["results"]. A missing member or a wrong type gives an empty list and not an error,
  // so search moves on without a warning.
  const nlohmann::json* node = &body;
  for (const char* key : path) {
    if (!node->is_object()) return std::vector<SearchResult>{};
    const auto found = node->find(key);
    if (found == node->end()) return std::vector<SearchResult>{};
    node = &*found;
  }
  if (!node->is_array()) return std::vector<SearchResult>{};
  return parser(*node);
}

// Sends the request and reads its JSON answer; failures as the provider's error text (never the URL).
std::expected<nlohmann::json, std::string> call_json(const WebClient& client, WebRequest request,
                                                     std::string_view status_prefix, std::stop_token stop) {
  auto response = client.send(std::move(request), std::move(stop));
  if (!response) return std::unexpected(response.error().message);
  if (response->status < 200 || response->status > 299) {
    // search logs this text, and some provider URLs contain the API key, so a message built here
    // must leave the URL out.
    return std::unexpected(std::string(status_prefix) + net::status_text(response->status));
  }
  // The last argument turns exceptions off; a body that is not JSON comes back as a discarded
  // value, tested next.
  auto body = nlohmann::json::parse(response->text(), nullptr, false);
  if (body.is_discarded()) return std::unexpected(std::string("error decoding response body: not valid JSON"));
  return body;
}

Hits brave(const WebClient& client, const SearchKey& key, const SearchEndpoints& endpoints, const std::string& query,
           std::stop_token stop) {
  WebRequest request;
  // Encoding keeps a character such as "&" or "#" in the query from ending the q parameter early.
  request.url = endpoints.brave_api + "/res/v1/web/search?q=" + common::percent_encode(query) + "&count=10";
  request.headers = {{"X-Subscription-Token", key.api_key}, {"Accept", "application/json"}};
  auto body = call_json(client, std::move(request), "Brave API returned status ", std::move(stop));
  if (!body) return std::unexpected(body.error());
  return hits_at(*body, {"web", "results"}, parse_description_results);
}

Hits tavily(const WebClient& client, const SearchKey& key, const SearchEndpoints& endpoints, const std::string& query,
            std::stop_token stop) {
  nlohmann::ordered_json payload;
  // This provider takes its key in the JSON body, so the body must be kept out of logs and error
  // texts.
  payload["api_key"] = key.api_key;
  payload["max_results"] = 10;
  payload["query"] = query;
  WebRequest request;
  request.method = "POST";
  request.url = endpoints.tavily + "/search";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = payload.dump();
  auto body = call_json(client, std::move(request), "Tavily API returned status ", std::move(stop));
  if (!body) return std::unexpected(body.error());
  return hits_at(*body, {"results"}, parse_content_results);
}

Hits google(const WebClient& client, const SearchKey& key, const SearchEndpoints& endpoints, const std::string& query,
            std::stop_token stop) {
  // With exceptions off, metadata that is not JSON gives a discarded value, which is not an
  // object. Malformed metadata, a value of another type and a missing or non-string "cx" therefore
  // all end in the same error, before any request is sent.
  const auto metadata = nlohmann::json::parse(key.metadata.value_or(""), nullptr, false);
  const auto cx = metadata.is_object() ? metadata.find("cx") : metadata.end();
  if (!metadata.is_object() || cx == metadata.end() || !cx->is_string()) {
    return std::unexpected(std::string("Google CSE requires 'cx' in metadata"));
  }
  WebRequest request;
  request.url = endpoints.google + "/customsearch/v1?key=" + key.api_key + "&cx=" + cx->get<std::string>() +
                "&q=" + common::percent_encode(query);
  auto body = call_json(client, std::move(request), "Google CSE API returned status ", std::move(stop));
  if (!body) return std::unexpected(body.error());
  return hits_at(*body, {"items"}, parse_link_snippet_results);
}

Hits serpapi(const WebClient& client, const SearchKey& key, const SearchEndpoints& endpoints, const std::string& query,
             std::stop_token stop) {
  WebRequest request;
  request.url =
      endpoints.serpapi + "/search.json?api_key=" + key.api_key + "&q=" + common::percent_encode(query) + "&num=10";
  auto body = call_json(client, std::move(request), "SerpAPI returned status ", std::move(stop));
  if (!body) return std::unexpected(body.error());
  return hits_at(*body, {"organic_results"}, parse_link_snippet_results);
}

const std::vector<Provider>& providers() {
  // The order of the entries is the order in which search tries them. The list is built once, on
  // the first call, and C++ makes that initialization thread-safe, so concurrent searches can
  // share it.
  static const std::vector<Provider> kProviders{
      {"search-brave", brave}, {"search-tavily", tavily}, {"search-google", google}, {"search-serpapi", serpapi}};
  return kProviders;
}

ToolResult result_page(const WebClient& client, const SearchEndpoints& endpoints, const std::string& query,
                       std::stop_token stop) {
  WebRequest request;
  request.url = endpoints.brave_page + "/search?q=" + common::percent_encode(query);
  auto response = client.send(std::move(request), std::move(stop));
  if (!response) {
    // Refused and Request errors share the second wording; only a failure while reading the body
    // gets the first.
    const bool body_failed = response.error().kind == WebError::Kind::Body;
    return ToolResult::error((body_failed ? "Failed to read search response: " : "Search request failed: ") +
                             response.error().message);
  }
  const auto hits = parse_result_page(response->text());
  // Finding nothing is an ok result with a short sentence, not an error.
  if (hits.empty()) return ToolResult::ok("No results found for: " + query);
  return ToolResult::ok(format_search_results(query, hits));
}

}  // namespace

std::optional<SearchKey> DbSearchKeys::first_usable(std::string_view provider_id) const {
  // No pool, a failed query and a provider without active profiles all look the same to search:
  // there is no key, and the provider is skipped.
  if (!pool_) return std::nullopt;
  auto profiles = db::queries::active_auth_profiles(*pool_, provider_id);
  if (!profiles || profiles->empty()) return std::nullopt;
  // Only the first profile counts, in the order the query returns them; the others are not tried
  // when its request fails.
  return SearchKey{profiles->front().api_key, profiles->front().metadata};
}

ToolResult search(const WebClient& client, const SearchKeys& keys, const SearchEndpoints& endpoints,
                  const nlohmann::json& input, std::stop_token stop) {
  const auto query_member = input.is_object() ? input.find("query") : input.end();
  if (!input.is_object() || query_member == input.end() || !query_member->is_string()) {
    return ToolResult::error("query is required for search");
  }
  const std::string query = query_member->get<std::string>();
  for (const auto& provider : providers()) {
    // Keys are looked up one provider at a time, so nothing is read for later providers once hits
    // are found.
    const auto key = keys.first_usable(provider.id);
    if (!key) continue;
    // stop is copied here, not moved, because later providers and result_page still need it.
    auto hits = provider.request(client, *key, endpoints, query, stop);
    if (!hits) {
      VLOG_WARN(kTarget, "BYOK search failed, trying next", {{"provider", provider.id}, {"error", hits.error()}});
      continue;
    }
    // An empty list leads to the next provider just as a failure does, but without a warning. If
    // the first provider has no key, the second fails and the third finds 3 hits, those 3 are
    // returned and the fourth is never contacted.
    if (!hits->empty()) return ToolResult::ok(format_search_results(query, *hits));
  }
  // Reached when no provider had a key or none of them brought hits. This is the last use of stop,
  // so it can be moved.
  return result_page(client, endpoints, query, std::move(stop));
}

}  // namespace vexo::tools::web_tool
