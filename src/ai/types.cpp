/*
 * Converts tool calls and tool results between JSON and their structs, builds stream events, and
 * splits image data URLs. Reading accepts each item as an object with named members or as an array
 * with fixed positions, while writing produces only the object form. A list is read completely or
 * not at all. The event builders set the kind together with the member that belongs to it and
 * leave the rest at their defaults.
 */
#include "ai/types.hpp"

namespace vexo::ai {

namespace {

// Gives nothing when a member is missing or the id or name is not a string. The input may be any
// JSON value, even null, but it must be present; unknown members are ignored.
std::optional<SessionToolCall> read_one_call(const nlohmann::json& item) {
  if (item.is_object()) {
    const auto id = item.find("id");
    const auto name = item.find("name");
    const auto input = item.find("input");
    if (id == item.end() || !id->is_string() || name == item.end() || !name->is_string() || input == item.end()) {
      return std::nullopt;
    }
    return SessionToolCall{id->get<std::string>(), name->get<std::string>(), *input};
  }
  if (item.is_array()) {
    // The array form is exactly [id, name, input].
    if (item.size() != 3 || !item[0].is_string() || !item[1].is_string()) return std::nullopt;
    return SessionToolCall{item[0].get<std::string>(), item[1].get<std::string>(), item[2]};
  }
  return std::nullopt;
}

// is_error: optional boolean (absent or null = false); image_url: optional string (null = absent).
bool read_result_tail(const nlohmann::json* is_error, const nlohmann::json* image_url, SessionToolResult& out) {
  // A null pointer stands for an absent member and is treated like a JSON null, leaving the
  // default in place. A value of another type, such as 1 for the flag, rejects the whole result.
  if (is_error != nullptr && !is_error->is_null()) {
    if (!is_error->is_boolean()) return false;
    out.is_error = is_error->get<bool>();
  }
  if (image_url != nullptr && !image_url->is_null()) {
    if (!image_url->is_string()) return false;
    out.image_url = image_url->get<std::string>();
  }
  return true;
}

std::optional<SessionToolResult> read_one_result(const nlohmann::json& item) {
  SessionToolResult out;
  if (item.is_object()) {
    const auto id = item.find("tool_call_id");
    const auto content = item.find("content");
    if (id == item.end() || !id->is_string() || content == item.end() || !content->is_string()) return std::nullopt;
    out.tool_call_id = id->get<std::string>();
    out.content = content->get<std::string>();
    const auto is_error = item.find("is_error");
    const auto image_url = item.find("image_url");
    // The iterators are turned into pointers so that the object and array forms share one check of
    // the optional members.
    if (!read_result_tail(is_error == item.end() ? nullptr : &*is_error,
                          image_url == item.end() ? nullptr : &*image_url, out)) {
      return std::nullopt;
    }
    return out;
  }
  if (item.is_array()) {
    // The array form is [tool_call_id, content, is_error, image_url], where the last two may be
    // left off from the end. To give an image without a flag, the third place must hold null or
    // false.
    if (item.size() < 2 || item.size() > 4 || !item[0].is_string() || !item[1].is_string()) return std::nullopt;
    out.tool_call_id = item[0].get<std::string>();
    out.content = item[1].get<std::string>();
    if (!read_result_tail(item.size() > 2 ? &item[2] : nullptr, item.size() > 3 ? &item[3] : nullptr, out)) {
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace

StreamEvent StreamEvent::text_delta(std::string text) {
  StreamEvent e;
  e.kind = StreamEventKind::Text;
  e.text = std::move(text);
  return e;
}

StreamEvent StreamEvent::thinking(std::string text) {
  StreamEvent e;
  e.kind = StreamEventKind::Thinking;
  // Thinking shares the text member with ordinary text, so a consumer must look at the kind to
  // tell them apart.
  e.text = std::move(text);
  return e;
}

StreamEvent StreamEvent::tool_call_event(SessionToolCall call) {
  StreamEvent e;
  e.kind = StreamEventKind::ToolCall;
  e.tool_call = std::move(call);
  return e;
}

StreamEvent StreamEvent::error_event(std::string message) {
  StreamEvent e;
  e.kind = StreamEventKind::Error;
  e.error = std::move(message);
  return e;
}

StreamEvent StreamEvent::done(std::optional<std::map<std::string, std::string>> metadata) {
  StreamEvent e;
  e.kind = StreamEventKind::Done;
  e.metadata = std::move(metadata);
  return e;
}

StreamEvent StreamEvent::usage_event(TokenUsage usage) {
  StreamEvent e;
  e.kind = StreamEventKind::Usage;
  e.usage = usage;
  return e;
}

StreamEvent StreamEvent::rate_limit_event(RateLimitInfo info) {
  StreamEvent e;
  e.kind = StreamEventKind::RateLimit;
  e.rate_limit = std::move(info);
  return e;
}

std::optional<std::vector<SessionToolCall>> read_tool_calls(const nlohmann::json& value) {
  // An empty array gives an empty list, which differs from the missing value returned for anything
  // that is not an array.
  if (!value.is_array()) return std::nullopt;
  std::vector<SessionToolCall> out;
  for (const auto& item : value) {
    auto call = read_one_call(item);
    // One unreadable item discards the calls already read, so a caller never gets a shortened list
    // that looks complete.
    if (!call) return std::nullopt;
    out.push_back(std::move(*call));
  }
  return out;
}

std::optional<std::vector<SessionToolResult>> read_tool_results(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<SessionToolResult> out;
  for (const auto& item : value) {
    auto result = read_one_result(item);
    if (!result) return std::nullopt;
    out.push_back(std::move(*result));
  }
  return out;
}

nlohmann::json to_json(const SessionToolCall& call) {
  return nlohmann::json{{"id", call.id}, {"name", call.name}, {"input", call.input}};
}

nlohmann::json to_json(const SessionToolResult& result) {
  nlohmann::json out{{"tool_call_id", result.tool_call_id}, {"content", result.content}, {"is_error", result.is_error}};
  // The member is written even without an image, as null, which the reader above takes as absent,
  // so a result survives being written and read back.
  out["image_url"] = result.image_url ? nlohmann::json(*result.image_url) : nlohmann::json(nullptr);
  return out;
}

ImageUrlParts split_image_data_url(std::string_view url) {
  constexpr std::string_view kScheme = "data:";
  constexpr std::string_view kBase64 = ";base64";
  if (url.starts_with(kScheme)) {
    const std::string_view rest = url.substr(kScheme.size());
    if (const auto comma = rest.find(','); comma != std::string_view::npos) {
      // For data:image/jpeg;base64,AAAA the comma is at position 17 after the scheme; dropping the
      // 7 characters of ;base64 leaves image/jpeg, and AAAA is the data. Other parameters stay in
      // the header, and data:,x gives an empty one.
      std::string_view header = rest.substr(0, comma);
      if (header.ends_with(kBase64)) header.remove_suffix(kBase64.size());
      return {header, rest.substr(comma + 1)};
    }
  }
  // Text without the scheme, or without a comma after it, is passed on whole as the data and
  // labelled as PNG.
  return {"image/png", url};
}

}  // namespace vexo::ai
