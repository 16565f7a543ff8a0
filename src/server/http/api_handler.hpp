#pragma once
// What an API route's handler receives and how handlers are found: the pipeline matches a route, runs its
// guards, and then calls the handler registered under the route's handler name. Handler folders register
// themselves into the table that the executable hands to the server, so the server needs no handler code.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/app_state.hpp"
#include "server/http/middleware/answer.hpp"
#include "server/http/middleware/auth.hpp"
#include "server/http/router.hpp"

namespace vexo::server {

// One API request after routing and its guards.
struct ApiCall {
  const AppState& state;
  const std::vector<PathParam>& params;
  std::string_view raw_query;                    // after '?', not decoded
  std::optional<std::string_view> content_type;  // the Content-Type header, when sent
  std::string_view body;
  const std::optional<middleware::AuthClaims>& claims;  // the verified caller of a bearer-guarded route
  // The first value of a request header (names without regard to case); empty for calls made without one.
  std::function<std::optional<std::string_view>(std::string_view name)> header = {};

  // The decoded value of a path parameter ("" when the route has none of that name).
  std::string_view param(std::string_view name) const;
};

using ApiHandler = std::function<middleware::Answer(const ApiCall&)>;
// Handlers by the route table's handler name (e.g. "chats::list_chats"); an outer route (e.g. the MCP
// endpoint) is served by the handler registered under its name too.
using ApiHandlers = std::map<std::string, ApiHandler, std::less<>>;

}  // namespace vexo::server
