/*
 * Exercises the data directory and the small files kept in it: how its place is chosen, which
 * folders are created, and how the bot id and the setup marker are read and written. Each test of
 * the folders, the id or the marker first points the data directory at a temporary place, since
 * the functions take no path and look it up themselves.
 */
#include "config/defaults.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "support/temp_dir.hpp"

namespace vexo::config {
namespace {

namespace fs = std::filesystem;

// A variable that is set counts even when empty, and neither a relative path nor a trailing space
// is altered.
TEST(DataDirTest, EnvironmentValueIsUsedUnchanged) {
  for (const char* value : {"relative/dir", "", "/abs/with space "}) {
    test::EnvGuard env("VEXO_DATA_DIR", value);
    EXPECT_EQ(data_dir().value(), fs::path(value)) << value;
  }
}

TEST(DataDirTest, FallsBackToRoamingFolderWhenUnsetOrNotUnicode) {
  test::EnvGuard xdg("XDG_CONFIG_HOME", "/tmp/roaming");
  // The byte 0xFF cannot occur in UTF-8, so the second value is treated as if the variable were
  // not set.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>{}, std::optional<std::string>{"bad\xff"}}) {
    test::EnvGuard env("VEXO_DATA_DIR", value);
    EXPECT_EQ(data_dir().value(), fs::path("/tmp/roaming/Vexo"));
  }
}

// The second call finds all folders in place and must still succeed.
TEST(LayoutTest, CreatesEveryDirectoryAndIsIdempotent) {
  test::TempDataDir data;
  ASSERT_TRUE(defaults::ensure_layout());
  ASSERT_TRUE(defaults::ensure_layout());
  for (const char* dir : {"data", "bundled/skills", "vexo/skills", "vexo/tools", "vexo/workflows", "vexo/roles",
                          "user/skills", "user/tools", "user/workflows", "user/roles"}) {
    EXPECT_TRUE(fs::is_directory(data.path() / dir)) << dir;
  }
  EXPECT_EQ(defaults::vexo_dir().value(), data.path() / "vexo");
  EXPECT_EQ(defaults::user_dir().value(), data.path() / "user");
  EXPECT_EQ(defaults::bundled_skills_dir().value(), data.path() / "bundled" / "skills");
}

// The folders are made in a fixed order, and a plain file in the way of vexo/workflows ends the
// run there. What was made earlier stays; there is no rollback.
TEST(LayoutTest, StopsAtFirstFailureWithItsMessage) {
  test::TempDataDir data;
  data.write("vexo/workflows", "a file where a directory belongs");
  auto made = defaults::ensure_layout();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), common::AppError::Kind::DataDir);
  EXPECT_TRUE(made.error().message().starts_with("data directory error: failed to create vexo/workflows directory: "))
      << made.error().message();
  EXPECT_TRUE(fs::is_directory(data.path() / "vexo/tools"));  // made before the failure
  EXPECT_FALSE(fs::exists(data.path() / "user"));             // never reached
}

TEST(EnsureDataDirTest, CreatesDirectoryAndDataSubdirectory) {
  test::TempDir tmp;
  test::EnvGuard env("VEXO_DATA_DIR", (tmp.path() / "a" / "b").string());
  EXPECT_EQ(defaults::ensure_data_dir().value(), tmp.path() / "a" / "b");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b" / "data"));
}

// Blanks are trimmed before the length is tested: the id followed by "\r\n" has 38 bytes and still
// passes. The last case has the right length but fails because it is not UTF-8.
TEST(BotIdTest, ReadsTrimmedThirtySixBytes) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const struct {
    std::string content;
    std::optional<std::string> expected;
  } cases[] = {
      {uuid, uuid},
      {uuid + "\r\n", uuid},
      {"  " + uuid + "\u3000", uuid},
      {std::string(36, 'x'), std::string(36, 'x')},  // any 36 bytes count
      {uuid.substr(1), std::nullopt},                // 35
      {uuid + "a", std::nullopt},                    // 37
      {"\xff" + uuid.substr(1), std::nullopt},       // not UTF-8
  };
  for (const auto& c : cases) {
    test::TempDataDir data;
    data.write("bot_id", c.content);
    EXPECT_EQ(defaults::read_bot_id(), c.expected) << c.content;
  }
}

// The nine bytes "too-short" fail the length test, so a new id is made and stored. The second call
// must read that one back instead of making another.
TEST(BotIdTest, EnsureKeepsAValidIdAndReplacesAMalformedOne) {
  test::TempDataDir data;
  data.write("bot_id", "too-short");
  const auto fresh = defaults::ensure_bot_id();
  EXPECT_EQ(fresh.size(), 36u);
  EXPECT_EQ(data.read("bot_id"), fresh);  // no line break
  EXPECT_EQ(defaults::ensure_bot_id(), fresh);
}

// The folder does not exist, so storing fails, but the caller still gets a usable id and the
// failure is only logged.
TEST(BotIdTest, UnwritableDirectoryStillYieldsAnIdAndWarns) {
  test::TempDir tmp;
  test::EnvGuard env("VEXO_DATA_DIR", (tmp.path() / "missing").string());
  common::log::Capture capture;
  EXPECT_EQ(defaults::ensure_bot_id().size(), 36u);
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "failed to persist new bot_id: io error: "));
  EXPECT_FALSE(defaults::write_bot_id("x"));  // the directory is not created by a write
}

TEST(SetupMarkerTest, MarkCreatesDirectoryAndAnyEntryCounts) {
  test::TempDir tmp;
  test::EnvGuard env("VEXO_DATA_DIR", (tmp.path() / "fresh").string());
  // A data directory that does not exist yet means "not complete" and is not an error.
  EXPECT_FALSE(defaults::is_setup_complete().value());
  ASSERT_TRUE(defaults::mark_setup_complete());
  EXPECT_TRUE(fs::is_directory(tmp.path() / "fresh" / "data"));
  EXPECT_TRUE(defaults::is_setup_complete().value());
  // The marker's content must begin with a number, or stoll throws and the test fails.
  const auto written = std::stoll(tmp.read("fresh/.setup-complete"));
  EXPECT_GT(written, 1700000000);

  test::TempDataDir other;
  // Only the presence of the name is tested, so even a folder counts as the marker.
  fs::create_directory(other.path() / ".setup-complete");
  EXPECT_TRUE(defaults::is_setup_complete().value());
}

}  // namespace
}  // namespace vexo::config
