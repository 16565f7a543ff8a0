/*
 * Decodes a server-sent event body, arriving in pieces of any size, into stream events. feed cuts
 * the bytes into lines, handle_line picks out the data, and handle_payload parses it, looks for an
 * error report, and only then reads it as a typed chunk whose parts go to emit_. The owner calls
 * feed as bytes arrive, then finish or fail once the body is over. The partial line, the call
 * counter and ended_ live across these calls; once end_with has set ended_, all three entry points
 * return without doing anything.
 */
#include "ai/providers/gemini_stream.hpp"

#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "ai/sse.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"

namespace vexo::ai::providers::gemini {

namespace {

namespace jr = common::json_record;

constexpr const char* kGeminiStreamTarget = "vexo_ai::providers::gemini";
// A line is kept whole until its line feed arrives; past this size the body is treated as broken instead of
// growing the buffer without end.
constexpr std::size_t kGeminiMaxPendingLine = 16 * 1024 * 1024;

struct GeminiFunctionCall {
  std::string name;
  std::map<std::string, nlohmann::json> args;
};
// Exactly one of the two: a function call when present, else the text.
struct GeminiResponsePart {
  std::optional<GeminiFunctionCall> function_call;
  std::string text;
};
struct GeminiResponseContent {
  std::vector<GeminiResponsePart> parts;
};
// Both members are optional because a candidate may bring text without a finish reason, or a
// finish reason without content.
struct GeminiCandidate {
  std::optional<GeminiResponseContent> content;
  std::optional<std::string> finish_reason;
};
struct GeminiUsageMetadata {
  std::optional<std::int32_t> prompt_token_count;
  std::optional<std::int32_t> candidates_token_count;
};
struct GeminiStreamChunk {
  std::optional<std::vector<GeminiCandidate>> candidates;
  std::optional<GeminiUsageMetadata> usage_metadata;
};

// Converts a parsed value recursively. Integers arrive as a sign and an unsigned magnitude, so
// their range has to be checked before they fit a JSON number type.
nlohmann::json gemini_json_of(const jr::Value& value) {
  switch (value.kind) {
    case jr::Value::Kind::Null:
      return nullptr;
    case jr::Value::Kind::Boolean:
      return value.boolean;
    case jr::Value::Kind::Integer:
      if (!value.negative) {
        // Values up to 9223372036854775807 are stored as signed; larger ones stay unsigned, where
        // a cast would turn them negative.
        if (value.magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return static_cast<std::int64_t>(value.magnitude);
        }
        return value.magnitude;
      }
      // Covers -9223372036854775808, whose magnitude does not fit a signed 64-bit value and so
      // cannot be cast and negated. Anything lower is clamped to the same minimum.
      if (value.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::min();
      }
      // The magnitude is at most 9223372036854775807 here, so neither the cast nor the negation
      // can overflow.
      return -static_cast<std::int64_t>(value.magnitude);
    case jr::Value::Kind::Float:
      return value.number;
    case jr::Value::Kind::String:
      return value.text;
    case jr::Value::Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : value.items) out.push_back(gemini_json_of(item));
      return out;
    }
    case jr::Value::Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      // keys and items run in parallel, one key for each value. Should a key occur twice, the
      // later value replaces the earlier one.
      for (std::size_t i = 0; i < value.items.size(); ++i) out[value.keys[i].text] = gemini_json_of(value.items[i]);
      return out;
    }
  }
  return nullptr;
}

// Accepts any JSON value, so the arguments of a function call may be numbers, lists or nested
// objects.
jr::Reader<nlohmann::json> gemini_any_json() {
  return {[](const jr::Value& value) -> std::expected<nlohmann::json, std::string> { return gemini_json_of(value); },
          false};
}

jr::Reader<GeminiFunctionCall> gemini_function_call_reader() {
  return jr::record<GeminiFunctionCall>(
      "GeminiFunctionCall", {jr::field("name", &GeminiFunctionCall::name),
                             jr::field("args", &GeminiFunctionCall::args, jr::map(gemini_any_json())).or_default()});
}

// A part has no tag of its own: it is a function call when "functionCall" reads as one, else a text when
// "text" is a string, else unreadable.
jr::Reader<GeminiResponsePart> gemini_part_reader() {
  struct CallShape {
    GeminiFunctionCall function_call;
  };
  struct TextShape {
    std::string text;
  };
  auto call_reader =
      jr::record<CallShape>("GeminiResponsePartFunctionCall",
                            {jr::field("functionCall", &CallShape::function_call, gemini_function_call_reader())});
  auto text_reader = jr::record<TextShape>("GeminiResponsePartText", {jr::field("text", &TextShape::text)});
  // The two read functions are moved into the closure because the returned reader outlives the
  // local readers they come from.
  auto read = [call_reader = std::move(call_reader.read), text_reader = std::move(text_reader.read)](
                  const jr::Value& value) -> std::expected<GeminiResponsePart, std::string> {
    if (auto call = call_reader(value)) return GeminiResponsePart{std::move(call->function_call), {}};
    if (auto text = text_reader(value)) return GeminiResponsePart{std::nullopt, std::move(text->text)};
    return std::unexpected(std::string("data did not match any variant of untagged enum GeminiResponsePart"));
  };
  return {std::move(read), false};
}

// The reader is built on the first call and then shared by every decoder; C++ guarantees that a
// static local is initialised once, even when several transfer threads arrive together.
const jr::Reader<GeminiStreamChunk>& gemini_chunk_reader() {
  static const auto reader = [] {
    // Built from the inside out, since each reader is handed to the one that contains it.
    auto content = jr::record<GeminiResponseContent>(
        "GeminiResponseContent", {jr::field("parts", &GeminiResponseContent::parts, jr::list(gemini_part_reader()))});
    auto candidate = jr::record<GeminiCandidate>(
        "GeminiCandidate", {jr::field("content", &GeminiCandidate::content, jr::optional(content)),
                            jr::field("finishReason", &GeminiCandidate::finish_reason)});
    auto usage = jr::record<GeminiUsageMetadata>(
        "GeminiUsageMetadata", {jr::field("promptTokenCount", &GeminiUsageMetadata::prompt_token_count),
                                jr::field("candidatesTokenCount", &GeminiUsageMetadata::candidates_token_count)});
    return jr::record<GeminiStreamChunk>(
        "GeminiStreamChunk",
        {jr::field("candidates", &GeminiStreamChunk::candidates, jr::optional(jr::list(candidate))),
         jr::field("usageMetadata", &GeminiStreamChunk::usage_metadata, jr::optional(usage))});
  }();
  return reader;
}

// The message of an in-stream error report ({"error": ...}), or nothing when the payload is not one.
std::optional<std::string> gemini_error_report(const jr::Value& payload) {
  if (payload.kind != jr::Value::Kind::Object) return std::nullopt;
  for (std::size_t i = 0; i < payload.keys.size(); ++i) {
    if (payload.keys[i].text != "error") continue;
    const jr::Value& error = payload.items[i];
    if (error.kind == jr::Value::Kind::Object) {
      for (std::size_t j = 0; j < error.keys.size(); ++j) {
        if (error.keys[j].text == "message" && error.items[j].kind == jr::Value::Kind::String) {
          return error.items[j].text;
        }
      }
    }
    // Any other "error" value, even null or a bare string, still counts as a report and gets this
    // fixed text.
    return std::string("Gemini API error");
  }
  return std::nullopt;
}

// A count that was not sent is reported as 0: a chunk with only promptTokenCount 12 gives 12 input
// and 0 output tokens.
StreamEvent gemini_usage_event(const GeminiUsageMetadata& usage) {
  TokenUsage counts;
  counts.input_tokens = usage.prompt_token_count.value_or(0);
  counts.output_tokens = usage.candidates_token_count.value_or(0);
  return StreamEvent::usage_event(counts);
}

}  // namespace

// The function calls read here carry no id, so the decoder makes its own from this prefix and a
// counter. The random token keeps ids from different streams of one conversation apart, which
// matters because results are matched to calls by id.
std::string new_call_id_prefix() { return "gemini-call-" + common::random::hex_token(6) + "-"; }

StreamDecoder::StreamDecoder(Emit emit, std::string call_id_prefix)
    : emit_(std::move(emit)), call_id_prefix_(std::move(call_id_prefix)) {}

// Returns false once the stream has ended; GeminiBodyConsumer::on_bytes passes that on to the
// transfer.
bool StreamDecoder::feed(std::string_view chunk) {
  if (ended_) return false;
  lines_.feed(chunk, [this](std::string_view line) { return handle_line(line); });
  // Checked after the complete lines have been taken out, so only the unfinished rest counts
  // towards the 16777216 bytes. fail sets ended_, which makes the return below false.
  if (!ended_ && lines_.pending() > kGeminiMaxPendingLine) {
    fail("stream line exceeds " + std::to_string(kGeminiMaxPendingLine) + " bytes");
  }
  return !ended_;
}

// A body that stops without any finish reason still gets its closing done event here.
void StreamDecoder::finish() {
  if (ended_) return;
  // A last line without its line feed is still a whole line once the body is over.
  lines_.finish([this](std::string_view line) { return handle_line(line); });
  // The last line may itself have ended the stream; without this check a second closing event
  // would follow.
  if (!ended_) end_with(StreamEvent::done());
}

// Sends two events, the error and then done, whereas an error report inside a payload ends the
// stream with the error alone. The text reaches both the log and the receiver, so the caller has
// to mask secrets first, as GeminiBodyConsumer::on_end does.
void StreamDecoder::fail(std::string_view error_text) {
  if (ended_) return;
  VLOG_WARN(kGeminiStreamTarget, "Gemini stream read error", {{"error", error_text}});
  emit_(StreamEvent::error_event("stream error: " + std::string(error_text)));
  end_with(StreamEvent::done());
}

bool StreamDecoder::handle_line(std::string_view line) {
  // Decoded line by line, not chunk by chunk, so a character split between two chunks stays intact.
  const std::string decoded = common::text::to_utf8_lossy(line);
  const auto parsed = sse::parse_line(decoded);
  // A line that yields no event is skipped and decoding goes on.
  if (!parsed) return true;
  if (std::holds_alternative<sse::Done>(*parsed)) {
    end_with(StreamEvent::done());
  } else if (const auto* data = std::get_if<sse::Data>(&*parsed)) {
    handle_payload(data->payload);
  }
  return !ended_;
}

void StreamDecoder::handle_payload(std::string_view payload) {
  const auto value = jr::parse(payload);
  // One unreadable payload does not end the stream: it is logged at debug level and the next line
  // is tried.
  if (!value) {
    VLOG_DEBUG(kGeminiStreamTarget, "failed to parse Gemini chunk", {{"error", value.error()}});
    return;
  }
  // Has to come before the typed read: the members of a chunk are optional, so an error report
  // could otherwise pass for a chunk with nothing in it.
  if (auto report = gemini_error_report(*value)) {
    end_with(StreamEvent::error_event(std::move(*report)));
    return;
  }
  auto chunk = gemini_chunk_reader().read(*value);
  if (!chunk) {
    VLOG_DEBUG(kGeminiStreamTarget, "failed to parse Gemini chunk", {{"error", chunk.error()}});
    return;
  }
  // value_or returns a copy that lives for the whole loop, so the parts can be moved out of it
  // while chunk->usage_metadata stays available.
  for (auto& candidate : chunk->candidates.value_or(std::vector<GeminiCandidate>{})) {
    if (candidate.content) {
      for (auto& part : candidate.content->parts) {
        if (part.function_call) {
          // Counts across the whole stream, not per chunk, and before use: the first call gets the
          // prefix followed by 1, and a call in a later chunk continues from there.
          ++call_counter_;
          nlohmann::json input = nlohmann::json::object();
          for (auto& [name, arg] : part.function_call->args) input[name] = std::move(arg);
          emit_(StreamEvent::tool_call_event(SessionToolCall{call_id_prefix_ + std::to_string(call_counter_),
                                                             std::move(part.function_call->name), std::move(input)}));
        } else if (!part.text.empty()) {
          emit_(StreamEvent::text_delta(std::move(part.text)));
        }
      }
    }
    const std::string reason = candidate.finish_reason.value_or("");
    const bool stop = reason == "STOP" || reason == "MAX_TOKENS";
    // A missing reason reads as "" and, like any reason not named here, leaves the stream open;
    // the next candidate is then looked at.
    if (!stop && reason != "SAFETY") continue;
    // The last chunk usually carries the final token counts: report them before the stream ends.
    if (chunk->usage_metadata) emit_(gemini_usage_event(*chunk->usage_metadata));
    end_with(stop ? StreamEvent::done() : StreamEvent::error_event("Response blocked by safety filters"));
    // Leaves at the first candidate that finishes. Going on would emit events after the closing
    // one and report the same counts again below.
    return;
  }
  // Reached only when no candidate finished, so a stream can report usage several times before its
  // end.
  if (chunk->usage_metadata) emit_(gemini_usage_event(*chunk->usage_metadata));
}

void StreamDecoder::end_with(StreamEvent event) {
  // Set before the event goes out, so the decoder is already closed if emit_ throws or calls back
  // into it.
  ended_ = true;
  emit_(std::move(event));
}

}  // namespace vexo::ai::providers::gemini
