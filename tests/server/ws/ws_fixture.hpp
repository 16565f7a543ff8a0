#pragma once
// A real local server with the socket endpoints (HttpServer on 127.0.0.1:0, the HttpApp pipeline, the
// registered socket handlers) over a migrated database, a chat dispatcher that records what it is handed,
// and a small client over net::ws_connect.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/lanes.hpp"
#include "agent/runner.hpp"
#include "auth/jwt.hpp"
#include "common/clock.hpp"
#include "net/http_server.hpp"
#include "net/ws_client.hpp"
#include "server/app_state.hpp"
#include "server/chat/chat_dispatch.hpp"
#include "server/http/http_app.hpp"
#include "server/ws/routes.hpp"
#include "support/migrated_db.hpp"

namespace vexo::test {

inline constexpr std::string_view kWsSecret = "test-secret-0123456789abcdef0123456789abcdef";
inline constexpr auto kWsWait = std::chrono::seconds(20);

// Records every dispatched chat and registers it the way chat dispatch does, so run control finds it.
class RecordingDispatch {
 public:
  struct Call {
    server::chat_dispatch::DispatchRequest request;
    std::shared_ptr<server::chat_dispatch::ActiveRuns> runs;
  };

  server::ws::ChatDispatcher dispatcher(common::Clock& clock) {
    return [this, &clock](const server::AppState&, server::chat_dispatch::DispatchRequest request,
                          std::shared_ptr<server::chat_dispatch::ActiveRuns> runs) {
      runs->insert(request.session_id, {request.cancel, clock.steady_now()});
      std::function<void()> hook;
      {
        std::lock_guard lock(mutex_);
        hook = hook_;
      }
      if (hook) hook();
      std::lock_guard lock(mutex_);
      calls_.push_back({std::move(request), std::move(runs)});
      changed_.notify_all();
    };
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count() const { return calls().size(); }
  // Runs inside every later dispatch, on the connection's thread.
  void set_hook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::function<void()> hook_;
};

// A connected client that reads JSON frames.
class WsTestClient {
 public:
  explicit WsTestClient(std::unique_ptr<net::WebSocket> socket) : socket_(std::move(socket)) {}

  // The next message as JSON (null on failure, with a test failure).
  nlohmann::json next(std::chrono::milliseconds timeout = kWsWait) {
    auto message = socket_->receive({}, timeout);
    if (!message) {
      ADD_FAILURE() << "no frame: " << message.error().message;
      return nullptr;
    }
    last_text = message->data;
    auto value = nlohmann::json::parse(message->data, nullptr, false);
    if (value.is_discarded()) ADD_FAILURE() << "not JSON: " << message->data;
    return value;
  }
  // The next frame of this type, skipping others.
  nlohmann::json next_of(std::string_view type) {
    for (int i = 0; i < 1000; ++i) {
      auto frame = next();
      if (frame.is_null()) return frame;
      if (frame.value("type", "") == type) return frame;
    }
    ADD_FAILURE() << "no " << type << " frame";
    return nullptr;
  }
  // The outcome of the next receive, for tests that expect the connection to end or stay quiet.
  std::expected<net::WsMessage, net::WsError> receive(std::chrono::milliseconds timeout = kWsWait) {
    return socket_->receive({}, timeout);
  }
  void send(const nlohmann::json& frame) { send_text(frame.dump()); }
  void send_text(std::string_view text) { ASSERT_TRUE(socket_->send_text(text)) << text; }
  // Sends a ping frame and waits for its pong: every frame sent before has been handled then.
  void sync() {
    send({{"type", "ping"}});
    EXPECT_EQ(next_of("pong"), nlohmann::json({{"type", "pong"}}));
  }
  net::WebSocket& socket() { return *socket_; }

  std::string last_text;

 private:
  std::unique_ptr<net::WebSocket> socket_;
};

// How chats started on the server's sockets are dispatched.
enum class Dispatching { Recorded, Real };

class WsServer {
 public:
  WsServer() : WsServer(common::SystemClock::instance()) {}
  // Real dispatching queues chats on a lane manager and runs them on the runner, which has no provider.
  explicit WsServer(common::Clock& clock, Dispatching dispatching = Dispatching::Recorded) : clock_(&clock) {
    auto state = std::make_shared<server::AppState>(config::Config{}, db_.pool());
    state->hub = std::make_shared<server::ClientHub>();
    state->lanes = std::make_shared<agent::LaneManager>(clock);
    state->pending_approvals = std::make_shared<server::PendingRequests<bool>>();
    state->pending_questions = std::make_shared<server::PendingRequests<std::string>>();
    agent::RunExtensions extensions;
    extensions.memory = std::make_shared<agent::MemoryServices>();
    agent::RunServices services{.sessions = agent::SessionStore(db_.pool()),
                                .providers = std::make_shared<agent::ProviderList>(),
                                .tools = nullptr,
                                .db = db_.pool(),
                                .selector = nullptr,
                                .concurrency = nullptr,
                                .hooks = std::make_shared<pakt::HookDispatcher>(),
                                .roles = std::make_shared<agent::SharedRoles>(),
                                .skills = std::nullopt,
                                .clock = clock_,
                                .extensions = std::move(extensions)};
    state->runner = std::make_shared<agent::Runner>(std::move(services), std::make_shared<agent::CurrentRun>());
    state_ = state;

    auto sockets = std::make_shared<server::WsHandlers>();
    server::ws::ChatDispatcher dispatcher;
    if (dispatching == Dispatching::Recorded) dispatcher = dispatch_.dispatcher(*clock_);
    server::ws::add_routes(*sockets, {.clock = clock_, .dispatch = std::move(dispatcher)});
    app_ = std::make_unique<server::HttpApp>(state_, std::string(kWsSecret), false, nullptr, std::move(sockets));
    auto started = net::HttpServer::start({}, app_->handler());
    if (!started) {
      ADD_FAILURE() << started.error().message;
      return;
    }
    server_ = std::move(*started);
    app_->set_port(server_->port());
  }
  ~WsServer() {
    if (server_) server_->stop();
    state_->lanes.reset();  // waits for queued runs before the database goes
  }

  std::string url(std::string_view path) const {
    return "ws://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
  }

  // An access token of the user, signed with the server's secret unless another is given.
  std::string token(std::string user_id = "user-1", std::chrono::seconds valid_for = std::chrono::hours(1),
                    std::string_view secret = kWsSecret) const {
    const std::int64_t now = clock_->now_unix_seconds();
    auto signed_token = auth::sign_token({"u@example.test", now + valid_for.count(), now, std::move(user_id)}, secret);
    EXPECT_TRUE(signed_token.has_value());
    return signed_token.value_or("");
  }

  std::expected<std::unique_ptr<net::WebSocket>, net::WsError> dial(std::string_view path,
                                                                    std::vector<net::HttpHeader> headers = {}) const {
    net::WsConnectOptions options;
    options.headers = std::move(headers);
    return net::ws_connect(url(path), options);
  }

  // A /ws client past the welcome frame, not signed in.
  WsTestClient connect() const {
    auto socket = dial("/ws");
    EXPECT_TRUE(socket.has_value()) << (socket ? "" : socket.error().message);
    WsTestClient client(socket ? std::move(*socket) : nullptr);
    if (socket) {
      EXPECT_EQ(client.next().value("type", ""), "connected");
    }
    return client;
  }
  // A /ws client that has received auth_ok for the user.
  WsTestClient signed_in(std::string user_id = "user-1") const {
    WsTestClient client = connect();
    client.send({{"type", "auth"}, {"data", {{"token", token(std::move(user_id))}}}});
    EXPECT_EQ(client.next(), nlohmann::json({{"type", "auth_ok"}}));
    return client;
  }

  server::AppState& state() { return *state_; }
  server::ClientHub& hub() { return *state_->hub; }
  RecordingDispatch& dispatched() { return dispatch_; }
  const db::DbPool& pool() const { return db_.pool(); }
  MigratedDb& db() { return db_; }
  const server::HttpApp& app() const { return *app_; }

 private:
  common::Clock* clock_;
  MigratedDb db_;
  RecordingDispatch dispatch_;
  std::shared_ptr<server::AppState> state_;
  std::unique_ptr<server::HttpApp> app_;
  std::unique_ptr<net::HttpServer> server_;
};

}  // namespace vexo::test
