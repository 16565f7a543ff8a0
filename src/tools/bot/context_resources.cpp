// The "context", "advisors" and "ask" resources: the current conversation, advisor deliberation and
// questions for the user.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/queries/advisors.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/sessions.hpp"
#include "tools/bot/bot_tool.hpp"
#include "tools/bot/fields.hpp"

namespace vexo::tools::bot {
namespace {

// Counts bytes of the message kept, without the "..." that is added after a cut, so the quoted
// text can reach 103 bytes.
constexpr std::size_t kLastUserBytes = 100;

// Counts the messages of the current chat by role and quotes the last one from the user.
ToolResult context_summary(const BotTool& tool, const ToolContext& context) {
  // Messages are looked up under the session key, and under the session id only when the key is
  // empty. Both operands are members of context, so the reference stays valid without a copy.
  const std::string& chat_id = context.session_key.empty() ? context.session_id : context.session_key;
  auto messages = db::queries::list_chat_messages(tool.pool(), chat_id);
  if (!messages) return ToolResult::error("Failed to get context: " + messages.error().message());
  std::size_t users = 0;
  std::size_t assistants = 0;
  std::size_t tools = 0;
  // Stays "-" when the chat holds no user message.
  std::string last = "-";
  // A message with another role counts in the total but in none of the three groups: two user, one
  // assistant and one "system" message give "Messages: 4 (2 user, 1 assistant, 0 tool)".
  for (const auto& message : *messages) {
    if (message.role == "user") {
      ++users;
      // Overwritten for each user message, so the one that comes last in the query's order is
      // shown.
      last = cut_with_ellipsis(message.content, kLastUserBytes);
    } else if (message.role == "assistant") {
      ++assistants;
    } else if (message.role == "tool") {
      ++tools;
    }
  }
  return ToolResult::ok("Session: " + context.session_id + "\nMessages: " + std::to_string(messages->size()) + " (" +
                        std::to_string(users) + " user, " + std::to_string(assistants) + " assistant, " +
                        std::to_string(tools) + " tool)\nLast user message: " + last);
}

// Shared by both ways of deliberating, so the model gets the same answer whether the service or
// the table yields no advisor. Callers return it as a success, which lets the run go on.
std::string no_advisors(const std::string& task) {
  return "No advisors configured. Proceeding with own judgment on: " + task;
}

// Builds a prompt for the calling model rather than an opinion. An advisor "Ann" with no role and
// no persona gives "**Ann** (advisor): Consider this task from the perspective of general
// advisor."
std::string perspective(const db::queries::AdvisorRecord& advisor) {
  const std::string role = advisor.role.empty() ? "advisor" : advisor.role;
  const std::string persona = advisor.persona.empty() ? "general advisor" : advisor.persona;
  return "**" + advisor.name + "** (" + role + "): Consider this task from the perspective of " + persona + ".";
}

// Lists disabled advisors as well, marked as such, whereas advisors_deliberate passes over them.
ToolResult advisors_list(const BotTool& tool) {
  auto advisors = db::queries::list_advisors(tool.pool());
  if (!advisors) return ToolResult::error("Failed to list advisors: " + advisors.error().message());
  if (advisors->empty()) return ToolResult::ok("No advisors configured.");
  std::string text = std::to_string(advisors->size()) + " advisors:\n";
  for (std::size_t i = 0; i < advisors->size(); ++i) {
    const auto& advisor = (*advisors)[i];
    if (i > 0) text += "\n";
    text += "- " + advisor.name + " [" + (advisor.enabled != 0 ? "enabled" : "disabled") + "] \u2014 " +
            (advisor.description.empty() ? "-" : advisor.description);
  }
  return ToolResult::ok(std::move(text));
}

// Prefers the attached service and returns its outcome, even a failure, without trying the table.
// The table is read only when no service was attached.
ToolResult advisors_deliberate(const BotTool& tool, const nlohmann::json& input, std::stop_token stop) {
  const std::string task = text_or(input, "task");
  if (task.empty()) return ToolResult::error("task description is required for advisor deliberation");
  if (const auto& deliberator = tool.deliberator()) {
    auto answer = deliberator->deliberate(task, std::move(stop));
    if (!answer) return ToolResult::error("Advisor deliberation failed: " + answer.error());
    // An empty answer is a valid outcome meaning that no advisor took part, so it is replaced by a
    // sentence the model can act on.
    return ToolResult::ok(answer->empty() ? no_advisors(task) : std::move(*answer));
  }
  // Without the service the perspectives go back to the calling model; no model is asked here.
  auto advisors = db::queries::list_advisors(tool.pool());
  if (!advisors) return ToolResult::error("Failed to load advisors: " + advisors.error().message());
  std::string perspectives;
  for (const auto& advisor : *advisors) {
    if (advisor.enabled == 0) continue;
    if (!perspectives.empty()) perspectives += "\n\n";
    perspectives += perspective(advisor);
  }
  // Covers both an empty table and one whose advisors are all disabled, since skipped rows add
  // nothing to the text.
  if (perspectives.empty()) return ToolResult::ok(no_advisors(task));
  return ToolResult::ok("Advisor deliberation for: " + task + "\n\n" + perspectives +
                        "\n\nSynthesize these perspectives to form your approach.");
}

}  // namespace

ToolResult context_action(const BotTool& tool, const nlohmann::json& input, const ToolContext& context) {
  const std::string action = text_or(input, "action");
  if (action == "summary") return context_summary(tool, context);
  if (action == "reset") {
    // Works on the session id, while the summary looks under the session key first.
    auto reset = db::queries::reset_session(tool.pool(), context.session_id);
    if (!reset) return ToolResult::error("Failed to reset: " + reset.error().message());
    return ToolResult::ok("Session context has been reset.");
  }
  if (action == "compact") {
    return ToolResult::ok(
        "Context compaction noted. The agentic loop will apply sliding window pruning on the next iteration.");
  }
  return ToolResult::error("Unknown context action: " + action + ". Available: summary, reset, compact");
}

ToolResult advisors_action(const BotTool& tool, const nlohmann::json& input, std::stop_token stop) {
  const std::string action = text_or(input, "action");
  if (action == "list") return advisors_list(tool);
  if (action == "deliberate") return advisors_deliberate(tool, input, std::move(stop));
  return ToolResult::error("Unknown advisors action: " + action + ". Available: deliberate, list");
}

// Checks the question and returns it as JSON text marked as awaiting a response; it does not wait
// for the user's reply.
ToolResult ask_action(const nlohmann::json& input) {
  const std::string action = text_or(input, "action");
  if (action != "prompt" && action != "confirm" && action != "select") {
    return ToolResult::error("Unknown ask action: " + action + ". Available: prompt, confirm, select");
  }
  const std::string text = text_or(input, "text");
  if (text.empty()) return ToolResult::error("text is required for ask operations");
  // Without "options" the question carries an empty array. A member that is present is passed on
  // with whatever JSON type it has, also for prompt and confirm.
  nlohmann::json options = nlohmann::json::array();
  if (input.is_object()) {
    if (const auto it = input.find("options"); it != input.end()) options = *it;
  }
  const nlohmann::json question = {
      {"type", "ask"}, {"action", action}, {"text", text}, {"options", std::move(options)}, {"awaitingResponse", true}};
  // The -1 gives compact output on one line. The replace handler puts U+FFFD in place of invalid
  // UTF-8, where the default strict handler would throw out of the tool call.
  return ToolResult::ok(question.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vexo::tools::bot
