#pragma once
// Stream events written as short texts, so that the command-line provider's tests compare whole event
// sequences in one assertion: "text:<t>", "thinking:<t>", "tool:<id>|<name>|<input>", "error:<e>", "done".
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/types.hpp"

namespace vexo::ai::providers::cli_test {

inline std::string describe_event(const StreamEvent& event) {
  switch (event.kind) {
    case StreamEventKind::Text:
      return "text:" + event.text;
    case StreamEventKind::Thinking:
      return "thinking:" + event.text;
    case StreamEventKind::ToolCall:
      if (!event.tool_call) return "tool:<none>";
      return "tool:" + event.tool_call->id + "|" + event.tool_call->name + "|" + event.tool_call->input.dump();
    case StreamEventKind::Error:
      return "error:" + event.error.value_or("<none>");
    case StreamEventKind::Done:
      return event.metadata ? "done+metadata" : "done";
    default:
      return "kind " + std::to_string(static_cast<int>(event.kind));
  }
}

inline std::vector<std::string> describe_events(const std::vector<StreamEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(describe_event(event));
  return out;
}

}  // namespace vexo::ai::providers::cli_test
