/*
 * Checks the two stages a manifest goes through: parse turns JSON text into fields and reports
 * plain text with a position, and validate then applies the rules on values and reports a
 * PaktError. from_file puts file reading in front of parsing and separates Io from Json failures.
 * The larger tests walk tables of input and expected outcome. app_key and check_tool_id, which
 * give an app its key and vet an id, are tested on their own.
 */
#include "pakt/manifest.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vexo::pakt {
namespace {

TEST(Manifest, MinimalManifestTakesTheDefaults) {
  // These three fields are the only required ones, so everything checked below comes from
  // defaults, and the defaults have to pass validate too.
  auto m = Manifest::parse(R"({"id":"pdf","name":"PDF","version":"1.0"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->runtime, "local");
  EXPECT_EQ(m->protocol, "grpc");
  EXPECT_EQ(m->startup_timeout, 0u);
  EXPECT_FALSE(m->signature);
  EXPECT_TRUE(m->type.empty() && m->description.empty() && m->author.empty() && m->code.empty());
  EXPECT_TRUE(m->tags.empty() && m->provides.empty() && m->permissions.empty() && m->overrides.empty() &&
              m->oauth.empty() && m->implements.empty());
  EXPECT_TRUE(m->validate());
}

TEST(Manifest, ReadsNestedRecords) {
  // The unknown "extra" key is skipped with all it contains, and a signature with only a key_id is
  // accepted, its other fields staying empty.
  auto m = Manifest::parse(
      R"({"id":"a","name":"A","version":"1","signature":{"key_id":"k1"},"oauth":[{"provider":"google"}],
          "extra":{"anything":[1,null]},"startup_timeout":120})");
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(m->signature);
  EXPECT_EQ(m->signature->key_id, "k1");
  EXPECT_TRUE(m->signature->algorithm.empty() && m->signature->binary_hash.empty());
  ASSERT_EQ(m->oauth.size(), 1u);
  EXPECT_EQ(m->oauth[0].provider, "google");
  EXPECT_TRUE(m->oauth[0].scopes.empty());
  EXPECT_EQ(m->startup_timeout, 120u);

  // A null signature means the same as none. This does not hold for every field: "tags":null is
  // refused in the table below.
  auto null_signature = Manifest::parse(R"({"id":"a","name":"A","version":"1","signature":null})");
  ASSERT_TRUE(null_signature);
  EXPECT_FALSE(null_signature->signature);
}

TEST(Manifest, RefusesMalformedJson) {
  // error_start is a prefix. An empty one matches any message, so those rows only require that
  // parsing fails and that a position is given.
  struct Case {
    const char* json;
    const char* error_start;
  };
  // With several fields missing, id is reported first. 4294967296 is 2^32, one more than a u32 can
  // hold. The last three rows are a second JSON value after the first, a leading byte order mark,
  // and the byte 0xFF, which does not occur in UTF-8.
  const Case cases[] = {
      {R"({"name":"A","version":"1"})", "missing field `id`"},
      {R"({"id":"a","version":"1"})", "missing field `name`"},
      {R"({"id":"a","name":"A"})", "missing field `version`"},
      {R"({})", "missing field `id`"},
      {R"({"id":"a","id":"b","name":"A","version":"1"})", "duplicate field `id`"},
      {R"({"id":null,"name":"A","version":"1"})", "invalid type: null, expected a string"},
      {R"({"id":"a","name":"A","version":"1","tags":null})", "invalid type: null"},
      {R"({"id":"a","name":"A","version":"1","startup_timeout":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"a","name":"A","version":"1","startup_timeout":4294967296})", "invalid value"},
      {R"({"id":"a","name":"A","version":"1","startup_timeout":1.5})", "invalid type: floating point"},
      {R"({"id":"a","name":"A","version":"1","oauth":[{"scopes":[]}]})", "missing field `provider`"},
      {R"([])", "invalid length 0, expected struct Manifest"},
      {R"("x")", "invalid type: string \"x\", expected struct Manifest"},
      {R"({"id":"a","name":"A","version":"1","signature":5})",
       "invalid type: integer `5`, expected struct ManifestSignature"},
      {R"({"id":"a","name":"A","version":"1"} {})", ""},
      {"\xEF\xBB\xBF{\"id\":\"a\",\"name\":\"A\",\"version\":\"1\"}", ""},
      {"{\"id\":\"\xFF\",\"name\":\"A\",\"version\":\"1\"}", ""},
  };
  for (const auto& c : cases) {
    auto m = Manifest::parse(c.json);
    ASSERT_FALSE(m) << c.json;
    EXPECT_TRUE(m.error().starts_with(c.error_start)) << c.json << " -> " << m.error();
    // Errors about the content must carry a position too, not only syntax errors.
    EXPECT_NE(m.error().find(" at line "), std::string::npos) << m.error();
  }
}

TEST(Manifest, ValidationRulesInOrder) {
  struct Case {
    const char* json;
    const char* error;  // empty: passes
  };
  // The first broken rule wins: an empty version is reported ahead of the bad "memory" permission.
  // An empty id passes if the name is qualified. For "@/roles/" only the three-part shape and the
  // middle part count, so empty outer parts pass. "memory:" passes and "memory" fails, because the
  // colon belongs to the prefix. An override needs its exact permission, so "hook:agent.turn2"
  // does not cover "agent.turn".
  const Case cases[] = {
      {R"({"id":"","name":"@acme/skills/pdf-tools","version":"1"})", ""},
      {R"({"id":"","name":"pdf","version":"1"})", "id is required"},
      {R"({"id":"","name":"","version":"1"})", "id is required"},
      {R"({"id":"a","name":"","version":"1"})", "name is required"},
      {R"({"id":"a","name":"A","version":""})", "version is required"},
      {R"({"id":"a","name":"A","version":"","permissions":["memory"]})", "version is required"},
      {R"({"id":"a","name":"@acme/pdf-tools","version":"1"})",
       "qualified name must be @org/type/name: @acme/pdf-tools"},
      {R"({"id":"a","name":"@a/skills/b/c","version":"1"})", "qualified name must be @org/type/name: @a/skills/b/c"},
      {R"({"id":"a","name":"@acme/tools/pdf","version":"1"})",
       "invalid artifact type 'tools' in qualified name (expected skills/workflows/roles)"},
      {R"({"id":"a","name":"@/roles/","version":"1"})", ""},
      {R"({"id":"a","name":"A","version":"1","provides":["tool:pdf","hooks","channel:email"]})", ""},
      {R"({"id":"a","name":"A","version":"1","provides":["Tool"]})", "unknown capability: Tool"},
      {R"({"id":"a","name":"A","version":"1","provides":[""]})", "unknown capability: "},
      {R"({"id":"a","name":"A","version":"1","permissions":["memory"]})", "unknown permission: memory"},
      {R"({"id":"a","name":"A","version":"1","permissions":["memory:","mcp:","hook:agent.turn"]})", ""},
      {R"({"id":"a","name":"A","version":"1","permissions":["Memory:x"]})", "unknown permission: Memory:x"},
      {R"({"id":"a","name":"A","version":"1","overrides":["agent.turn"],"permissions":["hook:agent.turn"]})", ""},
      {R"({"id":"a","name":"A","version":"1","overrides":["agent.turn"],"permissions":["hook:agent.turn2"]})",
       "override 'agent.turn' requires permission 'hook:agent.turn'"},
      {R"({"id":"a","name":"A","version":"1","startup_timeout":121})", "startup_timeout must be <= 120 seconds"},
  };
  for (const auto& c : cases) {
    auto m = Manifest::parse(c.json);
    // Every row must parse, which shows that these rules belong to validate and that parse lets
    // such values through.
    ASSERT_TRUE(m) << c.json << ": " << m.error();
    auto valid = m->validate();
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(valid) << c.json << ": " << valid.error().message();
    } else {
      ASSERT_FALSE(valid) << c.json;
      EXPECT_EQ(valid.error().kind(), PaktError::Kind::Manifest);
      EXPECT_EQ(valid.error().message(), std::string("manifest error: ") + c.error);
    }
  }
}

TEST(Manifest, FromFile) {
  test::TempDir dir;
  // JSON whitespace after the closing brace is allowed, so files that end in line breaks load
  // normally.
  auto good = Manifest::from_file(dir.write("good.json", "{\"id\":\"a\",\"name\":\"A\",\"version\":\"1\"}\n\t \r\n"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->id, "a");

  // Anything other than whitespace after the object is a Json error, even though the object itself
  // is complete.
  auto trailing = Manifest::from_file(dir.write("trailing.json", R"({"id":"a","name":"A","version":"1"} x)"));
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind(), PaktError::Kind::Json);
  EXPECT_TRUE(trailing.error().message().starts_with("JSON error: ")) << trailing.error().message();

  auto missing = Manifest::from_file(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), PaktError::Kind::Io);

  // 0xE9 followed by a quote is not valid UTF-8. From a file this counts as Io, a failure to read
  // text, while the same kind of input given to parse is a parse error.
  auto not_utf8 = Manifest::from_file(dir.write("latin1.json", "{\"id\":\"\xE9\",\"name\":\"A\",\"version\":\"1\"}"));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind(), PaktError::Kind::Io);
}

TEST(Manifest, AppKeyIsTheQualifiedNameElseTheId) {
  Manifest m;
  m.id = "pdf";
  m.name = "PDF Tools";
  EXPECT_EQ(app_key(m), "pdf");
  // The id is still "pdf", but a qualified name takes precedence over it.
  m.name = "@acme/skills/pdf";
  EXPECT_EQ(app_key(m), "@acme/skills/pdf");
}

TEST(Manifest, ToolIdCheck) {
  // Slashes are allowed because a qualified name can serve as the id. Each part between them must
  // be non-empty and neither "." nor "..", so "a/" fails on its empty last part. Backslashes and
  // NUL bytes are refused anywhere.
  const std::pair<std::string, bool> cases[] = {
      {"pdf", true},
      {"@acme/skills/pdf", true},
      {"a/b", true},
      {"", false},
      {"..", false},
      {".", false},
      {"a/../b", false},
      {"/abs", false},
      {"a//b", false},
      {"a/", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"@acme/../../x", false},
  };
  for (const auto& [id, ok] : cases) {
    auto checked = check_tool_id(id);
    // The id is streamed only to label a failing row.
    EXPECT_EQ(checked.has_value(), ok) << id;
    if (!ok) {
      EXPECT_EQ(checked.error().message(), "manifest error: invalid tool id: " + id);
    }
  }
}

}  // namespace
}  // namespace vexo::pakt
