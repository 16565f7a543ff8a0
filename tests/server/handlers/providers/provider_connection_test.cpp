// The connection test of stored profiles against local fakes of each service: the real providers, built as
// the live list would build them, with the waits shortened.
#include "server/handlers/providers/provider_connection.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "server/handlers/providers/provider_fixture.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::server::handlers::provider {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::body_json;
using test::ProfileRow;
using test::ProviderState;
using test::RecordedRequest;
using test::ScriptedResponse;

// Runs test_provider on stored profiles against a fake HTTP server and checks both the verdict it
// returns and the request the fake received. Small builders write the streamed answers in the
// OpenAI and Anthropic formats, and connection_options points the three default endpoints at the
// fake. An answer has to be queued before the handler is called, and the profile has to be in the
// ProviderState by then. This key is stored in the profiles and then searched for in the answers,
// which must not contain it.
constexpr const char* kKey = "sk-conn-test-9d1e";

// The empty line ends a server-sent event; without it a reader would go on waiting for more of the
// same event.
std::string sse(const std::string& json) { return "data: " + json + "\n\n"; }
// Builds one streamed chunk with a single choice, so openai_text("OK") carries the delta
// {"content":"OK"}. Json::array is spelled out so that the one choice surely becomes an array
// element.
std::string openai_text(const std::string& text) {
  const Json choice{{"index", 0}, {"delta", {{"content", text}}}};
  return sse(Json{{"id", "c1"},
                  {"object", "chat.completion.chunk"},
                  {"created", 1},
                  {"model", "m"},
                  {"choices", Json::array({choice})}}
                 .dump());
}
// The event name is a filler. The cases that expect text from Anthropic therefore depend on the
// type inside the JSON, not on the event line.
std::string anthropic_event(const std::string& json) { return "event: x\n" + sse(json); }
const std::string kAnthropicStop = anthropic_event(R"({"type":"message_stop"})");
// Type and field are separate because they differ by kind: ("text_delta", "text", "OK") gives
// {"type":"text_delta","text":"OK"}, while thinking uses "thinking_delta" with the field
// "thinking".
std::string anthropic_delta(const std::string& type, const std::string& field, const std::string& text) {
  return anthropic_event(
      Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", type}, {field, text}}}}.dump());
}

// Limits a busy machine never reaches for an answer that comes at once, so only the held answers time out.
constexpr ProviderTestLimits kRoomyLimits{.open = 10s, .total = 20s};

// The endpoints stand in for the services' own addresses. DeepSeek has none here and is reached
// through the profile's base URL instead.
ProviderTestOptions connection_options(const test::FakeHttpServer& server, ProviderTestLimits limits = kRoomyLimits) {
  ProviderTestOptions options;
  options.limits = limits;
  options.endpoints = {.anthropic = server.base_url(), .openai = server.base_url(), .gemini = server.base_url()};
  return options;
}

struct ConnectionCase {
  const char* name;
  ProfileRow profile;
  ScriptedResponse answer;
  bool success;
  std::string message;
  std::size_t requests;  // how many reached the fake
  // The held answers wait longer than these (3 and 4 s), however fast the machine is.
  ProviderTestLimits limits = kRoomyLimits;
};

TEST(ProviderConnectionTest, OutcomeTable) {
  // One fake serves the whole table, so its request list keeps growing and the loop counts by
  // difference.
  test::FakeHttpServer server;
  auto held_head = ScriptedResponse::event_stream({openai_text("late")});
  // The wait comes before the response head, so this case runs into the open limit of 400 ms and
  // not the total one.
  held_head.pause_before_head = 3s;
  auto stalled = ScriptedResponse::event_stream({openai_text("OK"), "data: [DONE]\n\n"});
  // Only the second piece, the end marker, is held back. The text arrives at once, yet 4 s is past
  // the 1500 ms total, so the case shows that text without a finished stream is no success.
  stalled.body[1].pause_before = 4s;
  const std::string quoting = std::string(R"({"error":{"message":"Incorrect API key provided: )") + kKey + R"("}})";
  // The two timeout messages name 15 and 60 seconds although the cases run with much shorter
  // limits: the wording does not follow the limits passed in.
  const ConnectionCase cases[] = {
      {"deepseek text",
       {.id = "p", .provider = "deepseek", .api_key = kKey},
       ScriptedResponse::event_stream({openai_text("OK"), "data: [DONE]\n\n"}),
       true,
       std::string(kProviderTestSuccess),
       1},
      {"anthropic thinking only",
       {.id = "p", .provider = "anthropic", .api_key = kKey},
       ScriptedResponse::event_stream({anthropic_delta("thinking_delta", "thinking", "hmm"), kAnthropicStop}),
       false,
       "No response received from provider",
       1},
      {"anthropic text",
       {.id = "p", .provider = "anthropic", .api_key = kKey},
       ScriptedResponse::event_stream({anthropic_delta("text_delta", "text", "OK"), kAnthropicStop}),
       true,
       std::string(kProviderTestSuccess),
       1},
      {"text then an error event",
       {.id = "p", .provider = "openai", .api_key = kKey},
       ScriptedResponse::event_stream({openai_text("O"), sse(R"({"error":{"message":"overloaded"}})")}),
       false,
       "overloaded",
       1},
      {"refused key quoted back",
       {.id = "p", .provider = "openai", .api_key = kKey},
       ScriptedResponse::text(401, quoting, "application/json"),
       false,
       "Provider error: authentication error: Incorrect API key provided: [redacted]",
       1},
      {"anthropic refusal quoting the key",
       {.id = "p", .provider = "anthropic", .api_key = kKey},
       ScriptedResponse::text(401, std::string("invalid x-api-key ") + kKey),
       false,
       "Provider error: authentication error: invalid x-api-key [redacted]",
       1},
      {"head held past the open limit",
       {.id = "p", .provider = "openai", .api_key = kKey},
       held_head,
       false,
       "Connection timed out after 15 seconds",
       1,
       {.open = 400ms, .total = 20s}},
      {"text then a stall",
       {.id = "p", .provider = "openai", .api_key = kKey},
       stalled,
       false,
       "Connection timed out after 60 seconds",
       1,
       {.open = 10s, .total = 1500ms}},
      {"type written in capitals",
       {.id = "p", .provider = "Anthropic", .api_key = kKey},
       ScriptedResponse{},
       false,
       "Unknown provider type: Anthropic",
       0},
      {"missing key",
       {.id = "p", .provider = "openai", .api_key = ""},
       ScriptedResponse{},
       false,
       "Missing API key",
       0},
      {"local profile needs no key",
       {.id = "p", .provider = "openai", .api_key = "", .auth_type = "local"},
       ScriptedResponse::event_stream({openai_text("OK"), "data: [DONE]\n\n"}),
       true,
       std::string(kProviderTestSuccess),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case lets every row use the id "p".
    ProviderState app;
    ProfileRow row = c.profile;
    // The fake's address is known only at run time, so it is filled into a copy of the row. For
    // the other types the address comes from the options.
    if (row.provider == "deepseek") row.base_url = server.base_url();
    app.profile(row);
    const std::size_t before = server.requests().size();
    // A case that must send nothing queues nothing; an answer left in the queue would be handed to
    // a later case.
    if (c.requests > 0) server.enqueue(c.answer);
    const auto answer = test_provider(app.state(), "p", connection_options(server, c.limits));
    // A failed connection test is still a successful request, so the verdict is in the body and
    // the status stays 200.
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Searches the raw body, so the key would be found in any member, not only in the message.
    EXPECT_EQ(answer.body.find(kKey), std::string::npos) << answer.body;
    const Json body = body_json(answer);
    // The provider comes back as it was stored, so "Anthropic" keeps its capital even though it is
    // refused as a type.
    EXPECT_EQ(body, (Json{{"success", c.success}, {"provider", row.provider}, {"message", c.message}}));
    EXPECT_EQ(server.requests().size() - before, c.requests);
  }
}

TEST(ProviderConnectionTest, SendsTheShortRequestWithTheProfilesCredential) {
  test::FakeHttpServer server;
  server.enqueue(ScriptedResponse::event_stream({openai_text("OK"), "data: [DONE]\n\n"}));
  ProviderState app;
  app.profile({.id = "p", .provider = "deepseek", .api_key = kKey, .base_url = server.base_url()});
  ASSERT_EQ(body_json(test_provider(app.state(), "p", connection_options(server)))["success"], true);
  const auto seen = server.requests().back();
  // The profile's base URL is used as it stands, with no /v1 put in front of the path.
  EXPECT_EQ(seen.target, "/chat/completions");
  EXPECT_EQ(seen.header("authorization"), std::string("Bearer ") + kKey);
  const Json request = Json::parse(seen.body);
  EXPECT_EQ(request["messages"].back()["content"], "Say OK");
  EXPECT_EQ(request["max_completion_tokens"], 16);
  EXPECT_EQ(request["model"], "deepseek-chat");  // the catalogue's model, as the live provider would use
}

TEST(ProviderConnectionTest, GatewayUsesTheConfiguredAddressAndTheIdentity) {
  test::FakeHttpServer server;
  server.enqueue(ScriptedResponse::event_stream({openai_text("OK"), "data: [DONE]\n\n"}));
  ProviderState app;
  const std::string id = "0f0e0d0c-0b0a-4908-8706-050403020100";
  // The temporary stream closes at the end of the statement, so the identity is on disk before the
  // handler runs.
  std::ofstream(app.data_dir() / "bot_id") << id;
  // The gateway's address comes from the configuration; the profile below sets no base URL.
  app.state().config.corvanet.quorl_url = server.base_url();
  // The key is empty on purpose: the identity must take its place, as the authorization header
  // shows.
  app.profile({.id = "p", .provider = "corvanet", .api_key = ""});
  ASSERT_EQ(body_json(test_provider(app.state(), "p", connection_options(server)))["success"], true);
  const auto seen = server.requests().back();
  EXPECT_EQ(seen.target, "/v1/chat/completions");
  EXPECT_EQ(seen.header("x-bot-id"), id);
  EXPECT_EQ(seen.header("authorization"), "Bearer " + id);
  EXPECT_EQ(Json::parse(seen.body)["model"], "vexo-1");
}

TEST(ProviderConnectionTest, OllamaNeedsNoKeyAndKeylessGatewayWithoutIdentityIsMissingAKey) {
  test::FakeHttpServer server;
  // Ollama streams one JSON object per line, so each piece ends in a newline and the last one
  // carries done.
  server.enqueue(ScriptedResponse::ndjson({R"({"message":{"role":"assistant","content":"OK"},"done":false})"
                                           "\n",
                                           R"({"done":true})"
                                           "\n"}));
  ProviderState app;
  app.profile({.id = "local", .provider = "ollama", .api_key = "", .base_url = server.base_url()});
  // No bot_id file is written in this test, so this profile has neither a key nor an identity to
  // use instead.
  app.profile({.id = "cloud", .provider = "corvanet", .api_key = ""});
  const Json local = body_json(test_provider(app.state(), "local", connection_options(server)));
  EXPECT_EQ(local["success"], true) << local.dump();
  EXPECT_EQ(server.requests().back().target, "/api/chat");
  EXPECT_EQ(Json::parse(server.requests().back().body)["model"], "qwen3:4b");
  const Json cloud = body_json(test_provider(app.state(), "cloud", connection_options(server)));
  EXPECT_EQ(cloud["message"], "Missing API key");
  // An unknown profile id is a 404, unlike a profile that exists but fails its test.
  EXPECT_EQ(test_provider(app.state(), "none", connection_options(server)).status, 404);
}

}  // namespace
}  // namespace vexo::server::handlers::provider
