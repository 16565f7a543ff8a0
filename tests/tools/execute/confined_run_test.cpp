// Skill scripts confined with bubblewrap: the network only through the run's proxies, decided by the
// skill's own allowlist; no direct connections; writes only inside the run directory; secrets masked.
#include <gtest/gtest.h>

#include <map>

#include "sandbox/confinement.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "tools/execute/script_runner.hpp"

namespace vexo::tools::execute {
namespace {

namespace fs = std::filesystem;
using net::tcp::IpAddress;

class LoopbackNames final : public net::tcp::Resolver {
 public:
  std::expected<std::vector<IpAddress>, std::string> resolve(std::string_view) const override {
    return std::vector<IpAddress>{IpAddress::v4(127, 0, 0, 1)};
  }
};

// The script is plain shell despite its .py name, because SystemRuntime points at /bin/sh. Its
// commands report in a fixed order and the whole output is compared at once, so a new probe needs
// its text at the matching place in the expected string.
TEST(ConfinedRun, NetworkFilesAndSecretsAreConfined) {
  if (!sandbox::check_dependencies().errors.empty()) GTEST_SKIP() << "bubblewrap cannot run here";
  test::FakeHttpServer upstream([](const test::RecordedRequest& request) {
    return test::ScriptedResponse::text(200, "hello " + request.target);
  });
  test::TempDir home;
  // Gives the masking something to hide: the script counts the entries of ~/.ssh and must get 0
  // although this one exists.
  home.write(".ssh/id_ed25519", "PRIVATE KEY");
  test::EnvGuard home_guard("HOME", home.path().string());

  sandbox::NetworkOptions options;
  options.resolver = std::make_shared<LoopbackNames>();
  // Admits the one address LoopbackNames hands out, which is also where the fake upstream is
  // reached.
  options.admit = [](const IpAddress& address) { return address == IpAddress::v4(127, 0, 0, 1); };
  options.lockdown_program = VEXO_LOCKDOWN_RUNNER;
  auto manager = std::make_shared<sandbox::SandboxManager>(options);
  ASSERT_TRUE(manager->initialize({}).has_value());

  test::TempDir skill_dir;
  // Outside /tmp (which is private inside), on the read-only root.
  const fs::path escape = fs::path("/var/tmp") / ("vexo-confined-" + skill_dir.path().filename().string());
  // A local service's socket in the session's runtime folder, also outside /tmp.
  test::EnvGuard tmp_guard("TMPDIR", "/var/tmp");
  // Has to come after tmp_guard, which moves new temporary directories to /var/tmp. Under /tmp the
  // socket would be missing inside the sandbox anyway, and its refusal would prove nothing.
  test::TempDir runtime_dir;
  const fs::path bus = runtime_dir.path() / "bus";
  // Stays bound during the run, so "socket-refused" cannot simply mean that nobody was listening.
  auto service = net::tcp::Listener::bind_unix(bus);
  ASSERT_TRUE(service.has_value()) << service.error();
  test::EnvGuard runtime_guard("XDG_RUNTIME_DIR", runtime_dir.path().string());
  const std::string port = std::to_string(upstream.port());
  // The proxies resolve names for the script (through SOCKS too); its own look-ups of local names still work
  // although the name service cache's socket is refused.
  skill_dir.write("scripts/net.py", "curl -s -S --max-time 5 http://allowed.test:" + port +
                                        "/ok; echo\n"
                                        "curl -s -S --max-time 5 --proxy \"$ALL_PROXY\" http://allowed.test:" +
                                        port +
                                        "/socks; echo\n"
                                        "getent hosts localhost >/dev/null && echo names-resolved\n"
                                        "curl -s -o /dev/null -w '%{http_code}\\n' --max-time 5 http://denied.test:" +
                                        port +
                                        "/\n"
                                        "curl -s --noproxy '*' --max-time 2 http://127.0.0.1:" +
                                        port +
                                        "/direct || echo direct-failed\n"
                                        "(echo x > '" +
                                        escape.string() +
                                        "') 2>/dev/null || echo write-outside-failed\n"
                                        "echo x > inside && echo write-inside-ok\n"
                                        "ls -A ~/.ssh | wc -l\n"
                                        "socat -u OPEN:/dev/null UNIX-CONNECT:" +
                                        bus.string() + " 2>/dev/null || echo socket-refused\n");
  skills::Skill skill;
  skill.name = "net";
  skill.dir = skill_dir.path();
  skill.capabilities = {"network"};
  // The number 7 is no domain name; it must neither fail the run nor keep allowed.test from being
  // admitted.
  skill.metadata["allowed_domains"] = nlohmann::json::array({"allowed.test", 7});

  // The 60 seconds leave room for the curl limits, which add up to 5 + 5 + 5 + 2 = 17 seconds, so
  // a blocked probe ends by its own limit and the later ones still run.
  const auto result =
      run_script(ScriptRun{"python", SystemRuntime{"/bin/sh"}, skill, "scripts/net.py", nullptr, 60, manager});
  EXPECT_FALSE(result.is_error) << result.content;
  // The 403 is the status curl prints for denied.test, and the 0 is the count of ~/.ssh. The
  // script's own stderr is empty, so the violations block follows its heading directly. The block
  // names the denied host alone: the failed direct connection, file write and socket leave no
  // entry there.
  EXPECT_EQ(result.content,
            "hello http://allowed.test:" + port +
                "/ok\nhello /socks\nnames-resolved\n403\ndirect-failed\nwrite-outside-failed\n"
                "write-inside-ok\n0\nsocket-refused\n\n[stderr]\n\n<sandbox_violations>\nblocked network access to "
                "denied.test:" +
                port + "\n</sandbox_violations>");
  // Looks from outside the sandbox, since the script's own "write-outside-failed" is just its
  // word.
  EXPECT_FALSE(fs::exists(escape));
  // The two are /ok and /socks; denied.test got its 403 without the upstream being asked.
  EXPECT_EQ(upstream.requests().size(), 2u);  // the direct request never arrived
  EXPECT_TRUE(manager->violations_for("").empty());
}

// With PATH reduced to an empty directory both programs are missing, and the report lists them in
// a fixed order, bwrap first.
TEST(ConfinedRun, WithoutBwrapOnThePathTheDependencyCheckSaysSo) {
  test::TempDir empty;
  test::EnvGuard path("PATH", empty.path().string());
  const auto report = sandbox::check_dependencies();
  EXPECT_EQ(report.errors, (std::vector<std::string>{"bwrap not found", "socat not found"}));
}

TEST(ScriptPolicy, NetworkAndStorageCapabilitiesShapeThePolicy) {
  test::TempDataDir data;
  skills::Skill skill;
  skill.name = "notes";
  // Holds a domain and a non-string entry; the 5 must be gone from the list the policy ends up
  // with.
  skill.metadata["allowed_domains"] = nlohmann::json::array({"a.example", 5});
  // Without the network capability the skill's allowed_domains count for nothing, and without
  // storage no data folder becomes writable.
  auto plain = script_policy(skill, "/tmp/run");
  EXPECT_TRUE(plain.allowed_domains.empty());
  // The home folder's secrets of the os tool's guard, then the data directory.
  EXPECT_EQ(plain.deny_read, (std::vector<std::string>{"~/.ssh", "~/.aws", "~/.config/gcloud", "~/.azure", "~/.gnupg",
                                                       "~/.docker/config.json", "~/.kube/config", "~/.npmrc",
                                                       "~/.password-store", data.path().string()}));
  EXPECT_EQ(plain.allow_write, (std::vector<std::string>{"/tmp/run", "/dev/stdout", "/dev/stderr", "/tmp/vexo"}));
  skill.capabilities = {"network", "storage"};
  // The network capability puts the package registries ahead of the skill's own domains. The
  // storage capability appends the skill's data folder as the last writable path and creates it,
  // which the directory check below relies on.
  auto full = script_policy(skill, "/tmp/run");
  EXPECT_EQ(full.allowed_domains, (std::vector<std::string>{"pypi.org", "files.pythonhosted.org", "registry.npmjs.org",
                                                            "npm.pkg.github.com", "a.example"}));
  EXPECT_EQ(full.allow_write.back(), (data.path() / "skill-data" / skill.name).string());
  EXPECT_TRUE(fs::is_directory(data.path() / "skill-data" / skill.name));
  EXPECT_EQ(sandbox_paths(true, {"/a/**", "/b/*.txt", "/c"}), (std::vector<std::string>{"/a", "/c"}));
  EXPECT_EQ(sandbox_paths(false, {"/a/**", "/b/*.txt"}), (std::vector<std::string>{"/a", "/b/*.txt"}));
}

}  // namespace
}  // namespace vexo::tools::execute
