/*
 * Checks which files a skill reports as its resources and which paths it agrees to read. Both
 * tests build the skill directly around a temporary directory, without the loader, and use
 * symbolic links to a second directory to stand for the outside. A skill without a directory
 * covers the flat layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.hpp"
#include "tools/skills/skill.hpp"

namespace vexo::tools::skills {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(SkillResources, ListsFilesLeavingOutHiddenAndDefinitionFiles) {
  TempDir dir;
  // Four of these twelve survive. SKILL.md is matched in any letter case and at any depth, so
  // sub/skill.MD goes, while manifest.json must match exactly, so Manifest.json stays. A leading
  // dot on any part of the path hides the file.
  for (const char* name :
       {"SKILL.md", "manifest.json", "signatures.json", ".hidden", "scripts/run.py", "docs/guide.md", "docs/.cache/x",
        "docs/manifest.json", "Manifest.json", "SKILL.md.disabled", ".git/config", "sub/skill.MD"}) {
    dir.write(name, "x");
  }
  fs::create_directories(dir.path() / "empty");
  TempDir outside;
  outside.write("secret.txt", "s");
  // Neither link is followed: the first would list files from outside, the second would lead back
  // into the same tree without end.
  fs::create_directory_symlink(outside.path(), dir.path() / "linked");
  fs::create_directory_symlink(dir.path(), dir.path() / "loop");

  Skill skill{.name = "s", .dir = dir.path()};
  auto listed = skill.list_resources();
  // Sorting makes the comparison independent of the order in which the directory is read.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed,
            (std::vector<std::string>{"Manifest.json", "SKILL.md.disabled", "docs/guide.md", "scripts/run.py"}));
  EXPECT_TRUE(Skill{.name = "legacy"}.list_resources().empty());
}

TEST(SkillResources, ReadsInsideTheDirectoryOnly) {
  TempDir dir;
  dir.write("scripts/run.py", std::string("a\0b\xff", 4));
  dir.write("SKILL.md", "definition");
  TempDir outside;
  outside.write("secret.txt", "s");
  fs::create_symlink(outside.path() / "secret.txt", dir.path() / "link.txt");
  // The two links point at each other, so the path can't be resolved. That is reported as a failed
  // read, not as traversal.
  fs::create_symlink(dir.path() / "loop-a", dir.path() / "loop-b");
  fs::create_symlink(dir.path() / "loop-b", dir.path() / "loop-a");
  const Skill skill{.name = "s", .dir = dir.path()};

  struct Case {
    std::string path;
    std::string want;  // the bytes, or the error text (a prefix when it ends in ": ")
    bool ok;
  };
  // SKILL.md can be read although it is never listed. An absolute path is judged by where it
  // leads: accepted inside the directory, refused outside. The empty path means the directory
  // itself and fails like "scripts".
  const Case cases[] = {
      {"scripts/run.py", std::string("a\0b\xff", 4), true},
      {"SKILL.md", "definition", true},
      {(dir.path() / "scripts/run.py").string(), std::string("a\0b\xff", 4), true},
      {"../other/SKILL.md", "path traversal not allowed", false},
      {"notes..txt", "path traversal not allowed", false},
      {(outside.path() / "secret.txt").string(), "path traversal not allowed", false},
      {"link.txt", "path traversal not allowed", false},
      {"loop-a", "failed to read resource: ", false},
      {"", "failed to read resource: ", false},
      {"scripts", "failed to read resource: ", false},
      {"missing.txt", "failed to read resource: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto bytes = skill.read_resource(c.path);
    if (c.ok) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error();
      EXPECT_EQ(*bytes, c.want);
    } else if (c.want.ends_with(": ")) {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_TRUE(bytes.error().starts_with(c.want)) << bytes.error();
    } else {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error(), c.want);
    }
  }
  const Skill legacy{.name = "legacy"};
  EXPECT_EQ(legacy.read_resource("a.txt").error(), "skill has no resource directory");
  // The check for ".." comes before the check for a directory, so this path gets the traversal
  // error even here.
  EXPECT_EQ(legacy.read_resource("../a.txt").error(), "path traversal not allowed");
}

}  // namespace
}  // namespace vexo::tools::skills
