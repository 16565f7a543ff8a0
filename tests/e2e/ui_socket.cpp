/*
 * Drives one WebSocket connection as a blocking, single-threaded client. Every read goes through
 * read_until, which records a frame before testing it, so the session filter and the failure
 * listing work from the same record. Reading consumes: a frame passed over by one wait is not
 * offered to a later one and remains only in that record. Without a connection, sends and reads
 * fail at once.
 */
#include "e2e/ui_socket.hpp"

#include "common/random.hpp"
#include "net/ws_client.hpp"

namespace vexo::test::e2e {

namespace {

using Json = nlohmann::json;

// Gives an empty string when the frame has no string session_id, so asking for session "" matches
// such frames.
std::string ui_event_session(const Json& frame) {
  if (!frame.contains("data") || !frame["data"].is_object()) return {};
  const auto& data = frame["data"];
  return data.contains("session_id") && data["session_id"].is_string() ? data["session_id"].get<std::string>() : "";
}

}  // namespace

UiSocket::UiSocket(const std::string& url) {
  auto connected = net::ws_connect(url, net::WsConnectOptions{.headers = {}, .timeout = kFrameWait, .websocket = {}});
  if (!connected) {
    error_ = "connect " + url + ": " + connected.error().message + " (status " +
             std::to_string(connected.error().http_status) + ")";
    return;
  }
  socket_ = std::move(*connected);
  // Accepts whatever comes first, without checking its type.
  auto first = read_until([](const Json&) { return true; });
  if (!first) {
    error_ = "no welcome frame";
    return;
  }
  welcome_ = *first;
}

// A refusal is not recognised: it is passed over like any other frame, and the wait runs on until
// the time or the connection ends.
bool UiSocket::sign_in(const std::string& token) {
  if (!send("auth", Json{{"token", token}})) return false;
  return read_until([](const Json& frame) { return frame.value("type", "") == "auth_ok"; }).has_value();
}

bool UiSocket::send(const std::string& type, const Json& data) {
  if (!socket_) return false;
  const Json frame{{"type", type},
                   {"data", data},
                   {"message_id", common::random::uuid_v4()},
                   {"timestamp", "2026-12-17T00:00:00.000Z"}};
  return socket_->send_text(frame.dump()).has_value();
}

std::optional<Json> UiSocket::read_until(const std::function<bool(const Json&)>& wanted,
                                         std::chrono::milliseconds wait) {
  if (!socket_) return std::nullopt;
  // One deadline covers all frames: with a 60 s wait, a frame arriving at 20 s leaves 40 s for the
  // next.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    auto message = socket_->receive({}, left);
    if (!message) return std::nullopt;
    auto frame = Json::parse(message->data, nullptr, false);
    // Wrapped because value() throws on anything but an object; the text [1] becomes
    // {"unparsed":"[1]"}.
    if (!frame.is_object()) frame = Json{{"unparsed", message->data}};
    frames_.push_back(frame);
    if (wanted(frame)) return frame;
  }
}

std::optional<Json> UiSocket::read_until_event(const std::string& type, const std::string& session_id,
                                               std::chrono::milliseconds wait) {
  return read_until(
      [&](const Json& frame) { return frame.value("type", "") == type && ui_event_session(frame) == session_id; },
      wait);
}

std::vector<Json> UiSocket::session_frames(const std::string& session_id) const {
  std::vector<Json> out;
  for (const auto& frame : frames_) {
    if (ui_event_session(frame) == session_id) out.push_back(frame);
  }
  return out;
}

std::string UiSocket::describe() const {
  std::string out;
  // Cuts each frame to its first 200 bytes, so long answers don't swamp the failure message.
  for (const auto& frame : frames_) out += frame.dump().substr(0, 200) + "\n";
  return out;
}

}  // namespace vexo::test::e2e
