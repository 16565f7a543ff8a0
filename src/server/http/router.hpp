#pragma once
// Route matching of the local server: outer routes, the API table nested under /api/v1, and the web UI
// fallback for every other path. Literal segments win over parameters; "{*name}" takes the rest of the path.
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/http/route_table.hpp"

namespace vexo::server {

// A request target split at the first "?" (the query without it; empty when there is none).
struct Target {
  std::string_view path;
  std::string_view query;
};
Target split_target(std::string_view target);

struct PathParam {
  std::string name;
  std::string value;  // percent-decoded
  bool operator==(const PathParam&) const = default;
};

// An API route matched; head means the GET route answers a HEAD request (same headers, no body).
struct ApiMatch {
  const ApiRoute* route;
  std::vector<PathParam> params;
  bool head;
};
// An outer route matched.
struct OuterMatch {
  const OuterRoute* route;
  bool head;
};
// The path exists but not with this method: 405 with this Allow value and an empty body. An API path's
// guard still runs first (a refused token is 401, a rate-limited request 429, before the 405).
struct MethodNotAllowed {
  std::string allow;  // e.g. "GET,HEAD,POST"
  bool api;
  Guard guard;  // the API path's guard; Guard::None for outer paths
};
// No route: the web UI answers.
struct Fallback {};
// A matched path whose parameter does not decode to UTF-8: 400 with a plain-text body.
struct BadPath {
  std::string message;
};

using Resolution = std::variant<ApiMatch, OuterMatch, MethodNotAllowed, Fallback, BadPath>;

// Status of the answer to a method not registered on a matched path (Allow header, empty body).
inline constexpr int kMethodNotAllowedStatus = 405;

class Router {
 public:
  // Builds the matcher over outer_routes() and api_routes() (nested under /api/v1).
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Resolves a request method (as sent, e.g. "GET") and its path (without the query).
  Resolution resolve(std::string_view method, std::string_view path) const;

 private:
  struct Trie;
  std::unique_ptr<Trie> outer_;
  std::unique_ptr<Trie> api_;
  // The parameter names of each API route, in path order (views into the static route table).
  std::vector<std::vector<std::string_view>> api_param_names_;
};

}  // namespace vexo::server
