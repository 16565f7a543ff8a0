// The workflow engine's own cost per activity, and a whole two-activity run from `run` to its completion
// event, against a provider that answers at once and a real SQLite file.
#include <benchmark/benchmark.h>

#include <chrono>

#include "agent/provider_list.hpp"
#include "db/pool.hpp"
#include "db/queries/workflows.hpp"
#include "server/workflows/workflow_manager.hpp"
#include "support/temp_dir.hpp"
#include "workflow/engine.hpp"

namespace {

using namespace vexo;

// Answers every request at once with one text delta and a done event.
class InstantProvider final : public ai::Provider {
 public:
  std::string_view id() const override { return "instant"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return false; }
  // Both events are sent before the receiver is handed out, so the reader finds a complete answer
  // waiting and the time measured is the engine's, not a model's.
  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest&, std::stop_token) override {
    auto [sender, receiver] = ai::stream_channel();
    sender.send(ai::StreamEvent::text_delta("ok"));
    sender.send(ai::StreamEvent::done());
    // The move is spelled out because a structured binding is not moved implicitly on return.
    return std::move(receiver);
  }
};

// Builds the JSON by joining one object per activity, with a comma before all but the first. For 2
// the ids are a0 and a1; for 0 the list is empty.
std::string bench_definition(int activities) {
  std::string list;
  for (int i = 0; i < activities; ++i) {
    list += (i ? "," : "") + std::string(R"({"id":"a)") + std::to_string(i) + R"(","intent":"do it"})";
  }
  return R"({"version":"1","id":"wf","name":"Bench","activities":[)" + list + "]}";
}

void BM_EngineActivity(benchmark::State& state) {
  test::TempDataDir dir;
  auto pool = db::open_database((dir.path() / "vexo.db").string());
  if (!pool) {
    state.SkipWithError("database");
    return;
  }
  constexpr int kActivities = 10;
  // Parsed once outside the loop, so the timing covers execution only. The result is dereferenced
  // unchecked, which relies on the generated definition being valid.
  const auto def = *workflow::WorkflowDef::parse(bench_definition(kActivities));
  auto provider = std::make_shared<InstantProvider>();
  for (auto _ : state) {
    // Made anew in each iteration because execute takes the request by move; the provider and the
    // database are shared by all runs, so the file keeps whatever earlier runs stored.
    workflow::ExecuteRequest request(*pool);
    request.inputs = nlohmann::json::object();
    request.trigger_type = "manual";
    request.provider = provider;
    auto result = workflow::WorkflowEngine::execute(def, std::move(request));
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kActivities);
  // The rate divides activities by measured time and the invert flag turns it over, giving seconds
  // per activity. For example 1,000 activities in 0.5 s are 2,000 per second, shown as 0.0005 s.
  state.counters["per_activity"] = benchmark::Counter(static_cast<double>(state.iterations() * kActivities),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineActivity)->Unit(benchmark::kMillisecond);

void BM_TwoActivityRun(benchmark::State& state) {
  test::TempDataDir dir;
  auto pool = db::open_database((dir.path() / "vexo.db").string());
  if (!pool) {
    state.SkipWithError("database");
    return;
  }
  (void)db::queries::create_workflow(*pool, "wf", std::nullopt, "Bench", "1.0", bench_definition(2), std::nullopt,
                                     std::nullopt);
  auto providers = std::make_shared<agent::ProviderList>();
  providers->replace({std::make_shared<InstantProvider>()});
  auto hub = std::make_shared<server::ClientHub>();
  auto manager = server::WorkflowManagerImpl::create(server::WorkflowManagerServices{
      config::Config{}, *pool, providers, std::make_shared<tools::ToolRegistry>(tools::ToolPolicy::defaults()), hub,
      std::nullopt, std::nullopt});
  // Subscribed before the first run starts, so its completion event cannot be published before
  // there is a listener.
  auto events = hub->subscribe();
  for (auto _ : state) {
    auto run_id = manager->run("wf", nlohmann::json::object(), "manual", tools::Origin::User);
    for (;;) {
      // Other events of the run are read and dropped until the completion arrives. Getting no
      // event within five seconds also ends the wait, so a stalled run cannot hang the benchmark.
      auto event = events.next({}, std::chrono::seconds(5));
      if (!event || (*event)->type == "workflow_run_completed") break;
    }
    benchmark::DoNotOptimize(run_id);
  }
  // Lets work that outlasts the last completion event finish before the locals are torn down; the
  // temporary folder, declared first, goes last.
  manager->wait_until_idle(std::chrono::seconds(5));
}
BENCHMARK(BM_TwoActivityRun)->Unit(benchmark::kMillisecond);

}  // namespace
