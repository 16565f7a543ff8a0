// The built-in skills directory and the native-messaging host path start-up derives.
#include "server/startup/startup_paths.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vexo::server {
namespace {

// The first argument is an expected path. A value is returned as it is and the data directory
// plays no part; an error gives "bundled/skills" below the data directory.
TEST(StartupPathsTest, BuiltInSkillsFallBackToTheDataDirectory) {
  EXPECT_EQ(bundled_skills_dir(std::filesystem::path("/opt/skills"), "/data"), "/opt/skills");
  EXPECT_EQ(bundled_skills_dir(std::unexpected(common::AppError::data_dir("none")), "/data"), "/data/bundled/skills");
}

TEST(StartupPathsTest, HostPathPrefersTheSmallHostBesideTheDesktopBuild) {
  test::TempDir with_host;
  with_host.write("vexo", "");
  test::TempDir without_host;
  struct Case {
    std::filesystem::path exe;
    std::string expect;
  };
  // Only the name "vexo-desktop" is swapped, and only when a file "vexo" lies beside it. The last
  // two rows have that file too, yet keep their own path because their names differ.
  const Case cases[] = {
      {with_host.path() / "vexo-desktop", (with_host.path() / "vexo").string()},
      {without_host.path() / "vexo-desktop", (without_host.path() / "vexo-desktop").string()},
      {with_host.path() / "vexo-desktop.exe", (with_host.path() / "vexo-desktop.exe").string()},
      {with_host.path() / "other", (with_host.path() / "other").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(native_host_path_or_default(native_host_path(c.exe)), c.expect) << c.exe;
  }
  // The lookup error passes through native_host_path, and the default becomes the bare name.
  const auto failed = native_host_path(std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
  EXPECT_EQ(native_host_path_or_default(failed), "vexo");
}

}  // namespace
}  // namespace vexo::server
