/*
 * Builds small directory trees in a temporary folder and checks which paths two walks report:
 * find_artifact_dirs hands each hit to a callback, collect_pakt_files appends files to a vector
 * the caller owns. Hits are made relative to the root and sorted before they are compared, because
 * the order of a directory listing is unspecified. Where order itself is the subject, the expected
 * order is taken from a listing of the same directory.
 */
#include "pakt/walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"

namespace vexo::pakt {
namespace {

namespace fs = std::filesystem;

// The relative path is worked out from the text alone, without touching the disk, so a hit reached
// through a symbolic link keeps the link's name instead of its target's.
std::vector<std::string> relative_sorted(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FindArtifactDirsTest, VisitsTopmostDirectoryHoldingTheMarker) {
  test::TempDir root;
  root.write("SKILL.md", "the root itself is never tested");
  root.write("a/skill.md", "case ignored");
  root.write("a/b/SKILL.md", "never looked at: a is already a skill");
  root.write("c/d/e/SKILL.md", "deep");
  root.write("c/notes.txt", "");
  root.write("f/SKILL.md/readme", "a marker that is a directory counts");
  root.write("g/SKILL.md.bak", "not the marker");
  root.write("loose.txt", "files of the root are ignored");
  fs::create_directories(root.path() / "elsewhere/linked");
  root.write("elsewhere/linked/Skill.MD", "");
  // The same directory is now reachable under two names, and both are expected: "elsewhere/linked"
  // and "h". A link to a directory is followed, and the hit is reported under the link's own path.
  fs::create_directory_symlink(root.path() / "elsewhere/linked", root.path() / "h");
  // A link back up the tree must not make the walk go round.
  fs::create_directory_symlink(root.path() / "c", root.path() / "c/d/loop");

  std::vector<fs::path> visited;
  reader::find_artifact_dirs(root.path(), "SKILL.md", [&](const fs::path& dir) { visited.push_back(dir); });
  EXPECT_EQ(relative_sorted(visited, root.path()),
            (std::vector<std::string>{"a", "c/d/e", "elsewhere/linked", "f", "h"}));
}

TEST(FindArtifactDirsTest, MissingRootVisitsNothing) {
  test::TempDir root;
  int calls = 0;
  reader::find_artifact_dirs(root.path() / "absent", "ROLE.md", [&](const fs::path&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(CollectPaktFilesTest, CollectsExactExtensionOutsideHiddenDirectories) {
  test::TempDir root;
  for (const char* file :
       {"apps/x/tool.pakt", "apps/x/a.b.pakt", "top.pakt", "apps/tool.PAKT", "apps/tool.pakt.tmp", "apps/.pakt",
        "apps/pakt", ".cache/hidden.pakt", "apps/.git/objects/y.pakt", "apps/..pakt"}) {
    root.write(file, "");
  }
  // This link leads from apps/x back to apps. A walk that followed it would add paths such as
  // apps/x/loop/x/tool.pakt, or never end.
  fs::create_directory_symlink(root.path() / "apps", root.path() / "apps/x/loop");

  std::vector<fs::path> found{root.path() / "kept-from-before"};
  registry::collect_pakt_files(root.path(), found);
  // front() and erase() below need at least one element, so an empty result must end the test
  // here.
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), root.path() / "kept-from-before");  // appended, not replaced
  found.erase(found.begin());
  // "apps/..pakt" is in and "apps/.pakt" is out, just as std::filesystem splits names: a sole
  // leading dot starts no extension, while "..pakt" has the stem "." and the extension ".pakt".
  EXPECT_EQ(relative_sorted(found, root.path()),
            (std::vector<std::string>{"apps/..pakt", "apps/x/a.b.pakt", "apps/x/tool.pakt", "top.pakt"}));
}

TEST(CollectPaktFilesTest, DirectoryFindingsPrecedeLaterEntries) {
  test::TempDir root;
  root.write("d/inner.pakt", "");
  std::vector<fs::path> found;
  registry::collect_pakt_files(root.path(), found);
  root.write("z.pakt", "");
  // The walk appends, so without this the first call's d/inner.pakt would be in the result twice.
  found.clear();
  registry::collect_pakt_files(root.path(), found);
  // Depth first: whatever the listing order, d's finding sits right where d was listed.
  std::vector<fs::path> listed;
  for (const auto& e : fs::directory_iterator(root.path())) listed.push_back(e.path());
  const std::vector<fs::path> expected =
      listed.front().filename() == "d" ? std::vector<fs::path>{root.path() / "d/inner.pakt", root.path() / "z.pakt"}
                                       : std::vector<fs::path>{root.path() / "z.pakt", root.path() / "d/inner.pakt"};
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace vexo::pakt
