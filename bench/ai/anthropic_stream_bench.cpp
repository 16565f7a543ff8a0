// Decoding speed of a streamed Messages answer: a 10,000-event body (text deltas, a tool call assembled from
// JSON fragments, usage, the framing event lines) through the stream decoder alone, and through the whole
// provider (HTTP from a loopback server, reader thread, bounded channel, consuming thread).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "ai/providers/anthropic.hpp"
#include "ai/providers/anthropic_stream.hpp"
#include "common/log.hpp"
#include "support/fake_http_server.hpp"

namespace {

constexpr int kBenchEvents = 10'000;

void bench_event(std::string& body, const std::string& name, const std::string& payload) {
  body += "event: " + name + "\ndata: " + payload + "\n\n";
}

// kBenchEvents data lines in the shape and framing the API uses.
const std::string& bench_body() {
  static const std::string body = [] {
    std::string out;
    bench_event(out, "message_start",
                R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant",)"
                R"("content":[],"model":"m","usage":{"input_tokens":1250,"output_tokens":1}}})");
    bench_event(out, "content_block_start",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
    constexpr int kToolParts = 200;
    const int text_deltas = kBenchEvents - kToolParts - 7;
    for (int i = 0; i < text_deltas; ++i) {
      bench_event(out, "content_block_delta",
                  R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"word )" +
                      std::to_string(i) + R"( — naïve café \"quoted\"\n"}})");
    }
    bench_event(out, "content_block_stop", R"({"type":"content_block_stop","index":0})");
    bench_event(out, "content_block_start",
                R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_01",)"
                R"("name":"write_file","input":{}}})");
    bench_event(out, "content_block_delta",
                R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta",)"
                R"("partial_json":"{\"path\":\"notes.txt\",\"lines\":["}})");
    for (int i = 0; i < kToolParts - 2; ++i) {
      bench_event(out, "content_block_delta",
                  R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta",)"
                  R"("partial_json":"\"line )" +
                      std::to_string(i) + R"(\","}})");
    }
    bench_event(out, "content_block_delta",
                R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta",)"
                R"("partial_json":"\"end\"]}"}})");
    bench_event(out, "content_block_stop", R"({"type":"content_block_stop","index":1})");
    bench_event(out, "message_delta",
                R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},)"
                R"("usage":{"output_tokens":20000}})");
    bench_event(out, "message_stop", R"({"type":"message_stop"})");
    return out;
  }();
  return body;
}

// The decoder alone, fed in chunks of about one TLS record.
void BM_AnthropicDecode(benchmark::State& state) {
  const std::string& body = bench_body();
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::int64_t events = 0;
  for (auto _ : state) {
    vexo::ai::providers::anthropic::StreamDecoder decoder([&](vexo::ai::StreamEvent event) {
      benchmark::DoNotOptimize(event.text.data());
      ++events;
    });
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      decoder.feed(std::string_view(body).substr(at, chunk));
    }
    decoder.finish();
  }
  state.SetItemsProcessed(state.iterations() * kBenchEvents);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.counters["events_out_per_stream"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AnthropicDecode)->Arg(1400)->Arg(16384)->Unit(benchmark::kMillisecond);

// The real reader: a streamed POST to a loopback server, decoded on the reader thread and consumed here.
void BM_AnthropicStreamOverHttp(benchmark::State& state) {
  vexo::common::log::configure("warn");  // one INFO line per request would be measured too
  const std::string& body = bench_body();
  vexo::test::FakeHttpServer server(
      [&](const vexo::test::RecordedRequest&) { return vexo::test::ScriptedResponse::event_stream({body}); });
  vexo::ai::providers::AnthropicProvider provider("bench-key", "m", {server.base_url()});
  vexo::ai::ChatRequest request;
  request.messages.push_back({"user", "go", std::nullopt, std::nullopt, std::nullopt});
  for (auto _ : state) {
    auto receiver = provider.stream(request);
    if (!receiver) {
      state.SkipWithError(receiver.error().message().c_str());
      return;
    }
    std::int64_t events = 0;
    while (auto event = receiver->receive()) {
      benchmark::DoNotOptimize(event->text.data());
      ++events;
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(state.iterations() * kBenchEvents);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_AnthropicStreamOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
