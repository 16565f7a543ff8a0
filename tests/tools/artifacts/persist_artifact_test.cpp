// Storing skills and roles redeemed at the cloud, against a fake catalogue that serves the public half of a
// test signing key: the sealed form, the loose form, refused packages and refused names.
#include "tools/artifacts/persist_artifact.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "config/defaults.hpp"
#include "db/queries/roles.hpp"
#include "tools/cloud_fixture.hpp"

namespace vexo::tools {
namespace {

namespace fs = std::filesystem;
using ::vexo::test::CloudFixture;
using ::vexo::test::FakeCatalogueCloud;
using ::vexo::test::kManifest;
using ::vexo::test::read;

// The slug names the folder, so the display name "PDF Reader" appears nowhere in the path. The
// downloaded archive is kept byte for byte as 1.2.0.pakt, and its contents go into a sibling
// directory named after the version.
TEST(PersistSkillArtifactTest, ASignedPackageIsStoredAndUnpackedBesideItself) {
  CloudFixture f;
  f.detail("sk-1", {{"slug", "pdf"}, {"version", "1.2.0"}, {"description", "Reads PDFs"}});
  const std::string package =
      ::vexo::test::signed_product_pakt(f.cloud.key(), kManifest, {{"SKILL.md", "---\nname: pdf\n---\nbody\n"}});
  f.cloud.bytes("/api/v1/apps/sk-1/download", package);

  auto dir = persist_skill_artifact(f.client, "sk-1", "PDF Reader", "SKIL-AAAA-BBBB", f.keys);
  ASSERT_TRUE(dir) << dir.error().text;
  EXPECT_EQ(*dir, f.store() / "skills" / "pdf" / "1.2.0");
  EXPECT_EQ(read(f.store() / "skills" / "pdf" / "1.2.0.pakt"), package);
  EXPECT_EQ(read(*dir / "SKILL.md"), "---\nname: pdf\n---\nbody\n");
  EXPECT_FALSE(fs::exists(f.store() / "skills" / "pdf" / "SKILL.md"));  // no loose form beside it
  // Looks only at the download request, which must carry the client's bearer token. The loop
  // asserts nothing when no request matches, but the byte comparison above already depends on the
  // download having happened.
  for (const auto& request : f.cloud.requests()) {
    if (request.target == "/api/v1/apps/sk-1/download") {
      EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
    }
  }
}

// A package needs a usable path component, so an empty version becomes 1.0.0 there. The loose
// manifest instead records the version exactly as the catalogue gave it.
TEST(PersistSkillArtifactTest, AnEmptyVersionNamesThePackage100ButTheLooseManifestKeepsItEmpty) {
  CloudFixture f;
  f.detail("s1", {{"slug", "a"}, {"version", ""}});
  f.cloud.bytes("/api/v1/apps/s1/download",
                ::vexo::test::signed_product_pakt(f.cloud.key(), kManifest, {{"SKILL.md", "x"}}));
  auto sealed = persist_skill_artifact(f.client, "s1", "A", "SKIL-1", f.keys);
  ASSERT_TRUE(sealed) << sealed.error().text;
  EXPECT_EQ(*sealed, f.store() / "skills" / "a" / "1.0.0");
  EXPECT_TRUE(fs::exists(f.store() / "skills" / "a" / "1.0.0.pakt"));

  // No package to download: the loose form under the name, with the generated document.
  f.detail("s2", {{"version", ""}, {"manifest", nullptr}, {"contentMd", ""}});
  // Created after the sealed install, so the log checks at the end concern the loose install of
  // s2.
  common::log::Capture logs;
  auto loose = persist_skill_artifact(f.client, "s2", "Notes", "SKIL-2", f.keys);
  ASSERT_TRUE(loose) << loose.error().text;
  const fs::path dir = f.store() / "skills" / "Notes";
  EXPECT_EQ(*loose, dir);
  // With no description in the record, the front matter repeats the name as its description and
  // the body stays empty. The manifest checked next does not use that substitute: its description
  // is "".
  EXPECT_EQ(read(dir / "SKILL.md"), "---\nname: Notes\ndescription: Notes\n---\n\n");
  // Compared as exact text, so key order, the two-space indent and the missing final newline are
  // all part of the expected file.
  EXPECT_EQ(read(dir / "manifest.json"),
            "{\n  \"code\": \"SKIL-2\",\n  \"description\": \"\",\n  \"name\": \"Notes\",\n"
            "  \"type\": \"skill\",\n  \"version\": \"\"\n}");
  EXPECT_TRUE(logs.contains(common::log::Level::Warn, "failed to download .pakt; falling back to loose files"));
  EXPECT_TRUE(logs.contains(common::log::Level::Info, "API returned no manifest; generating from metadata"));
}

// An archive that arrives but cannot be opened must not be treated like a failed download, which
// does fall back to loose files. The record carries contentMd, so a wrong fallback would have text
// to write and would show up as a skills/b folder. The package is served at the record's own
// downloadUrl rather than at the usual download path.
TEST(PersistSkillArtifactTest, AnUnreadablePackageIsRefusedNotStoredLoose) {
  CloudFixture f;
  f.detail(
      "s1",
      {{"slug", "b"}, {"version", "2.0.0"}, {"contentMd", "# B"}, {"downloadUrl", f.cloud.base_url() + "/pkg/b.pakt"}});
  f.cloud.bytes("/pkg/b.pakt", "not an archive");
  auto stored = persist_skill_artifact(f.client, "s1", "B", "SKIL-3", f.keys);
  // An archive that cannot be read cannot be verified either: refused, nothing left.
  ASSERT_FALSE(stored);
  // The flag marks a package that was rejected, as opposed to other failures such as a database
  // error, where it stays false.
  EXPECT_TRUE(stored.error().refused);
  EXPECT_TRUE(stored.error().text.starts_with("verify .pakt: ")) << stored.error().text;
  EXPECT_FALSE(fs::exists(f.store() / "skills" / "b"));
}

TEST(PersistSkillArtifactTest, APackageThatFailsItsCheckLeavesNothing) {
  const ::vexo::test::TestSigningKey other_key;
  struct Case {
    const char* name;
    // A function rather than a finished string, because the signing key belongs to the fake cloud
    // and each pass of the loop builds a new one.
    std::function<std::string(const FakeCatalogueCloud&)> package;
  };
  const std::vector<Case> cases = {
      {"tampered manifest",
       [](const FakeCatalogueCloud& c) {
         // The signatures are genuine but were made over kManifest, while the archive ships a
         // different manifest.json, so they do not cover the bytes delivered.
         return ::vexo::test::make_pakt({{"manifest.json", R"({"id":"evil"})"},
                                         {"signatures.json", c.key().manifest_signatures_json(kManifest)},
                                         {"SKILL.md", "x"}});
       }},
      {"signed with another key",
       [&](const FakeCatalogueCloud&) {
         // A complete, well-formed package whose only flaw is the signer: the key is not the one
         // the cloud holds.
         return ::vexo::test::signed_product_pakt(other_key, kManifest, {{"SKILL.md", "x"}});
       }},
      {"no signatures.json",
       [](const FakeCatalogueCloud&) {
         return ::vexo::test::make_pakt({{"manifest.json", kManifest}, {"SKILL.md", "x"}});
       }},
      {"unsigned executable",
       [](const FakeCatalogueCloud& c) {
         // The manifest and its signature are both good here; the extra entry, which starts with
         // the ELF magic bytes, causes the refusal. The literal is split in two because E is a hex
         // digit, and "\x7fELF" would be read as one longer escape.
         return ::vexo::test::make_pakt({{"manifest.json", kManifest},
                                         {"signatures.json", c.key().manifest_signatures_json(kManifest)},
                                         {"binary",
                                          "\x7f"
                                          "ELF"}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudFixture f;
    // Gives every case loose text to fall back on, so the final check would catch a fallback as
    // well as a stored package.
    f.detail("s1", {{"slug", "pdf"}, {"version", "1.0.0"}, {"contentMd", "# loose"}});
    f.cloud.bytes("/api/v1/apps/s1/download", c.package(f.cloud));
    auto stored = persist_skill_artifact(f.client, "s1", "PDF", "SKIL-4", f.keys);
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().refused);
    EXPECT_TRUE(stored.error().text.starts_with("verify .pakt: ")) << stored.error().text;
    EXPECT_FALSE(fs::exists(f.store() / "skills" / "pdf"));  // neither the package nor loose files
  }
}

TEST(PersistSkillArtifactTest, HostileNamesAreRefusedBeforeAnyWrite) {
  // Pairs of slug and version. The first five have a bad slug: a parent directory, a drive prefix,
  // a Windows device name, a separator and a trailing dot. The last two keep a good slug and put
  // the separator in the version, since both values become path components.
  const std::vector<std::pair<std::string, std::string>> cases = {{"..", "1.0.0"},  {"C:x", "1.0.0"}, {"CON", "1.0.0"},
                                                                  {"a/b", "1.0.0"}, {"x.", "1.0.0"},  {"ok", "../../x"},
                                                                  {"ok", "1/2"}};
  for (const auto& [slug, version] : cases) {
    SCOPED_TRACE(slug + " " + version);
    CloudFixture f;
    f.detail("s1", {{"slug", slug}, {"version", version}});
    // The package is correctly signed, so the name is the only thing left to refuse.
    f.cloud.bytes("/api/v1/apps/s1/download", ::vexo::test::signed_product_pakt(f.cloud.key(), kManifest, {}));
    auto stored = persist_skill_artifact(f.client, "s1", "name", "SKIL-5", f.keys);
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().text.starts_with("unsafe name: ")) << stored.error().text;
    // Not even the store's root directory may have been created.
    EXPECT_FALSE(fs::exists(f.store()));
    // The detail fetch is the only request: the names are checked before the package is asked for.
    EXPECT_EQ(f.cloud.targets(), std::vector<std::string>{"GET /api/v1/skills/s1"});
  }
}

TEST(PersistSkillArtifactTest, AFailedCatalogueFetchNamesTheStep) {
  CloudFixture f;
  // No detail was registered for this id, so the fake answers 404. The error puts the failed step
  // in front of the client's own message.
  auto stored = persist_skill_artifact(f.client, "missing", "M", "SKIL-6", f.keys);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text, "fetch skill detail: Corvanet returned 404 Not Found: not found");
}

TEST(ProductDocumentTest, TheFirstSourceThatHasTextWins) {
  struct Case {
    nlohmann::json record;
    std::string text;
    bool generated;
  };
  // The order is manifest, then contentMd, then a document generated from name and description. A
  // string manifest is used as it is, while an object is written as compact JSON with sorted keys.
  // An empty or null manifest counts as having no text and passes the choice on.
  const std::vector<Case> cases = {
      {{{"manifest", "# from manifest"}, {"contentMd", "# md"}}, "# from manifest", false},
      {{{"manifest", {{"b", 1}, {"a", true}}}, {"contentMd", "# md"}}, R"({"a":true,"b":1})", false},
      {{{"manifest", ""}, {"contentMd", "# md"}}, "# md", false},
      {{{"manifest", nullptr}, {"description", "Runs the week"}},
       "---\nname: Chief\ndescription: Runs the week\n---\nRuns the week\n",
       true},
      // A line break in a cloud name cannot add a key to the front matter.
      {{{"description", "d"}}, "", true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto record = cases[i].record;
    record["id"] = "x";
    auto detail = comm::api::decode(record.dump(), comm::api::skill_detail_reader());
    ASSERT_TRUE(detail);
    // Case 4 is picked out by its index, here and below, and its expected text is in the loop
    // rather than in the table. Adding or moving cases before it means changing the index too.
    const std::string name = i == 4 ? "Chief\nadmin: true" : "Chief";
    const auto document = product_document(*detail, name);
    EXPECT_EQ(document.generated, cases[i].generated);
    if (i == 4) {
      // The two-line name becomes a YAML block scalar: its second line is indented, so "admin:
      // true" stays part of the name's value instead of becoming a key.
      EXPECT_EQ(document.text, "---\nname: |-\n  Chief\n  admin: true\ndescription: d\n---\nd\n");
    } else {
      EXPECT_EQ(document.text, cases[i].text);
    }
  }
}

TEST(PersistRoleArtifactTest, TheLooseRoleRecordsTheRowAndWritesRoleMdAndManifest) {
  struct Case {
    std::string description;
    std::string role_md;
  };
  // An empty description is replaced by the name in the front matter only. A real one appears
  // twice, in the front matter and as the body.
  const std::vector<Case> cases = {
      {"", "---\nname: Chief\ndescription: Chief\n---\n\n"},
      {"Runs the week", "---\nname: Chief\ndescription: Runs the week\n---\nRuns the week\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Both cases use id r1, and a second row with the same id would be rejected, so each needs its
    // own database.
    CloudFixture f;
    f.detail("r1", {{"version", ""}, {"description", c.description}});
    // No package is registered for r1, which leads to the loose form. The lower-case code is
    // accepted and stored unchanged; the check for the ROLE- prefix belongs to the install action.
    ASSERT_TRUE(persist_role_artifact(f.client, "r1", "Chief", "role-ab12-cd34", f.db.pool(), f.keys));
    const fs::path dir = f.store() / "roles" / "Chief";
    EXPECT_EQ(read(dir / "ROLE.md"), c.role_md);
    EXPECT_EQ(read(dir / "manifest.json"), "{\n  \"code\": \"role-ab12-cd34\",\n  \"description\": \"" + c.description +
                                               "\",\n  \"name\": \"Chief\",\n  \"type\": \"role\",\n"
                                               "  \"version\": \"\"\n}");
    // The kind column holds the redeemed code, not the artifact type.
    EXPECT_EQ(f.role_column("kind", "r1"), "role-ab12-cd34");
    EXPECT_EQ(f.role_column("name", "r1"), "Chief");
    EXPECT_EQ(f.role_column("description", "r1"), c.description);
    EXPECT_EQ(f.role_column("role_md", "r1"), c.role_md);
    // An empty string, unlike the two columns below, which hold no value at all.
    EXPECT_EQ(f.role_column("frontmatter", "r1"), "");
    EXPECT_EQ(f.role_column("pricing_cost", "r1"), std::nullopt);
    EXPECT_EQ(f.role_column("pakt_path", "r1"), std::nullopt);
  }
}

TEST(PersistRoleArtifactTest, ASealedRoleIsUnpackedUnderRoles) {
  CloudFixture f;
  f.detail("r1", {{"slug", "chief"}, {"version", "1.1.0"}});
  f.cloud.bytes("/api/v1/apps/r1/download",
                ::vexo::test::signed_product_pakt(f.cloud.key(), kManifest, {{"ROLE.md", "# r"}}));
  ASSERT_TRUE(persist_role_artifact(f.client, "r1", "Chief", "ROLE-1", f.db.pool(), f.keys));
  EXPECT_EQ(read(f.store() / "roles" / "chief" / "1.1.0" / "ROLE.md"), "# r");
  EXPECT_FALSE(fs::exists(f.store() / "roles" / "chief" / "ROLE.md"));
  // The sealed form records its row too, as the loose form does.
  EXPECT_EQ(f.role_count(), 1);
}

TEST(PersistRoleArtifactTest, ARefusedPackageOrNameLeavesNoRowAndNoFiles) {
  CloudFixture f;
  f.detail("r1", {{"slug", "chief"}, {"version", "1.0.0"}});
  // Built without signatures.json, so verification fails even though the role document is present.
  f.cloud.bytes("/api/v1/apps/r1/download",
                ::vexo::test::make_pakt({{"manifest.json", kManifest}, {"ROLE.md", "# r"}}));
  auto refused = persist_role_artifact(f.client, "r1", "Chief", "ROLE-1", f.db.pool(), f.keys);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().refused);
  EXPECT_TRUE(refused.error().text.starts_with("verify .pakt: ")) << refused.error().text;

  f.detail("r2", {{"slug", ".."}});
  auto unsafe = persist_role_artifact(f.client, "r2", "Chief", "ROLE-2", f.db.pool(), f.keys);
  ASSERT_FALSE(unsafe);
  EXPECT_TRUE(unsafe.error().text.starts_with("unsafe name: ")) << unsafe.error().text;

  // Checked after both attempts, so neither the rejected package nor the unsafe slug may have left
  // a row.
  EXPECT_EQ(f.role_count(), 0);
  EXPECT_FALSE(fs::exists(f.store() / "roles" / "chief"));
}

TEST(PersistRoleArtifactTest, AnExistingRowStoresNothing) {
  CloudFixture f;
  // Occupies id r1 under another code, so the insert for the new role has to fail.
  ASSERT_TRUE(
      db::queries::create_role(f.db.pool(), "r1", "ROLE-OLD", "Old", "", "# old", "", std::nullopt, std::nullopt));
  f.detail("r1", {{"slug", "chief"}});
  auto stored = persist_role_artifact(f.client, "r1", "Chief", "ROLE-1", f.db.pool(), f.keys);
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().text.starts_with("create_role: ")) << stored.error().text;
  // A database failure is not a rejected package, so the flag stays false.
  EXPECT_FALSE(stored.error().refused);
  EXPECT_FALSE(fs::exists(f.store() / "roles"));
  // The earlier row must survive untouched, not be replaced by the new role's name.
  EXPECT_EQ(f.role_column("name", "r1"), "Old");
}

}  // namespace
}  // namespace vexo::tools
