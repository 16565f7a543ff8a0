// Settling the installation identity between the bot_id file and its copy in the plugin settings.
#include "server/chat/identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"
#include "db/queries/settings.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server {
namespace {

using common::log::Capture;
using common::log::Level;

// Both ids have the full 36 characters and differ from each other, so the identity found
// afterwards shows which source it came from.
constexpr const char* kStoredId = "0f0e0d0c-0b0a-4908-8706-050403020100";
constexpr const char* kFileId = "11111111-2222-4333-8444-555555555555";

struct IdentityCase {
  const char* name;
  std::optional<std::string> file;    // bot_id content before start-up
  std::optional<std::string> stored;  // plugin setting before start-up
  std::optional<std::string> expect;  // identity afterwards; nothing: a new one
  const char* logged;                 // the INFO line written, or nullptr for none
};

TEST(IdentityTest, SettlesFromFileThenStoredSettingThenNewIdentity) {
  // Length decides whether an id is usable. substr(1) cuts the file's 36 characters to 35, so the
  // stored setting wins; with a trailing line break the file still counts and is read back without
  // it.
  const IdentityCase cases[] = {
      {"valid file kept", std::string(kFileId), std::string(kStoredId), std::string(kFileId), nullptr},
      {"line break accepted", std::string(kFileId) + "\n", std::nullopt, std::string(kFileId), nullptr},
      {"stored setting migrated", std::nullopt, std::string(kStoredId), std::string(kStoredId),
       "migrated bot_id from database"},
      {"35 characters replaced", std::string(kFileId).substr(1), std::string(kStoredId), std::string(kStoredId),
       "migrated bot_id from database"},
      {"stored setting of another length ignored", std::nullopt, std::string("short"), std::nullopt,
       "generated new bot_id"},
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, "generated new bot_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MigratedDb db;
    ASSERT_TRUE(db.ok());
    const auto dir = config::data_dir();
    ASSERT_TRUE(dir.has_value());
    if (c.file) std::ofstream(*dir / "bot_id") << *c.file;
    if (c.stored) {
      ASSERT_TRUE(db::queries::set_plugin_setting(db.pool(), kIdentityPlugin, kIdentityKey, *c.stored));
    }

    // Starts after the fixture is set up, so the checks below look at what settling logs.
    Capture capture;
    ASSERT_TRUE(settle_bot_id(db.pool()).has_value());
    const auto now = config::defaults::read_bot_id();
    ASSERT_TRUE(now.has_value());
    if (c.expect) {
      EXPECT_EQ(*now, *c.expect);
    } else {
      EXPECT_EQ(now->size(), 36u);
      // Index 14 follows 8 digits, a hyphen, 4 digits and another hyphen, which is where a UUID
      // holds its version.
      EXPECT_EQ((*now)[14], '4');  // version 4
      EXPECT_NE(*now, kStoredId);
    }
    // Both messages are checked in each case, so the wrong one fails too. Testing c.logged first
    // keeps a null pointer out of string_view, and null then means neither line may appear.
    for (const char* line : {"migrated bot_id from database", "generated new bot_id"}) {
      EXPECT_EQ(capture.contains(Level::Info, line), c.logged && std::string_view(c.logged) == line) << line;
    }

    for (const auto& record : capture.records()) {
      for (const auto& field : record.fields) {
        if (field.key == "bot_id") {
          EXPECT_EQ(field.value, now->substr(0, 8) + "…");  // never the whole key
        }
      }
    }

    // Mirroring makes the setting equal to the settled identity, even where a different id was
    // stored before. A failed query becomes nullopt, which cannot equal now and so fails the
    // check.
    mirror_bot_id(db.pool());
    EXPECT_EQ(db::queries::get_plugin_setting(db.pool(), kIdentityPlugin, kIdentityKey).value_or(std::nullopt), now);
  }
}

TEST(IdentityTest, SetupMarkerWrittenOnlyOnceAndOnlyWithAnIdentity) {
  test::TempDataDir dir;
  Capture capture;
  // With no bot_id yet, the call must leave no marker, so a later call can still write it.
  mark_setup_when_ready();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".setup-complete"));

  ASSERT_TRUE(config::defaults::write_bot_id(kFileId).has_value());
  mark_setup_when_ready();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".setup-complete"));
  mark_setup_when_ready();
  // Each comparison adds 0 or 1, giving the number of times the message was logged over all three
  // calls.
  std::size_t lines = 0;
  for (const auto& record : capture.records())
    lines += record.message == "setup marked complete (DB ready + bot_id exists)";
  EXPECT_EQ(lines, 1u);
}

}  // namespace
}  // namespace vexo::server
