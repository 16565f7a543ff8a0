// The migrated template that test databases are copied from: every test must still get a private, complete
// database, and processes racing to build the template must never copy a half-written one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/random.hpp"
#include "db/migrate.hpp"
#include "support/migrated_db.hpp"
#include "support/temp_dir.hpp"
#include "support/template_db.hpp"

namespace vexo::test {
namespace {

TEST(MigratedTemplateTest, EachDatabaseIsAPrivateCopyOfTheWholeMigratedSchema) {
  MigratedDb first;
  MigratedDb second;
  ASSERT_TRUE(first.ok() && second.ok());
  constexpr std::string_view kFile = "SELECT file FROM pragma_database_list WHERE name = 'main'";
  EXPECT_NE(first.value(kFile), second.value(kFile));

  const auto migrations = std::to_string(db::migrate::migration_names().size());
  for (const MigratedDb* db : {&first, &second}) {
    EXPECT_EQ(db->value("SELECT count(*) FROM _vexo_migrations"), migrations);
    EXPECT_EQ(db->value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
  }
  ASSERT_EQ(first.batch("DELETE FROM settings; CREATE TABLE only_here (x);"), "");
  EXPECT_EQ(second.value("SELECT count(*) FROM sqlite_master WHERE name = 'only_here'"), "0");
  EXPECT_NE(second.value("SELECT count(*) FROM settings"), "0");
}

TEST(MigratedTemplateTest, RacingCallersEachCopyTheWholeFinishedTemplate) {
  // A key of its own, so this test builds its template afresh.
  const std::string key = "race-" + common::random::hex_token(8);
  const std::string whole = "first half|second half";
  std::atomic<int> builds = 0;
  const TemplateBuilder build = [&](const std::filesystem::path& file) -> std::expected<void, std::string> {
    ++builds;
    std::ofstream out(file, std::ios::binary);
    out << "first half|" << std::flush;
    // Long enough for the other callers to look for the template while this one is half written.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out << "second half";
    return {};
  };

  TempDir targets;
  constexpr int kCallers = 8;
  std::vector<std::expected<void, std::string>> results(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back(
          [&, i] { results[i] = copy_template_db(key, build, targets.path() / std::to_string(i) / "vexo.db"); });
    }
  }
  for (int i = 0; i < kCallers; ++i) {
    ASSERT_TRUE(results[i].has_value()) << results[i].error();
    EXPECT_EQ(targets.read(std::to_string(i) + "/vexo.db"), whole) << i;
  }
  EXPECT_GE(builds.load(), 1);

  // Later callers copy the published template without building it again.
  const int built = builds.load();
  ASSERT_TRUE(copy_template_db(key, build, targets.path() / "later" / "vexo.db").has_value());
  EXPECT_EQ(targets.read("later/vexo.db"), whole);
  EXPECT_EQ(builds.load(), built);
  std::filesystem::remove(template_db_file(key));
}

}  // namespace
}  // namespace vexo::test
