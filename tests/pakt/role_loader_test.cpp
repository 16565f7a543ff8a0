/*
 * Tests the two directory scans that collect roles. User roles are looked for one level below
 * their root, installed roles at any depth, and a folder that fails to load is skipped so that the
 * others still come back. The difference in logging is checked too: a broken user role gives a
 * warning, a broken installed one only a debug record. Each test starts its capture just before
 * the scan.
 */
#include "pakt/role_loader.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/log.hpp"
#include "support/temp_dir.hpp"

namespace vexo::pakt::role_loader {
namespace {

namespace fs = std::filesystem;
using common::log::Capture;
using common::log::Level;

// Well-formed JSON that fails only in the check for duplicate ids, so the folder is recognised as
// a role and then refused while loading.
const char* kDuplicateIds =
    R"({"workflows":{"w":{"trigger":{"type":"manual"},"activities":[{"id":"a","intent":"1"},{"id":"a","intent":"2"}]}}})";

// Sorted because directory iteration order is unspecified; the tests compare sets of names, not
// scan order.
std::vector<std::string> names(const std::vector<LoadedRole>& roles) {
  std::vector<std::string> out;
  for (const auto& r : roles) out.push_back(r.def.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RoleLoader, MissingRootsGiveEmptyListsSilently) {
  test::TempDir dir;
  Capture capture;
  EXPECT_TRUE(load_roles(dir.path() / "user" / "roles").empty());
  EXPECT_TRUE(load_installed_roles(dir.path() / "vexo" / "roles").empty());
  EXPECT_TRUE(capture.records().empty());
}

// The plain file, the empty folder and the role nested two levels down are passed over without a
// log line; the broken role alone accounts for the single record.
TEST(RoleLoader, UserRolesAreImmediateSubdirectoriesWithRoleMd) {
  test::TempDir dir;
  const fs::path root = dir.path() / "roles";
  dir.write("roles/a-file", "x");
  fs::create_directories(root / "empty");
  dir.write("roles/writer/ROLE.md", "---\nname: Writer\n---\nBody");
  dir.write("roles/group/nested/ROLE.md", "too deep");
  dir.write("roles/broken/ROLE.md", "Hi");
  dir.write("roles/broken/role.json", kDuplicateIds);

  Capture capture;
  const auto roles = load_roles(root);
  EXPECT_EQ(names(roles), std::vector<std::string>{"Writer"});
  EXPECT_TRUE(roles.at(0).is_user);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].message, "failed to load user role");
  EXPECT_EQ(records[0].target, "vexo_pakt::role_loader");
  // Any matching field will do, so the test does not depend on the order of the log fields.
  bool error_field = false;
  for (const auto& f : records[0].fields) {
    error_field |= f.key == "error" && f.value == "manifest error: workflow 'w' has duplicate activity id: a";
  }
  EXPECT_TRUE(error_field);
}

// The scan stops descending once it finds a role, so "Inner" under seller is not listed. "plain"
// has no front matter and takes its name from its folder.
TEST(RoleLoader, InstalledRolesAtAnyDepthButNotInsideAnotherRole) {
  test::TempDir dir;
  const fs::path root = dir.path() / "installed";
  dir.write("installed/acme/seller/ROLE.md", "---\nname: Seller\n---\n");
  dir.write("installed/acme/seller/inner/ROLE.md", "---\nname: Inner\n---\n");
  dir.write("installed/plain/ROLE.md", "Body only");
  dir.write("installed/lower/role.md", "---\nname: Lower\n---\n");  // handed over, fails on a case-sensitive fs
  dir.write("installed/broken/ROLE.md", "Hi");
  dir.write("installed/broken/role.json", kDuplicateIds);

  Capture capture;
  const auto roles = load_installed_roles(root);
  EXPECT_EQ(names(roles), (std::vector<std::string>{"Seller", "plain"}));
  for (const auto& r : roles) EXPECT_FALSE(r.is_user);
  for (const auto& r : capture.records()) {
    EXPECT_EQ(r.level, Level::Debug) << r.message;
    EXPECT_EQ(r.message, "skipping directory (not a role)");
  }
  EXPECT_EQ(capture.records().size(), 2u);  // lower and broken
}

// A root that exists but is a file gives an empty list plus a warning, unlike a missing root,
// which is silent.
TEST(RoleLoader, UnreadableUserRootIsAWarning) {
  test::TempDir dir;
  const auto file = dir.write("roles", "not a directory");
  Capture capture;
  EXPECT_TRUE(load_roles(file).empty());
  EXPECT_TRUE(capture.contains(Level::Warn, "failed to read user roles directory"));
}

}  // namespace
}  // namespace vexo::pakt::role_loader
