// Installed and user apps through the real executable: at start the signed installed app and the user app run,
// the tampered one is quarantined (marker written, executable gone) and the quarantined one stays down; when
// the server ends, no app is left running.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "e2e/running_app.hpp"
#include "support/app_package.hpp"

namespace vexo::test::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

TEST(AppPackagesE2e, StartsTheSoundAppsQuarantinesTheTamperedAndStopsAllOnExit) {
  TestSigningKey key;
  FakeAppCloud cloud(key);
  RunningApp app(std::nullopt, {"CORVANET_API_URL=" + cloud.base_url()});
  ASSERT_TRUE(app.ok()) << app.error();
  app.terminate();

  const fs::path installed = app.data_dir() / "vexo" / "tools";
  const fs::path good = install_app_on_disk(installed, key, "good");
  const fs::path tampered = install_app_on_disk(installed, key, "tampered");
  write_bytes(tampered / "binary", stub_app_bytes() + "tampered");
  const fs::path quarantined = install_app_on_disk(installed, key, "quarantined");
  write_bytes(quarantined / ".quarantined", "revoked earlier");
  const fs::path mine = user_app_on_disk(app.data_dir() / "user" / "tools", "mine");

  ASSERT_TRUE(app.restart()) << app.error();
  // An app creates its socket once it has started (the stub writes env.txt before that).
  ASSERT_TRUE(eventually([&] { return fs::exists(good / "good.sock") && fs::exists(mine / "mine.sock"); }))
      << app.output_tail();
  ASSERT_TRUE(eventually([&] { return fs::exists(tampered / ".quarantined"); })) << app.output_tail();
  const pid_t good_pid = pid_in(good / "good.pid");
  const pid_t mine_pid = pid_in(mine / "mine.pid");
  EXPECT_TRUE(process_alive(good_pid));
  EXPECT_TRUE(process_alive(mine_pid));
  EXPECT_TRUE(eventually([&] { return !fs::exists(tampered / "binary"); }));
  EXPECT_TRUE(read_all(tampered / ".quarantined").starts_with("signature verification failed: "))
      << read_all(tampered / ".quarantined");
  EXPECT_EQ(read_all(quarantined / ".quarantined"), "revoked earlier");
  // Only the two sound apps ever started (each stub writes env.txt first thing).
  EXPECT_TRUE(fs::exists(good / "env.txt"));
  EXPECT_TRUE(fs::exists(mine / "env.txt"));
  EXPECT_FALSE(fs::exists(tampered / "env.txt"));
  EXPECT_FALSE(fs::exists(quarantined / "env.txt"));
  EXPECT_TRUE(eventually([&] { return app.output().find("tool discovery complete") != std::string::npos; }));

  app.terminate();
  EXPECT_TRUE(eventually([&] { return !process_alive(good_pid) && !process_alive(mine_pid); }, 10s))
      << app.output_tail();
}

}  // namespace
}  // namespace vexo::test::e2e
