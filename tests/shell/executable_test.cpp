// The vexo executable as a process: headless serving until SIGTERM, a second instance, the relay marker.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "auth/jwt.hpp"
#include "net/http_client.hpp"
#include "net/ws_client.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "shell/server_thread.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace vexo::shell {
namespace {

namespace proc = platform::process;

// Builds the command shared by these tests: the child gets a copy of this process's environment,
// with the desktop session taken out and the data folder, port and headless mode set.
proc::Command executable_command(const std::filesystem::path& data_dir, std::uint16_t port,
                                 std::vector<std::string> args = {}) {
  proc::Command command;
  command.program = VEXO_EXECUTABLE;
  command.args = std::move(args);
  command.cwd = data_dir;  // no .env above a temporary directory
  std::vector<std::string> env;
  for (auto& entry : platform::env::snapshot()) {
    // Without the display variables the child is not pointed at the tester's desktop. The
    // inherited XDG_CONFIG_HOME is dropped because a replacement is added below, and two entries
    // of one name would leave it unclear which one counts.
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("XDG_CONFIG_HOME=")) {
      continue;
    }
    env.push_back(std::move(entry));
  }
  env.push_back("VEXO_DATA_DIR=" + data_dir.string());
  // Start-up registers the browser host under the configuration folder: never the user's.
  env.push_back("XDG_CONFIG_HOME=" + (data_dir / "xdg-config").string());
  env.push_back("VEXO_PORT=" + std::to_string(port));
  env.push_back("VEXO_HEADLESS=1");
  command.env = std::move(env);
  return command;
}

// A headless server started on a free port of its own, ready to answer, and stopped with SIGTERM at the end.
struct ServingExecutable {
  // Declared before the process so that the folder is removed only after the process handle has
  // been destroyed.
  test::TempDir dir;
  std::uint16_t port = test::free_port();
  // Empty until start() has spawned the server; stop_cleanly() dereferences it and so needs a
  // successful start.
  std::optional<proc::Process> process;

  // Starts the process (with extra environment entries such as "NAME=value") and waits until it accepts
  // connections; false when either fails.
  bool start(const std::vector<std::string>& extra_env = {}) {
    // A port of 0 means that no free one was found.
    if (port == 0) return false;
    auto command = executable_command(dir.path(), port);
    // executable_command has always filled env, so it can be dereferenced here.
    command.env->insert(command.env->end(), extra_env.begin(), extra_env.end());
    // Nobody reads the output of this process, and a pipe left unread could fill up and block it.
    command.stdout_mode = proc::Stdio::Null;
    command.stderr_mode = proc::Stdio::Null;
    auto spawned = proc::Process::spawn(std::move(command));
    if (!spawned) return false;
    process.emplace(std::move(*spawned));
    // Up to 240 attempts with pauses of 250 ms allow about 60 seconds for the first start, which
    // also has to set up the data folder.
    return wait_for_server(ReadinessWait{.port = port, .attempts = 240, .pause = std::chrono::milliseconds(250)});
  }

  // An access token for "user-1", signed with the secret the server wrote to settings.json.
  std::string token() const {
    // The file is written during the server's start-up, so call this only after start() has
    // returned true.
    const auto settings = nlohmann::json::parse(dir.read("settings.json"));
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The claims are in the order email, expiry, issue time and user id; the token is valid for
    // 600 seconds. A signing failure gives an empty string, which the callers check for.
    return auth::sign_token({"ann@example.com", now + 600, now, "user-1"}, settings["accessSecret"].get<std::string>())
        .value_or("");
  }

  // Sends SIGTERM and expects a clean exit.
  void stop_cleanly() {
    process->signal_group(SIGTERM);
    auto ended = process->wait(std::chrono::seconds(30));
    // A failed assertion here leaves this helper only, not the test that called it.
    ASSERT_TRUE(ended.has_value());
    // Zero shows that the server handled the signal and shut down by itself; a process ended by
    // the default action of SIGTERM has no such exit code.
    EXPECT_EQ(ended->code, 0);
  }
};

TEST(ExecutableTest, ServesHeadlessUntilTerminatedAndRefusesASecondInstance) {
  // Both instances share this folder and the port below, as two starts by the same user would.
  test::TempDir dir;
  const std::uint16_t port = test::free_port();
  ASSERT_NE(port, 0);

  auto first = proc::Process::spawn([&] {
    auto command = executable_command(dir.path(), port);
    command.stdout_mode = proc::Stdio::Null;
    command.stderr_mode = proc::Stdio::Null;
    return command;
  }());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // The first instance must own the port before the second starts; otherwise either of them could
  // win it.
  ASSERT_TRUE(wait_for_server(ReadinessWait{.port = port, .attempts = 240, .pause = std::chrono::milliseconds(250)}));

  net::HttpRequest health;
  health.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  health.headers.push_back({"Host", "127.0.0.1:" + std::to_string(port)});
  auto answer = net::fetch(health);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->head.status, 200);
  // The body is compared as a whole, so a change of the program's version has to be made here as
  // well.
  EXPECT_EQ(answer->body, R"({"status":"ok","version":"0.2.1"})");
  // A first start in an empty folder has to create all of these.
  for (const char* file : {"settings.json", "bot_id", "data/vexo.db", ".setup-complete", "user/skills"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() / file)) << file;
  }

  // The output modes stay at their defaults here, because the error text is read below.
  auto second = proc::Process::spawn(executable_command(dir.path(), port));
  ASSERT_TRUE(second.has_value());
  auto second_output = second->read_until_exit(proc::CollectLimits{.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(second_output.has_value());
  // A process that ended without an exit code counts as 0 here and fails the check: the refusal
  // has to be a regular exit with an error code.
  EXPECT_NE(second_output->status.code.value_or(0), 0);
  EXPECT_NE(second_output->err.find("Server error: port " + std::to_string(port) +
                                    " is already in use - only one Vexo instance allowed per computer"),
            std::string::npos)
      << second_output->err;

  // The first instance is stopped only now, so its exit code also shows that the refused start did
  // not bring it down.
  first->signal_group(SIGTERM);
  auto ended = first->wait(std::chrono::seconds(30));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
}

// A signed-in client reaches the chat routes through the whole pipeline; without a token it is refused.
TEST(ExecutableTest, ServesTheChatRoutesToASignedInClient) {
  ServingExecutable server;
  ASSERT_TRUE(server.start());
  const std::string token = server.token();
  ASSERT_FALSE(token.empty());
  const std::uint16_t port = server.port;
  // Returns the transport result, so each caller checks first that an answer came at all and then
  // its status. The Authorization header is added only for a signed-in call.
  const auto call = [&](std::string method, std::string path, std::string body, bool signed_in) {
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1" + path;
    request.headers.push_back({"Host", "127.0.0.1:" + std::to_string(port)});
    request.headers.push_back({"Content-Type", "application/json"});
    if (signed_in) request.headers.push_back({"Authorization", "Bearer " + token});
    request.body = std::move(body);
    return net::fetch(request);
  };

  const auto refused = call("GET", "/chats", "", false);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->head.status, 401);

  const auto created = call("POST", "/chats", R"({"title":"Plans"})", true);
  ASSERT_TRUE(created.has_value());
  ASSERT_EQ(created->head.status, 200) << created->body;
  // Parsed only after the status was asserted, since an error body need not hold an id.
  const auto id = nlohmann::json::parse(created->body)["id"].get<std::string>();

  const auto listed = call("GET", "/chats", "", true);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->head.status, 200) << listed->body;
  const auto chats = nlohmann::json::parse(listed->body)["chats"];
  // The data folder is new, so the chat created above must be the only one.
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0]["id"], id);
  EXPECT_EQ(chats[0]["title"], "Plans");

  const auto missing = call("GET", "/chats/no-such-chat", "", true);
  ASSERT_TRUE(missing.has_value());
  // With a valid token an unknown chat gives 404, which tells it apart from the 401 of the call
  // without one.
  EXPECT_EQ(missing->head.status, 404);

  server.stop_cleanly();
}

// The web UI's socket is served: welcome, then the handshake with a token under the settings' secret.
TEST(ExecutableTest, ServesTheUiSocketToASignedInClient) {
  ServingExecutable server;
  ASSERT_TRUE(server.start());
  const std::string token = server.token();
  ASSERT_FALSE(token.empty());
  const std::uint16_t port = server.port;
  auto socket = net::ws_connect("ws://127.0.0.1:" + std::to_string(port) + "/ws");
  ASSERT_TRUE(socket.has_value()) << socket.error().message;
  // The server speaks first. This frame has to be taken off the socket before the next receive can
  // return the answer to the handshake.
  auto welcome = (*socket)->receive({}, std::chrono::seconds(20));
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ(nlohmann::json::parse(welcome->data)["type"], "connected");
  ASSERT_TRUE((*socket)->send_text(nlohmann::json({{"type", "auth"}, {"data", {{"token", token}}}}).dump()));
  auto answer = (*socket)->receive({}, std::chrono::seconds(20));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // The raw text is compared, so an added field would fail the test too.
  EXPECT_EQ(answer->data, R"({"type":"auth_ok"})");
  (*socket)->close();

  server.stop_cleanly();
}

// The web UI's development servers are admitted as browser origins only when a developer turns them on.
TEST(ExecutableTest, DevelopmentOriginsAreAdmittedOnlyWhenAskedFor) {
  // The setting is passed in the environment at spawn, so each value needs a server of its own.
  for (const bool asked : {false, true}) {
    ServingExecutable server;
    ASSERT_TRUE(server.start(asked ? std::vector<std::string>{"VEXO_DEV_ORIGINS=1"} : std::vector<std::string>{}));
    net::HttpRequest health;
    health.url = "http://127.0.0.1:" + std::to_string(server.port) + "/health";
    health.headers.push_back({"Host", "127.0.0.1:" + std::to_string(server.port)});
    // The same host on another port is a different origin to a browser, so this page would need
    // permission from the server.
    health.headers.push_back({"Origin", "http://localhost:5173"});
    const auto answer = net::fetch(health);
    ASSERT_TRUE(answer.has_value());
    const auto allowed = answer->head.header("access-control-allow-origin");
    // The request is answered in both rounds; only the presence of the header tells a browser
    // whether the page may read the answer.
    EXPECT_EQ(allowed.has_value(), asked) << "asked=" << asked;
    server.stop_cleanly();
  }
}

TEST(ExecutableTest, RelayMarkerRunsTheRelayInsteadOfTheServer) {
  test::TempDir dir;
  // Nothing listens on port 0: the relay reports its first failed attempt and would retry.
  auto relay = proc::Process::spawn(executable_command(dir.path(), 0, {"chrome-extension://abcdef/"}));
  ASSERT_TRUE(relay.has_value());
  std::string err;
  char buffer[1024];
  // A message can arrive in pieces, so the search covers all text collected so far. The loop also
  // ends on a read error or at end of file, so a relay that exits early fails the checks below
  // instead of hanging the test.
  while (err.find("retrying in 500ms\n") == std::string::npos) {
    auto n = relay->read_stderr(buffer);
    if (!n || *n == 0) break;
    err.append(buffer, *n);
  }
  // The relay would otherwise go on with its remaining attempts, up to ten.
  relay->kill();
  // The expected text stops at the bracket because the reason that follows is not fixed here.
  EXPECT_TRUE(
      err.starts_with("[vexo-relay] starting native messaging bridge\n[vexo-relay] WS connect attempt 1/10 "
                      "failed ("))
      << err;
  // A server start writes this file, as the first test checks, so its absence shows that the
  // argument led to the relay alone.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json")) << "no server start-up ran";
}

}  // namespace
}  // namespace vexo::shell
