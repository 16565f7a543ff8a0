/*
 * Runs the system script runner against real child processes and compares whole results: exit
 * code, output and error text, or the kind and wording of the error. Each request carries a
 * PowerShell command line together with a Linux form, which may be another command, a function run
 * in process, or nothing. Where the choice between them matters, PATH is set before the run, so it
 * decides whether a pwsh can be found. The later tests cover the named feature in a refusal,
 * standard input, and stopping through a token.
 */
#include "platform/script_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace vexo::platform {
namespace {

using namespace std::chrono_literals;

// The PowerShell arguments are the same in every request, so a test can tell from the output which
// route ran. The last one holds a space and quotes: it must come out as one line, neither split
// nor quoted again.
ScriptRequest runner_request(std::string program, std::variant<std::monostate, ScriptCommand, InProcessForm> form) {
  ScriptRequest request;
  request.command = {std::move(program), {"-NoProfile", "-Command", "Get-Thing 'x y'"}};
  request.linux_form = std::move(form);
  return request;
}

// A folder on PATH holding a stand-in pwsh that prints its arguments, one per line.
class RunnerPath {
 public:
  explicit RunnerPath(bool with_pwsh) {
    if (with_pwsh) {
      const auto pwsh = dir_.write("pwsh", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done\n");
      // Without the execute bit a search of PATH could find the file but not run it.
      std::filesystem::permissions(pwsh, std::filesystem::perms::owner_all);
    }
    // PATH is replaced, not extended, so a pwsh installed on the machine cannot answer the cases
    // that expect none.
    guard_.emplace("PATH", dir_.path().string());
  }

 private:
  test::TempDir dir_;
  // Declared after dir_, so it is destroyed first, while the folder it points PATH at is still
  // held.
  std::optional<test::EnvGuard> guard_;
};

TEST(ScriptRunnerTest, TriesTheLinuxFormThenPwshThenAnswersNotAvailable) {
  const auto& runner = *system_script_runner();
  // Writes to both streams and exits with 3: the expected {3, "a", "b"} shows that the streams
  // stay apart and that a nonzero exit is an outcome, not an error.
  const ScriptCommand shell{"/bin/sh", {"-c", "printf a; printf b >&2; exit 3"}};
  const ScriptCommand missing{"vexo-no-such-program", {}};
  struct Case {
    std::string name;
    bool pwsh;
    ScriptRequest request;
    std::expected<ScriptOutcome, ScriptError> expected;
  };
  const std::vector<Case> cases = {
      {"linux form first", true, runner_request("powershell", shell), ScriptOutcome{3, "a", "b"}},
      {"pwsh for powershell", true, runner_request("powershell", missing),
       ScriptOutcome{0, "-NoProfile\n-Command\nGet-Thing 'x y'\n", ""}},
      {"pwsh without a linux form", true, runner_request("powershell", std::monostate{}),
       ScriptOutcome{0, "-NoProfile\n-Command\nGet-Thing 'x y'\n", ""}},
      {"no pwsh for other programs", true, runner_request("tasklist", missing),
       std::unexpected(ScriptError{ScriptError::Kind::NotAvailable, "PowerShell is not available on this system"})},
      {"neither", false, runner_request("powershell", missing),
       std::unexpected(ScriptError{ScriptError::Kind::NotAvailable, "PowerShell is not available on this system"})},
      {"in process", false, runner_request("powershell", InProcessForm([](std::stop_token) {
                                             return ScriptOutcome{7, "walked", ""};
                                           })),
       ScriptOutcome{7, "walked", ""}},
  };
  for (const auto& c : cases) {
    RunnerPath path(c.pwsh);
    EXPECT_EQ(runner.run(c.request, {}), c.expected) << c.name;
  }
}

TEST(ScriptRunnerTest, NamesTheFeatureAndFeedsStandardInput) {
  const auto& runner = *system_script_runner();
  ScriptRequest request = runner_request("cmdkey", ScriptCommand{"vexo-no-such-program", {}});
  request.feature = "Credential storage";
  EXPECT_EQ(runner.run(request, {}),
            std::unexpected(
                ScriptError{ScriptError::Kind::NotAvailable, "Credential storage is not available on this system"}));

  ScriptRequest fed = runner_request("powershell", ScriptCommand{"/bin/cat", {}});
  // cat ends only at the end of its input, so the run returns only if the runner closes the pipe
  // after writing.
  fed.stdin_data = "line one\nline two";
  EXPECT_EQ(runner.run(fed, {}), (ScriptOutcome{0, "line one\nline two", ""}));
}

TEST(ScriptRunnerTest, AStopEndsTheChildPromptly) {
  const auto& runner = *system_script_runner();
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto run = runner.run(runner_request("powershell", ScriptCommand{"/bin/sh", {"-c", "sleep 30; echo late"}}),
                              stop.get_token());
  // The limit lies between the stop at 200 ms and the child's 30 s sleep, so a runner that waited
  // for the child would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, ScriptError::Kind::StartFailed);
}

}  // namespace
}  // namespace vexo::platform
