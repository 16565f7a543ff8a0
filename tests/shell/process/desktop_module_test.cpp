// The desktop module inside the executable: a copy of the program alone in a folder still has it, a start whose
// module cannot be loaded serves as a headless one does and says why, a headless start never loads it, and no
// serving process (nor this test program) maps the GTK and WebKit libraries or links them; nor has a serving
// process loaded the libraries of the features that open theirs on first use.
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

// vexo as a second name in a folder of its own (so without the module file the build leaves beside it), or the
// built program where it lies.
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

TEST(DesktopModule, AProgramAloneInAFolderLoadsItsOwnModule) {
#ifndef VEXO_DESKTOP_BUILT
  GTEST_SKIP() << "vexo is built without windows";
#endif
  Vexo vexo;
  vexo.move_away_from_module();
  // The module loads from the program itself; GTK then finds no display at :97, which ends the start as a
  // failed window setup does.
  auto process = proc::Process::spawn(vexo.command({}));
  ASSERT_TRUE(process.has_value()) << process.error().message();
  const auto output = process->read_until_exit(proc::CollectLimits{.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(output.has_value()) << output.error().message();

  EXPECT_EQ(output->status.code, 101) << output->out << output->err;
  EXPECT_NE(output->err.find("error while running Vexo desktop: cannot open the display"), std::string::npos)
      << output->err;
  EXPECT_EQ(output->out.find("desktop module"), std::string::npos) << output->out;
}

TEST(DesktopModule, AModuleThatCannotLoadLeavesAServerAndItsReason) {
#ifndef VEXO_DESKTOP_BUILT
  GTEST_SKIP() << "vexo is built without windows";
#endif
  // A library the module needs, and only the module, is broken on this machine.
  Vexo vexo;
  const auto libraries = vexo.dir.path() / "broken-libraries";
  fs::create_directories(libraries);
  common::fs::write_file_atomic(libraries / "libkeybinder-3.0.so.0", "");
  auto command = vexo.command({"LD_LIBRARY_PATH=" + libraries.string()});
  const auto log = vexo.dir.path() / "vexo.log";
  command.args = {"-c", "exec \"$0\" >\"$1\" 2>&1", command.program, log.string()};
  command.program = "/bin/sh";
  auto process = proc::Process::spawn(command);
  ASSERT_TRUE(process.has_value()) << process.error().message();
  ASSERT_TRUE(serving(vexo.port));
  EXPECT_EQ(vexo.health(), 200);

  process->signal_group(SIGTERM);
  const auto ended = process->wait(std::chrono::seconds(60));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
  const auto output = common::fs::read_file(log).value_or("");
  EXPECT_NE(output.find("the desktop windows cannot be shown; serving without windows until stopped: cannot load "
                        "the desktop module: " +
                        (libraries / "libkeybinder-3.0.so.0").string()),
            std::string::npos)
      << output;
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
  Vexo vexo;  // the built program, its module inside it
  ASSERT_NE(vexo.port, 0);
  // Nor does the program link them: only the module, loaded at run time, does.
  proc::Command ldd;
  ldd.program = "ldd";
  ldd.args = {VEXO_EXECUTABLE};
  auto linked = proc::Process::spawn(ldd);
  ASSERT_TRUE(linked.has_value()) << linked.error().message();
  const auto listed = linked->read_until_exit(proc::CollectLimits{.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  EXPECT_NE(listed->out.find("libsqlite3"), std::string::npos) << "the libraries the program links";
  EXPECT_EQ(desktop_libraries_in(listed->out), std::vector<std::string>{});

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
