// Installing a verified release file over an executable in a temporary directory.
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/digest.hpp"
#include "common/fs.hpp"
#include "support/temp_dir.hpp"

namespace vexo::updater {
namespace {

namespace fs = std::filesystem;

const std::string kOldExecutable = "#!/bin/sh\necho old\n";

// Builds a script that answers --version with the given exit code, so 0 passes the health check
// and 1 fails it. Without --version it would exit 0 in both cases.
std::string release_script(int version_exit_code) {
  return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'vexo 9.9.9'; exit " + std::to_string(version_exit_code) +
         "; fi\necho new\n";
}

struct Installation {
  // Must stay above executable, whose initialiser writes the old program through it.
  test::TempDir dir;
  fs::path executable = dir.write("bin/vexo", kOldExecutable);
  std::vector<std::vector<std::string>> restarts;

  // Gives mode 0750, which the replacement is later expected to have as well.
  Installation() { fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec); }

  InstallTarget target() {
    return InstallTarget{.executable = executable,
                         .argv = {executable.string(), "--flag", "two words"},
                         .health_check_limit = std::chrono::seconds(10),
                         .restart = [this](const fs::path& program, const std::vector<std::string>& argv) {
                           // Records the call instead of starting a process: first the program
                           // path, then the arguments. The returned text reaches the caller as the
                           // error of apply_update.
                           restarts.push_back(argv);
                           restarts.back().insert(restarts.back().begin(), program.string());
                           return std::string("restart recorded");
                         }};
  }
  std::vector<std::string> directory_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(executable.parent_path())) names.push_back(entry.path().filename());
    // directory_iterator gives no fixed order. Listing the whole directory also reveals temporary
    // files left beside the executable.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(UpdaterInstall, ReplacesTheExecutableKeepsTheOldOneAndRestartsWithTheSameArguments) {
  Installation install;
  const std::string release = release_script(0);
  const auto file = install.dir.write("download/vexo-update-1", release);
  auto applied = apply_update(file, common::digest::sha256_hex(release), install.target());
  // Even a complete installation ends in an error here, because the recording restart returns a
  // text. The message shows that the last step was reached.
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message(), "start new process: restart recorded");

  EXPECT_EQ(common::fs::read_file(install.executable).value(), release);
  EXPECT_EQ(common::fs::read_file(install.executable.string() + ".old").value(), kOldExecutable);
  EXPECT_FALSE(fs::exists(file));
  struct stat info {};
  ASSERT_EQ(::stat(install.executable.c_str(), &info), 0);
  // The mask keeps the permission and special bits and drops the file type. The expected value is
  // the old executable's mode.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(install.directory_entries(), (std::vector<std::string>{"vexo", "vexo.old"}));
  // The path appears twice: once as the program to start, put in front by the recorder, and once
  // as the first argument.
  const std::vector<std::vector<std::string>> expected = {
      {install.executable.string(), install.executable.string(), "--flag", "two words"}};
  EXPECT_EQ(install.restarts, expected);
}

TEST(UpdaterInstall, NothingChangesWhenTheFileOrItsHealthCheckFails) {
  struct Case {
    std::string release;
    std::string listed_digest;  // empty: the release's own
    std::string message_start;
  };
  // The three cases stop at different points. The first script runs but exits with 1, the second
  // names an interpreter that doesn't exist and so can't start, and the third is a healthy script
  // whose digest differs from the listed one.
  const Case cases[] = {
      {release_script(1), "", "health check: non-zero exit"},
      {"#!/nonexistent/interpreter\n", "", "health check failed: "},
      {release_script(0), std::string(64, 'a'), "checksum mismatch: expected " + std::string(64, 'a') + ", got "},
  };
  for (const auto& c : cases) {
    Installation install;
    // A backup from an earlier update must survive a failed one, so its content is checked as well
    // as its presence.
    install.dir.write("bin/vexo.old", "older backup");
    const auto file = install.dir.write("download/vexo-update-1", c.release);
    fs::permissions(file, fs::perms::owner_all);
    const std::string digest = c.listed_digest.empty() ? common::digest::sha256_hex(c.release) : c.listed_digest;
    auto applied = apply_update(file, digest, install.target());
    ASSERT_FALSE(applied.has_value());
    EXPECT_TRUE(applied.error().message().starts_with(c.message_start)) << applied.error().message();
    EXPECT_EQ(common::fs::read_file(install.executable).value(), kOldExecutable);
    EXPECT_EQ(install.dir.read("bin/vexo.old"), "older backup");
    EXPECT_EQ(install.directory_entries(), (std::vector<std::string>{"vexo", "vexo.old"}));
    // A refused download stays where it was, whereas a successful installation consumes it.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(install.restarts.empty());
  }
}

}  // namespace
}  // namespace vexo::updater
