#pragma once
// A WebSocket connection as the rest of the program sees it, the same object on the server side and in the
// client. One style for the whole project: the owner reads with a blocking receive that takes a stop token
// and an optional timeout, and any thread may send. The transport answers pings with pongs, completes the
// close handshake, enforces the message size limit and checks that text frames are UTF-8.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vexo::net {

// One whole message. Binary messages are passed through as bytes, flagged, so the application decides
// whether to ignore them; text messages are valid UTF-8.
struct WsMessage {
  std::string data;
  bool binary = false;
  bool pong = false;     // a pong from the peer (data: its payload); only with WsOptions::deliver_pongs
  bool dropped = false;  // a message over the limit, read and thrown away (data empty); only with drop_oversized
};

struct WsError {
  enum class Kind {
    Closed,     // the close handshake happened (either side began it); close_code and message say why
    Timeout,    // receive: nothing arrived in time; the connection is still usable
    Cancelled,  // the stop token was triggered; the connection is still usable
    Refused,    // client handshake: the server answered the upgrade with http_status instead of 101
    Failed,     // the connection broke or could not be set up; message holds the reason
  };
  Kind kind = Kind::Failed;
  int close_code = 0;   // Closed: the peer's (or our) close code, 1005 when the close frame had none
  int http_status = 0;  // Refused: the HTTP status of the refusal
  std::string message;  // Closed: the close reason; otherwise a readable cause
};

// Limits and timeouts of WebSocket connections.
struct WsOptions {
  std::size_t max_message_bytes = 16 * 1024 * 1024;  // a bigger message closes the connection with 1009
  // Instead: a bigger message is read and thrown away part by part, receive() gets a `dropped` marker in its
  // place, and the connection stays.
  bool drop_oversized = false;
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(30)};
  // Close when nothing arrives for this long (pinging the peer at half of it); none by default, since an
  // idle desktop UI is not a dead one.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // A send (or close) that the peer does not take within this time breaks the connection.
  std::chrono::milliseconds send_timeout{std::chrono::seconds(30)};
  // Messages received but not yet taken by receive(); reading from the socket pauses while this many wait.
  std::size_t inbox_limit = 64;
  // Hand pongs to receive() as messages, so a client that pings can tell a live peer from a dead one.
  bool deliver_pongs = false;
};

// Told how a queued frame went: handed to the socket, or the error that ended the connection.
using WsSent = std::function<void(const std::expected<void, WsError>&)>;

// Thread-safe: send_text and close may be called from any thread at once (frames are written whole, in call
// order); receive is meant for one reader. Never call these from inside the transport's own threads.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Writes one text frame and waits until it is handed to the socket.
  virtual std::expected<void, WsError> send_text(std::string_view text) = 0;
  // Queues one text frame in order with the other sends and returns at once (an error when the connection
  // has ended). `sent` is told on a transport thread when the frame was handed to the socket or failed;
  // never when the transport is torn down first. It must not block and may queue further frames.
  virtual std::expected<void, WsError> queue_text(std::string text, WsSent sent) = 0;
  // Writes one binary frame and waits until it is handed to the socket.
  virtual std::expected<void, WsError> send_binary(std::string_view bytes) = 0;
  // Writes a ping control frame, in order with the other frames.
  virtual std::expected<void, WsError> ping() = 0;
  // The next message; after the connection ends, queued messages are still returned first, then the error
  // that ended it (Closed or Failed) on every further call.
  virtual std::expected<WsMessage, WsError> receive(std::stop_token stop = {},
                                                    std::optional<std::chrono::milliseconds> timeout = {}) = 0;
  // Starts the close handshake after the frames already queued and waits until it completes or fails.
  // Does nothing when the connection has already ended.
  virtual void close(int code = 1000, std::string_view reason = {}) = 0;
  // Breaks the connection at once, without a close handshake (a peer that stopped answering); the reader
  // then gets Failed with the reason.
  virtual void abort(std::string_view reason) = 0;
  // False once the connection has ended or a close was begun.
  virtual bool is_open() const = 0;
};

}  // namespace vexo::net
