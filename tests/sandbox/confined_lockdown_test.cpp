// The lockdown inside the real confinement: a fork bomb stops at the process cap while the server goes on, and
// the script cannot reach into the unfiltered proxy bridges that share its sandbox.
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/process.hpp"
#include "sandbox/confinement.hpp"
#include "sandbox/manager.hpp"
#include "support/temp_dir.hpp"

namespace vexo::sandbox {
namespace {

namespace fs = std::filesystem;

// A manager whose confinements end with the test build's lockdown program.
std::unique_ptr<SandboxManager> lockdown_manager(std::uint64_t process_cap) {
  NetworkOptions options;
  options.lockdown_program = VEXO_LOCKDOWN_RUNNER;
  options.process_cap = process_cap;
  auto manager = std::make_unique<SandboxManager>(options);
  EXPECT_TRUE(manager->initialize({}).has_value());
  return manager;
}

// Runs a Python script confined in the run directory. As root it runs as nobody instead: the kernel never caps
// the processes of root, and the script must meet the cap as any user's would.
platform::process::Output run_confined(SandboxManager& manager, const test::TempDir& run_dir,
                                       const std::string& script) {
  fs::permissions(run_dir.path(), fs::perms::all);
  const fs::path file = run_dir.write("probe.py", script);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto wrapped = manager.wrap_command("/usr/bin/python3 " + file.string(), SandboxPolicy{}, run_dir.path());
  EXPECT_TRUE(wrapped.has_value());
  if (!wrapped) return {};
  platform::process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", wrapped->text};
  command.new_session = true;
  if (::geteuid() == 0) {
    command.program = "/usr/bin/setpriv";
    command.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/sh", "-c", wrapped->text};
  }
  auto child = platform::process::Process::spawn(command);
  EXPECT_TRUE(child.has_value()) << child.error().message();
  if (!child) return {};
  auto output = child->read_until_exit({.timeout = std::chrono::seconds(120)});
  EXPECT_TRUE(output.has_value()) << output.error().message();
  return output ? *output : platform::process::Output{};
}

TEST(ConfinedLockdown, AForkBombStopsAtTheProcessCapAndTheServerGoesOn) {
  if (!check_dependencies().errors.empty()) GTEST_SKIP() << "bubblewrap cannot run here";
  const auto manager = lockdown_manager(32);
  const test::TempDir run_dir;
  const auto output = run_confined(*manager, run_dir,
                                   "import errno, os, signal\n"
                                   "children, refused = [], None\n"
                                   "for _ in range(100):\n"
                                   "    try:\n"
                                   "        pid = os.fork()\n"
                                   "    except OSError as error:\n"
                                   "        refused = errno.errorcode[error.errno]\n"
                                   "        break\n"
                                   "    if pid == 0:\n"
                                   "        signal.pause()\n"
                                   "        os._exit(0)\n"
                                   "    children.append(pid)\n"
                                   "print(len(children), refused)\n"
                                   "for pid in children:\n"
                                   "    os.kill(pid, signal.SIGKILL)\n"
                                   "    os.waitpid(pid, 0)\n");
  ASSERT_EQ(output.status.code, 0) << output.err;
  std::istringstream words(output.out);
  int forked = -1;
  std::string refused;
  words >> forked >> refused;
  EXPECT_EQ(refused, "EAGAIN") << output.out;
  // The sandbox's own processes (its init, the bridges, the script) count too.
  EXPECT_GT(forked, 0);
  EXPECT_LT(forked, 32);

  // The cap lived in the sandbox's user namespace: this process still starts others.
  platform::process::Command again;
  again.program = "/bin/sh";
  again.args = {"-c", "sleep 0 & wait; echo on"};
  auto after = platform::process::Process::spawn(again);
  ASSERT_TRUE(after.has_value()) << after.error().message();
  const auto went_on = after->read_until_exit({});
  ASSERT_TRUE(went_on.has_value());
  EXPECT_EQ(went_on->out, "on\n");
}

TEST(ConfinedLockdown, TheScriptCannotReachIntoTheUnfilteredBridges) {
  if (!check_dependencies().errors.empty()) GTEST_SKIP() << "bubblewrap cannot run here";
  if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 2) {
    GTEST_SKIP() << "this kernel has no Landlock to fence the bridges with";
  }
  const auto manager = lockdown_manager(1024);
  const test::TempDir run_dir;
  // A bridge's memory, written, would make it open any Unix socket for the script.
  const auto output =
      run_confined(*manager, run_dir,
                   "import errno, os\n"
                   "def command(pid):\n"
                   "    try:\n"
                   "        return open('/proc/%s/comm' % pid).read().strip()\n"
                   "    except OSError:\n"
                   "        return ''\n"
                   "bridge = next(p for p in os.listdir('/proc') if p.isdigit() and command(p) == 'socat')\n"
                   "for name, flags in (('mem', os.O_RDWR), ('environ', os.O_RDONLY)):\n"
                   "    try:\n"
                   "        os.close(os.open('/proc/%s/%s' % (bridge, name), flags))\n"
                   "        print(name, 'opened')\n"
                   "    except OSError as error:\n"
                   "        print(name, errno.errorcode[error.errno])\n");
  ASSERT_EQ(output.status.code, 0) << output.err;
  EXPECT_EQ(output.out, "mem EACCES\nenviron EACCES\n");
}

}  // namespace
}  // namespace vexo::sandbox
