// POST /update/apply on a copy of the vexo executable in a temporary directory, with a release server on
// 127.0.0.1: the verified file replaces the executable, the old one is kept as .old, and the new program
// runs in the same process with the original arguments; with windows, the new program shows them with the
// desktop module it carries, whatever module file lies beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "auth/jwt.hpp"
#include "common/fs.hpp"
#include "net/http_client.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "shell/process/desktop_vexo.hpp"
#include "shell/server_thread.hpp"
#include "support/fake_release_server.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace vexo::shell {
namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;
using namespace std::chrono_literals;

// Polls until the condition holds or 30 s have passed.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// Whether the file holds the built program (the same file, or a copy of the same size).
bool is_built_program(const fs::path& path) {
  std::error_code error;
  if (fs::equivalent(path, VEXO_EXECUTABLE, error)) return true;
  return !error && fs::file_size(path, error) == fs::file_size(VEXO_EXECUTABLE) && !error;
}

// A request with an access token signed with the secret the program wrote into the data directory.
std::expected<net::HttpResponse, net::HttpError> signed_request(std::uint16_t port, const fs::path& data,
                                                                const std::string& method, const std::string& path) {
  const auto settings = nlohmann::json::parse(common::fs::read_file(data / "settings.json").value_or("{}"));
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto token =
      auth::sign_token({"ann@example.com", now + 600, now, "user-1"}, settings.value("accessSecret", "")).value_or("");
  net::HttpRequest request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(port) + path;
  request.headers.push_back({"Authorization", "Bearer " + token});
  return net::fetch(request);
}

// A second name for the built program where the file system allows it (the installation replaces the name,
// never the file), a copy otherwise.
void place_built_program(const fs::path& where) {
  fs::create_directories(where.parent_path());
  std::error_code linked;
  fs::create_hard_link(VEXO_EXECUTABLE, where, linked);
  if (linked) fs::copy_file(VEXO_EXECUTABLE, where);
}

// A copy of vexo in <tmp>/bin, serving headless with two extra arguments, its output in <tmp>/vexo.log.
struct CopiedVexo {
  test::TempDir dir;
  test::FakeReleaseServer releases;
  fs::path executable = dir.path() / "bin" / "vexo";
  fs::path data = dir.path() / "data";
  fs::path marker = dir.path() / "marker";
  std::uint16_t port = test::free_port();
  std::optional<proc::Process> process;

  CopiedVexo() {
    place_built_program(executable);
    fs::create_directories(data);
  }
  ~CopiedVexo() {
    if (process) process->kill();
  }

  bool start() {
    proc::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", "exec \"$0\" alpha 'two words' >>\"$1\" 2>&1", executable.string(),
                    (dir.path() / "vexo.log").string()};
    command.cwd = data;
    std::vector<std::string> env;
    for (auto& entry : platform::env::snapshot()) {
      if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("VEXO_"))
        continue;
      env.push_back(std::move(entry));
    }
    env.push_back("VEXO_DATA_DIR=" + data.string());
    env.push_back("VEXO_PORT=" + std::to_string(port));
    env.push_back("VEXO_HEADLESS=1");
    env.push_back("VEXO_RELEASE_URL=" + releases.base_url());
    env.push_back("UPDATE_MARKER=" + marker.string());
    command.env = std::move(env);
    command.stdout_mode = proc::Stdio::Null;
    command.stderr_mode = proc::Stdio::Null;
    auto spawned = proc::Process::spawn(command);
    if (!spawned) return false;
    process.emplace(std::move(*spawned));
    return wait_for_server(ReadinessWait{.port = port, .attempts = 240, .pause = 250ms});
  }

  std::expected<net::HttpResponse, net::HttpError> request(const std::string& method, const std::string& path) const {
    return signed_request(port, data, method, path);
  }
  std::string log() const { return common::fs::read_file(dir.path() / "vexo.log").value_or(""); }
};

TEST(SelfUpdate, TheVerifiedReleaseReplacesTheExecutableAndRunsInTheSameProcess) {
  CopiedVexo app;
  const std::string release =
      "#!/bin/sh\n"
      "if [ \"$1\" = --version ]; then echo 'vexo 9.9.9'; exit 0; fi\n"
      "printf '%s\\n' \"$$\" \"$@\" > \"$UPDATE_MARKER\"\n";
  app.releases.set_manifest("9.9.9");
  app.releases.publish("9.9.9", "vexo-linux-amd64", release);
  ASSERT_TRUE(app.start()) << app.log();

  auto answer = app.request("POST", "/api/v1/update/apply");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->head.status, 200) << answer->body;
  EXPECT_EQ(nlohmann::json::parse(answer->body), (nlohmann::json{{"status", "restarting"}}));

  ASSERT_TRUE(eventually([&] { return common::fs::read_file(app.marker).value_or("").ends_with("\n"); })) << app.log();
  EXPECT_EQ(common::fs::read_file(app.marker).value(), std::to_string(app.process->pid()) + "\nalpha\ntwo words\n");
  EXPECT_EQ(common::fs::read_file(app.executable).value(), release);
  EXPECT_TRUE(is_built_program(app.executable.string() + ".old"));
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(app.executable.parent_path()))
    entries.push_back(entry.path().filename());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"vexo", "vexo.old"})) << "no hidden copy is left";
  auto ended = app.process->wait(30s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
}

TEST(SelfUpdate, TheRestartedProgramServesOnTheSamePort) {
  CopiedVexo app;
  // The release starts the built program again: the listener of the replaced image must not survive the exec.
  const std::string release = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'vexo 9.9.9'; exit 0; fi\nexec '" +
                              std::string(VEXO_EXECUTABLE) + "' \"$@\"\n";
  app.releases.set_manifest("9.9.9");
  app.releases.publish("9.9.9", "vexo-linux-amd64", release);
  ASSERT_TRUE(app.start()) << app.log();
  const int pid = app.process->pid();

  auto answer = app.request("POST", "/api/v1/update/apply");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  ASSERT_EQ(answer->head.status, 200) << answer->body;

  const auto starts = [&] {
    std::size_t banners = 0;
    const std::string log = app.log();
    for (auto at = log.find("Starting server on"); at != std::string::npos;
         at = log.find("Starting server on", at + 1)) {
      ++banners;
    }
    return banners;
  };
  ASSERT_TRUE(eventually([&] { return starts() == 2; })) << app.log();
  ASSERT_TRUE(eventually([&] {
    auto health = app.request("GET", "/health");
    return health && health->head.status == 200;
  })) << app.log();
  EXPECT_EQ(common::fs::read_file(app.executable).value(), release);
  EXPECT_EQ(app.process->pid(), pid);
  EXPECT_FALSE(app.process->try_wait().has_value()) << "the same process serves on";
  EXPECT_EQ(app.log().find("update apply failed"), std::string::npos) << app.log();
}

TEST(SelfUpdate, AFailedHealthCheckLeavesTheExecutableInPlace) {
  CopiedVexo app;
  app.releases.set_manifest("9.9.9");
  app.releases.publish("9.9.9", "vexo-linux-amd64", "#!/bin/sh\nexit 3\n");
  ASSERT_TRUE(app.start()) << app.log();

  auto answer = app.request("POST", "/api/v1/update/apply");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->head.status, 200) << answer->body;
  ASSERT_TRUE(eventually([&] {
    return app.log().find("update apply failed: health check: non-zero exit") != std::string::npos;
  })) << app.log();
  EXPECT_TRUE(is_built_program(app.executable));
  EXPECT_FALSE(fs::exists(app.executable.string() + ".old"));
  EXPECT_EQ(std::distance(fs::directory_iterator(app.executable.parent_path()), fs::directory_iterator{}), 1);
  auto health = app.request("GET", "/health");
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->head.status, 200);
}

TEST(SelfUpdate, TheNewProgramBringsItsOwnDesktopModule) {
#ifndef VEXO_DESKTOP_BUILT
  GTEST_SKIP() << "vexo is built without windows";
#else
  test::XvfbDisplay display;
  if (!display.available()) GTEST_SKIP() << "no private X display: " << display.problem();
  test::FakeReleaseServer releases;
  DesktopVexo app(display);
  app.executable = app.dir.path() / "bin" / "vexo";
  app.release_url = releases.base_url();
  place_built_program(app.executable);
  // The installation still holds the module file of an earlier version beside the program; an update replaces
  // only the executable, so the new program meets a module that does not match it.
  fs::copy_file(VEXO_OLDER_DESKTOP_MODULE, app.executable.parent_path() / "libvexo_desktop.so");
  // The release starts a copy of the built program that waits in the installation's folder (a second version
  // of the program cannot be built here).
  place_built_program(app.executable.parent_path() / "vexo-9.9.9");
  const std::string release =
      "#!/bin/sh\n"
      "if [ \"$1\" = --version ]; then echo 'vexo 9.9.9'; exit 0; fi\n"
      "exec \"$(dirname \"$0\")/vexo-9.9.9\" \"$@\"\n";
  releases.set_manifest("9.9.9");
  releases.publish("9.9.9", "vexo-linux-amd64", release);

  ASSERT_TRUE(app.start());
  std::optional<std::string> before;
  ASSERT_TRUE(within_90s([&] { return (before = app.window(false)).has_value(); })) << app.log();
  const auto pid = app.window_pid(*before);
  ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(wait_for_server(ReadinessWait{.port = app.port, .attempts = 240, .pause = 250ms})) << app.log();

  auto answer = signed_request(app.port, app.data, "POST", "/api/v1/update/apply");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  ASSERT_EQ(answer->head.status, 200) << answer->body;

  // The new program, in the same process, waits for its server as every start does (the windows of the
  // replaced program went with its connection to the display), then shows its own windows.
  const auto readiness_waits = [&] {
    std::size_t count = 0;
    const std::string log = app.log();
    for (auto at = log.find("Server is ready"); at != std::string::npos; at = log.find("Server is ready", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_TRUE(within_90s([&] { return readiness_waits() == 2; })) << app.log();
  std::optional<std::string> after;
  ASSERT_TRUE(within_90s([&] { return (after = app.window(false)).has_value(); })) << app.log();
  EXPECT_EQ(app.window_pid(*after), pid);
  EXPECT_EQ(common::fs::read_file(app.executable).value_or(""), release);
  EXPECT_EQ(app.log().find("cannot be shown"), std::string::npos) << app.log();
  EXPECT_EQ(app.quit_through_menu(), 0) << app.log();
#endif
}

}  // namespace
}  // namespace vexo::shell
