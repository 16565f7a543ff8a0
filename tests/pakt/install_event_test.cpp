/*
 * Drives AppRegistry through handle_tool_event with install, uninstall and revoke events, then
 * checks the disk, the process, the returned error and the captured log. The fixture supplies a
 * signing key, a fake cloud that serves packages built in the test, and a temporary data folder.
 * In the usual sequence a signed app is put on disk, load_installed brings up its process, the pid
 * file is read, and one event is sent. Where an event must be refused, a snapshot of the tree
 * taken before it has to equal the one taken after.
 */
#include "pakt/install_event.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/log.hpp"
#include "pakt/registry.hpp"
#include "support/app_package.hpp"
#include "support/temp_dir.hpp"

namespace vexo::pakt {
namespace {

namespace fs = std::filesystem;
using common::log::Level;

// Every path below root with the content of each file, for proving that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The map sorts by path, so two snapshots compare equal even if the directories are listed in a
  // different order.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    // Folders are recorded too, so an empty folder that appears or vanishes also makes two
    // snapshots differ.
    out[relative] = entry.is_regular_file() ? test::read_all(entry.path()) : "<dir>";
  }
  return out;
}

// The id in the event is deliberately not an app name. The upgrade test sends this event and gets
// the folder "app", so an install takes its identity from the manifest in the package.
InstallEvent install_from(const std::string& url) { return {"tool_installed", "ignored", {{"download_url", url}}}; }

class InstallEventTest : public ::testing::Test {
 protected:
  InstallEventTest() : cloud_(key_) {}

  // The default cap is 500 * 1024 * 1024 = 524288000 bytes. DownloadCapAtItsBoundary passes a cap
  // close to its package size instead, so it needs no huge file.
  std::shared_ptr<AppRegistry> make_registry(std::uint64_t max_download = 524'288'000) {
    auto options = AppRegistry::options_for(data_.path(), cloud_.base_url());
    options.max_download_bytes = max_download;
    return std::make_shared<AppRegistry>(std::move(options));
  }
  // Tests place apps here before load_installed runs, so this has to be the same folder that
  // options_for derives from the data path.
  fs::path installed() const { return data_.path() / "vexo" / "tools"; }

  // Members are built in the order they are declared, and the constructor hands key_ to cloud_, so
  // key_ must stay first.
  test::TestSigningKey key_;
  test::FakeAppCloud cloud_;
  test::TempDataDir data_;
};

TEST_F(InstallEventTest, ReadsTheEventStrictly) {
  // An unknown key is accepted, and a payload that is not given reads as null instead of failing
  // the parse.
  auto event = InstallEvent::parse(R"({"type":"tool_revoked","tool_id":"x","extra":1})");
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->payload.is_null());
  // The three refusals are a missing tool_id, a repeated key, which would leave two candidates for
  // the type, and a type that is not a string.
  EXPECT_FALSE(InstallEvent::parse(R"({"type":"tool_revoked"})"));
  EXPECT_FALSE(InstallEvent::parse(R"({"type":"a","type":"b","tool_id":"x"})"));
  EXPECT_FALSE(InstallEvent::parse(R"({"type":1,"tool_id":"x"})"));
}

TEST_F(InstallEventTest, InstallReplacesTheRunningVersion) {
  const fs::path old_dir = test::install_app_on_disk(installed(), key_, "app");
  auto registry = make_registry();
  ASSERT_TRUE(registry->load_installed());
  // The pid has to be read before the upgrade, because the install deletes the old folder and the
  // pid file with it.
  const pid_t old_pid = test::pid_in(old_dir / "app.pid");
  ASSERT_TRUE(test::process_alive(old_pid));

  const std::string manifest = test::app_manifest("app", "2.0.0");
  const std::string url =
      cloud_.serve("/pkg/app-2.pakt", test::make_pakt(test::signed_app_entries(key_, manifest, test::stub_app_bytes(),
                                                                               {{"ui/index.html", "<p>hi</p>"}})));
  common::log::Capture capture;
  auto done = registry->handle_tool_event(install_from(url));
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(done) << done.error().message();

  const fs::path new_dir = installed() / "app" / "2.0.0";
  EXPECT_FALSE(test::process_alive(old_pid));
  EXPECT_TRUE(test::process_alive(test::pid_in(new_dir / "app.pid")));
  // The signature covers the manifest's exact bytes, so the installed copy must match byte for
  // byte; writing the JSON out again could change it.
  EXPECT_EQ(test::read_all(new_dir / "manifest.json"), manifest);
  EXPECT_EQ(test::read_all(new_dir / "ui" / "index.html"), "<p>hi</p>");
  EXPECT_TRUE(fs::exists(new_dir / "signatures.json"));
  EXPECT_TRUE(fs::exists(installed() / "app" / "2.0.0.pakt"));
  EXPECT_FALSE(fs::exists(old_dir)) << "older versions are removed";
  EXPECT_FALSE(fs::exists(installed() / "app" / "1.0.0.pakt"));
  // is_empty throws when the path does not exist, so this also requires that .tmp itself stays in
  // place after an install.
  EXPECT_TRUE(fs::is_empty(installed() / ".tmp"));
  EXPECT_TRUE(capture.contains(Level::Info, "extracted binary from .pakt"));
  EXPECT_TRUE(capture.contains(Level::Info, "tool installed from URL (sealed .pakt)"));
}

TEST_F(InstallEventTest, EachUpgradeLeavesOnlyTheNewPackageAndItsFolder) {
  auto registry = make_registry();
  // A folder an earlier install left behind without its package.
  test::write_bytes(installed() / "app" / "0.9" / "binary", "left over");
  // Each pass upgrades what the previous pass installed, while the first one has to clear the
  // orphaned 0.9 folder. load_installed is not called, so clean-up cannot depend on it.
  for (const std::string version : {"1.0", "1.1", "1.2", "2.0"}) {
    SCOPED_TRACE(version);
    const std::string url = cloud_.serve(
        "/pkg/app-" + version + ".pakt",
        test::make_pakt(test::signed_app_entries(key_, test::app_manifest("app", version), test::stub_app_bytes())));
    auto done = registry->handle_tool_event(install_from(url));
    ASSERT_TRUE(done) << done.error().message();
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(installed() / "app")) entries.push_back(entry.path().filename());
    // Directory order is unspecified. After sorting, "1.0" comes before "1.0.pakt" because it is a
    // prefix of it, which matches the expected list.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{version, version + ".pakt"}));
  }
}

TEST_F(InstallEventTest, ATamperedPackageChangesNothing) {
  const fs::path old_dir = test::install_app_on_disk(installed(), key_, "app");
  auto registry = make_registry();
  ASSERT_TRUE(registry->load_installed());
  const pid_t old_pid = test::pid_in(old_dir / "app.pid");
  // Created before the snapshot, so that an install attempt which makes this folder does not count
  // as a change.
  fs::create_directories(installed() / ".tmp");

  const std::string manifest = test::app_manifest("app", "2.0.0");
  const std::string binary = test::stub_app_bytes();
  std::string changed_binary = binary;
  // Flipping the lowest bit of the last byte keeps the size the same, so only a check of the
  // content can notice it.
  changed_binary.back() ^= 1;
  test::TestSigningKey stranger;
  // Computed over the unchanged manifest and binary. Cases that reuse it with one altered part
  // therefore fail on exactly that part.
  const std::string signatures = key_.signatures_json(manifest, binary);
  // Only the start of the message is compared, since the missing signatures.json case goes on with
  // further text after the colon.
  struct Case {
    std::string name;
    std::vector<test::PaktEntry> entries;
    std::string expected_start;
  };
  const std::string prefix = "signing error: signature verification failed: ";
  const Case cases[] = {
      {"changed manifest byte",
       {{"manifest.json", test::app_manifest("app", "2.0.1")}, {"binary", binary}, {"signatures.json", signatures}},
       prefix + "signing error: manifest signature verification failed"},
      {"changed binary byte",
       {{"manifest.json", manifest}, {"binary", changed_binary}, {"signatures.json", signatures}},
       prefix + "signing error: binary hash mismatch"},
      {"no signatures.json",
       {{"manifest.json", manifest}, {"binary", binary}},
       prefix + "signing error: read signatures.json: "},
      {"wrong key", test::signed_app_entries(stranger, manifest), prefix + "signing error: manifest signature"},
  };
  // Taken after load_installed because the running app's pid file lies inside this tree.
  const auto before = snapshot(installed());
  int n = 0;
  for (const auto& c : cases) {
    const std::string url = cloud_.serve("/pkg/t" + std::to_string(n++) + ".pakt", test::make_pakt(c.entries));
    auto done = registry->handle_tool_event(install_from(url));
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(done.error().message().starts_with(c.expected_start)) << c.name << ": " << done.error().message();
    EXPECT_EQ(snapshot(installed()), before) << c.name;
    // Unchanged files are not enough: the old version must also keep running, so verification has
    // to finish before anything is stopped.
    EXPECT_TRUE(test::process_alive(old_pid)) << c.name;
    EXPECT_TRUE(registry->is_running("app")) << c.name;
  }
}

TEST_F(InstallEventTest, InstallFailuresBeforeTheDownloadIsUsed) {
  auto registry = make_registry();
  // Null, an array, a string, a download_url that is a number and an object without the key must
  // all give the same error. nlohmann::json turns the last two brace lists into objects because
  // they hold pairs starting with a string.
  const nlohmann::json payloads[] = {nullptr, nlohmann::json::array(), "x", {{"download_url", 5}}, {{"other", "x"}}};
  for (const auto& payload : payloads) {
    auto done = registry->handle_tool_event({"tool_installed", "x", payload});
    ASSERT_FALSE(done) << payload.dump();
    EXPECT_EQ(done.error().message(), "missing download_url");
  }
  auto missing = registry->handle_tool_event(install_from(cloud_.base_url() + "/pkg/none.pakt"));
  EXPECT_EQ(missing.error().message(), "HTTP error: status 404");

  // Correctly signed, so the refusal comes from the version itself. Joined to tools/app, "../../x"
  // would climb out of the tools folder.
  const std::string escaping = cloud_.serve(
      "/pkg/esc.pakt", test::make_pakt(test::signed_app_entries(key_, test::app_manifest("app", "../../x"))));
  EXPECT_EQ(registry->handle_tool_event(install_from(escaping)).error().message(),
            "manifest error: invalid version: ../../x");
  const std::string bad_id =
      cloud_.serve("/pkg/id.pakt", test::make_pakt(test::signed_app_entries(key_, test::app_manifest("a/../../b"))));
  EXPECT_EQ(registry->handle_tool_event(install_from(bad_id)).error().message(),
            "manifest error: invalid tool id: a/../../b");
  EXPECT_TRUE(fs::is_empty(installed() / ".tmp"));
  // The count of one also shows that no app folder was created for any of the refused installs.
  EXPECT_EQ(std::distance(fs::directory_iterator(installed()), fs::directory_iterator()), 1) << "only .tmp";

  // Event types are matched exactly. Other capitals or a trailing space make the type unknown, and
  // unknown types succeed; as "tool_installed" the null payload would have been an error.
  EXPECT_TRUE(registry->handle_tool_event({"Tool_Installed", "x", nullptr}));
  EXPECT_TRUE(registry->handle_tool_event({"tool_installed ", "x", nullptr}));
}

TEST_F(InstallEventTest, DownloadCapAtItsBoundary) {
  const std::string package = test::make_pakt(test::signed_app_entries(key_, test::app_manifest("capped")));
  const std::string url = cloud_.serve("/pkg/capped.pakt", package);
  {
    // One byte below the package size must fail, while the exact size further down must pass, so
    // the cap is inclusive. The error text says 500MB whatever cap is configured.
    auto registry = make_registry(package.size() - 1);
    auto done = registry->handle_tool_event(install_from(url));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "extraction error: download exceeds 500MB limit");
    EXPECT_TRUE(fs::is_empty(installed() / ".tmp"));
    EXPECT_FALSE(fs::exists(installed() / "capped"));
  }
  auto registry = make_registry(package.size());
  auto done = registry->handle_tool_event(install_from(url));
  EXPECT_TRUE(done) << done.error().message();
  EXPECT_TRUE(registry->is_running("capped"));
}

TEST_F(InstallEventTest, UninstallStopsAStubbornAppAndRemovesIt) {
  const fs::path dir = test::install_app_on_disk(installed(), key_, "stubborn", "ignore_sigterm=1\n");
  auto registry = make_registry();
  ASSERT_TRUE(registry->load_installed());
  const pid_t pid = test::pid_in(dir / "stubborn.pid");
  ASSERT_TRUE(test::process_alive(pid));

  common::log::Capture capture;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(registry->handle_tool_event({"tool_uninstalled", "stubborn", nullptr}));
  // The app ignores SIGTERM, so the stop has to give up waiting and kill it. The bound keeps that
  // wait from growing unnoticed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(test::process_alive(pid));
  // Uninstall removes the app's whole folder, not just the version that was running.
  EXPECT_FALSE(fs::exists(installed() / "stubborn"));
  EXPECT_FALSE(registry->is_running("stubborn"));
  EXPECT_TRUE(capture.contains(Level::Warn, "force killed tool"));
  EXPECT_TRUE(capture.contains(Level::Info, "tool uninstalled"));
}

TEST_F(InstallEventTest, HostileToolIdsTouchNothing) {
  test::install_app_on_disk(installed(), key_, "keep");
  auto registry = make_registry();
  // Covers the whole data folder, not only tools, because an id such as "../user" points beside
  // it.
  const auto before = snapshot(data_.path());
  for (const std::string& id :
       std::vector<std::string>{"", ".", "..", "../user", "/etc", "a//b", "a\\b", std::string("a\0b", 3)}) {
    for (const char* type : {"tool_uninstalled", "tool_revoked"}) {
      auto done = registry->handle_tool_event({type, id, nullptr});
      ASSERT_FALSE(done) << type << " " << id;
      // The id is echoed in full. The one with a NUL is built with an explicit length of 3, as a
      // plain literal would end after "a".
      EXPECT_EQ(done.error().message(), "manifest error: invalid tool id: " + id);
    }
  }
  EXPECT_EQ(snapshot(data_.path()), before);
}

TEST_F(InstallEventTest, RevokeQuarantinesAnInstalledAppButNeverAUserApp) {
  const fs::path dir = test::install_app_on_disk(installed(), key_, "bad");
  const fs::path mine = test::user_app_on_disk(data_.path() / "user" / "tools", "mine");
  auto registry = make_registry();
  ASSERT_TRUE(registry->load_installed());
  const pid_t pid = test::pid_in(dir / "bad.pid");

  ASSERT_TRUE(registry->handle_tool_event({"tool_revoked", "bad", nullptr}));
  EXPECT_FALSE(test::process_alive(pid));
  // Revoking keeps the version folder with a marker that holds the reason, and removes the binary.
  // Uninstalling deletes the folder.
  EXPECT_EQ(test::read_all(dir / ".quarantined"), "revoked by Corvanet");
  EXPECT_FALSE(fs::exists(dir / "binary"));

  // Both events report success for an app in the user folder but must leave its process and files
  // alone.
  ASSERT_TRUE(registry->handle_tool_event({"tool_revoked", "mine", nullptr}));
  ASSERT_TRUE(registry->handle_tool_event({"tool_uninstalled", "mine", nullptr}));
  EXPECT_TRUE(registry->is_running("mine"));
  EXPECT_TRUE(fs::exists(mine / "binary"));
  EXPECT_FALSE(fs::exists(mine / ".quarantined"));

  // Revoking an app that is not present counts as success, not as an error.
  ASSERT_TRUE(registry->handle_tool_event({"tool_revoked", "never-installed", nullptr}));
}

}  // namespace
}  // namespace vexo::pakt
