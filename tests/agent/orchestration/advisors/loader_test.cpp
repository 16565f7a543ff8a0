/*
 * Checks how AdvisorLoader merges advisor files from a temporary directory with rows of a migrated
 * database, and how it picks up a file saved later. A test writes its files and rows first and
 * then builds the loader, since loading starts with construction. The outcome is read back through
 * the size, the enabled list and captured log lines. The last test runs on real time and real file
 * events, so it sleeps and polls.
 */
#include "agent/orchestration/advisors/loader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/log.hpp"
#include "support/migrated_db.hpp"
#include "support/temp_dir.hpp"

namespace vexo::agent::orchestration::advisors {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string advisor_file(const std::string& name, const std::string& role, int priority = 0) {
  return "---\nname: " + name + "\nrole: " + role + "\ndescription: d\npriority: " + std::to_string(priority) +
         "\n---\nPersona of " + name;
}

// Searches the enabled advisors only, so a disabled one gives nullopt just like an unknown name.
// The result is a copy and stays valid after a reload.
std::optional<Advisor> find(const AdvisorLoader& loader, const std::string& name) {
  for (auto& advisor : loader.enabled_advisors())
    if (advisor.name == name) return advisor;
  return std::nullopt;
}

class AdvisorLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // Removes whatever rows the migrated database starts with, so the sizes checked below count
    // only what a test adds.
    db_.exec("DELETE FROM advisors");
  }
  fs::path dir() const { return data_.path() / "advisors"; }
  test::MigratedDb db_;
  test::TempDir data_;
};

TEST_F(AdvisorLoaderTest, ReadsOneLevelOfSubdirectoriesAndRowsWinOverFiles) {
  write_file(dir() / "a" / "ADVISOR.md", advisor_file("alpha", "critic", 1));
  write_file(dir() / "b" / "advisor.md", advisor_file("beta", "builder", 3));
  // Too shallow, as the next file is too deep: only a file exactly one directory down is read, and
  // the size of 4 leaves no room for either.
  write_file(dir() / "ADVISOR.md", advisor_file("top", "ignored"));
  write_file(dir() / "c" / "deeper" / "ADVISOR.md", advisor_file("deep", "ignored"));
  write_file(dir() / "d" / "ADVISOR.md", "---\nname: broken\n---\n");
  // Shares its name with the enabled row inserted next. The row's priority 2 replaces the 9 given
  // here, which puts "shared" between beta (3) and alpha (1).
  write_file(dir() / "e" / "ADVISOR.md", advisor_file("shared", "from file", 9));
  db_.exec("INSERT INTO advisors (name, role, priority, enabled, persona) VALUES ('shared', 'from row', 2, 1, 'p')");
  // A disabled row counts in size() but stays out of the enabled list, even with the highest
  // priority.
  db_.exec("INSERT INTO advisors (name, role, priority, enabled, persona) VALUES ('off', 'x', 100, 0, 'p')");

  // Must exist before the loader, because the lines checked below are logged while it loads.
  common::log::Capture capture;
  AdvisorLoader loader(data_.path(), db_.pool());
  EXPECT_EQ(loader.size(), 4u);  // alpha, beta, shared, off
  std::vector<std::pair<std::string, std::string>> enabled;
  for (const auto& advisor : loader.enabled_advisors()) enabled.emplace_back(advisor.name, advisor.role);
  EXPECT_EQ(enabled, (std::vector<std::pair<std::string, std::string>>{
                         {"beta", "builder"}, {"shared", "from row"}, {"alpha", "critic"}}));
  EXPECT_EQ(find(loader, "alpha")->source_path, dir() / "a" / "ADVISOR.md");
  EXPECT_FALSE(find(loader, "shared")->source_path);
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "failed to parse ADVISOR.md"));
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "loaded advisors"));
}

TEST_F(AdvisorLoaderTest, WithoutADirectoryTheRowsAloneAreLoaded) {
  db_.exec("INSERT INTO advisors (name, role, persona) VALUES ('only', 'r', 'p')");
  AdvisorLoader loader(data_.path(), db_.pool());
  EXPECT_EQ(loader.size(), 1u);
  EXPECT_FALSE(fs::exists(dir()));
}

// Real inotify: a second save right after a reload is not lost, it is served at the end of the interval.
TEST_F(AdvisorLoaderTest, TheSecondOfTwoQuickSavesIsServed) {
  const fs::path file = dir() / "a" / "ADVISOR.md";
  write_file(file, advisor_file("alpha", "v1"));
  AdvisorLoader loader(data_.path(), db_.pool());
  ASSERT_EQ(find(loader, "alpha")->role, "v1");

  // Presence is tested before the role, because write_file truncates first and a reload in between
  // could find no valid advisor.
  const auto eventually_role = [&](const std::string& role) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto advisor = find(loader, "alpha");
      if (advisor && advisor->role == role) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  std::this_thread::sleep_for(1100ms);  // past the window that started with the loader
  write_file(file, advisor_file("alpha", "v2"));
  // Seeing v2 first proves that a reload has happened; otherwise both saves could be covered by a
  // single one.
  ASSERT_TRUE(eventually_role("v2"));
  write_file(file, advisor_file("alpha", "v3"));  // inside the window the first save opened
  EXPECT_TRUE(eventually_role("v3"));
}

}  // namespace
}  // namespace vexo::agent::orchestration::advisors
