#pragma once
// Everything the local server decides about a request before and after its handler, in the order the
// layers meet it: Host check, CORS (answers OPTIONS), security headers, route matching, then for the API the
// no-cache headers and the route's guard (rate limit or bearer token); the WebSocket upgrades and the MCP
// endpoint also refuse foreign browser origins. The transport asks before(), runs
// the dispatched handler (or the web UI) and passes the response headers through after().
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/clock.hpp"
#include "server/http/cors.hpp"
#include "server/http/middleware/answer.hpp"
#include "server/http/middleware/auth.hpp"
#include "server/http/middleware/rate_limit.hpp"
#include "server/http/router.hpp"

namespace vexo::server {

// The first value of the named request header (names without regard to ASCII case); nothing when absent.
using HeaderLookup = std::function<std::optional<std::string_view>(std::string_view name)>;

struct RequestHead {
  std::string_view method;  // as sent
  std::string_view target;  // path and query as received
  HeaderLookup header;
  std::optional<std::string_view> peer_ip;  // when the transport knows the peer
  bool duplicate_host = false;              // more than one Host header arrived
};

struct GateSettings {
  std::string token_secret;          // the access-token signing secret
  std::uint16_t port = 27895;        // the bound port: Host check and the server's own origin
  bool development_origins = false;  // admit the UI development servers' origins
};

// Where a request that passed every check goes; claims are set for routes guarded by a bearer token.
struct Dispatch {
  std::variant<ApiMatch, OuterMatch, Fallback> route;
  std::optional<middleware::AuthClaims> claims;
};

// Either an answer given before any handler (with every header its layers add), or the route to run.
using Decision = std::variant<middleware::Answer, Dispatch>;

// The 403 text for a socket or MCP request sent by a page of a foreign origin.
inline constexpr std::string_view kForbiddenOrigin = "origin not allowed";

class RequestGate {
 public:
  // The clock must outlive the gate; the gate owns the one rate limiter of the sign-in routes.
  explicit RequestGate(GateSettings settings, const common::Clock& clock = common::SystemClock::instance());

  Decision before(const RequestHead& request) const;
  // Whether the route the request goes to reads a body (only the route is matched; no guard runs).
  bool reads_body(std::string_view method, std::string_view target) const;
  // Adds the headers of the layers around the dispatched route to its response (no-cache on the API,
  // security headers, CORS), replacing same-named headers set by the handler.
  void after(const RequestHead& request, const Dispatch& dispatch, middleware::HeaderList& response) const;

  const CorsPolicy& cors() const { return cors_; }

 private:
  middleware::Answer finish_early(const RequestHead& request, middleware::Answer answer, bool api) const;

  Router router_;
  CorsPolicy cors_;
  middleware::JwtSecret secret_;
  middleware::RateLimiter limiter_;
  std::uint16_t port_;
  const common::Clock* clock_;
};

}  // namespace vexo::server
