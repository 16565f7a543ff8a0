#pragma once
// The web tool's "search" resource: the search services the user holds keys for, tried in a fixed order
// (Brave, Tavily, Google, SerpApi), then the keyless Brave result page.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "tools/tool.hpp"
#include "tools/web/web_client.hpp"

namespace vexo::tools::web_tool {

// The base addresses of the five endpoints (tests point them at local fakes).
struct SearchEndpoints {
  std::string brave_api = "https://api.search.brave.com";
  std::string tavily = "https://api.tavily.com";
  std::string google = "https://www.googleapis.com";
  std::string serpapi = "https://serpapi.com";
  std::string brave_page = "https://search.brave.com";
};

// The key a provider id has: the API key and the metadata text of its first usable profile.
struct SearchKey {
  std::string api_key;
  std::optional<std::string> metadata;
};

// Where the stored keys come from.
class SearchKeys {
 public:
  virtual ~SearchKeys() = default;
  // The first usable key of the provider id; nothing when it has none or it cannot be read.
  virtual std::optional<SearchKey> first_usable(std::string_view provider_id) const = 0;
};

// The keys of the stored provider profiles ("search-brave", ...); none without a pool.
class DbSearchKeys final : public SearchKeys {
 public:
  explicit DbSearchKeys(std::optional<db::DbPool> pool) : pool_(std::move(pool)) {}
  std::optional<SearchKey> first_usable(std::string_view provider_id) const override;

 private:
  std::optional<db::DbPool> pool_;
};

// One search for the input's "query": the first service with a key that answers with hits, else the page.
ToolResult search(const WebClient& client, const SearchKeys& keys, const SearchEndpoints& endpoints,
                  const nlohmann::json& input, std::stop_token stop);

}  // namespace vexo::tools::web_tool
