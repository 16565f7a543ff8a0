#pragma once
// The WebSocket connection behind WsRuntime, shared by its translation units only (never by application
// code): the plain runtime instantiates it over TCP, ws_tls_conn.cpp over TLS, so the heavy TLS stack is
// compiled in one file of its own.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <utility>

#include "common/log.hpp"
#include "net/http_server.hpp"
#include "net/websocket.hpp"

namespace vexo::net::ws_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Tcp = boost::asio::ip::tcp;
using SendResult = std::expected<void, WsError>;
using SendPromise = std::promise<SendResult>;

inline constexpr std::string_view kWsLogTarget = "vexo_net::websocket";
// What one read takes of a message while oversized messages are dropped.
inline constexpr std::size_t kReadPart = 64 * 1024;

inline WsError ws_failed(std::string message) {
  WsError error;
  error.kind = WsError::Kind::Failed;
  error.message = std::move(message);
  return error;
}

inline WsError ws_closed(int code, std::string reason) {
  WsError error;
  error.kind = WsError::Kind::Closed;
  error.close_code = code == 0 ? 1005 : code;
  error.message = std::move(reason);
  return error;
}

inline WsError ws_simple(WsError::Kind kind, std::string message) {
  WsError error;
  error.kind = kind;
  error.message = std::move(message);
  return error;
}

// Owns the I/O context. The runtime and every handle given to the application hold it, so a connection
// that the application keeps after the runtime has shut down never outlives the context of its socket.
// Connections themselves do not hold it: pending completions own connections, and the context owns those.
struct WsIo {
  explicit WsIo(std::size_t threads) : io(static_cast<int>(threads)) {}
  asio::io_context io;
};

// One outgoing item: a text or binary frame, a ping or the close frame, with the caller waiting on `done`
// or, for a queued frame, told through `then`.
struct WsOutgoing {
  enum class Kind { Text, Binary, Ping, Close };
  std::string text;
  Kind kind = Kind::Text;
  websocket::close_reason reason;
  std::shared_ptr<SendPromise> done;
  WsSent then;

  void settle(const SendResult& result) {
    if (done) done->set_value(result);
    if (then) then(result);
  }
};

// What the runtime needs of a connection whatever carries it.
class WsConnBase : public WebSocket {
 public:
  // Breaks the connection at once (server shutdown, cancelled connect, a dead peer); the reader sees `message`.
  virtual void fail_now(std::string message) = 0;
  // Client side: dials host:port, secures the stream when the layer does, performs the handshake for
  // `target` and fulfils `done`.
  virtual void start_client(std::string host, std::uint16_t port, std::string target, std::vector<HttpHeader> headers,
                            std::chrono::milliseconds timeout, std::shared_ptr<SendPromise> done) = 0;
};

// The plain TCP layer: nothing to secure after dialling. Only the server side and ws:// use it.
struct PlainLayer {
  using Stream = websocket::stream<Tcp::socket>;
  template <class Done>
  static void secure(Stream&, const std::string&, Done&& done) {
    done(std::string());
  }
};

// One WebSocket connection over `Layer` (PlainLayer, or TLS in its own translation unit). Everything that
// touches the stream runs on its strand; the inbox and the end state are shared with the application's
// threads under `mutex_`. `Layer::secure(stream, host, done)` runs after dialling and calls done with an
// empty text on success, or with the reason it failed.
template <class Layer>
class WsConn final : public WsConnBase, public std::enable_shared_from_this<WsConn<Layer>> {
 public:
  // `keep_alive` owns whatever `next_layer_args` refer to (a TLS context) for the life of the stream.
  template <class... NextLayerArgs>
  WsConn(asio::io_context& io, const WsOptions& options, std::shared_ptr<void> keep_alive,
         NextLayerArgs&... next_layer_args)
      : keep_alive_(std::move(keep_alive)),
        options_(options),
        ws_(asio::make_strand(io), next_layer_args...),
        send_timer_(ws_.get_executor()),
        resolver_(ws_.get_executor()) {}

  std::expected<void, WsError> send_text(std::string_view text) override {
    return send_item(WsOutgoing::Kind::Text, text);
  }
  std::expected<void, WsError> queue_text(std::string text, WsSent sent) override {
    {
      const std::lock_guard lock(mutex_);
      if (const auto refusal = refusal_locked()) return std::unexpected(*refusal);
    }
    WsOutgoing item;
    item.text = std::move(text);
    item.then = std::move(sent);
    post_outgoing(std::move(item));
    return {};
  }
  std::expected<void, WsError> send_binary(std::string_view bytes) override {
    return send_item(WsOutgoing::Kind::Binary, bytes);
  }
  std::expected<void, WsError> ping() override { return send_item(WsOutgoing::Kind::Ping, {}); }

  std::expected<WsMessage, WsError> receive(std::stop_token stop,
                                            std::optional<std::chrono::milliseconds> timeout) override {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !inbox_.empty() || ended_.has_value(); };
    const bool arrived = timeout ? arrived_.wait_for(lock, stop, *timeout, ready) : arrived_.wait(lock, stop, ready);
    if (!arrived) {
      if (stop.stop_requested()) return std::unexpected(ws_simple(WsError::Kind::Cancelled, "cancelled"));
      return std::unexpected(ws_simple(WsError::Kind::Timeout, "no message in time"));
    }
    if (inbox_.empty()) return std::unexpected(*ended_);
    WsMessage message = std::move(inbox_.front());
    inbox_.pop_front();
    if (read_paused_ && inbox_.size() <= inbox_limit() / 2 && !ended_) {
      read_paused_ = false;
      asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->read_next(); });
    }
    return message;
  }

  void close(int code, std::string_view reason) override {
    {
      const std::lock_guard lock(mutex_);
      if (closing_ || ended_) return;
      closing_ = true;
    }
    auto done = std::make_shared<SendPromise>();
    auto result = done->get_future();
    WsOutgoing item;
    item.kind = WsOutgoing::Kind::Close;
    item.reason.code = static_cast<std::uint16_t>(code);
    item.reason.reason = std::string(reason);
    item.done = done;
    post_outgoing(std::move(item));
    (void)wait_for(result);
  }

  bool is_open() const override {
    const std::lock_guard lock(mutex_);
    return !closing_ && !ended_;
  }

  void abort(std::string_view reason) override { fail_now(std::string(reason)); }
  void fail_now(std::string message) override {
    {
      const std::lock_guard lock(mutex_);
      if (!ended_) ended_ = ws_failed(std::move(message));
    }
    arrived_.notify_all();
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->break_socket(); });
  }

  // Server side, on the strand: answers the upgrade request and calls `on_open` once the connection is open.
  void server_handshake(const ServerRequest& request, const WsUpgrade& upgrade, std::function<void()> on_open) {
    upgrade_request_.method_string(request.method);
    upgrade_request_.target(request.target);
    upgrade_request_.version(request.version);
    for (const auto& header : request.headers) upgrade_request_.insert(header.name, header.value);
    apply_options(options_.handshake_timeout);
    auto subprotocol = upgrade.subprotocol;
    auto extra = upgrade.headers;
    ws_.set_option(websocket::stream_base::decorator([subprotocol, extra](websocket::response_type& response) {
      response.set(http::field::server, "vexo");
      if (subprotocol) response.set(http::field::sec_websocket_protocol, *subprotocol);
      for (const auto& header : extra) response.insert(header.name, header.value);
    }));
    auto self = this->shared_from_this();
    auto handler = [self, on_open = std::move(on_open)](beast::error_code ec) {
      if (ec) {
        VLOG_DEBUG(kWsLogTarget, "websocket upgrade refused", {{"error", ec.message()}});
        self->end(ws_failed(ec.message()));
        self->break_socket();
        return;
      }
      self->read_next();
      on_open();
    };
    ws_.async_accept(upgrade_request_, std::move(handler));
  }

  void start_client(std::string host, std::uint16_t port, std::string target, std::vector<HttpHeader> headers,
                    std::chrono::milliseconds timeout, std::shared_ptr<SendPromise> done) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), host = std::move(host), port,
                                    target = std::move(target), headers = std::move(headers), timeout,
                                    done] { self->client_connect(host, port, target, headers, timeout, done); });
  }

  // Client side, on the strand: dials, secures, performs the handshake and fulfils `done`.
  void client_connect(std::string host, std::uint16_t port, std::string target, std::vector<HttpHeader> headers,
                      std::chrono::milliseconds timeout, std::shared_ptr<SendPromise> done) {
    host_ = host;
    host_header_ = host + ":" + std::to_string(port);
    target_ = std::move(target);
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& header : headers) request.set(header.name, header.value);
    }));
    auto self = this->shared_from_this();
    auto on_resolved = [self, timeout, done](beast::error_code ec, Tcp::resolver::results_type results) {
      if (ec) return self->connect_failed(done, "resolve: " + ec.message());
      self->arm_send_timer(timeout);  // bounds the dialling
      auto on_connected = [self, timeout, done](beast::error_code connect_ec, const Tcp::endpoint&) {
        self->disarm_send_timer();
        if (connect_ec) return self->connect_failed(done, "connect: " + connect_ec.message());
        beast::error_code ignored;
        self->tcp().set_option(Tcp::no_delay(true), ignored);
        self->arm_send_timer(timeout);  // bounds securing the stream
        auto on_secured = [self, timeout, done](std::string secure_error) {
          self->disarm_send_timer();
          if (self->timed_out_) secure_error = "tls handshake: timed out";
          if (!secure_error.empty()) return self->connect_failed(done, std::move(secure_error));
          self->handshake(timeout, done);
        };
        Layer::secure(self->ws_, self->host_, std::move(on_secured));
      };
      asio::async_connect(self->tcp(), results, std::move(on_connected));
    };
    resolver_.async_resolve(host, std::to_string(port), std::move(on_resolved));
  }

  Tcp::socket& tcp() { return beast::get_lowest_layer(ws_); }

 private:
  // On the strand, once the stream is dialled and secured: the WebSocket opening handshake.
  void handshake(std::chrono::milliseconds timeout, const std::shared_ptr<SendPromise>& done) {
    apply_options(timeout);
    auto self = this->shared_from_this();
    auto on_handshake = [self, done](beast::error_code handshake_ec) {
      if (handshake_ec == websocket::error::upgrade_declined) {
        WsError refused = ws_simple(WsError::Kind::Refused, "upgrade refused");
        refused.http_status = self->handshake_response_.result_int();
        self->end(ws_failed("upgrade refused"));
        self->break_socket();
        done->set_value(std::unexpected(refused));
        return;
      }
      if (handshake_ec) return self->connect_failed(done, "handshake: " + handshake_ec.message());
      self->read_next();
      done->set_value({});
    };
    ws_.async_handshake(handshake_response_, host_header_, target_, std::move(on_handshake));
  }

  std::size_t inbox_limit() const { return options_.inbox_limit == 0 ? 1 : options_.inbox_limit; }

  std::expected<void, WsError> send_item(WsOutgoing::Kind kind, std::string_view bytes) {
    {
      const std::lock_guard lock(mutex_);
      if (const auto refusal = refusal_locked()) return std::unexpected(*refusal);
    }
    auto done = std::make_shared<SendPromise>();
    auto result = done->get_future();
    WsOutgoing item;
    item.text = std::string(bytes);
    item.kind = kind;
    item.done = done;
    post_outgoing(std::move(item));
    return wait_for(result);
  }

  // On the strand, while a read runs: a pong becomes a message for the owner when it asked for them.
  void on_control(websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::pong || !options_.deliver_pongs) return;
    WsMessage message;
    message.data = std::string(payload.data(), payload.size());
    message.pong = true;
    {
      const std::lock_guard lock(mutex_);
      inbox_.push_back(std::move(message));
    }
    arrived_.notify_all();
  }

  // Why a new send must be refused right away, if it must.
  std::optional<WsError> refusal_locked() const {
    if (ended_) return *ended_;
    if (closing_) return ws_closed(1000, "closing");
    return std::nullopt;
  }

  void apply_options(std::chrono::milliseconds handshake_timeout) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = handshake_timeout;
    timeouts.idle_timeout = options_.idle_timeout ? beast::websocket::stream_base::duration(*options_.idle_timeout)
                                                  : websocket::stream_base::none();
    timeouts.keep_alive_pings = options_.idle_timeout.has_value();
    ws_.set_option(timeouts);
    // When oversized messages are dropped, the limit is kept by counting the parts instead.
    ws_.read_message_max(options_.drop_oversized ? 0 : options_.max_message_bytes);
    ws_.auto_fragment(false);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) { on_control(kind, payload); });
  }

  // Waits for the strand's verdict; a runtime torn down meanwhile drops the promise.
  static SendResult wait_for(std::future<SendResult>& result) {
    try {
      return result.get();
    } catch (const std::future_error&) {
      return std::unexpected(ws_failed("connection shut down"));
    }
  }

  void post_outgoing(WsOutgoing item) {
    auto self = this->shared_from_this();
    asio::post(ws_.get_executor(), [self, item = std::move(item)]() mutable {
      self->outgoing_.push_back(std::move(item));
      if (!self->writing_) self->write_next();
    });
  }

  void write_next() {
    if (outgoing_.empty()) {
      writing_ = false;
      return;
    }
    if (socket_broken_) {
      fail_outgoing(current_end_error());
      return;
    }
    writing_ = true;
    arm_send_timer(options_.send_timeout);
    auto self = this->shared_from_this();
    WsOutgoing& item = outgoing_.front();
    if (item.kind == WsOutgoing::Kind::Close) {
      ws_.async_close(item.reason, [self](beast::error_code ec) { self->on_written(ec); });
      return;
    }
    if (item.kind == WsOutgoing::Kind::Ping) {
      ws_.async_ping({}, [self](beast::error_code ec) { self->on_written(ec); });
      return;
    }
    ws_.text(item.kind == WsOutgoing::Kind::Text);
    ws_.async_write(asio::buffer(item.text), [self](beast::error_code ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(beast::error_code ec) {
    disarm_send_timer();
    WsOutgoing item = std::move(outgoing_.front());
    outgoing_.pop_front();
    writing_ = false;
    if (ec) {
      item.settle(std::unexpected(ws_failed(ec.message())));
      break_socket();
      fail_outgoing(current_end_error());
      return;
    }
    item.settle({});
    if (item.kind == WsOutgoing::Kind::Close) {
      // Our close handshake completed; the reader, whose pending read is cancelled now, sees this close.
      end(ws_closed(item.reason.code, std::string(item.reason.reason.data(), item.reason.reason.size())));
      fail_outgoing(ws_closed(1000, "closing"));
      return;
    }
    write_next();
  }

  // Breaks the connection unless the pending write (or the dialling) completes within `limit`.
  void arm_send_timer(std::chrono::milliseconds limit) {
    const auto generation = send_generation_;
    send_timer_.expires_after(limit);
    send_timer_.async_wait([self = this->shared_from_this(), generation](beast::error_code ec) {
      if (ec || generation != self->send_generation_) return;
      VLOG_WARN(kWsLogTarget, "websocket peer took too long; dropping the connection");
      self->timed_out_ = true;
      self->end(ws_failed("timed out"));
      self->break_socket();
    });
  }

  void disarm_send_timer() {
    ++send_generation_;
    send_timer_.cancel();
  }

  void fail_outgoing(const WsError& error) {
    while (!outgoing_.empty()) {
      WsOutgoing item = std::move(outgoing_.front());
      outgoing_.pop_front();
      item.settle(std::unexpected(error));
    }
  }

  WsError current_end_error() {
    const std::lock_guard lock(mutex_);
    return ended_ ? *ended_ : ws_failed("connection closed");
  }

  void read_next() {
    if (socket_broken_) return;
    auto self = this->shared_from_this();
    if (options_.drop_oversized) {
      ws_.async_read_some(read_buffer_, kReadPart,
                          [self](beast::error_code ec, std::size_t) { self->on_read_part(ec); });
      return;
    }
    ws_.async_read(read_buffer_, [self](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  // A read that ended the connection: the close the peer sent, or the failure.
  bool read_ended(beast::error_code ec) {
    // A close frame arrived: that is the end, even when answering it then failed on a reset socket.
    if (ec == websocket::error::closed || (ec && ws_.reason().code != websocket::close_code::none)) {
      const auto& reason = ws_.reason();
      end(ws_closed(reason.code, std::string(reason.reason.data(), reason.reason.size())));
      return true;
    }
    if (ec) {
      end(ws_failed(ec.message()));
      return true;
    }
    return false;
  }

  void on_read(beast::error_code ec) {
    if (read_ended(ec)) return;
    deliver_read();
  }

  // One part of a message while oversized ones are dropped: once the message is over the limit, its parts
  // are thrown away as they come, and only a marker is delivered at its end.
  void on_read_part(beast::error_code ec) {
    if (read_ended(ec)) return;
    if (dropping_ || read_buffer_.size() > options_.max_message_bytes) {
      dropping_ = true;
      read_buffer_.consume(read_buffer_.size());
    }
    if (!ws_.is_message_done()) return read_next();
    if (!dropping_) return deliver_read();
    dropping_ = false;
    WsMessage marker;
    marker.binary = ws_.got_binary();
    marker.dropped = true;
    deliver(std::move(marker));
  }

  void deliver_read() {
    WsMessage message;
    message.data = beast::buffers_to_string(read_buffer_.data());
    message.binary = ws_.got_binary();
    read_buffer_.consume(read_buffer_.size());
    deliver(std::move(message));
  }

  void deliver(WsMessage message) {
    bool pause = false;
    {
      const std::lock_guard lock(mutex_);
      inbox_.push_back(std::move(message));
      pause = inbox_.size() >= inbox_limit();
      read_paused_ = pause;
    }
    arrived_.notify_all();
    if (!pause) read_next();
  }

  void end(WsError error) {
    {
      const std::lock_guard lock(mutex_);
      if (!ended_) ended_ = std::move(error);
    }
    arrived_.notify_all();
  }

  void connect_failed(const std::shared_ptr<SendPromise>& done, std::string message) {
    end(ws_failed(message));
    break_socket();
    done->set_value(std::unexpected(ws_failed(std::move(message))));
  }

  // On the strand: closes the socket so that every pending operation completes.
  void break_socket() {
    socket_broken_ = true;
    disarm_send_timer();
    resolver_.cancel();
    beast::error_code ignored;
    tcp().close(ignored);
  }

  std::shared_ptr<void> keep_alive_;  // first: outlives the stream
  const WsOptions options_;
  typename Layer::Stream ws_;
  asio::steady_timer send_timer_;
  Tcp::resolver resolver_;

  // Strand-only state.
  beast::flat_buffer read_buffer_;
  bool dropping_ = false;  // the message being read went over the limit
  std::deque<WsOutgoing> outgoing_;
  bool writing_ = false;
  bool socket_broken_ = false;
  bool timed_out_ = false;  // the send timer broke the socket
  std::uint64_t send_generation_ = 0;
  http::request<http::string_body> upgrade_request_;
  websocket::response_type handshake_response_;
  std::string host_;
  std::string host_header_;
  std::string target_;

  // Shared with the application's threads.
  mutable std::mutex mutex_;
  std::condition_variable_any arrived_;
  std::deque<WsMessage> inbox_;
  std::optional<WsError> ended_;
  bool closing_ = false;
  bool read_paused_ = false;
};

// What the application holds: the connection plus the context it runs on.
class WsHandle final : public WebSocket {
 public:
  WsHandle(std::shared_ptr<WsIo> io, std::shared_ptr<WsConnBase> conn) : io_(std::move(io)), conn_(std::move(conn)) {}
  ~WsHandle() override { conn_.reset(); }

  std::expected<void, WsError> send_text(std::string_view text) override { return conn_->send_text(text); }
  std::expected<void, WsError> queue_text(std::string text, WsSent sent) override {
    return conn_->queue_text(std::move(text), std::move(sent));
  }
  std::expected<void, WsError> send_binary(std::string_view bytes) override { return conn_->send_binary(bytes); }
  std::expected<void, WsError> ping() override { return conn_->ping(); }
  std::expected<WsMessage, WsError> receive(std::stop_token stop,
                                            std::optional<std::chrono::milliseconds> timeout) override {
    return conn_->receive(std::move(stop), timeout);
  }
  void close(int code, std::string_view reason) override { conn_->close(code, reason); }
  void abort(std::string_view reason) override { conn_->abort(reason); }
  bool is_open() const override { return conn_->is_open(); }

 private:
  std::shared_ptr<WsIo> io_;  // first: outlives the connection
  std::shared_ptr<WsConnBase> conn_;
};

// A client connection over TLS, verifying the peer's chain against the system trust store (SSL_CERT_FILE
// and SSL_CERT_DIR override it) and its name against the host dialled. Defined in ws_tls_conn.cpp.
std::shared_ptr<WsConnBase> make_tls_client_conn(asio::io_context& io, const WsOptions& options);

}  // namespace vexo::net::ws_detail
