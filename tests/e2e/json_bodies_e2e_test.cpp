// Every route of the running application whose handler reads a JSON body, listed from the route table, refuses
// a body of the wrong shape before its handler runs: a non-JSON content type (415), an empty object when the
// record has a required member, and a declared member of the wrong type (422). None of them may reach the
// handler and end in a 5xx.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/running_app.hpp"
#include "net/http_client.hpp"
#include "server/http/route_table.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

// The route's path with every parameter filled in.
std::string probe_path(std::string_view pattern) {
  std::string out;
  std::size_t at = 0;
  while (at < pattern.size()) {
    if (pattern[at] == '{') {
      const std::size_t close = pattern.find('}', at);
      out += "probe";
      at = close + 1;
      continue;
    }
    out += pattern[at++];
  }
  return out;
}

// A value of another JSON type than the member's.
Json wrong_value(server::JsonKind kind) { return kind == server::JsonKind::String ? Json(5) : Json("text"); }

struct Probe {
  std::string what;
  std::string content_type;
  std::string body;
  int status;
};

std::vector<Probe> probes_of(const server::JsonBody& body) {
  std::vector<Probe> out = {{"a non-JSON content type", "text/plain", "{}", 415}};
  if (body.form == server::BodyForm::AnyJson) return out;
  for (const auto& member : body.members) {
    if (member.required) {
      out.push_back({"an empty object", "application/json", "{}", 422});
      break;
    }
  }
  for (const auto& member : body.members) {
    if (member.kind == server::JsonKind::Any) continue;
    out.push_back({"`" + std::string(member.name) + "` of the wrong type", "application/json",
                   Json{{std::string(member.name), wrong_value(member.kind)}}.dump(), 422});
    break;
  }
  return out;
}

TEST(JsonBodiesE2e, EveryJsonBodyRouteRefusesABodyOfTheWrongShapeBeforeItsHandler) {
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << app.output_tail();
  const std::string token = app.access_token("user-bodies");
  // The sign-in routes share one limiter of 10 requests a minute: a fresh process starts a fresh budget.
  int limited_sent = 0;
  for (const auto& route : server::api_routes()) {
    if (route.body == nullptr) continue;
    const bool rate_limited =
        route.guard == server::Guard::RateLimit || route.guard == server::Guard::RateLimitOptionalBearer;
    for (const auto& probe : probes_of(*route.body)) {
      if (rate_limited && ++limited_sent > 9) {
        ASSERT_TRUE(app.restart()) << app.error() << app.output_tail();
        limited_sent = 1;
      }
      net::HttpRequest request;
      request.method = std::string(server::method_name(route.method));
      request.url = "http://127.0.0.1:" + std::to_string(app.port()) + "/api/v1" + probe_path(route.path);
      request.headers = {{"Host", "127.0.0.1:" + std::to_string(app.port())},
                         {"Authorization", "Bearer " + token},
                         {"Content-Type", probe.content_type}};
      request.body = probe.body;
      const auto answer = net::fetch(request);
      ASSERT_TRUE(answer.has_value()) << request.method << " " << route.path;
      EXPECT_EQ(answer->head.status, probe.status)
          << request.method << " " << route.path << " with " << probe.what << ": " << answer->body;
    }
  }
}

}  // namespace
}  // namespace vexo::test::e2e
