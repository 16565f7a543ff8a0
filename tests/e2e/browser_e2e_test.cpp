// The browser road through the real executable: start-up registers the native-messaging host, the test
// starts "vexo chrome-extension://<id>/" with pipes and plays the extension on them, and a scripted chat's
// "web" calls travel to it and back. The relay finds the server through VEXO_PORT and the token in the data
// directory, as a relay started by the browser finds the desktop's.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace proc = platform::process;

// Passed to the relay as its only argument, the way a browser names the calling extension. It is
// also the first allowed origin in the manifest checked below.
constexpr const char* kExtensionOrigin = "chrome-extension://ajpgngononecljhfmogdcakionidmcfk/";

// Reads in binary mode so the bytes arrive unchanged. A file that can't be opened gives an empty
// string.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Frames a message as native messaging does: a 4-byte length in the machine's byte order, then the
// text. The 2 characters of "{}" become 6 bytes, starting with 02 00 00 00 on a little-endian
// machine.
std::string frame_of(const std::string& text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  std::string out(4, '\0');
  std::memcpy(out.data(), &length, 4);
  return out + text;
}

// "vexo chrome-extension://…/" with its three streams piped: the test is the browser extension.
class Relay {
 public:
  // Starts the relay. A failed spawn leaves process_ empty, so callers must check ok() before any
  // method that uses the process.
  Relay(const std::filesystem::path& data_dir, std::uint16_t port) {
    proc::Command command;
    command.program = VEXO_EXECUTABLE;
    command.args = {kExtensionOrigin};
    std::vector<std::string> env;
    for (auto& entry : platform::env::snapshot()) {
      // Drops inherited VEXO_ variables, so that the data directory and port set below are the
      // only such settings the relay sees.
      if (!entry.starts_with("VEXO_")) env.push_back(std::move(entry));
    }
    env.push_back("VEXO_DATA_DIR=" + data_dir.string());
    env.push_back("VEXO_PORT=" + std::to_string(port));
    command.env = std::move(env);
    command.stdin_mode = proc::Stdio::Pipe;
    auto spawned = proc::Process::spawn(command);
    // Uses EXPECT because a fatal ASSERT can't be used in a constructor.
    EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error().text);
    if (!spawned) return;
    process_.emplace(std::move(*spawned));
    // Drains stderr in the background, so the relay can't block on a full pipe while the test
    // waits on stdout. Started only after process_ is set, since the thread reads through it.
    errors_ = std::jthread([this] {
      char buffer[4096];
      while (true) {
        auto n = process_->read_stderr(buffer);
        if (!n || *n == 0) return;
        // Locked after the blocking read, so diagnostics() never waits for the relay to write
        // something.
        std::lock_guard lock(mutex_);
        stderr_.append(buffer, *n);
      }
    });
  }
  ~Relay() {
    // Killing the process ends its stderr, which lets the reader thread leave its loop; otherwise
    // the join that follows could wait forever.
    if (process_) process_->kill();
  }

  bool ok() const { return process_.has_value(); }
  void send(const Json& message) { ASSERT_TRUE(process_->write_stdin(frame_of(message.dump()))); }
  // The next frame the relay wrote for the extension.
  Json next() {
    std::uint32_t length = 0;
    std::string prefix = read_exact(4);
    // Too few bytes for a prefix means the relay closed its output, reported as null. A body cut
    // short fails to parse and gives a discarded value instead.
    if (prefix.size() != 4) return nullptr;
    std::memcpy(&length, prefix.data(), 4);
    return Json::parse(read_exact(length), nullptr, false);
  }
  void close_input() { process_->close_stdin(); }
  // Waits up to 60 seconds for the exit, then joins the reader so that diagnostics() holds
  // everything written. Empty when the wait fails or the status carries no code. Call it once, as
  // a second join would throw.
  std::optional<int> exit_code() {
    auto status = process_->wait(60s);
    errors_.join();
    return status ? status->code : std::nullopt;
  }
  std::string diagnostics() {
    std::lock_guard lock(mutex_);
    return stderr_;
  }
  bool wait_for_diagnostic(const std::string& text) {
    // 2400 rounds of 25 ms, so about 60 seconds at most.
    for (int i = 0; i < 2400; ++i) {
      if (diagnostics().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

 private:
  std::string read_exact(std::size_t size) {
    std::string out(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      // A pipe may deliver fewer bytes than asked for, so each read continues where the last one
      // ended. At the end of the stream or on an error, the part read so far is returned, and the
      // caller sees the short size.
      auto n = process_->read_stdout(std::span<char>(out.data() + done, size - done));
      if (!n || *n == 0) return out.substr(0, done);
      done += *n;
    }
    return out;
  }

  std::optional<proc::Process> process_;
  std::mutex mutex_;
  std::string stderr_;
  // Declared last so that it is destroyed first: the thread is joined while the process, mutex and
  // buffer it uses still exist.
  std::jthread errors_;
};

// The registered "web" tool called directly through the local MCP endpoint.
Json call_web(const RunningApp& app, const Json& arguments) {
  const std::string token = read_text(app.data_dir() / ".agent-mcp-token");
  const Json body{
      {"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", "web"}, {"arguments", arguments}}}};
  auto answer = app.request("POST", "/agent/mcp", {{"Authorization", "Bearer " + token}}, body.dump());
  if (!answer) return nullptr;
  // An answer without a "result" gives null, which status_becomes takes as "not yet" and asks
  // again.
  return Json::parse(answer->body, nullptr, false)["result"];
}

// Polls the "web" tool's status text, because connecting and disconnecting reach the server some
// time after the relay acts. 1200 pauses of 25 ms make about 30 seconds, plus the time of the
// calls.
bool status_becomes(const RunningApp& app, bool connected) {
  const std::string wanted = std::string("Browser extension connected: ") + (connected ? "true" : "false");
  for (int i = 0; i < 1200; ++i) {
    const Json result = call_web(app, {{"action", "status"}});
    if (result.is_object() && result.dump().find(wanted) != std::string::npos) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The registration runs in the background of start-up: true once the output reports the manifests written.
bool manifests_reported(const RunningApp& app, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (count_of(app.output(), "installed native messaging host manifest") < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(BrowserE2e, StartUpRegistersTheHostOnceForEveryBrowser) {
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  // One line for each of the four browser folders checked below. The files must not be read before
  // this, as they are written in the background.
  ASSERT_TRUE(manifests_reported(app, 4)) << app.output_tail();
  // The manifest holds the resolved absolute path, so the expected one is resolved the same way.
  const std::string host = std::filesystem::canonical(VEXO_EXECUTABLE).string();
  // Compared as exact text, so the key order, the two-space indent and the missing final line
  // break all count.
  const std::string expected =
      "{\n  \"allowed_origins\": [\n"
      "    \"chrome-extension://ajpgngononecljhfmogdcakionidmcfk/\",\n"
      "    \"chrome-extension://hdoknhnngkcfihijkfbhdhfoeaeepmhm/\"\n  ],\n"
      "  \"description\": \"Vexo Browser Automation Host\",\n"
      "  \"name\": \"dev.corvanet.vexo\",\n  \"path\": \"" +
      host +
      "\",\n"
      "  \"type\": \"stdio\"\n}";
  for (const std::string folder : {"google-chrome", "chromium", "BraveSoftware/Brave-Browser", "microsoft-edge"}) {
    EXPECT_EQ(read_text(app.data_dir() / "xdg-config" / folder / "NativeMessagingHosts" / "dev.corvanet.vexo.json"),
              expected)
        << folder;
  }
  const auto token = read_text(app.data_dir() / ".extension-token");
  EXPECT_EQ(token.size(), 64u);
  // Masked to the permission bits; only the owner may read or write the token.
  EXPECT_EQ(std::filesystem::status(app.data_dir() / ".extension-token").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ASSERT_TRUE(app.restart()) << app.output_tail();
  // Ending the process waits for its registration check, so the output holds all the second start did.
  app.terminate();
  // The output covers both runs, so a total still at 4 means that the second start wrote no
  // manifest.
  EXPECT_EQ(count_of(app.output(), "installed native messaging host manifest"), 4u)
      << "the second start found the registration current";
  EXPECT_EQ(read_text(app.data_dir() / ".extension-token"), token) << "the token is made once";
}

TEST(BrowserE2e, ChatDrivesTheBrowserThroughTheRelay) {
  CompletionScript script;
  script.prompt_marker = "marker-web";
  script.answer_deltas = {"Done."};
  // The first two calls travel to the extension, where the test answers them. The third targets a
  // loopback address and must be refused by the server itself, so no frame for it is expected.
  script.tool_calls = {{"call_nav", "web", {{"action", "navigate"}, {"url", "https://example.test/"}}},
                       {"call_shot", "web", {{"action", "screenshot"}}},
                       {"call_fetch", "web", {{"action", "fetch"}, {"url", "http://127.0.0.1:9/"}}}};
  FakeCompletions model(script);
  RunningApp app(ProviderProfile{
      .provider = "deepseek", .api_key = "sk-e2e-web", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  EXPECT_TRUE(status_becomes(app, false));

  // A relay that cannot present the token is refused and registers nothing.
  {
    // A fresh directory holds no token file, so this relay finds the right port but has nothing
    // valid to present. It is killed at the end of the block, before the real relay starts.
    TempDir elsewhere;
    Relay stranger(elsewhere.path(), app.port());
    ASSERT_TRUE(stranger.ok());
    EXPECT_TRUE(stranger.wait_for_diagnostic(
        "[vexo-relay] WS connect attempt 1/10 failed (server refused the connection: HTTP 401 Unauthorized), "
        "retrying in 500ms\n"))
        << stranger.diagnostics();
  }
  EXPECT_TRUE(status_becomes(app, false));

  Relay relay(app.data_dir(), app.port());
  ASSERT_TRUE(relay.ok());
  relay.send({{"type", "hello"}, {"browser", "chrome"}});
  EXPECT_EQ(relay.next(), Json({{"type", "connected"}}));
  // The chat must not start before the server counts the extension as connected, or its first call
  // would find no browser.
  ASSERT_TRUE(status_becomes(app, true)) << relay.diagnostics();

  const std::string session = "e2e-web";
  UiSocket ui(app.ws_url());
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.sign_in(app.access_token("user-web")));
  // Does not wait for the chat to complete: the chat is blocked on its tool calls until this same
  // thread answers them as the extension.
  ASSERT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", "Browse marker-web"}}));

  const Json navigate = relay.next();
  ASSERT_TRUE(navigate.is_object()) << relay.diagnostics();
  // The id is chosen by the server, so it is copied into the expected frame and its type is
  // checked separately.
  EXPECT_EQ(navigate, Json({{"args", {{"url", "https://example.test/"}}},
                            {"id", navigate["id"]},
                            {"tool", "navigate"},
                            {"type", "execute_tool"}}));
  EXPECT_TRUE(navigate["id"].is_number_integer());
  // The answer repeats the request's id, which ties it to the waiting call.
  relay.send({{"type", "tool_response"}, {"id", navigate["id"]}, {"result", {{"text", "Navigated to example"}}}});

  const Json screenshot = relay.next();
  EXPECT_EQ(screenshot["tool"], "screenshot");
  EXPECT_EQ(screenshot["args"], Json::object());
  // 2 MiB of filler, far more than one pipe read is likely to deliver, so the frame has to be put
  // together from pieces on its way.
  const std::string image(2 * 1024 * 1024, 'Q');
  relay.send({{"type", "tool_response"},
              {"id", screenshot["id"]},
              {"result", {{"text", "Screenshot taken"}, {"screenshot", {{"data", image}}}}}});

  ASSERT_TRUE(ui.read_until_event("chat_complete", session)) << ui.describe() << app.output_tail();
  std::vector<std::pair<std::string, bool>> results;
  for (const auto& frame : ui.session_frames(session)) {
    if (frame.value("type", "") != "tool_result") continue;
    EXPECT_EQ(frame["data"]["tool_name"], "web");
    // Cut to 100 characters to keep failure messages readable; the two texts compared in full are
    // shorter than that.
    results.emplace_back(frame["data"]["result"].get<std::string>().substr(0, 100), frame["data"]["is_error"]);
  }
  ASSERT_EQ(results.size(), 3u) << ui.describe();
  EXPECT_EQ(results[0], std::make_pair(std::string("Navigated to example"), false));
  EXPECT_TRUE(results[1].first.starts_with("Screenshot taken")) << results[1].first;
  EXPECT_EQ(results[2], std::make_pair(std::string("Cannot fetch private/internal URLs (SSRF protection)"), true));
  bool image_reached_the_model = false;
  // The image may be in any of the chat's model requests, so all of them are searched for the
  // complete data URL.
  for (const auto& request : model.server().requests()) {
    image_reached_the_model =
        image_reached_the_model || request.body.find("data:image/png;base64," + image) != std::string::npos;
  }
  EXPECT_TRUE(image_reached_the_model) << "the screenshot travelled on as the result's image";

  // End of input is how the relay learns that the browser has gone. It must then exit with code 0,
  // and the server must notice the lost connection.
  relay.close_input();
  EXPECT_EQ(relay.exit_code(), 0);
  EXPECT_NE(relay.diagnostics().find("[vexo-relay] shutting down\n"), std::string::npos) << relay.diagnostics();
  EXPECT_TRUE(status_becomes(app, false));
}

}  // namespace
}  // namespace vexo::test::e2e
