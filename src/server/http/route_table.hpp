#pragma once
// The local server's routes as data: the API table (paths relative to /api/v1) with each route's group,
// its guard and the subsystem whose handler serves it, and the outer routes beside the API.
#include <optional>
#include <span>
#include <string_view>

#include "server/http/json_body.hpp"

namespace vexo::server {

enum class Method { Get, Head, Post, Put, Delete, Patch, Options };

// The method named exactly (upper case) by the request line; nothing for any other method.
std::optional<Method> parse_method(std::string_view text);
std::string_view method_name(Method method);
// Whether a route of this method has a handler that reads a request body: POST, PUT and PATCH routes do; GET,
// HEAD, DELETE and OPTIONS routes never do, so their bodies are discarded unread whatever their size.
bool route_reads_body(Method method);

// Which handlers a route belongs to: the public sign-in routes, the routes whose handlers act for the
// signed-in user (they read AuthClaims), and all others.
enum class RouteGroup { Public, User, Other };

// What a request passes before its handler: the sign-in rate limit; the rate limit with an optional bearer
// token (account creation: a token that is sent must verify, and its handler allows the call without one
// only during first run); a valid bearer token; or nothing (the integration OAuth callback, a browser
// redirect that its handler checks by its state value, and the sign-in page's configuration, needed before
// anyone holds a token).
enum class Guard { RateLimit, RateLimitOptionalBearer, Bearer, None };

// The subsystem whose handler serves a route.
enum class Subsystem { Account, Chat, AgentSettings, Skills, Integrations, Cloud, RolesWorkflows, Store, Dependencies };

struct ApiRoute {
  Method method;
  std::string_view path;  // relative to /api/v1; "{name}" one segment, "{*name}" the rest of the path
  RouteGroup group;
  Guard guard;
  Subsystem subsystem;
  std::string_view handler;  // the serving handler's qualified name, e.g. "handlers::auth::login"
  // The JSON body its handler reads, checked before the handler runs; none for a route that reads no body or
  // reads its raw bytes itself.
  const JsonBody* body = nullptr;
};

// Every API route, 181 method-path pairs.
std::span<const ApiRoute> api_routes();

// The prefix under which the API table is nested.
inline constexpr std::string_view kApiPrefix = "/api/v1";

// A route beside the API: health and server information, the MCP endpoint, the cloud sign-in callback and
// the two WebSocket upgrades.
struct OuterRoute {
  Method method;
  std::string_view path;
  std::string_view handler;
  bool websocket;  // an upgrade: never compressed
};

std::span<const OuterRoute> outer_routes();

}  // namespace vexo::server
