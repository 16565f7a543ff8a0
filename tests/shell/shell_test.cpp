// The executable's start-up pieces: mode choice, .env, display detection, configuration and readiness wait.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "config/settings.hpp"
#include "net/http_server.hpp"
#include "platform/env.hpp"
#include "shell/desktop.hpp"
#include "shell/env_file.hpp"
#include "shell/modes.hpp"
#include "shell/server_thread.hpp"
#include "support/temp_dir.hpp"

namespace vexo::shell {
namespace {

using common::log::Capture;
using common::log::Level;

// The prefix may open any argument after the program name, not just the first. Case matters,
// nothing may precede it, and nothing needs to follow it.
TEST(ModesTest, OnlyTheExactMarkerPrefixSelectsTheRelay) {
  struct Case {
    std::vector<std::string> args;
    bool relay;
  };
  const Case cases[] = {
      {{"vexo"}, false},
      {{"vexo", "--version"}, false},
      {{"vexo", "--flag", "chrome-extension://abcdefghijklmnop/"}, true},
      {{"vexo", "chrome-extension://"}, true},
      {{"vexo", "Chrome-Extension://abc/"}, false},
      {{"vexo", "chrome-extension:/"}, false},  // the first 18 characters only
      {{"vexo", "x-chrome-extension://abc/"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_relay_mode(c.args), c.relay) << testing::PrintToString(c.args);
}

TEST(EnvFileTest, ParsesAssignmentsAndStopsAtTheFirstBadLine) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    Pairs expect;
  };
  const Case cases[] = {
      {"A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
      {"# comment\n\nexport C=3\n", {{"C", "3"}}},
      {"D='single #kept'\nE=\"line\\nbreak \\\"q\\\"\"\n", {{"D", "single #kept"}, {"E", "line\nbreak \"q\""}}},
      {"F=value # trailing comment\nG=\n", {{"F", "value"}, {"G", ""}}},
      {"H=1\nnot an assignment\nI=2\n", {{"H", "1"}}},
      {"J=\"unterminated\nK=2\n", {}},
      {"1BAD=1\nL=2\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_env_text(c.text), c.expect) << c.text;
}

TEST(EnvFileTest, NearestFileInAParentFillsOnlyUnsetVariables) {
  test::TempDir root;
  root.write(".env", "VEXO_ENVFILE_NEW=from-file\nVEXO_ENVFILE_SET=from-file\n");
  // Written only to create the directories a/b, which hold no .env of their own, so the search has
  // to climb two levels.
  root.write("a/b/placeholder", "");
  test::EnvGuard fresh("VEXO_ENVFILE_NEW", std::nullopt);
  test::EnvGuard set("VEXO_ENVFILE_SET", "from-environment");

  EXPECT_EQ(find_env_file(root.path() / "a" / "b"), root.path() / ".env");
  // The result counts the variables actually set: the file has two, but one already has a value
  // and keeps it.
  EXPECT_EQ(load_env_file(root.path() / "a" / "b"), 1u);
  EXPECT_EQ(platform::env::var("VEXO_ENVFILE_NEW").value_or(""), "from-file");
  EXPECT_EQ(platform::env::var("VEXO_ENVFILE_SET").value_or(""), "from-environment");
}

TEST(DesktopTest, HeadlessWithoutADisplayOrWhenAskedFor) {
  struct Case {
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    std::optional<std::string> headless;
    bool expect;
  };
  // An empty display variable counts as unset, and either of the two is enough for windows.
  // VEXO_HEADLESS=1 wins over a display, while 0 leaves the decision to the display.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, true},
      {"", "", std::nullopt, true},
      {":0", std::nullopt, std::nullopt, false},
      {std::nullopt, "wayland-0", std::nullopt, false},
      {":0", std::nullopt, "1", true},
      {":0", std::nullopt, "0", false},
  };
  for (const auto& c : cases) {
    test::EnvGuard display("DISPLAY", c.display);
    test::EnvGuard wayland("WAYLAND_DISPLAY", c.wayland);
    test::EnvGuard headless("VEXO_HEADLESS", c.headless);
    EXPECT_EQ(headless_requested(), c.expect)
        << c.display.value_or("-") << " " << c.wayland.value_or("-") << " " << c.headless.value_or("-");
  }
}

TEST(DesktopTest, RunConfigTakesTheTokenValuesOfSettingsAndAnOptionalPort) {
  test::TempDataDir dir;
  {
    test::EnvGuard port("VEXO_PORT", std::nullopt);
    auto cfg = load_run_config();
    ASSERT_TRUE(cfg.has_value()) << cfg.error();
    // A separate load after the configuration was built: the values agree only if both loads see
    // the same stored settings.
    auto settings = config::Settings::load();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(cfg->auth.access_secret, settings->access_secret);
    EXPECT_EQ(cfg->auth.access_expire, settings->access_expire);
    // The port used when VEXO_PORT is not set.
    EXPECT_EQ(cfg->port, 27895);
  }
  {
    test::EnvGuard port("VEXO_PORT", "31234");
    auto cfg = load_run_config();
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->port, 31234);
  }
  // Not a number, above 65535, trailing characters, and empty. A variable that is set but empty is
  // an error, whereas an unset one gives the default port.
  for (const char* bad : {"abc", "70000", "12x", ""}) {
    test::EnvGuard port("VEXO_PORT", bad);
    auto cfg = load_run_config();
    ASSERT_FALSE(cfg.has_value()) << bad;
    EXPECT_TRUE(cfg.error().starts_with("failed to load config: ")) << cfg.error();
  }
}

TEST(ReadinessTest, AnswersAtOnceWhenSomethingListens) {
  auto listener = net::HttpServer::start({}, [](const net::ServerRequest&) { return net::ServerResponse{}; });
  ASSERT_TRUE(listener.has_value());
  Capture capture;
  // A single attempt without a pause succeeds only if the very first probe finds the listener.
  EXPECT_TRUE(wait_for_server(ReadinessWait{.port = (*listener)->port(), .attempts = 1, .pause = {}}));
  EXPECT_TRUE(capture.contains(Level::Info, "Server is ready"));
}

TEST(ReadinessTest, GivesUpAfterTheAttemptsOrWhenStopped) {
  std::uint16_t closed = 0;
  {
    // Borrows a port that was free a moment ago; the listener is gone at the end of this block, so
    // connections to the port should be refused.
    auto listener = net::HttpServer::start({}, [](const net::ServerRequest&) { return net::ServerResponse{}; });
    ASSERT_TRUE(listener.has_value());
    closed = (*listener)->port();
  }
  {
    Capture capture;
    EXPECT_FALSE(wait_for_server(ReadinessWait{.port = closed, .attempts = 3, .pause = std::chrono::milliseconds(1)}));
    // The text is fixed: it says 15s although this wait made three attempts 1 ms apart.
    EXPECT_TRUE(capture.contains(Level::Warn, "Server did not become ready in 15s, launching window anyway"));
  }
  {
    Capture capture;
    std::stop_source stop;
    stop.request_stop();
    // Stop is requested before the call, so the wait gives up without the warning. A shutdown must
    // not announce a window that will not be launched.
    EXPECT_FALSE(wait_for_server(ReadinessWait{.port = closed}, stop.get_token()));
    EXPECT_TRUE(capture.records().empty());
  }
}

}  // namespace
}  // namespace vexo::shell
