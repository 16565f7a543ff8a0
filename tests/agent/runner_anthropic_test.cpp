// One run through the real Anthropic provider against a local fake of its API: a tool round trip.
#include <gtest/gtest.h>

#include "agent/runner_harness.hpp"
#include "ai/providers/anthropic.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::agent {
namespace {

using ai::StreamEventKind;
using test::FakeHttpServer;
using test::ScriptedResponse;
using test_support::FakeTool;
using test_support::kinds;
using namespace std::chrono_literals;

// The blank line ends a server-sent event; without it the client would go on waiting for more data
// lines.
std::string anthropic_sse(const std::string& payload) { return "data: " + payload + "\n\n"; }

std::string anthropic_text(const std::string& text) {
  // dump() adds the quotes and escapes the text, so any valid UTF-8 string stays valid JSON inside
  // the payload.
  return anthropic_sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
                       nlohmann::json(text).dump() + "}}");
}

using RunnerAnthropic = test_support::RunnerTest;

TEST_F(RunnerAnthropic, ToolRoundTripThroughTheRealProvider) {
  FakeHttpServer server;
  const std::string stop = anthropic_sse(R"({"type":"message_stop"})");
  // The tool call arrives in pieces: the start event gives id and name with an empty input, and
  // the arguments follow as a JSON text inside a JSON string, which has to be parsed a second time
  // once the block stops.
  server.enqueue(ScriptedResponse::event_stream(
      {anthropic_text("Let me look."),
       anthropic_sse(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu_1",)"
                     R"("name":"echo","input":{}}})"),
       anthropic_sse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta",)"
                     R"("partial_json":"{\"q\":\"x\"}"}})"),
       anthropic_sse(R"({"type":"content_block_stop","index":1})"), stop}));
  // The second answer holds no tool call, so the run ends after it.
  server.enqueue(ScriptedResponse::event_stream({anthropic_text("Found it."), stop}));
  registry_->register_tool(std::make_shared<FakeTool>("echo", [](const nlohmann::json& input, std::stop_token) {
    return tools::ToolResult::ok("echoed " + input.value("q", std::string()));
  }));
  auto provider = std::make_shared<ai::providers::AnthropicProvider>(
      "sk-test", "model-default", ai::providers::AnthropicEndpoint{server.base_url(), 2s, 5s});
  const Runner runner = make_runner({provider});

  auto run = runner.run(request("find x"));
  ASSERT_TRUE(run.has_value());
  // The stream is read to its end before the stored messages and the server's requests are looked
  // at, so both checks see a finished run.
  const auto got = drain(*run);
  ASSERT_EQ(kinds(got), (std::vector{StreamEventKind::Text, StreamEventKind::ToolCall, StreamEventKind::ToolResult,
                                     StreamEventKind::Text, StreamEventKind::Done}));
  EXPECT_EQ(got[1].tool_call->input, (nlohmann::json{{"q", "x"}}));
  EXPECT_EQ(got[2].text, "echoed x");

  const auto messages = stored();
  ASSERT_EQ(messages.size(), 4u);
  // The stored call carries the input put together from the stream, not the empty object of the
  // start event.
  EXPECT_EQ(messages[1].tool_calls, R"([{"id":"tu_1","name":"echo","input":{"q":"x"}}])");
  EXPECT_EQ(messages[3].content, "Found it.");

  const auto requests = server.requests();
  // One request per model turn: the first asks, the second brings the tool result back.
  ASSERT_EQ(requests.size(), 2u);
  const auto first = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(first.at("model"), "model-default");
  EXPECT_EQ(first.at("max_tokens"), 4096);
  EXPECT_TRUE(first.contains("system"));
  const auto second = nlohmann::json::parse(requests[1].body);
  const std::string body = second.at("messages").dump();
  // The result must name the id the model gave its call, since the API matches the two by it.
  // Searching the dumped text leaves the exact layout of the messages open.
  EXPECT_NE(body.find(R"("tool_use_id":"tu_1")"), std::string::npos) << body;
  EXPECT_NE(body.find("echoed x"), std::string::npos) << body;
}

}  // namespace
}  // namespace vexo::agent
