/*
 * Serves HTTP/1.x with I/O threads that move bytes and a worker pool that runs the request
 * handler. Each accepted socket becomes a Conn, which reads a head, settles how to treat the body,
 * passes the request to the pool and gets the result back on its own strand. It then writes the
 * answer and reads the next request or lingers, or gives the socket to the WebSocket runtime. One
 * stop source is seen by the accept loop, the connections and the handlers. Shutdown follows a
 * fixed order, because workers and completions still use the server while it runs.
 */
#include "net/http_server.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "common/thread_pool.hpp"
#include "net/ws_runtime.hpp"

namespace vexo::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using Tcp = boost::asio::ip::tcp;

// A request body that is read and thrown away: the route reads none, so nothing is kept whatever its size.
struct DiscardBody {
  using value_type = std::uint64_t;  // bytes discarded

  // Beast's parser calls init before the body, put for each piece and finish at its end; each has
  // to set ec, so all clear it.
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& count) : count_(count) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      const std::size_t n = asio::buffer_size(buffers);
      count_ += n;
      // Reporting all bytes as consumed lets the parser drop them from its buffer.
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& count_;
  };
};

constexpr std::string_view kServerLogTarget = "vexo_net::http_server";
// After the last answer on a connection, unread input is drained for this long so that closing does not
// reset the connection before the client has read the answer.
constexpr auto kServerLingerTime = std::chrono::seconds(2);
// Bounds the same draining by amount, for a client that sends a lot within that time.
constexpr std::size_t kServerLingerBytes = 16 * 1024 * 1024;

// Whether a comma-separated header value lists the token (case-insensitive).
bool server_has_token(std::string_view value, std::string_view token) {
  // Whole items are compared: "keep-alive, Upgrade" is tested as "keep-alive" and then "Upgrade",
  // and "closed" does not match "close". The last item has no comma after it and ends the loop.
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (ascii_iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The request as the handler sees it, from its head; the body is filled in once read.
ServerRequest server_make_request(const http::request<http::empty_body>& head, const std::string& peer_address,
                                  std::uint16_t peer_port, std::stop_token stop) {
  ServerRequest request;
  // Everything is copied out of the head, because its parser is gone by the time the handler runs.
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  // The first question mark splits the target: "/a?b=1?c" gives path "/a" and query "b=1?c".
  // Without one, the path is the whole target and the query stays empty.
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  // Beast writes the version as one number, 11 for HTTP/1.1 and 10 for HTTP/1.0.
  request.version = static_cast<int>(head.version());
  for (const auto& field : head) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  request.websocket_upgrade = beast::websocket::is_upgrade(head);
  request.peer_address = peer_address;
  request.peer_port = peer_port;
  request.stop = std::move(stop);
  return request;
}

// HTTP/1.1 keeps the connection unless the client says "close"; HTTP/1.0 only when it says "keep-alive".
bool server_keep_alive(const ServerRequest& request) {
  const auto connection = request.header("Connection");
  if (request.version >= 11) return !(connection && server_has_token(*connection, "close"));
  return connection && server_has_token(*connection, "keep-alive");
}

bool server_status_without_body(int status) { return status / 100 == 1 || status == 204 || status == 304; }

}  // namespace

std::optional<std::string> ServerRequest::header(std::string_view name) const { return find_header(headers, name); }

ServerResponse ServerResponse::text(int status, std::string body, std::string content_type) {
  ServerResponse response;
  response.status = status;
  response.headers.push_back({"Content-Type", std::move(content_type)});
  response.body = std::move(body);
  return response;
}

class HttpServer::Impl {
 public:
  explicit Impl(ServerOptions options, Handler handler);
  ~Impl() { stop(); }

  std::expected<void, ServerError> listen();
  std::uint16_t port() const { return port_; }
  void stop();
  void wait(std::stop_token stop);

  // Used by the connections.
  const ServerOptions& options() const { return options_; }
  bool stopping() const { return stop_source_.stop_requested(); }
  std::stop_token stop_token() const { return stop_source_.get_token(); }
  void run_handler(std::function<void()> job) { pool_->submit(std::move(job)); }
  HandlerResult call_handler(const ServerRequest& request) const;
  void hand_over_websocket(int fd, ServerRequest request, WsUpgrade upgrade) {
    websockets_.accept(fd, std::move(request), std::move(upgrade));
  }

 private:
  class Conn;

  void accept_next();
  void on_accept(beast::error_code ec, Tcp::socket socket);
  void run_io();

  // Not changed after construction, so I/O threads and workers read it without a lock.
  const ServerOptions options_;
  // Workers call it at the same time when handler_threads is above 1, so it has to allow
  // concurrent calls.
  const Handler handler_;
  std::stop_source stop_source_;
  asio::io_context io_;
  // Keeps the I/O threads inside run() even while no operation is pending; stop() releases it.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Tcp::acceptor acceptor_;
  asio::steady_timer accept_retry_;
  std::uint16_t port_ = 0;
  WsRuntime websockets_;
  std::unique_ptr<common::ThreadPool> pool_;
  std::vector<std::thread> io_threads_;

  // Guards stopped_ and conns_, which the accept strand, stop() and wait() use from different
  // threads.
  std::mutex mutex_;
  std::condition_variable_any stopped_cv_;
  bool stopped_ = false;
  // Weak, so the list does not keep a finished connection alive; a Conn lives through the
  // shared_ptr held by its pending operations and jobs.
  std::vector<std::weak_ptr<Conn>> conns_;
};

// One HTTP connection: reads a request, lets a worker run the handler, writes the answer, and repeats while
// the connection is kept alive. Everything runs on the connection's strand.
class HttpServer::Impl::Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Tcp::socket socket, Impl& server) : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    // Answers are written whole; waiting to coalesce them only adds the delayed-acknowledgement stall.
    stream_.socket().set_option(Tcp::no_delay(true), ec);
    // Fails if the client has already gone; the address then stays empty and the port 0.
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      peer_address_ = peer.address().to_string();
      peer_port_ = peer.port();
    }
  }

  void start() {
    // This cannot be done in the constructor, since shared_from_this needs the owning shared_ptr
    // to exist. The dispatch moves the first read from the acceptor's strand to the connection's
    // own.
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_request(); });
  }

  // Closes the socket; pending operations complete with an error and the connection ends.
  void abort() {
    // stop() calls this from another thread, while the socket may be used only on its strand.
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

 private:
  const ServerOptions& options() const { return server_.options(); }

  void read_request() {
    // A Beast parser serves one message, so each request gets a new one. buffer_ is kept, because
    // it may already hold the start of the next request.
    head_parser_.emplace();
    // The body's size is judged once the route's use of it is known (on_header), not by the head parser.
    head_parser_->body_limit(boost::none);
    head_parser_->header_limit(static_cast<std::uint32_t>(options().max_header_bytes));
    // A client may send its next request without waiting for the answer. Those bytes are parsed at
    // once; waiting for more could last until the idle limit.
    if (buffer_.size() > 0) return read_header();
    // Waiting for the next request on a kept-alive connection: the idle limit applies until a byte arrives.
    stream_.expires_after(options().idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->finish();
      self->buffer_.commit(n);
      self->read_header();
    });
  }

  void read_header() {
    // This one limit covers the head, a 100 Continue and the whole body, until dispatch() lifts
    // it.
    stream_.expires_after(options().read_timeout);
    http::async_read_header(stream_, buffer_, *head_parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  // The head is in: the request is built from it and the body policy decides how its body is read.
  void on_header(beast::error_code ec) {
    if (ec) return on_read_error(ec);
    const auto& head = head_parser_->get();
    request_ =
        std::make_shared<ServerRequest>(server_make_request(head, peer_address_, peer_port_, server_.stop_token()));
    // The parser is already done when the request has no body, as with a plain GET.
    if (head_parser_->is_done()) return dispatch();
    const BodyUse use = options().body_policy ? options().body_policy(*request_) : BodyUse::Read;
    const auto declared = head_parser_->content_length();
    // Refused by the declared length before the body is read, and without the 100 Continue a
    // client may be waiting for. A length equal to the limit passes. A chunked body declares none
    // and is caught by the parser's limit in read_body().
    if (use == BodyUse::Read && declared && *declared > options().max_body_bytes) return dispatch_too_large();
    const bool continue_asked = ascii_iequals(head[http::field::expect], "100-continue");
    if (use == BodyUse::Read) {
      // The new parser takes over the head already parsed and continues with the body.
      body_parser_.emplace(std::move(*head_parser_));
      body_parser_->body_limit(options().max_body_bytes);
    } else {
      discard_parser_.emplace(std::move(*head_parser_));
      discard_parser_->body_limit(boost::none);
    }
    head_parser_.reset();
    if (!continue_asked) return read_body();
    // Static, because the bytes must stay valid until the asynchronous write completes.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code write_ec, std::size_t) {
                        if (write_ec) return self->finish();
                        self->read_body();
                      });
  }

  void read_body() {
    if (discard_parser_) {
      http::async_read(stream_, buffer_, *discard_parser_,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->on_read_error(ec);
                         self->discard_parser_.reset();
                         self->request_->body_discarded = true;
                         self->dispatch();
                       });
      return;
    }
    http::async_read(stream_, buffer_, *body_parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::body_limit) return self->dispatch_too_large();
      if (ec) return self->on_read_error(ec);
      self->request_->body = std::move(self->body_parser_->get().body());
      self->body_parser_.reset();
      self->dispatch();
    });
  }

  void on_read_error(beast::error_code ec) {
    if (ec == http::error::header_limit) return reply_and_close(431, "request header fields too large");
    // bad_target serves only to name Beast's HTTP error category, which marks a malformed message.
    // The two excluded codes share that category but mean that the client closed the connection,
    // so they get no 400.
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return reply_and_close(400, "bad request");
    }
    finish();  // timeout, end of stream or a broken socket
  }

  // A body over the limit is not kept: the handler answers the request (with its own headers) and the
  // connection ends after that answer, its unread rest drained by linger().
  void dispatch_too_large() {
    // Either parser may be set: the head parser when the declared length was too large, the body
    // parser when the limit was hit while reading.
    head_parser_.reset();
    body_parser_.reset();
    request_->body.clear();
    request_->body_too_large = true;
    dispatch();
  }

  void dispatch() {
    // The connection's timer does not limit how long the handler takes.
    stream_.expires_never();
    // After a body that was too large the connection cannot be reused, since its unread bytes
    // would be taken for the next request.
    keep_alive_ = server_keep_alive(*request_) && !request_->body_too_large;
    head_parser_.reset();
    auto request = std::move(request_);
    auto self = shared_from_this();
    Impl* server = &server_;
    // The job holds self, which keeps the connection alive while no socket operation is pending.
    // The worker leaves the socket alone and posts its result to the strand.
    server_.run_handler([self, server, request] {
      if (server->stopping()) return;
      auto result = std::make_shared<HandlerResult>(server->call_handler(*request));
      asio::post(self->stream_.get_executor(), [self, request, result] { self->respond(request, result); });
    });
  }

  void respond(const std::shared_ptr<ServerRequest>& request, const std::shared_ptr<HandlerResult>& result) {
    if (server_.stopping()) return finish();
    if (auto* upgrade = std::get_if<WsUpgrade>(result.get())) return hand_over(request, std::move(*upgrade));
    auto& answer = std::get<ServerResponse>(*result);
    response_ = {};
    response_.version(request->version);
    response_.result(static_cast<unsigned>(answer.status));
    bool close_asked = false;
    for (auto& header : answer.headers) {
      // The framing is set below from the actual body; a value from the handler could contradict
      // it.
      if (ascii_iequals(header.name, "Content-Length") || ascii_iequals(header.name, "Transfer-Encoding")) continue;
      if (ascii_iequals(header.name, "Connection") && server_has_token(header.value, "close")) close_asked = true;
      // insert keeps fields of the same name side by side, where set would replace them, so an
      // answer can carry several Set-Cookie headers.
      response_.insert(header.name, header.value);
    }
    // Either side can end the connection: keep_alive_ still holds the client's wish from
    // dispatch().
    keep_alive_ = keep_alive_ && !close_asked;
    response_.keep_alive(keep_alive_);
    if (server_status_without_body(answer.status)) {
      response_.body().clear();
    } else if (request->method == "HEAD") {
      // A HEAD answer announces the length without the bytes: a body of 120 gives Content-Length
      // 120 and nothing after the head.
      response_.content_length(answer.body.size());
    } else {
      response_.body() = std::move(answer.body);
      response_.content_length(response_.body().size());
    }
    write_response();
  }

  void write_response() {
    stream_.expires_after(options().write_timeout);
    // The write refers to response_ until it completes, which is why the answer is a member and
    // not a local.
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      if (!self->keep_alive_) return self->linger();
      self->read_request();
    });
  }

  // Answers a request that cannot be read (limits, malformed input) and ends the connection.
  void reply_and_close(int status, std::string_view text) {
    response_ = {};
    // The request may not have been parsed far enough to know its version, so the answer uses
    // HTTP/1.1.
    response_.version(11);
    response_.result(static_cast<unsigned>(status));
    response_.set(http::field::content_type, "text/plain; charset=utf-8");
    response_.body() = std::string(text);
    response_.content_length(response_.body().size());
    // After a read error it is unknown where a next request would begin.
    keep_alive_ = false;
    response_.keep_alive(false);
    write_response();
  }

  void hand_over(const std::shared_ptr<ServerRequest>& request, WsUpgrade upgrade) {
    stream_.expires_never();
    beast::error_code ec;
    // Taking the socket out of the stream and the descriptor out of the socket keeps the
    // destructors here from closing it; the WebSocket runtime receives the bare descriptor.
    Tcp::socket socket = stream_.release_socket();
    const int fd = socket.release(ec);
    if (ec) {
      VLOG_WARN(kServerLogTarget, "websocket hand-over failed", {{"error", ec.message()}});
      return;
    }
    server_.hand_over_websocket(fd, std::move(*request), std::move(upgrade));
  }

  // Half-closes, then discards what the client still sends until it closes too (bounded in time and bytes).
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(Tcp::socket::shutdown_send, ignored);
    // Set once and not renewed in drain(), so it limits the whole draining and not each read.
    stream_.expires_after(kServerLingerTime);
    drain();
  }

  void drain() {
    // Emptied on each round, so the buffer does not grow with the amount drained.
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              // The client's own close arrives here as an error too and is the
                              // normal end.
                              if (ec || self->drained_ > kServerLingerBytes) return self->finish();
                              self->drain();
                            });
  }

  void finish() {
    beast::error_code ignored;
    // No new operation is started, so the Conn is destroyed once the last handler holding it is
    // gone.
    stream_.socket().close(ignored);
  }

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  // One request at a time: its head parser, then the parser that reads or discards its body.
  std::optional<http::request_parser<http::empty_body>> head_parser_;
  std::optional<http::request_parser<http::string_body>> body_parser_;
  std::optional<http::request_parser<DiscardBody>> discard_parser_;
  std::shared_ptr<ServerRequest> request_;
  http::response<http::string_body> response_;
  bool keep_alive_ = false;
  std::size_t drained_ = 0;
  std::string peer_address_;
  std::uint16_t peer_port_ = 0;
};

// Members are initialised in the order of their declaration, so options_ is filled before io_,
// websockets_ and pool_ read it. Thread counts of 0 are raised to 1, since without a thread
// nothing would be accepted or answered.
HttpServer::Impl::Impl(ServerOptions options, Handler handler)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      io_(static_cast<int>(std::max<std::size_t>(options_.io_threads, 1))),
      work_(asio::make_work_guard(io_)),
      acceptor_(asio::make_strand(io_)),
      accept_retry_(acceptor_.get_executor()),
      websockets_(options_.websocket, 1),
      pool_(std::make_unique<common::ThreadPool>(std::max<std::size_t>(options_.handler_threads, 1))) {}

std::expected<void, ServerError> HttpServer::Impl::listen() {
  const auto where = options_.host + ":" + std::to_string(options_.port);
  beast::error_code ec;
  const auto address = asio::ip::make_address(options_.host, ec);
  if (ec) return std::unexpected(ServerError{"invalid listen address " + options_.host + ": " + ec.message()});
  const Tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol(), ec);
  // Has to be set before the bind; it lets a restarted server take its port while old connections
  // are still in TIME_WAIT. Each step runs only if the one before succeeded, so ec keeps the first
  // error for the message.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (ec) return std::unexpected(ServerError{"bind " + where + ": " + ec.message()});
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ServerError{"listen " + where + ": " + ec.message()});
  // Read back because a configured port of 0 lets the system choose one.
  port_ = acceptor_.local_endpoint(ec).port();
  asio::post(acceptor_.get_executor(), [this] { accept_next(); });
  for (std::size_t i = 0; i < std::max<std::size_t>(options_.io_threads, 1); ++i) {
    io_threads_.emplace_back([this] { run_io(); });
  }
  VLOG_DEBUG(kServerLogTarget, "listening", {{"address", options_.host}, {"port", static_cast<unsigned>(port_)}});
  return {};
}

void HttpServer::Impl::run_io() {
  // An exception leaving a thread function would end the whole process; caught here, it ends only
  // this I/O thread.
  try {
    io_.run();
  } catch (const std::exception& e) {
    VLOG_ERROR(kServerLogTarget, "server I/O thread failed", {{"error", e.what()}});
  }
}

void HttpServer::Impl::accept_next() {
  if (stopping()) return;
  // Each connection gets its own strand: its handlers do not overlap, while different connections
  // run in parallel.
  acceptor_.async_accept(asio::make_strand(io_),
                         [this](beast::error_code ec, Tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void HttpServer::Impl::on_accept(beast::error_code ec, Tcp::socket socket) {
  // Closing the acceptor in stop() completes the pending accept with operation_aborted, which must
  // not start a retry.
  if (stopping() || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors and the like: wait a little instead of spinning.
    VLOG_WARN(kServerLogTarget, "accept failed", {{"error", ec.message()}});
    accept_retry_.expires_after(std::chrono::milliseconds(50));
    accept_retry_.async_wait([this](beast::error_code timer_ec) {
      if (!timer_ec) accept_next();
    });
    return;
  }
  auto conn = std::make_shared<Conn>(std::move(socket), *this);
  {
    const std::lock_guard lock(mutex_);
    // Dead entries are swept only once the list has 64 or more, so it stays near the number of
    // live connections without a scan for each accept on a quiet server.
    if (conns_.size() >= 64) {
      std::erase_if(conns_, [](const std::weak_ptr<Conn>& weak) { return weak.expired(); });
    }
    conns_.push_back(conn);
  }
  conn->start();
  accept_next();
}

HandlerResult HttpServer::Impl::call_handler(const ServerRequest& request) const {
  // Turning an exception into a 500 gives the worker a result to post. Without one the client
  // would get no answer, and dispatch() has already lifted the connection's time limit.
  try {
    return handler_(request);
  } catch (const std::exception& e) {
    VLOG_ERROR(kServerLogTarget, "request handler failed", {{"path", request.path}, {"error", e.what()}});
  } catch (...) {
    VLOG_ERROR(kServerLogTarget, "request handler failed", {{"path", request.path}});
  }
  return ServerResponse::text(500, "internal server error");
}

void HttpServer::Impl::stop() {
  // Both are taken out under the lock and dealt with after it. on_accept() locks the same mutex on
  // an I/O thread, so joining that thread with the lock held could deadlock.
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(mutex_);
    // A later call returns at once, even if the first is still waiting for the threads.
    if (stopped_) return;
    stopped_ = true;
    stop_source_.request_stop();
    for (const auto& weak : conns_) {
      if (auto conn = weak.lock()) conns.push_back(std::move(conn));
    }
    conns_.clear();
    threads.swap(io_threads_);
  }
  stopped_cv_.notify_all();
  // Posted to the acceptor's strand, where accepts and retries run, because an Asio object must
  // not be used by two threads at once.
  asio::post(acceptor_.get_executor(), [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    accept_retry_.cancel();
  });
  for (const auto& conn : conns) conn->abort();
  conns.clear();
  websockets_.shutdown();
  pool_.reset();  // waits for running handlers; queued ones see the stop and return at once
  // With the guard released, run() returns as soon as the remaining completions have been handled.
  work_.reset();
  {
    // Completions of the closed sockets finish quickly; whatever lingers longer is dropped.
    std::jthread watchdog([this](std::stop_token stop) {
      // Nothing notifies this condition, so the wait is a two-second sleep that a stop request can
      // interrupt. The request comes from the jthread's destructor at the end of the block, once
      // the I/O threads are joined; if they take longer, io_.stop() makes run() return.
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait_for(lock, stop, std::chrono::seconds(2), [] { return false; });
      if (!stop.stop_requested()) io_.stop();
    });
    for (auto& thread : threads) thread.join();
  }
  io_.stop();
}

void HttpServer::Impl::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Ends when stop() has begun or the token is triggered. It does not stop the server itself, and
  // stopped_ is set before the connections are closed, so a return does not mean that the shutdown
  // is complete.
  stopped_cv_.wait(lock, stop, [this] { return stopped_; });
}

HttpServer::HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { impl_->stop(); }

std::expected<std::unique_ptr<HttpServer>, ServerError> HttpServer::start(ServerOptions options, Handler handler) {
  auto impl = std::make_shared<Impl>(std::move(options), std::move(handler));
  // On failure impl is destroyed here, and its destructor runs stop() with no I/O threads to join.
  if (auto listening = impl->listen(); !listening) return std::unexpected(listening.error());
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::uint16_t HttpServer::port() const { return impl_->port(); }

void HttpServer::stop() { impl_->stop(); }

void HttpServer::wait(std::stop_token stop) { impl_->wait(std::move(stop)); }

// Goes through the same open, reuse and bind steps as listen(), then closes without listening.
// Success means only that the address could be bound at this moment; another process may take it
// before the server starts.
std::expected<void, ServerError> probe_bind(const std::string& host, std::uint16_t port) {
  const auto where = host + ":" + std::to_string(port);
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(ServerError{"invalid listen address " + host + ": " + ec.message()});
  asio::io_context io;
  Tcp::acceptor acceptor(io);
  const Tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return std::unexpected(ServerError{"bind " + where + ": " + ec.message()});
  acceptor.close(ec);
  return {};
}

}  // namespace vexo::net
