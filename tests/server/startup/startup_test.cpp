// The start-up routine against real data directories and a real listener on an ephemeral port.
#include "server/startup/startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "agent/orchestration/role_worker.hpp"
#include "common/log.hpp"
#include "config/defaults.hpp"
#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "db/queries/roles.hpp"
#include "db/queries/run.hpp"
#include "db/queries/settings.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "server/http/spa.hpp"
#include "support/temp_dir.hpp"

namespace vexo::server {
namespace {

namespace fs = std::filesystem;
using common::log::Capture;
using common::log::Level;

// The embedded default configuration with two values replaced. Port 0 lets the system pick a free
// port, so tests need no agreed number; the fixed access secret can be recognised again in the
// handler state.
config::Config startup_config(std::uint16_t port) {
  auto cfg = config::Config::from_yaml(config::embedded_config_text());
  EXPECT_TRUE(cfg.has_value());
  cfg->port = port;
  cfg->auth.access_secret = "startup-test-secret";
  return *cfg;
}

// A default stop token has no source behind it and can never be triggered. A test that leaves it
// out therefore counts on run() returning by itself, as it does when start-up fails.
RunOptions startup_options(bool quiet, std::stop_token stop = {}) {
  RunOptions options;
  options.quiet = quiet;
  options.stop = std::move(stop);
  return options;
}

// server::run on its own thread; the port is known once the listener is bound.
class RunningServer {
 public:
  // Blocks until the server thread reports its port, for at most 60 seconds. port() stays 0 when
  // start-up failed or the wait ran out, so tests assert a non-zero port before they touch state()
  // or send a request.
  explicit RunningServer(config::Config cfg) {
    // Shared, because the server thread and the callback both fulfil it and may outlive this
    // constructor when the wait times out.
    auto listening = std::make_shared<std::promise<std::uint16_t>>();
    auto port = listening->get_future();
    thread_ = std::jthread([this, cfg = std::move(cfg), listening]() mutable {
      RunOptions options;
      options.quiet = true;
      options.stop = stop_.get_token();
      // The state is stored before the promise is fulfilled. The constructor returns after reading
      // the future, so the test thread sees state_ complete without a lock.
      options.on_listening = [this, listening](std::uint16_t bound, std::shared_ptr<const AppState> state) {
        state_ = std::move(state);
        listening->set_value(bound);
      };
      result_ = run(std::move(cfg), std::move(options));
      // A start-up that fails before the listener is bound never calls on_listening. The 0
      // releases the waiting constructor at once instead of after the full 60 seconds.
      if (!result_) listening->set_value(0);
    });
    if (port.wait_for(std::chrono::seconds(60)) == std::future_status::ready) port_ = port.get();
  }
  // The stop has to be asked for here. The destructor of a jthread requests a stop on its own
  // source, but run() was given the token of stop_, so the join alone would wait for a server
  // nobody told to end.
  ~RunningServer() { stop(); }

  std::uint16_t port() const { return port_; }
  // The handler state, once listening (keep it only while the server runs).
  const AppState& state() const { return *state_; }
  // May be called more than once: the second call, usually from the destructor, finds nothing to
  // join and returns the same result. result_ is written by the server thread, so it is read only
  // after the join.
  const std::expected<void, common::AppError>& stop() {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
    return result_;
  }

  net::HttpResponse request(const std::string& method, const std::string& path,
                            std::vector<net::HttpHeader> headers = {}) const {
    net::HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
    request.headers = std::move(headers);
    request.headers.push_back({"Host", "localhost:" + std::to_string(port_)});
    request.total_timeout = std::chrono::seconds(10);
    auto response = net::fetch(request);
    EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().message);
    return response ? *response : net::HttpResponse{};
  }

 private:
  std::stop_source stop_;
  std::uint16_t port_ = 0;
  std::shared_ptr<const AppState> state_;
  std::expected<void, common::AppError> result_;
  // Declared last so that it is destroyed, and thereby joined, before the stop source, state and
  // result its body uses.
  std::jthread thread_;
};

// Reads the first column of the first row through a pool of its own, separate from the server's. A
// database that does not open, a failed query, no row and a NULL value all come back as nullopt,
// so callers assert a value first.
std::optional<std::string> startup_query_text(const fs::path& database, std::string_view sql) {
  auto pool = db::open_database(database.string());
  if (!pool) return std::nullopt;
  // Three layers are peeled off here: whether the query worked, whether there was a row, and
  // whether its column held text.
  auto value =
      db::queries::query_optional(*pool, sql, [](const db::Statement& s) { return s.column_optional_text(0); });
  return value && *value ? **value : std::nullopt;
}

TEST(StartupTest, FreshDataDirectoryGetsItsLayoutIdentityDatabaseAndSeededModels) {
  test::TempDataDir dir;
  // Created before the server, so that it also receives the lines logged during start-up.
  Capture capture;
  {
    RunningServer server(startup_config(0));
    ASSERT_NE(server.port(), 0);
    const auto health = server.request("GET", "/health");
    EXPECT_EQ(health.head.status, 200);
    EXPECT_EQ(health.body, R"({"status":"ok","version":"0.2.1"})");
    EXPECT_EQ(health.head.header("content-type").value_or(""), "application/json");
    // Checks that a requested stop counts as success. The server has ended by the time the files
    // and the database are inspected below.
    ASSERT_TRUE(server.stop().has_value());
  }

  const auto bot_id = config::defaults::read_bot_id();
  ASSERT_TRUE(bot_id.has_value());
  EXPECT_EQ(bot_id->size(), 36u);
  for (const char* sub : {"data/vexo.db", ".setup-complete", "bundled/skills", "vexo/skills", "vexo/roles",
                          "user/skills", "user/tools", "user/workflows"}) {
    EXPECT_TRUE(fs::exists(dir.path() / sub)) << sub;
  }
  const fs::path database = dir.path() / "data" / "vexo.db";
  {
    auto pool = db::open_database(database.string());
    ASSERT_TRUE(pool.has_value());
    // The identity is kept twice, in its file and as a plugin setting in the database, and both
    // must agree. A failed query turns into nullopt here and so differs from the file's value.
    EXPECT_EQ(db::queries::get_plugin_setting(*pool, "corvanet", "bot_id").value_or(std::nullopt), bot_id);
  }
  // The count is cast to text because the helper reads its column as text.
  const auto seeded = startup_query_text(database,
                                         "SELECT CAST(COUNT(*) AS TEXT) FROM provider_models "
                                         "WHERE seeded_version IS NOT NULL AND is_active = 1");
  ASSERT_TRUE(seeded.has_value());
  EXPECT_GT(std::stoi(*seeded), 0);
  EXPECT_TRUE(capture.contains(Level::Info, "generated new bot_id"));
  EXPECT_TRUE(capture.contains(Level::Info, "setup marked complete (DB ready + bot_id exists)"));
  EXPECT_TRUE(capture.contains(Level::Info, "loaded models catalog"));
}

// Examines the state that start-up hands to the request handlers through on_listening, without
// sending a request.
TEST(StartupTest, HandlerStateHoldsTheServicesBuiltSoFar) {
  test::TempDataDir dir;
  RunningServer server(startup_config(0));
  ASSERT_NE(server.port(), 0);
  const AppState& state = server.state();
  ASSERT_TRUE(state.runner && state.tools && state.hub && state.lanes && state.selector && state.concurrency);
  EXPECT_EQ(state.runner->services().providers->size(), 0u);  // no stored profile, no program switched on
  // The runner and the handlers must share the same objects. With separate copies, a tool, hook or
  // active role added on one side would be missing on the other.
  EXPECT_EQ(state.runner->services().tools, state.tools);
  EXPECT_EQ(state.runner->services().hooks, state.app_hooks);
  EXPECT_EQ(state.runner->services().roles, state.active_roles);
  EXPECT_EQ(state.service_context->config, state.config);
  EXPECT_EQ(state.config.auth.access_secret, "startup-test-secret");
  EXPECT_EQ(state.lanes->stats().size(), 8u);
  ASSERT_TRUE(state.models);
  EXPECT_FALSE(state.models->providers.empty());
  EXPECT_EQ(state.plan->get(), "free");
  EXPECT_TRUE(state.events.has_value());
  // Each condition is worded so that true means empty, which lets one loop cover containers, sizes
  // and optionals alike.
  for (const bool empty : {state.active_roles->roles.empty(), state.browser_snapshots->entries.empty(),
                           state.pending_approvals->size() == 0, state.pending_questions->size() == 0,
                           !state.update_slot->update.has_value(), !state.chat_run->chat_id.has_value()}) {
    EXPECT_TRUE(empty);
  }
}

// With only a stored profile of one provider, the selector no longer routes to models of providers that are
// not loaded.
TEST(StartupTest, TheModelSelectorKnowsWhichProvidersWereLoaded) {
  test::TempDataDir dir;
  {
    // This is the file the server will open, since the configuration keeps the default location.
    // The profile must be stored before the server starts, because the providers are loaded during
    // start-up. The block drops this pool before then.
    auto pool = db::open_database((dir.path() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool.has_value());
    ASSERT_TRUE(db::queries::create_auth_profile(*pool, "p1", "mine", "deepseek", "sk-test", "deepseek-chat",
                                                 std::nullopt, 10, std::nullopt, std::nullopt));
  }
  RunningServer server(startup_config(0));
  ASSERT_NE(server.port(), 0);
  const AppState& state = server.state();
  // The test above finds no provider on an empty data directory, so the one counted here comes
  // from the stored profile.
  ASSERT_EQ(state.runner->services().providers->size(), 1u);
  EXPECT_TRUE(state.selector->is_available("deepseek/deepseek-chat"));
  EXPECT_FALSE(state.selector->is_available("anthropic/claude-sonnet-4-5-20250929"));
}

// Every enabled stored role has its worker and its registry record once the server listens.
TEST(StartupTest, EnabledRolesGetTheirWorkers) {
  test::TempDataDir dir;
  {
    auto pool = db::open_database((dir.path() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool.has_value());
    // Both roles get the same event binding, so the enabled flag switched off below is the only
    // thing that can explain a different treatment.
    for (const char* id : {"on", "off"}) {
      ASSERT_TRUE(db::queries::create_role(*pool, id, std::nullopt, id, "", "", "", std::nullopt, std::nullopt));
      ASSERT_TRUE(db::queries::execute(*pool,
                                       "INSERT INTO role_workflows (role_id, binding_name, trigger_type, "
                                       "trigger_config) VALUES (?1, 'leads', 'event', 'crm.lead')",
                                       std::string(id)));
    }
    ASSERT_TRUE(db::queries::set_role_enabled(*pool, false, "off"));
  }
  Capture capture;
  RunningServer server(startup_config(0));
  ASSERT_NE(server.port(), 0);
  const AppState& state = server.state();
  ASSERT_TRUE(state.role_workers);
  EXPECT_EQ(state.role_workers->size(), 1u);
  // Subscriptions follow the workers: the binding of "off" is stored in the table just like the
  // other, but must not listen for events.
  const auto subscriptions = state.event_subscriptions->all();
  ASSERT_EQ(subscriptions.size(), 1u);
  EXPECT_EQ(subscriptions[0].role, "on");
  EXPECT_EQ(subscriptions[0].source, "crm.lead");
  EXPECT_TRUE(capture.contains(Level::Info, "started role workers for enabled roles"));
  // The enabled role is active again, also with the empty configuration a role installed by code stores.
  ASSERT_TRUE(state.active_roles->find("on"));
  EXPECT_FALSE(state.active_roles->find("on")->role_config);
  EXPECT_FALSE(state.active_roles->find("off"));
  EXPECT_TRUE(capture.contains(Level::Info, "restored active roles from DB"));
}

// Both servers use one data directory, one after the other. The first is stopped and joined at the
// end of its one-line block, so the second finds everything it left on disk.
TEST(StartupTest, SecondStartKeepsTheIdentityAndLogsNeitherFirstRunLine) {
  test::TempDataDir dir;
  { RunningServer first(startup_config(0)); }
  const auto bot_id = config::defaults::read_bot_id();
  ASSERT_TRUE(bot_id.has_value());

  // Started only now, as the first server rightly logged the lines that must be absent below.
  Capture capture;
  {
    RunningServer second(startup_config(0));
    ASSERT_NE(second.port(), 0);
  }
  // The first start left an identity in the file as well as in the database. Neither making a new
  // one nor taking over the stored one is due, hence the checks on both log lines.
  EXPECT_EQ(config::defaults::read_bot_id(), bot_id);
  EXPECT_FALSE(capture.contains(Level::Info, "generated new bot_id"));
  EXPECT_FALSE(capture.contains(Level::Info, "migrated bot_id from database"));
  EXPECT_FALSE(capture.contains(Level::Info, "setup marked complete"));
}

// Shows the order of start-up: the port is tested before the banner is printed and before a file
// is made, so a second instance leaves the data directory as it was.
TEST(StartupTest, PortHeldByAnotherListenerFailsBeforeTheDatabaseAndWithoutBanner) {
  test::TempDataDir dir;
  // The holder stays alive until the end of the test and keeps its port taken while run() tries
  // the same one.
  auto holder = net::HttpServer::start({}, [](const net::ServerRequest&) { return net::ServerResponse{}; });
  ASSERT_TRUE(holder.has_value());
  const std::uint16_t port = (*holder)->port();

  testing::internal::CaptureStdout();
  // Called on the test's own thread and without a stop token, because it has to return with an
  // error. It is not quiet, so that the empty output proves something.
  auto result = run(startup_config(port), startup_options(false));
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "port " + std::to_string(port) + " is already in use - only one Vexo instance allowed per computer");
  EXPECT_EQ(out, "");
  // Neither the database nor the identity file exists, so the failure came before both steps.
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "vexo.db"));
  EXPECT_FALSE(fs::exists(dir.path() / "bot_id"));
}

// A host name that cannot be resolved ends in the same message as an occupied port. The top-level
// domain "invalid" is reserved and never resolves, and the port number matters only for the text.
TEST(StartupTest, UnresolvableHostIsReportedAsThePortInUse) {
  test::TempDataDir dir;
  auto cfg = startup_config(27895);
  cfg.host = "no-such-host.invalid";
  auto result = run(cfg, startup_options(true));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "port 27895 is already in use - only one Vexo instance allowed per computer");
}

TEST(StartupTest, DatabaseThatCannotBeOpenedEndsStartUpWithItsError) {
  test::TempDataDir dir;
  // A file where the database directory should be.
  std::ofstream(dir.path() / "blocker") << "x";
  // A path that runs through a regular file cannot be opened or created, so the database step
  // fails whatever the user's rights are.
  auto cfg = startup_config(0);
  cfg.database.sqlite_path = (dir.path() / "blocker" / "vexo.db").string();
  auto result = run(cfg, startup_options(true));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), common::AppError::Kind::Database);
  // The identity is written after the database is open, so this failure leaves none behind.
  EXPECT_FALSE(fs::exists(dir.path() / "bot_id"));
}

TEST(StartupTest, IdentityThatCannotBeWrittenEndsStartUpWithTheWriteError) {
  test::TempDataDir dir;
  fs::create_directories(dir.path() / "bot_id");  // a directory where the identity file belongs
  auto result = run(startup_config(0), startup_options(true));
  ASSERT_FALSE(result.has_value());
  // The expected error comes from making the same write against the same blocked path, so the test
  // need not spell out the system's wording.
  EXPECT_EQ(result.error(), config::defaults::write_bot_id("x").error());
  EXPECT_TRUE(fs::exists(dir.path() / "data" / "vexo.db"));  // the database was opened before
  // The marker needs both a database and an identity. Without the identity it stays away, and the
  // next start does not take setup for finished.
  EXPECT_FALSE(fs::exists(dir.path() / ".setup-complete"));
}

TEST(StartupTest, BannerIsPrintedAfterThePortCheckWhenNotQuiet) {
  test::TempDataDir dir;
  testing::internal::CaptureStdout();
  {
    auto cfg = startup_config(0);
    std::stop_source stop;
    stop.request_stop();  // serve nothing: start up, bind, and return at once
    auto result = run(cfg, startup_options(false, stop.get_token()));
    EXPECT_TRUE(result.has_value());
  }
  // The banner shows the configured port, not the bound one: it is printed before the listener
  // exists, so port 0 appears as 0.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Starting server on http://localhost:0\n");
}

// One request and what its answer must look like. An empty body string is a check as well,
// demanding an answer without content, whereas nullptr skips the comparison.
struct PipelineCase {
  const char* method;
  const char* path;
  int status;
  const char* body;  // nullptr: not checked
  bool no_cache;     // the API's cache headers are present
};

// Sends requests without credentials through the whole chain. Login has no handler but needs no
// session, so it reaches the 501, while chats and user/me are stopped with 401 first. The wrong
// method on a known path gives 405, not the web UI.
TEST(StartupTest, RequestsPassTheGateAndUnbuiltRoutesAnswerNotImplemented) {
  test::TempDataDir dir;
  RunningServer server(startup_config(0));
  ASSERT_NE(server.port(), 0);
  const PipelineCase cases[] = {
      {"GET", "/server.json", 200, nullptr, false},
      {"HEAD", "/health", 200, "", false},
      {"POST", "/health", 405, "", false},
      {"POST", "/api/v1/auth/login", 501, R"({"error":"not implemented"})", true},
      {"GET", "/api/v1/chats", 401, nullptr, true},
      {"GET", "/api/v1/user/me", 401, nullptr, true},
      {"POST", "/agent/mcp", 501, R"({"error":"not implemented"})", false},
      {"GET", "/ws", 501, R"({"error":"not implemented"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto response = server.request(c.method, c.path);
    EXPECT_EQ(response.head.status, c.status);
    if (c.body) {
      EXPECT_EQ(response.body, c.body);
    }
    // Checked for every row, so refusals and error answers must carry the header as well as the
    // successful ones.
    EXPECT_EQ(response.head.header("x-frame-options").value_or(""), "DENY");
    // Among these rows only the paths below /api/v1 have the header, whatever their status;
    // /agent/mcp and /ws do not count as API here.
    EXPECT_EQ(response.head.header("cache-control").has_value(), c.no_cache);
  }
}

// Asks the server and serve_spa for the same path and compares the two answers, so the test holds
// whatever page is built in. Unknown paths below /api/v1 are treated like any other unknown path.
TEST(StartupTest, PathsMatchingNoRouteGetTheWebUi) {
  test::TempDataDir dir;
  RunningServer server(startup_config(0));
  ASSERT_NE(server.port(), 0);
  // Must equal the Host header that request() sends, port included, because the page's policy is
  // built from it.
  const std::string host = "localhost:" + std::to_string(server.port());
  for (const char* path : {"/", "/settings", "/chat/deep/link?x=1", "/api/v1/does-not-exist", "/api/v1"}) {
    const auto expected = spa::serve_spa(path, host);
    // Asks for no compression, so that the bytes are the ones serve_spa returned.
    const auto response = server.request("GET", path, {{"Accept-Encoding", "identity"}});
    EXPECT_EQ(response.head.status, expected.status) << path;
    EXPECT_EQ(response.body, expected.body) << path;
    EXPECT_EQ(response.head.header("x-frame-options").value_or(""), "DENY") << path;
    EXPECT_FALSE(response.head.header("cache-control").value_or("").starts_with("no-store")) << path;
    // The shell's policy names the Host the page was asked for, so its socket may connect there.
    if (expected.status != 200) continue;
    const std::string policy(response.head.header("content-security-policy").value_or(""));
    // The two fallbacks differ on purpose: a header missing on both sides compares "" with "?" and
    // fails instead of passing unnoticed.
    EXPECT_EQ(policy, middleware::find_header(expected.headers, "Content-Security-Policy").value_or("?")) << path;
    EXPECT_NE(policy.find("connect-src 'self' ws://" + host + ";"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
  }
  // The API keeps its own, stricter policy.
  const auto api = server.request("GET", "/api/v1/setup/status");
  EXPECT_EQ(api.head.header("content-security-policy").value_or(""), "default-src 'none'; frame-ancestors 'none'");
}

TEST(StartupTest, LargeAnswersAreCompressedWhenTheClientAcceptsIt) {
  test::TempDataDir dir;
  RunningServer server(startup_config(0));
  ASSERT_NE(server.port(), 0);
  // The client decodes what it receives, so equal bodies show the encoding was sound.
  const auto plain = server.request("GET", "/server.json", {{"Accept-Encoding", "identity"}});
  const auto packed = server.request("GET", "/server.json", {{"Accept-Encoding", "gzip"}});
  EXPECT_FALSE(plain.head.header("content-encoding").has_value());
  EXPECT_EQ(packed.head.header("content-encoding").value_or(""), "gzip");
  EXPECT_EQ(packed.body, plain.body);
  // Even this short body is compressed, so a lower size limit, if there is one, must not exceed 33
  // bytes.
  const auto small = server.request("GET", "/health", {{"Accept-Encoding", "gzip"}});  // 33 bytes
  EXPECT_EQ(small.head.header("content-encoding").value_or(""), "gzip");
  const auto socket = server.request("GET", "/ws", {{"Accept-Encoding", "gzip"}});
  EXPECT_FALSE(socket.head.header("content-encoding").has_value());
}

// The connection goes to the local address, yet the name in the Host header decides. The request
// is built by hand because request() adds a localhost Host of its own.
TEST(StartupTest, RequestNamingAnotherHostIsRefused) {
  test::TempDataDir dir;
  RunningServer server(startup_config(0));
  ASSERT_NE(server.port(), 0);
  net::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/health";
  request.headers.push_back({"Host", "evil.example:" + std::to_string(server.port())});
  auto response = net::fetch(request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->head.status, 403);
}

// The three local spellings are matched exactly: "LOCALHOST" in capitals gets the warning although
// it names the same machine. The text repeats the host as it was written, followed by the port.
TEST(StartupTest, NonLocalAddressesGetTheWarning) {
  struct Case {
    const char* host;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"127.0.0.1", std::nullopt},
      {"localhost", std::nullopt},
      {"::1", std::nullopt},
      {"0.0.0.0", "WARNING: Server binding to 0.0.0.0:27895 — Vexo is designed for localhost-only access"},
      {"LOCALHOST", "WARNING: Server binding to LOCALHOST:27895 — Vexo is designed for localhost-only access"},
  };
  for (const auto& c : cases) EXPECT_EQ(non_local_warning(c.host, 27895), c.warning) << c.host;
}

}  // namespace
}  // namespace vexo::server
