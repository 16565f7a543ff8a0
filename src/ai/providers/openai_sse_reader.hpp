#pragma once
// Turns the server-sent-events body of a streamed Chat Completions answer into stream events: text deltas at
// once, tool calls gathered over the whole stream and sent at its end in the model's order, an error event for
// a failed read or an error object in the stream, and a done event last (with the service's provider metadata).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ai/providers/openai_chunk.hpp"
#include "ai/providers/secret_redaction.hpp"
#include "ai/types.hpp"
#include "net/line_reader.hpp"

namespace vexo::ai::providers::openai {

// Where the reader puts its events, in order (the provider sends them into the stream channel).
using EventSink = std::function<void(StreamEvent)>;

class SseReader {
 public:
  // `redact` masks the request's credentials in what the reader logs of the service's words.
  explicit SseReader(EventSink sink, SecretRedactor redact = {}) : sink_(std::move(sink)), redact_(std::move(redact)) {}

  // Reads one block of body bytes. False once the stream has ended ("[DONE]", a finish reason or an error
  // object): the rest of the body is not wanted.
  bool feed(std::string_view bytes);
  // The body is over: it ended (no error) or failed to read. Sends what is still owed; nothing after the end.
  void finish(std::optional<std::string> read_error = std::nullopt);
  bool ended() const { return ended_; }

 private:
  struct PendingCall {
    std::string id;
    std::string name;
    std::string arguments;
    bool named = false;
    bool arguments_closed = false;  // arrived whole in one fragment; later fragments are ignored
  };

  bool handle_line(std::string_view line);
  bool handle_data(std::string_view payload);
  bool handle_chunk(StreamChunk chunk);
  void end_stream();

  EventSink sink_;
  SecretRedactor redact_;
  net::LineReader lines_;
  std::map<std::uint32_t, PendingCall> pending_calls_;  // by index: the model's order
  std::optional<std::map<std::string, std::string>> provider_metadata_;
  std::optional<std::string> finish_reason_;
  std::uint32_t chunk_count_ = 0;
  std::uint32_t text_chunks_ = 0;
  bool finished_ = false;  // the service signalled the end
  bool ended_ = false;     // finishing ran; nothing more is sent
};

}  // namespace vexo::ai::providers::openai
