// What a confined skill script can no longer reach although the read-only root shows it: Unix sockets of local
// services wherever they listen, the secrets in the home folder that the os tool guards, and the user's tokens in
// the environment (the last also when the script runs unconfined).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "sandbox/confinement.hpp"
#include "support/temp_dir.hpp"
#include "tools/execute/script_runner.hpp"
#include "tools/user_secrets.hpp"

namespace vexo::tools::execute {
namespace {

namespace fs = std::filesystem;

// A socket file of a local service, listening (stream) or bound (datagram); closed and removed at the end.
class ServiceSocket {
 public:
  ServiceSocket(const fs::path& path, int type) : path_(path), fd_(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
          (type != SOCK_STREAM || ::listen(fd_, 8) == 0);
  }
  ~ServiceSocket() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  bool ok() const { return ok_; }
  const fs::path& path() const { return path_; }
  // True when a connection waits to be accepted or a datagram to be read.
  bool reached() const {
    pollfd waiting{fd_, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0;
  }

 private:
  fs::path path_;
  int fd_;
  bool ok_ = false;
};

// The user's home folder and the run directories outside /tmp (which is private inside anyway), as on a desktop.
class ConfinedReach : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox::check_dependencies().errors.empty()) GTEST_SKIP() << "bubblewrap cannot run here";
    sandbox::NetworkOptions options;
    options.lockdown_program = VEXO_LOCKDOWN_RUNNER;
    manager_ = std::make_shared<sandbox::SandboxManager>(options);
    ASSERT_TRUE(manager_->initialize({}).has_value());
  }

  // Runs a Python script of a skill, confined unless told otherwise.
  ToolResult run(const std::string& source, bool confined = true) {
    skill_dir_.write("scripts/probe.py", source);
    skills::Skill skill;
    skill.name = "probe";
    skill.dir = skill_dir_.path();
    return run_script(ScriptRun{"python", SystemRuntime{"/usr/bin/python3"}, skill, "scripts/probe.py", nullptr, 60,
                                confined ? manager_ : nullptr});
  }

  test::EnvGuard tmpdir_{"TMPDIR", "/var/tmp"};
  test::TempDir home_;
  test::EnvGuard home_guard_{"HOME", home_.path().string()};
  test::TempDir skill_dir_;
  std::shared_ptr<sandbox::SandboxManager> manager_;
};

TEST_F(ConfinedReach, UnixSocketsUnderTheHomeFolderAndVarTmpAreRefusedToTheWholeProcessTree) {
  ASSERT_TRUE(home_.path().string().starts_with("/var/tmp/"));
  const test::TempDir elsewhere;  // a service's folder directly under /var/tmp
  const ServiceSocket daemon(home_.path() / ".docker.sock", SOCK_STREAM);
  const ServiceSocket shared(elsewhere.path() / "service.sock", SOCK_STREAM);
  const ServiceSocket log(elsewhere.path() / "log.sock", SOCK_DGRAM);
  ASSERT_TRUE(daemon.ok() && shared.ok() && log.ok());

  const auto result =
      run("import socket, subprocess\n"
          "def attempt(label, kind, path):\n"
          "    try:\n"
          "        s = socket.socket(socket.AF_UNIX, kind)\n"
          "        s.sendto(b'x', path) if kind == socket.SOCK_DGRAM else s.connect(path)\n"
          "        print(label, 'reached')\n"
          "    except OSError as error:\n"
          "        print(label, 'refused', type(error).__name__)\n"
          "attempt('home', socket.SOCK_STREAM, '" +
          daemon.path().string() +
          "')\n"
          "attempt('var_tmp', socket.SOCK_STREAM, '" +
          shared.path().string() +
          "')\n"
          "attempt('datagram', socket.SOCK_DGRAM, '" +
          log.path().string() +
          "')\n"
          "child = subprocess.run(['socat', '-u', 'OPEN:/dev/null', 'UNIX-CONNECT:" +
          daemon.path().string() +
          "'], capture_output=True)\n"
          "print('child', 'reached' if child.returncode == 0 else 'refused')\n"
          "a, b = socket.socketpair()\n"
          "a.send(b'pair')\n"
          "print('socketpair', b.recv(4).decode())\n");
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(result.content,
            "home refused PermissionError\nvar_tmp refused PermissionError\ndatagram refused PermissionError\n"
            "child refused\nsocketpair pair\n");
  EXPECT_FALSE(daemon.reached());
  EXPECT_FALSE(shared.reached());
  EXPECT_FALSE(log.reached());
}

TEST_F(ConfinedReach, TheHomeFoldersSecretsAreHiddenAndItsOtherFilesRemain) {
  // Every secret the os tool guards in the home folder, as a folder with a file or as the file itself.
  for (const auto entry : kHomeSecretEntries) {
    const std::string name(entry);
    const bool is_file = name.ends_with(".json") || name.ends_with("/config") || name == ".npmrc";
    home_.write(is_file ? name : name + "/secret", "SECRET of " + name + "\n");
  }
  home_.write(".aws/config", "SECRET region\n");
  home_.write(".bashrc", "shell file\n");
  home_.write("notes.txt", "notes\n");
  const auto result =
      run("import os, subprocess\n"
          "home = os.environ['HOME']\n"
          "found = subprocess.run(['grep', '-rls', 'SECRET', home], capture_output=True, text=True)\n"
          "print(sorted(os.path.relpath(p, home) for p in found.stdout.split()))\n"
          "print(open(home + '/.bashrc').read() + open(home + '/notes.txt').read(), end='')\n");
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(result.content, "[]\nshell file\nnotes\n");
}

TEST_F(ConfinedReach, TokensAndKeysInTheEnvironmentReachNoScriptConfinedOrNot) {
  const std::pair<const char*, const char*> user_env[] = {
      {"GITHUB_TOKEN", "ghp-user"},  {"AWS_REGION", "eu-west-1"},
      {"my_api_key", "k"},           {"Db_Password", "p"},
      {"AZURE_TENANT_ID", "t"},      {"GOOGLE_APPLICATION_CREDENTIALS", "/c.json"},
      {"VEXO_TEST_KEPT", "visible"}, {"HTTP_PROXY", "http://user-proxy.test:8080"},
  };
  std::vector<std::unique_ptr<test::EnvGuard>> guards;
  std::string source = "import os\n";
  for (const auto& [name, value] : user_env) {
    guards.push_back(std::make_unique<test::EnvGuard>(name, value));
    source += "print('" + std::string(name) + "', os.environ.get('" + name + "', '-'))\n";
  }
  const std::string dropped =
      "GITHUB_TOKEN -\nAWS_REGION -\nmy_api_key -\nDb_Password -\nAZURE_TENANT_ID -\nGOOGLE_APPLICATION_CREDENTIALS -\n"
      "VEXO_TEST_KEPT visible\n";
  // Confined, the proxy variables are the sandbox's own.
  EXPECT_EQ(run(source).content, dropped + "HTTP_PROXY http://127.0.0.1:3128\n");
  EXPECT_EQ(run(source, false).content, dropped + "HTTP_PROXY http://user-proxy.test:8080\n");
}

}  // namespace
}  // namespace vexo::tools::execute
