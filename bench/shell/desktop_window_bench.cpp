// The desktop as the user meets it: from spawning vexo on a private X display (Xvfb with openbox, a session bus
// of its own) to its main window being mapped. Ending the process is outside the measured time. Skipped where
// Xvfb is missing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "vexo_process.hpp"

namespace {

namespace proc = vexo::platform::process;

proc::Command desktop_command(const vexo::test::XvfbDisplay& x, const std::filesystem::path& dir, std::uint16_t port) {
  proc::Command command;
  command.program = "dbus-run-session";
  command.args = {"--", VEXO_EXECUTABLE};
  command.cwd = dir;
  std::vector<std::string> env;
  for (auto& entry : vexo::platform::env::snapshot()) {
    if (entry.starts_with("DISPLAY=") || entry.starts_with("VEXO_") || entry.starts_with("XDG_RUNTIME_DIR=")) continue;
    env.push_back(std::move(entry));
  }
  for (std::string entry : std::vector<std::string>{
           "DISPLAY=" + x.name(), "VEXO_DATA_DIR=" + (dir / "data").string(), "VEXO_PORT=" + std::to_string(port),
           "XDG_RUNTIME_DIR=" + dir.string(), std::string("VEXO_RELEASE_URL=http://127.0.0.1:9/releases"),
           std::string("WEBKIT_DISABLE_COMPOSITING_MODE=1"), std::string("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"),
           std::string("ASAN_OPTIONS=detect_leaks=0")}) {
    env.push_back(std::move(entry));
  }
  command.env = std::move(env);
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  return command;
}

void BM_SpawnToMainWindowMapped(benchmark::State& state) {
  // One display and one data directory for all repetitions: every start after the first finds it set up.
  static vexo::test::XvfbDisplay x{1280, 1024};
  static const vexo::test::TempDir dir;
  if (!x.available()) {
    state.SkipWithError(("no private X display: " + x.problem()).c_str());
    return;
  }
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto process = proc::Process::spawn(desktop_command(x, dir.path(), vexo::bench::free_loopback_port()));
    if (!process) {
      state.SkipWithError("spawning vexo failed");
      return;
    }
    const auto deadline = begin + std::chrono::seconds(60);
    while (x.visible_windows("Vexo").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    if (std::chrono::steady_clock::now() >= deadline) {
      state.SkipWithError("the main window did not appear");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    process->kill(std::chrono::seconds(5));
    // The display may still show the ended process's window for a moment: the next start must not find it.
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!x.visible_windows("Vexo").empty() && std::chrono::steady_clock::now() < gone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}
// One start per repetition: the median of ten is the figure to read.
BENCHMARK(BM_SpawnToMainWindowMapped)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace
