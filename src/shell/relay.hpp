#pragma once
// The native-messaging relay: when a browser starts the executable for the extension, it joins the
// extension's frames on standard input and output to the running server's /ws/extension socket. It
// answers ping and hello itself, passes every other message through as JSON both ways, and ends when
// either direction ends. Diagnostics go to standard error, each line beginning "[vexo-relay] ".
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <stop_token>
#include <string>

#include "net/websocket.hpp"

namespace vexo::shell {

// One connection attempt to the server; the error text when it fails.
using RelayConnector = std::function<std::expected<std::unique_ptr<net::WebSocket>, std::string>()>;
using RelaySleeper = std::function<void(std::chrono::milliseconds)>;

struct RelayParts {
  int input_fd = 0;   // frames from the extension
  int output_fd = 1;  // frames to the extension
  std::ostream* diagnostics = nullptr;
  std::string url;  // shown in the "connected" line
  RelayConnector connect;
  RelaySleeper sleep;
};

// Standard streams, ws://127.0.0.1:<VEXO_PORT or 27895>/ws/extension, and a connector that reads the
// extension token from the data directory on every attempt.
RelayParts default_relay_parts();

// Runs the relay to its end; the process's exit status (0 after relaying, 1 when no connection was made).
int run_native_messaging_relay(const RelayParts& parts);

// Standard output shared by both directions: one frame at a time, flushed whole.
class NativeWriter {
 public:
  explicit NativeWriter(int fd) : fd_(fd) {}
  // Writes the value as compact JSON (members in name order) in one frame.
  std::expected<void, std::string> write_native_message(const nlohmann::json& value);

 private:
  int fd_;
  std::mutex mutex_;
};

// The extension's frames to the server, until input ends, a frame is too large or a forward fails.
void relay_stdin_to_ws(int input_fd, net::WebSocket& socket, NativeWriter& writer, std::ostream& diagnostics,
                       std::stop_token stop);
// The server's messages to the extension, until the socket ends or a frame cannot be written.
void relay_ws_to_stdout(net::WebSocket& socket, NativeWriter& writer, std::stop_token stop);

}  // namespace vexo::shell
