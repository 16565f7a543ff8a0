#pragma once
// Turns Ollama's newline-delimited JSON chat answer into stream events: per line its text, then its tool
// calls; one done event at a line with "done" true or at the end of the body, or one error event (read error,
// bytes that are not UTF-8, an error object in the stream) and no done.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/types.hpp"

namespace vexo::ai::providers::ollama {

using EventSink = std::function<void(StreamEvent)>;

class NdjsonReader {
 public:
  // Tool calls get call_id_prefix followed by their number in the stream (1, 2, ...). The provider passes
  // "ollama-call-" plus a random part, so ids stay unique across the turns of a conversation.
  NdjsonReader(EventSink sink, std::string call_id_prefix)
      : sink_(std::move(sink)), call_id_prefix_(std::move(call_id_prefix)) {}

  // Reads one block of body bytes; false once the stream has ended.
  bool feed(std::string_view bytes);
  // The body is over: it ended (no error), or failed to read.
  void finish(std::optional<std::string> read_error = std::nullopt);
  bool ended() const { return ended_; }

 private:
  bool handle_line(std::string_view line);
  void end_with(StreamEvent event);

  EventSink sink_;
  std::string call_id_prefix_;
  std::string pending_utf8_;  // the start of a character whose other bytes are in the next block
  std::string buffer_;        // decoded text not yet ended by a line feed
  std::int64_t call_count_ = 0;
  bool ended_ = false;
};

}  // namespace vexo::ai::providers::ollama
