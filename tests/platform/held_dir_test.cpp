/*
 * Checks that a folder opened as a HeldDir is worked on without following symbolic links, whether
 * on the way to the folder or at a name inside it. The fixture puts links in real that lead to
 * outside, next to an ordinary file and a pipe. Tables pair each name with the error it should
 * give, and outside is then checked for changes. The last test renames the folder while it is
 * held, to show that the handle stays with the folder and not with its path.
 */
#include "platform/held_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace vexo::platform {
namespace {

namespace fs = std::filesystem;

// ELOOP, which Linux reports when it meets a link it was told not to follow. Two error codes are
// equal only if their categories match as well, so the code under test has to use the generic
// category too.
const std::error_code kLoop = std::make_error_code(std::errc::too_many_symbolic_link_levels);

// A folder tree with a file, a folder, a link to each, a dangling link and a pipe.
class HeldDirTest : public ::testing::Test {
 protected:
  HeldDirTest() {
    dir_.write("real/file.txt", "inside");
    dir_.write("outside/secret.txt", "secret");
    fs::create_symlink(dir_.path() / "outside", dir_.path() / "real" / "folder-link");
    fs::create_symlink(dir_.path() / "outside" / "secret.txt", dir_.path() / "real" / "file-link");
    // The target does not exist. An append that followed this link would create outside/new.txt,
    // so its absence can be checked afterwards.
    fs::create_symlink(dir_.path() / "outside" / "new.txt", dir_.path() / "real" / "dangling");
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(::mkfifo((dir_.path() / "real" / "pipe").c_str(), 0600), 0);
  }
  fs::path at(const std::string& rest) const { return dir_.path() / rest; }
  HeldDir real() const { return *HeldDir::open_link_free(at("real")); }

  test::TempDir dir_;
};

TEST_F(HeldDirTest, TheWalkNeverFollowsALink) {
  struct Case {
    fs::path path;
    bool create;
    std::error_code error;  // none when the folder opens
  };
  // The third case asks for missing folders to be made, so following the link would leave a new
  // folder in outside. A path with ".." gives the same error as a link, although no link is on the
  // way.
  const std::vector<Case> cases = {
      {at("real"), false, {}},
      {at("real/folder-link"), false, kLoop},
      {at("real/folder-link/deeper"), true, kLoop},
      {at("real/../outside"), false, kLoop},
      {at("real/file.txt"), false, std::make_error_code(std::errc::not_a_directory)},
      {at("real/missing/deeper"), false, std::make_error_code(std::errc::no_such_file_or_directory)},
      {"relative/folder", false, std::make_error_code(std::errc::invalid_argument)},
  };
  for (const auto& c : cases) {
    const auto held = HeldDir::open_link_free(c.path, c.create);
    // A success is turned into the default error code, which equals the {} in the table.
    EXPECT_EQ(held ? std::error_code() : held.error(), c.error) << c.path;
  }
  EXPECT_FALSE(fs::exists(at("outside/deeper")));
  // Missing folders are made on the way when asked, and the result is the folder itself.
  const auto made = HeldDir::open_link_free(at("real/new/deeper"), true);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(at("real/new/deeper")));
  // Written through the handle and read back through the path, so both must mean the same folder.
  ASSERT_TRUE(made->append("note.txt", "x"));
  EXPECT_EQ(dir_.read("real/new/deeper/note.txt"), "x");
}

TEST_F(HeldDirTest, NamesAreLookedAtAndOpenedWithoutFollowingThem) {
  const HeldDir held = real();
  struct Case {
    std::string name;
    EntryKind kind;
    std::error_code read_error;
  };
  const std::vector<Case> cases = {
      {"file.txt", EntryKind::Regular, {}},
      {"folder-link", EntryKind::Link, kLoop},
      {"file-link", EntryKind::Link, kLoop},
      {"dangling", EntryKind::Link, kLoop},
      {"pipe", EntryKind::Other, common::fs::not_regular_file_error()},
      {"missing", EntryKind::Missing, std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(held.kind(c.name), c.kind) << c.name;
    // Opening a pipe for reading normally waits for a writer. None exists here, so coming back at
    // all is part of what is checked.
    const auto opened = held.open_for_reading(c.name);
    EXPECT_EQ(opened ? std::error_code() : opened.error(), c.read_error) << c.name;
  }
  // An empty name stands for the held folder itself.
  EXPECT_EQ(held.kind(""), EntryKind::Directory);
  EXPECT_EQ(held.child("folder-link").error(), kLoop);
  std::vector<std::string> names;
  const auto listed = held.list();
  ASSERT_TRUE(listed);
  for (const HeldEntry& entry : *listed) names.push_back(entry.name);
  // Listing order is unspecified, hence the sort. The entries "." and ".." are not expected in the
  // list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling", "file-link", "file.txt", "folder-link", "pipe"}));
}

TEST_F(HeldDirTest, AppendingWritesOnlyARegularFileAtTheName) {
  const HeldDir held = real();
  struct Case {
    std::string name;
    std::error_code error;
  };
  // A pipe without a reader refuses at once rather than waiting for one.
  const std::vector<Case> cases = {
      {"file.txt", {}},
      {"new.txt", {}},
      {"file-link", kLoop},
      {"dangling", kLoop},
      {"pipe", common::fs::not_regular_file_error()},
  };
  for (const auto& c : cases) {
    const auto done = held.append(c.name, "+");
    EXPECT_EQ(done ? std::error_code() : done.error(), c.error) << c.name;
  }
  EXPECT_EQ(dir_.read("real/file.txt"), "inside+");
  EXPECT_EQ(dir_.read("real/new.txt"), "+");
  // The links must have failed without side effects: the target of file-link keeps its text, and
  // the target of dangling is still not there.
  EXPECT_EQ(dir_.read("outside/secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(at("outside/new.txt")));
}

TEST_F(HeldDirTest, AChildProcessReachesTheHeldFolderWhereverItsNameNowLeads) {
  const HeldDir held = real();
  fs::rename(at("real"), at("moved"));
  // The old path now leads to outside. Anything that looked the folder up by name again would find
  // secret.txt and miss file.txt.
  fs::create_symlink(at("outside"), at("real"));
  // The kernel keeps the link under /proc up to date, so it shows the folder's new name after the
  // rename.
  EXPECT_EQ(fs::read_symlink(held.proc_path()), at("moved"));
  EXPECT_TRUE(fs::exists(held.proc_path() / "file.txt"));
  EXPECT_FALSE(fs::exists(held.proc_path() / "secret.txt"));
}

}  // namespace
}  // namespace vexo::platform
