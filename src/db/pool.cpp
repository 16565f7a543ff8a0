#include "db/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "db/migrate.hpp"

namespace vexo::db {

namespace pool_detail {

using Clock = std::chrono::steady_clock;

struct Entry {
  Connection conn;
  Clock::time_point created;
  Clock::time_point last_used;
};

// The pool's shared state. All bookkeeping is under mu; connections are opened, tested and closed outside it.
//
// One maintenance thread does the background work (opening connections for waiting callers and to keep
// min_idle ready, closing idle and expired ones). Opening a SQLite connection is a local file open plus a
// pragma batch, well under a millisecond, so serialising opens on one thread costs nothing measurable and
// keeps retry and back-off in one place.
struct Core {
  Core(std::string db_path, PoolSettings pool_settings)
      : path(std::move(db_path)), settings(std::move(pool_settings)) {}
  ~Core() {
    maintenance.request_stop();
    if (maintenance.joinable()) maintenance.join();
  }

  void start() {
    maintenance = std::jthread([this](std::stop_token stop) { run_maintenance(stop); });
  }

  // A new connection with its pragmas applied, or SQLite's error.
  SqlResult<std::unique_ptr<Entry>> open_one() const {
    auto conn = Connection::open(path, settings.open_flags);
    if (!conn) return std::unexpected(conn.error());
    if (auto pragmas = SqlitePragmas::on_acquire(*conn); !pragmas) return std::unexpected(pragmas.error());
    const auto now = Clock::now();
    return std::make_unique<Entry>(Entry{std::move(*conn), now, now});
  }

  // Closes connections outside the lock.
  static void close_all(std::vector<std::unique_ptr<Entry>>& doomed) {
    for (auto& entry : doomed) SqlitePragmas::on_release(entry->conn);
    doomed.clear();
  }

  bool needs_connection() const {
    return total < settings.max_size && (idle.size() < settings.min_idle || waiting > idle.size());
  }

  // Moves idle connections that are too old, or unused too long beyond min_idle, into doomed.
  void collect_expired(Clock::time_point now, std::vector<std::unique_ptr<Entry>>& doomed) {
    std::erase_if(idle, [&](std::unique_ptr<Entry>& entry) {
      if (now - entry->created < settings.max_lifetime) return false;
      doomed.push_back(std::move(entry));
      return true;
    });
    // idle is ordered by return time: the front has been unused longest.
    while (idle.size() > settings.min_idle && now - idle.front()->last_used >= settings.idle_timeout) {
      doomed.push_back(std::move(idle.front()));
      idle.erase(idle.begin());
    }
    total -= doomed.size();
  }

  void run_maintenance(std::stop_token stop) {
    constexpr auto kFirstRetry = std::chrono::milliseconds(10);
    constexpr auto kMaxRetry = std::chrono::seconds(1);
    auto retry_delay = std::chrono::milliseconds(kFirstRetry);
    auto retry_at = Clock::now();
    auto next_housekeeping = Clock::now() + settings.housekeeping_interval;
    std::vector<std::unique_ptr<Entry>> doomed;

    std::unique_lock lock(mu);
    while (!stop.stop_requested()) {
      const auto now = Clock::now();
      if (needs_connection() && now >= retry_at) {
        ++total;  // reserve the slot while opening
        lock.unlock();
        auto opened = open_one();
        lock.lock();
        if (opened) {
          idle.push_back(std::move(*opened));
          last_error.clear();
          retry_delay = kFirstRetry;
          available.notify_all();
        } else {
          --total;
          last_error = opened.error();
          retry_at = Clock::now() + retry_delay;
          retry_delay = std::min<std::chrono::milliseconds>(retry_delay * 2, kMaxRetry);
        }
        continue;
      }
      if (now >= next_housekeeping) {
        collect_expired(now, doomed);
        next_housekeeping = now + settings.housekeeping_interval;
        if (!doomed.empty()) {
          lock.unlock();
          close_all(doomed);
          lock.lock();
        }
        continue;
      }
      const auto wake = needs_connection() ? std::min(retry_at, next_housekeeping) : next_housekeeping;
      wakeup.wait_until(lock, stop, wake, [&] { return needs_connection() && Clock::now() >= retry_at; });
    }
    doomed.insert(doomed.end(), std::make_move_iterator(idle.begin()), std::make_move_iterator(idle.end()));
    idle.clear();
    lock.unlock();
    close_all(doomed);
  }

  std::string timeout_text() const {
    if (last_error.empty()) return "timed out waiting for connection";
    return "timed out waiting for connection: " + last_error;
  }

  // Takes back a connection from its holder; one past its lifetime is closed instead.
  void give_back(std::unique_ptr<Entry> entry) {
    const auto now = Clock::now();
    {
      std::lock_guard guard(mu);
      if (now - entry->created < settings.max_lifetime) {
        entry->last_used = now;
        idle.push_back(std::move(entry));
        available.notify_one();
        return;
      }
      --total;
      wakeup.notify_one();
    }
    SqlitePragmas::on_release(entry->conn);
  }

  const std::string path;
  const PoolSettings settings;

  mutable std::mutex mu;
  std::condition_variable_any available;     // an idle connection appeared
  std::condition_variable_any wakeup;        // the maintenance thread has work
  std::vector<std::unique_ptr<Entry>> idle;  // oldest return first
  std::size_t total = 0;                     // open connections, idle or checked out, plus one being opened
  std::size_t waiting = 0;                   // callers blocked in get()
  std::string last_error;                    // SQLite's message from the last failed attempt to open

  std::jthread maintenance;  // last: stopped and joined before the state above goes away
};

}  // namespace pool_detail

namespace {

using pool_detail::Clock;

constexpr std::string_view kPoolTarget = "vexo_db::pool";

}  // namespace

SqlResult<void> SqlitePragmas::on_acquire(Connection& conn) { return conn.exec(kBatch); }

// ---- PooledConnection ----

PooledConnection::PooledConnection(std::shared_ptr<pool_detail::Core> core, std::unique_ptr<pool_detail::Entry> entry)
    : core_(std::move(core)), entry_(std::move(entry)) {}

PooledConnection::PooledConnection(PooledConnection&&) noexcept = default;

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    if (entry_) core_->give_back(std::move(entry_));
    core_ = std::move(other.core_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  if (entry_) core_->give_back(std::move(entry_));
}

Connection& PooledConnection::operator*() const { return entry_->conn; }

Connection* PooledConnection::operator->() const { return &entry_->conn; }

// ---- DbPool ----

std::expected<DbPool, std::string> DbPool::create(std::string path, PoolSettings settings) {
  auto core = std::make_shared<pool_detail::Core>(std::move(path), std::move(settings));
  core->start();
  const auto deadline = Clock::now() + core->settings.connection_timeout;
  std::unique_lock lock(core->mu);
  const bool ready = core->available.wait_until(
      lock, deadline, [&] { return core->idle.size() >= std::min(core->settings.min_idle, core->settings.max_size); });
  if (!ready) return std::unexpected(core->timeout_text());
  lock.unlock();
  return DbPool(std::move(core));
}

std::expected<PooledConnection, std::string> DbPool::get(std::stop_token stop) const {
  auto& core = *core_;
  const auto deadline = Clock::now() + core.settings.connection_timeout;
  std::unique_lock lock(core.mu);
  for (;;) {
    if (!core.idle.empty()) {
      // Most recently returned first: it is the warmest, and the others can age out as idle.
      auto entry = std::move(core.idle.back());
      core.idle.pop_back();
      if (core.idle.size() < core.settings.min_idle) core.wakeup.notify_one();
      lock.unlock();
      const auto test = entry->conn.exec("SELECT 1;");
      if (test) return PooledConnection(core_, std::move(entry));
      VLOG_ERROR(kPoolTarget, "connection failed the check-out test, closing it", {{"error", test.error()}});
      SqlitePragmas::on_release(entry->conn);
      entry.reset();
      lock.lock();
      --core.total;
      core.wakeup.notify_one();
      continue;
    }
    ++core.waiting;
    core.wakeup.notify_one();
    const bool got = core.available.wait_until(lock, stop, deadline, [&] { return !core.idle.empty(); });
    --core.waiting;
    if (!got) return std::unexpected(core.timeout_text());
  }
}

std::size_t DbPool::size() const {
  std::lock_guard guard(core_->mu);
  return core_->total;
}

std::size_t DbPool::idle() const {
  std::lock_guard guard(core_->mu);
  return core_->idle.size();
}

const PoolSettings& DbPool::settings() const { return core_->settings; }

// ---- open_database / get_conn ----

std::expected<DbPool, common::AppError> open_database(std::string_view path, PoolSettings settings) {
  const std::filesystem::path file(path);
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
      return std::unexpected(
          common::AppError::database("failed to create database directory: " + common::system_error_text(ec)));
    }
  }
  // SQLite gives the -wal and -shm files the database file's mode: a database created private keeps them so.
  if (!path.empty() && path != ":memory:" && !path.starts_with("file:")) {
    if (auto created = common::fs::create_private_file(file); !created) {
      return std::unexpected(
          common::AppError::database("failed to create database file: " + common::system_error_text(created.error())));
    }
  }
  auto pool = DbPool::create(std::string(path), std::move(settings));
  if (!pool) return std::unexpected(common::AppError::database("failed to create pool: " + pool.error()));
  {
    auto conn = get_conn(*pool);
    if (!conn) return std::unexpected(conn.error());
    if (auto migrated = migrate::run_migrations(**conn); !migrated) return std::unexpected(migrated.error());
  }
  return std::move(*pool);
}

std::expected<PooledConnection, common::AppError> get_conn(const DbPool& pool, std::stop_token stop) {
  auto conn = pool.get(std::move(stop));
  if (!conn) return std::unexpected(common::AppError::database("failed to get connection: " + conn.error()));
  return std::move(*conn);
}

}  // namespace vexo::db
