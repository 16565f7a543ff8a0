/*
 * Bytes go through a line splitter, each line is classified, and each data payload becomes a chunk
 * whose text goes to the sink immediately while tool call fragments collect in a map keyed by
 * index. The handlers return false once the stream is over, and that result travels back up the
 * chain. A "[DONE]" line, a finish reason, an error object and the end of the body lead to the
 * same closing step, which sends the gathered calls and then the done event. The ended flag makes
 * that step run once, so finish() may follow a feed() that has already returned false.
 */
#include "ai/providers/openai_sse_reader.hpp"

#include <nlohmann/json.hpp>

#include "ai/providers/openai_chunk.hpp"
#include "ai/providers/openai_utf8.hpp"
#include "ai/sse.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::ai::providers::openai {

namespace {

constexpr const char* kSseLog = "vexo_ai::providers::openai";

namespace jr = common::json_record;

// Keys and items are parallel arrays, so the position of a key is that of its value. The first
// match wins, and the pointer is valid only while the object lives.
const jr::Value* sse_member(const jr::Value& object, std::string_view key) {
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    if (object.keys[i].text == key) return &object.items[i];
  }
  return nullptr;
}

// The finish reason as the log names it.
std::string sse_reason_name(const std::string& reason) {
  if (reason == "stop") return "Stop";
  if (reason == "length") return "Length";
  if (reason == "tool_calls") return "ToolCalls";
  if (reason == "content_filter") return "ContentFilter";
  if (reason == "function_call") return "FunctionCall";
  return reason;
}

// A fragment that is by itself a whole JSON object (not a fragment such as ":", true or 12).
bool sse_is_whole_object(std::string_view fragment) {
  const auto start = fragment.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || fragment[start] != '{') return false;
  return nlohmann::json::accept(fragment);
}

bool sse_is_json(std::string_view text) { return !text.empty() && nlohmann::json::accept(text); }

}  // namespace

bool SseReader::feed(std::string_view bytes) {
  if (ended_) return false;
  lines_.feed(bytes, [this](std::string_view line) { return handle_line(line); });
  return !ended_;
}

void SseReader::finish(std::optional<std::string> read_error) {
  // When a finish reason or "[DONE]" has already closed the stream, a later read error is neither
  // logged nor sent, so nothing follows the done event.
  if (ended_) return;
  // A last line without a line feed is not an event: the stream was cut there.
  if (read_error) {
    VLOG_WARN(kSseLog, "stream read error", {{"error", redact_(*read_error)}});
    sink_(StreamEvent::error_event("stream read error: " + *read_error));
  }
  end_stream();
}

bool SseReader::handle_line(std::string_view raw) {
  // Lines are decoded one by one; a character split between blocks was joined by the line splitter.
  std::string decoded;
  std::string_view line = raw;
  // A line is complete here, so a character cut at its end counts as invalid too. The repaired
  // copy is declared outside this block because the parsed payload is a view into it.
  if (scan_utf8(raw).valid != raw.size()) {
    decoded = common::text::to_utf8_lossy(raw);
    line = decoded;
  }
  auto parsed = sse::parse_line(line);
  // Unrecognised lines and event names carry nothing for this reader, so they are passed over and
  // reading goes on.
  if (!parsed) return true;
  if (std::holds_alternative<sse::Done>(*parsed)) {
    finished_ = true;
    end_stream();
    return false;
  }
  if (const auto* data = std::get_if<sse::Data>(&*parsed)) return handle_data(data->payload);
  return true;
}

bool SseReader::handle_data(std::string_view payload) {
  // Nearly every chunk is of plain form, read without building a document; the strict reader takes the
  // others (an error object, provider metadata, logprobs, a newer service's members) and judges bad ones.
  if (auto plain = read_plain_chunk(payload)) return handle_chunk(std::move(*plain));
  auto document = jr::parse(payload);
  if (document && document->kind == jr::Value::Kind::Object) {
    if (sse_member(*document, "error") != nullptr) {
      const auto whole = nlohmann::json::parse(payload, nullptr, false);
      const nlohmann::json error = whole.is_object() && whole.contains("error") ? whole["error"] : nlohmann::json();
      // A member that is missing or not a string gives nothing: a numeric code such as 429 is
      // logged as an empty code, though it still shows in the raw text.
      auto text_of = [&](const char* key) -> std::optional<std::string> {
        if (!error.is_object()) return std::nullopt;
        const auto it = error.find(key);
        if (it == error.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
      };
      const std::string message = text_of("message").value_or("unknown provider error");
      VLOG_WARN(kSseLog, "provider returned error in SSE stream",
                {{"error", redact_(message)},
                 {"code", text_of("code").value_or("")},
                 {"error_type", text_of("type").value_or("")},
                 {"raw", redact_(error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))}});
      sink_(StreamEvent::error_event(redact_(message)));
      // Set before closing, because the closing step logs it. Calls gathered before the error are
      // still sent after the error event, and done comes last.
      finished_ = true;
      end_stream();
      return false;
    }
    if (const auto* metadata = sse_member(*document, "provider_metadata");
        metadata != nullptr && metadata->kind == jr::Value::Kind::Object) {
      // The map replaces earlier metadata only when every value is a string; one number among them
      // leaves the earlier map in place. The payload is then still read as a chunk, since it may
      // carry choices as well.
      std::map<std::string, std::string> map;
      bool all_text = true;
      for (std::size_t i = 0; i < metadata->items.size() && all_text; ++i) {
        all_text = metadata->items[i].kind == jr::Value::Kind::String;
        if (all_text) map.insert_or_assign(metadata->keys[i].text, metadata->items[i].text);
      }
      if (all_text) provider_metadata_ = std::move(map);
    }
  }

  // A payload that is not JSON and one that is JSON but no chunk end up in the same error. Either
  // is logged and skipped without ending the stream.
  auto chunk = document ? read_chunk(*document) : std::unexpected(document.error());
  if (!chunk) {
    VLOG_WARN(kSseLog, "failed to parse SSE chunk",
              {{"error", chunk.error()}, {"data", redact_(std::string(payload))}});
    return true;
  }
  return handle_chunk(std::move(*chunk));
}

bool SseReader::handle_chunk(StreamChunk chunk) {
  if (chunk_count_++ == 0) {
    VLOG_DEBUG(kSseLog, "first stream chunk", {{"model", chunk.model}, {"choices", chunk.choices.size()}});
  }

  for (auto& choice : chunk.choices) {
    // The delta is handled before the finish reason, since one chunk may hold both and the last
    // text would otherwise be lost. Empty texts are neither sent nor counted.
    if (choice.delta.content && !choice.delta.content->empty()) {
      ++text_chunks_;
      sink_(StreamEvent::text_delta(std::move(*choice.delta.content)));
    }
    if (choice.delta.tool_calls) {
      for (auto& fragment : *choice.delta.tool_calls) {
        // The first fragment of an index creates its entry; later ones find it by index alone and
        // need not repeat the id or the name. A later non-empty id replaces the earlier one,
        // whereas the first non-empty name is kept.
        PendingCall& call = pending_calls_[fragment.index];
        if (fragment.id && !fragment.id->empty()) call.id = std::move(*fragment.id);
        if (!fragment.function) continue;
        if (fragment.function->name && !fragment.function->name->empty() && !call.named) {
          call.name = std::move(*fragment.function->name);
          call.named = true;
        }
        const auto& arguments = fragment.function->arguments;
        if (!arguments || arguments->empty() || call.arguments_closed) continue;
        // Only a whole object arriving first stands for all the arguments; every other fragment is appended.
        if (call.arguments.empty() && sse_is_whole_object(*arguments)) {
          // For example, {"a":1} as the first fragment closes the call at once, while {"a":
          // followed by 1} is joined by appending and gives the same text.
          call.arguments = *arguments;
          call.arguments_closed = true;
        } else {
          call.arguments += *arguments;
        }
      }
    }
    if (choice.finish_reason) {
      VLOG_DEBUG(kSseLog, "stream finished",
                 {{"finish_reason", sse_reason_name(*choice.finish_reason)},
                  {"text_chunks", text_chunks_},
                  {"chunk_count", chunk_count_}});
      finish_reason_ = choice.finish_reason;
      finished_ = true;
      end_stream();
      return false;
    }
  }
  return true;
}

void SseReader::end_stream() {
  if (ended_) return;
  // Set before any event is sent, so a sink that calls back into the reader cannot start the
  // closing step again.
  ended_ = true;
  if (text_chunks_ == 0 && pending_calls_.empty()) {
    VLOG_WARN(kSseLog, "stream completed with no text and no tool calls",
              {{"finished", finished_}, {"chunk_count", chunk_count_}});
  }
  // Cut off by the output limit or a filter: a call whose arguments are unfinished must not run as if empty.
  const bool cut_off = finish_reason_ == "length" || finish_reason_ == "content_filter";
  std::set<std::string> emitted_ids;
  for (auto& [index, call] : pending_calls_) {
    // Without an id or a name a call cannot be answered or run, so it is dropped. When two indexes
    // share an id, the lower index wins.
    if (call.id.empty() || call.name.empty() || emitted_ids.contains(call.id)) continue;
    emitted_ids.insert(call.id);
    // With reason "length", the text {"path":"a gives an error event in place of the call, and so
    // does an empty text. A call whose arguments were already complete is still sent.
    if (cut_off && !sse_is_json(call.arguments)) {
      sink_(StreamEvent::error_event("the answer was cut off (finish reason " + *finish_reason_ +
                                     ") before the arguments of tool call \"" + call.name + "\" were complete"));
      continue;
    }
    // An empty text does not parse, so a call that came without arguments gets an empty object as
    // its input.
    auto input = nlohmann::json::parse(call.arguments, nullptr, false);
    if (input.is_discarded()) input = nlohmann::json::object();
    sink_(StreamEvent::tool_call_event(SessionToolCall{call.id, call.name, std::move(input)}));
  }
  sink_(StreamEvent::done(std::move(provider_metadata_)));
}

}  // namespace vexo::ai::providers::openai
