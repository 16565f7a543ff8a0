/*
 * Connects to the local server with retries, then runs one thread for each direction between the
 * extension's standard streams and the server's socket. Both threads write to the extension
 * through one NativeWriter, because the input side also answers some messages itself. Whichever
 * direction ends first sets a shared flag that wakes the main thread, which stops and joins both
 * before it closes the socket.
 */
#include "shell/relay.hpp"

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/fs.hpp"
#include "config/data_dir.hpp"
#include "net/http_status.hpp"
#include "net/ws_client.hpp"
#include "platform/env.hpp"
#include "platform/fd_io.hpp"
#include "server/ws/extension_socket.hpp"
#include "shell/native_frame.hpp"

namespace vexo::shell {

namespace {

constexpr int kMaxAttempts = 10;
constexpr std::string_view kPrefix = "[vexo-relay] ";

void say(std::ostream& out, const std::string& line) { out << kPrefix << line << std::endl; }

std::string dump_compact(const nlohmann::json& value) {
  // No indentation, non-ASCII text left unescaped, and invalid UTF-8 replaced instead of raising
  // an exception, which matters because the relay threads do not catch one here.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string message_type(const nlohmann::json& message) {
  // A message that is no object, or has no string type, yields an empty type and so is forwarded
  // like an ordinary one.
  if (!message.is_object()) return {};
  const auto type = message.find("type");
  return type != message.end() && type->is_string() ? type->get<std::string>() : std::string();
}

std::chrono::milliseconds retry_delay(int failed_attempts) {
  // Failures 1 to 4 give 500, 1000, 2000 and 4000 ms; from the fifth on, 500 << 4 is 8000 and the
  // cap makes it 5000. The count must start at 1, since a negative shift is undefined.
  const int doublings = std::min(failed_attempts - 1, 4);
  return std::chrono::milliseconds(std::min(500 << doublings, 5000));
}

std::string relay_port() {
  auto port = platform::env::var("VEXO_PORT");
  return port && !port->empty() ? *port : std::string("27895");
}

std::string connect_error(const net::WsError& error) {
  if (error.kind == net::WsError::Kind::Refused) {
    return "server refused the connection: HTTP " + net::status_text(error.http_status);
  }
  return error.message;
}

// The extension token of the data directory, read anew for each attempt (the server may make it meanwhile).
std::optional<std::string> extension_token() {
  auto dir = config::data_dir();
  if (!dir) return std::nullopt;
  auto bytes = common::fs::read_file(*dir / ".extension-token");
  if (!bytes) return std::nullopt;
  // Trailing line ends and spaces are cut because the token goes straight into a header value.
  std::string token = *bytes;
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  return token;
}

}  // namespace

std::expected<void, std::string> NativeWriter::write_native_message(const nlohmann::json& value) {
  const std::string frame = encode_native_frame(dump_compact(value));
  // The frame is built before the lock, and the lock covers the whole write, so frames from the
  // two threads cannot interleave.
  std::lock_guard lock(mutex_);
  return platform::fd_io::write_all(fd_, frame);
}

RelayParts default_relay_parts() {
  RelayParts parts;
  parts.diagnostics = &std::cerr;
  parts.url = "ws://127.0.0.1:" + relay_port() + "/ws/extension";
  // The url is captured by value because the connector outlives this function's local parts.
  parts.connect = [url = parts.url]() -> std::expected<std::unique_ptr<net::WebSocket>, std::string> {
    net::WsConnectOptions options;
    options.websocket.max_message_bytes = server::ws::kExtensionMessageLimit;
    // A missing token is no error at this point: the attempt goes ahead without the header.
    if (auto token = extension_token()) options.headers.push_back({"Authorization", "Bearer " + *token});
    auto socket = net::ws_connect(url, options);
    if (!socket) return std::unexpected(connect_error(socket.error()));
    return std::move(*socket);
  };
  parts.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  return parts;
}

void relay_stdin_to_ws(int input_fd, net::WebSocket& socket, NativeWriter& writer, std::ostream& diagnostics,
                       std::stop_token stop) {
  const ReadExact read_exact = [&](std::span<char> buffer) {
    return platform::fd_io::read_exact(input_fd, buffer, stop).has_value();
  };
  while (true) {
    auto frame = read_native_frame(read_exact);
    if (frame.kind == InboundFrame::Kind::Closed) {
      // A stopped read looks the same as a closed input, so the line is left out when the relay
      // itself asked for the stop.
      if (!stop.stop_requested()) say(diagnostics, "stdin closed");
      return;
    }
    // The body is still unread in the stream, so the next frame's start is lost and the loop has
    // to end.
    if (frame.kind == InboundFrame::Kind::TooLarge) {
      say(diagnostics, "message too large: " + std::to_string(frame.length) + " bytes");
      return;
    }
    if (frame.kind == InboundFrame::Kind::Truncated) return;
    nlohmann::json message;
    try {
      message = nlohmann::json::parse(frame.body);
    } catch (const nlohmann::json::exception& error) {
      say(diagnostics, std::string("malformed JSON: ") + error.what());
      // The bad frame was consumed whole, so the stream stands at the next length prefix and
      // reading can go on.
      continue;
    }
    const std::string type = message_type(message);
    if (type == "ping") {
      (void)writer.write_native_message({{"type", "pong"}});
      continue;
    }
    // The extension gets its answer at once, without waiting for the server, and the hello is
    // still passed on. A failed send is ignored here.
    if (type == "hello") {
      (void)writer.write_native_message({{"type", "connected"}});
      (void)socket.send_text(dump_compact(message));
      continue;
    }
    if (!socket.send_text(dump_compact(message))) {
      say(diagnostics, "WS send failed");
      return;
    }
  }
}

void relay_ws_to_stdout(net::WebSocket& socket, NativeWriter& writer, std::stop_token stop) {
  while (true) {
    auto message = socket.receive(stop);
    if (!message) {
      // A timeout means just that no message came in time; other errors end this direction.
      if (message.error().kind == net::WsError::Kind::Timeout) continue;
      return;
    }
    if (message->binary) continue;
    const auto value = nlohmann::json::parse(message->data, nullptr, false);
    // Parsing runs without exceptions, so text that is not JSON arrives as a discarded value and
    // is skipped.
    if (value.is_discarded()) continue;
    if (!writer.write_native_message(value)) return;
  }
}

int run_native_messaging_relay(const RelayParts& parts) {
  std::ostream& diagnostics = *parts.diagnostics;
  say(diagnostics, "starting native messaging bridge");
  std::unique_ptr<net::WebSocket> socket;
  for (int attempt = 1;; ++attempt) {
    auto connected = parts.connect();
    if (connected) {
      socket = std::move(*connected);
      break;
    }
    // Checked before the delay, so the last failure returns without sleeping. Nine waits come
    // before it, 32.5 seconds in all.
    if (attempt == kMaxAttempts) {
      say(diagnostics, "giving up after 10 attempts: " + connected.error());
      return 1;
    }
    const auto delay = retry_delay(attempt);
    say(diagnostics, "WS connect attempt " + std::to_string(attempt) + "/10 failed (" + connected.error() +
                         "), retrying in " + std::to_string(delay.count()) + "ms");
    parts.sleep(delay);
  }
  say(diagnostics, "connected to server at " + parts.url);
  const std::string browser = "unknown";
  say(diagnostics, "detected browser: " + browser);
  (void)socket->send_text(dump_compact({{"type", "hello"}, {"browser", browser}, {"relay", true}}));

  NativeWriter writer(parts.output_fd);
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  const auto finish = [&] {
    // Setting the flag under the mutex keeps the wake-up from falling between the waiter's check
    // and its sleep.
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  };
  {
    // The inner block makes both threads join at its closing brace, while the socket, writer,
    // mutex and flag they use still exist.
    std::jthread from_extension([&](std::stop_token stop) {
      relay_stdin_to_ws(parts.input_fd, *socket, writer, diagnostics, stop);
      finish();
    });
    std::jthread to_extension([&](std::stop_token stop) {
      relay_ws_to_stdout(*socket, writer, stop);
      finish();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    // The direction that is still running calls finish too and needs this mutex to end.
    lock.unlock();
    say(diagnostics, "shutting down");
    // Both are asked to stop before either is joined; otherwise joining one could wait while the
    // other was never told.
    from_extension.request_stop();
    to_extension.request_stop();
  }
  socket->close();
  return 0;
}

}  // namespace vexo::shell
