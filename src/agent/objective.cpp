/*
 * Asks a language model whether a user message changes the session's working objective, and
 * applies the verdict. The prompt combines the stored objective with the message; the streamed
 * reply is gathered, stripped of fences and read as a small record whose action decides whether
 * the active task is written, cleared or left alone. A missing provider, a stream error or an
 * unreadable reply ends the detection with the stored objective unchanged. The detached thread
 * works on its own copies of the inputs.
 */
#include "agent/objective.hpp"

#include <thread>

#include "agent/code_fence.hpp"
#include "agent/run_loop.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "db/queries/sessions.hpp"

namespace vexo::agent::runner {
namespace {

namespace jr = common::json_record;

constexpr std::string_view kObjectiveHead =
    "Classify this user message relative to the current working objective.\n\nCurrent objective: ";
constexpr std::string_view kObjectiveMiddle = "\nUser message: ";
// The action words and both keys must match what objective_reader reads and detect_objective
// compares. An action renamed here alone would be parsed and then ignored.
constexpr std::string_view kObjectiveTail =
    "\n\nRespond with ONLY one JSON line, no markdown:\n"
    "{\"action\": \"set\", \"objective\": \"concise 1-sentence objective\"}\n"
    "OR {\"action\": \"update\", \"objective\": \"refined objective\"}\n"
    "OR {\"action\": \"clear\"}\n"
    "OR {\"action\": \"keep\"}\n"
    "\n"
    "Rules:\n"
    "- \"set\": User stated a new, distinct objective (e.g., \"let's build X\", \"create Y\", \"fix Z\")\n"
    "- \"update\": User is refining or adding to the current objective (e.g., \"also add tests\", \"and make it "
    "async\")\n"
    "- \"clear\": User is done or moving on without a new goal (e.g., \"thanks\", \"looks good\", \"never mind\")\n"
    "- \"keep\": No change needed (questions, feedback, corrections about the CURRENT objective)\n"
    "- Short messages (<15 words) that are CONVERSATIONAL with no action verb \xE2\x86\x92 \"keep\"\n"
    "- Short messages (<15 words) that contain an ACTION or REQUEST \xE2\x86\x92 \"set\"\n"
    "- If the message asks for something DIFFERENT from the current objective, use \"set\"\n"
    "- If unsure, use \"keep\"";

const jr::Reader<ObjectiveResult>& objective_reader() {
  // Built once, on first use; initialising a local static is thread-safe, which matters because
  // detections of several runs can overlap. The objective may be absent because "clear" and "keep"
  // come without one.
  static const auto reader = jr::record<ObjectiveResult>(
      "ObjectiveResult", {jr::field("action", &ObjectiveResult::action),
                          jr::field("objective", &ObjectiveResult::objective).or_default()});
  return reader;
}

}  // namespace

std::string objective_prompt(std::string_view current_objective, std::string_view user_message) {
  return std::string(kObjectiveHead) + std::string(current_objective.empty() ? "none" : current_objective) +
         std::string(kObjectiveMiddle) + std::string(user_message) + std::string(kObjectiveTail);
}

std::expected<ObjectiveResult, std::string> parse_objective_result(std::string_view text) {
  return jr::read(text, objective_reader());
}

void detect_objective(const std::string& session_id, const std::string& user_message, const db::DbPool& db,
                      const ProviderList& providers) {
  if (user_message.empty()) return;
  const ai::ProviderPtr provider = providers.first();
  if (!provider) return;
  // Without a value the text is empty, and the prompt then shows "none".
  const std::string current = db::queries::get_active_task(db, session_id).value_or(std::string());
  ai::ChatRequest request;
  ai::ChatMessage message;
  message.role = "user";
  message.content = objective_prompt(current, user_message);
  request.messages.push_back(std::move(message));
  request.max_tokens = 256;
  auto stream = provider->stream(request);
  if (!stream) {
    VLOG_DEBUG(kLogTarget, "objective detection failed", {{"error", stream.error().message()}});
    return;
  }
  std::string reply;
  // One JSON line may arrive in several text events, so parsing waits for the end of the stream.
  // Kinds other than Text and Error are skipped.
  while (auto event = stream->receive()) {
    if (event->kind == ai::StreamEventKind::Error) return;  // nothing parsed, stored or logged
    if (event->kind == ai::StreamEventKind::Text) reply += event->text;
  }
  const std::string cleaned(strip_reply_fences(reply));
  auto result = parse_objective_result(cleaned);
  if (!result) {
    VLOG_DEBUG(kLogTarget, "objective parse failed", {{"error", result.error()}, {"response", cleaned}});
    return;
  }
  // "set" and "update" both replace the whole objective and differ only in the log text. With an
  // empty objective neither branch applies and the current one stays, as it does for "keep" or an
  // unknown action.
  if ((result->action == "set" || result->action == "update") && !result->objective.empty()) {
    VLOG_INFO(kLogTarget, result->action == "set" ? "objective set" : "objective updated",
              {{"objective", result->objective}});
    (void)db::queries::set_active_task(db, session_id, result->objective);
  } else if (result->action == "clear") {
    VLOG_INFO(kLogTarget, "objective cleared");
    (void)db::queries::clear_active_task(db, session_id);
  }
}

void ObjectiveDetection::start(const std::string& session_id, const std::string& user_text) {
  // The thread dereferences providers_, so null must be caught here. The test for empty text
  // merely saves a thread, since detect_objective returns on it too.
  if (user_text.empty() || !providers_) return;
  // Everything is captured by value because the thread may outlive this object and the caller's
  // strings; the shared pointer keeps the provider list alive until the detection ends.
  std::thread([db = db_, providers = providers_, session_id, user_text] {
    detect_objective(session_id, user_text, db, *providers);
  }).detach();
}

}  // namespace vexo::agent::runner
