// Data at rest belongs to its owner: a fresh installation is created 0700/0600, and an older one whose
// folders and files were made 0755/0644 is tightened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/defaults.hpp"
#include "config/settings.hpp"
#include "support/temp_dir.hpp"

namespace vexo::config {
namespace {

namespace fs = std::filesystem;

// A path that cannot be stat'ed yields 0, which matches neither 0700 nor 0600, so a missing file
// or folder fails the comparison instead of passing unnoticed. The mask 07777 keeps the setuid,
// setgid and sticky bits, so a stray special bit fails too.
unsigned private_mode_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// The empty entry stands for the data directory itself, since joining a path with "" still names
// the same folder.
constexpr const char* kPrivateDirs[] = {"",           "data",        "bundled",        "bundled/skills",
                                        "vexo",       "vexo/skills", "vexo/workflows", "user",
                                        "user/tools", "user/roles"};

TEST(PrivateModesTest, AFreshInstallationIsTheOwnersAlone) {
  test::TempDir root;
  // Neither "nested" nor "Vexo" exists yet, so the code under test has to create the root as well
  // and cannot inherit a mode from the fixture.
  const fs::path data = root.path() / "nested" / "Vexo";
  test::EnvGuard env("VEXO_DATA_DIR", data.string());
  // A permissive umask must not widen what is created.
  const mode_t old_umask = ::umask(0);
  ASSERT_TRUE(Settings::load());
  ASSERT_TRUE(defaults::ensure_layout());
  (void)defaults::ensure_bot_id();
  ASSERT_TRUE(defaults::mark_setup_complete());
  ::umask(old_umask);

  for (const char* dir : kPrivateDirs) EXPECT_EQ(private_mode_of(data / dir), 0700u) << dir;
  for (const char* file : {"settings.json", "bot_id", ".setup-complete"}) {
    EXPECT_EQ(private_mode_of(data / file), 0600u) << file;
  }
}

TEST(PrivateModesTest, AnOlderInstallationIsTightenedAndMissingFilesAreSkipped) {
  test::TempDataDir data;
  ASSERT_TRUE(defaults::ensure_layout());
  const fs::path database = data.path() / "data" / "vexo.db";
  // "vexo.db-shm" is left out on purpose: it is the missing file that tightening has to pass over.
  for (const char* file : {"settings.json", "bot_id", ".mcp-key", "data/vexo.db", "data/vexo.db-wal"}) {
    data.write(file, "x");
    fs::permissions(data.path() / file, static_cast<fs::perms>(0644));
  }
  for (const char* dir : kPrivateDirs) fs::permissions(data.path() / dir, static_cast<fs::perms>(0755));
  const fs::path unrelated = data.write("user/skills/notes/SKILL.md", "---\n");
  fs::permissions(unrelated, static_cast<fs::perms>(0644));

  // Only the main database path is handed over, yet the "-wal" file beside it must end up 0600 as
  // well.
  defaults::tighten_permissions(database);

  for (const char* dir : kPrivateDirs) EXPECT_EQ(private_mode_of(data.path() / dir), 0700u) << dir;
  for (const char* file : {"settings.json", "bot_id", ".mcp-key", "data/vexo.db", "data/vexo.db-wal"}) {
    EXPECT_EQ(private_mode_of(data.path() / file), 0600u) << file;
  }
  // Skipping a missing file also means not creating it.
  EXPECT_FALSE(fs::exists(data.path() / "data" / "vexo.db-shm"));
  // The user's own files inside the layout keep their modes.
  EXPECT_EQ(private_mode_of(unrelated), 0644u);
}

}  // namespace
}  // namespace vexo::config
