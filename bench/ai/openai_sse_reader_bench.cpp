// Decoding a streamed Chat Completions answer of 10,000 chunks through the real event-stream reader: text
// deltas, and an answer that gathers tool-call argument fragments. The body arrives in 16 KiB blocks, as a
// socket would hand it over.
#include <benchmark/benchmark.h>

#include <string>

#include "ai/providers/openai_sse_reader.hpp"

namespace {

constexpr int kChunks = 10'000;

// delta is pasted in as raw JSON, so it must be a complete, already escaped object; the trailing
// blank line is what ends an event.
std::string bench_chunk(const std::string& delta) {
  return R"(data: {"id":"chatcmpl-9a8b7c","object":"chat.completion.chunk","created":1718000000,"model":"gpt-4o-mini-2024-07-18","system_fingerprint":"fp_0aa8d3e20b","choices":[{"index":0,"delta":)" +
         delta + R"(,"logprobs":null,"finish_reason":null}]})" + "\n\n";
}

std::string bench_text_body() {
  std::string body;
  for (int i = 0; i < kChunks; ++i) body += bench_chunk(R"({"content":" word)" + std::to_string(i % 100) + "\"}");
  return body + "data: [DONE]\n\n";
}

// One tool call whose argument fragments join into a single JSON document, {"text":"abc abc ..."}:
// 1 opening chunk, 9,998 middle ones from the loop and 1 closing chunk make kChunks.
std::string bench_tool_body() {
  std::string body = bench_chunk(
      R"({"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"write_file","arguments":"{\"text\":\""}}]})");
  for (int i = 1; i < kChunks - 1; ++i)
    body += bench_chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"abc "}}]})");
  body += bench_chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"\"}"}}]})");
  return body + "data: [DONE]\n\n";
}

void bench_decode(benchmark::State& state, const std::string& body) {
  constexpr std::size_t kBlock = 16 * 1024;
  std::size_t events = 0;
  for (auto _ : state) {
    // Reset per pass, so the reported count is for one body and not the sum over iterations.
    events = 0;
    vexo::ai::providers::openai::SseReader reader([&events](vexo::ai::StreamEvent event) {
      benchmark::DoNotOptimize(event);
      ++events;
    });
    // Blocks cut the body every 16,384 bytes regardless of event boundaries, so the reader has to
    // carry partial lines from one feed to the next; substr shortens the last block.
    for (std::size_t at = 0; at < body.size(); at += kBlock) reader.feed(std::string_view(body).substr(at, kBlock));
    reader.finish();
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["chunks/s"] = benchmark::Counter(
      static_cast<double>(kChunks) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(body.size()) * state.iterations());
}

void BM_DecodeTextChunks(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the body is built once.
  static const std::string body = bench_text_body();
  bench_decode(state, body);
}
BENCHMARK(BM_DecodeTextChunks)->Unit(benchmark::kMillisecond);

void BM_DecodeToolArgumentChunks(benchmark::State& state) {
  static const std::string body = bench_tool_body();
  bench_decode(state, body);
}
BENCHMARK(BM_DecodeToolArgumentChunks)->Unit(benchmark::kMillisecond);

}  // namespace
