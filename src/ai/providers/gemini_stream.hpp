#pragma once
// Decodes the server-sent-events body of a Gemini streamGenerateContent response into stream events:
// text parts, function calls, token usage, finish reasons and error reports.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ai/types.hpp"
#include "net/line_reader.hpp"

namespace vexo::ai::providers::gemini {

// A fresh "gemini-call-<random>-" prefix: call ids stay unique across the streams of a session, so tool
// results pair with the right call.
std::string new_call_id_prefix();

// The reader of one response body. Bytes are split into lines before they are decoded, so a line or a
// multi-byte character split across body chunks arrives whole. Not thread-safe: one reader thread owns it.
class StreamDecoder {
 public:
  using Emit = std::function<void(StreamEvent)>;

  // Tool calls get ids call_id_prefix + 1, 2, ... in the order they arrive.
  explicit StreamDecoder(Emit emit, std::string call_id_prefix = new_call_id_prefix());

  // Handles one body chunk; false once the stream has ended (a finish reason, "[DONE]", an error report).
  bool feed(std::string_view chunk);
  // The body ended: reads a last line left without a line feed, then ends with Done (unless already ended).
  void finish();
  // Reading the body failed: Error "stream error: <text>", then Done (unless already ended).
  void fail(std::string_view error_text);
  bool ended() const { return ended_; }

 private:
  bool handle_line(std::string_view line);
  void handle_payload(std::string_view payload);
  void end_with(StreamEvent event);

  Emit emit_;
  std::string call_id_prefix_;
  net::LineReader lines_;
  std::uint32_t call_counter_ = 0;
  bool ended_ = false;
};

}  // namespace vexo::ai::providers::gemini
