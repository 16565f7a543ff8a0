/*
 * Runs real shell commands through the process manager and checks how sessions start, take input,
 * collect output, end and are forgotten. A test spawns a command, keeps the returned id and uses
 * it for later calls. Output and exits arrive in the background, so the tests poll with a time
 * limit before they compare. Several tests read /proc and thus need Linux.
 */
#include "tools/process_manager.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "common/log.hpp"
#include "support/temp_dir.hpp"

namespace vexo::tools {
namespace {

// Waits (bounded) for a session to reach the finished table.
std::shared_ptr<ProcessSession> session_finished(const ProcessManager& manager, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // get() finds running and finished sessions alike, so exited() has to decide. On a timeout the
    // caller receives a null pointer and must assert on it before use.
    if (auto session = manager.get(id); session && session->exited()) {
      return session;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

// Tries the condition before looking at the clock, so it is evaluated at least once and one that
// already holds costs no delay.
template <class Pred>
bool session_eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// True while a process of that id exists and is not a zombie.
bool session_process_alive(int pid) {
  // A process that is gone has no stat file, so the read fails and it counts as dead.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return false;
  }
  // The name field stands in parentheses and may itself contain spaces or a closing one, so the
  // last one is used. The state letter follows two places later: in "123 (sh) S 1" the parenthesis
  // is at index 7 and S at index 9.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ProcessManager, RunsAndFinishesWithOutputAndExitCode) {
  ProcessManager manager;
  const auto id = manager.spawn("echo out; echo err >&2; exit 3", std::nullopt);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_TRUE(std::regex_match(*id, std::regex("bg-[0-9a-f]{8}")));
  // Taken right after the spawn and kept, so that the buffers can be compared through this older
  // reference once the session has finished.
  const auto started = manager.get(*id);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->command(), "echo out; echo err >&2; exit 3");
  EXPECT_GT(started->pid(), 0u);

  const auto done = session_finished(manager, *id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exit_code(), 3);
  EXPECT_TRUE(manager.list_running().empty());
  ASSERT_EQ(manager.list_finished().size(), 1u);
  const std::string output = done->read_output();
  // The two streams reach the merged text in no fixed order, so each line is looked for
  // separately.
  EXPECT_NE(output.find("out\n"), std::string::npos);
  EXPECT_NE(output.find("err\n"), std::string::npos);
  // take_output() hands over the two streams apart and empties them, so a second call returns
  // nothing. read_output() has its own text, which taking does not touch.
  EXPECT_EQ(done->take_output(), (std::pair<std::string, std::string>{"out\n", "err\n"}));
  EXPECT_EQ(done->take_output(), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(done->read_output(), output);
  // The finished record still reads the running record's buffers.
  EXPECT_EQ(started->read_output(), output);

  // Writing and killing work on running sessions only; a finished id gets the same error as an
  // unknown one, although get() still finds it.
  EXPECT_EQ(manager.write(*id, "x"), std::unexpected("session not found: " + *id));
  EXPECT_EQ(manager.kill(*id), std::unexpected("session not found: " + *id));
}

TEST(ProcessManager, WritesReachStandardInputUnchanged) {
  ProcessManager manager;
  const auto id = manager.spawn("read first; echo \"got:$first\"; read second; echo \"then:$second\"", std::nullopt);
  ASSERT_TRUE(id.has_value());
  // write() must not add a newline. "ab" and "c\n" together form the first line, abc, and "de"
  // waits in the child until "f\n" completes it to def.
  ASSERT_TRUE(manager.write(*id, "ab"));
  ASSERT_TRUE(manager.write(*id, "c\nde"));
  // The session cannot finish here because the second read still lacks its newline, so get() can
  // be dereferenced.
  ASSERT_TRUE(session_eventually([&] { return manager.get(*id)->read_output() == "got:abc\n"; }));
  ASSERT_TRUE(manager.write(*id, "f\n"));
  const auto done = session_finished(manager, *id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->read_output(), "got:abc\nthen:def\n");
  EXPECT_EQ(done->exit_code(), 0);
}

TEST(ProcessManager, KillEndsTheWholeProcessGroup) {
  ProcessManager manager;
  // The shell prints the id of its background sleep and then waits for it. That sleep is a
  // grandchild of the test, which killing the shell alone would leave running.
  const auto id = manager.spawn("sleep 60 & echo $!; wait", std::nullopt);
  ASSERT_TRUE(id.has_value());
  std::string output;
  // Waiting for the newline ensures that the whole number has arrived before it is parsed.
  ASSERT_TRUE(session_eventually([&] {
    output = manager.get(*id)->read_output();
    return output.ends_with("\n");
  }));
  const int grandchild = std::stoi(output);
  ASSERT_TRUE(session_process_alive(grandchild));

  // Capturing starts before the kill so that the log record cannot be missed.
  common::log::Capture capture;
  const auto held = manager.get(*id);  // a reference held elsewhere does not keep the process alive
  ASSERT_TRUE(manager.kill(*id));
  // A killed session is dropped from both tables and leaves no finished record.
  EXPECT_EQ(manager.get(*id), nullptr);
  EXPECT_TRUE(manager.list_running().empty());
  EXPECT_TRUE(manager.list_finished().empty());
  // A signal takes effect with some delay, so the end of the process is polled for.
  EXPECT_TRUE(session_eventually([&] { return !session_process_alive(grandchild); }));
  EXPECT_TRUE(
      session_eventually([&] { return capture.contains(common::log::Level::Debug, "background process killed"); }));
  EXPECT_EQ(manager.write(*id, "x"), std::unexpected("session not found: " + *id));
}

TEST(ProcessManager, DroppingTheLastManagerStopsRunningSessions) {
  int child = 0;
  {
    ProcessManager manager;
    // exec replaces the shell and keeps its process id, so the printed number is the id of the
    // sleep itself.
    const auto id = manager.spawn("echo $$; exec sleep 60", std::nullopt);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(session_eventually([&] { return manager.get(*id)->read_output().ends_with("\n"); }));
    child = std::stoi(manager.get(*id)->read_output());
  }
  EXPECT_TRUE(session_eventually([&] { return !session_process_alive(child); }));
}

TEST(ProcessManager, CharactersSplitAcrossReadsAreKept) {
  ProcessManager manager;
  // The euro sign's three bytes arrive in two writes; invalid bytes stay in the raw stream only.
  const auto id =
      manager.spawn("printf 'a\\342\\202'; sleep 0.2; printf '\\254b\\n'; printf 'x\\377\\n' >&2", std::nullopt);
  ASSERT_TRUE(id.has_value());
  const auto done = session_finished(manager, *id);
  ASSERT_TRUE(done);
  // The merged text holds nothing of the stderr line, not even its valid x and newline. The raw
  // stream below still has that line byte for byte.
  EXPECT_EQ(done->read_output(), "a\u20acb\n");
  const auto [out, err] = done->take_output();
  EXPECT_EQ(out, "a\u20acb\n");
  EXPECT_EQ(err, "x\xff\n");
}

TEST(ProcessManager, OutputKeepsItsNewestBytes) {
  ProcessManager manager;
  // Produces 5,000,000 letters and then "END" with a newline, 5,000,004 bytes in all, which is
  // more than either buffer keeps. The surviving tail shows that the oldest bytes are the ones
  // dropped.
  const auto id = manager.spawn("head -c 5000000 /dev/zero | tr '\\0' a; echo END", std::nullopt);
  ASSERT_TRUE(id.has_value());
  const auto done = session_finished(manager, *id);
  ASSERT_TRUE(done);
  const std::string output = done->read_output();
  EXPECT_EQ(output.size(), ProcessSession::kOutputCap);
  EXPECT_TRUE(output.ends_with("aaaEND\n"));
  EXPECT_EQ(done->take_output().first.size(), ProcessSession::kRawStreamCap);
}

TEST(ProcessManager, FinishedTableKeepsTheMostRecentSessions) {
  ProcessManager manager;
  std::vector<std::string> ids;
  // Starts one session more than the table holds. Each is awaited before the next starts, so the
  // first id is surely the oldest and must be the one that drops out.
  for (std::size_t i = 0; i < ProcessManager::kFinishedCap + 1; ++i) {
    const auto id = manager.spawn("true", std::nullopt);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(session_finished(manager, *id));
    ids.push_back(*id);
  }
  EXPECT_EQ(manager.list_finished().size(), ProcessManager::kFinishedCap);
  EXPECT_EQ(manager.get(ids.front()), nullptr);
  EXPECT_TRUE(manager.get(ids.back()));
}

TEST(ProcessManager, ChildrenRunInTheGivenDirectoryWithoutServerSecrets) {
  test::TempDir dir;
  // The guards change this process's environment before the spawn, because the child's environment
  // is derived from it. In the script ":-none" prints none for a variable that is unset or empty.
  test::EnvGuard jwt("JWT_SECRET", "top-secret");
  test::EnvGuard mcp("MCP_ENCRYPTION_KEY", "key-material");
  test::EnvGuard preload("LD_PRELOAD", "/nowhere.so");
  test::EnvGuard kept("VEXO_TEST_KEPT", "visible");
  // The user's own tokens stay: these commands act for the user (a skill's script does not get them).
  test::EnvGuard token("GITHUB_TOKEN", "ghp-user");
  ProcessManager manager;
  // Field 6 of the stat line is the session id, compared below with the test's own. A child put
  // into a new session would print a different number.
  const auto id = manager.spawn(
      "pwd; echo \"${JWT_SECRET:-none} ${MCP_ENCRYPTION_KEY:-none} ${LD_PRELOAD:-none} $VEXO_TEST_KEPT $GITHUB_TOKEN\";"
      "cut -d' ' -f6 /proc/$$/stat",
      dir.path().string());
  ASSERT_TRUE(id.has_value());
  const auto done = session_finished(manager, *id);
  ASSERT_TRUE(done);
  // In the server's session: a command of the user's keeps the terminal (sudo and ssh ask there).
  EXPECT_EQ(done->read_output(), std::filesystem::canonical(dir.path()).string() +
                                     "\nnone none none visible ghp-user\n" + std::to_string(::getsid(0)) + "\n");
}

TEST(ProcessManager, CommandThatCannotStartRegistersNothing) {
  ProcessManager manager;
  // The command itself is valid; the missing working directory alone must make the spawn fail.
  const auto id = manager.spawn("true", std::string("/definitely/not/here"));
  ASSERT_FALSE(id.has_value());
  EXPECT_TRUE(id.error().starts_with("failed to spawn: ")) << id.error();
  // The message must not repeat the failure in a second wording after its prefix.
  EXPECT_EQ(id.error().find("failed to start"), std::string::npos) << id.error();
  EXPECT_TRUE(manager.list_running().empty());
  EXPECT_TRUE(manager.list_finished().empty());
}

TEST(ProcessManager, WritesToAChildThatNeverReadsDoNotBlockOtherOperations) {
  ProcessManager manager;
  const auto id = manager.spawn("exec sleep 60", std::nullopt);
  ASSERT_TRUE(id.has_value());
  // The child never reads its input, so repeated blocks of 64 KiB soon fill whatever lies between.
  const std::string block(64 * 1024, 'x');
  std::stop_source stop;
  // The loop ends when a write returns an error, which happens once the session is gone or a stop
  // is requested.
  std::jthread writer([&] {
    while (manager.write(*id, block, stop.get_token())) {
    }
  });
  // The writer fills the pipe and the queue and then waits; the tables stay usable meanwhile.
  ASSERT_TRUE(manager.get(*id));
  EXPECT_EQ(manager.list_running().size(), 1u);
  // The kill comes before the stop request, so it has to succeed while a write may still be
  // waiting. A lock held across that wait would block here.
  ASSERT_TRUE(manager.kill(*id));
  stop.request_stop();
  writer.join();
  EXPECT_TRUE(manager.list_running().empty());
}

}  // namespace
}  // namespace vexo::tools
