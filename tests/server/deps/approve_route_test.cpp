// POST /deps/approve through the request gate and the registered handler, the way the server runs it.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "auth/jwt.hpp"
#include "server/app_state.hpp"
#include "server/deps/approve.hpp"
#include "server/http/request_gate.hpp"
#include "support/migrated_db.hpp"
#include "support/temp_dir.hpp"

namespace vexo::server::deps {
namespace {

// The gate, the configuration and the token signer share this secret; a token signed with another
// one would not pass the gate's check.
const std::string kSecret(48, 's');

class ApproveRouteTest : public ::testing::Test {
 protected:
  // The clock is set once to the real time, so tokens are issued and checked against the same
  // source. gate_ takes clock_, so clock_ must stay declared before it. The hub goes into the
  // state before any request, which lets a test subscribe to the one the handler publishes on.
  ApproveRouteTest() : clock_(static_cast<std::int64_t>(std::time(nullptr))), gate_({kSecret, 27895, false}, clock_) {
    config::Config config = config::Config::defaults();
    config.auth.access_secret = kSecret;
    state_ = std::make_shared<AppState>(std::move(config), db_.pool());
    state_->hub = hub_;
    add_routes(handlers_);
  }

  // Issued at the fixture clock's time with an hour to run; value() throws if signing fails.
  std::string token() const {
    const std::int64_t now = clock_.now_unix_seconds();
    return auth::sign_token({"a@example.com", now + 3600, now, "user-1"}, kSecret).value();
  }

  // Runs the gate first and calls the handler only for what it lets through, so a refusal by the
  // gate comes back in the same form as a handler's answer.
  middleware::Answer post(const std::string& body, const std::string& content_type = "application/json",
                          bool with_token = true) {
    const std::string authorization = "Bearer " + token();
    // The returned views point into authorization and string literals, so that string must outlive
    // the gate's use of this lookup.
    const auto header = [&](std::string_view name) -> std::optional<std::string_view> {
      if (middleware::header_name_equals(name, "host")) return std::string_view("localhost:27895");
      if (with_token && middleware::header_name_equals(name, "authorization")) return std::string_view(authorization);
      return std::nullopt;
    };
    const RequestHead head{"POST", "/api/v1/deps/approve", header, std::nullopt};
    auto decision = gate_.before(head);
    if (auto* early = std::get_if<middleware::Answer>(&decision)) return std::move(*early);
    // dispatch and api point into decision, which must therefore stay alive and unchanged until
    // the handler has returned.
    const auto& dispatch = std::get<Dispatch>(decision);
    const auto* api = std::get_if<ApiMatch>(&dispatch.route);
    EXPECT_NE(api, nullptr);
    const ApiCall call{*state_, api->params, "", std::string_view(content_type), body, dispatch.claims};
    return handlers_.at(std::string(api->route->handler))(call);
  }

  test::TempDataDir data_;
  test::MigratedDb db_;
  common::ManualClock clock_;
  RequestGate gate_;
  std::shared_ptr<ClientHub> hub_ = std::make_shared<ClientHub>();
  std::shared_ptr<AppState> state_;
  ApiHandlers handlers_;
};

TEST_F(ApproveRouteTest, AnswersTheResultsDocument) {
  // Subscribing comes before the post so that the events it causes are caught; even an empty list
  // announces one completion.
  auto receiver = hub_->subscribe();
  const auto empty = post(R"({"deps":[]})");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"failed_count":0,"installed_count":0,"pending_count":0,"results":[]})");
  auto complete = receiver.try_next();
  ASSERT_TRUE(complete);
  EXPECT_EQ((*complete)->type, "dep_cascade_complete");
  EXPECT_FALSE(receiver.try_next());

  // No bot id in the fresh data directory: every absent marketplace dependency fails the same way, once.
  const auto answer = post(
      R"({"deps":[{"depType":"skill","reference":"@org/skills/name"},{"reference":"@org/skills/name","depType":"skill"},)"
      R"({"depType":"skill","reference":"plain"}],"note":"ignored"})");
  EXPECT_EQ(answer.status, 200);
  // Three entries give two results, since the first two differ just in key order. The plain name
  // is unresolvable, which doesn't count as failed, so failed_count is 1.
  EXPECT_EQ(
      answer.body,
      R"({"failed_count":1,"installed_count":0,"pending_count":0,"results":[)"
      R"({"dep":{"depType":"skill","reference":"@org/skills/name"},"status":{"failed":{"error":"no bot_id configured"}}},)"
      R"({"dep":{"depType":"skill","reference":"plain"},"status":{"unresolvable":{"reason":"'plain' is a built-in or simple name, not a marketplace ref"}}}]})");
}

TEST_F(ApproveRouteTest, RefusesBodiesItCannotRead) {
  auto receiver = hub_->subscribe();
  EXPECT_EQ(post(R"({"deps":[]})", "text/plain").status, 415);
  EXPECT_EQ(post(R"({"deps":[)").status, 400);
  // These parse as JSON but have the wrong shape: no deps, an object for the array, no reference,
  // and a capitalised depType. They give 422, not the 400 of broken JSON.
  for (const char* body : {R"({})", R"({"deps":{}})", R"({"deps":[{"depType":"skill"}]})",
                           R"({"deps":[{"depType":"Skill","reference":"x"}]})"}) {
    EXPECT_EQ(post(body).status, 422) << body;
  }
  EXPECT_EQ(post(R"({"deps":[]})", "application/json", false).status, 401);
  // One check at the end covers the posts above, as they share this receiver.
  EXPECT_FALSE(receiver.try_next()) << "a refused body installs nothing and announces nothing";
}

}  // namespace
}  // namespace vexo::server::deps
