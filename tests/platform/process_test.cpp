/*
 * Starts real programs, mostly short shell scripts, and checks how a Process handle talks to them,
 * waits for them and ends them. start() turns a Command into a running handle; its pipes are then
 * read piece by piece with read_stdout or to the end with read_until_exit. Tests about leftover
 * children have the script write the background process's id to a file, and look that id up in
 * /proc later. Several scripts would run for a minute, so a test that finishes early shows that
 * the timeout, stop or kill took effect.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace vexo::platform::process {
namespace {

using namespace std::chrono_literals;

Command sh_command(const std::string& script) {
  Command command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  return command;
}

Process start(const Command& command) {
  auto process = Process::spawn(command);
  // Without a process there is nothing to return, and ASSERT cannot be used in a function that
  // returns a value. The message is recorded first, then the whole test program ends.
  if (!process) {
    ADD_FAILURE() << process.error().message();
    std::abort();
  }
  return std::move(*process);
}

// True when no live process has this id (gone, or only a zombie awaiting its new parent).
bool proc_test_is_dead(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The line reads "id (name) state ...", and the name may itself hold spaces or parentheses, so
  // the last ")" is the one that counts. In "42 (a) b) Z 1" the state is two characters after it.
  const auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && line.size() > close_paren + 2 && line[close_paren + 2] == 'Z';
}

// The shell creates the file before it writes the number, so an empty file only means trying
// again. After 200 tries of 10 ms, about two seconds, the answer is 0, which no process a test
// starts can have.
int proc_test_read_pid(const std::filesystem::path& file) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream in(file);
    int pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST(Process, TalksThroughPipesWhileRunning) {
  Command command;
  command.program = "cat";  // found on PATH
  command.stdin_mode = Stdio::Pipe;
  auto process = start(command);

  ASSERT_TRUE(process.write_stdin("first line\n"));
  std::string seen;
  char buffer[64];
  // A read may bring only part of the line, so pieces are joined until the newline is there.
  while (seen.find('\n') == std::string::npos) {
    const auto count = process.read_stdout(buffer);
    ASSERT_TRUE(count.has_value()) << count.error().message();
    // Zero bytes means the end of the stream; without this check the loop would spin forever.
    ASSERT_GT(*count, 0u);
    seen.append(buffer, *count);
  }
  EXPECT_EQ(seen, "first line\n");

  ASSERT_TRUE(process.write_stdin("rest"));
  // cat ends only when its input does, so an exit with code 0 shows that this call closes the
  // stdin pipe. Its output holds just "rest", as the first line was already taken out above.
  const auto output = process.read_until_exit({});
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(output->out, "rest");
  EXPECT_EQ(output->status.code, 0);
}

TEST(Process, ReportsExitCodesAndSignals) {
  // A program either exits with a code or dies from a signal, so exactly one of the two is set in
  // each case.
  struct Case {
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
  };
  const Case cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    auto process = start(sh_command(c.script));
    const auto status = process.wait(10s);
    ASSERT_TRUE(status.has_value()) << c.script;
    EXPECT_EQ(status->code, c.code) << c.script;
    EXPECT_EQ(status->signal, c.signal) << c.script;
    // An empty optional is not equal to 0, so death by signal counts as no success.
    EXPECT_EQ(status->success(), c.code == 0) << c.script;
  }
}

TEST(Process, ReadsBothStreamsWithoutDeadlockAndBoundsWhatItKeeps) {
  // Each stream gets far more than a pipe holds; reading one stream to the end first would hang.
  const auto script = "head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2";
  struct Case {
    std::size_t max_bytes;
    std::size_t out_size;
    std::size_t err_size;
  };
  // The script writes 1,000,000 bytes to stdout and 2,000,000 to stderr. Under the first limit
  // both fit and nothing is cut. The limit of 1000 holds for each stream separately, so 1000 bytes
  // of both are kept and both are marked as truncated.
  const Case cases[] = {{4'000'000, 1'000'000, 2'000'000}, {1000, 1000, 1000}};
  for (const auto& c : cases) {
    auto process = start(sh_command(script));
    CollectLimits limits;
    limits.max_bytes = c.max_bytes;
    limits.timeout = 30s;
    const auto output = process.read_until_exit(limits);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    EXPECT_EQ(output->out.size(), c.out_size);
    EXPECT_EQ(output->err.size(), c.err_size);
    EXPECT_EQ(output->out_truncated, c.out_size < 1'000'000);
    EXPECT_EQ(output->err_truncated, c.err_size < 2'000'000);
    // The program ran to its end even when most of its output was dropped.
    EXPECT_EQ(output->status.code, 0);
  }
}

TEST(Process, KeepingTheNewestBytesHoldsEachStreamsEnd) {
  // 300,000 numbered lines: only the last ones fit the limit.
  auto process = start(sh_command("seq 1 300000; seq 1 300000 >&2; echo tail >&2"));
  CollectLimits limits;
  limits.max_bytes = 1000;
  // With this set the limit drops bytes from the front, so the end of each stream is what
  // survives.
  limits.keep_newest = true;
  limits.timeout = 30s;
  const auto output = process.read_until_exit(limits);
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(output->out.size(), 1000u);
  EXPECT_TRUE(output->out.ends_with("299999\n300000\n"));
  EXPECT_TRUE(output->out_truncated);
  EXPECT_EQ(output->err.size(), 1000u);
  EXPECT_TRUE(output->err.ends_with("300000\ntail\n"));

  auto small = start(sh_command("echo short"));
  const auto whole = small.read_until_exit(limits);
  ASSERT_TRUE(whole.has_value());
  // Six bytes are well under the limit of 1000, so nothing is dropped and the flag stays off.
  EXPECT_EQ(whole->out, "short\n");
  EXPECT_FALSE(whole->out_truncated);
}

TEST(Process, TimeoutKillsTheWholeGroup) {
  const test::TempDir dir;
  const auto pid_file = dir.path() / "background.pid";
  auto process = start(sh_command("sleep 60 & echo $! > '" + pid_file.string() + "'; echo started; sleep 60"));
  // Waiting for the id makes sure the background sleep exists before the timeout starts to run.
  const int background = proc_test_read_pid(pid_file);
  ASSERT_GT(background, 0);

  CollectLimits limits;
  limits.timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const auto output = process.read_until_exit(limits);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().kind, Error::Kind::TimedOut);
  EXPECT_EQ(output.error().message(), "process timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // After a timeout the program has already been killed and its status is available at once, with
  // no further wait.
  EXPECT_EQ(process.try_wait()->signal, SIGKILL);
  // The program's own child was in its group and went with it.
  for (int attempt = 0; attempt < 200 && !proc_test_is_dead(background); ++attempt) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(proc_test_is_dead(background));
}

TEST(Process, OutputHeldOpenByALeftoverChildEndsAfterLinger) {
  const test::TempDir dir;
  const auto pid_file = dir.path() / "background.pid";
  // Lives outside the block, because the id is needed again after the handle is gone.
  std::optional<int> background;
  {
    // The shell exits right after its echo, but the background sleep has inherited stdout and
    // keeps the pipe open. Waiting for the end of the stream would take the full minute.
    auto process = start(sh_command("sleep 60 & echo $! > '" + pid_file.string() + "'; echo version 1"));
    CollectLimits limits;
    limits.timeout = 20s;
    // Bounds how long reading goes on once the program itself has ended; it is far shorter than
    // the timeout, so the call succeeds instead of timing out.
    limits.linger = 100ms;
    const auto started = std::chrono::steady_clock::now();
    const auto output = process.read_until_exit(limits);
    ASSERT_TRUE(output.has_value()) << output.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(output->out, "version 1\n");
    EXPECT_EQ(output->status.code, 0);
    background = proc_test_read_pid(pid_file);
    ASSERT_GT(*background, 0);
    // Still alive after the output was collected, so its end further down must come from the
    // handle's destruction.
    EXPECT_FALSE(proc_test_is_dead(*background));
  }
  // Dropping the handle ended what the program left running in its group.
  for (int attempt = 0; attempt < 200 && !proc_test_is_dead(*background); ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(proc_test_is_dead(*background));
}

TEST(Process, WaitEndsOnTimeoutOrStopAndLeavesTheProgramRunning) {
  // exec replaces the shell with sleep, so there is a single process and no child of a shell to
  // think about.
  auto process = start(sh_command("exec sleep 60"));
  const auto timed = process.wait(50ms);
  ASSERT_FALSE(timed.has_value());
  EXPECT_EQ(timed.error().kind, Error::Kind::TimedOut);

  std::stop_source source;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    source.request_stop();
  });
  // With no time limit given, only the stop can end this wait.
  const auto stopped = process.wait(std::nullopt, source.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, Error::Kind::Stopped);
  // An empty try_wait means the program has not ended: giving up on a wait must not touch it.
  EXPECT_FALSE(process.try_wait().has_value());

  std::stop_source read_source;
  std::jthread read_stopper([&] {
    std::this_thread::sleep_for(100ms);
    read_source.request_stop();
  });
  char buffer[16];
  const auto read = process.read_stdout(buffer, read_source.get_token());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, Error::Kind::Stopped);
  EXPECT_FALSE(process.try_wait().has_value());
}

TEST(Process, KillEscalatesOnlyWhenTermIsIgnored) {
  struct Case {
    const char* script;
    int signal;
  };
  // The first program keeps the default reaction to TERM and dies from it. The second ignores
  // TERM, and its sleep inherits that, so it outlasts the 300 ms of grace and is ended by KILL.
  const Case cases[] = {
      {"echo ready; exec sleep 60", SIGTERM},
      {"trap '' TERM; echo ready; sleep 60", SIGKILL},
  };
  for (const auto& c : cases) {
    auto process = start(sh_command(c.script));
    // Signal only once the shell is past its trap.
    char buffer[16];
    const auto count = process.read_stdout(buffer);
    ASSERT_TRUE(count.has_value() && *count > 0) << c.script;
    const auto status = process.kill(300ms);
    EXPECT_EQ(status.signal, c.signal) << c.script;
  }
}

TEST(Process, SpawnFailuresAreExplained) {
  const test::TempDir dir;
  const auto not_executable = dir.write("data.txt", "just text\n");
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    Command command;
    std::string expected;
  };
  Command missing;
  missing.program = (dir.path() / "missing").string();
  Command plain;
  plain.program = not_executable.string();
  Command unknown;
  unknown.program = "vexo-no-such-program";
  Command bad_cwd = sh_command("true");
  bad_cwd.cwd = dir.path() / "nowhere";
  Command path_of_child = sh_command("true");
  path_of_child.program = "sh";
  // The child's whole environment is this one variable. Its PATH names a folder that holds no sh,
  // although the test's own PATH may well have one.
  path_of_child.env = std::vector<std::string>{"PATH=" + dir.path().string()};
  const Case cases[] = {
      {missing, "failed to start " + missing.program + ": No such file or directory"},
      {plain, "failed to start " + plain.program + ": Permission denied"},
      {unknown, "failed to start vexo-no-such-program: program not found on PATH"},
      {bad_cwd, "failed to start /bin/sh: working directory " + bad_cwd.cwd->string() + " is not a directory"},
      // A bare name is looked up on the PATH the child will have, not on ours.
      {path_of_child, "failed to start sh: program not found on PATH"},
  };
  for (const auto& c : cases) {
    const auto process = Process::spawn(c.command);
    // The failure comes back from spawn itself, not later as an exit code of a child that could
    // not start its program.
    ASSERT_FALSE(process.has_value()) << c.expected;
    EXPECT_EQ(process.error().kind, Error::Kind::Spawn);
    EXPECT_EQ(process.error().message(), c.expected);
  }
}

TEST(Process, ChildGetsItsDirectoryEnvironmentAndGroupButNoOtherDescriptors) {
  const test::TempDir dir;
  // A descriptor opened elsewhere in the process without close-on-exec.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);

  // Prints five lines: the working directory, two variables, the open descriptors below 64, the
  // process group (field 5 of the stat file) and the shell's own id.
  Command command = sh_command(
      "pwd; echo \"foo=$FOO home=$HOME\"; n=0; while [ $n -lt 64 ]; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n;"
      "n=$((n+1)); done; echo;"
      "cut -d' ' -f5 /proc/$$/stat; echo $$");
  command.program = "sh";
  command.cwd = dir.path();
  // This replaces the inherited environment, it does not add to it: HOME is left out and so is
  // expected to be empty. PATH has to be given, both to find sh and for the cut in the script.
  command.env = std::vector<std::string>{"FOO=bar", "PATH=/usr/bin:/bin"};
  command.stderr_mode = Stdio::Null;
  auto process = start(command);
  const auto output = process.read_until_exit({});
  ::close(stray);
  ASSERT_TRUE(output.has_value()) << output.error().message();

  std::istringstream lines(output->out);
  std::string cwd, vars, fds, group, self;
  std::getline(lines, cwd);
  std::getline(lines, vars);
  std::getline(lines, fds);
  std::getline(lines, group);
  std::getline(lines, self);
  // Both sides are made canonical because the temporary folder may itself be reached through a
  // link, and then pwd can spell it differently.
  EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(dir.path()));
  EXPECT_EQ(vars, "foo=bar home=");
  // Only the three standard streams are open. Stderr is among them although it was discarded, and
  // the stray descriptor is not.
  EXPECT_EQ(fds, "0 1 2 ");
  // Equal ids mean the program leads a process group of its own, which is what lets the handle
  // signal its children along with it.
  EXPECT_EQ(group, self);
  EXPECT_EQ(self, std::to_string(process.pid()));
}

TEST(Process, WritingToAProgramThatStoppedReadingFails) {
  Command command = sh_command("exit 0");
  command.stdin_mode = Stdio::Pipe;
  auto process = start(command);
  // Once the program is gone nobody holds the reading end of the pipe, so the write below cannot
  // succeed by chance.
  ASSERT_TRUE(process.wait(10s).has_value());
  const auto written = process.write_stdin(std::string(1 << 20, 'x'));
  ASSERT_FALSE(written.has_value());
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Getting
  // an error back shows that the test program was spared.
  EXPECT_EQ(written.error().kind, Error::Kind::Io);
  EXPECT_EQ(written.error().message(), "write to stdin failed: Broken pipe");
}

// A program in a session of its own leads that session and its group (so it has no controlling terminal), and
// ending it still ends what it started; without the option it stays in the caller's session.
TEST(Process, ASessionOfItsOwnIsLedByTheProgramAndItsGroupStillEndsTogether) {
  for (const bool new_session : {false, true}) {
    SCOPED_TRACE(new_session ? "own session" : "caller's session");
    const test::TempDir dir;
    const auto pid_file = dir.path() / "background.pid";
    // Fields 5 and 6 of the stat file are the process group and the session.
    Command command =
        sh_command("sleep 60 & echo $! > '" + pid_file.string() + "'; cut -d' ' -f5,6 /proc/$$/stat; sleep 60");
    command.new_session = new_session;
    auto process = start(command);
    const int background = proc_test_read_pid(pid_file);
    ASSERT_GT(background, 0);
    std::string ids;
    char buffer[64];
    while (ids.find('\n') == std::string::npos) {
      const auto count = process.read_stdout(buffer);
      ASSERT_TRUE(count.has_value() && *count > 0);
      ids.append(buffer, *count);
    }
    const std::string self = std::to_string(process.pid());
    // The group is the program's own in both rounds; only the session differs. Without the option
    // it is the one this test runs in, which getsid(0) gives.
    const std::string session = new_session ? self : std::to_string(::getsid(0));
    EXPECT_EQ(ids, self + " " + session + "\n");

    // Without a grace period the status shows KILL, not TERM.
    EXPECT_EQ(process.kill().signal, SIGKILL);
    // Signalled processes disappear a little later, so the check is repeated for up to 500 times
    // 10 ms, about five seconds.
    for (int attempt = 0; attempt < 500 && !proc_test_is_dead(background); ++attempt) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(proc_test_is_dead(background));
  }
}

TEST(Process, DestroyingARunningHandleKillsAndCollectsIt) {
  int pid = 0;
  {
    auto process = start(sh_command("exec sleep 60"));
    pid = process.pid();
    // The moved-from handle is destroyed in this block as well and must leave the program alone;
    // the new owner is the one that ends it.
    Process moved = std::move(process);  // the handle may change hands
    EXPECT_EQ(moved.pid(), pid);
  }
  // Collected: no zombie of ours is left, so the id is unknown to waitpid.
  errno = 0;
  // A child that was killed but not yet waited for would still be known, and waitpid would return
  // its id or 0. ECHILD means the destructor has already collected it.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(proc_test_is_dead(pid));
}

}  // namespace
}  // namespace vexo::platform::process
