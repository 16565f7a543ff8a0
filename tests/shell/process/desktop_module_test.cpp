// The desktop module beside the executable: a start that would show windows needs it and ends with its path when
// it is missing, a headless start never loads it, and no serving process (nor this test program) maps the GTK and
// WebKit libraries; nor has a serving process loaded the libraries of the features that open theirs on first use.
#include "shell/desktop_module.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "net/http_client.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "shell/server_thread.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace vexo::shell {
namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;

// The libraries only the desktop module may bring into a process.
constexpr std::string_view kDesktopLibraries[] = {
    "libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libayatana-appindicator", "libkeybinder"};

// The libraries that the secret store, screen capture, HTTP client and package reader open on their first use,
// and the chain they pull in.
constexpr std::string_view kFirstUseLibraries[] = {"libsecret-1", "libglib-2.0", "libgobject-2.0", "libgio-2.0",
                                                   "libX11.",     "libXext.",    "libXrandr.",     "libxcb.",
                                                   "libcurl.",    "libgnutls.",  "libarchive."};

// Those of the given libraries named in a /proc/<pid>/maps text.
template <std::size_t N>
std::vector<std::string> libraries_in(const std::string& maps, const std::string_view (&libraries)[N]) {
  std::vector<std::string> found;
  for (const auto library : libraries) {
    if (maps.find(library) != std::string::npos) found.emplace_back(library);
  }
  return found;
}

std::vector<std::string> desktop_libraries_in(const std::string& maps) { return libraries_in(maps, kDesktopLibraries); }

// vexo as a second name in a folder of its own (so without the module), or the built program where it lies.
struct Vexo {
  test::TempDir dir;
  fs::path executable = VEXO_EXECUTABLE;
  std::uint16_t port = test::free_port();

  void move_away_from_module() {
    executable = dir.path() / "bin" / "vexo";
    fs::create_directories(executable.parent_path());
    std::error_code linked;
    fs::create_hard_link(VEXO_EXECUTABLE, executable, linked);
    if (linked) fs::copy_file(VEXO_EXECUTABLE, executable);
  }

  // A start with a display named (none needs to exist) and the given extra entries.
  proc::Command command(const std::vector<std::string>& extra_env) const {
    proc::Command command;
    command.program = executable.string();
    command.cwd = dir.path();  // no .env above a temporary directory
    std::vector<std::string> env;
    for (auto& entry : platform::env::snapshot()) {
      if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("VEXO_") ||
          entry.starts_with("XDG_CONFIG_HOME=")) {
        continue;
      }
      env.push_back(std::move(entry));
    }
    env.insert(env.end(), {"DISPLAY=:97", "VEXO_DATA_DIR=" + (dir.path() / "data").string(),
                           "XDG_CONFIG_HOME=" + (dir.path() / "xdg-config").string(),
                           "VEXO_PORT=" + std::to_string(port), "VEXO_RELEASE_URL=http://127.0.0.1:9/"});
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    command.env = std::move(env);
    return command;
  }

  std::optional<int> health() const {
    net::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    request.headers.push_back({"Host", "127.0.0.1:" + std::to_string(port)});
    const auto answer = net::fetch(request);
    if (!answer) return std::nullopt;
    return answer->head.status;
  }
};

bool serving(std::uint16_t port) {
  return wait_for_server(ReadinessWait{.port = port, .attempts = 240, .pause = std::chrono::milliseconds(250)});
}

// The program started headless, its output dropped.
auto start_headless(const Vexo& vexo) {
  auto command = vexo.command({"VEXO_HEADLESS=1"});
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  return proc::Process::spawn(command);
}

TEST(DesktopModule, WithoutTheModuleADesktopStartEndsWithItsPathAndServesNothing) {
#ifndef VEXO_DESKTOP_BUILT
  GTEST_SKIP() << "vexo is built without windows";
#endif
  Vexo vexo;
  vexo.move_away_from_module();
  auto process = proc::Process::spawn(vexo.command({}));
  ASSERT_TRUE(process.has_value()) << process.error().message();
  const auto output = process->read_until_exit(proc::CollectLimits{.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(output.has_value()) << output.error().message();

  EXPECT_EQ(output->status.code, 1);
  const auto expected_path = vexo.executable.parent_path() / kDesktopModuleFile;
  EXPECT_NE(output->err.find("desktop module not found: " + expected_path.string()), std::string::npos) << output->err;
  EXPECT_FALSE(fs::exists(vexo.dir.path() / "data" / "data" / "vexo.db")) << "no server started";
}

TEST(DesktopModule, WithoutTheModuleAHeadlessStartServes) {
  Vexo vexo;
  vexo.move_away_from_module();
  ASSERT_NE(vexo.port, 0);
  auto process = start_headless(vexo);
  ASSERT_TRUE(process.has_value()) << process.error().message();
  ASSERT_TRUE(serving(vexo.port));
  EXPECT_EQ(vexo.health(), 200);

  process->signal_group(SIGTERM);
  const auto ended = process->wait(std::chrono::seconds(30));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
}

TEST(DesktopModule, NeitherAServingProcessNorThisTestProgramMapsTheDesktopLibraries) {
  Vexo vexo;  // the built program, its module beside it
  ASSERT_NE(vexo.port, 0);
  auto process = start_headless(vexo);
  ASSERT_TRUE(process.has_value()) << process.error().message();
  ASSERT_TRUE(serving(vexo.port));

  const auto maps = common::fs::read_file("/proc/" + std::to_string(process->pid()) + "/maps");
  ASSERT_TRUE(maps.has_value());
  EXPECT_NE(maps->find("libsqlite3"), std::string::npos) << "the maps of the serving program";
  EXPECT_EQ(desktop_libraries_in(*maps), std::vector<std::string>{});
  EXPECT_EQ(desktop_libraries_in(common::fs::read_file("/proc/self/maps").value_or("")), std::vector<std::string>{});

  process->signal_group(SIGTERM);
  EXPECT_TRUE(process->wait(std::chrono::seconds(30)).has_value());
}

TEST(DesktopModule, AServingProcessHasNotLoadedTheLibrariesOfRarelyUsedFeatures) {
  Vexo vexo;
  ASSERT_NE(vexo.port, 0);
  auto process = start_headless(vexo);
  ASSERT_TRUE(process.has_value()) << process.error().message();
  ASSERT_TRUE(serving(vexo.port));
  EXPECT_EQ(vexo.health(), 200);

  const auto maps = common::fs::read_file("/proc/" + std::to_string(process->pid()) + "/maps");
  ASSERT_TRUE(maps.has_value());
  EXPECT_NE(maps->find("libsqlite3"), std::string::npos) << "the maps of the serving program";
  EXPECT_EQ(libraries_in(*maps, kFirstUseLibraries), std::vector<std::string>{});

  process->signal_group(SIGTERM);
  EXPECT_TRUE(process->wait(std::chrono::seconds(30)).has_value());
}

}  // namespace
}  // namespace vexo::shell
