/*
 * Resolves a table of method and path pairs through one Router and compares each outcome as text.
 * A resolution is a variant, so describe() flattens it into a single line, and one string
 * comparison then covers the handler, the parameters, the HEAD flag, the Allow list and the guard.
 * A second test checks how a raw request target is divided into the path, which is the part the
 * router resolves, and the query.
 */
#include "server/http/router.hpp"

#include <gtest/gtest.h>

namespace vexo::server {
namespace {

// What a resolution is, in one comparable line: "api <handler> [name=value ...]", "head api <handler>",
// "outer <handler>", "405 <allow> <guard>", "fallback" or "400".
std::string describe(const Resolution& resolution) {
  // A variant holds one alternative at a time, so the order of these probes does not affect the
  // result. The head flag becomes a prefix: HEAD /api/v1/chats reaches the GET route and prints as
  // "head api chats::list_chats".
  if (const auto* api = std::get_if<ApiMatch>(&resolution)) {
    std::string out = std::string(api->head ? "head " : "") + "api " + std::string(api->route->handler);
    // Parameters are printed in the order the router stored them, so the expected text pins that
    // order too: /chats/c1/tool-output/t9 must give chat_id before tool_call_id.
    for (const auto& p : api->params) out += " " + p.name + "=" + p.value;
    return out;
  }
  if (const auto* outer = std::get_if<OuterMatch>(&resolution)) {
    return std::string(outer->head ? "head " : "") + "outer " + std::string(outer->route->handler);
  }
  if (const auto* bad = std::get_if<MethodNotAllowed>(&resolution)) {
    // The last branch takes whatever the three tests above it did not match. A Guard value added
    // later would print as "none" until it gets a branch of its own.
    const char* guard = bad->guard == Guard::Bearer                    ? "bearer"
                        : bad->guard == Guard::RateLimit               ? "limit"
                        : bad->guard == Guard::RateLimitOptionalBearer ? "limit, bearer optional"
                                                                       : "none";
    // The Allow list is copied as it stands, so the order of its methods and the lack of spaces
    // after the commas are part of what the cases check.
    return "405 " + bad->allow + " " + (bad->api ? "api " : "outer ") + guard;
  }
  // Neither remaining outcome prints any data. Whatever is not a BadPath by this point is reported
  // as the fallback.
  if (std::holds_alternative<BadPath>(resolution)) return "400";
  return "fallback";
}

TEST(RouterTest, ResolvesMethodAndPathAsTheLayersExpect) {
  struct Case {
    const char* method;
    const char* path;
    const char* expected;
  };
  // Two rows need decoding to follow. In /chats/%ff the escape is well formed but yields the byte
  // 0xFF, which cannot occur in UTF-8, and the answer is 400. In /chats/100% no hex digits follow
  // the percent sign, so it stays literal and the id is "100%".
  const Case cases[] = {
      // Literal segments win over parameters at the same position.
      {"GET", "/api/v1/roles/active", "api server::handlers::roles::list_active"},
      {"GET", "/api/v1/roles/event-sources", "api server::handlers::roles::event_sources"},
      {"GET", "/api/v1/roles/r1", "api server::handlers::roles::get id=r1"},
      {"PUT", "/api/v1/models/cli/claude", "api handlers::provider::update_cli_provider cliId=claude"},
      {"PUT", "/api/v1/models/openai/gpt", "api handlers::provider::update_model provider=openai modelId=gpt"},
      {"PUT", "/api/v1/models/config", "api handlers::provider::update_models_config"},
      {"GET", "/api/v1/chats/days", "api chats::list_days"},
      {"GET", "/api/v1/chats/c1", "api chats::get_chat id=c1"},
      {"GET", "/api/v1/chats/c1/tool-output/t9", "api chats::tool_output chat_id=c1 tool_call_id=t9"},
      {"POST", "/api/v1/chats/messages/m1/edit", "api chats::edit_message id=m1"},
      {"GET", "/api/v1/memories/stats", "api handlers::memory::memory_stats"},
      {"GET", "/api/v1/integrations/registry", "api handlers::integrations::mcp_registry"},
      {"GET", "/api/v1/mcp/servers", "api handlers::integrations::mcp_registry"},
      {"GET", "/api/v1/integrations/oauth/callback", "api handlers::integrations::oauth_callback"},
      {"GET", "/api/v1/store/products/top", "api server::handlers::store::list_top_skills"},
      {"PUT", "/api/v1/notifications/read-all", "api handlers::notification::mark_all_read"},
      {"PUT", "/api/v1/notifications/n1/read", "api handlers::notification::mark_read id=n1"},
      // Once a path matched, only its own methods count.
      {"DELETE", "/api/v1/notifications/read-all", "405 PUT api bearer"},
      {"GET", "/api/v1/models/cli/claude", "405 PUT api bearer"},
      {"DELETE", "/api/v1/chats/days", "405 GET,HEAD api bearer"},
      // A literal branch that leads nowhere gives way to the parameter.
      {"GET", "/api/v1/roles/active/workflows", "api server::handlers::roles::list_bindings id=active"},
      // HEAD is answered by the GET route; the Allow list names it.
      {"HEAD", "/api/v1/chats", "head api chats::list_chats"},
      {"PATCH", "/api/v1/chats", "405 GET,HEAD,POST api bearer"},
      {"HEAD", "/api/v1/auth/login", "405 POST api limit"},
      {"GET", "/api/v1/auth/login", "405 POST api limit"},
      {"PATCH", "/api/v1/user/me", "405 GET,HEAD,PUT,DELETE api bearer"},
      {"GET", "/api/v1/store/products/p1/reviews", "api server::handlers::store::get_product_reviews id=p1"},
      {"POST", "/api/v1/store/products/p1/reviews", "api server::handlers::store::submit_review id=p1"},
      {"PROPFIND", "/api/v1/chats", "405 GET,HEAD,POST api bearer"},
      // The tail parameter takes the rest, slashes included; parameters are percent-decoded.
      {"GET", "/api/v1/files/a/b/c.txt", "api handlers::files::serve_file path=a/b/c.txt"},
      {"GET", "/api/v1/files/My%20Docs/r%C3%A9sum%C3%A9.pdf",
       "api handlers::files::serve_file path=My Docs/résumé.pdf"},
      {"GET", "/api/v1/chats/100%", "api chats::get_chat id=100%"},
      {"GET", "/api/v1/chats/%ff", "400"},
      {"GET", "/api/v1/files/", "fallback"},
      {"POST", "/api/v1/files/browse", "api handlers::files::browse"},
      // Unmatched paths, also under the API prefix, go to the web UI.
      {"GET", "/api/v1/chats/", "fallback"},
      {"GET", "/api/v1/does-not-exist", "fallback"},
      {"GET", "/api/v1", "fallback"},
      {"GET", "/api/v1/", "fallback"},
      {"GET", "/api/v1x/chats", "fallback"},
      {"GET", "/api/v1/health", "fallback"},
      {"GET", "/chats", "fallback"},
      {"DELETE", "/", "fallback"},
      {"GET", "", "fallback"},
      // Outer routes.
      {"GET", "/health", "outer server::health"},
      {"HEAD", "/health", "head outer server::health"},
      {"POST", "/health", "405 GET,HEAD outer none"},
      {"GET", "/server.json", "outer server::server_json"},
      {"POST", "/agent/mcp", "outer handlers::mcp_server::handle_mcp"},
      {"GET", "/agent/mcp", "405 POST outer none"},
      {"GET", "/auth/corvanet/callback", "outer server::handlers::corvanet::oauth_callback"},
      {"GET", "/ws", "outer ws::client_ws_upgrade"},
      {"GET", "/ws/extension", "outer ws::extension_ws_upgrade"},
      {"GET", "/ws/other", "fallback"},
  };
  // One router answers the whole table, so a resolution must not depend on the requests resolved
  // before it.
  const Router router;
  for (const auto& c : cases) {
    // The rows share one expectation, so without this trace a failure would not say which method
    // and path it came from.
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(describe(router.resolve(c.method, c.path)), c.expected);
  }
}

// Only the first question mark divides the target and it belongs to neither part. The second one,
// in q=a?b, stays in the query as ordinary text.
TEST(RouterTest, SplitsTheTargetAtTheFirstQuestionMark) {
  const auto target = split_target("/api/v1/chats?offset=0&q=a?b");
  EXPECT_EQ(target.path, "/api/v1/chats");
  EXPECT_EQ(target.query, "offset=0&q=a?b");
  // A target without a question mark is not an error: the query is simply empty.
  EXPECT_EQ(split_target("/health").query, "");
}

}  // namespace
}  // namespace vexo::server
