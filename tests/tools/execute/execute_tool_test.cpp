/*
 * Exercises script execution at two levels. The ExecuteInput tests go through ExecuteTool with a
 * SkillLoader and check how input is refused or read, while the RunScript tests hand a ScriptRun
 * straight to run_script, or to script_command for the command text alone. DemoSkill supplies a
 * skill folder on disk, and since run_script works on a copy of it, scripts must be written before
 * the run that uses them. Several tests change PATH or SKILL_ARGS for the whole process through
 * guards, so they must not share a process in parallel.
 */
#include "tools/execute/execute_tool.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"
#include "tools/execute/script_runner.hpp"

namespace vexo::tools::execute {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A user skill "demo" whose scripts are shell scripts run with /bin/sh as their interpreter, so the runner is
// tested without any language runtime.
struct DemoSkill {
  // Owns the folder that skill.dir points to, so the DemoSkill has to outlive every run of its
  // scripts.
  test::TempDir dir;
  skills::Skill skill;
  // Writes the two files that a run must leave out of its copy, so that listing the copy can show
  // their absence.
  DemoSkill() {
    skill.name = "demo";
    skill.dir = dir.path();
    dir.write("SKILL.md", "definition");
    dir.write("manifest.json", "{}");
  }
  // Passes no sandbox manager, so the script runs unconfined. A null args value makes the runner
  // leave SKILL_ARGS as the process has it.
  ToolResult run(const std::string& script, Json args = Json(), std::uint64_t timeout = 30, std::stop_token stop = {}) {
    return run_script(ScriptRun{"python", SystemRuntime{"/bin/sh"}, skill, script, std::move(args), timeout}, stop);
  }
};

TEST(ExecuteInput, ChecksInOrderAndAnswersWithTheDefinedTexts) {
  skills::SkillLoader loader;
  // Has no folder at all, so asking for its binary takes the same answer as a missing file.
  skills::Skill legacy{.name = "legacy", .description = "d"};
  skills::Skill demo{.name = "demo", .description = "d"};
  test::TempDir dir;
  dir.write("bin/tool", "x");
  demo.dir = dir.path();
  loader.replace_all({{"legacy", legacy}, {"demo", demo}});
  // Serves both as PATH and as the tool's runtimes directory; being empty, it leaves no place
  // where an interpreter could be found.
  test::TempDir runtimes;
  test::EnvGuard path("PATH", runtimes.path().string());  // nothing to run scripts with
  const ExecuteTool tool(loader, nullptr, runtimes.path());
  const std::string no_runtime =
      "Cloud sandbox execution is coming soon. Install the runtime locally to run this script now:\n"
      "- Python: https://www.python.org/downloads/\n- Node.js: https://nodejs.org/";
  // The rows follow the order of the checks: skill, script, known skill, binary, extension,
  // runtime. "bin/missing" is taken as a binary by its prefix, but "Bin/tool" is not, as case
  // counts, and so fails on its extension. The last two scripts do not exist either, yet the
  // missing runtime is what gets reported, because it is checked first.
  const std::pair<Json, std::string> cases[] = {
      {Json::array({1}), "skill is required"},
      {Json{{"skill", ""}, {"script", "a.py"}}, "skill is required"},
      {Json{{"skill", "demo"}, {"script", 5}}, "script is required"},
      {Json{{"skill", "nope"}, {"script", "a.py"}}, "Skill 'nope' not found"},
      {Json{{"skill", "legacy"}, {"script", "binary"}},
       "Skill 'legacy' has no binary at 'binary'. The .pakt archive may not contain a binary for this platform."},
      {Json{{"skill", "demo"}, {"script", "bin/missing"}},
       "Skill 'demo' has no binary at 'bin/missing'. The .pakt archive may not contain a binary for this platform."},
      {Json{{"skill", "demo"}, {"script", "Bin/tool"}},
       "Unsupported script type: Bin/tool. Supported: .py, .ts, .js, or 'binary'"},
      {Json{{"skill", "demo"}, {"script", "a.PY"}},
       "Unsupported script type: a.PY. Supported: .py, .ts, .js, or 'binary'"},
      {Json{{"skill", "demo"}, {"script", "a.py"}}, no_runtime},
      {Json{{"skill", "demo"}, {"script", "a.js"}}, no_runtime},
  };
  for (const auto& [input, want] : cases) {
    const auto result = tool.execute({}, input, {});
    EXPECT_TRUE(result.is_error) << input;
    EXPECT_EQ(result.content, want) << input;
  }
  EXPECT_EQ(tool.name(), "execute");
  EXPECT_EQ(tool.schema()["required"], Json::array({"skill", "script"}));
}

TEST(ExecuteInput, TimeoutReadsOnlyNonNegativeIntegers) {
  DemoSkill demo;
  demo.dir.write("scripts/slow.js", "sleep 5\n");
  skills::SkillLoader loader;
  loader.replace_all({{"demo", demo.skill}});
  test::TempDir runtimes;
  runtimes.write("bun", "#!/bin/sh\nshift\nexec /bin/sh \"$@\"\n");  // "bun run <script>" runs it with sh
  // Without the execute bit the stub could not be started as a program.
  fs::permissions(runtimes.path() / "bun", fs::perms::owner_all);
  const ExecuteTool tool(loader, nullptr, runtimes.path());
  demo.dir.write("scripts/t.js", "echo ran\n");
  // Zero is a real limit and does not mean "no limit": the five-second sleep is cut off at once.
  EXPECT_EQ(tool.execute({}, Json{{"skill", "demo"}, {"script", "scripts/slow.js"}, {"timeout", 0}}, {}).content,
            "Script timed out after 0 seconds");
  // A fraction, a negative number and a string are passed over in favour of the default. Were -1
  // or 2.5 turned into a number of seconds, the script could end in the time-out text or run under
  // a limit nobody asked for.
  for (const Json& timeout : {Json(2.5), Json(-1), Json("60")}) {
    const auto result = tool.execute({}, Json{{"skill", "demo"}, {"script", "scripts/t.js"}, {"timeout", timeout}}, {});
    EXPECT_EQ(result.content, "ran\n") << timeout;
  }
}

TEST(RunScript, PassesArgsAndReportsOutputsAndExitCodes) {
  DemoSkill demo;
  // Prints the arguments without a newline and then lists the working directory, so one output
  // shows both what was passed and what was copied.
  demo.dir.write("scripts/args.py", "printf '%s' \"$SKILL_ARGS\"; ls -A\n");
  demo.dir.write("scripts/err.py", "echo out; echo warn >&2\n");
  demo.dir.write("scripts/fail.py", "exit 3\n");
  demo.dir.write("my scripts/run.py", "echo spaced\n");
  // Writes 5,000,000 bytes, more than the runner keeps.
  demo.dir.write("scripts/big.py", "head -c 5000000 /dev/zero | tr '\\0' 'a'\n");

  const auto args = demo.run("scripts/args.py", Json{{"file", "output.xlsx"}});
  EXPECT_FALSE(args.is_error);
  // SKILL.md and manifest.json are not copied.
  EXPECT_EQ(args.content, "{\"file\":\"output.xlsx\"}my scripts\nscripts\n");
  // Set after the first run on purpose: null args must let the server's own SKILL_ARGS through.
  // The value and the first listed name run together as "from-servermy scripts".
  test::EnvGuard inherited("SKILL_ARGS", "from-server");
  EXPECT_EQ(demo.run("scripts/args.py").content, "from-servermy scripts\nscripts\n");

  // Standard error alone does not make a run fail; it is appended under its heading. A non-zero
  // exit code does, and then both headings appear even with nothing under them.
  EXPECT_EQ(demo.run("scripts/err.py"), ToolResult::ok("out\n\n[stderr]\nwarn\n"));
  EXPECT_EQ(demo.run("scripts/fail.py"), ToolResult::error("Script exited with code 3\n[stdout]\n\n[stderr]\n"));
  EXPECT_EQ(demo.run("my scripts/run.py").content, "spaced\n");
  const auto big = demo.run("scripts/big.py");
  // The kept output, one newline and the mark, so the mark comes on top of the limit and does not
  // eat into it.
  EXPECT_EQ(big.content.size(), kScriptOutputLimit + 1 + kTruncatedMark.size());
  EXPECT_TRUE(big.content.ends_with("a\n[output truncated]"));
}

TEST(RunScript, ScriptsOutsideTheCopyAreNotFound) {
  DemoSkill demo;
  demo.dir.write("scripts/ok.py", "echo ok\n");
  // SKILL.md is in the skill but not in the copy, and /bin/ls exists but is absolute. The path
  // through ".." names the real ok.py and is refused all the same, so a path is not normalised
  // first.
  for (const std::string script : {"SKILL.md", "../x.py", "/bin/ls", "scripts/../scripts/ok.py", "missing.py"}) {
    EXPECT_EQ(demo.run(script), ToolResult::error("Script '" + script + "' not found after extracting resources"));
  }
  // A skill without a folder gives the same answer, as there is nothing to copy.
  demo.skill.dir.reset();
  EXPECT_EQ(demo.run("scripts/ok.py").content, "Script 'scripts/ok.py' not found after extracting resources");
}

// Running, not merely a zombie waiting for whoever adopted it.
bool process_alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // The file is gone once the process has been reaped.
  if (!std::getline(stat, line)) return false;
  // The program name stands in parentheses and may itself contain one, so the last one is searched
  // for. In "4711 (sleep) S 1" it is at index 11, and the state letter follows two places later at
  // 13.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(RunScript, ATimeOutOrAStopKillsTheWholeProcessGroup) {
  DemoSkill demo;
  const fs::path pid_file = demo.dir.path() / "pid";
  // The pid goes to the skill's original folder by absolute path, so the test can read it after
  // the run. The wait keeps the shell alive beside its child, giving the group two processes to
  // kill.
  demo.dir.write("scripts/hang.py", "sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(demo.run("scripts/hang.py", Json(), 1), ToolResult::error("Script timed out after 1 seconds"));
  // The child sleeps for 30 seconds, so returning this early shows that the runner did not wait
  // for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  const int child = std::stoi(demo.dir.read("pid"));
  // A killed process needs a moment to disappear or become a zombie.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(process_alive(child)) << "the script's own child outlived the time-out";

  std::stop_source stop;
  std::thread dropper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  // The limit is 30 seconds here, so a return within 1.5 seconds can come only from the stop
  // requested after 300 ms. This run overwrites the pid file, so the last check looks at the new
  // child.
  const auto dropped_at = std::chrono::steady_clock::now();
  demo.run("scripts/hang.py", Json(), 30, stop.get_token());
  // The thread uses stop by reference and must end before it goes out of scope; destroying an
  // unjoined thread would also terminate the process.
  dropper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, 1500ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(process_alive(std::stoi(demo.dir.read("pid"))));
}

TEST(RunScript, CommandTextsByRuntime) {
  // The space and the apostrophe both need quoting. Inside single quotes an apostrophe becomes
  // '\'', which closes the quotes, adds an escaped one and opens them again.
  const fs::path script = "/tmp/run dir/it's.py";
  const auto text = [&](ScriptRuntime runtime, std::string language = "python") {
    return script_command(ScriptRun{std::move(language), std::move(runtime), {}, "", Json(), 30}, script);
  };
  EXPECT_EQ(text(UvRuntime{"/opt/uv"}), "'/opt/uv' run '/tmp/run dir/it'\\''s.py'");
  EXPECT_EQ(text(BunRuntime{"/opt/bun"}, "javascript"), "'/opt/bun' run '/tmp/run dir/it'\\''s.py'");
  EXPECT_EQ(text(SystemRuntime{"/usr/bin/python3"}), "'/usr/bin/python3' '/tmp/run dir/it'\\''s.py'");
  // A binary has no interpreter, so the script path itself is the command.
  EXPECT_EQ(text(BinaryRuntime{}, "binary"), "'/tmp/run dir/it'\\''s.py'");
}

}  // namespace
}  // namespace vexo::tools::execute
