/*
 * Runs WebSocket connections on a shared pool of I/O threads and gives each server session a
 * thread of its own. An accepted socket is wrapped in a connection, does its handshake on the I/O
 * threads and then enters spawn_session, while connect blocks its caller until the client
 * handshake has an outcome. Both kinds are tracked, so that shutdown can break them. One mutex
 * guards the bookkeeping shared by callers, I/O threads and session threads. Shutdown goes in a
 * fixed order: connections, then sessions, then I/O threads.
 */
#include "net/ws_runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <map>
#include <thread>

#include "net/ws_conn.hpp"

namespace vexo::net {

namespace {

using ws_detail::kWsLogTarget;
using ws_detail::PlainLayer;
using ws_detail::SendPromise;
using ws_detail::SendResult;
using ws_detail::ws_failed;
using ws_detail::ws_simple;
using ws_detail::WsConnBase;
using ws_detail::WsHandle;
using ws_detail::WsIo;
namespace asio = boost::asio;
namespace beast = boost::beast;
using Tcp = boost::asio::ip::tcp;
using PlainConn = ws_detail::WsConn<PlainLayer>;

}  // namespace

class WsRuntime::Impl {
 public:
  Impl(WsOptions options, std::size_t threads)
      : options_(std::move(options)),
        io_(std::make_shared<WsIo>(threads == 0 ? 1 : threads)),
        work_(asio::make_work_guard(io_->io)) {
    // A count of 0 still starts one thread. The work guard already exists here; without it run()
    // would return at once for lack of handlers.
    for (std::size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) {
      io_threads_.emplace_back([this] { run_io(); });
    }
  }

  // Session threads and posted handlers hold a bare `this`, so they must have ended before the
  // members are destroyed.
  ~Impl() { shutdown(); }

  std::shared_ptr<PlainConn> make_plain_conn(const WsOptions& options) {
    // The null argument is the place where the TLS variant passes its context.
    auto conn = std::make_shared<PlainConn>(io_->io, options, nullptr);
    track(conn);
    return conn;
  }

  // Remembers the connection so that shutdown breaks it.
  void track(const std::shared_ptr<WsConnBase>& conn) {
    const std::lock_guard lock(mutex_);
    // Drops entries of connections that are already gone, so the list doesn't grow with every
    // connection ever made.
    std::erase_if(conns_, [](const std::weak_ptr<WsConnBase>& weak) { return weak.expired(); });
    conns_.push_back(conn);
    // A connection tracked after shutdown took its snapshot would be missed there, so it is broken
    // here.
    if (shutting_down_) conn->fail_now("server shutting down");
  }

  void accept(int fd, ServerRequest request, WsUpgrade upgrade) {
    WsOptions options = options_;
    if (upgrade.max_message_bytes) options.max_message_bytes = *upgrade.max_message_bytes;
    auto conn = make_plain_conn(options);
    beast::error_code ec;
    const auto protocol = request.peer_address.find(':') == std::string::npos ? Tcp::v4() : Tcp::v6();
    conn->tcp().assign(protocol, fd, ec);
    if (ec) {
      VLOG_WARN(kWsLogTarget, "websocket socket hand-over failed", {{"error", ec.message()}});
      return;
    }
    // The session gets its own pointer because the handshake callback needs only it and the
    // connection. It must be moved out before the rest of `upgrade` is moved below.
    auto session = std::make_shared<WsSession>(std::move(upgrade.session));
    auto shared_request = std::make_shared<ServerRequest>(std::move(request));
    auto shared_upgrade = std::make_shared<WsUpgrade>(std::move(upgrade));
    asio::post(conn->tcp().get_executor(), [this, conn, session, shared_request, shared_upgrade] {
      conn->server_handshake(*shared_request, *shared_upgrade, [this, conn, session] { spawn_session(conn, session); });
    });
  }

  std::expected<std::shared_ptr<WebSocket>, WsError> connect(const std::string& host, std::uint16_t port,
                                                             const std::string& target,
                                                             const std::vector<HttpHeader>& headers,
                                                             std::chrono::milliseconds timeout, std::stop_token stop,
                                                             bool secure) {
    std::shared_ptr<WsConnBase> conn;
    if (secure) {
      conn = ws_detail::make_tls_client_conn(io_->io, options_);
      track(conn);
    } else {
      conn = make_plain_conn(options_);
    }
    auto done = std::make_shared<SendPromise>();
    auto result = done->get_future();
    conn->start_client(host, port, target, headers, timeout, done);
    std::optional<SendResult> outcome;
    {
      // If stop was already requested, the callback runs right here on the calling thread. Leaving
      // the block unregisters it, so a later stop no longer breaks an open connection through it.
      const std::stop_callback cancel(stop, [conn] { conn->fail_now("cancelled"); });
      try {
        outcome = result.get();
      } catch (const std::future_error&) {
        outcome = std::unexpected(ws_failed("connection shut down"));
      }
    }
    // Checked before the outcome, so a cancelled call reports Cancelled whether the handshake
    // failed or had just succeeded.
    if (stop.stop_requested()) return std::unexpected(ws_simple(WsError::Kind::Cancelled, "cancelled"));
    if (!*outcome) return std::unexpected(outcome->error());
    return std::make_shared<WsHandle>(io_, conn);
  }

  // Takes the lists under the lock but breaks and joins outside it: a session thread locks mutex_
  // as its last step, so joining it with the lock held would deadlock. For the same reason a
  // session must not call this itself, as it would join its own thread.
  void shutdown() {
    std::vector<std::shared_ptr<WsConnBase>> conns;
    std::map<std::uint64_t, std::jthread> sessions;
    {
      const std::lock_guard lock(mutex_);
      if (shutting_down_ && io_threads_.empty()) return;
      shutting_down_ = true;
      for (const auto& weak : conns_) {
        if (auto conn = weak.lock()) conns.push_back(std::move(conn));
      }
      conns_.clear();
      sessions.swap(sessions_);
      finished_.clear();
    }
    // Connections break before the joins, and the I/O threads still run meanwhile to serve what
    // the ending sessions trigger.
    for (const auto& conn : conns) conn->fail_now("server shutting down");
    conns.clear();
    for (auto& [id, thread] : sessions) thread.request_stop();
    sessions.clear();  // joins
    stop_io();
  }

 private:
  void run_io() {
    try {
      io_->io.run();
    } catch (const std::exception& e) {
      VLOG_ERROR(kWsLogTarget, "websocket I/O thread failed", {{"error", e.what()}});
    }
  }

  // Lets the I/O threads finish the completions of the broken sockets (for a bounded time), then joins them.
  void stop_io() {
    work_.reset();
    std::vector<std::thread> threads;
    {
      const std::lock_guard lock(mutex_);
      threads.swap(io_threads_);
    }
    {
      // The predicate is always false, so the wait ends after 2 seconds or on a stop request. If
      // the joins below take 0.1 seconds, the jthread's destructor requests stop and io.stop() is
      // skipped; after 2 seconds io.stop() makes run() return, dropping pending completions.
      std::jthread watchdog([io = io_](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait_for(lock, stop, std::chrono::seconds(2), [] { return false; });
        if (!stop.stop_requested()) io->io.stop();
      });
      for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
  }

  void spawn_session(const std::shared_ptr<PlainConn>& conn, const std::shared_ptr<WsSession>& session) {
    std::vector<std::jthread> reaped;
    const std::lock_guard lock(mutex_);
    // Shutdown has already taken sessions_, so a thread added now would miss its stop request and
    // join.
    if (shutting_down_) {
      conn->fail_now("server shutting down");
      return;
    }
    // A thread can't join itself, so ended sessions leave their id and the next spawn collects
    // them. With 1 and 2 finished, starting session 3 joins both.
    for (const auto id : finished_) {
      if (auto it = sessions_.find(id); it != sessions_.end()) {
        reaped.push_back(std::move(it->second));
        sessions_.erase(it);
      }
    }
    finished_.clear();
    const auto id = next_session_id_++;
    auto handle = std::make_shared<WsHandle>(io_, conn);
    // The lock is held while the thread starts, so even a session that ends at once can't report
    // its id before its entry is in the map.
    sessions_.emplace(id, std::jthread([this, id, handle, session](std::stop_token stop) {
                        try {
                          (*session)(handle, stop);
                        } catch (const std::exception& e) {
                          VLOG_ERROR(kWsLogTarget, "websocket session failed", {{"error", e.what()}});
                        } catch (...) {
                          VLOG_ERROR(kWsLogTarget, "websocket session failed");
                        }
                        // Also reached after an exception. 1000 is the protocol's code for normal
                        // closure. It runs before the lock is taken, so closing never holds up
                        // other users of mutex_.
                        handle->close(1000, {});
                        const std::lock_guard done_lock(mutex_);
                        finished_.push_back(id);
                      }));
    // `reaped` joins here, after the lock is released (declared first, destroyed last).
  }

  const WsOptions options_;
  std::shared_ptr<WsIo> io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::mutex mutex_;
  bool shutting_down_ = false;
  // Weak pointers, so that tracking doesn't keep a finished connection alive.
  std::vector<std::weak_ptr<WsConnBase>> conns_;
  std::map<std::uint64_t, std::jthread> sessions_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_session_id_ = 1;
  std::vector<std::thread> io_threads_;
};

WsRuntime::WsRuntime(WsOptions options, std::size_t threads)
    : impl_(std::make_shared<Impl>(std::move(options), threads)) {}

// ~Impl calls shutdown again, which then returns early because the flag is set and io_threads_ is
// empty.
WsRuntime::~WsRuntime() { impl_->shutdown(); }

void WsRuntime::accept(int fd, ServerRequest request, WsUpgrade upgrade) {
  impl_->accept(fd, std::move(request), std::move(upgrade));
}

std::expected<std::shared_ptr<WebSocket>, WsError> WsRuntime::connect(const std::string& host, std::uint16_t port,
                                                                      const std::string& target,
                                                                      const std::vector<HttpHeader>& headers,
                                                                      std::chrono::milliseconds timeout,
                                                                      std::stop_token stop, bool secure) {
  return impl_->connect(host, port, target, headers, timeout, std::move(stop), secure);
}

void WsRuntime::shutdown() { impl_->shutdown(); }

}  // namespace vexo::net
