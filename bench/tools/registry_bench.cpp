// The registry's own cost per call: lookup, safeguard, origin deny, permission and grant checks around a
// tool that does nothing. The target is a median at or below 20 us.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "tools/registry.hpp"

namespace {

class NoopTool final : public vexo::tools::Tool {
 public:
  explicit NoopTool(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::string description() const override { return "does nothing"; }
  nlohmann::json schema() const override { return {{"type", "object"}}; }
  bool requires_approval() const override { return false; }
  vexo::tools::ToolResult execute(const vexo::tools::ToolContext&, nlohmann::json, std::stop_token) const override {
    return vexo::tools::ToolResult::ok("");
  }

 private:
  std::string name_;
};

std::shared_ptr<vexo::tools::ToolRegistry> bench_registry() {
  auto registry = std::make_shared<vexo::tools::ToolRegistry>(vexo::tools::ToolPolicy::defaults());
  for (const char* name :
       {"os", "web", "agent", "event", "skill", "execute", "message", "work", "role", "loop", "mcp", "emit", "exit"}) {
    registry->register_tool(std::make_shared<NoopTool>(name));
  }
  return registry;
}

void BM_ExecuteNoop(benchmark::State& state) {
  const auto registry = bench_registry();
  vexo::tools::ToolContext context;
  context.origin = vexo::tools::Origin::Comm;
  context.permissions = std::map<std::string, bool>{{"web", false}};
  context.resource_grants = std::map<std::string, std::string>{{"browser", "deny"}};
  const nlohmann::json input = {{"resource", "file"}, {"action", "read"}, {"path", "/tmp/x"}};
  for (auto _ : state) {
    nlohmann::json call_input = input;  // each call moves its own input in
    benchmark::DoNotOptimize(registry->execute(context, "os", std::move(call_input)));
  }
}
BENCHMARK(BM_ExecuteNoop)->Repetitions(5)->ReportAggregatesOnly(true);

// The same through an "mcp__" alias of a shell command the safeguard reads.
void BM_ExecuteNoopAliasedShell(benchmark::State& state) {
  const auto registry = bench_registry();
  const vexo::tools::ToolContext context;
  const nlohmann::json input = {{"action", "exec"}, {"command", "ls -la /tmp && git status > /dev/null"}};
  for (auto _ : state) {
    nlohmann::json call_input = input;
    benchmark::DoNotOptimize(registry->execute(context, "mcp__local__os", std::move(call_input)));
  }
}
BENCHMARK(BM_ExecuteNoopAliasedShell)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
