/*
 * Drives AnthropicProvider over real HTTP against a scripted local server. A test queues a
 * response or installs a handler, calls stream, and either gets a ProviderError at once or a
 * receiver whose events it drains to the end. Failures before the body starts come back from
 * stream itself, while later ones arrive as Error events. The tests cover the request sent, status
 * and header handling, key checks, timeouts, cancelling and parallel use. The fixture counts
 * threads, because a transfer can still be winding down when its receiver has closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/providers/anthropic.hpp"
#include "ai/providers/anthropic_request.hpp"
#include "common/log.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::ai::providers {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::ScriptedResponse;

// The empty line made by the second line feed ends a server-sent event. The payload must be a
// single line, as only its start gets the "data: " prefix.
std::string sse(const std::string& payload) { return "data: " + payload + "\n\n"; }

// Yields one Text event. Many tests use it to show that the stream was running before something
// went wrong.
const std::string kTextDelta = sse(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"hi"}})");
const std::string kMessageStop = sse(R"({"type":"message_stop"})");

// The short default times keep a failing test from hanging; tests about silence pass a smaller
// idle time.
AnthropicProvider provider_for(const FakeHttpServer& server, std::string key = "sk-test-key",
                               std::chrono::milliseconds idle = 5s) {
  // The extra slash after the base URL is deliberate input: the request target is still expected
  // to be /v1/messages, without a doubled slash.
  return AnthropicProvider(std::move(key), "model-default", {server.base_url() + "/", 2s, idle});
}

// One message and one tool, which is where the "messages=1" and "tools=1" of the log check come
// from. No model is set, so the provider's default is used.
ChatRequest hello_request() {
  ChatRequest request;
  ChatMessage hello;
  hello.role = "user";
  hello.content = "Hello";
  request.messages = {hello};
  request.tools = {{"t", "d", nlohmann::json::object()}};
  return request;
}

// Reads until the channel closes or no event comes for 10 seconds. Both end the loop in the same
// way, so a stuck stream shows up as a wrong list of events and not as a test that never returns.
std::vector<StreamEvent> drain(StreamReceiver& receiver) {
  std::vector<StreamEvent> events;
  while (auto event = receiver.receive({}, 10s)) events.push_back(std::move(*event));
  return events;
}

// Reduces the events to their kinds, so that number and order can be compared in one step.
std::vector<StreamEventKind> kinds(const std::vector<StreamEvent>& events) {
  std::vector<StreamEventKind> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

// Linux lists each thread of the process as one entry in this directory. The count includes the
// main thread and is only a snapshot.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A transfer thread finishes just after closing its channel. Each test also waits for its readers to be gone,
// so no test depends on the order in which a thread and the process wind down.
class AnthropicProviderTest : public ::testing::Test {
 protected:
  // Taken before the test body starts a server or a stream, so those threads count as extra later.
  void SetUp() override { baseline_ = thread_count(); }
  // Runs after the locals of the test body, including its server, are gone. It polls up to 500
  // times with 10 ms between, about 5 seconds, and then gives up without failing the test.
  void TearDown() override {
    for (int i = 0; i < 500 && thread_count() > baseline_; ++i) std::this_thread::sleep_for(10ms);
  }

 private:
  std::size_t baseline_ = 0;
};

TEST_F(AnthropicProviderTest, AnswersTheProviderQuestions) {
  FakeHttpServer server;
  auto provider = provider_for(server);
  EXPECT_EQ(provider.id(), "anthropic");
  EXPECT_EQ(provider.aux_text(), "");
  EXPECT_FALSE(provider.handles_tools());
  EXPECT_TRUE(provider.supports_tool_result_images());
}

// Follows one request all the way: the events decoded from a split body, the bytes the server
// received and the log record written on sending.
TEST_F(AnthropicProviderTest, SendsOneStreamedPostAndDeliversTheDecodedBody) {
  FakeHttpServer server;
  // The pieces are cut at awkward places. The first ends inside the word "type", and the second
  // ends after 0xC3, the first of the two bytes of "é". The decoder must join bytes across reads
  // before it looks for lines or characters.
  server.enqueue(ScriptedResponse::event_stream(
      {sse(R"({"type":"message_start","message":{"usage":{"input_tokens":3,"output_tokens":1}}})") + "data: {\"ty",
       "pe\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"h\xC3", "\xA9\"}}\n\n",
       kMessageStop}));
  auto provider = provider_for(server);
  const ChatRequest request = hello_request();

  // Has to exist before stream is called, since the record is written while sending.
  common::log::Capture capture;
  auto receiver = provider.stream(request);
  ASSERT_TRUE(receiver.has_value()) << receiver.error().message();
  const auto events = drain(*receiver);

  ASSERT_EQ(kinds(events), (std::vector{StreamEventKind::Usage, StreamEventKind::Text, StreamEventKind::Done}));
  EXPECT_EQ(events[0].usage->input_tokens, 3);
  EXPECT_EQ(events[1].text, "h\xC3\xA9");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/messages");
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-test-key");
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // Built with the same function and the default model name, so this checks that the body is sent
  // unchanged, not what it contains.
  EXPECT_EQ(requests[0].body, anthropic::build_request_body(request, "model-default").json);

  // Without this flag the loop would pass even if the expected record had never been written.
  bool logged = false;
  for (const auto& record : capture.records()) {
    // The search for the key covers all captured records and their fields, which is why it stands
    // before the filter on the message.
    EXPECT_EQ(record.message.find("sk-test-key"), std::string::npos);
    for (const auto& field : record.fields) EXPECT_EQ(field.value.find("sk-test-key"), std::string::npos);
    if (record.message != "sending Anthropic request") continue;
    logged = true;
    EXPECT_EQ(record.level, common::log::Level::Info);
    EXPECT_EQ(record.target, "vexo_ai::providers::anthropic");
    // Stops the test before the fields are read by index.
    ASSERT_EQ(record.fields.size(), 3u);
    EXPECT_EQ(record.fields[0].key + "=" + record.fields[0].value, "model=model-default");
    EXPECT_EQ(record.fields[1].key + "=" + record.fields[1].value, "messages=1");
    EXPECT_EQ(record.fields[2].key + "=" + record.fields[2].value, "tools=1");
  }
  EXPECT_TRUE(logged);
}

TEST_F(AnthropicProviderTest, ErrorStatusesBecomeProviderErrors) {
  // The status alone is not enough. A 400 becomes a context overflow only for texts like the first
  // two, and "bad request" stays an api error. A 413 stays an api error even with "Context window
  // exceeded". A 429 drops its body, while a 401 keeps the whole body as its text. Of the api
  // errors, 500 and 529 carry true and the 4xx ones false.
  const struct {
    int status;
    std::string body;
    ProviderError expected;
  } cases[] = {
      {429, R"({"error":{"type":"rate_limit_error"}})", ProviderError::rate_limit()},
      {401, R"({"error":{"message":"invalid x-api-key"}})",
       ProviderError::auth(R"({"error":{"message":"invalid x-api-key"}})")},
      {400, "input length and max_tokens exceeded the context limit", ProviderError::context_overflow()},
      {400, R"({"error":{"message":"prompt is too long: 208310 tokens > 200000 maximum"}})",
       ProviderError::context_overflow()},
      {413, "Context window exceeded", ProviderError::api("413", "Context window exceeded", false)},
      {400, "bad request", ProviderError::api("400", "bad request", false)},
      {403, "forbidden", ProviderError::api("403", "forbidden", false)},
      {404, "", ProviderError::api("404", "", false)},
      {500, "oops", ProviderError::api("500", "oops", true)},
      {529, R"({"error":{"type":"overloaded_error"}})",
       ProviderError::api("529", R"({"error":{"type":"overloaded_error"}})", true)},
  };
  FakeHttpServer server;
  auto provider = provider_for(server);
  for (const auto& c : cases) {
    // Queued right before its call, so each response belongs to one request. Server and provider
    // are reused, which also shows that a failed call does not spoil the next one.
    server.enqueue(ScriptedResponse::text(c.status, c.body, "application/json"));
    const auto result = provider.stream(hello_request());
    // The error takes the place of the receiver; no stream is opened for these statuses.
    ASSERT_FALSE(result.has_value()) << c.status;
    EXPECT_TRUE(result.error() == c.expected) << c.status << " " << c.body << " gave " << result.error().message();
  }
}

TEST_F(AnthropicProviderTest, RateLimitHeadersBecomeTheFirstEvent) {
  // Builds an expected record in which an empty optional stands for a header that was absent or
  // could not be read.
  const auto info = [](std::optional<std::uint64_t> requests, std::optional<std::uint64_t> tokens,
                       std::optional<double> reset) {
    RateLimitInfo out;
    out.requests_remaining = requests;
    out.tokens_remaining = tokens;
    out.requests_reset = reset;
    return out;
  };
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Each header is read by itself: "-1" or a date is dropped while its valid neighbour stays. A
  // leading "+" is accepted once, so "+42" is 42 but "++1" is nothing. The value
  // 18446744073709551616 is 2^64, one too large for the field. A reset time alone does not make an
  // event, as the last row shows.
  const struct {
    Headers headers;
    std::optional<RateLimitInfo> expected;
  } cases[] = {
      {{{"anthropic-ratelimit-requests-remaining", "99"},
        {"anthropic-ratelimit-tokens-remaining", "5000"},
        {"anthropic-ratelimit-requests-reset", "12.5"}},
       info(99, 5000, 12.5)},
      {{{"anthropic-ratelimit-tokens-remaining", "+42"}}, info(std::nullopt, 42, std::nullopt)},
      {{{"Anthropic-RateLimit-Requests-Remaining", "18446744073709551615"}},
       info(18446744073709551615ull, std::nullopt, std::nullopt)},
      {{{"anthropic-ratelimit-requests-remaining", "-1"}, {"anthropic-ratelimit-tokens-remaining", "10"}},
       info(std::nullopt, 10, std::nullopt)},
      {{{"anthropic-ratelimit-requests-remaining", "7"},
        {"anthropic-ratelimit-requests-reset", "2030-01-01T00:00:00Z"}},
       info(7, std::nullopt, std::nullopt)},
      {{{"anthropic-ratelimit-requests-remaining", "1 2"}, {"anthropic-ratelimit-tokens-remaining", "3\xC3\xA9"}},
       std::nullopt},
      {{{"anthropic-ratelimit-requests-remaining", "18446744073709551616"},
        {"anthropic-ratelimit-tokens-remaining", "++1"}},
       std::nullopt},
      {{{"anthropic-ratelimit-requests-reset", "3"}}, std::nullopt},
  };
  FakeHttpServer server;
  auto provider = provider_for(server);
  for (const auto& c : cases) {
    auto response = ScriptedResponse::event_stream({kMessageStop});
    // Appended to the headers the response already has, so it remains an event stream.
    response.headers.insert(response.headers.end(), c.headers.begin(), c.headers.end());
    server.enqueue(response);
    auto receiver = provider.stream(hello_request());
    ASSERT_TRUE(receiver.has_value()) << receiver.error().message();
    const auto events = drain(*receiver);
    // Names the case in failure messages by its first header, so a row needs at least one header.
    SCOPED_TRACE(c.headers.front().first + ": " + c.headers.front().second);
    if (c.expected) {
      ASSERT_EQ(kinds(events), (std::vector{StreamEventKind::RateLimit, StreamEventKind::Done}));
      EXPECT_EQ(*events[0].rate_limit, *c.expected);
    } else {
      // With no usable count the event is left out entirely, rather than sent with empty fields.
      EXPECT_EQ(kinds(events), (std::vector{StreamEventKind::Done}));
    }
  }
}

// The keys hold a line break, a NUL and a DEL. A line break in a header value would end that
// header and begin another one.
TEST_F(AnthropicProviderTest, AKeyThatCouldSplitHeadersIsRefusedBeforeSending) {
  FakeHttpServer server;
  for (const std::string& key :
       std::vector<std::string>{"sk-a\r\nX-Injected: 1", std::string("sk-\0b", 5), "sk-\x7f"}) {
    auto provider = provider_for(server, key);
    const auto result = provider.stream(hello_request());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ProviderError::Kind::Request);
    // All three keys start with "sk-", so this one search shows that the error text does not quote
    // them.
    EXPECT_EQ(result.error().message().find("sk-"), std::string::npos) << "the key leaked into the error";
  }
  // Checked once after the loop and covers all three keys: for 200 ms no request may reach the
  // server.
  EXPECT_FALSE(server.wait_for_requests(1, 200ms));
}

// The counterpart of the refused keys: an empty key, a tab and bytes above 0x7F are allowed and
// must arrive byte for byte.
TEST_F(AnthropicProviderTest, KeysThatAreValidHeaderValuesAreSentUnchanged) {
  FakeHttpServer server([](const test::RecordedRequest&) { return ScriptedResponse::event_stream({kMessageStop}); });
  const std::vector<std::string> keys = {"", "sk-with\ttab", "sk-\xC3\xA9"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The provider is a temporary that is destroyed at the end of this statement, while the body
    // is read afterwards. A running stream therefore must not depend on its provider staying
    // alive.
    auto receiver = provider_for(server, keys[i]).stream(hello_request());
    ASSERT_TRUE(receiver.has_value()) << receiver.error().message();
    drain(*receiver);
    const auto requests = server.requests();
    // The server keeps its earlier requests, so the list grows by one per key and the newest is at
    // index i.
    ASSERT_EQ(requests.size(), i + 1);
    // Collects every header of that name, so a doubled header fails, and so does one left out
    // because the key is empty.
    std::vector<std::string> sent;
    for (const auto& [name, value] : requests[i].headers) {
      if (name == "x-api-key") sent.push_back(value);
    }
    EXPECT_EQ(sent, std::vector<std::string>{keys[i]});
  }
}

TEST_F(AnthropicProviderTest, NoAnswerIsARequestError) {
  std::string closed_url;
  {
    // The server lives only in this block. Afterwards the address is well formed, but nobody
    // listens there.
    FakeHttpServer gone;
    closed_url = gone.base_url();
  }
  AnthropicProvider refused("k", "m", {closed_url, 2s, 5s});
  const auto result = refused.stream(hello_request());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ProviderError::Kind::Request);
  EXPECT_FALSE(result.error().text().empty());

  FakeHttpServer silent;
  auto slow = ScriptedResponse::event_stream({kMessageStop});
  // The server accepts the request but holds back its first byte for 1500 ms, far longer than the
  // 200 ms idle time given below. The wait for the response head is therefore under the idle limit
  // too.
  slow.pause_before_head = 1500ms;
  silent.enqueue(slow);
  const auto idle = provider_for(silent, "k", 200ms).stream(hello_request());
  ASSERT_FALSE(idle.has_value());
  EXPECT_EQ(idle.error().kind(), ProviderError::Kind::Request);
  EXPECT_NE(idle.error().text().find("idle timeout"), std::string::npos) << idle.error().text();
  EXPECT_TRUE(idle.error().is_transient());
}

// Here the head arrives and stream succeeds, so the failure can only be reported through the
// events. Text that came before it must still be delivered.
TEST_F(AnthropicProviderTest, FailuresWhileStreamingEndTheStreamWithAnError) {
  const struct {
    std::string name;
    ScriptedResponse response;
    std::vector<StreamEventKind> expected;
    std::string error_start;
  } cases[] = {
      {"no byte within the idle time",
       [] {
         auto r = ScriptedResponse::event_stream({kTextDelta, kMessageStop});
         // The first piece goes out at once and gives the Text event. The pause before the second
         // is longer than the 300 ms idle time used in the loop.
         r.body[1].pause_before = 1500ms;
         return r;
       }(),
       {StreamEventKind::Text, StreamEventKind::Error},
       "stream read error: idle timeout"},
      {"connection reset in the middle",
       [] {
         auto r = ScriptedResponse::event_stream({kTextDelta});
         r.chunked = true;
         // The connection is reset after the piece has been sent, so the body breaks off instead
         // of ending normally.
         r.reset_after = true;
         return r;
       }(),
       {StreamEventKind::Text, StreamEventKind::Error},
       "stream read error: "},
      {"body closed before message_stop",
       ScriptedResponse::event_stream({kTextDelta}),
       {StreamEventKind::Text, StreamEventKind::Error, StreamEventKind::Done},
       "unexpected eof"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so a paused or reset connection cannot affect the next one.
    FakeHttpServer server;
    server.enqueue(c.response);
    auto receiver = provider_for(server, "k", 300ms).stream(hello_request());
    ASSERT_TRUE(receiver.has_value()) << c.name << ": " << receiver.error().message();
    const auto events = drain(*receiver);
    // The early close is the one case that ends with Done after the Error; the two read errors end
    // the stream with the Error itself.
    EXPECT_EQ(kinds(events), c.expected) << c.name;
    for (const auto& e : events) {
      // Skips the Text and Done events, whose error field is not looked at.
      if (e.kind != StreamEventKind::Error) continue;
      EXPECT_TRUE(e.error->starts_with(c.error_start)) << c.name << ": " << *e.error;
      // The runner retries what it sees as a network failure; all of these are.
      EXPECT_TRUE(ProviderError::stream(*e.error).is_transient()) << c.name << ": " << *e.error;
    }
  }
}

// Cancels at two moments: while stream still waits for the response head, and later while a
// receiver waits for more of the body.
TEST_F(AnthropicProviderTest, StopTokenCancelsTheRequestAndTheStream) {
  {
    FakeHttpServer server;
    auto slow = ScriptedResponse::event_stream({kMessageStop});
    slow.pause_before_head = 1500ms;
    server.enqueue(slow);
    // Declared before the canceller thread, which uses it by reference. Locals are destroyed in
    // reverse order, so the thread is joined while the stop source and the server still exist.
    std::stop_source stop;
    std::jthread canceller([&] {
      // Waits until the request has arrived, so the stop hits a transfer under way and not one
      // that has yet to begin.
      server.wait_for_requests(1);
      stop.request_stop();
    });
    const auto result = provider_for(server).stream(hello_request(), stop.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ProviderError::Kind::Request);
  }
  {
    FakeHttpServer server;
    auto stalled = ScriptedResponse::event_stream({kTextDelta, kTextDelta, kMessageStop});
    // The first delta is sent at once and the second is held back, so the stream is known to be
    // running and then stalled when the stop comes.
    stalled.body[1].pause_before = 1500ms;
    server.enqueue(stalled);
    std::stop_source stop;
    auto receiver = provider_for(server).stream(hello_request(), stop.get_token());
    ASSERT_TRUE(receiver.has_value());
    ASSERT_EQ(receiver->receive({}, 5s)->kind, StreamEventKind::Text);
    stop.request_stop();
    // Closed well before the stalled server would have sent anything more.
    EXPECT_EQ(receiver->receive({}, 1s).error(), common::RecvError::Closed);
  }
}

// Each answer repeats the text of its own request, so events that reach the wrong receiver show up
// as another caller's number.
TEST_F(AnthropicProviderTest, ConcurrentStreamsOnOneProviderStayApart) {
  FakeHttpServer server([](const test::RecordedRequest& request) {
    const auto body = nlohmann::json::parse(request.body);
    const std::string text = body["messages"][0]["content"];
    return ScriptedResponse::event_stream(
        {sse(nlohmann::json{{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}
                 .dump()),
         kMessageStop});
  });
  auto provider = provider_for(server);
  // Has its full size before the threads start and is never resized. Each caller writes only to
  // its own element, so no lock is needed.
  std::vector<std::string> answers(6);
  {
    // The inner block joins all callers at its end, before the answers are read.
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // The index is captured by value, because the loop variable changes while the threads run.
      callers.emplace_back([&, i] {
        ChatRequest request = hello_request();
        request.messages[0].content = "caller " + std::to_string(i);
        auto receiver = provider.stream(request);
        // A failed call leaves its answer empty, and the comparison at the end then reports it.
        if (!receiver) return;
        for (const auto& e : drain(*receiver)) answers[i] += e.text;
      });
    }
  }
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], "caller " + std::to_string(i));
}

}  // namespace
}  // namespace vexo::ai::providers
