// The server thread's record of a start-up that fails.
#include "shell/server_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common/log.hpp"
#include "net/http_server.hpp"
#include "support/temp_dir.hpp"

namespace vexo::shell {
namespace {

namespace fs = std::filesystem;
using common::log::Level;

TEST(ServerThreadTest, AFailedStartNamesTheDatabaseFileOnlyWhenTheDatabaseFailed) {
  // Something else listens here: a start on this port fails before the database.
  auto listener = net::HttpServer::start({}, [](const net::ServerRequest&) { return net::ServerResponse{}; });
  // The listener lives through both cases, which keeps its port taken.
  ASSERT_TRUE(listener.has_value());
  struct Case {
    const char* name;
    bool port_taken;
    bool database_is_a_directory;
    std::string error;
  };
  const Case cases[] = {
      {"database cannot be opened", false, true,
       "database error: failed to create pool: timed out waiting for connection: unable to open database file"},
      {"port taken", true, false,
       "port " + std::to_string((*listener)->port()) +
           " is already in use - only one Vexo instance allowed per computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDataDir data;
    auto cfg = config::Config::from_yaml(config::embedded_config_text());
    ASSERT_TRUE(cfg.has_value());
    // With port 0 the system picks a free port, so the database case cannot fail on the port
    // first.
    cfg->port = c.port_taken ? (*listener)->port() : 0;
    cfg->auth.access_secret = "server-thread-test-secret";
    const fs::path database = data.path() / "data" / "vexo.db";
    // Creates a directory under the database file's own name, which SQLite cannot open as a file.
    if (c.database_is_a_directory) fs::create_directories(database);
    cfg->database.sqlite_path = database.string();
    db::PoolSettings quick;
    quick.connection_timeout = std::chrono::milliseconds(300);  // the pool retries opening for this long

    // Starts before the server thread, so that its error record is captured.
    common::log::Capture logs;
    {
      ServerThread server(*cfg, /*quiet=*/true, quick);
      // Returns once the failed start has ended the thread's work; the error is read after that.
      // The closing brace then destroys the server before the records are examined.
      server.wait();
      ASSERT_TRUE(server.error().has_value());
      EXPECT_EQ(server.error()->message(), c.error);
    }
    std::optional<common::log::Record> failure;
    for (const auto& record : logs.records()) {
      if (record.level == Level::Error && record.message.starts_with("Server error: ")) failure = record;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, "Server error: " + c.error);
    EXPECT_EQ(failure->target, "vexo");
    // Stays empty when the record has no "path" field, which the port case requires: a path there
    // would point the reader at a database that was never the problem.
    std::optional<std::string> path;
    for (const auto& field : failure->fields) {
      if (field.key == "path") path = field.value;
    }
    EXPECT_EQ(path, c.database_is_a_directory ? std::optional(database.string()) : std::nullopt);
  }
}

}  // namespace
}  // namespace vexo::shell
