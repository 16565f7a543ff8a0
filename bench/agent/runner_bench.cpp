// The agent runner's own cost per turn on a 100-message session, with a provider that answers at once:
// everything a pass does before the provider call (history load, repair, split, summary and request
// assembly), and a whole run around an empty reply.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/history_repair.hpp"
#include "agent/pruning.hpp"
#include "agent/run_loop.hpp"
#include "agent/runner.hpp"
#include "db/pool.hpp"
#include "run_services.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vexo;

class InstantProvider final : public ai::Provider {
 public:
  std::string_view id() const override { return "instant"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return true; }
  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest&, std::stop_token) override {
    auto [sender, receiver] = ai::stream_channel();
    sender.send(ai::StreamEvent::done());
    return std::move(receiver);
  }
};

class BenchTool final : public tools::Tool {
 public:
  explicit BenchTool(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::string description() const override { return "A tool that does " + name_ + " things for the agent."; }
  nlohmann::json schema() const override {
    return {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}, {"required", {"path"}}};
  }
  bool requires_approval() const override { return false; }
  tools::ToolResult execute(const tools::ToolContext&, nlohmann::json, std::stop_token) const override {
    return tools::ToolResult::ok("");
  }

 private:
  std::string name_;
};

// A runner over a fresh database whose session "bench" holds 100 messages of tool-using turns.
struct BenchRunner {
  test::TempDataDir dir;
  std::optional<agent::Runner> runner;
  std::string session_id;

  BenchRunner() {
    auto pool = db::open_database((dir.path() / "data" / "vexo.db").string());
    if (!pool) throw std::runtime_error(pool.error().message());
    auto registry = std::make_shared<tools::ToolRegistry>(tools::ToolPolicy{});
    for (const char* name : {"os", "web", "agent", "memory", "message", "skill", "app", "settings"}) {
      registry->register_tool(std::make_shared<BenchTool>(name));
    }
    agent::RunServices services = bench::run_services(*pool, registry);
    services.extensions.objectives = std::make_shared<agent::ObjectiveDetector>();  // no detection call per run
    services.providers->replace({std::make_shared<InstantProvider>()});
    runner.emplace(std::move(services), std::make_shared<agent::CurrentRun>());
    const auto& store = runner->services().sessions;
    session_id = agent::runner::create_session(store, "bench", "").value().id;
    for (int turn = 0; turn < 25; ++turn) {
      const std::string id = "call_" + std::to_string(turn);
      (void)agent::runner::append_session_message(store, session_id, "user",
                                                  "please read file number " + std::to_string(turn), {}, {}, {});
      (void)agent::runner::append_session_message(
          store, session_id, "assistant", "Reading it.",
          R"([{"id":")" + id + R"(","name":"os","input":{"path":"f)" + std::to_string(turn) + R"(.txt"}}])", {}, {});
      (void)agent::runner::append_session_message(
          store, session_id, "tool", "", {},
          R"([{"content":")" + std::string(400, 'x') + R"(","tool_call_id":")" + id + R"("}])", {});
      (void)agent::runner::append_session_message(store, session_id, "assistant", "The file says hello.", {}, {}, {});
    }
  }

  agent::runner::RunInputs inputs() const {
    return {.services = runner->services(), .session_id = session_id, .channel = "web", .max_iterations = 100};
  }
};

// One pass up to the provider call, as the turn loop runs it: load and repair, split, summary, request assembly
// with its permit.
void BM_PassBeforeProviderCall(benchmark::State& state) {
  BenchRunner bench;
  const auto in = bench.inputs();
  const agent::orchestration::steering::SteeringPipeline steering =
      agent::orchestration::steering::SteeringPipeline::builtin();
  agent::runner::RunState run_state;
  run_state.base_prompt = std::string(20000, 'b');
  run_state.run_start = 2'000'000'000;
  for (auto _ : state) {
    run_state.iteration = 1;
    auto history = agent::runner::load_repaired_history(in.services.sessions, in.session_id);
    auto split = agent::pruning::split_history(std::move(*history), run_state.run_start);
    std::string summary = agent::runner::load_session(in.services.sessions, in.session_id).value_or("");
    if (!split.older.empty() && summary.empty()) summary = agent::pruning::build_context_summary(split.older, "");
    auto assembled = agent::runner::assemble_request(in, run_state, steering, std::move(split.recent), summary);
    benchmark::DoNotOptimize(assembled);
  }
}
BENCHMARK(BM_PassBeforeProviderCall)->Unit(benchmark::kMicrosecond);

// The store part of a pass alone: loading the 100 stored messages.
void BM_PassHistoryLoad(benchmark::State& state) {
  BenchRunner bench;
  const auto in = bench.inputs();
  for (auto _ : state) {
    auto loaded = agent::runner::load_chat_messages(in.services.sessions, in.session_id);
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_PassHistoryLoad)->Unit(benchmark::kMicrosecond);

// The runner's own part of a pass: request assembly over an already loaded and repaired history.
void BM_PassAssemblyOnly(benchmark::State& state) {
  BenchRunner bench;
  const auto in = bench.inputs();
  const agent::orchestration::steering::SteeringPipeline steering =
      agent::orchestration::steering::SteeringPipeline::builtin();
  agent::runner::RunState run_state;
  run_state.base_prompt = std::string(20000, 'b');
  auto history =
      agent::runner::repair_tool_history(*agent::runner::load_chat_messages(in.services.sessions, in.session_id));
  for (auto _ : state) {
    run_state.iteration = 1;
    auto assembled = agent::runner::assemble_request(in, run_state, steering, history, "");
    benchmark::DoNotOptimize(assembled);
  }
}
BENCHMARK(BM_PassAssemblyOnly)->Unit(benchmark::kMicrosecond);

// A whole run (entry, preparation, one pass, an empty reply, the end) on the same session.
void BM_WholeRunWithInstantProvider(benchmark::State& state) {
  BenchRunner bench;
  for (auto _ : state) {
    agent::RunRequest request;
    request.session_key = "bench";
    request.skip_memory_extract = true;
    auto events = bench.runner->run(std::move(request));
    while (events->receive()) {
    }
  }
}
BENCHMARK(BM_WholeRunWithInstantProvider)->Unit(benchmark::kMicrosecond);

}  // namespace
