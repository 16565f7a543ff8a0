/*
 * Exercises the connection pool and open_database against real SQLite files, with a temporary
 * directory for each test. Connections come from pool->get(), whose error is plain text, or from
 * get_conn, which wraps that text in the application's error type; destroying the returned handle
 * gives the connection back. Tests therefore hold handles in a vector to make the pool grow or run
 * dry, and end a scope to fill it again. The directory is declared first in each test, so it is
 * removed after the pool and its handles are gone.
 */
#include "db/pool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "support/temp_dir.hpp"

namespace vexo::db {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The other settings keep their defaults, among them the maximum of ten connections that the tests
// with an eleventh holder count on.
PoolSettings pool_quick_settings(std::chrono::milliseconds timeout) {
  PoolSettings settings;
  settings.connection_timeout = timeout;
  return settings;
}

std::string pool_pragma_text(Connection& conn, const std::string& pragma) {
  auto stmt = conn.prepare("PRAGMA " + pragma);
  EXPECT_TRUE(stmt.has_value()) << pragma;
  EXPECT_EQ(stmt->step().value_or(Step::Done), Step::Row) << pragma;
  return stmt->column_text(0);
}

// Waits (bounded) for a condition the pool's background thread brings about.
template <class Pred>
bool pool_eventually(Pred pred) {
  // The steady clock keeps the five-second bound right even if the system time is changed during
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  // One last look after the deadline, so a condition met during the final sleep still counts.
  return pred();
}

TEST(SqlitePragmasTest, EveryNewConnectionGetsThePragmas) {
  test::TempDir dir;
  auto pool = DbPool::create((dir.path() / "p.db").string());
  ASSERT_TRUE(pool.has_value()) << pool.error();
  // Holding several at once forces the pool to open new connections.
  std::vector<PooledConnection> held;
  for (int i = 0; i < 4; ++i) {
    auto conn = pool->get();
    ASSERT_TRUE(conn.has_value()) << conn.error();
    held.push_back(std::move(*conn));
  }
  // The journal mode is stored in the database file, but the other five belong to one connection
  // and must be set again on every new one, hence the check on all four. SQLite reads names back
  // as numbers here: synchronous 1 is NORMAL and temp_store 2 is MEMORY. A negative cache_size
  // counts KiB instead of pages.
  const struct {
    const char* pragma;
    const char* value;
  } expected[] = {
      {"journal_mode", "wal"},  {"synchronous", "1"},     {"foreign_keys", "1"},
      {"busy_timeout", "5000"}, {"cache_size", "-20000"}, {"temp_store", "2"},
  };
  for (auto& conn : held) {
    for (const auto& e : expected) EXPECT_EQ(pool_pragma_text(*conn, e.pragma), e.value) << e.pragma;
  }
}

TEST(OpenDatabaseTest, ANewDatabaseAndItsWalFilesAreTheOwnersAlone) {
  test::TempDir dir;
  const auto file = dir.path() / "data" / "vexo.db";
  // With an empty umask nothing is masked out of the mode of a new file, so the owner-only result
  // has to come from open_database itself. The umask belongs to the whole process and is put back
  // before the first ASSERT, which could leave the test early.
  const mode_t old_umask = ::umask(0);
  auto pool = open_database(file.string());
  ::umask(old_umask);
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  auto conn = get_conn(*pool);
  ASSERT_TRUE(conn.has_value());
  // The write makes SQLite create the -wal and -shm files. It removes them when the last
  // connection closes, so conn has to stay open through the loop below.
  ASSERT_TRUE((*conn)->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path path(file.string() + suffix);
    ASSERT_TRUE(std::filesystem::exists(path)) << suffix;
    // Comparing under the full mask demands exactly 0600: an extra group or other bit fails as
    // much as a missing owner bit.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << suffix;
  }
}

TEST(DbPoolTest, EleventhHolderTimesOutWithThePoolError) {
  test::TempDir dir;
  // Long enough that opening the ten connections never times out on a loaded machine.
  auto pool = DbPool::create((dir.path() / "p.db").string(), pool_quick_settings(milliseconds(1000)));
  ASSERT_TRUE(pool.has_value()) << pool.error();
  std::vector<PooledConnection> held;
  // Ten live handles use up the default maximum and none is given back, so the next request waits
  // out the full 1000 ms.
  for (int i = 0; i < 10; ++i) {
    auto conn = get_conn(*pool);
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    held.push_back(std::move(*conn));
  }
  const auto eleventh = get_conn(*pool);
  ASSERT_FALSE(eleventh.has_value());
  // The text has three layers: the kind of error, the prefix added by get_conn, and the pool's own
  // message.
  EXPECT_EQ(eleventh.error().message(), "database error: failed to get connection: timed out waiting for connection");
  // The request that timed out must not have opened a connection beyond the maximum.
  EXPECT_EQ(pool->size(), 10u);
}

TEST(DbPoolTest, EleventhHolderGetsTheConnectionAnotherDrops) {
  test::TempDir dir;
  auto pool = DbPool::create((dir.path() / "p.db").string(), pool_quick_settings(seconds(10)));
  ASSERT_TRUE(pool.has_value()) << pool.error();
  // The optional lets one handle be dropped in place while the other nine keep their positions.
  std::vector<std::optional<PooledConnection>> held;
  for (int i = 0; i < 10; ++i) {
    auto conn = pool->get();
    ASSERT_TRUE(conn.has_value()) << conn.error();
    held.emplace_back(std::move(*conn));
  }
  // Mark the connection about to be dropped (temporary tables belong to one connection).
  ASSERT_TRUE((*held[3])->exec("CREATE TEMP TABLE dropped_marker (x)").has_value());
  // The thread is declared after held, so its join at the end of the test comes before held is
  // destroyed. The 100 ms give the main thread time to start waiting, well inside its ten-second
  // limit.
  std::jthread dropper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    held[3].reset();
  });
  auto eleventh = pool->get();
  ASSERT_TRUE(eleventh.has_value()) << eleventh.error();
  // The marker table is visible on one connection alone, so this succeeds only if the dropped
  // connection itself was handed over.
  EXPECT_TRUE((*eleventh)->exec("SELECT * FROM temp.dropped_marker").has_value());
  EXPECT_EQ(pool->size(), 10u);
}

TEST(DbPoolTest, StopRequestEndsTheWait) {
  test::TempDir dir;
  // With a single connection and a 30 second limit, the second request has to wait, and the stop
  // request after 50 ms comes long before the limit.
  PoolSettings settings = pool_quick_settings(seconds(30));
  settings.max_size = 1;
  auto pool = DbPool::create((dir.path() / "p.db").string(), settings);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  auto only = pool->get();
  ASSERT_TRUE(only.has_value());
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(milliseconds(50));
    stop.request_stop();
  });
  // A stopped wait ends with the same text as an expired one, so the error does not tell a caller
  // which of the two happened.
  const auto waited = pool->get(stop.get_token());
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), "timed out waiting for connection");
}

TEST(DbPoolTest, ConnectionFailingTheCheckOutTestIsReplaced) {
  test::TempDir dir;
  auto pool = DbPool::create((dir.path() / "p.db").string());
  ASSERT_TRUE(pool.has_value()) << pool.error();
  {
    auto broken = pool->get();
    ASSERT_TRUE(broken.has_value());
    // Any statement is now too long for this connection, "SELECT 1;" included.
    sqlite3_limit((*broken)->native_handle(), SQLITE_LIMIT_SQL_LENGTH, 1);
    // Waits until the pool has opened a spare connection in the background, so the broken one is
    // returned beside a working idle one.
    ASSERT_TRUE(pool_eventually([&] { return pool->idle() == 1; }));
  }  // returned: now the most recently used, so handed out next
  common::log::Capture capture;
  std::vector<PooledConnection> held;
  // Both handles are kept, so the second request cannot be served with the first connection again,
  // and two working connections are needed.
  for (int i = 0; i < 2; ++i) {
    auto conn = pool->get();
    ASSERT_TRUE(conn.has_value()) << conn.error();
    EXPECT_TRUE((*conn)->exec("SELECT 1;").has_value());
    held.push_back(std::move(*conn));
  }
  EXPECT_TRUE(capture.contains(common::log::Level::Error, "check-out test"));
}

TEST(DbPoolTest, ConnectionKeepsThePoolAlive) {
  test::TempDir dir;
  // Declared outside the block so that it outlives the test's own handle to the pool.
  std::optional<PooledConnection> conn;
  {
    auto pool = DbPool::create((dir.path() / "p.db").string());
    ASSERT_TRUE(pool.has_value()) << pool.error();
    auto got = pool->get();
    ASSERT_TRUE(got.has_value());
    conn.emplace(std::move(*got));
  }
  EXPECT_TRUE((*conn)->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);").has_value());
  conn.reset();  // returns to a pool nobody else holds; everything is closed without fault
}

TEST(DbPoolTest, IdleConnectionsBeyondTheMinimumAreClosed) {
  test::TempDir dir;
  PoolSettings settings;
  settings.idle_timeout = milliseconds(50);
  settings.housekeeping_interval = milliseconds(20);
  auto pool = DbPool::create((dir.path() / "p.db").string(), settings);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  {
    std::vector<PooledConnection> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::move(*pool->get()));
  }
  // At least four, because the pool also opens spare connections by itself.
  EXPECT_GE(pool->idle(), 4u);
  // Housekeeping runs every 20 ms and closes what was idle for 50 ms, down to the default minimum
  // of one. Checking size as well as idle shows that closed connections are no longer counted.
  EXPECT_TRUE(pool_eventually([&] { return pool->size() == 1 && pool->idle() == 1; }))
      << "size " << pool->size() << " idle " << pool->idle();
}

TEST(DbPoolTest, ConnectionsPastTheirLifetimeAreReplaced) {
  test::TempDir dir;
  PoolSettings settings;
  settings.max_lifetime = milliseconds(100);
  settings.housekeeping_interval = milliseconds(20);
  auto pool = DbPool::create((dir.path() / "p.db").string(), settings);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  {
    auto conn = pool->get();
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE((*conn)->exec("CREATE TEMP TABLE old_marker (x)").has_value());
    // 150 ms exceed the 100 ms lifetime while the connection is still in use, so its age is what
    // counts when it is returned.
    std::this_thread::sleep_for(milliseconds(150));
  }  // returned past its lifetime: closed, not kept
  EXPECT_TRUE(pool_eventually([&] { return pool->idle() >= 1; }));
  auto fresh = pool->get();
  ASSERT_TRUE(fresh.has_value());
  // A missing marker table proves that this is a different connection from the one used above.
  EXPECT_EQ((*fresh)->exec("SELECT * FROM temp.old_marker").error(), "no such table: temp.old_marker");
}

TEST(OpenDatabaseTest, CreatesMissingDirectoriesAndTheFile) {
  test::TempDir dir;
  const auto path = dir.path() / "a" / "b" / "vexo.db";
  auto pool = open_database(path.string());
  ASSERT_TRUE(pool.has_value()) << pool.error().message();
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  auto conn = get_conn(*pool);
  ASSERT_TRUE(conn.has_value());
  // The query works only if open_database has also set up the migrations table, not just an empty
  // file.
  EXPECT_TRUE((*conn)->exec("SELECT * FROM _vexo_migrations").has_value());
}

TEST(OpenDatabaseTest, FailuresCarryTheirExactTexts) {
  test::TempDir dir;
  dir.write("plain-file", "x");
  std::filesystem::create_directory(dir.path() / "a-directory");
  // A directory in place of the file makes SQLite fail until the pool's time-out, so the message
  // names the time-out and then SQLite's reason. A plain file used as a parent directory fails
  // earlier, and its text comes from the platform, which is why it is built from ENOTDIR.
  const struct {
    std::filesystem::path path;
    std::string expected;
  } cases[] = {
      {dir.path() / "a-directory",
       "database error: failed to create pool: timed out waiting for connection: unable to open database file"},
      {dir.path() / "plain-file" / "vexo.db", "database error: failed to create database directory: " +
                                                  std::error_code(ENOTDIR, std::generic_category()).message()},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto pool = open_database(c.path.string(), pool_quick_settings(milliseconds(300)));
    ASSERT_FALSE(pool.has_value()) << c.path;
    EXPECT_EQ(pool.error().message(), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(5)) << "the shortened time-out holds";
  }
}

}  // namespace
}  // namespace vexo::db
