/*
 * Drives the provider against a scripted local HTTP server and checks the request it sends, the
 * events it streams back, its error mapping, cancellation and logging. A test queues a response
 * first, then calls stream(), which yields either a ProviderError or a receiver. Failures before
 * the body starts come back as that error, while later ones arrive as events on the receiver.
 * Tests that inspect logs create the capture before calling stream().
 */
#include "ai/providers/gemini_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ai/providers/gemini_request.hpp"
#include "common/log.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::ai::providers::gemini {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeHttpServer;
using test::ScriptedResponse;
namespace log = common::log;

// Tests that need a shorter idle limit copy these options and override it.
GeminiOptions local_options(const FakeHttpServer& server) {
  GeminiOptions options;
  options.base_url = server.base_url();
  options.connect_timeout = 2s;
  options.idle_timeout = 5s;
  return options;
}

// One message and one tool, so the request log is expected to report the count "1" for both.
ChatRequest hello_request() {
  ChatRequest request;
  request.messages = {{"user", "Hello", std::nullopt, std::nullopt, std::nullopt}};
  request.tools = {{"t", "d", json::object()}};
  return request;
}

// Reads until the channel closes; kinds and texts in order.
std::vector<std::string> drain(StreamReceiver& receiver) {
  std::vector<std::string> out;
  while (true) {
    auto event = receiver.receive({}, 5s);
    if (!event) {
      // Closed is the normal end. Any other receive error becomes an entry, so the comparison in
      // the test fails instead of accepting a shortened list.
      if (event.error() != common::RecvError::Closed) out.push_back("receive failed");
      return out;
    }
    switch (event->kind) {
      case StreamEventKind::Text:
        // Each payload is read only under its own kind, since the tool call, error and usage
        // fields are dereferenced without a check.
        out.push_back("text:" + event->text);
        break;
      case StreamEventKind::ToolCall:
        out.push_back("call:" + event->tool_call->name);
        break;
      case StreamEventKind::Error:
        out.push_back("error:" + *event->error);
        break;
      case StreamEventKind::Done:
        out.push_back("done");
        break;
      case StreamEventKind::Usage:
        // Only the input count is kept, so output token counts are not verified through this
        // helper.
        out.push_back("usage:" + std::to_string(event->usage->input_tokens));
        break;
      default:
        out.push_back("unexpected kind");
        break;
    }
  }
}

// Searches messages and field values for a substring; field keys and the record target are not
// searched. An empty secret would match any record.
bool any_record_mentions(const log::Capture& capture, const std::string& secret) {
  for (const auto& record : capture.records()) {
    if (record.message.find(secret) != std::string::npos) return true;
    for (const auto& field : record.fields) {
      if (field.value.find(secret) != std::string::npos) return true;
    }
  }
  return false;
}

TEST(GeminiProviderTest, AnswersTheInterfaceQuestions) {
  GeminiProvider provider("k", "m");
  EXPECT_EQ(provider.id(), "google");
  EXPECT_EQ(provider.aux_text(), "");
  EXPECT_FALSE(provider.handles_tools());
  EXPECT_TRUE(provider.supports_tool_result_images());
}

TEST(GeminiProviderTest, PostsTheBodyToTheModelsStreamingUrl) {
  // A non-empty request model replaces the configured one. Both model and key are percent-encoded:
  // in the model, "/", "?", "=" and "#" become %2F, %3F, %3D and %23 while dots stay, and the key
  // "a&alt=json b" becomes "a%26alt%3Djson%20b". The real alt=sse therefore remains the only alt
  // parameter.
  const struct {
    std::string configured_model;
    std::string request_model;
    std::string key;
    std::string target;
  } cases[] = {
      {"gemini-3-flash", "", "AIzaKey_1", "/v1beta/models/gemini-3-flash:streamGenerateContent?key=AIzaKey_1&alt=sse"},
      {"gemini-3-flash", "gemini-2.5-pro", "k", "/v1beta/models/gemini-2.5-pro:streamGenerateContent?key=k&alt=sse"},
      // Outside text cannot walk the path or add query parameters.
      {"m", "../../x?alt=json#f", "k",
       "/v1beta/models/..%2F..%2Fx%3Falt%3Djson%23f:streamGenerateContent?key=k&alt=sse"},
      {"m", "", "a&alt=json b", "/v1beta/models/m:streamGenerateContent?key=a%26alt%3Djson%20b&alt=sse"},
  };
  for (const auto& c : cases) {
    // A fresh server for each case lets the test expect exactly one recorded request.
    FakeHttpServer server;
    server.enqueue(ScriptedResponse::event_stream({"data: [DONE]\n\n"}));
    GeminiProvider provider(c.key, c.configured_model, local_options(server));
    ChatRequest request = hello_request();
    request.model = c.request_model;
    log::Capture capture;
    auto receiver = provider.stream(request);
    ASSERT_TRUE(receiver.has_value()) << receiver.error().message();
    EXPECT_EQ(drain(*receiver), std::vector<std::string>{"done"});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // Counts both spellings of the header, so a second Content-Type added under the other one
    // would be noticed.
    EXPECT_EQ(std::count_if(requests[0].headers.begin(), requests[0].headers.end(),
                            [](const auto& h) { return h.first == "Content-Type" || h.first == "content-type"; }),
              1);
    // The expected body comes from the same builder, so this proves only that it is sent
    // unchanged; the shape of the JSON is pinned in the request tests.
    EXPECT_EQ(requests[0].body, build_request_body(request).dump());

    // Without this flag the loop would pass even if no matching record had been written.
    bool logged = false;
    for (const auto& record : capture.records()) {
      if (record.message != "sending Gemini request") continue;
      logged = true;
      EXPECT_EQ(record.level, log::Level::Info);
      EXPECT_EQ(record.target, "vexo_ai::providers::gemini");
      // Stops the test before the indexed reads below can go past the end.
      ASSERT_EQ(record.fields.size(), 3u);
      EXPECT_EQ(record.fields[0].key, "model");
      EXPECT_EQ(record.fields[0].value, c.request_model.empty() ? c.configured_model : c.request_model);
      EXPECT_EQ(record.fields[1].value, "1");  // contents
      EXPECT_EQ(record.fields[2].value, "1");  // tools
    }
    EXPECT_TRUE(logged);
    // With the key "k" this check is very strict: a single letter k in any captured message or
    // field value fails it.
    EXPECT_FALSE(any_record_mentions(capture, c.key));
  }
}

TEST(GeminiProviderTest, StreamsTheAnswerUntilTheChannelCloses) {
  FakeHttpServer server;
  // The events end in CRLF pairs, and the second one carries a call, a finish reason and usage
  // together, which must come out as three separate entries. No [DONE] marker is sent, so the
  // final "done" has to be produced without one.
  server.enqueue(ScriptedResponse::event_stream({
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hi\"}],\"role\":\"model\"}}]}\r\n\r\n",
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"read\",\"args\":{}}}]},"
      "\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":12,\"candidatesTokenCount\":4}}\r\n\r\n",
  }));
  GeminiProvider provider("k", "m", local_options(server));
  auto receiver = provider.stream(hello_request());
  ASSERT_TRUE(receiver.has_value()) << receiver.error().message();
  EXPECT_EQ(drain(*receiver), (std::vector<std::string>{"text:Hi", "call:read", "usage:12", "done"}));
}

TEST(GeminiProviderTest, ErrorStatusesBecomeProviderErrors) {
  const struct {
    int status;
    std::string body;
    ProviderError expected;
  } cases[] = {
      {403, R"({"error":{"code":403,"message":"Permission denied"}})", ProviderError::auth("Permission denied")},
      {401, "unauthorised", ProviderError::auth("unauthorised")},
      {429, R"({"error":{"message":"context exceeded"}})", ProviderError::rate_limit()},
      {400, R"({"error":{"message":"input context length exceeded"}})", ProviderError::context_overflow()},
      {400, "exceeded the context", ProviderError::context_overflow()},
      {400, R"({"error":{"message":"Context Exceeded"}})", ProviderError::api("400", "Context Exceeded", false)},
      {400, R"({"error":{"message":"bad field"}})", ProviderError::api("400", "bad field", false)},
      {404, R"({"error":"no such model"})", ProviderError::api("404", R"({"error":"no such model"})", false)},
      {503, "<html>overloaded</html>", ProviderError::api("503", "<html>overloaded</html>", true)},
      {500, "", ProviderError::api("500", "", true)},
      {302, "moved", ProviderError::api("302", "moved", false)},
  };
  for (const auto& c : cases) {
    FakeHttpServer server;
    server.enqueue(ScriptedResponse::text(c.status, c.body, "application/json"));
    GeminiProvider provider("k", "m", local_options(server));
    log::Capture capture;
    auto result = provider.stream(hello_request());
    ASSERT_FALSE(result.has_value()) << c.status;
    EXPECT_EQ(result.error(), c.expected) << c.status << " " << c.body << " -> " << result.error().message();
    bool warned = false;
    for (const auto& record : capture.records()) {
      if (record.message != "Gemini HTTP error") continue;
      // The size test comes first so that short-circuiting protects the indexed reads. The log
      // must hold the raw body, not the message extracted from it.
      warned = record.level == log::Level::Warn && record.fields.size() == 2 &&
               record.fields[0].value == std::to_string(c.status) && record.fields[1].value == c.body;
    }
    EXPECT_TRUE(warned) << c.status;
  }
}

TEST(GeminiProviderTest, KeyStaysOutOfErrorsAndLogs) {
  const std::string key = "AIzaSecret123";
  {
    FakeHttpServer server;
    // The server echoes the key in its own error text, so the provider has to remove it from a
    // message it did not write.
    server.enqueue(ScriptedResponse::text(400, R"({"error":{"message":"API key AIzaSecret123 not valid"}})"));
    GeminiProvider provider(key, "m", local_options(server));
    log::Capture capture;
    auto result = provider.stream(hello_request());
    ASSERT_FALSE(result.has_value());
    // Only the key is replaced; the rest of the server's message stays readable.
    EXPECT_EQ(result.error().message(), "API key [redacted] not valid");
    EXPECT_FALSE(any_record_mentions(capture, key));
  }
  {
    // A failed connection is the other route for a leak, because the key is part of the request
    // URL that an error text might quote.
    GeminiOptions options;
    options.base_url = "http://127.0.0.1:1";  // nothing listens there
    options.connect_timeout = 2s;
    GeminiProvider provider(key, "m", options);
    log::Capture capture;
    auto result = provider.stream(hello_request());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ProviderError::Kind::Request);
    // An empty text would make the search for the key below pass without proving anything.
    EXPECT_FALSE(result.error().text().empty());
    EXPECT_EQ(result.error().message().find(key), std::string::npos) << result.error().message();
    EXPECT_FALSE(any_record_mentions(capture, key));
  }
}

// In both cases stream() has already succeeded when the failure happens, so it can only be
// reported through the channel.
TEST(GeminiProviderTest, BodyFailuresEndTheStreamWithErrorThenDone) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::chrono::milliseconds idle_timeout;
    const char* error_mentions;
  };
  ScriptedResponse reset =
      ScriptedResponse::event_stream({"data: {\"candidates\":[{\"content\":{\"parts\":"
                                      "[{\"text\":\"part\"}]}}]}\n\n"});
  reset.reset_after = true;
  ScriptedResponse stall =
      ScriptedResponse::event_stream({"data: {\"candidates\":[{\"content\":{\"parts\":"
                                      "[{\"text\":\"part\"}]}}]}\n\n"});
  // The second chunk is held back for 1500 ms. With an idle timeout of 200 ms the client gives up
  // about 1300 ms before it would arrive.
  stall.body.push_back({"data: [DONE]\n\n", 1500ms});
  // The reset case keeps a 5000 ms idle timeout so that the timeout cannot be what ends the
  // stream.
  const Case cases[] = {
      {"connection reset", reset, 5000ms, "stream error: "},
      {"no byte for longer than the idle timeout", stall, 200ms, "no data received"},
  };
  for (const auto& c : cases) {
    FakeHttpServer server;
    server.enqueue(c.response);
    GeminiOptions options = local_options(server);
    options.idle_timeout = c.idle_timeout;
    GeminiProvider provider("k", "m", options);
    auto receiver = provider.stream(hello_request());
    ASSERT_TRUE(receiver.has_value()) << c.name;
    const auto events = drain(*receiver);
    // Text received before the failure is still delivered, which makes three entries: text, error,
    // done.
    ASSERT_EQ(events.size(), 3u) << c.name;
    EXPECT_EQ(events[0], "text:part") << c.name;
    // The first "error:" is added by drain; "stream error: " belongs to the provider's own text.
    EXPECT_TRUE(events[1].starts_with("error:stream error: ")) << events[1];
    EXPECT_NE(events[1].find(c.error_mentions), std::string::npos) << events[1];
    EXPECT_EQ(events[2], "done") << c.name;
  }
}

TEST(GeminiProviderTest, StopCancelsTheRequestPhasePromptly) {
  FakeHttpServer server;
  ScriptedResponse slow = ScriptedResponse::event_stream({"data: [DONE]\n\n"});
  slow.pause_before_head = 1500ms;
  server.enqueue(slow);
  GeminiProvider provider("k", "m", local_options(server));
  std::stop_source stop;
  // Waiting until the server has seen the request places the stop after sending but before the
  // response head. The thread is declared after the server and the stop source, so it is joined
  // before the objects it refers to are destroyed, even when an assertion returns early.
  std::jthread canceller([&] {
    server.wait_for_requests(1);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = provider.stream(hello_request(), stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ProviderError::request("request cancelled"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);  // well before the server would answer
}

TEST(GeminiProviderTest, StopEndsAStreamThatIsWaitingForData) {
  FakeHttpServer server;
  ScriptedResponse stall =
      ScriptedResponse::event_stream({"data: {\"candidates\":[{\"content\":{\"parts\":"
                                      "[{\"text\":\"first\"}]}}]}\n\n"});
  stall.body.push_back({"data: [DONE]\n\n", 1500ms});
  server.enqueue(stall);
  GeminiProvider provider("k", "m", local_options(server));
  std::stop_source stop;
  auto receiver = provider.stream(hello_request(), stop.get_token());
  ASSERT_TRUE(receiver.has_value());
  // Taking the first event proves that the body has started, so the stop below hits a stream
  // waiting for its next chunk.
  auto first = receiver->receive({}, 5s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->text, "first");
  const auto stopped_at = std::chrono::steady_clock::now();
  stop.request_stop();
  // A stop closes the channel with neither an error nor a done event, unlike a failed body.
  auto next = receiver->receive({}, 5s);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error(), common::RecvError::Closed);
  // The limit lies below the 1500 ms pause, so merely waiting for the next chunk could not meet
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 1000ms);
}

}  // namespace
}  // namespace vexo::ai::providers::gemini
