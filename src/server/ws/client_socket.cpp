/*
 * Runs the web UI's socket from upgrade to disconnect. The upgrade's callback builds a
 * ClientSession, whose run attaches a forwarder to the hub, sends the welcome and then reads
 * frames until something ends the connection. Each text frame goes through handle_text, which
 * answers pings and handshakes at any time but passes other types on only once handshake has set
 * the authenticated flag. That flag, the user id and the active runs live in connection_, while
 * ending_ is the one stop signal that the reader, the forwarder and the stale run sweep share.
 */
#include "server/ws/client_socket.hpp"

#include <utility>

#include "auth/jwt.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/version.hpp"
#include "server/ws/chat_frame.hpp"
#include "server/ws/frame.hpp"
#include "server/ws/hub_forwarder.hpp"
#include "server/ws/run_control.hpp"
#include "server/ws/stale_runs.hpp"

namespace vexo::server::ws {

namespace {

// Close code of a failed handshake: policy violation.
constexpr int kClientPolicyViolation = 1008;
// Frame types are the client's text: logs carry at most this many bytes of one.
constexpr std::size_t kClientTypeLogBytes = 64;

// A type of 64 bytes is logged whole. A longer one is cut to at most 64 bytes, without splitting a
// character, and gets "..." added.
std::string client_type_for_log(std::string_view type) {
  if (type.size() <= kClientTypeLogBytes) return std::string(type);
  return std::string(common::text::utf8_prefix(type, kClientTypeLogBytes)) + "...";
}

std::string client_close_text(const net::WsError& error) {
  // 1005 is the reserved WebSocket value for a close frame that carried no code.
  if (error.close_code == 0 || error.close_code == 1005) return "no close code";
  std::string text = "code " + std::to_string(error.close_code);
  if (!error.message.empty()) text += ", reason \"" + error.message + "\"";
  return text;
}

// One connection: its frames are handled on the session's thread one at a time, with hub forwarding held
// meanwhile.
class ClientSession {
 public:
  ClientSession(std::shared_ptr<net::WebSocket> socket, std::shared_ptr<const AppState> state, std::string secret,
                ClientWsOptions options)
      : socket_(std::move(socket)),
        secret_(std::move(secret)),
        connection_{.state = std::move(state),
                    .socket = *socket_,
                    .options = std::move(options),
                    .runs = std::make_shared<chat_dispatch::ActiveRuns>(),
                    .seen = {},
                    .authenticated = false,
                    .user_id = {}} {}

  void run(std::stop_token stop);

 private:
  bool send_welcome();
  void read_frames(HubForwarder& forwarder);
  // Handles one text frame; false ends the connection.
  bool handle_text(std::string_view text);
  bool handshake(const ClientFrame& frame);

  // Must stay declared before connection_, which is built from *socket_: members are initialised
  // in declaration order, and the constructor's parameter has been moved from by then.
  std::shared_ptr<net::WebSocket> socket_;
  std::string secret_;
  ClientConnection connection_;
  std::stop_source ending_;
};

void ClientSession::run(std::stop_token stop) {
  VLOG_INFO(kWsTarget, "ws client connected \u2014 starting handle_client_ws");
  // Passes a server stop on to ending_, so the rest of the session has one signal to watch. If the
  // stop was requested already, the callback runs right here.
  std::stop_callback server_stopping(stop, [this] { ending_.request_stop(); });
  if (!connection_.state->hub) {
    VLOG_WARN(kWsTarget, "ws client hub missing, closing");
    return;
  }
  ClientHub& hub = *connection_.state->hub;
  auto forwarder = std::make_shared<HubForwarder>(hub.subscribe(), socket_, ending_);
  hub.listen(forwarder);
  // Tied to ending_, so the request_stop at the end of run reaches the sweep before this variable
  // goes out of scope.
  auto sweep = expire_stale_runs(connection_.runs, *connection_.options.clock, ending_.get_token());
  if (send_welcome()) {
    // The first resume follows the welcome, and the flag is still false here because no frame has
    // been read.
    forwarder->resume(connection_.authenticated);
    read_frames(*forwarder);
  }
  // Reached on a failed welcome too, so the forwarder does not stay registered with the hub.
  forwarder->stop();
  hub.unlisten(*forwarder);
  ending_.request_stop();
  VLOG_INFO(kWsTarget, "ws client disconnected");
}

bool ClientSession::send_welcome() {
  const nlohmann::json welcome = {{"type", "connected"}, {"version", common::kAppVersion}};
  const std::string text = welcome.dump();
  VLOG_INFO(kWsTarget, "ws sending welcome: " + text);
  if (auto sent = socket_->send_text(text); !sent) {
    VLOG_WARN(kWsTarget, "ws welcome send failed: " + sent.error().message);
    return false;
  }
  VLOG_INFO(kWsTarget, "ws welcome sent successfully");
  return true;
}

void ClientSession::read_frames(HubForwarder& forwarder) {
  const std::stop_token stop = ending_.get_token();
  while (true) {
    auto message = socket_->receive(stop);
    if (!message) {
      const net::WsError& error = message.error();
      if (error.kind == net::WsError::Kind::Closed) {
        VLOG_INFO(kWsTarget, "ws client sent close frame: " + client_close_text(error));
      } else if (error.kind == net::WsError::Kind::Failed) {
        VLOG_WARN(kWsTarget, "ws error: " + error.message);
      } else if (error.kind == net::WsError::Kind::Timeout) {
        continue;
      }
      return;
    }
    if (message->binary) continue;
    forwarder.hold();
    const bool go_on = handle_text(message->data);
    // The flag is passed anew each time, since the frame just handled may have been the handshake
    // that set it. This also runs when the frame ends the connection.
    forwarder.resume(connection_.authenticated);
    if (!go_on) return;
  }
}

// Only a handshake, a ping or a check_stream can return false. Text that does not parse and
// unknown types are dropped, and the connection stays open.
bool ClientSession::handle_text(std::string_view text) {
  auto frame = parse_client_frame(text);
  if (!frame) {
    VLOG_DEBUG(kWsTarget, "ws client message is not one JSON value, dropped",
               {{"bytes", static_cast<std::uint64_t>(text.size())}});
    return true;
  }
  const std::string& type = frame->type;
  const bool handshake_frame = type == "auth" || type == "connect";
  // Only the type at INFO; the contents at DEBUG, and never those of a handshake (they carry the token).
  VLOG_INFO(kWsTarget, "ws client message: " + client_type_for_log(type));
  if (!handshake_frame) VLOG_DEBUG(kWsTarget, "ws client message: " + std::string(text));

  if (handshake_frame) return handshake(*frame);
  // Placed before the authentication check, so a client can keep the connection alive before it
  // logs in.
  if (type == "ping") return connection_.reply(R"({"type":"pong"})");
  // Before the handshake, every other type is treated like an unknown one: a debug line and no
  // reply.
  if (!connection_.authenticated) {
    VLOG_DEBUG(kWsTarget, "unhandled ws message type: " + client_type_for_log(type));
    return true;
  }
  if (type == "chat") {
    dispatch_chat(connection_, *frame);
  } else if (type == "cancel") {
    cancel_run(connection_, frame->data);
  } else if (type == "check_stream") {
    return check_stream(connection_, frame->data);
  } else if (type == "approval_response") {
    answer_approval(connection_, frame->data);
  } else if (type == "ask_response") {
    answer_question(connection_, frame->data);
  } else if (type == "request_introduction") {
    skip_introduction(connection_, frame->data);
  } else if (type == "session_reset") {
    reset_session(connection_, frame->data);
  } else {
    VLOG_DEBUG(kWsTarget, "unhandled ws message type: " + client_type_for_log(type));
  }
  return true;
}

// A missing token and one that is not a string take the same path as a token that fails
// verification. On a connection that is already authenticated, another handshake replaces the user
// id if it succeeds and closes the socket if it fails.
bool ClientSession::handshake(const ClientFrame& frame) {
  const auto token = frame.data.find("token");
  const bool has_token = token != frame.data.end() && token->is_string();
  auto claims = has_token ? auth::verify_token_at(token->get<std::string>(), secret_,
                                                  connection_.options.clock->now_unix_seconds())
                          : std::unexpected(common::AppError::message("missing token"));
  if (!claims) {
    VLOG_WARN(kWsTarget, "ws handshake refused", {{"type", frame.type}, {"error", claims.error().message()}});
    socket_->close(kClientPolicyViolation, "authentication failed");
    return false;
  }
  connection_.authenticated = true;
  // Chats started from here on run as this user.
  connection_.user_id = claims->sub;
  VLOG_INFO(kWsTarget, "ws received '" + frame.type + "' message, sending auth_ok");
  if (auto sent = socket_->send_text(R"({"type":"auth_ok"})"); !sent) {
    VLOG_WARN(kWsTarget, "ws auth_ok send failed: " + sent.error().message);
    return false;
  }
  VLOG_INFO(kWsTarget, "ws auth_ok sent successfully");
  return true;
}

}  // namespace

WsResult client_ws_upgrade(const WsCall& call, const ClientWsOptions& options) {
  // A request that is no valid upgrade gets the transport's refusal from the returned upgrade.
  if (call.request.websocket_upgrade) VLOG_INFO(kWsTarget, "ws upgrade request received");
  net::WsUpgrade upgrade;
  // The state, token secret and options are captured by value, because the session may start after
  // the call and the caller's options are gone.
  upgrade.session = [state = call.state, secret = std::string(call.token_secret), options](
                        std::shared_ptr<net::WebSocket> socket, std::stop_token stop) {
    handle_client_ws(std::move(socket), std::move(stop), state, secret, options);
  };
  return upgrade;
}

// Blocks the calling thread until the connection ends; the session lives on this stack frame.
void handle_client_ws(std::shared_ptr<net::WebSocket> socket, std::stop_token stop,
                      std::shared_ptr<const AppState> state, std::string token_secret, ClientWsOptions options) {
  ClientSession session(std::move(socket), std::move(state), std::move(token_secret), std::move(options));
  session.run(std::move(stop));
}

}  // namespace vexo::server::ws
