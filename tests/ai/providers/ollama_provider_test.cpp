/*
 * Runs OllamaProvider and the model listing functions against a local fake HTTP server, so real
 * requests and responses pass through the client code. A test scripts the server's answers first,
 * then makes the call, and afterwards inspects the recorded request or the received events.
 * Streams are read to their end through a receiver that the provider returns. Failures to connect
 * are provoked with a loopback address where nothing listens.
 */
#include "ai/providers/ollama_provider.hpp"

#include <gtest/gtest.h>

#include <set>

#include "ai/providers/ollama_models.hpp"
#include "common/log.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::ai::providers {
namespace {

using test::FakeHttpServer;
using test::ScriptedResponse;

// Collects events until receive returns nothing. Each wait is given ten seconds, so the limit
// applies per event and not to the whole stream.
std::vector<StreamEvent> ollama_drain(StreamReceiver& receiver) {
  std::vector<StreamEvent> events;
  while (auto event = receiver.receive({}, std::chrono::seconds(10))) events.push_back(std::move(*event));
  return events;
}

// The smallest useful request: one user message, with no system prompt, tools or options set.
ChatRequest ollama_hello() {
  ChatRequest request;
  request.messages = {ChatMessage{"user", "hello", {}, {}, {}}};
  return request;
}

// Nothing listens on port 1 of the loopback address.
std::string ollama_dead_base_url() { return "http://127.0.0.1:1"; }

// Sends a conversation with most of the optional parts filled in and checks the exact body. The
// image, the metadata, the tool call ids and the error flag have no place in that body and must
// not appear.
TEST(OllamaProviderTest, SendsTheRichConversation) {
  FakeHttpServer server;
  server.enqueue(ScriptedResponse::ndjson({R"({"message":{"content":"ok"},"done":true})"
                                           "\n"}));
  OllamaProvider provider(server.base_url(), "llama-local");
  ChatRequest request;
  request.system = "Be brief.";
  ChatMessage look{"user", "What is this?", std::vector<ImageContent>{{"image/png", "iVBO"}}, {}, {}};
  // Only c1 gets a result further down. The unanswered c2 is therefore left out of the sent
  // message, which keeps a single tool call.
  ChatMessage calls{"assistant",
                    "",
                    {},
                    nlohmann::json::parse(R"([
      {"id":"c1","name":"read_file","input":{"path":"a.txt","limit":10}},
      {"id":"c2","name":"read_file","input":{"path":"b.txt"}}])"),
                    {}};
  ChatMessage results{
      "tool", "", {}, {}, nlohmann::json::parse(R"([{"tool_call_id":"c1","content":"A","is_error":true}])")};
  request.messages = {look, calls, results, ChatMessage{"assistant", "Done.", {}, {}, {}}};
  request.tools = {ToolDefinition{
      "read_file", "Reads a file",
      nlohmann::json::parse(R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})")}};
  request.temperature = 0.5;
  request.max_tokens = 256;
  request.metadata = std::map<std::string, std::string>{{"not", "sent"}};
  // Has to exist before stream is called, or the log line checked at the end would be missed.
  common::log::Capture capture;

  auto receiver = provider.stream(request);
  ASSERT_TRUE(receiver) << receiver.error().message();
  ollama_drain(*receiver);
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/chat");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("authorization"), "");
  // Compared as text, so member order counts too. The arguments come out sorted, limit before
  // path, although the input had path first, and max_tokens 256 is sent as num_predict.
  EXPECT_EQ(
      sent.body,
      R"({"model":"llama-local","messages":[)"
      R"({"role":"system","content":"Be brief."},)"
      R"({"role":"user","content":"What is this?"},)"
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"read_file","arguments":{"limit":10,"path":"a.txt"}}}]},)"
      R"({"role":"tool","content":"A"},)"
      R"({"role":"assistant","content":"Done."}],)"
      R"("stream":true,"options":{"temperature":0.5,"num_predict":256},)"
      R"("tools":[{"type":"function","function":{"name":"read_file","description":"Reads a file",)"
      R"("parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}}]})");
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "sending Ollama request"));
}

// Empty strings for the address and the model select the defaults, both at construction and in the
// request that is sent.
TEST(OllamaProviderTest, DefaultsAndUrlJoining) {
  const OllamaProvider defaults("", "");
  EXPECT_EQ(defaults.base_url(), "http://localhost:11434");
  EXPECT_EQ(defaults.model(), "qwen3:4b");
  EXPECT_EQ(defaults.id(), "ollama");
  EXPECT_FALSE(defaults.handles_tools());
  EXPECT_FALSE(defaults.supports_tool_result_images());

  FakeHttpServer server([](const test::RecordedRequest&) { return ScriptedResponse::ndjson({}); });
  // The base address is joined as it stands. Its trailing slash is kept, and together with the
  // slash of the path this gives the target //api/chat.
  OllamaProvider provider(server.base_url() + "/", "");
  auto receiver = provider.stream(ollama_hello());
  ASSERT_TRUE(receiver);
  ollama_drain(*receiver);
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.target, "//api/chat");
  EXPECT_EQ(nlohmann::json::parse(sent.body)["model"], "qwen3:4b");
}

// A refusal is reported by stream itself, not as an event. The response body is kept unparsed in
// the error, and an empty body is allowed.
TEST(OllamaProviderTest, RefusalsAndUnreachableServer) {
  const struct {
    int status;
    const char* body;
    // The last argument of the expected error differs by status: false for 404, true for 500.
    ProviderError expected;
  } cases[] = {
      {404, R"({"error":"model 'x' not found"})",
       ProviderError::api("404", R"({"error":"model 'x' not found"})", false)},
      {500, "", ProviderError::api("500", "", true)},
  };
  for (const auto& c : cases) {
    FakeHttpServer server;
    server.enqueue(ScriptedResponse::text(c.status, c.body, "application/json"));
    const auto result = OllamaProvider(server.base_url(), "m").stream(ollama_hello());
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error(), c.expected) << c.status;
  }
  const auto unreachable = OllamaProvider(ollama_dead_base_url(), "m").stream(ollama_hello());
  ASSERT_FALSE(unreachable);
  // Without an HTTP status there is no API error to build, so the failure has the Request kind and
  // its own message prefix.
  EXPECT_EQ(unreachable.error().kind(), ProviderError::Kind::Request);
  EXPECT_TRUE(unreachable.error().message().starts_with("request error: Ollama unavailable: "))
      << unreachable.error().message();
}

// Two turns with the same answer must give different tool call ids, since both ids can end up in
// one conversation.
TEST(OllamaProviderTest, StreamsEventsAndKeepsToolCallIdsApartAcrossTurns) {
  const std::string call_line =
      R"({"message":{"content":"","tool_calls":[{"function":{"name":"f","arguments":{"a":1}}}]},"done":false})"
      "\n";
  // The handler holds call_line by reference and may run on every request, so the string is
  // declared before the server and is destroyed after it.
  FakeHttpServer server([&](const test::RecordedRequest&) {
    // The tool call line is cut after 30 characters. The first block carries a full text line and
    // the start of the call, the second block the rest, so the client has to join them.
    auto response = ScriptedResponse::ndjson({R"({"message":{"content":"Hi "},"done":false})"
                                              "\n" +
                                                  call_line.substr(0, 30),
                                              call_line.substr(30),
                                              R"({"message":{"content":"there"},"done":true})"
                                              "\n"});
    response.chunked = true;
    return response;
  });
  OllamaProvider provider(server.base_url(), "m");
  std::set<std::string> ids;
  for (int turn = 0; turn < 2; ++turn) {
    auto receiver = provider.stream(ollama_hello());
    ASSERT_TRUE(receiver);
    const auto events = ollama_drain(*receiver);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].text, "Hi ");
    ASSERT_EQ(events[1].kind, StreamEventKind::ToolCall);
    EXPECT_TRUE(events[1].tool_call->id.starts_with("ollama-call-")) << events[1].tool_call->id;
    // Numbering starts again at 1 for each stream, so both turns end in -1 and the difference must
    // lie in the middle of the id.
    EXPECT_TRUE(events[1].tool_call->id.ends_with("-1")) << events[1].tool_call->id;
    EXPECT_EQ(events[1].tool_call->input, nlohmann::json::parse(R"({"a":1})"));
    ids.insert(events[1].tool_call->id);
    EXPECT_EQ(events[2].text, "there");
    EXPECT_EQ(events[3].kind, StreamEventKind::Done);
  }
  // The set drops duplicates, so a size of 2 proves that the two turns gave different ids.
  EXPECT_EQ(ids.size(), 2u);
}

// A reply without a models member counts as an empty list, while a status of 404 gives a fixed
// error text in place of the body.
TEST(OllamaModelsTest, ListsInstalledModelsInServerOrder) {
  const struct {
    int status;
    const char* body;
    std::expected<std::vector<std::string>, std::string> expected;
  } cases[] = {
      {200, R"({"models":[{"name":"qwen3:4b","size":1},{"name":"llama3:8b"}]})",
       std::vector<std::string>{"qwen3:4b", "llama3:8b"}},
      {200, R"({})", std::vector<std::string>{}},
      {404, "not found", std::unexpected("failed to list models")},
  };
  for (const auto& c : cases) {
    FakeHttpServer server;
    server.enqueue(ScriptedResponse::text(c.status, c.body, "application/json"));
    // Compares the whole expected object, so a list and an error can never be taken for each
    // other.
    EXPECT_EQ(ollama::list_models(server.base_url()), c.expected) << c.body;
    EXPECT_EQ(server.requests().at(0).target, "/api/tags");
    EXPECT_EQ(server.requests().at(0).method, "GET");
  }
}

// One entry without a name fails the whole listing, even though the entry before it is complete.
TEST(OllamaModelsTest, ListingFailures) {
  FakeHttpServer server;
  server.enqueue(ScriptedResponse::text(200, R"({"models":[{"name":"a"},{"size":3}]})", "application/json"));
  const auto nameless = ollama::list_models(server.base_url() + "/");
  ASSERT_FALSE(nameless);
  EXPECT_NE(nameless.error().find("missing field `name`"), std::string::npos) << nameless.error();
  EXPECT_EQ(server.requests().at(0).target, "//api/tags");

  const auto unreachable = ollama::list_models(ollama_dead_base_url());
  ASSERT_FALSE(unreachable);
  EXPECT_FALSE(unreachable.error().empty());
}

// The server hands out its queued answers in order, so the first three calls meet 200, 404 and the
// slow reply in turn. Changing the order of the calls changes what they check.
TEST(OllamaModelsTest, AvailabilityIsASuccessStatusInTime) {
  FakeHttpServer server;
  server.enqueue(ScriptedResponse::text(200, R"({"models":[]})", "application/json"));
  server.enqueue(ScriptedResponse::text(404, "no", "text/plain"));
  auto slow = ScriptedResponse::text(200, "{}", "application/json");
  // The delayed reply is a 200, so a client that waited for it would report true after at least
  // 3000 ms. Both the false result and the 2800 ms limit show that it gave up earlier.
  slow.pause_before_head = std::chrono::milliseconds(3000);
  server.enqueue(slow);
  EXPECT_TRUE(ollama::is_available(server.base_url()));
  EXPECT_FALSE(ollama::is_available(server.base_url()));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ollama::is_available(server.base_url()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2800));
  EXPECT_FALSE(ollama::is_available(ollama_dead_base_url()));
}

}  // namespace
}  // namespace vexo::ai::providers
