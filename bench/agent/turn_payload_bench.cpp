// The agent.turn report is written for every turn an app package listens to: the one-pass writer against
// the same text built as a JSON document and dumped.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/turn_payload.hpp"

namespace {

vexo::agent::AgentTurnPayload turn_bench_payload(std::size_t total_calls) {
  vexo::agent::AgentTurnPayload payload;
  payload.session_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  payload.turn = 7;
  payload.tool_calls = {"os", "web_fetch"};
  for (std::size_t i = 0; i < total_calls; ++i) payload.total_tool_calls.push_back(i % 2 ? "os" : "web_fetch");
  return payload;
}

void BM_TurnPayloadOnePass(benchmark::State& state) {
  const auto payload = turn_bench_payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(payload.to_json());
}
BENCHMARK(BM_TurnPayloadOnePass)->Arg(2)->Arg(40);

void BM_TurnPayloadDocumentTree(benchmark::State& state) {
  const auto p = turn_bench_payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    nlohmann::ordered_json doc;
    doc["session_id"] = p.session_id;
    doc["turn"] = p.turn;
    doc["tool_calls"] = p.tool_calls;
    doc["total_tool_calls"] = p.total_tool_calls;
    doc["has_active_task"] = p.has_active_task;
    benchmark::DoNotOptimize(doc.dump());
  }
}
BENCHMARK(BM_TurnPayloadDocumentTree)->Arg(2)->Arg(40);

}  // namespace
