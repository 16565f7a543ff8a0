/*
 * Runs the two start-up layout migrations and the recursive directory copy on real temporary
 * directories, with real links and packages. A typical test builds a legacy layout, opens a log
 * capture, runs the migration and then compares the resulting tree, file contents and logged lines
 * with exact expectations. The capture has to exist before the migration runs, since its records
 * are what the log checks read. Each migration leaves a marker file in the data directory, and
 * tests that run it twice on one directory rely on that marker to show that the second run does
 * nothing.
 */
#include "db/layout_migrations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/log.hpp"
#include "pakt/reader.hpp"
#include "support/pakt_archive.hpp"
#include "support/temp_dir.hpp"

namespace vexo::db::layout_migrations {
namespace {

namespace fs = std::filesystem;
using common::log::Level;

// One logged line reduced to what the migrations promise: level, message and fields.
struct Line {
  Level level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  bool operator==(const Line&) const = default;
};

// Records of other targets are dropped, so logging elsewhere during a migration cannot upset the
// exact comparisons. Record order and field order are kept, and both count when the results are
// compared.
std::vector<Line> lines(const common::log::Capture& capture) {
  std::vector<Line> out;
  for (const auto& r : capture.records()) {
    if (r.target != "vexo_server::migration") continue;
    Line line{r.level, r.message, {}};
    for (const auto& f : r.fields) line.fields.emplace_back(f.key, f.value);
    out.push_back(std::move(line));
  }
  return out;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists. Binary mode keeps the bytes as they are.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The iterator does not follow directory links by default, so a link appears as one entry and a
// link loop cannot make the walk endless. Sorting is needed because directory order is
// unspecified. A missing root throws, which fails the test.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The user area that start-up creates before the migrations run.
void make_user_area(const test::TempDir& data) {
  // The parent directory user is created on the way, and a directory that already exists is no
  // error.
  for (const char* dir : {"user/skills", "user/tools"}) fs::create_directories(data.path() / dir);
}

// Adapts the package reader to the callback that migrate_v3 takes: the success value is dropped
// and an error is reduced to its message, which later appears in the error field of the logged
// warning.
const PackageUnpacker kRealUnpacker = [](const fs::path& package) -> std::expected<void, std::string> {
  auto unpacked = pakt::reader::ensure_extracted(package);
  if (!unpacked) return std::unexpected(unpacked.error().message());
  return {};
};

TEST(MigrateV2Test, FreshInstallationOnlyWritesTheMarker) {
  test::TempDataDir data;
  make_user_area(data);
  {
    common::log::Capture capture;
    migrate_v2(data.path());
    // The exact two-line list also shows that no count line is logged when there was nothing to
    // copy.
    EXPECT_EQ(lines(capture), (std::vector<Line>{
                                  {Level::Info, "running one-time migration to sealed .pakt directory layout", {}},
                                  {Level::Info, "migration complete", {}},
                              }));
  }
  EXPECT_EQ(slurp(data.path() / ".migrated-v2"), "migrated");
  EXPECT_EQ(tree(data.path() / "user"), (std::vector<std::string>{"skills", "tools"}));
}

TEST(MigrateV2Test, MarkerMeansNothingIsReadWrittenOrLogged) {
  test::TempDataDir data;
  make_user_area(data);
  // The content differs from what the migration itself writes, so this shows that the presence of
  // the marker decides, not its text.
  data.write(".migrated-v2", "anything");
  data.write("skills/a.yaml", "x");
  data.write("tools/t/run.sh", "x");
  common::log::Capture capture;
  migrate_v2(data.path());
  EXPECT_TRUE(lines(capture).empty());
  EXPECT_EQ(tree(data.path() / "user"), (std::vector<std::string>{"skills", "tools"}));
}

TEST(MigrateV2Test, CopiesLegacySkillsAndToolsAndLeavesThemInPlace) {
  test::TempDataDir data;
  make_user_area(data);
  data.write("skills/a/SKILL.md", "# a");
  data.write("skills/a/deep/res.txt", "res");
  data.write("skills/b.yaml", "b");
  // A disabled skill must survive the move too, still disabled, so this suffix is accepted beside
  // .yaml while notes.txt is not.
  data.write("skills/c.yaml.disabled", "c");
  data.write("skills/notes.txt", "not a skill");
  data.write("skills/taken/SKILL.md", "legacy");
  // The destination already holds an entry of this name with other content. It must win over the
  // legacy one, otherwise a user's newer skill would be overwritten.
  data.write("user/skills/taken/SKILL.md", "already migrated");
  data.write("tools/t/run.sh", "echo");
  data.write("tools/.cache/junk", "hidden");
  data.write("tools/plain-file", "ignored");
  data.write("elsewhere/tool/run.sh", "linked");
  fs::create_directory_symlink(data.path() / "elsewhere/tool", data.path() / "tools/abs-link");
  // A relative target is resolved from the link's own directory. Copied unchanged into user/tools,
  // this one would point to user/elsewhere/tool, which does not exist, so the migration has to
  // adjust it.
  fs::create_directory_symlink("../elsewhere/tool", data.path() / "tools/rel-link");
  const auto legacy_before = tree(data.path() / "skills");

  common::log::Capture capture;
  migrate_v2(data.path());

  EXPECT_EQ(tree(data.path() / "user/skills"),
            (std::vector<std::string>{"a", "a/SKILL.md", "a/deep", "a/deep/res.txt", "b.yaml", "c.yaml.disabled",
                                      "taken", "taken/SKILL.md"}));
  EXPECT_EQ(slurp(data.path() / "user/skills/a/deep/res.txt"), "res");
  EXPECT_EQ(slurp(data.path() / "user/skills/taken/SKILL.md"), "already migrated");
  // The legacy tree is compared with the listing taken before the run, because the migration
  // copies and must not move.
  EXPECT_EQ(tree(data.path() / "skills"), legacy_before);

  EXPECT_TRUE(fs::is_regular_file(data.path() / "user/tools/t/run.sh"));
  EXPECT_FALSE(fs::exists(data.path() / "user/tools/.cache"));
  EXPECT_FALSE(fs::exists(data.path() / "user/tools/plain-file"));
  for (const char* link : {"abs-link", "rel-link"}) {
    const fs::path made = data.path() / "user/tools" / link;
    EXPECT_TRUE(fs::is_symlink(made)) << link;
    // Both still lead to the same directory, although the new link sits one level deeper.
    EXPECT_EQ(slurp(made / "run.sh"), "linked") << link;
  }
  EXPECT_EQ(fs::read_symlink(data.path() / "user/tools/abs-link"), data.path() / "elsewhere/tool");
  EXPECT_TRUE(fs::is_symlink(data.path() / "tools/abs-link"));

  const auto logged = lines(capture);
  // The count covers entries really copied: a, b.yaml and c.yaml.disabled make 3, while taken was
  // skipped and notes.txt was ignored.
  EXPECT_NE(
      std::find(logged.begin(), logged.end(), Line{Level::Info, "migrated skills to user/skills/", {{"count", "3"}}}),
      logged.end());
  // Links count like directories: t, abs-link and rel-link make 3.
  EXPECT_NE(
      std::find(logged.begin(), logged.end(), Line{Level::Info, "migrated tools to user/tools/", {{"count", "3"}}}),
      logged.end());
  EXPECT_EQ(logged.back(), (Line{Level::Info, "migration complete", {}}));
  // Skipping an existing or unsuitable entry is normal and must not raise a warning.
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const Line& l) { return l.level == Level::Warn; }), 0);

  // A second start finds the marker and does nothing, even with new legacy content.
  data.write("skills/new.yaml", "n");
  common::log::Capture again;
  migrate_v2(data.path());
  EXPECT_TRUE(lines(again).empty());
  EXPECT_FALSE(fs::exists(data.path() / "user/skills/new.yaml"));
}

TEST(MigrateV2Test, FailedEntriesAreLoggedAndTheRunGoesOn) {
  test::TempDataDir data;
  make_user_area(data);
  // A link back into its own skill would otherwise copy a/loop/loop/... until the path is too long.
  data.write("skills/a/SKILL.md", "# a");
  fs::create_directory_symlink(data.path() / "skills/a", data.path() / "skills/a/loop");
  // A link to the destination area would copy the copy into itself.
  fs::create_directory_symlink(data.path() / "user/skills", data.path() / "skills/mirror");
  data.write("skills/ok.yaml", "ok");
  // A dangling link inside a tool breaks that tool's copy half-way.
  data.write("tools/broken/first.txt", "1");
  fs::create_symlink(data.path() / "nowhere", data.path() / "tools/broken/zz-dangling");
  data.write("tools/good/run.sh", "echo");

  common::log::Capture capture;
  migrate_v2(data.path());

  const auto logged = lines(capture);
  // Finds the warning for one source path and returns its error text, or nullopt when none
  // matches. The fields must be exactly src and then error, so a change in their names, number or
  // order makes the lookup fail.
  const auto warning = [&](const std::string& message, const std::string& src) -> std::optional<std::string> {
    for (const Line& l : logged) {
      if (l.level == Level::Warn && l.message == message && l.fields.size() == 2 && l.fields[0].first == "src" &&
          l.fields[0].second == src && l.fields[1].first == "error") {
        return l.fields[1].second;
      }
    }
    return std::nullopt;
  };
  const auto loop = warning("failed to migrate skill directory", (data.path() / "skills/a").string());
  ASSERT_TRUE(loop);
  EXPECT_NE(loop->find("leads back into the tree being copied"), std::string::npos) << *loop;
  const auto into_itself = warning("failed to migrate skill directory", (data.path() / "skills/mirror").string());
  ASSERT_TRUE(into_itself);
  EXPECT_NE(into_itself->find("into itself"), std::string::npos) << *into_itself;
  const auto broken = warning("failed to migrate tool directory", (data.path() / "tools/broken").string());
  ASSERT_TRUE(broken);
  EXPECT_NE(broken->find("No such file or directory"), std::string::npos) << *broken;

  EXPECT_EQ(slurp(data.path() / "user/skills/ok.yaml"), "ok");
  EXPECT_EQ(slurp(data.path() / "user/tools/good/run.sh"), "echo");
  // Directory order is unspecified, so the test does not claim that first.txt was copied before
  // the dangling link failed.
  EXPECT_TRUE(fs::is_directory(data.path() / "user/tools/broken"));  // the partial copy stays
  // Only ok.yaml succeeded; a and mirror failed and are not counted.
  EXPECT_NE(
      std::find(logged.begin(), logged.end(), Line{Level::Info, "migrated skills to user/skills/", {{"count", "1"}}}),
      logged.end());
  EXPECT_NE(
      std::find(logged.begin(), logged.end(), Line{Level::Info, "migrated tools to user/tools/", {{"count", "1"}}}),
      logged.end());
  // The marker is written in spite of the failures, so the failed entries are not tried again at
  // the next start.
  EXPECT_EQ(slurp(data.path() / ".migrated-v2"), "migrated");
}

TEST(CopyDirRecursiveTest, CopiesThroughLinksAndReplacesFiles) {
  test::TempDir dir;
  dir.write("src/a.txt", "new");
  dir.write("src/sub/b.txt", "b");
  dir.write("shared/c.txt", "c");
  fs::create_directory_symlink(dir.path() / "shared", dir.path() / "src/linked");
  // The old text is longer on purpose: writing "new" over it without truncating would leave "new
  // and longer".
  dir.write("dst/a.txt", "old and longer");
  // Copying merges into an existing destination, so files that the source lacks must remain.
  dir.write("dst/extra.txt", "kept");
  ASSERT_TRUE(copy_dir_recursive(dir.path() / "src", dir.path() / "dst"));
  EXPECT_EQ(tree(dir.path() / "dst"),
            (std::vector<std::string>{"a.txt", "extra.txt", "linked", "linked/c.txt", "sub", "sub/b.txt"}));
  EXPECT_EQ(slurp(dir.path() / "dst/a.txt"), "new");
  // The link was followed and its content copied, so the result no longer depends on the shared
  // directory.
  EXPECT_FALSE(fs::is_symlink(dir.path() / "dst/linked"));
}

TEST(CopyDirRecursiveTest, SameTreeLinkedTwiceIsNotALoop) {
  test::TempDir dir;
  dir.write("src/data/x.txt", "x");
  // The same directory is reached twice, as data and as again, but neither lies inside the other.
  // A loop check that refused every directory seen before, not just those above the current one,
  // would reject this valid tree.
  fs::create_directory_symlink(dir.path() / "src/data", dir.path() / "src/again");
  ASSERT_TRUE(copy_dir_recursive(dir.path() / "src", dir.path() / "dst"));
  EXPECT_EQ(slurp(dir.path() / "dst/again/x.txt"), "x");
}

TEST(MigrateV3Test, WithoutStoreDirectoryOnlyTheMarkerIsWritten) {
  test::TempDataDir data;
  common::log::Capture capture;
  int calls = 0;
  migrate_v3(data.path(), [&](const fs::path&) -> std::expected<void, std::string> {
    ++calls;
    return {};
  });
  EXPECT_TRUE(lines(capture).empty());
  EXPECT_EQ(calls, 0);
  // The listing of the whole data directory also shows that the missing store directory was not
  // created.
  EXPECT_EQ(tree(data.path()), (std::vector<std::string>{".migrated-v3"}));
  EXPECT_EQ(slurp(data.path() / ".migrated-v3"), "migrated");
}

TEST(MigrateV3Test, UnpacksStoredPackagesBesideThemselves) {
  test::TempDataDir data;
  const std::vector<test::PaktEntry> skill = {{"./", "", test::PaktEntry::Type::Dir}, {"./SKILL.md", "# x"}};
  test::write_pakt(data.path() / "vexo/skills/x.pakt", skill);
  test::write_pakt(data.path() / "vexo/skills/done.pakt", skill);
  data.write("vexo/skills/done/SKILL.md", "unpacked earlier");
  test::write_pakt(data.path() / "vexo/workflows/team/flow.pakt", {{"workflow.yaml", "steps: []"}});
  // The next two names must be passed over: the suffix match is case-sensitive, and .pakt is a
  // bare hidden name with nothing in front of the suffix.
  test::write_pakt(data.path() / "vexo/roles/y.PAKT", skill);
  test::write_pakt(data.path() / "vexo/roles/.pakt", skill);
  test::write_bytes(data.path() / "vexo/roles/broken.pakt", "not a package");
  test::write_pakt(data.path() / "vexo/tools/app.pakt", skill);  // not a searched directory
  // This link leads back to the directory being searched. If the search followed it, flow.pakt
  // would be found again through team/loop, and the count below would not stay at 3.
  fs::create_directory_symlink(data.path() / "vexo/workflows", data.path() / "vexo/workflows/team/loop");

  common::log::Capture capture;
  migrate_v3(data.path(), kRealUnpacker);

  EXPECT_EQ(slurp(data.path() / "vexo/skills/x/SKILL.md"), "# x");
  EXPECT_EQ(slurp(data.path() / "vexo/skills/done/SKILL.md"), "unpacked earlier");
  EXPECT_EQ(slurp(data.path() / "vexo/workflows/team/flow/workflow.yaml"), "steps: []");
  EXPECT_TRUE(fs::exists(data.path() / "vexo/skills/x.pakt"));  // packages stay
  // The exact listing shows that the broken package left no partly filled directory behind.
  EXPECT_EQ(tree(data.path() / "vexo/roles"), (std::vector<std::string>{".pakt", "broken.pakt", "y.PAKT"}));
  EXPECT_FALSE(fs::exists(data.path() / "vexo/tools/app"));

  const auto logged = lines(capture);
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], (Line{Level::Info, "extracting .pakt archives to sibling directories", {}}));
  EXPECT_EQ(logged[1].level, Level::Warn);
  EXPECT_EQ(logged[1].message, "failed to extract .pakt archive");
  ASSERT_EQ(logged[1].fields.size(), 2u);
  EXPECT_EQ(logged[1].fields[0],
            (std::pair<std::string, std::string>{"path", (data.path() / "vexo/roles/broken.pakt").string()}));
  EXPECT_EQ(logged[1].fields[1].first, "error");
  EXPECT_TRUE(logged[1].fields[1].second.starts_with("extraction error: ")) << logged[1].fields[1].second;
  // The packages x, done and flow make 3: one whose directory was already there still counts,
  // while the broken one does not.
  EXPECT_EQ(logged[2], (Line{Level::Info, "extracted .pakt archives", {{"count", "3"}}}));
  EXPECT_EQ(slurp(data.path() / ".migrated-v3"), "migrated");

  // A second start does nothing, even for the package that failed.
  common::log::Capture again;
  migrate_v3(data.path(), kRealUnpacker);
  EXPECT_TRUE(lines(again).empty());
}

}  // namespace
}  // namespace vexo::db::layout_migrations
