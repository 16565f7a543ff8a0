/*
 * Takes a request through its checks before a handler runs and adds the surrounding headers to the
 * response afterwards. before() checks the host, answers OPTIONS, resolves the route, applies the
 * route's guard and then the origin rule; it returns a finished answer or a Dispatch. For a
 * Dispatch, the caller runs the handler and then calls after() with the same request and Dispatch.
 * Answers made early get their headers inside before().
 */
#include "server/http/request_gate.hpp"

#include "server/http/middleware/headers.hpp"
#include "server/http/middleware/host_check.hpp"

namespace vexo::server {

namespace {

// Routes that a page of any site could reach with our answer mattering: browsers apply no CORS to
// WebSocket upgrades, and the MCP endpoint takes requests without a token (a cross-site form post needs no
// preflight). Only our own pages, a browser extension on its socket, and programs that send no Origin pass.
bool gate_needs_origin_check(const Dispatch& dispatch) {
  if (const auto* outer = std::get_if<OuterMatch>(&dispatch.route)) {
    return outer->route->websocket || outer->route->path == "/agent/mcp";
  }
  // Compared as text with the path in the API route table, so renaming that route there means
  // changing it here too.
  if (const auto* api = std::get_if<ApiMatch>(&dispatch.route)) return api->route->path == "/agent/ws";
  return false;
}

bool gate_is_extension_socket(const Dispatch& dispatch) {
  const auto* outer = std::get_if<OuterMatch>(&dispatch.route);
  return outer && outer->route->path == "/ws/extension";
}

bool gate_origin_allowed(const CorsPolicy& cors, const Dispatch& dispatch, std::optional<std::string_view> origin) {
  if (!gate_needs_origin_check(dispatch) || !origin || cors.origin_allowed(*origin)) return true;
  // The extension schemes are admitted on this one socket; on the other checked routes they count
  // as foreign unless the CORS policy allows them.
  return gate_is_extension_socket(dispatch) &&
         (origin->starts_with("chrome-extension://") || origin->starts_with("moz-extension://"));
}

}  // namespace

// The limiter keeps its default window and count and shares the clock with the token check, so a
// test clock drives both.
RequestGate::RequestGate(GateSettings settings, const common::Clock& clock)
    : cors_(CorsOptions{settings.port, settings.development_origins}),
      secret_{std::move(settings.token_secret)},
      limiter_(clock),
      port_(settings.port),
      clock_(&clock) {}

// Adds the same layers as after(), but takes the API flag from the caller, because an answer made
// here may have no Dispatch to tell it from.
middleware::Answer RequestGate::finish_early(const RequestHead& request, middleware::Answer answer, bool api) const {
  if (api) middleware::no_cache_headers(answer.headers);
  middleware::security_headers(answer.headers);
  cors_.apply(answer.headers, request.header("origin"));
  return answer;
}

Decision RequestGate::before(const RequestHead& request) const {
  // A page served under another name that resolves to loopback (DNS rebinding) is refused outright.
  if (auto refused = middleware::check_host(request.header("host"), request.duplicate_host, request.target, port_)) {
    // A refused host gets the security headers but no CORS headers, so this path does not go
    // through finish_early.
    middleware::security_headers(refused->headers);
    return std::move(*refused);
  }
  // Answered before the route is resolved, so a preflight needs no token and uses up no rate
  // limit, whatever path it names.
  if (request.method == "OPTIONS") return cors_.preflight(request.header("origin"));

  const std::string routed = middleware::routed_target(request.target);
  const auto target = split_target(routed);
  const Resolution resolution = router_.resolve(request.method, target.path);

  if (const auto* bad = std::get_if<BadPath>(&resolution)) {
    return finish_early(request, middleware::Answer{400, "text/plain; charset=utf-8", {}, bad->message}, false);
  }
  if (std::holds_alternative<Fallback>(resolution)) return Dispatch{Fallback{}, std::nullopt};
  if (const auto* outer = std::get_if<OuterMatch>(&resolution)) {
    Dispatch dispatch{*outer, std::nullopt};
    if (!gate_origin_allowed(cors_, dispatch, request.header("origin"))) {
      return finish_early(request, middleware::json_error(403, kForbiddenOrigin), false);
    }
    return dispatch;
  }

  const auto* not_allowed = std::get_if<MethodNotAllowed>(&resolution);
  const auto* api = std::get_if<ApiMatch>(&resolution);
  // The returns above have dealt with the other outcomes, so when api is null not_allowed must be
  // set; it is read here without a test. A new alternative in Resolution needs its own branch
  // before this point.
  const Guard guard = api ? api->route->guard : not_allowed->guard;
  const bool on_api = api || not_allowed->api;

  std::optional<middleware::AuthClaims> claims;
  const auto authorization = request.header("authorization");
  if (on_api && (guard == Guard::RateLimit || guard == Guard::RateLimitOptionalBearer)) {
    // Counted before the token is looked at, so requests with a bad token use up the budget as
    // well.
    if (auto refused = limiter_.rate_limit(request.peer_ip)) return finish_early(request, std::move(*refused), true);
  }
  // A token sent to a route where it is optional must still verify: a forged one is never ignored.
  if (on_api && guard == Guard::RateLimitOptionalBearer && authorization) {
    auto verified = middleware::require_auth(authorization, secret_, *clock_);
    if (!verified) return finish_early(request, std::move(verified.error()), true);
    claims = std::move(*verified);
  } else if (on_api && guard == Guard::Bearer) {
    // An absent header is refused here too, whereas the optional case above skips the check and
    // leaves the claims empty.
    auto verified = middleware::require_auth(authorization, secret_, *clock_);
    if (!verified) return finish_early(request, std::move(verified.error()), true);
    claims = std::move(*verified);
  }

  // Comes after the guard, so on a route guarded by a bearer token a caller without one gets 401
  // and does not learn the allowed methods.
  if (not_allowed) {
    middleware::Answer answer{kMethodNotAllowedStatus, {}, {{"allow", not_allowed->allow}}, {}};
    return finish_early(request, std::move(answer), on_api);
  }
  Dispatch dispatch{*api, std::move(claims)};
  if (!gate_origin_allowed(cors_, dispatch, request.header("origin"))) {
    return finish_early(request, middleware::json_error(403, kForbiddenOrigin), true);
  }
  return dispatch;
}

// Goes by the method of the matched route, not by the method text of the request. A bad path, a
// method that is not allowed and the web UI fallback all give false.
bool RequestGate::reads_body(std::string_view method, std::string_view target) const {
  const std::string routed = middleware::routed_target(target);
  const Resolution resolution = router_.resolve(method, split_target(routed).path);
  if (const auto* api = std::get_if<ApiMatch>(&resolution)) return route_reads_body(api->route->method);
  if (const auto* outer = std::get_if<OuterMatch>(&resolution)) return route_reads_body(outer->route->method);
  return false;
}

void RequestGate::after(const RequestHead& request, const Dispatch& dispatch, middleware::HeaderList& response) const {
  if (std::holds_alternative<ApiMatch>(dispatch.route)) middleware::no_cache_headers(response);
  middleware::security_headers(response);
  cors_.apply(response, request.header("origin"));
}

}  // namespace vexo::server
