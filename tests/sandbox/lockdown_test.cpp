// The sandbox's lockdown step on its own (without bubblewrap): what a program it starts may no longer do, beside
// what the same program does without it, and how the step fails when it cannot lock down.
#include "sandbox/lockdown/lockdown.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace vexo::sandbox::lockdown {
namespace {

struct ProbeRun {
  std::map<std::string, std::string> answers;  // call name -> "ok" or the error's name
  platform::process::Output output;
};

ProbeRun run(const std::string& program, const std::vector<std::string>& args) {
  platform::process::Command command;
  command.program = program;
  command.args = args;
  auto child = platform::process::Process::spawn(command);
  EXPECT_TRUE(child.has_value()) << child.error().message();
  if (!child) return {};
  auto output = child->read_until_exit({.timeout = std::chrono::seconds(60)});
  EXPECT_TRUE(output.has_value()) << output.error().message();
  if (!output) return {};
  ProbeRun result;
  result.output = *output;
  std::istringstream lines(output->out);
  for (std::string name, answer; lines >> name >> answer;) result.answers[name] = answer;
  return result;
}

TEST(Lockdown, RefusesUnixSocketsIoUringTracingAndForeignAbisButKeepsSocketPairs) {
  const auto plain = run(VEXO_SYSCALL_PROBE, {});
  const auto locked = run(VEXO_LOCKDOWN_RUNNER, {std::string(kLockdownMode), "1024", VEXO_SYSCALL_PROBE});
  ASSERT_EQ(locked.output.status.code, 0) << locked.output.err;
  struct Case {
    std::string call;
    std::optional<std::string> plain;  // what the probe gets without the lockdown, where it is the same everywhere
    std::string locked;
  };
  const Case cases[] = {
      {"unix_stream", "ok", "EACCES"},
      {"unix_datagram", "ok", "EACCES"},
      // The kernel drops the bits above the family's 32: without the lockdown this is a Unix socket too.
      {"unix_high_bits", "ok", "EACCES"},
      {"socketpair", "ok", "ok"},
      {"inet", "ok", "ok"},
      {"io_uring", std::nullopt, "ENOSYS"},
      {"ptrace", "ESRCH", "EPERM"},
      {"process_vm_readv", "ok", "EPERM"},
      // Through the 32-bit entry; a kernel without it faults before any filter can answer.
      {"i386_socketcall", std::nullopt,
       plain.answers.at("i386_socketcall") == "unavailable" ? "unavailable" : "ENOSYS"},
      {"i386_socket", std::nullopt, plain.answers.at("i386_socket") == "unavailable" ? "unavailable" : "ENOSYS"},
      {"x32_socket", std::nullopt, "ENOSYS"},
      {"nproc", std::nullopt, "1024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    if (c.plain) {
      EXPECT_EQ(plain.answers.at(c.call), *c.plain);
    }
    EXPECT_EQ(locked.answers.at(c.call), c.locked);
  }
  EXPECT_EQ(locked.answers.size(), std::size(cases));
}

// The fence around the bridges is a Landlock domain, and a domain forbids moving files between folders unless it
// allows that: package installers move files so all the time.
TEST(Lockdown, FilesStillMoveAndLinkBetweenFolders) {
  const test::TempDir dir;
  const auto result = run(VEXO_LOCKDOWN_RUNNER, {std::string(kLockdownMode), "1024", "/bin/sh", "-c",
                                                 "cd '" + dir.path().string() +
                                                     "' && mkdir a b && echo x > a/f && mv a/f b/f && echo moved && "
                                                     "ln b/f a/g && echo linked && mv a b/ && echo folder-moved"});
  EXPECT_EQ(result.output.out, "moved\nlinked\nfolder-moved\n") << result.output.err;
}

TEST(Lockdown, WithoutAUsableCapOrProgramNothingRuns) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string mode(kLockdownMode);
  const Case cases[] = {
      {{mode, "1024"}, 126, "sandbox lockdown: expected <process cap> <program> [arguments...]\n"},
      {{mode, "0", "/bin/echo", "ran"}, 126, "sandbox lockdown: invalid process cap 0\n"},
      {{mode, "12x", "/bin/echo", "ran"}, 126, "sandbox lockdown: invalid process cap 12x\n"},
      {{mode, "-1", "/bin/echo", "ran"}, 126, "sandbox lockdown: invalid process cap -1\n"},
      {{mode, "8", "/no/such/program"},
       127,
       "sandbox lockdown: cannot run /no/such/program: No such file or directory\n"},
      {{mode, "8", "/etc/passwd"}, 126, "sandbox lockdown: cannot run /etc/passwd: Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.at(1));
    const auto result = run(VEXO_LOCKDOWN_RUNNER, c.args);
    EXPECT_EQ(result.output.status.code, c.code);
    EXPECT_EQ(result.output.err, c.err);
    EXPECT_EQ(result.output.out, "");
  }
}

}  // namespace
}  // namespace vexo::sandbox::lockdown
