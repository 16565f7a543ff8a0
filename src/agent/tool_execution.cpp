// Runs the tool calls of one reply at the same time: each call waits for a tool permit, runs through the
// registry under a 300-second limit and reports its result as soon as it finishes; the caller gets the
// results back in call order. A cancelled run abandons every unfinished call.
#include <chrono>
#include <mutex>
#include <thread>

#include "agent/run_loop.hpp"
#include "common/channel.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::agent::runner {
namespace {

struct ExecCompletion {
  std::size_t index = 0;
  ai::SessionToolCall call;
  tools::ToolResult result;
};

// What one execution shares with the detached thread that runs it: an abandoned execution keeps its own
// inputs alive until the tool has noticed its stop request.
struct ExecShared {
  std::mutex mutex;
  std::optional<tools::ToolResult> result;
  std::stop_source stop_tool;  // abandons the tool's work
  std::stop_source wake;       // the result is in, or the call was abandoned
};

// The call's result, or nothing when stop came first. A call over the time limit is abandoned and yields
// the timeout text.
std::optional<tools::ToolResult> exec_with_limit(const RunInputs& in, const tools::ToolContext& context,
                                                 const ai::SessionToolCall& call, std::stop_token stop) {
  auto shared = std::make_shared<ExecShared>();
  std::stop_callback on_stop(stop, [shared] { shared->wake.request_stop(); });
  const auto deadline = in.clock().steady_now() + kToolTimeout;
  std::thread([shared, registry = in.services.tools, context, name = call.name, input = call.input] {
    tools::ToolResult result = registry->execute(context, name, input, shared->stop_tool.get_token());
    {
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(result);
    }
    shared->wake.request_stop();
  }).detach();
  (void)in.clock().sleep_until(deadline, shared->wake.get_token());
  std::lock_guard lock(shared->mutex);
  if (shared->result) return std::move(*shared->result);
  shared->stop_tool.request_stop();
  if (stop.stop_requested()) return std::nullopt;
  return tools::ToolResult::error(tool_timeout_text(call.name));
}

// The input as the DEBUG line shows it: a password given to the os tool (the keychain's) never reaches the log.
std::string exec_logged_input(const ai::SessionToolCall& call) {
  nlohmann::json shown = call.input;
  if (call.name == "os" && shown.is_object() && shown.contains("password")) shown["password"] = "[redacted]";
  return shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void exec_one(const RunInputs& in, const tools::ToolContext& context, std::size_t index,
              const ai::SessionToolCall& call, common::Channel<ExecCompletion>& done, std::stop_token stop) {
  auto permit = in.services.concurrency->acquire_tool(stop);
  if (!permit) return;
  const std::string input = call.input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Inputs and results may hold private data: INFO carries names and sizes, DEBUG the contents.
  VLOG_INFO(kLogTarget, "executing tool",
            {{"tool", call.name}, {"id", call.id}, {"input_bytes", static_cast<std::uint64_t>(input.size())}});
  VLOG_DEBUG(
      kLogTarget, "tool input",
      {{"tool", call.name}, {"id", call.id}, {"input", common::text::utf8_prefix(exec_logged_input(call), 500)}});
  const auto started = std::chrono::steady_clock::now();
  auto result = exec_with_limit(in, context, call, stop);
  if (!result) return;
  const auto elapsed = std::chrono::steady_clock::now() - started;
  VLOG_INFO(kLogTarget, "tool result",
            {{"tool", call.name},
             {"id", call.id},
             {"is_error", result->is_error},
             {"duration_ms",
              static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())},
             {"result_bytes", static_cast<std::uint64_t>(result->content.size())}});
  VLOG_DEBUG(kLogTarget, "tool output",
             {{"tool", call.name}, {"id", call.id}, {"result", common::text::utf8_prefix(result->content, 300)}});
  permit.reset();
  (void)done.send(ExecCompletion{index, call, std::move(*result)});
}

}  // namespace

std::string tool_timeout_text(std::string_view tool_name) {
  return "Tool '" + std::string(tool_name) + "' timed out after " + std::to_string(kToolTimeout.count()) + "s";
}

std::optional<std::vector<ToolSlot>> execute_tool_calls(const RunInputs& in,
                                                        const std::vector<ai::SessionToolCall>& calls,
                                                        const tools::ToolContext& context, RunEventSink& events) {
  auto done = std::make_shared<common::Channel<ExecCompletion>>(common::Channel<ExecCompletion>::kUnbounded);
  std::vector<std::optional<ToolSlot>> slots(calls.size());
  {
    // Declared after `done` and `slots`: leaving this block stops and joins every task still running.
    std::vector<std::jthread> tasks;
    tasks.reserve(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      tasks.emplace_back([&in, &context, i, call = calls[i], done](std::stop_token stop) {
        exec_one(in, context, i, call, *done, stop);
      });
    }
    for (std::size_t remaining = calls.size(); remaining > 0; --remaining) {
      auto finished = done->receive(in.cancel);
      if (!finished) {
        VLOG_INFO(kLogTarget, "run cancelled during tool execution", {{"session_id", in.session_id}});
        return std::nullopt;
      }
      ai::StreamEvent event;
      event.kind = ai::StreamEventKind::ToolResult;
      event.text = finished->result.content;
      event.tool_call = ai::SessionToolCall{finished->call.id, finished->call.name, nullptr};
      if (finished->result.is_error) event.error = finished->result.content;
      events.send(std::move(event), in.cancel);
      slots[finished->index] = ToolSlot{std::move(finished->call), std::move(finished->result)};
    }
  }
  std::vector<ToolSlot> ordered;
  ordered.reserve(slots.size());
  for (auto& slot : slots) {
    if (slot) ordered.push_back(std::move(*slot));
  }
  return ordered;
}

}  // namespace vexo::agent::runner
