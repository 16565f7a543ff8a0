/*
 * Runs a program once as a child process with its standard input and output on pipes, and times it
 * on the steady clock from just before the spawn. When an answer is expected, the clock stops once
 * that many bytes have come back; otherwise it stops when the child has been reaped. The input is
 * written in full before any output is read, which suits short exchanges such as one framed
 * message.
 */
#include "timed_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>

extern char** environ;

namespace vexo::bench {

namespace {

std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool overridden = false;
    // Each added entry must contain an '=', which stays in the compared name: VEXO_PORT=1 replaces
    // VEXO_PORT=8080 but leaves VEXO_PORT_X=2 alone.
    for (const auto& added : extra) {
      const auto name = added.substr(0, added.find('=') + 1);
      overridden = overridden || text.starts_with(name);
    }
    if (!overridden) env.emplace_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A pipe may take only part of the bytes, so the rest is offered again. Empty input succeeds
// without a write.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::string native_frame(const std::string& text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  std::string frame(sizeof length, '\0');
  // The 15 characters of {"type":"ping"} give a frame of 4 + 15 = 19 bytes.
  std::memcpy(frame.data(), &length, sizeof length);
  return frame + text;
}

std::optional<TimedRun> run_timed(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& extra_env, const std::string& input,
                                  std::size_t answer_bytes) {
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the pipes' original descriptors out of the child. If it inherited
  // to_child[1], it would hold its own input open and never see the end of it.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::nullopt;
  }
  std::vector<std::string> env = child_environment(extra_env);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program_text = program;
  std::vector<std::string> arg_texts = args;
  std::vector<char*> argv{program_text.data()};
  for (auto& arg : arg_texts) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  const auto begin = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), envp.data());
  // After the spawn the parent drops its copies of the child's ends. With from_child[1] still open
  // here, a child that exited without answering would leave the read below waiting forever.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (spawned != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return std::nullopt;
  }

  TimedRun run;
  bool answered = answer_bytes == 0;
  if (write_all(to_child[1], input) && answer_bytes > 0) {
    std::size_t got = 0;
    char buffer[4096];
    while (got < answer_bytes) {
      const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    answered = got >= answer_bytes;
    run.elapsed = std::chrono::steady_clock::now() - begin;
  }
  ::close(to_child[1]);
  ::close(from_child[0]);
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, because it also returns the resource usage of this one child.
  if (::wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
  if (answer_bytes == 0) run.elapsed = std::chrono::steady_clock::now() - begin;
  run.max_rss_kb = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A missing answer is reported only now, after the child has been reaped, so a failed run leaves
  // no zombie.
  if (!answered) return std::nullopt;
  return run;
}

}  // namespace vexo::bench
