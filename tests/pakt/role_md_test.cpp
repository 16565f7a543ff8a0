/*
 * Covers reading a role from ROLE.md, first as text through parse_role_md and then as a directory
 * through load_role_md. The text half fixes where front matter starts and ends and which YAML is
 * accepted. The directory half shows how ROLE.md combines with the optional role.json and
 * manifest.json: a bad role.json fails the load, while a bad manifest.json merely leaves the
 * version unset.
 */
#include <gtest/gtest.h>

#include "pakt/role.hpp"
#include "support/temp_dir.hpp"

namespace vexo::pakt::role {
namespace {

namespace fs = std::filesystem;

TEST(RoleMd, FrontMatterSplitting) {
  struct Case {
    std::string text;
    std::string id, name, description, body;
  };
  // Front matter counts only when "---" comes first after leading whitespace; ordinary text or a
  // byte order mark ahead of it turns the whole input into body. The body is trimmed at both ends.
  // An unquoted 42 is kept as the string "42", unknown keys are ignored, and a "body" key does not
  // override the real body. The closing marker needs only to start its line, so "---trailing"
  // closes and leaves "trailing" in the body.
  const Case cases[] = {
      {"---\nname: Writer\n---\nHello", "", "Writer", "", "Hello"},
      {"---\r\nname: Writer\r\n---\r\nHello\r\n", "", "Writer", "", "Hello"},
      {"\n\n  ---\nid: 42\ndescription: d\n---\n\n# Title\n\nText\n", "42", "", "d", "# Title\n\nText"},
      {"Intro\n---\nname: X\n---\nBody", "", "", "", "Intro\n---\nname: X\n---\nBody"},
      {"\xEF\xBB\xBF---\nname: X\n---\nBody", "", "", "", "\xEF\xBB\xBF---\nname: X\n---\nBody"},
      {"  just text  \n", "", "", "", "just text"},
      {"---\nname: A\nbody: ignored\nother: 1\n---\nreal", "", "A", "", "real"},
      {"---\nname: A\n---trailing\nmore", "", "A", "", "trailing\nmore"},
      {"---\nunknown: 1\n---\nx", "", "", "", "x"},
  };
  for (const auto& c : cases) {
    auto def = parse_role_md(c.text);
    ASSERT_TRUE(def) << c.text << ": " << def.error().message();
    EXPECT_EQ(def->id, c.id) << c.text;
    EXPECT_EQ(def->name, c.name) << c.text;
    EXPECT_EQ(def->description, c.description) << c.text;
    EXPECT_EQ(def->body, c.body) << c.text;
  }
}

TEST(RoleMd, FrontMatterErrors) {
  struct Case {
    std::string text;
    std::string expected_start;
  };
  // A lone carriage return is not a line break, so "---\r---\r" has no closing marker. Empty or
  // comment-only front matter is an error, not an empty role. In the last case the second "---"
  // comes after the close and belongs to the body.
  const Case cases[] = {
      {"---\nname: Writer\nHello", "manifest error: missing closing --- in frontmatter"},
      {"---", "manifest error: missing closing --- in frontmatter"},
      {"---\r---\rHello", "manifest error: missing closing --- in frontmatter"},
      {"---\n---\nHello", "manifest error: role YAML: "},
      {"---\n# only a comment\n---\nHello", "manifest error: role YAML: "},
      {"---\n- a\n- b\n---\nx", "manifest error: role YAML: invalid type: sequence, expected struct RoleDef"},
      {"---\nplain\n---\nx", "manifest error: role YAML: invalid type: string \"plain\", expected struct RoleDef"},
      {"---\nname: [a]\n---\nx", "manifest error: role YAML: invalid type: sequence"},
      {"---\nname: a\nname: b\n---\nx", "manifest error: role YAML: duplicate field `name`"},
      {"---\nname: a\n---\n---\nb: 1\n", ""},
  };
  for (const auto& c : cases) {
    auto def = parse_role_md(c.text);
    if (c.expected_start.empty()) {
      EXPECT_TRUE(def) << c.text;
      continue;
    }
    ASSERT_FALSE(def) << c.text;
    EXPECT_TRUE(def.error().message().starts_with(c.expected_start)) << c.text << " -> " << def.error().message();
  }
}

TEST(RoleMd, LoadsADirectory) {
  test::TempDir root;
  const fs::path dir = root.path() / "writer";
  // The name is present but empty, and the loader replaces it with the folder name, "writer".
  root.write("writer/ROLE.md", "---\nid: w1\nname: \"\"\n---\nBe brief.");
  root.write("writer/role.json", R"({"workflows":{"daily":{"trigger":{"type":"schedule","cron":"0 9 * * *"}}}})");
  root.write("writer/manifest.json", R"({"version":"1.2.0","id":"x"})");

  auto role = load_role_md(dir, true);
  ASSERT_TRUE(role) << role.error().message();
  EXPECT_EQ(role->def.id, "w1");
  EXPECT_EQ(role->def.name, "writer");
  EXPECT_EQ(role->def.body, "Be brief.");
  EXPECT_EQ(role->dir, dir);
  EXPECT_TRUE(role->is_user);
  ASSERT_TRUE(role->config);
  EXPECT_EQ(role->config->workflows.count("daily"), 1u);
  EXPECT_EQ(role->version, "1.2.0");
  EXPECT_FALSE(role->package_path);

  // A version that is not a string, a manifest that is not an object and text that is not JSON all
  // load without a version.
  for (const char* manifest : {R"({"version":3})", "[\"1.0\"]", "not json"}) {
    root.write("writer/manifest.json", manifest);
    auto reloaded = load_role_md(dir, false);
    ASSERT_TRUE(reloaded) << manifest;
    EXPECT_FALSE(reloaded->version) << manifest;
  }
  // With both JSON files gone, ROLE.md alone is enough for a successful load.
  fs::remove(dir / "manifest.json");
  fs::remove(dir / "role.json");
  auto bare = load_role_md(dir, false);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->config || bare->version);
}

TEST(RoleMd, LoadFailures) {
  test::TempDir root;
  EXPECT_EQ(load_role_md(root.path() / "none", false).error().message(),
            "not found: ROLE.md not found in " + (root.path() / "none").string());

  root.write("bad-json/ROLE.md", "Hi");
  // The error from role.json comes through unchanged, without the folder name added.
  root.write("bad-json/role.json", R"({"workflows":{"w":{"trigger":{"type":"event","sources":[]}}}})");
  EXPECT_EQ(load_role_md(root.path() / "bad-json", false).error().message(),
            "manifest error: workflow 'w' event trigger must have at least one source");

  // The byte 0xE9 alone at the end is not valid UTF-8, and it is reported as an Io error rather
  // than a manifest error.
  root.write("latin1/ROLE.md", "caf\xE9");
  EXPECT_EQ(load_role_md(root.path() / "latin1", false).error().kind(), PaktError::Kind::Io);
}

}  // namespace
}  // namespace vexo::pakt::role
