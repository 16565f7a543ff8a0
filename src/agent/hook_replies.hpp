#pragma once
// Readers of the replies of the runner's filter hooks. One strict shape serves all four: an object whose
// members are read by name (others skipped, a member of the reply given twice is an error) or an array of
// the members in order (more elements than members is an error); anything else, or trailing text, is an
// error. An unreadable reply is ignored as if no app had answered.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/orchestration/steering.hpp"

namespace vexo::agent::hook_replies {

// The reply of "agent.should_continue".
struct ShouldContinue {
  bool should_continue = true;
  std::optional<std::string> reason;
};

std::optional<ShouldContinue> read_should_continue(std::string_view reply);
// "steering.generate": the messages in order, unwrapped (position "after_user" places one after the last
// user message, any other at the end); an empty list
// when "messages" is absent.
std::optional<std::vector<orchestration::steering::SteeringMessage>> read_steering(std::string_view reply);
// "message.pre_send": system_prompt (null counts as absent).
std::optional<std::optional<std::string>> read_pre_send(std::string_view reply);
// "message.post_receive": response_text (null counts as absent).
std::optional<std::optional<std::string>> read_post_receive(std::string_view reply);

}  // namespace vexo::agent::hook_replies
