/*
 * Decodes an agent program's JSON output line by line into stream events, and words the program's
 * exit for the user and the log. handle_line() first unwraps a "stream_event" envelope, then picks
 * a branch by the inner type. A tool call spans several lines: its block start opens pending_, the
 * input fragments are added to it, and the block stop emits it. Since pending_ carries over
 * between calls, one parser must see the lines of one run in their order. The exit functions keep
 * no state.
 */
#include "ai/providers/cli_output.hpp"

#include <nlohmann/json.hpp>

namespace vexo::ai::providers::cli {

namespace {

using Json = nlohmann::json;

// The member `key` of an object when it is a string.
const std::string* output_string_member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  // The pointer refers into `value`, so it is valid only while that JSON document lives unchanged.
  return it->get_ptr<const std::string*>();
}

// The object member `key` of `value` when it exists, with its "type" when that is a string.
const std::string* output_member_type(const Json& value, const char* key, const Json** member) {
  // `member` is set even when the type is missing, but stays untouched when the key is; callers
  // therefore check the returned type before they use it.
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  if (it == value.end()) return nullptr;
  *member = &*it;
  return output_string_member(*it, "type");
}

// The replace handler matters: with the default one, dump() throws on invalid UTF-8.
std::string output_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

bool OutputParser::handle_line(std::string_view line, std::vector<StreamEvent>& events) {
  if (line.empty()) return true;
  // With exceptions off, bad JSON comes back as a discarded value, and the true returned for it
  // means "go on reading".
  Json root = Json::parse(line, nullptr, false);
  if (root.is_discarded()) return true;

  const Json* value = &root;
  const std::string* type_ptr = output_string_member(root, "type");
  std::string type = type_ptr != nullptr ? *type_ptr : std::string();
  if (type == "stream_event" && root.contains("event")) {
    // Points into root rather than copying, so root has to outlive every use of v below.
    value = &root["event"];
    type_ptr = output_string_member(*value, "type");
    type = type_ptr != nullptr ? *type_ptr : std::string();
  }
  const Json& v = *value;

  if (type == "content_block_start") {
    const Json* block = nullptr;
    const std::string* block_type = output_member_type(v, "content_block", &block);
    if (block_type == nullptr || *block_type != "tool_use") return true;
    const std::string* id = output_string_member(*block, "id");
    const std::string* name = output_string_member(*block, "name");
    // A tool call that was never closed is replaced.
    pending_ = PendingToolCall{id != nullptr ? *id : std::string(), name != nullptr ? *name : std::string(), {}};
    return true;
  }

  if (type == "content_block_delta") {
    const Json* delta = nullptr;
    const std::string* delta_type = output_member_type(v, "delta", &delta);
    if (delta_type == nullptr) return true;
    if (*delta_type == "text_delta") {
      const std::string* text = output_string_member(*delta, "text");
      if (text != nullptr && !text->empty()) events.push_back(StreamEvent::text_delta(*text));
    } else if (*delta_type == "thinking_delta") {
      const std::string* thinking = output_string_member(*delta, "thinking");
      if (thinking_ && thinking != nullptr) events.push_back(StreamEvent::thinking(*thinking));
    } else if (*delta_type == "input_json_delta") {
      const std::string* partial = output_string_member(*delta, "partial_json");
      // A fragment need not be valid JSON alone: {"a": and 1} only parse once joined, so parsing
      // waits for the block stop.
      if (pending_ && partial != nullptr) pending_->json += *partial;
    }
    return true;
  }

  if (type == "content_block_stop") {
    // Stops of text and thinking blocks arrive here too, with no call open.
    if (!pending_) return true;
    PendingToolCall call = std::move(*pending_);
    // Moving from an optional leaves it engaged; without the reset, the next block stop would emit
    // a second call.
    pending_.reset();
    // A tool without input sends no fragments and gets {}. Malformed input also becomes an empty
    // object, so the call is still reported.
    Json input = Json::parse(call.json.empty() ? std::string_view("{}") : std::string_view(call.json), nullptr, false);
    if (input.is_discarded()) input = Json::object();
    events.push_back(StreamEvent::tool_call_event(SessionToolCall{std::move(call.id), std::move(call.name), input}));
    return true;
  }

  if (type == "error") {
    const auto it = v.find("error");
    // The error member is passed on as JSON text, so a plain string keeps its quotes. Reading goes
    // on afterwards.
    events.push_back(StreamEvent::error_event(it != v.end() ? output_compact(*it) : std::string("CLI error")));
    return true;
  }

  if (type == "result") {
    const std::string* subtype = output_string_member(v, "subtype");
    // Only these two subtypes end the reading. With another one, the result text is emitted as
    // ordinary text and later lines are still handled.
    if (subtype != nullptr && (*subtype == "success" || *subtype == "error_max_turns")) {
      events.push_back(StreamEvent::done());
      return false;
    }
    if (const std::string* result = output_string_member(v, "result"); result != nullptr) {
      events.push_back(StreamEvent::text_delta(*result));
    }
    return true;
  }

  // "ping", "system", "message_start", "message_delta", "message_stop" and anything unknown.
  return true;
}

std::optional<std::string> exit_error_text(
    std::string_view command, const std::expected<platform::process::ExitStatus, platform::process::Error>& status,
    std::string_view stderr_text) {
  if (!status) return std::nullopt;
  // Code 0 without a signal is no failure; code 2, or a signal with no code, is.
  const bool failed = (status->code && *status->code != 0) || status->signal.has_value();
  if (!failed) return std::nullopt;
  std::string text(command);
  text += " exited with error";
  if (!stderr_text.empty()) {
    text += ": ";
    text += stderr_text;
  }
  return text;
}

std::string describe_exit(const std::expected<platform::process::ExitStatus, platform::process::Error>& status) {
  // The wait error is tested first because status holds no exit value to look at in that case.
  if (!status) return "wait failed: " + status.error().message();
  if (status->code) return "exit code " + std::to_string(*status->code);
  if (status->signal) return "signal " + std::to_string(*status->signal);
  return "exit status unknown";
}

}  // namespace vexo::ai::providers::cli
