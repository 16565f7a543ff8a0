/*
 * Checks how shell requests are routed, run and answered, from foreground commands and their
 * limits to process control and background sessions. The direct tests hand JSON to handle together
 * with a ShellPart that is built afresh unless the test passes its own. Process control runs once
 * against a fake runner, which replays queued outcomes and records the requests, and once against
 * a real child process. The session tests go through a ToolRegistry instead, because a session has
 * to outlive the call that started it and be found again by its id. Several tests run real
 * commands and read /proc, so they need Linux.
 */
#include "tools/os/shell_tool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "platform/process.hpp"
#include "support/fake_script_runner.hpp"
#include "support/temp_dir.hpp"
#include "tools/os/os_tool.hpp"
#include "tools/os/tool_result_print.hpp"
#include "tools/registry.hpp"

namespace vexo::tools::os::shell_tool {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Each part gets a new ProcessManager, so separate calls share no sessions through it. A test
// passes its own runner to replace the system's.
ShellPart shell_part(std::shared_ptr<const platform::ScriptRunner> runner = platform::system_script_runner()) {
  return ShellPart{ProcessManager(), std::move(runner)};
}

// The default part is evaluated anew at every call that leaves it out.
ToolResult shell_run(const Json& input, const ShellPart& part = shell_part()) { return handle(input, part, {}); }

// The three keys set here win over the same keys in extra. A null extra, as the {} in the case
// tables gives, becomes an object at the first assignment.
ToolResult shell_exec(const std::string& command, Json extra = Json::object()) {
  extra["resource"] = "shell";
  extra["action"] = "exec";
  extra["command"] = command;
  return shell_run(extra);
}

// Counts a process as dead when its /proc entry is gone or when it is a zombie, which has ended
// but still waits for its parent to collect it.
bool shell_is_dead(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The name stands in parentheses and may itself hold spaces or a ')', so the search runs from
  // the end. In "123 (sleep) Z 1" the state letter is two places after the last ')'.
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// VmHWM is the highest resident size the process has reached. It does not fall when memory is
// freed, so the difference of two readings shows a peak that has already passed. stol skips the
// padding before the number and stops at the unit after it.
long shell_peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// The defaults let a case name only the fields that matter to its route.
struct Route {
  std::string resource{};
  std::string action{};
  std::int64_t pid = 0;
  std::string session_id{};
  std::string command{};
  std::string filter{};
};

ShellInput shell_route(const Route& route) {
  ShellInput input;
  input.resource = route.resource;
  input.action = route.action;
  input.pid = route.pid;
  input.session_id = route.session_id;
  input.command = route.command;
  input.filter = route.filter;
  return input;
}

TEST(ShellToolTest, SubResourceFollowsTheRoutingRules) {
  struct Case {
    Route input;
    std::string expected;
  };
  // A resource of "process" wins even over exec. Otherwise the action decides, with the other
  // fields settling the shared ones: kill goes to the session when there is a session_id and else
  // to the process, and list goes to processes only with a filter. An unknown action such as "run"
  // counts as bash if it brings a command; with nothing to go by the answer is empty.
  const std::vector<Case> cases = {
      {{.resource = "shell", .action = "exec"}, "bash"},
      {{.resource = "shell", .action = "poll"}, "session"},
      {{.resource = "", .action = "log", .pid = 5}, "session"},
      {{.resource = "shell", .action = "kill", .pid = 4242}, "process"},
      {{.resource = "shell", .action = "kill", .session_id = "bg-1"}, "session"},
      {{.resource = "shell", .action = "kill"}, "process"},
      {{.resource = "shell", .action = "info"}, "process"},
      {{.resource = "shell", .action = "list"}, "session"},
      {{.resource = "shell", .action = "list", .filter = "sh"}, "process"},
      {{.resource = "shell", .action = "run", .command = "ls"}, "bash"},
      {{.resource = "shell", .action = "list"}, "session"},
      {{.resource = "process", .action = "exec"}, "process"},
      {{.resource = "", .action = "other"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sub_resource(shell_route(c.input)), c.expected) << c.input.action;
  // Input may also be an array, read by position: the resource first, then the action.
  EXPECT_EQ(shell_run(Json::array({"process", "nothing"})),
            ToolResult::error("Unknown action for process: nothing (valid: list, kill, info)"));
  // An array that is too short, a timeout that is a fraction or a string, and a null pid must come
  // back as an error result, not as an exception or a silent default.
  for (const Json& bad : {Json::array({"process"}), Json{{"action", "exec"}, {"timeout", 1.5}},
                          Json{{"action", "exec"}, {"timeout", "5"}}, Json{{"action", "kill"}, {"pid", nullptr}}}) {
    const auto result = shell_run(bad);
    EXPECT_TRUE(result.is_error);
    EXPECT_TRUE(result.content.starts_with("invalid input: ")) << result.content;
  }
}

TEST(ShellToolTest, ForegroundCommandsAnswerTheirOutputAndExitCode) {
  test::TempDir dir;
  struct Case {
    std::string command;
    Json extra;
    ToolResult expected;
  };
  // Exactly the output limit: 50000 bytes pass whole, and one more brings the truncation mark
  // after the first 50000.
  const std::string fifty_k = std::string(50'000, 'a');
  // Error output follows standard output under its own label, and any exit code but 0 makes the
  // result an error. A command that kills itself with signal 9 reports 128 + 9 = 137. The byte
  // \377 is not valid UTF-8 and is replaced by U+FFFD, whose three bytes are EF BF BD.
  const std::vector<Case> cases = {
      {"printf hi", {}, ToolResult::ok("hi")},
      {"true", {}, ToolResult::ok("(no output)")},
      {"printf oops >&2", {}, ToolResult::ok("STDERR:\noops")},
      {"printf out; printf err >&2; exit 2", {}, ToolResult::error("Command exited with code 2\nout\nSTDERR:\nerr")},
      {"exit 1", {}, ToolResult::error("Command exited with code 1\n")},
      {"head -c 50000 /dev/zero | tr '\\0' a", {}, ToolResult::ok(fifty_k)},
      {"head -c 50001 /dev/zero | tr '\\0' a", {}, ToolResult::ok(fifty_k + "\n... (output truncated)")},
      {"head -c 60000 /dev/zero | tr '\\0' a; exit 3",
       {},
       ToolResult::error("Command exited with code 3\n" + fifty_k + "\n... (output truncated)")},
      {"printf '\\377ok'", {}, ToolResult::ok("\xEF\xBF\xBDok")},
      {"kill -9 $$", {}, ToolResult::error("Command exited with code 137\n")},
      {"pwd", {{"cwd", dir.path().string()}}, ToolResult::ok(dir.path().string() + "\n")},
      {"cat", {}, ToolResult::ok("(no output)")},  // standard input is empty, never the server's own
      {"", {}, ToolResult::error("Error: command is required")},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_exec(c.command, c.extra), c.expected) << c.command;

  // With no such directory the command cannot start, so there is no exit code and the message
  // takes another form.
  const auto missing = shell_exec("pwd", {{"cwd", (dir.path() / "absent").string()}});
  EXPECT_TRUE(missing.is_error);
  EXPECT_TRUE(missing.content.starts_with("Command failed: ")) << missing.content;
}

TEST(ShellToolTest, ATimeOutKillsTheCommandAndWhatItStarted) {
  test::TempDir dir;
  const auto pid_file = dir.path() / "grandchild.pid";
  const auto started = std::chrono::steady_clock::now();
  // The shell puts a sleep in the background, writes down its pid and waits. Killing the shell
  // alone would leave that sleep running for its 30 seconds.
  EXPECT_EQ(shell_exec("sleep 30 & echo $! > '" + pid_file.string() + "'; wait", {{"timeout", 1}}),
            ToolResult::error("Command timed out after 1s"));
  // Far below the 30 seconds of the sleep, so the call cannot have waited for it to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  std::ifstream in(pid_file);
  int grandchild = 0;
  // Stop here if no pid was written: with 0 there would be no /proc entry to open, and the check
  // below would take that for a dead process.
  ASSERT_TRUE(in >> grandchild);
  bool dead = false;
  // A killed process may take a moment to disappear, so it is looked up to 100 times, 20 ms apart,
  // about 2 seconds in all.
  for (int i = 0; i < 100 && !dead; ++i) {
    dead = shell_is_dead(grandchild);
    if (!dead) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(dead) << grandchild;
}

TEST(ShellToolTest, HugeOutputIsCutWithoutBeingHeld) {
  const long before = shell_peak_rss_kib();
  const auto result = shell_exec("yes | head -c 200000000");
  const long grown = shell_peak_rss_kib() - before;
  EXPECT_FALSE(result.is_error);
  // The limit and the mark add up exactly, so nothing else of the 200 MB reaches the answer.
  EXPECT_EQ(result.content.size(), 50'000u + std::string_view("\n... (output truncated)").size());
  // Holding the 200 MB would grow the peak by at least that much; the margin leaves room for the sanitizer's
  // allocator and other tests' processes sharing the machine.
  EXPECT_LT(grown, 64 * 1024) << "peak RSS grew by " << grown << " KiB";
}

TEST(ShellToolTest, ProcessControlBuildsTheWindowsFormsAndReadsTheirOutput) {
  auto runner = std::make_shared<test::FakeScriptRunner>();
  const ShellPart part = shell_part(runner);
  // The listing has a header and Windows line ends; the answers below are expected with plain \n.
  std::string listing = "Image Name   PID\r\n";
  for (int i = 0; i < 200; ++i) listing += "proc" + std::to_string(i) + ".exe  " + std::to_string(i) + "\r\n";
  // One queued outcome serves the three list calls that follow: the fake repeats its last answer
  // until another is pushed.
  runner->push_outcome(0, listing);
  const auto listed = shell_run({{"resource", "process"}, {"action", "list"}}, part);
  EXPECT_TRUE(listed.content.starts_with("Image Name   PID\nproc0.exe  0\n"));
  // The header is not counted among the 50, so the rows run from proc0 to proc49.
  EXPECT_TRUE(listed.content.ends_with("proc49.exe  49\n\n... (showing first 50 matching processes)"));
  // The filter ignores case and matches anywhere in a row: PROC7 finds proc7 and proc70 to proc79.
  // The header is kept although it does not match.
  EXPECT_EQ(shell_run({{"resource", "process"}, {"action", "list"}, {"filter", "PROC7"}}, part).content,
            "Image Name   PID\nproc7.exe  7\nproc70.exe  70\nproc71.exe  71\nproc72.exe  72\nproc73.exe  73\n"
            "proc74.exe  74\nproc75.exe  75\nproc76.exe  76\nproc77.exe  77\nproc78.exe  78\nproc79.exe  79\n");
  // A header without rows would say nothing, so a message takes its place.
  EXPECT_EQ(shell_run({{"resource", "process"}, {"action", "list"}, {"filter", "zzz"}}, part),
            ToolResult::ok("No processes found matching: zzz"));

  runner->push_outcome(0, "details");
  EXPECT_EQ(shell_run({{"resource", "process"}, {"action", "info"}, {"pid", 42}}, part),
            ToolResult::ok("Process Information (PID: 42)\ndetails"));
  // The message is the error output with the surrounding blanks and line end trimmed off.
  runner->push_outcome(1, "", "  Access is denied.\r\n");
  EXPECT_EQ(shell_run({{"resource", "process"}, {"action", "kill"}, {"pid", 42}, {"signal", "SIGINT"}}, part),
            ToolResult::error("Error killing process 42: Access is denied."));
  // This failure also answers two calls. Info turns it into "not found", while list passes the
  // reason on.
  runner->push(std::unexpected(platform::ScriptError{platform::ScriptError::Kind::StartFailed, "boom"}));
  EXPECT_EQ(shell_run({{"resource", "process"}, {"action", "info"}, {"pid", 42}}, part),
            ToolResult::error("Process 42 not found"));
  EXPECT_EQ(shell_run({{"resource", "process"}, {"action", "list"}}, part),
            ToolResult::error("Error listing processes: boom"));
  // A pid that is not positive is refused before the runner is asked, which is why the count below
  // is 7 and not 8.
  EXPECT_EQ(shell_run({{"resource", "process"}, {"action", "kill"}, {"pid", -3}}, part),
            ToolResult::error("Error: pid is required for kill action"));

  // The requests stand in call order: 0 to 2 are the lists, 3 is the first info, 4 the kill, 5 the
  // second info and 6 the last list. Each carries the Windows command along with its Linux form.
  const auto requests = runner->requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0].command, (platform::ScriptCommand{"tasklist", {"/V"}}));
  EXPECT_EQ(std::get<platform::ScriptCommand>(requests[0].linux_form),
            (platform::ScriptCommand{"ps", {"-eo", "pid,user,stat,pcpu,rss,etime,args"}}));
  EXPECT_EQ(requests[3].command, (platform::ScriptCommand{"tasklist", {"/FI", "PID eq 42", "/V"}}));
  EXPECT_EQ(std::get<platform::ScriptCommand>(requests[3].linux_form),
            (platform::ScriptCommand{"ps", {"-p", "42", "-o", "pid,ppid,user,stat,pcpu,rss,lstart,etime,args"}}));
  // The Windows form is a forced kill even though the request asked for SIGINT.
  EXPECT_EQ(requests[4].command, (platform::ScriptCommand{"taskkill", {"/PID", "42", "/F"}}));
  // On Linux the kill starts no program, so there is no command line to compare.
  EXPECT_TRUE(std::holds_alternative<platform::InProcessForm>(requests[4].linux_form));
}

TEST(ShellToolTest, ProcessControlOnThisMachine) {
  platform::process::Command sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"30"};
  auto child = platform::process::Process::spawn(sleeper);
  ASSERT_TRUE(child.has_value());
  const std::string pid = std::to_string(child->pid());

  const auto info = shell_run({{"resource", "process"}, {"action", "info"}, {"pid", child->pid()}});
  EXPECT_FALSE(info.is_error) << info.content;
  EXPECT_TRUE(info.content.starts_with("Process Information (PID: " + pid + ")\n")) << info.content;
  EXPECT_NE(info.content.find("sleep 30"), std::string::npos) << info.content;
  // The filter sees the arguments too, not just the program's name.
  const auto listed = shell_run({{"resource", "process"}, {"action", "list"}, {"filter", "sleep 30"}});
  // The column titles must come before the first line end, that is, in the first line. A missing
  // title gives npos, which is not less than anything, and fails as well.
  EXPECT_LT(listed.content.find("PID USER"), listed.content.find('\n')) << listed.content;
  EXPECT_NE(listed.content.find(pid), std::string::npos) << listed.content;

  EXPECT_EQ(shell_run({{"resource", "process"}, {"action", "kill"}, {"pid", child->pid()}}),
            ToolResult::ok("Killed process " + pid));
  // The child is ours to collect; the wait has a limit so that a failed kill cannot hold the test
  // for the full 30 seconds.
  const auto status = child->wait(5000ms);
  ASSERT_TRUE(status.has_value());
  // No signal was named in the request, and the default is 9, SIGKILL.
  EXPECT_EQ(status->signal, 9);

  // As a pid_t, 2^31 would turn negative: it names no process.
  const std::int64_t huge = 2147483648;
  // This matters because kill() takes a negative number as a process group rather than a process.
  EXPECT_EQ(shell_run({{"resource", "process"}, {"action", "kill"}, {"pid", huge}}),
            ToolResult::error("Error killing process 2147483648: No such process"));
  EXPECT_EQ(shell_run({{"resource", "process"}, {"action", "info"}, {"pid", huge}}),
            ToolResult::error("Process 2147483648 not found"));
}

// A background session driven the way the model drives it: through the registry and the "os" tool.
class ShellSessionTest : public ::testing::Test {
 protected:
  // The tool is given the registry's own process manager, so both work on the same sessions. gtest
  // builds a new fixture for each test, and no session carries over from one to the next.
  ShellSessionTest() : registry_(ToolPolicy::defaults()) {
    registry_.register_tool(std::make_shared<const OsTool>(
        OsToolParts{registry_.process_manager(), platform::system_script_runner(), std::nullopt}));
  }

  ToolResult os(Json input) {
    input["resource"] = "shell";
    return registry_.execute({}, "os", input);
  }

  // Starts a background command and returns the session id found between the asterisks. ASSERT
  // macros need a function returning void, so a missing id is recorded as a failure and returned
  // as an empty string; the caller must check for that before using it.
  std::string start(const std::string& command) {
    const auto started = os({{"action", "exec"}, {"command", command}, {"background", true}});
    std::smatch match;
    const std::regex id("\\*\\*(bg-[0-9a-f]{8})\\*\\*");
    // match keeps iterators into started.content, so the result has to be a named variable that
    // lives until the id is copied out.
    if (!std::regex_search(started.content, match, id)) {
      ADD_FAILURE() << started.content;
      return "";
    }
    return match[1];
  }

  ToolRegistry registry_;
};

TEST_F(ShellSessionTest, ACatSessionTakesInputAndIsPolledListedAndKilled) {
  EXPECT_EQ(os({{"action", "list"}}), ToolResult::ok("No active or recent sessions"));
  const std::string id = start("cat");
  ASSERT_FALSE(id.empty());
  // The input may come as data or as text. It is passed on as given, with no line end added: "one"
  // and its \n make 4 bytes.
  EXPECT_EQ(os({{"action", "write"}, {"session_id", id}, {"data", "one\n"}}),
            ToolResult::ok("Wrote 4 bytes to session " + id));
  EXPECT_EQ(os({{"action", "write"}, {"session_id", id}, {"text", "two\n"}}),
            ToolResult::ok("Wrote 4 bytes to session " + id));
  std::string polled;
  // cat answers in its own time and a poll returns only what is new, so the pieces are gathered
  // over up to 200 polls, 10 ms apart.
  for (int i = 0; i < 200 && polled.find("two") == std::string::npos; ++i) {
    const auto poll = os({{"action", "poll"}, {"session_id", id}});
    ASSERT_FALSE(poll.is_error) << poll.content;
    const auto at = poll.content.find("\nNew output:\n");
    // 13 is the length of the label with its two line ends.
    if (at != std::string::npos) polled += poll.content.substr(at + 13);
    if (polled.find("two") == std::string::npos) std::this_thread::sleep_for(10ms);
  }
  // An exact match shows that no output was lost or handed out twice between polls.
  EXPECT_EQ(polled, "one\ntwo\n");
  const auto quiet = os({{"action", "poll"}, {"session_id", id}});
  EXPECT_TRUE(quiet.content.starts_with("Session: " + id + " (PID ")) << quiet.content;
  EXPECT_TRUE(quiet.content.ends_with("\nStatus: Running\n\n(no new output)")) << quiet.content;
  // The log still holds everything, although the polls have already returned it.
  EXPECT_EQ(os({{"action", "log"}, {"session_id", id}}), ToolResult::ok("one\ntwo\n"));
  const auto listed = os({{"action", "list"}});
  EXPECT_TRUE(listed.content.starts_with("**Running Sessions:**\n- " + id + " (PID ")) << listed.content;
  EXPECT_TRUE(listed.content.ends_with("): `cat`\n")) << listed.content;

  EXPECT_EQ(os({{"action", "kill"}, {"session_id", id}}), ToolResult::ok("Killed session " + id));
  // A killed session is forgotten at once, so a second kill and a later write find nothing under
  // its id.
  EXPECT_EQ(os({{"action", "kill"}, {"session_id", id}}),
            ToolResult::error("Error killing session: session not found: " + id));
  EXPECT_EQ(os({{"action", "write"}, {"session_id", id}, {"data", "x"}}),
            ToolResult::error("Error writing to session: session not found: " + id));
  EXPECT_EQ(os({{"action", "poll"}, {"session_id", "bg-00000000"}}),
            ToolResult::error("Session not found: bg-00000000"));
  // The action's name is judged first: the session is gone, yet the answer is about the unknown
  // action.
  EXPECT_EQ(os({{"action", "stop"}, {"session_id", id}}),
            ToolResult::error("Unknown action for session: stop (valid: list, poll, log, write, kill)"));
}

TEST_F(ShellSessionTest, AQuickCommandReportsItsEndAndAShellRefusesWhatExecRefuses) {
  // A command that has ended by the first status (100 ms) is reported with its output; a busy machine may
  // still report it running.
  const auto done = os({{"action", "exec"}, {"command", "printf done"}, {"background", true}});
  EXPECT_FALSE(done.is_error);
  EXPECT_NE(done.content.find("\n\nCommand: `printf done`\n\n"), std::string::npos) << done.content;
  // Either ending is accepted, since which one comes depends on timing.
  if (done.content.find("Process completed") != std::string::npos) {
    EXPECT_TRUE(done.content.ends_with("\nProcess completed with exit code 0\nOutput:\ndone")) << done.content;
  } else {
    EXPECT_TRUE(
        done.content.ends_with("\nProcess running in background. Use shell tool with session resource to manage.\n"))
        << done.content;
  }

  const std::string id = start("sh");
  ASSERT_FALSE(id.empty());
  // One forbidden line refuses the whole text. If the lines were passed on one by one, the
  // harmless echo would already have run and its output would show in the log.
  const auto refused = os({{"action", "write"}, {"session_id", id}, {"text", "echo fine\nsudo rm -rf /\n"}});
  EXPECT_TRUE(refused.is_error);
  EXPECT_TRUE(refused.content.starts_with("BLOCKED: ")) << refused.content;
  EXPECT_EQ(os({{"action", "log"}, {"session_id", id}}), ToolResult::ok("(no output)"));  // nothing was written
  EXPECT_EQ(os({{"action", "kill"}, {"session_id", id}}), ToolResult::ok("Killed session " + id));

  // A command that cannot start is reported at once as an error, not as a session that has ended.
  const auto failed = os({{"action", "exec"}, {"command", "true"}, {"background", true}, {"cwd", "/nonexistent-dir"}});
  EXPECT_TRUE(failed.is_error);
  EXPECT_TRUE(failed.content.starts_with("Failed to start background process: failed to spawn: ")) << failed.content;
}

}  // namespace
}  // namespace vexo::tools::os::shell_tool
