/*
 * Decodes a streamed chat body, block by block, into stream events. Each block passes through two
 * carry-over stores: bytes of an unfinished character wait in one, text of an unfinished line in
 * the other, and complete lines go on to be parsed and sent to the sink. Both the block reader and
 * the line handler return false when the stream is over. Every ending goes through a single
 * function, which lets one closing event out and silences the rest. Calls must come in order from
 * one thread at a time, as nothing is locked.
 */
#include "ai/providers/ollama_stream_reader.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "ai/providers/openai_utf8.hpp"
#include "common/json_generic.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::ai::providers::ollama {

namespace {

namespace jr = common::json_record;

constexpr const char* kNdjsonLog = "vexo_ai::providers::ollama";

struct NdjsonFunctionCall {
  std::string name;
  nlohmann::json arguments = nlohmann::json::object();
};
struct NdjsonToolCall {
  NdjsonFunctionCall function;
};
// tool_calls is optional because many lines carry text alone; content falls back to empty, so a
// line with just tool calls reads as well.
struct NdjsonMessage {
  std::string content;
  std::optional<std::vector<NdjsonToolCall>> tool_calls;
};
struct NdjsonLine {
  NdjsonMessage message;
  bool done = false;
};

// "arguments" must be an object; a string holding JSON text is not accepted.
jr::Reader<nlohmann::json> ndjson_arguments() {
  auto read = [](const jr::Value& value) -> std::expected<nlohmann::json, std::string> {
    if (value.kind != jr::Value::Kind::Object) return std::unexpected(jr::invalid_type(value, "a map"));
    return jr::to_generic(value);
  };
  return {std::move(read), false};
}

// Composed from the innermost record outwards, once, and then reused for every line. "message" and
// "done" have defaults, so a line may leave out either.
const jr::Reader<NdjsonLine>& ndjson_line_reader() {
  static const auto reader = [] {
    auto function = jr::record<NdjsonFunctionCall>(
        "OllamaFunctionCallIn",
        {jr::field("name", &NdjsonFunctionCall::name),
         jr::field("arguments", &NdjsonFunctionCall::arguments, ndjson_arguments()).or_default()});
    auto call =
        jr::record<NdjsonToolCall>("OllamaToolCallIn", {jr::field("function", &NdjsonToolCall::function, function)});
    auto message = jr::record<NdjsonMessage>(
        "OllamaResponseMessage", {jr::field("content", &NdjsonMessage::content).or_default(),
                                  jr::field("tool_calls", &NdjsonMessage::tool_calls, jr::optional(jr::list(call)))});
    return jr::record<NdjsonLine>("OllamaStreamResponse",
                                  {jr::field("message", &NdjsonLine::message, message).or_default(),
                                   jr::field("done", &NdjsonLine::done).or_default()});
  }();
  return reader;
}

// The error text of an {"error": ...} line: the string itself, an object's "message", or the value as JSON.
std::optional<std::string> ndjson_stream_error(const jr::Value& document) {
  // A line that is not an object cannot hold an "error" key; it goes on to the line reader.
  if (document.kind != jr::Value::Kind::Object) return std::nullopt;
  for (std::size_t i = 0; i < document.keys.size(); ++i) {
    if (document.keys[i].text != "error") continue;
    const jr::Value& error = document.items[i];
    if (error.kind == jr::Value::Kind::String) return error.text;
    if (error.kind == jr::Value::Kind::Object) {
      for (std::size_t k = 0; k < error.keys.size(); ++k) {
        if (error.keys[k].text == "message" && error.items[k].kind == jr::Value::Kind::String)
          return error.items[k].text;
      }
    }
    // Reached when the error is neither a string nor an object with a string "message":
    // {"error":{"code":5}} yields the text {"code":5}.
    return jr::to_generic(error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return std::nullopt;
}

}  // namespace

bool NdjsonReader::feed(std::string_view bytes) {
  if (ended_) return false;
  std::string joined;
  std::string_view input = bytes;
  // Puts the held-back bytes in front of the new block. The view then points into joined, which
  // must live until the end of the call.
  if (!pending_utf8_.empty()) {
    joined = std::move(pending_utf8_);
    pending_utf8_.clear();
    joined.append(bytes);
    input = joined;
  }
  const Utf8Scan scan = scan_utf8(input);
  // A character cut off by the block's end is no error; any other invalid sequence ends the
  // stream. The reported position counts from the start of this input, held-back bytes included,
  // not from the start of the body. Lines completed by this block are not handled in that case.
  if (scan.valid < input.size() && !scan.incomplete_tail) {
    end_with(StreamEvent::error_event("invalid utf8: invalid UTF-8 sequence at byte " + std::to_string(scan.valid)));
    return false;
  }
  buffer_.append(input.substr(0, scan.valid));
  // If a block ends after two bytes of a three-byte character, those two are kept here and the
  // text before them goes to the buffer.
  pending_utf8_.assign(input.substr(scan.valid));

  // With "a\nb\nc" in the buffer, the lines at 0 and 2 are handled, start ends at 4 and the erase
  // leaves "c" for the next block. Lines are views into the buffer, so it must not change inside
  // the loop; erasing once afterwards also avoids shifting the rest for each line.
  std::size_t start = 0;
  for (std::size_t newline = buffer_.find('\n'); newline != std::string::npos; newline = buffer_.find('\n', start)) {
    const bool more = handle_line(std::string_view(buffer_).substr(start, newline - start));
    start = newline + 1;
    if (!more) break;
  }
  buffer_.erase(0, start);
  return !ended_;
}

void NdjsonReader::finish(std::optional<std::string> read_error) {
  // Makes the end of the body harmless after a "done" line or an error has already closed the
  // stream.
  if (ended_) return;
  // Text after the last line feed is not a line: the body was cut there.
  if (read_error) {
    end_with(StreamEvent::error_event("stream read error: " + *read_error));
  } else {
    end_with(StreamEvent::done());
  }
}

bool NdjsonReader::handle_line(std::string_view line) {
  if (common::text::trim(line).empty()) return true;
  auto document = jr::parse(line);
  // Errors are looked for before the typed read, because NdjsonLine has no field for them and the
  // read alone would never produce an error event.
  if (document) {
    if (auto error = ndjson_stream_error(*document)) {
      end_with(StreamEvent::error_event(std::move(*error)));
      return false;
    }
  }
  auto parsed = document ? ndjson_line_reader().read(*document) : std::unexpected(document.error());
  // An unreadable line is logged and skipped, and true keeps the stream going: one bad line does
  // not cost the rest of the answer.
  if (!parsed) {
    VLOG_DEBUG(kNdjsonLog, "failed to parse Ollama response: " + parsed.error() + ", line: " + std::string(line));
    return true;
  }
  if (!parsed->message.content.empty()) sink_(StreamEvent::text_delta(std::move(parsed->message.content)));
  if (parsed->message.tool_calls) {
    for (auto& call : *parsed->message.tool_calls) {
      // Counted before use, so the first id ends in 1. The count runs on over the lines: two calls
      // in one line and one in the next get 1, 2 and 3.
      ++call_count_;
      sink_(StreamEvent::tool_call_event(SessionToolCall{call_id_prefix_ + std::to_string(call_count_),
                                                         std::move(call.function.name),
                                                         std::move(call.function.arguments)}));
    }
  }
  // Checked last, so text and tool calls on the final line reach the sink before the done event.
  if (parsed->done) {
    end_with(StreamEvent::done());
    return false;
  }
  return true;
}

void NdjsonReader::end_with(StreamEvent event) {
  if (ended_) return;
  // Set before the sink runs, so ended() is already true while the closing event is being
  // delivered.
  ended_ = true;
  sink_(std::move(event));
}

}  // namespace vexo::ai::providers::ollama
