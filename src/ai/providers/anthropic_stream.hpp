#pragma once
// Decodes the server-sent-events body of a streamed Messages API answer into StreamEvents: text and
// thinking deltas, tool-use blocks assembled from their JSON fragments, token usage, in-stream errors and the
// end of the message. It holds no I/O of its own: the provider's reader feeds it body chunks as they arrive.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ai/providers/anthropic_event.hpp"
#include "ai/providers/secret_redaction.hpp"
#include "ai/types.hpp"
#include "net/line_reader.hpp"

namespace vexo::ai::providers::anthropic {

// Receives each decoded event, in stream order.
using EventSink = std::function<void(StreamEvent)>;

class StreamDecoder {
 public:
  // `redact` masks the request's credentials in what the decoder logs of the service's words.
  explicit StreamDecoder(EventSink sink, SecretRedactor redact = {})
      : sink_(std::move(sink)), redact_(std::move(redact)) {}

  // Feeds one body chunk; every completed line is decoded at once. Returns false once the stream has ended
  // (message_stop, "[DONE]", an error event, or a line that is not UTF-8); later input is ignored.
  bool feed(std::string_view chunk);
  // The body ended normally: a last line without its line feed is still decoded. A body that stops before
  // the message did (no message_stop) is a truncated answer, reported as an Error event before Done.
  void finish();
  // Reading the body failed: one Error event "stream read error: <what>", no Done.
  void fail(std::string_view what);
  // True once an end condition was met; nothing more is emitted then.
  bool ended() const { return ended_; }

 private:
  bool on_line(std::string_view line);
  void on_payload(std::string_view payload);
  void on_delta(AnthropicDelta& delta);
  void complete_tool_call();
  void end_with(StreamEvent event);

  EventSink sink_;
  SecretRedactor redact_;
  net::LineReader lines_;
  std::size_t line_offset_ = 0;  // body offset of the next line, for error positions
  std::string tool_id_;
  std::string tool_name_;
  std::string tool_input_;
  bool ended_ = false;
};

}  // namespace vexo::ai::providers::anthropic
