#pragma once
// What the frame handlers of one /ws connection share: the server state, the socket for direct replies, the
// connection's run registry and message ids, and the user its handshake verified.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "net/websocket.hpp"
#include "server/app_state.hpp"
#include "server/chat/chat_dispatch.hpp"
#include "server/ws/seen_ids.hpp"

namespace vexo::server::ws {

// Hands a chat to the agent: chat_dispatch::dispatch in the server, a recorder in tests.
using ChatDispatcher = std::function<void(const AppState& state, chat_dispatch::DispatchRequest request,
                                          std::shared_ptr<chat_dispatch::ActiveRuns> active_runs)>;

struct ClientWsOptions {
  common::Clock* clock = &common::SystemClock::instance();  // token expiry, run registration, the sweep
  ChatDispatcher dispatch;                                  // empty: chat_dispatch::dispatch on the clock
};

struct ClientConnection {
  std::shared_ptr<const AppState> state;
  net::WebSocket& socket;
  ClientWsOptions options;
  std::shared_ptr<chat_dispatch::ActiveRuns> runs = std::make_shared<chat_dispatch::ActiveRuns>();
  SeenMessageIds seen;
  bool authenticated = false;
  std::string user_id;  // the verified token's user; chats run as this user

  // Writes one frame to this socket only; false when the send failed (the connection then ends).
  bool reply(std::string_view text) const;
  // Publishes an event on the client hub, to every authenticated connection.
  void publish(std::string type, nlohmann::json data) const;
};

}  // namespace vexo::server::ws
