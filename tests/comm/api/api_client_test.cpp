// The cloud client against a local fake cloud: what each call sends (path, body, bearer) and the one text each
// failure becomes.
#include "comm/api/api_client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "comm/api/channels.hpp"
#include "comm/api/loops.hpp"
#include "comm/api/redeem.hpp"
#include "comm/api/reviews.hpp"
#include "comm/api/skill_detail.hpp"
#include "common/log.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::comm::api {
namespace {

using test::FakeHttpServer;
using test::ScriptedResponse;

// In canonical UUID form, because the client refuses to build bot paths from anything else.
constexpr std::string_view kBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";

ScriptedResponse json_answer(std::string body, int status = 200) {
  return ScriptedResponse::text(status, std::move(body), "application/json");
}

ApiClient client_of(const FakeHttpServer& cloud, std::string token = "tok", ApiTimeouts timeouts = {}) {
  return ApiClient(cloud.base_url(), std::string(kBotId), std::move(token), timeouts);
}

// Yields a port that was just in use: the number is read before the server is destroyed, so a
// connection to it should be refused.
std::uint16_t closed_port() {
  FakeHttpServer gone;
  return gone.port();
}

// Runs each failure through one of three callers that flatten the result to a string. Successes
// get an "ok:" prefix, so they cannot be mistaken for an error text.
TEST(ApiClientTest, EachFailureBecomesItsOneText) {
  struct Case {
    std::string name;
    std::function<ScriptedResponse()> answer;  // none: nobody listens
    std::function<std::string(const ApiClient&)> call;
    std::string expected;  // the whole text, or its beginning when it ends with "…"
    std::chrono::milliseconds idle{std::chrono::seconds(20)};
  };
  // Returns whatever JSON arrived, so an empty 204 becomes null. The typed caller below has to
  // decode records and reports the same 204 as a decode error.
  const auto generic = [](const ApiClient& c) {
    auto got = c.request("GET", "/api/v1/billing/prices");
    return got ? "ok:" + got->dump() : got.error().message();
  };
  const auto typed = [](const ApiClient& c) {
    auto got = c.list_loops();
    return got ? "ok:" + std::to_string(got->size()) : got.error().message();
  };
  const auto download = [](const ApiClient& c) {
    auto got = c.download_package("/api/v1/apps/a/download");
    return got ? "ok:" + std::to_string(got->size()) : got.error().message();
  };
  // This is 8388609 bytes, one more than the limit of 8388608 named in the expected text.
  const std::string big(8 * 1024 * 1024 + 1, ' ');
  // Error statuses share one format: code, phrase, then the body as received. 401 gets no special
  // treatment, and 599, which has no standard phrase, gets a placeholder. A download of zero bytes
  // counts as success.
  const Case cases[] = {
      {"refused port", nullptr, generic, "request failed: …"},
      {"idle time-out",
       [] {
         auto r = json_answer("{}");
         // The server stays silent for 1500 ms, well beyond the 300 ms idle limit of this case.
         r.pause_before_head = std::chrono::milliseconds(1500);
         return r;
       },
       generic, "request failed: …", std::chrono::milliseconds(300)},
      {"404 with its body", [] { return json_answer(R"({"error":"no"})", 404); }, generic,
       R"(Corvanet returned 404 Not Found: {"error":"no"})"},
      {"401 is not special", [] { return ScriptedResponse::text(401, "bad token"); }, generic,
       "Corvanet returned 401 Unauthorized: bad token"},
      {"599 has no phrase", [] { return ScriptedResponse::text(599, ""); }, generic,
       "Corvanet returned 599 <unknown status code>: "},
      {"500 body in full", [] { return ScriptedResponse::text(500, "boom"); }, generic,
       "Corvanet returned 500 Internal Server Error: boom"},
      {"typed 204", [] { return ScriptedResponse::text(204, ""); }, typed,
       "decode response: error decoding response body"},
      {"passed-through 204 is null", [] { return ScriptedResponse::text(204, ""); }, generic, "ok:null"},
      {"trailing text", [] { return json_answer("{} x"); }, generic, "decode response: error decoding response body"},
      {"record lacking a member", [] { return json_answer(R"({"other":1})"); }, typed,
       "decode response: error decoding response body"},
      {"oversize answer", [big] { return json_answer(big); }, generic,
       "decode response: the answer is larger than 8388608 bytes"},
      {"download error body", [] { return ScriptedResponse::text(403, "no"); }, download,
       "Corvanet returned 403 Forbidden: no"},
      {"download of an empty package", [] { return ScriptedResponse::text(200, "", "application/octet-stream"); },
       download, "ok:0"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FakeHttpServer> cloud;
    std::string base;
    if (c.answer) {
      // The handler refers to c and cloud lives inside the loop body, so each case gets a fresh
      // server that is gone before the next one starts.
      cloud = std::make_unique<FakeHttpServer>([&](const test::RecordedRequest&) { return c.answer(); });
      base = cloud->base_url();
    } else {
      base = "http://127.0.0.1:" + std::to_string(closed_port());
    }
    // The 60 s allowed for the whole call is far above either idle value, so in the time-out case
    // it is the idle limit that fires.
    const ApiClient client(
        base, std::string(kBotId), "tok",
        ApiTimeouts{.connect = std::chrono::seconds(10), .idle = c.idle, .json_call = std::chrono::seconds(60)});
    const std::string got = c.call(client);
    if (c.expected.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so cutting three from the size leaves just the
      // text before it.
      EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 3))) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(ApiClientTest, AnErrorBodyIsReadUpToItsLimit) {
  FakeHttpServer cloud(
      [](const test::RecordedRequest&) { return ScriptedResponse::text(502, std::string(100 * 1024, 'e')); });
  auto got = client_of(cloud).request("GET", "/api/v1/x");
  ASSERT_FALSE(got);
  // The server sends 102400 bytes and the message keeps the first 65536. The cut is not marked,
  // and the status is still reported.
  EXPECT_EQ(got.error().message(), "Corvanet returned 502 Bad Gateway: " + std::string(64 * 1024, 'e'));
}

TEST(ApiClientTest, OneRequestPerCallAndNoRetry) {
  FakeHttpServer cloud([](const test::RecordedRequest&) { return ScriptedResponse::text(503, "busy"); });
  EXPECT_FALSE(client_of(cloud).request("GET", "/api/v1/billing/prices"));
  EXPECT_FALSE(client_of(cloud).redeem_code("SKILL-1"));
  // Two calls produced two requests, so neither the GET nor the redeeming POST was repeated after
  // its 503.
  EXPECT_EQ(cloud.requests().size(), 2u);
}

TEST(ApiClientTest, RequestsCarryTheBearerAndTheirBodiesAsWritten) {
  FakeHttpServer cloud([](const test::RecordedRequest& r) {
    // Only the redeem call needs a full record; the others get an empty object with 201, which
    // also shows that success is not limited to 200.
    if (r.target == "/api/v1/codes/redeem") {
      return json_answer(R"({"status":"ok","artifact":{"id":"a","name":"b","type":"skill","code":"c"}})");
    }
    return json_answer("{}", 201);
  });
  const ApiClient client = client_of(cloud, "secret-token");
  // The spaces and lower case are deliberate: the code has to reach the server exactly as typed.
  auto redeemed = client.redeem_code(" skill-abc ");
  ASSERT_TRUE(redeemed) << redeemed.error().message();
  // The reply leaves out these members. A missing list is read as empty and missing optional
  // values as absent, not as decode errors.
  EXPECT_TRUE(redeemed->installs.empty());
  EXPECT_FALSE(redeemed->checkout_url || redeemed->tier || redeemed->download_url);
  ASSERT_TRUE(client.register_agent(
      "loop-1",
      AgentRegistration{
          .bot_id = std::string(kBotId), .name = "Sales Desk", .slug = "sales-desk", .description = std::nullopt}));
  ASSERT_TRUE(client.request("POST", "/api/v1/billing/customer-portal"));

  const auto sent = cloud.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"botIds":["0f8fad5b-d9cb-469f-a165-70867728950e"],"code":" skill-abc "})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[1].target, "/api/v1/loops/loop-1/agents");
  // The unset description is left out of the body instead of being sent as null.
  EXPECT_EQ(sent[1].body,
            R"({"botId":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Sales Desk","slug":"sales-desk"})");
  for (const auto& request : sent) EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
  // A POST without a body carries no content type.
  EXPECT_EQ(sent[2].body, "");
  EXPECT_EQ(sent[2].header("Content-Type"), "");
}

TEST(ApiClientTest, IdentifiersStayOneSegmentAndTheBotIdMustBeCanonical) {
  FakeHttpServer cloud([](const test::RecordedRequest&) { return json_answer("{}", 404); });
  // The 404 makes each of the five calls fail after it was sent, so the recorded targets can be
  // compared.
  const ApiClient client = client_of(cloud);
  EXPECT_FALSE(client.fetch_skill("a/b?c"));
  EXPECT_FALSE(client.get_loop(".."));
  EXPECT_FALSE(client.channel_members("x.y"));
  // The negative limit is forwarded as given. In the next call, by contrast, page 0 is dropped
  // from the query while pageSize=10 stays.
  EXPECT_FALSE(client.channel_messages("c", -1));
  EXPECT_FALSE(client.list_reviews("abc", 0, 10));
  const auto sent = cloud.requests();
  ASSERT_EQ(sent.size(), 5u);
  // An encoded slash and question mark keep the id from adding a path segment or starting a query.
  EXPECT_EQ(sent[0].target, "/api/v1/skills/a%2Fb%3Fc");
  // Dots are encoded too, because a bare ".." segment would be resolved as the parent folder.
  EXPECT_EQ(sent[1].target, "/api/v1/bots/0f8fad5b-d9cb-469f-a165-70867728950e/loops/%2E%2E");
  EXPECT_EQ(sent[2].target, "/api/v1/bots/0f8fad5b-d9cb-469f-a165-70867728950e/channels/x%2Ey/members");
  EXPECT_EQ(sent[3].target, "/api/v1/bots/0f8fad5b-d9cb-469f-a165-70867728950e/channels/c/messages?limit=-1");
  EXPECT_EQ(sent[4].target, "/api/v1/skills/abc/reviews?pageSize=10");

  // This bot id contains path separators and would change the route, so the client rejects it
  // before sending; the request count below stays at five.
  const ApiClient odd(cloud.base_url(), "../../admin-000000000000000000000000", "tok");
  auto loops = odd.list_loops();
  ASSERT_FALSE(loops);
  EXPECT_EQ(loops.error().message(), "no bot_id configured");
  EXPECT_EQ(cloud.requests().size(), 5u);
}

TEST(ApiClientTest, TheTokenGoesOnlyToTheApiOrigin) {
  FakeHttpServer cloud([](const test::RecordedRequest&) { return ScriptedResponse::text(200, "PK", "x"); });
  // Both fakes run on this machine, so it is the port that makes this one a different origin.
  FakeHttpServer foreign([](const test::RecordedRequest&) { return ScriptedResponse::text(200, "PK", "x"); });
  const ApiClient client = client_of(cloud);
  // The relative path and the absolute URL on the API's own origin both carry the token. The
  // absolute URL elsewhere is still fetched, but without the header.
  ASSERT_TRUE(client.download_package("/api/v1/apps/a/download"));
  ASSERT_TRUE(client.download_package(cloud.base_url() + "/files/a.pakt"));
  ASSERT_TRUE(client.download_package(foreign.base_url() + "/files/a.pakt"));
  ASSERT_EQ(cloud.requests().size(), 2u);
  for (const auto& request : cloud.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  ASSERT_EQ(foreign.requests().size(), 1u);
  EXPECT_EQ(foreign.requests()[0].header("Authorization"), "");

  // Plain http to another machine, or a token that would split its header, sends nothing at all.
  const ApiClient far("http://cloud.invalid", std::string(kBotId), "tok");
  // The fakes also speak plain http, yet they receive the token because they are local. The same
  // scheme towards another host is refused.
  auto refused = far.request("GET", "/api/v1/billing/prices");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "request failed: refusing to send credentials over plain http to cloud.invalid");
  auto split = client_of(cloud, "tok\r\nX-Evil: 1").request("GET", "/api/v1/billing/prices");
  ASSERT_FALSE(split);
  EXPECT_TRUE(split.error().message().starts_with("request failed: ")) << split.error().message();
  // Still the two downloads from above: the token with a line break was refused before anything
  // reached the server.
  EXPECT_EQ(cloud.requests().size(), 2u);
}

TEST(ApiClientTest, RedirectsAreNotFollowed) {
  // Declared before cloud, whose handler captures it by reference to build the Location header.
  FakeHttpServer elsewhere([](const test::RecordedRequest&) { return json_answer("{}"); });
  FakeHttpServer cloud([&](const test::RecordedRequest&) {
    auto r = ScriptedResponse::text(302, "");
    r.headers.push_back({"Location", elsewhere.base_url() + "/steal"});
    return r;
  });
  auto got = client_of(cloud).request("GET", "/api/v1/billing/prices");
  ASSERT_FALSE(got);
  // A 302 is reported like any other status that is not a success, and the empty request list
  // below shows that its target was never contacted.
  EXPECT_EQ(got.error().message(), "Corvanet returned 302 Found: ");
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(ApiClientTest, ConnectRedeemSendsNoTokenAndLogsNothing) {
  FakeHttpServer cloud([](const test::RecordedRequest&) {
    // The unknown member extra is ignored, whereas the reply further down, which holds just an id,
    // fails to decode.
    return json_answer(R"({"id":"o","name":"n","slug":"s","purpose":"p","visibility":"v","connectionToken":"ct",)"
                       R"("ownerEmail":"e@x","ownerDisplayName":"E","extra":1})");
  });
  common::log::Capture capture;
  // Called on the class without a client, since no token exists yet: the reply is what delivers
  // one.
  auto with_bot = ApiClient::connect_redeem(cloud.base_url(), "VEXO-1", "vexo-rs", "desktop", kBotId);
  ASSERT_TRUE(with_bot) << with_bot.error().message();
  EXPECT_EQ(with_bot->connection_token, "ct");
  EXPECT_TRUE(ApiClient::connect_redeem(cloud.base_url(), "VEXO-1", "vexo-rs", "desktop", ""));
  const auto sent = cloud.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/v1/bots/connect/redeem");
  // These members keep the order in which they are written, unlike the key-sorted body of
  // redeem_code. An empty bot id drops botId altogether.
  EXPECT_EQ(sent[0].body,
            R"({"code":"VEXO-1","name":"vexo-rs","purpose":"desktop","botId":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
  EXPECT_EQ(sent[1].body, R"({"code":"VEXO-1","name":"vexo-rs","purpose":"desktop"})");
  EXPECT_EQ(sent[0].header("Authorization"), "");
  // Ordinary calls leave one log record each; this one must leave none, as both its code and its
  // reply are secret.
  EXPECT_TRUE(capture.records().empty());

  FakeHttpServer missing([](const test::RecordedRequest&) { return json_answer(R"({"id":"o"})"); });
  auto undecodable = ApiClient::connect_redeem(missing.base_url(), "c", "n", "p", "");
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().message(), "decode response: error decoding response body");
}

TEST(ApiClientTest, EveryCallIsLoggedWithoutTheToken) {
  FakeHttpServer cloud([](const test::RecordedRequest&) { return json_answer("{}"); });
  common::log::Capture capture;
  ASSERT_TRUE(client_of(cloud, "very-secret").request("GET", "/api/v1/billing/prices"));
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "vexo_comm::api");
  EXPECT_EQ(records[0].message, "corvanet api");
  // The message is a fixed text, so the token could only show up in a field, and each field value
  // is searched for it.
  for (const auto& field : records[0].fields) EXPECT_EQ(field.value.find("very-secret"), std::string::npos);
}

TEST(ApiClientTest, ListQueries) {
  struct Case {
    std::optional<std::string_view> q, category;
    std::optional<std::int64_t> page, page_size;
    std::string expected;
  };
  // Empty text and numbers below 1 are left out, as if they were not given, and with nothing left
  // there is no question mark either. Spaces become %20 and & becomes %26. A dot stays as it is
  // here, although path segments encode it.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
      {"", std::nullopt, 0, 0, ""},
      {"a b&c", "dev tools", 2, 20, "?q=a%20b%26c&category=dev%20tools&page=2&pageSize=20"},
      {"x.y~", std::nullopt, -1, -5, "?q=x.y~"},
      {std::nullopt, std::nullopt, 0, 10, "?pageSize=10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApiClient::list_query(c.q, c.category, c.page, c.page_size), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace vexo::comm::api
