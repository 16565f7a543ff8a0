/*
 * Redeems a code typed into the chat and reports its progress through the hub. The events go out
 * in a fixed order, processing, result, complete, and carry the session id so that the UI can
 * match them to the chat. Without a hub the code is still redeemed, only unreported.
 */
#include "server/codes/chat_code.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "server/codes/process_code.hpp"

namespace vexo::server::codes {
namespace {

struct ChatWords {
  std::string_view code_type;
  std::string_view status_message;
};

ChatWords chat_words(comm::CodeType type) {
  switch (type) {
    case comm::CodeType::Vexo:
      return {"vexo", "Connecting to Corvanet..."};
    case comm::CodeType::Skill:
      return {"skill", "Installing skill..."};
    case comm::CodeType::Work:
      return {"workflow", "Installing workflow..."};
    case comm::CodeType::Role:
      return {"role", "Installing role..."};
    case comm::CodeType::Loop:
      // Loop leaves the switch to share the return below, which also gives the function a value on
      // every path.
      break;
  }
  return {"loop", "Joining loop..."};
}

}  // namespace

void handle_chat_code(const AppState& state, const comm::InstallCode& code, const std::string& session_id,
                      const CodeServices& services) {
  const auto publish = [&state](std::string type, nlohmann::json data) {
    if (state.hub) state.hub->send(std::move(type), std::move(data));
  };
  const auto words = chat_words(code.code_type);
  const nlohmann::json base = {{"session_id", session_id}, {"code", code.code}, {"code_type", words.code_type}};

  auto processing = base;
  processing["status_message"] = words.status_message;
  publish("code_processing", std::move(processing));

  auto result = base;
  auto outcome = process_code(state, code, services);
  if (outcome) {
    result.update(outcome_members(*outcome));
    // Success means the cloud answered: an outcome that asks for payment also lands here, with
    // payment_required set.
    result["success"] = true;
  } else {
    VLOG_WARN(kCodesTarget, "code handling failed", {{"code", code.code}, {"error", outcome.error().message()}});
    result["success"] = false;
    result["error"] = outcome.error().message();
  }
  publish("code_result", std::move(result));
  // Sent after a failure too, so the chat does not stay waiting.
  publish("chat_complete", {{"session_id", session_id}});
}

}  // namespace vexo::server::codes
