// The keychain against a real Secret Service: a private D-Bus session with GNOME Keyring unlocked in it.
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/log.hpp"
#include "platform/env.hpp"
#include "platform/exe_lookup.hpp"
#include "platform/process.hpp"
#include "platform/script_runner.hpp"
#include "platform/secret_store.hpp"
#include "support/temp_dir.hpp"
#include "tools/os/keychain_tool.hpp"
#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::os {
namespace {

using Json = nlohmann::json;

// Starts a private bus and a keyring daemon for each test, with the home, data and runtime
// directories inside a temporary directory, so the user's own keyring is not touched. The order in
// SetUp matters: directories and environment first, then the bus, then its address in the
// environment, and only then the keyring that has to find it there.
class KeychainSecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip inside SetUp returns from it at once and keeps the test body from running, so nothing
    // below has to cope with a missing program.
    if (!platform::secret_store::supported()) GTEST_SKIP() << "built without the secret store";
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"}) {
      if (!platform::exe_lookup::find(program)) GTEST_SKIP() << program << " is not installed";
    }
    std::filesystem::create_directories(home_.path() / "run");
    // The XDG rules want the runtime directory to be open to its owner only.
    std::filesystem::permissions(home_.path() / "run", std::filesystem::perms::owner_all);
    env_.emplace_back("HOME", home_.path().string());
    env_.emplace_back("XDG_DATA_HOME", (home_.path() / "data").string());
    env_.emplace_back("XDG_RUNTIME_DIR", (home_.path() / "run").string());

    // A bus that starts no services on demand: a search before our keyring is there must fail, not start
    // a second, locked keyring daemon.
    const auto config =
        home_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" + home_.path().string() +
                                    R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    platform::process::Command bus;
    bus.program = "dbus-daemon";
    // "--nofork" keeps the bus in the process that is held here, and "--print-address=1" writes
    // its address to standard output, which the loop below reads.
    bus.args = {"--config-file=" + config.string(), "--nofork", "--print-address=1"};
    bus.stderr_mode = platform::process::Stdio::Null;
    auto started = platform::process::Process::spawn(bus);
    ASSERT_TRUE(started.has_value());
    bus_.emplace(std::move(*started));
    std::string address;
    char buffer[256];
    // The address may arrive in several pieces, so reading goes on until the newline. A failed
    // read or an end of output before it fails the test instead of looping forever.
    while (address.find('\n') == std::string::npos) {
      const auto read = bus_->read_stdout(buffer);
      ASSERT_TRUE(read && *read > 0) << "the bus did not report its address";
      address.append(buffer, *read);
    }
    env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", address.substr(0, address.find('\n')));

    platform::process::Command keyring;
    keyring.program = "gnome-keyring-daemon";
    // "--unlock" makes the daemon read the password from its standard input, hence the pipe, and
    // "--foreground" keeps it in the spawned process.
    keyring.args = {"--unlock", "--components=secrets", "--foreground"};
    keyring.stdin_mode = platform::process::Stdio::Pipe;
    keyring.stdout_mode = platform::process::Stdio::Null;
    keyring.stderr_mode = platform::process::Stdio::Null;
    auto daemon = platform::process::Process::spawn(keyring);
    ASSERT_TRUE(daemon.has_value());
    // The keyring's own password creates and unlocks the fresh login keyring.
    ASSERT_TRUE(daemon->write_stdin("keyring-password").has_value());
    // The daemon reads the password up to the end of its input, so without this it would go on
    // waiting.
    daemon->close_stdin();
    keyring_.emplace(std::move(*daemon));

    // Ready once the store answers a search.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A failed listing means that the store is not reachable yet. An empty but successful one is
    // enough to go on, and the wait is limited to 30 seconds.
    while (!platform::secret_store::list(std::nullopt) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  ToolResult keychain(const Json& input) { return keychain_tool::handle(input, *runner_, {}); }

  // Members are destroyed in reverse order: the two process handles go before the environment
  // guards, and the directory goes last, so it must stay declared first.
  test::TempDir home_;
  // A deque builds each guard in place and does not move the earlier ones as it grows.
  std::deque<test::EnvGuard> env_;
  std::optional<platform::process::Process> bus_;
  std::optional<platform::process::Process> keyring_;
  std::shared_ptr<const platform::ScriptRunner> runner_ = platform::system_script_runner();
};

TEST_F(KeychainSecretServiceTest, AddGetFindAndDeleteWithoutShowingThePassword) {
  // Quotes, spaces and a non-ASCII letter would show any quoting or encoding trouble on the way to
  // the store.
  const std::string password = "S3cr3t-pw 'q' \u00e9";
  // Capturing starts before the first call, so the records of every step are there for the scan at
  // the end.
  common::log::Capture log;
  std::vector<ToolResult> results;
  // Each answer is also kept, so that the scan below covers errors as well as successes.
  const auto run = [&](const Json& input) {
    results.push_back(keychain(input));
    return results.back();
  };

  EXPECT_EQ(run({{"action", "add"}, {"service", "vexo test"}, {"account", "me"}, {"password", password}}),
            ToolResult::ok("OK"));
  EXPECT_EQ(run({{"action", "add"}, {"service", "other"}, {"account", "you"}, {"password", "x"}}),
            ToolResult::ok("OK"));
  EXPECT_EQ(run({{"action", "get"}, {"service", "vexo test"}}),
            ToolResult::ok("vexo test (me) (service: vexo test, account: me)"));
  // The search ignores case and looks into the label, which joins service and account: "YOU" finds
  // "other (you)".
  EXPECT_EQ(run({{"action", "find"}, {"label", "YOU"}}), ToolResult::ok("other (you) (service: other, account: you)"));
  EXPECT_EQ(run({{"action", "find"}, {"label", "nowhere"}}),
            ToolResult::error("No credentials found matching 'nowhere'"));
  // The service alone is enough to delete. The calls after this show that the entry is gone and
  // that a second delete is an error, not a silent success.
  EXPECT_EQ(run({{"action", "delete"}, {"service", "vexo test"}}), ToolResult::ok("OK"));
  EXPECT_EQ(run({{"action", "get"}, {"service", "vexo test"}}),
            ToolResult::error("No credential found for target 'vexo test'"));
  EXPECT_EQ(run({{"action", "delete"}, {"service", "vexo test"}}),
            ToolResult::error("No credential found for target 'vexo test'"));

  // Only the plain ASCII start of the password is searched for, so a copy whose quotes or accented
  // letter were escaped would still be found.
  for (const auto& result : results) EXPECT_EQ(result.content.find("S3cr3t"), std::string::npos) << result.content;
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.message.find("S3cr3t"), std::string::npos) << record.message;
    for (const auto& field : record.fields) EXPECT_EQ(field.value.find("S3cr3t"), std::string::npos) << field.value;
  }
}

}  // namespace
}  // namespace vexo::tools::os
