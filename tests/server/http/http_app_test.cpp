// The request pipeline on the real transport: the Host rules, the route's body need decided from the head,
// the headers on a body-size refusal, and the request span on a handler's log lines.
#include "server/http/http_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "auth/jwt.hpp"
#include "common/log.hpp"
#include "net/http_client.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server {
namespace {

// Shared by the app and by token(). The two must use the same secret, or the authorised requests
// below would end as 401.
const std::string kAppSecret(40, 's');

// Security and no-cache headers every API answer carries.
constexpr std::pair<const char*, const char*> kApiAnswerHeaders[] = {
    {"x-content-type-options", "nosniff"},
    {"x-frame-options", "DENY"},
    {"strict-transport-security", "max-age=31536000; includeSubDomains; preload"},
    {"referrer-policy", "strict-origin-when-cross-origin"},
    {"cache-control", "no-store, no-cache, must-revalidate, private"},
    {"pragma", "no-cache"},
    {"content-security-policy", "default-src 'none'; frame-ancestors 'none'"},
};

// Runs a real server around an HttpApp with two stub handlers. Tests reach it over a socket with
// fetch() or call the app directly with handle(). Members are destroyed in reverse order of
// declaration, so server_ goes before the app_ it calls into, and db_ outlives both.
class HttpAppTest : public ::testing::Test {
 protected:
  // The order of steps matters: the app takes the handlers, the server takes the app's policy and
  // handler, and the port is known only once the server has started. Until set_port runs, the app
  // counts as still starting.
  HttpAppTest() {
    auto handlers = std::make_shared<ApiHandlers>();
    (*handlers)["chats::list_chats"] = [](const ApiCall&) {
      // Gives the log test a line written from inside a handler, where the request's span should
      // be attached.
      VLOG_ERROR("vexo_server::handlers::chats", "listing failed");
      return middleware::Answer{200, "application/json", {}, "{}"};
    };
    (*handlers)["chats::create_chat"] = [this](const ApiCall& call) {
      // Lets tests prove that a refused request never got this far. The handler also returns the
      // body size it saw, so a shortened body would show in the answer.
      ++created_;
      return middleware::Answer{201, "application/json", {}, std::to_string(call.body.size())};
    };
    app_ = std::make_unique<HttpApp>(std::make_shared<AppState>(config::Config{}, db_.pool()), kAppSecret, false,
                                     handlers);
    net::ServerOptions options;
    // The options are moved into start(), so the policy has to be set before that call.
    options.body_policy = app_->body_policy();
    auto started = net::HttpServer::start(std::move(options), app_->handler());
    EXPECT_TRUE(started.has_value());
    // ASSERT macros cannot be used in a constructor, so a failed start leaves server_ null and
    // each test begins with ASSERT_TRUE(server_).
    if (!started) return;
    server_ = std::move(*started);
    app_->set_port(server_->port());
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  std::string token() const {
    // Token times are counted in seconds since the epoch; now + 600 leaves ten minutes, well
    // beyond the 60-second request timeout.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return auth::sign_token({"ann@example.com", now + 600, now, "user-1"}, kAppSecret).value();
  }

  net::HttpResponse fetch(const std::string& method, const std::string& path, std::string body,
                          std::vector<net::HttpHeader> headers = {}) const {
    net::HttpRequest request;
    request.method = method;
    request.url = "http://" + host() + path;
    request.body = std::move(body);
    request.headers = std::move(headers);
    request.total_timeout = std::chrono::seconds(60);
    auto response = net::fetch(request);
    EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().message);
    // After a failed request the caller gets a default response, so its own checks run on that
    // instead of on an empty result.
    return response ? *response : net::HttpResponse{};
  }

  // A request handed straight to the pipeline, as the transport would hand it over.
  net::ServerResponse handle(const std::string& target, std::vector<net::HttpHeader> headers) const {
    net::ServerRequest request;
    request.method = "GET";
    request.target = target;
    // Cuts off the query: "/chat?x=1" becomes "/chat". Without a '?' find returns npos and the
    // whole target is kept. An absolute-form target keeps its scheme and host in the path.
    request.path = target.substr(0, target.find('?'));
    request.headers = std::move(headers);
    auto result = app_->handle(request);
    // If the variant holds something else, this records a failure and std::get then throws, which
    // ends the test.
    EXPECT_TRUE(std::holds_alternative<net::ServerResponse>(result));
    return std::get<net::ServerResponse>(std::move(result));
  }

  test::MigratedDb db_;
  std::atomic<int> created_{0};
  std::unique_ptr<HttpApp> app_;
  std::unique_ptr<net::HttpServer> server_;
};

TEST_F(HttpAppTest, ARouteThatReadsNoBodyServesAnyBodySizeAndABodyReadingRouteRefusesAnOversizedOneWithItsHeaders) {
  ASSERT_TRUE(server_);
  const std::string three_mib(3 * 1024 * 1024, 'b');
  EXPECT_EQ(fetch("GET", "/health", three_mib).head.status, 200);

  const auto refused = fetch("POST", "/api/v1/chats", three_mib, {{"Authorization", "Bearer " + token()}});
  EXPECT_EQ(refused.head.status, 413);
  EXPECT_EQ(refused.body, "request body too large");
  for (const auto& [name, value] : kApiAnswerHeaders) EXPECT_EQ(refused.head.header(name), value) << name;
  // The 413 alone would not show that the handler was skipped; the counter does.
  EXPECT_EQ(created_.load(), 0);

  // The guards still come first: without a token the same upload is a 401, not a 413.
  EXPECT_EQ(fetch("POST", "/api/v1/chats", three_mib).head.status, 401);
  // A body within the limit reaches the handler whole (JSON, as the route's record wants it).
  const std::string title = R"({"title":")" + std::string(1000 - 12, 'j') + R"("})";
  // The body is exactly 1000 bytes: 10 for the opening {"title":", 988 of filler and 2 for the
  // closing "}. The handler reports the size it received, so "1000" means nothing was cut.
  const auto created = fetch("POST", "/api/v1/chats", title,
                             {{"Authorization", "Bearer " + token()}, {"Content-Type", "application/json"}});
  EXPECT_EQ(created.head.status, 201);
  EXPECT_EQ(created.body, "1000");
}

TEST_F(HttpAppTest, ABodyDroppedBeforeTheRoutesWereInstalledIsNeverHandedToTheRoute) {
  ASSERT_TRUE(server_);
  // Built by hand instead of through handle(), because the test needs to set body_discarded and to
  // send a POST.
  net::ServerRequest request;
  request.method = "POST";
  request.target = "/api/v1/chats";
  request.path = request.target;
  request.headers = {{"Host", host()}, {"Authorization", "Bearer " + token()}, {"Content-Type", "application/json"}};
  // While starting (no port known yet) the pipeline cannot tell which routes read a body, so it drops them.
  const HttpApp starting(std::make_shared<AppState>(config::Config{}, db_.pool()), kAppSecret, false,
                         std::make_shared<ApiHandlers>());
  // This second app has no handlers and was never given a port, so it stands for the starting
  // phase, while the fixture's app_ is ready.
  EXPECT_EQ(starting.body_policy()(request), net::BodyUse::Discard);

  // By the time such a request is dispatched the routes may be in: it is refused as early, not run empty.
  request.body_discarded = true;
  // Sent to the ready app, which does have the route. The request's body is empty, just as if the
  // client had sent none, so the flag is what tells the two situations apart.
  auto refused = std::get<net::ServerResponse>(app_->handle(request));
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("server starting"), std::string::npos) << refused.body;
  EXPECT_EQ(created_.load(), 0);

  // The same request with the flag cleared and a body supplied now succeeds, which shows that its
  // route, Host and token were acceptable all along.
  request.body_discarded = false;
  request.body = R"({"title":"t"})";
  EXPECT_EQ(std::get<net::ServerResponse>(app_->handle(request)).status, 201);
  EXPECT_EQ(created_.load(), 1);
}

TEST_F(HttpAppTest, HostMustBeNamedOnceAndAnAbsoluteTargetMustNameThisServer) {
  ASSERT_TRUE(server_);
  const std::string port = std::to_string(server_->port());
  struct Case {
    const char* name;
    std::string target;
    std::vector<net::HttpHeader> headers;
    int status;
  };
  const Case cases[] = {
      {"one loopback Host", "/health", {{"Host", host()}}, 200},
      {"two Host headers", "/health", {{"Host", host()}, {"host", "evil.example"}}, 400},
      {"the same Host twice", "/health", {{"Host", host()}, {"Host", host()}}, 400},
      {"absolute form naming this server", "http://localhost:" + port + "/health", {{"Host", "evil.example"}}, 200},
      {"absolute form naming another", "http://evil.example:" + port + "/health", {{"Host", host()}}, 400},
      {"absolute form with another scheme", "https://localhost:" + port + "/health", {{"Host", host()}}, 400},
      {"foreign Host", "/health", {{"Host", "evil.example"}}, 403},
  };
  for (const auto& c : cases) {
    const auto response = handle(c.target, c.headers);
    EXPECT_EQ(response.status, c.status) << c.name;
    // Refusals must carry the security headers too, not just the answers with status 200.
    EXPECT_TRUE(net::find_header(response.headers, "x-frame-options")) << c.name;
  }
}

// The page shell's policy lets the page's socket reach the name the page was asked for, as the Host check
// passed it: an absolute-form target's authority, not a Host header sent beside it.
TEST_F(HttpAppTest, TheShellsPolicyNamesTheCheckedHost) {
  ASSERT_TRUE(server_);
  const std::string port = std::to_string(server_->port());
  struct Case {
    const char* name;
    std::string target;
    std::vector<net::HttpHeader> headers;
    std::string socket;
  };
  // The spelling is kept as sent: "LocalHost" passes the check and appears in the policy with the
  // same capitals.
  const Case cases[] = {
      {"Host header", "/settings", {{"Host", host()}}, "ws://" + host()},
      {"another spelling of loopback", "/", {{"Host", "LocalHost:" + port}}, "ws://LocalHost:" + port},
      {"absolute form", "http://localhost:" + port + "/chat?x=1", {{"Host", "evil.example"}}, "ws://localhost:" + port},
  };
  for (const auto& c : cases) {
    const auto response = handle(c.target, c.headers);
    // A 404 for the page is taken to mean that no web UI was built in. The skip leaves the whole
    // test, not just this case.
    if (response.status == 404) GTEST_SKIP() << "built without the web UI";
    ASSERT_EQ(response.status, 200) << c.name;
    const auto policy = net::find_header(response.headers, "content-security-policy");
    ASSERT_TRUE(policy) << c.name;
    // The closing semicolon pins the end of the directive, so an additional source or a longer
    // port number would not match.
    EXPECT_NE(policy->find("connect-src 'self' " + c.socket + ";"), std::string::npos) << c.name << ": " << *policy;
    EXPECT_EQ(policy->find("evil"), std::string::npos) << *policy;
  }
}

TEST_F(HttpAppTest, AHandlersLogLineCarriesTheRequestsMethodAndUri) {
  ASSERT_TRUE(server_);
  // Has to exist before the request is handled, or the handler's line would go unrecorded.
  const common::log::Capture capture;
  const auto response =
      handle("/api/v1/chats?limit=2&token=s3cret", {{"Host", host()}, {"Authorization", "Bearer " + token()}});
  EXPECT_EQ(response.status, 200);
  // Without this flag the test would pass when no record matched, since the checks inside the loop
  // would never run.
  bool seen = false;
  for (const auto& record : capture.records()) {
    if (record.message != "listing failed") continue;
    seen = true;
    // Both size checks stop the test before the indexing that follows them could go out of range.
    ASSERT_EQ(record.spans.size(), 1u);
    EXPECT_EQ(record.spans[0].name, "http");
    ASSERT_EQ(record.spans[0].fields.size(), 2u);
    EXPECT_EQ(record.spans[0].fields[0].value, "GET");
    // The value of token is masked while its name and the other parameter stay readable, so
    // token=s3cret is logged as token=[redacted].
    EXPECT_EQ(record.spans[0].fields[1].value, "/api/v1/chats?limit=2&token=[redacted]");
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vexo::server
