/*
 * Runs the provider against a scripted local HTTP server and checks both directions: the request
 * that goes out, with its headers and exact body, and the events that come back through the
 * receiver. A refusal, a failed connection or an unusable key is returned by stream itself as a
 * ProviderError, while trouble after the answer has begun arrives as an Error event followed by
 * Done. Servers answer from queued responses or a handler and record what they were sent, so a
 * test queues its answers first, then streams, drains the receiver and looks at the recorded
 * requests. Log captures are used to check what is logged.
 */
#include "ai/providers/openai_provider.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/log.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::ai::providers {
namespace {

using test::FakeHttpServer;
using test::ScriptedResponse;

// One complete server-sent event: a data line and the blank line that ends it. The text is pasted
// in without JSON escaping, so it must hold no quotes, backslashes or line breaks.
std::string provider_text_chunk(const std::string& text) {
  return R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":")" +
         text + "\"}}]}\n\n";
}

// Collects events until receive returns nothing. The ten seconds apply to each wait and not to the
// whole drain, so a slow but steady stream is still read to its end.
std::vector<StreamEvent> provider_drain(StreamReceiver& receiver) {
  std::vector<StreamEvent> events;
  while (auto event = receiver.receive({}, std::chrono::seconds(10))) events.push_back(std::move(*event));
  return events;
}

ChatRequest provider_hello() {
  ChatRequest request;
  request.messages = {ChatMessage{"user", "hello", {}, {}, {}}};
  return request;
}

// One conversation with every kind of content the body can carry.
ChatRequest provider_rich_request() {
  // The history is uneven on purpose: call_orphan has no result and call_ghost has no call, so
  // both must vanish from the body, while call_1 is a matched pair and must stay.
  ChatRequest request;
  request.system = "You are terse.";
  ChatMessage look{
      "user", "Look at these", std::vector<ImageContent>{{"image/png", "iVBO"}, {"image/jpeg", "/9j/"}}, {}, {}};
  // The text is empty, but a message with surviving calls is still sent; its content becomes a
  // single space.
  ChatMessage calls{"assistant",
                    "",
                    {},
                    nlohmann::json::parse(R"([
      {"id":"call_1","name":"read_file","input":{"path":"a.txt","limit":10}},
      {"id":"call_orphan","name":"read_file","input":{}}])"),
                    {}};
  // The error flag and the image have no place in the body that is sent; only the id and the text
  // of this result appear there.
  ChatMessage results{"tool", "", {}, {}, nlohmann::json::parse(R"([
      {"tool_call_id":"call_1","content":"file text","is_error":true,"image_url":"data:image/png;base64,AA"},
      {"tool_call_id":"call_ghost","content":"lost"}])")};
  request.messages = {look, calls, results, ChatMessage{"system", "Mid-run note", {}, {}, {}},
                      ChatMessage{"assistant", "Done.", {}, {}, {}}};
  request.tools = {ToolDefinition{
      "read_file", "",
      nlohmann::json::parse(R"({"type":"object","required":["path"],"properties":{"path":{"type":"string"}}})")}};
  // Passes through a 32-bit float on its way out, so the body shows 0.699999988079071.
  request.temperature = 0.7;
  request.max_tokens = 4096;
  request.metadata = std::map<std::string, std::string>{{"conversation", "c-1"}};
  request.thinking = true;  // never asked of this service
  return request;
}

// Compares the body as one exact string, so any change in member order, number format or defaults
// shows up here.
TEST(OpenAiProviderTest, SendsTheRichConversationWithItsHeaders) {
  FakeHttpServer server;
  // An answer with nothing but the end marker is enough, since this test is about what is sent.
  server.enqueue(ScriptedResponse::event_stream({"data: [DONE]\n\n"}));
  auto provider = OpenAiProvider::with_base_url("sk-secret", "gpt-default", server.base_url() + "/v1");
  provider.set_id("quorl");
  provider.set_bot_id("bot-42");
  provider.set_lane("canary");
  // Has to be in place before the call to stream, or the records written while sending would be
  // missed.
  common::log::Capture capture;

  auto receiver = provider.stream(provider_rich_request());
  ASSERT_TRUE(receiver) << receiver.error().message();
  provider_drain(*receiver);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-secret");
  EXPECT_EQ(sent.header("x-bot-id"), "bot-42");
  EXPECT_EQ(sent.header("x-lane"), "canary");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // Object members come out in alphabetical order at each level, including inside the arguments,
  // which are themselves JSON text in a string: path was given before limit but follows it here.
  // The empty tool description is sent as an empty string, and an image without a detail setting
  // sends null. The thinking setting leaves no trace.
  EXPECT_EQ(
      sent.body,
      R"({"max_completion_tokens":4096,"messages":[)"
      R"({"content":"You are terse.","role":"system"},)"
      R"({"content":[{"text":"Look at these","type":"text"},)"
      R"({"image_url":{"detail":null,"url":"data:image/png;base64,iVBO"},"type":"image_url"},)"
      R"({"image_url":{"detail":null,"url":"data:image/jpeg;base64,/9j/"},"type":"image_url"}],"role":"user"},)"
      R"({"content":" ","role":"assistant","tool_calls":[{"function":{"arguments":"{\"limit\":10,\"path\":\"a.txt\"}","name":"read_file"},"id":"call_1","type":"function"}]},)"
      R"({"content":"file text","role":"tool","tool_call_id":"call_1"},)"
      R"({"content":"Mid-run note","role":"system"},)"
      R"({"content":"Done.","role":"assistant"}],)"
      R"("metadata":{"conversation":"c-1"},"model":"gpt-default","stream":true,"temperature":0.699999988079071,)"
      R"("tools":[{"function":{"description":"","name":"read_file","parameters":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"}},"type":"function"}]})");

  bool logged_send = false;
  for (const auto& record : capture.records()) {
    // The key must not appear in any captured field, whatever the record's message or level.
    for (const auto& field : record.fields)
      EXPECT_EQ(field.value.find("sk-secret"), std::string::npos) << record.message;
    if (record.message == "sending OpenAI request") {
      logged_send = true;
      // The six are the system prompt, the user's images, the assistant's call, its one matched
      // result, the mid-run note and the closing answer. The result for call_ghost isn't counted
      // because it was dropped first.
      EXPECT_EQ(record.fields.at(1).value, "6");  // messages built, the system prompt included
    }
  }
  EXPECT_TRUE(logged_send);
  EXPECT_TRUE(capture.contains(common::log::Level::Debug, "cleaned orphaned tool_calls from history"));
}

TEST(OpenAiProviderTest, HeadersFollowTheConfiguration) {
  // A handler answers each request with an empty stream, so the test need not queue a response per
  // call.
  FakeHttpServer server([](const test::RecordedRequest&) { return ScriptedResponse::event_stream({}); });
  OpenAiProvider provider = OpenAiProvider::with_base_url("", "m", server.base_url() + "/");
  // A line break can't be part of a header value. The lane is optional, so it is left out and the
  // request still goes ahead, unlike a broken key, which stops the request.
  provider.set_lane("bad\nlane");
  EXPECT_EQ(provider.id(), "openai");
  auto receiver = provider.stream(provider_hello());
  ASSERT_TRUE(receiver);
  provider_drain(*receiver);
  const auto sent = server.requests().at(0);
  // The path is appended to the base address as it stands: the base ends in a slash and the suffix
  // begins with one, so both remain.
  EXPECT_EQ(sent.target, "//chat/completions");
  EXPECT_EQ(sent.header("Authorization"), "");
  EXPECT_EQ(sent.header("x-lane"), "");
  EXPECT_EQ(sent.header("x-bot-id"), "");

  // A key that would split the header apart is refused before anything is sent, and never shown.
  OpenAiProvider bad = OpenAiProvider::with_base_url("sk-1\r\nX-Evil: 1", "m", server.base_url());
  const auto refused = bad.stream(provider_hello());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ProviderError::Kind::Request);
  EXPECT_EQ(refused.error().message().find("sk-1"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 1u);
}

// Uses the plain constructor, which supplies the public endpoint; nothing is sent.
TEST(OpenAiProviderTest, DefaultEndpointAndModel) {
  OpenAiProvider provider("key", "gpt-default");
  EXPECT_EQ(provider.base_url(), "https://api.openai.com/v1");
  EXPECT_EQ(provider.id(), "openai");
  EXPECT_FALSE(provider.handles_tools());
  EXPECT_FALSE(provider.supports_tool_result_images());
  EXPECT_EQ(provider.aux_text(), "");
}

// Each row goes through a real exchange, so it also covers reading the refused body, which the
// mapping tests take as given. In the 404 row the charset matters: the single byte 0xE9 is latin1
// for é and must come out as UTF-8 in the message.
TEST(OpenAiProviderTest, RefusalsComeBackAsProviderErrors) {
  const struct {
    int status;
    const char* content_type;
    std::string body;
    ProviderError expected;
  } cases[] = {
      {401, "application/json", R"({"error":{"message":"Incorrect API key provided: sk-***"}})",
       ProviderError::auth("Incorrect API key provided: sk-***")},
      {429, "application/json", R"({"error":{"message":"slow down"}})", ProviderError::rate_limit()},
      {400, "application/json", R"({"error":{"message":"too long","code":"context_length_exceeded"}})",
       ProviderError::context_overflow()},
      {502, "text/html", "<h1>Bad Gateway</h1>", ProviderError::api("", "<h1>Bad Gateway</h1>", true)},
      {404, "text/plain; charset=latin1", "no such model: caf\xe9",
       ProviderError::api("", "no such model: café", false)},
  };
  for (const auto& c : cases) {
    // A new server and capture for each row keep a warning from an earlier row from satisfying the
    // check of a later one.
    FakeHttpServer server;
    server.enqueue(ScriptedResponse::text(c.status, c.body, c.content_type));
    common::log::Capture capture;
    const auto result =
        OpenAiProvider::with_base_url("sk-refusal-test", "m", server.base_url()).stream(provider_hello());
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error(), c.expected) << c.status;
    EXPECT_TRUE(capture.contains(common::log::Level::Warn, "provider HTTP error")) << c.status;
  }
}

TEST(OpenAiProviderTest, NoServerIsARequestError) {
  // Nothing listens on port 1 of the loopback address.
  const std::string base = "http://127.0.0.1:1";
  // A failed connection is reported by stream itself, so no receiver is created and no event has
  // to be awaited.
  const auto result = OpenAiProvider::with_base_url("k", "m", base).stream(provider_hello());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ProviderError::Kind::Request);
  // The wording comes from the network layer and may vary by platform, so it is only required to
  // be present.
  EXPECT_FALSE(result.error().text().empty());
}

// The limits come from the response headers, which are complete before the body, so their event
// precedes the first text.
TEST(OpenAiProviderTest, RateLimitEventComesFirst) {
  FakeHttpServer server;
  auto response = ScriptedResponse::event_stream({provider_text_chunk("Hi"), "data: [DONE]\n\n"});
  response.headers.push_back({"x-ratelimit-remaining-requests", "99"});
  response.headers.push_back({"x-ratelimit-session-remaining-tokens", "500"});
  response.headers.push_back({"x-ratelimit-remaining-tokens", "900"});
  response.headers.push_back({"x-ratelimit-weekly-reset", "Mon"});
  server.enqueue(response);
  // This answer has a reset time but no count, so it must produce no rate-limit event. It also
  // lacks the [DONE] marker: the end of the body alone must still lead to a Done event.
  auto only_reset = ScriptedResponse::event_stream({provider_text_chunk("Hi")});
  only_reset.headers.push_back({"x-ratelimit-reset-requests", "1.5"});
  server.enqueue(only_reset);
  auto provider = OpenAiProvider::with_base_url("k", "m", server.base_url());

  auto receiver = provider.stream(provider_hello());
  ASSERT_TRUE(receiver);
  const auto events = provider_drain(*receiver);
  // The limits, the text and one Done. The marker and the end of the body together must not yield
  // two.
  ASSERT_EQ(events.size(), 3u);
  // Asserted rather than expected, because the optional rate_limit is dereferenced below.
  ASSERT_EQ(events[0].kind, StreamEventKind::RateLimit);
  EXPECT_TRUE(events[0].text.empty());
  EXPECT_EQ(events[0].rate_limit->requests_remaining, 99u);
  // The session's 500 takes precedence over the plain 900, even though both headers are present.
  EXPECT_EQ(events[0].rate_limit->tokens_remaining, 500u);
  EXPECT_EQ(events[0].rate_limit->weekly_reset, "Mon");
  EXPECT_EQ(events[1].text, "Hi");
  EXPECT_EQ(events[2].kind, StreamEventKind::Done);

  auto second = provider.stream(provider_hello());
  ASSERT_TRUE(second);
  const auto plain = provider_drain(*second);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].kind, StreamEventKind::Text);
}

TEST(OpenAiProviderTest, BrokenConnectionEndsWithAReadError) {
  FakeHttpServer server;
  auto response = ScriptedResponse::event_stream({provider_text_chunk("part"), "data: {\"id\":"});
  // In chunked form a body ends with a marked last chunk, so a connection cut before it can be
  // told from a finished answer.
  response.chunked = true;
  response.reset_after = true;
  server.enqueue(response);
  // The provider is a temporary that is gone after this statement, while the receiver is read
  // afterwards; a running stream must therefore not depend on the provider object.
  auto receiver = OpenAiProvider::with_base_url("sk-refusal-test", "m", server.base_url()).stream(provider_hello());
  ASSERT_TRUE(receiver);
  const auto events = provider_drain(*receiver);
  // The text that arrived whole is delivered, the half-written event yields nothing of its own,
  // and the error is still followed by Done, so a consumer waiting for Done isn't left hanging.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].text, "part");
  ASSERT_EQ(events[1].kind, StreamEventKind::Error);
  EXPECT_TRUE(events[1].error->starts_with("stream read error: ")) << *events[1].error;
  EXPECT_EQ(events[2].kind, StreamEventKind::Done);
}

TEST(OpenAiProviderTest, StopTokenEndsAStalledStream) {
  FakeHttpServer server;
  auto response = ScriptedResponse::event_stream({provider_text_chunk("first")});
  // The pause of four seconds is longer than the two-second bound checked at the end, so the test
  // can pass only if the stop cuts the wait short.
  response.body.push_back({provider_text_chunk("much later"), std::chrono::seconds(4)});
  server.enqueue(response);
  std::stop_source stop;
  auto receiver = OpenAiProvider::with_base_url("k", "m", server.base_url()).stream(provider_hello(), stop.get_token());
  ASSERT_TRUE(receiver);
  // Waiting for the first text makes sure the stream is running and has reached the pause before
  // the stop is requested.
  ASSERT_EQ(receiver->receive({}, std::chrono::seconds(5))->text, "first");
  const auto started = std::chrono::steady_clock::now();
  stop.request_stop();
  // The channel closes promptly; whatever else arrives is no more text of the answer.
  for (const auto& event : provider_drain(*receiver)) EXPECT_NE(event.kind, StreamEventKind::Text);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(OpenAiProviderTest, ManyEventsWaitForASlowConsumer) {
  // More text deltas than the channel holds: the reader waits for room instead of losing any.
  std::vector<std::string> chunks;
  for (int i = 0; i < 250; ++i) chunks.push_back(provider_text_chunk(std::to_string(i)));
  FakeHttpServer server;
  server.enqueue(ScriptedResponse::event_stream(chunks));
  auto receiver = OpenAiProvider::with_base_url("sk-refusal-test", "m", server.base_url()).stream(provider_hello());
  ASSERT_TRUE(receiver);
  // Gives the reader time to run into the full channel before anything is taken out; draining at
  // once might never fill it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto events = provider_drain(*receiver);
  // The 250 texts and the final Done. The loop that follows checks the order as well, since each
  // text is its own index.
  ASSERT_EQ(events.size(), 251u);
  for (int i = 0; i < 250; ++i) EXPECT_EQ(events[static_cast<std::size_t>(i)].text, std::to_string(i));
}

}  // namespace
}  // namespace vexo::ai::providers
