// The per-pass history work of a long session: repair, split and summary, pruning and conversion of a
// 2,000-message history, plus the memory-text injection check.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/history_repair.hpp"
#include "agent/pruning.hpp"
#include "agent/sanitize.hpp"
#include "agent/session_store.hpp"

namespace {

using vexo::db::queries::ChatMessage;

ChatMessage bench_msg(int n, std::string role, std::string content) {
  ChatMessage m;
  m.id = "m" + std::to_string(n);
  m.chat_id = "web:dm:bench";
  m.role = std::move(role);
  m.content = std::move(content);
  m.created_at = 1'000 + n;
  m.day_marker = "2024-01-01";
  return m;
}

// Turns of four messages: a request, an assistant message calling web and shell, one tool message holding
// both results in the wrong order (so the repair splits and reorders every turn), and the answer.
std::vector<ChatMessage> bench_history(int messages) {
  std::vector<ChatMessage> out;
  out.reserve(static_cast<std::size_t>(messages));
  const std::string page(3000, 'p');
  for (int turn = 0; static_cast<int>(out.size()) < messages; ++turn) {
    const std::string a = "call_" + std::to_string(turn) + "_a";
    const std::string b = "call_" + std::to_string(turn) + "_b";
    out.push_back(bench_msg(static_cast<int>(out.size()), "user", "please look up item " + std::to_string(turn)));
    auto call = bench_msg(static_cast<int>(out.size()), "assistant", "Looking.");
    call.tool_calls = R"([{"id":")" + a + R"(","name":"web","input":{"url":"https://example.test/)" +
                      std::to_string(turn) + R"("}},{"id":")" + b + R"(","name":"shell","input":{"cmd":"ls"}}])";
    out.push_back(call);
    auto results = bench_msg(static_cast<int>(out.size()), "tool", "");
    results.tool_results = R"([{"tool_call_id":")" + b + R"(","content":"file.txt"},{"tool_call_id":")" + a +
                           R"(","content":")" + page + R"("}])";
    out.push_back(results);
    out.push_back(bench_msg(static_cast<int>(out.size()), "assistant", "Here is what I found."));
  }
  out.resize(static_cast<std::size_t>(messages));
  return out;
}

void BM_RepairHistory(benchmark::State& state) {
  const auto history = bench_history(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vexo::agent::runner::repair_tool_history(history));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RepairHistory)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_PruneHistory(benchmark::State& state) {
  const auto repaired = vexo::agent::runner::repair_tool_history(bench_history(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(vexo::agent::pruning::prune_messages(repaired, 40'000));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PruneHistory)->Arg(2000)->Unit(benchmark::kMillisecond);

// What one pass of the turn loop does with the loaded history before the model call.
void BM_RepairSplitSummarisePrune(benchmark::State& state) {
  const auto history = bench_history(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto split = vexo::agent::pruning::split_history(vexo::agent::runner::repair_tool_history(history), 1'000'000);
    auto summary = vexo::agent::pruning::build_context_summary(split.older, "Keep the catalogue current");
    auto window = vexo::agent::pruning::prune_messages(std::move(split.recent), 40'000);
    benchmark::DoNotOptimize(summary);
    benchmark::DoNotOptimize(vexo::agent::runner::to_request_messages(window));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RepairSplitSummarisePrune)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ContainsInjection(benchmark::State& state) {
  std::string value;
  while (value.size() < 2000) value += "the user prefers short answers and green tea in the morning; ";
  value = vexo::agent::sanitize::strip_invisible_chars(value);
  for (auto _ : state) benchmark::DoNotOptimize(vexo::agent::sanitize::contains_injection(value));
}
BENCHMARK(BM_ContainsInjection)->Unit(benchmark::kMicrosecond);

}  // namespace
