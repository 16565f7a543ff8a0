// The update announcement, the automatic download task and its staging, against a release server on 127.0.0.1.
#include "server/startup/update_notifier.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "support/fake_release_server.hpp"
#include "support/migrated_db.hpp"
#include "updater/download.hpp"

namespace vexo::server {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Joins a migrated database, a fake release server, a hub and an empty update slot. The receiver
// subscribes while the fixture is built, before a test can cause an event, and must stay below the
// hub it is made from.
struct NotifierFixture {
  test::MigratedDb db;
  test::FakeReleaseServer releases;
  std::shared_ptr<ClientHub> hub = std::make_shared<ClientHub>();
  ClientHub::Receiver events = hub->subscribe();
  std::shared_ptr<UpdateSlot> slot = std::make_shared<UpdateSlot>();

  // Each call makes a new bundle, but the pool, hub and slot in it are shared with the fixture, so
  // the test sees what the notifier changes. The last field sends downloads to the fake server.
  UpdateServices services() const { return UpdateServices{db.pool(), hub, slot, {releases.base_url()}}; }

  // Events up to and including the first of type `last` (or none left within 30 s).
  std::vector<HubEvent> events_until(const std::string& last) {
    std::vector<HubEvent> seen;
    while (true) {
      auto event = events.next({}, 30s);
      if (!event) return seen;
      seen.push_back(**event);
      if ((*event)->type == last) return seen;
    }
  }
};

// The result of a check made by version 0.2.1 that found the given version. Whether it may update
// itself follows from the updater's own rule for the installation method: Direct may, Homebrew may
// not.
updater::UpdateCheck newer(const std::string& version, updater::InstallMethod method = updater::InstallMethod::Direct) {
  updater::UpdateCheck check;
  check.available = true;
  check.current_version = "0.2.1";
  check.latest_version = version;
  check.install_method = method;
  check.can_auto_update = updater::can_auto_update(method);
  return check;
}

TEST(UpdateNotifier, AnnouncesDownloadsWithProgressAndStagesTheVerifiedFile) {
  NotifierFixture f;
  test::ScriptedResponse file;
  file.chunked = true;  // no length announced
  // Two chunks of 4 and 7 bytes, so the last progress event must report 11 bytes downloaded.
  file.body = {{"new ", {}}, {"release", {}}};
  f.releases.set("0.3.0/vexo-linux-amd64", file);
  // The checksum file has the usual form of digest, two spaces and file name. The digest covers
  // the joined chunks.
  f.releases.set("0.3.0/checksums.txt",
                 test::ScriptedResponse::text(200, common::digest::sha256_hex("new release") + "  vexo-linux-amd64\n"));
  notify_update_available(f.services(), newer("0.3.0"));

  const auto seen = f.events_until("update_ready");
  // The announcement, at least one progress event and the final event. This also keeps the index
  // size() - 2 below within range.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().type, "update_available");
  EXPECT_EQ(seen.front().data, (Json{{"latestVersion", "0.3.0"},
                                     {"currentVersion", "0.2.1"},
                                     {"installMethod", "direct"},
                                     {"canAutoUpdate", true},
                                     {"autoUpdateEnabled", true}}));
  // Runs over everything between the first and the last event. Without an announced length the
  // total is unknown, so total and percent stay 0 throughout.
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].type, "update_progress");
    EXPECT_EQ(seen[i].data["total"], 0);
    EXPECT_EQ(seen[i].data["percent"], 0);
  }
  EXPECT_EQ(seen[seen.size() - 2].data["downloaded"], 11);
  EXPECT_EQ(seen.back().type, "update_ready");
  EXPECT_EQ(seen.back().data, (Json{{"version", "0.3.0"}}));

  // The slot is shared with the download task, so its mutex is held while the fields are read.
  std::lock_guard lock(f.slot->mutex);
  ASSERT_TRUE(f.slot->update.has_value());
  EXPECT_EQ(f.slot->update->version, "0.3.0");
  EXPECT_EQ(f.slot->update->sha256, common::digest::sha256_hex("new release"));
  EXPECT_EQ(common::fs::read_file(f.slot->update->path).value(), "new release");
  // A staged file is kept for the later installation, so the test has to delete it itself.
  std::filesystem::remove(f.slot->update->path);
}

TEST(UpdateNotifier, OnlyAnnouncesWhenTheSettingOrTheInstallationForbidsDownloading) {
  struct Case {
    std::int64_t auto_update;
    updater::InstallMethod method;
    bool can_auto_update;
    bool enabled;
  };
  // Each row switches off one of the two conditions. The setting forbids the first download, the
  // installation method the second, and the event reports both values separately.
  const Case cases[] = {
      {0, updater::InstallMethod::Direct, true, false},
      {1, updater::InstallMethod::Homebrew, false, true},
  };
  for (const auto& c : cases) {
    NotifierFixture f;
    f.db.exec("UPDATE settings SET auto_update = ?1 WHERE id = 1", c.auto_update);
    f.releases.publish("0.3.0", "vexo-linux-amd64", "bytes");
    notify_update_available(f.services(), newer("0.3.0", c.method));
    auto event = f.events.next({}, 5s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ((*event)->type, "update_available");
    EXPECT_EQ((*event)->data["canAutoUpdate"], c.can_auto_update);
    EXPECT_EQ((*event)->data["autoUpdateEnabled"], c.enabled);
    // Silence on the hub could still hide a download under way, so the next line also checks that
    // the release server was never asked for anything.
    EXPECT_FALSE(f.events.next({}, 500ms).has_value()) << "no download events";
    EXPECT_TRUE(f.releases.targets().empty());
  }
}

TEST(UpdateNotifier, AFailedVerificationDeletesTheDownloadAndReportsTheError) {
  NotifierFixture f;
  // The last argument publishes a checksum of 64 times "f" in place of the real one, so the
  // comparison fails after a complete download.
  f.releases.publish("0.3.0", "vexo-linux-amd64", "bytes that fail verification", std::string(64, 'f'));
  common::log::Capture logs;
  run_update_task("0.3.0", f.hub, f.hub, f.slot, {f.releases.base_url()});
  const auto seen = f.events_until("update_error");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().type, "update_error");
  const std::string error = seen.back().data["error"];
  EXPECT_TRUE(error.starts_with("checksum mismatch: expected " + std::string(64, 'f') + ", got ")) << error;
  EXPECT_TRUE(logs.contains(common::log::Level::Error, "update checksum verification failed: checksum mismatch"));
  auto dir = updater::private_temp_dir();
  ASSERT_TRUE(dir.has_value());
  // The directory may hold files of other tests, so the contents are compared instead of expecting
  // it to be empty. An entry that cannot be read counts as different.
  for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
    EXPECT_NE(common::fs::read_file(entry.path()).value_or(""), "bytes that fail verification")
        << entry.path() << " was kept";
  }
  EXPECT_FALSE(f.slot->update.has_value());
}

// stage_update tells whether the slot took the new file. An equal or newer version replaces what
// is there, an older one is turned away and leaves the slot as it was.
TEST(UpdateNotifier, StagingKeepsTheNewerVersion) {
  UpdateSlot slot;
  EXPECT_TRUE(stage_update(slot, PendingUpdate{"/tmp/a", "0.4.0", "a"}));
  EXPECT_FALSE(stage_update(slot, PendingUpdate{"/tmp/b", "0.3.0", "b"})) << "an older download finishing later";
  EXPECT_EQ(slot.update->version, "0.4.0");
  EXPECT_TRUE(stage_update(slot, PendingUpdate{"/tmp/c", "0.4.0", "c"})) << "the same version again replaces";
  EXPECT_TRUE(stage_update(slot, PendingUpdate{"/tmp/d", "0.5.0", "d"}));
  EXPECT_EQ(slot.update->path, "/tmp/d");
}

TEST(UpdateNotifier, ProgressPercentTruncatesAndIsZeroWithoutATotal) {
  ClientHub hub;
  auto events = hub.subscribe();
  emit_update_progress(hub, 1, 3);
  emit_update_progress(hub, 5, 0);
  emit_update_progress(hub, 300, 200);
  // 1 of 3 is 33.3 and becomes 33. A total of 0 gives 0 instead of a division by zero. 300 of 200
  // gives 150, so the value is not capped at 100.
  const Json expected[] = {{{"downloaded", 1}, {"total", 3}, {"percent", 33}},
                           {{"downloaded", 5}, {"total", 0}, {"percent", 0}},
                           {{"downloaded", 300}, {"total", 200}, {"percent", 150}}};
  for (const auto& data : expected) {
    auto event = events.try_next();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ((*event)->type, "update_progress");
    EXPECT_EQ((*event)->data, data);
  }
}

TEST(UpdateNotifier, TheCheckerAnnouncesAfterThirtySecondsOnItsClock) {
  NotifierFixture f;
  f.releases.set_manifest("0.3.0");
  // With downloads switched off the announcement is the last thing that happens, and no task is
  // left running when the test ends.
  f.db.exec("UPDATE settings SET auto_update = 0 WHERE id = 1");
  common::ManualClock clock;
  auto checker = start_update_checker(f.services(), "0.2.1", clock);
  // The checker has to be asleep before the clock moves. If time advanced first, its 30 seconds
  // would start from the later moment and never run out.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_FALSE(f.events.try_next().has_value());
  clock.advance(30s);
  // These 30 seconds are real time, allowed for the request to the release server; the delay
  // before it passed on the manual clock.
  auto event = f.events.next({}, 30s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)->type, "update_available");
  EXPECT_EQ((*event)->data["latestVersion"], "0.3.0");
}

}  // namespace
}  // namespace vexo::server
