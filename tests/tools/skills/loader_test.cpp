/*
 * Checks how the skill loader turns three directory trees into one set of skills keyed by name:
 * which tree wins, how file names set the enabled state, what is skipped and logged, and what a
 * reload forgets. The tests write files, run load_all and then query, and the answers reflect the
 * latest load. The final test calls read_skill_source, which searches a single directory and needs
 * no loader.
 */
#include "tools/skills/loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/log.hpp"
#include "support/temp_dir.hpp"

namespace vexo::tools::skills {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// As the extra text is followed directly by "---", it must end in a newline. Versions passed this
// way mark which of several files with the same name was kept.
std::string loader_md(const std::string& name, const std::string& extra = "") {
  return "---\nname: " + name + "\ndescription: " + name + " skill\n" + extra + "---\nBody of " + name + "\n";
}

// The members are initialized in this order, and each needs the ones above it: the paths are built
// from root, the loader from the paths.
struct SkillDirs {
  TempDir root;
  fs::path builtin = root.path() / "bundled" / "skills";
  fs::path installed = root.path() / "vexo" / "skills";
  fs::path user = root.path() / "user" / "skills";
  SkillLoader loader{builtin, installed, user};

  // TempDir's write is given a path below its root, so the full path is made relative first:
  // "u/SKILL.md" in the user directory becomes "user/skills/u/SKILL.md".
  void write(const fs::path& dir, const std::string& relative, const std::string& text) const {
    root.write(fs::relative(dir / relative, root.path()).string(), text);
  }
};

TEST(SkillLoaderLoad, PrecedenceIsUserOverInstalledOverBuiltin) {
  SkillDirs dirs;
  // Skills are keyed by the name in their front matter, not by their folder: the folders a,
  // org/deep/x and u all declare "shared" and compete for it.
  dirs.write(dirs.builtin, "a/SKILL.md", loader_md("shared", "version: builtin\n"));
  dirs.write(dirs.builtin, "b/SKILL.md", loader_md("both", "version: builtin\n"));
  // Skills under the installed root are found several folders down. The search stops at a folder
  // that is itself a skill, which is why the inner one next to it stays unseen.
  dirs.write(dirs.installed, "org/deep/x/SKILL.md", loader_md("shared", "version: installed\n"));
  dirs.write(dirs.installed, "org/deep/x/inner/SKILL.md", loader_md("hidden"));  // hidden by its parent skill
  dirs.write(dirs.installed, "y/SKILL.md", loader_md("both", "version: installed\n"));
  dirs.write(dirs.user, "u/SKILL.md", loader_md("shared", "version: user\n"));
  dirs.write(dirs.user, "shared.yaml", "legacy text");  // a legacy file never overrides
  // Both suffixes are dropped, so "old.yaml.yaml" becomes the skill "old".
  dirs.write(dirs.user, "old.yaml.yaml", "legacy: 1\n");
  dirs.write(dirs.user, "gone.yaml.disabled", "off");
  dirs.loader.load_all();

  EXPECT_EQ(dirs.loader.get("shared")->version, "user");
  EXPECT_EQ(dirs.loader.get("shared")->source, SkillSource::User);
  EXPECT_EQ(dirs.loader.get("both")->version, "installed");
  EXPECT_EQ(dirs.loader.get("both")->source, SkillSource::Installed);
  EXPECT_EQ(dirs.loader.get("both")->dir, dirs.installed / "y");
  EXPECT_FALSE(dirs.loader.get("hidden").has_value());
  const auto old = dirs.loader.get("old");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->description, "YAML skill (legacy format)");
  EXPECT_EQ(old->version, "1.0.0");
  // A flat file's whole text is its body, with the final newline kept, whereas the body of a
  // SKILL.md is trimmed.
  EXPECT_EQ(old->body, "legacy: 1\n");
  EXPECT_TRUE(old->enabled);
  // A flat skill has no folder of its own, and therefore no place for resource files.
  EXPECT_FALSE(old->dir.has_value());
  EXPECT_FALSE(dirs.loader.get("gone")->enabled);
}

TEST(SkillLoaderLoad, EnabledStateFollowsTheFileName) {
  SkillDirs dirs;
  dirs.write(dirs.user, "both/SKILL.md", loader_md("both"));
  // The two files carry different versions so the test can tell which was read: SKILL.md gives the
  // default 1.0.0, the disabled one would give "off".
  dirs.write(dirs.user, "both/SKILL.md.disabled", loader_md("both", "version: off\n"));
  dirs.write(dirs.user, "off/SKILL.md.disabled", loader_md("off"));
  dirs.write(dirs.user, "lower/skill.md", loader_md("lower"));
  // The same file name has a different effect in each tree: a user skill loads as disabled, a
  // built-in one loads as enabled, and an installed one is not loaded.
  dirs.write(dirs.builtin, "builtin-off/SKILL.md.disabled", loader_md("builtin-off"));
  dirs.write(dirs.installed, "inst/SKILL.md.disabled", loader_md("inst-off"));
  // As the disabled file does not make "inst" a skill, the search goes on below it. Compare
  // "hidden" in the test above, where an active parent ends the search.
  dirs.write(dirs.installed, "inst/deeper/SKILL.md", loader_md("inst-deeper"));
  dirs.loader.load_all();

  EXPECT_TRUE(dirs.loader.get("both")->enabled);
  EXPECT_EQ(dirs.loader.get("both")->version, "1.0.0");
  EXPECT_FALSE(dirs.loader.get("off")->enabled);
  EXPECT_EQ(dirs.loader.get("off")->path, dirs.user / "off" / "SKILL.md.disabled");
  EXPECT_TRUE(dirs.loader.get("lower")->enabled);
  EXPECT_TRUE(dirs.loader.get("builtin-off")->enabled);
  EXPECT_FALSE(dirs.loader.get("inst-off").has_value());
  EXPECT_TRUE(dirs.loader.get("inst-deeper").has_value());
}

TEST(SkillLoaderLoad, ExactSkillMdSpellingWinsOverOthers) {
  SkillDirs dirs;
  // These pairs differ only in letter case, so the test needs a case-sensitive file system.
  // Elsewhere the second write would overwrite the first.
  dirs.write(dirs.user, "x/skill.md", loader_md("x", "version: lower\n"));
  dirs.write(dirs.user, "x/SKILL.md", loader_md("x", "version: exact\n"));
  dirs.write(dirs.user, "y/skill.md", loader_md("y", "version: lower\n"));
  dirs.write(dirs.user, "y/Skill.md", loader_md("y", "version: mixed\n"));
  dirs.loader.load_all();
  EXPECT_EQ(dirs.loader.get("x")->version, "exact");
  EXPECT_EQ(dirs.loader.get("y")->version, "mixed");  // "Skill.md" < "skill.md" in byte order
}

TEST(SkillLoaderLoad, SkipsPlatformMismatchesBadFilesAndMissingDependencies) {
  SkillDirs dirs;
  // The expectations hold on Linux: "mac" names only other systems, while "Linux" matches despite
  // its capital.
  dirs.write(dirs.user, "mac/SKILL.md", loader_md("mac", "platform: [macos, windows]\n"));
  dirs.write(dirs.user, "lin/SKILL.md", loader_md("lin", "platform: [Linux]\n"));
  dirs.write(dirs.user, "bad/SKILL.md", "no front matter");
  // The chain is a, b, c with c absent. Dependencies are checked against the names found before
  // any were dropped, so b goes and a stays, although its dependency is gone in the end.
  dirs.write(dirs.user, "a/SKILL.md", loader_md("a", "dependencies: [b]\n"));
  dirs.write(dirs.user, "b/SKILL.md", loader_md("b", "dependencies: [c]\n"));
  common::log::Capture logs;
  dirs.loader.load_all();

  EXPECT_FALSE(dirs.loader.get("mac").has_value());
  EXPECT_TRUE(dirs.loader.get("lin").has_value());
  EXPECT_FALSE(dirs.loader.get("b").has_value());
  EXPECT_TRUE(dirs.loader.get("a").has_value());  // its dependency was present when the names were collected
  EXPECT_TRUE(logs.contains(common::log::Level::Debug, "skipping skill: platform mismatch"));
  EXPECT_TRUE(logs.contains(common::log::Level::Warn, "failed to parse SKILL.md"));
  // Adding the comparison counts the matching records. A plain contains would not show that the
  // warning came once, for b alone.
  int missing = 0;
  for (const auto& record : logs.records()) missing += record.message == "skill skipped: missing dependency";
  EXPECT_EQ(missing, 1);
}

TEST(SkillLoaderLoad, ReloadReplacesTheMapAndMissingDirectoriesAreQuiet) {
  SkillDirs dirs;
  common::log::Capture logs;
  // None of the three directories exists yet. That is a normal state for a new user and must not
  // be logged as a read failure.
  dirs.loader.load_all();
  EXPECT_TRUE(dirs.loader.list().empty());
  EXPECT_FALSE(logs.contains(common::log::Level::Warn, "failed to read skills directory"));

  dirs.write(dirs.user, "p/SKILL.md", loader_md("p", "priority: 5\n"));
  dirs.write(dirs.user, "zeta/SKILL.md", loader_md("zeta"));
  dirs.write(dirs.user, "alpha/SKILL.md", loader_md("alpha"));
  dirs.write(dirs.user, "low/SKILL.md", loader_md("low", "priority: -1\n"));
  dirs.loader.load_all();
  std::vector<std::string> names;
  for (const auto& skill : dirs.loader.list()) names.push_back(skill.name);
  // Higher priority comes first and equal priorities are ordered by name: p has 5, alpha and zeta
  // have none set and rank above low with -1.
  EXPECT_EQ(names, (std::vector<std::string>{"p", "alpha", "zeta", "low"}));

  // Had load_all only added to the map, p would survive the removal of its folder.
  fs::remove_all(dirs.user / "p");
  dirs.loader.load_all();
  EXPECT_FALSE(dirs.loader.get("p").has_value());
}

TEST(ReadSkillSource, FindsDirectoryThenYamlThenDisabledYaml) {
  TempDir dir;
  dir.write("d/skill.md", "x");
  dir.write("y.yaml", "x");
  dir.write("z.yaml.disabled", "x");
  dir.write("off/SKILL.md.disabled", "x");
  dir.write("both/SKILL.md.disabled", "x");
  dir.write("both.yaml", "x");
  // The result carries the spelling found on disk, "skill.md", so a caller can open it on a
  // case-sensitive file system.
  EXPECT_EQ(read_skill_source(dir.path(), "d"), dir.path() / "d" / "skill.md");
  EXPECT_EQ(read_skill_source(dir.path(), "y"), dir.path() / "y.yaml");
  EXPECT_EQ(read_skill_source(dir.path(), "z"), dir.path() / "z.yaml.disabled");
  // A folder with only a disabled SKILL.md yields nothing, while a disabled flat file is returned.
  // In "both" such a folder is passed over and the search goes on to both.yaml.
  EXPECT_EQ(read_skill_source(dir.path(), "off"), std::nullopt);
  EXPECT_EQ(read_skill_source(dir.path(), "both"), dir.path() / "both.yaml");
  EXPECT_EQ(read_skill_source(dir.path(), "none"), std::nullopt);
}

}  // namespace
}  // namespace vexo::tools::skills
