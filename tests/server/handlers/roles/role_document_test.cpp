// The ROLE.md reading and writing of the roles routes, the trigger pieces built from request JSON, and the
// agent slug.
#include "server/handlers/roles/role_document.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "server/handlers/roles/role_shapes.hpp"

namespace vexo::server::handlers::roles {
namespace {

using Json = nlohmann::json;
using namespace std::string_literals;

// Covers parse_frontmatter first on texts it must refuse, then on texts it must accept although
// they look unusual. The refusals separate three stages: no opening ---, no closing ---, and YAML
// between them that does not fit RoleFrontmatter.
TEST(RoleDocumentTest, FrontmatterEdgeCases) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  const std::vector<Case> cases = {
      {"---", "validation error: missing closing --- in frontmatter"},
      {"# Heading\n---\nname: a\n---", "validation error: ROLE.md must start with YAML frontmatter (---)"},
      {"--", "validation error: ROLE.md must start with YAML frontmatter (---)"},
      {"---\n---\nbody", "validation error: invalid YAML frontmatter: EOF while parsing a value"},
      {"---\n  # only a comment\n---\n", "validation error: invalid YAML frontmatter: EOF while parsing a value"},
      {"---\nname: a\nname: b\n---\n",
       "validation error: invalid YAML frontmatter: duplicate field `name` at line 3 column 1"},
      {"---\njust text\n---\n",
       "validation error: invalid YAML frontmatter: invalid type: string \"just text\", expected struct "
       "RoleFrontmatter at line 2 column 1"},
      {"---\n- a\n---\n",
       "validation error: invalid YAML frontmatter: invalid type: sequence, expected struct RoleFrontmatter at line 2 "
       "column 1"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_frontmatter(c.text);
    ASSERT_FALSE(parsed) << c.text;
    // The expected text is compared as a prefix, so a message may go on after it without failing
    // the case.
    EXPECT_TRUE(parsed.error().message().starts_with(c.error)) << c.text << " -> " << parsed.error().message();
  }

  // Blank lines and spaces before the opening --- are skipped, and the body loses its surrounding
  // whitespace. Missing keys keep their defaults: the description stays empty, and pricing with
  // only a model gets cost 0.
  auto spaced = parse_frontmatter(
      "\n   \n ---\nname: Writer\nskills:\n  - a\n  - b\npricing:\n  model: m\n---\n\n  Body text \n\n");
  ASSERT_TRUE(spaced) << spaced.error().message();
  EXPECT_EQ(spaced->body, "Body text");
  EXPECT_EQ(spaced->frontmatter, (RoleFrontmatter{"Writer", "", {"a", "b"}, RolePricing{"m", 0}}));

  // Three dashes inside a value end the front matter there.
  auto cut = parse_frontmatter("---\nname: a\ndescription: a --- b\n---\n");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->frontmatter.description, "a");
  // The search for the closing --- is not tied to a line start, so the real closing line ends up
  // in the body.
  EXPECT_EQ(cut->body, "b\n---");

  // Unknown keys are ignored and a missing name is no error here. The refusal of a nameless role
  // comes from the creation route.
  auto unrelated = parse_frontmatter("---\nversion: 2\n---\n");
  ASSERT_TRUE(unrelated);
  EXPECT_EQ(unrelated->frontmatter, RoleFrontmatter{});

  auto blank = parse_frontmatter(kBlankRoleMd);
  ASSERT_TRUE(blank);
  // Pins the length of the blank text, so an accidental edit of the constant fails here even if it
  // still parses.
  EXPECT_EQ(kBlankRoleMd.size(), 40u);
  EXPECT_EQ(blank->frontmatter.name, "New Agent");
  // JSON has no infinity. A nlohmann value would hold it as a number and turn it into null only
  // when dumped, so this comparison needs pricing_json to store a real null.
  EXPECT_EQ(pricing_json(RolePricing{"m", std::numeric_limits<double>::infinity()}),
            (Json{{"cost", nullptr}, {"model", "m"}}));
}

TEST(RoleDocumentTest, TriggerObjectsAndTexts) {
  struct Case {
    std::string type;
    Json config;
    Json trigger;
    std::string text;
  };
  // Types match by exact case: "Schedule" falls back to manual just as the unknown "weekly" does,
  // and its cron is dropped. A missing cron or interval gets a default, while an interval given as
  // "" is kept and an empty window is left out. For event sources, "a, ,b" is split into a and b
  // for the trigger object but kept as sent in the text; an array loses its non-string 1 and joins
  // to "x,y".
  const std::vector<Case> cases = {
      {"schedule", Json::object(), {{"type", "schedule"}, {"cron", "0 * * * *"}}, "0 * * * *"},
      {"schedule", {{"cron", "*/5 * * * *"}}, {{"type", "schedule"}, {"cron", "*/5 * * * *"}}, "*/5 * * * *"},
      {"Schedule", {{"cron", "x"}}, {{"type", "manual"}}, ""},
      {"heartbeat", Json::object(), {{"type", "heartbeat"}, {"interval", "30m"}}, "30m"},
      {"heartbeat", {{"interval", ""}, {"window", ""}}, {{"type", "heartbeat"}, {"interval", ""}}, ""},
      {"heartbeat",
       {{"interval", "1h"}, {"window", "09:00-17:00"}},
       {{"type", "heartbeat"}, {"interval", "1h"}, {"window", "09:00-17:00"}},
       "1h|09:00-17:00"},
      {"event", {{"sources", "a, ,b"}}, {{"type", "event"}, {"sources", {"a", "b"}}}, "a, ,b"},
      {"event", {{"sources", {"x", 1, "y"}}}, {{"type", "event"}, {"sources", {"x", "y"}}}, "x,y"},
      {"event", Json::array(), {{"type", "event"}, {"sources", Json::array()}}, ""},
      {"manual", {{"cron", "x"}}, {{"type", "manual"}}, ""},
      {"weekly", Json::object(), {{"type", "manual"}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trigger_defaults(c.type, c.config), c.trigger) << c.type << " " << c.config.dump();
    // The text is the flat form that ends up in a binding's trigger_config column, so a change of
    // its separators also affects rows already stored.
    EXPECT_EQ(binding_trigger_config(c.type, c.config), c.text) << c.type << " " << c.config.dump();
  }
}

TEST(RoleDocumentTest, EditingRegeneratesTheFrontMatter) {
  auto parsed = parse_frontmatter(
      "---\nname: Old\nversion: 3\nskills:\n  - \"@a/skills/x\"\npricing:\n  model: gpt\n  cost: 5\n---\nBody\n");
  ASSERT_TRUE(parsed);
  // The text is built from the parsed fields, not patched, so the unknown version key disappears.
  // Name and description come from the arguments, while skills, pricing and body come from the
  // parsed document.
  EXPECT_EQ(
      regenerate_role_md("New \"one\"", "d", *parsed),
      "---\nname: \"New \\\"one\\\"\"\ndescription: \"d\"\nskills:\n  - \"@a/skills/x\"\npricing:\n  model: \"gpt\"\n"
      "  cost: 5\n---\n\nBody\n");
  // An empty skill list drops its key and an empty body drops the blank line after the closing
  // ---, but an empty description is still written.
  parsed->frontmatter.pricing->cost = 0.1;
  parsed->frontmatter.skills.clear();
  parsed->body.clear();
  const std::string text = regenerate_role_md("N", "", *parsed);
  EXPECT_EQ(text, "---\nname: \"N\"\ndescription: \"\"\npricing:\n  model: \"gpt\"\n  cost: 0.1\n---\n");
  // What is written reads back the same.
  auto again = parse_frontmatter(regenerate_role_md("a\\b\nc", "x", *parsed));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->frontmatter.name, "a\\b\nc");
  EXPECT_EQ(again->frontmatter.pricing->cost, 0.1);
}

// Names that YAML would refuse raw (control characters) or fold (line separators) still read back whole.
TEST(RoleDocumentTest, WrittenNamesReadBackUnchanged) {
  auto parsed = parse_frontmatter("---\nname: Old\n---\nBody\n");
  ASSERT_TRUE(parsed);
  // The s suffix matters for "nul\0x": as a plain C string it would end at the zero byte and the
  // case would test only "nul".
  for (const std::string& name :
       {"bell\x07"s, "nul\0x"s, "del\x7f"s, "next\u0085line"s, "ls\u2028ps\u2029"s, "q\"\\"s}) {
    auto regenerated = parse_frontmatter(regenerate_role_md(name, name, *parsed));
    ASSERT_TRUE(regenerated) << regenerated.error().message();
    EXPECT_EQ(regenerated->frontmatter.name, name);
    EXPECT_EQ(regenerated->frontmatter.description, name);
    // Duplication writes the name line by its own path, so its escaping needs the same check as
    // the regenerated text.
    auto copied = parse_frontmatter(duplicate_role_md("---\nname: Old\n---\n", name));
    ASSERT_TRUE(copied) << copied.error().message();
    EXPECT_EQ(copied->frontmatter.name, name);
  }
}

TEST(RoleDocumentTest, TheCopysNameLineIsRewritten) {
  struct Case {
    std::string source;
    std::string copy;
  };
  // The rewrite works on lines and needs no valid front matter. Once a name line is found, line
  // ends become \n and the text ends in one; without such a line the source comes back byte for
  // byte, \r\n included. In the last case only the first name line changes, and its indentation is
  // lost.
  const std::vector<Case> cases = {
      {"---\r\nname: Writer\r\ndescription: d\r\n---\r\nBody",
       "---\nname: \"Writer (Copy)\"\ndescription: d\n---\nBody\n"},
      {"no name here\r\n", "no name here\r\n"},
      {"---\nusername: x\n---\n", "---\nusername: x\n---\n"},
      {"  name: a\nname: b\n", "name: \"Writer (Copy)\"\nname: b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(duplicate_role_md(c.source, "Writer (Copy)"), c.copy) << c.source;
}

TEST(RoleDocumentTest, AgentSlugs) {
  // Each space becomes its own dash, so two spaces give two and a leading one is kept; tabs and
  // dots stay. Lowercasing covers non-ASCII letters, and İ becomes i plus a combining dot.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Sales Assistant", "sales-assistant"}, {"a\tb  c", "a\tb--c"}, {" ÄÖ İ.x", "-äö-i̇.x"}};
  for (const auto& [name, slug] : cases) EXPECT_EQ(agent_slug(name), slug) << name;
}

TEST(RoleDocumentTest, ShapesOfRowsAndBodies) {
  db::queries::RoleWorkflowRow row{.id = 7,
                                   .role_id = "r",
                                   .binding_name = "b",
                                   .trigger_type = "event",
                                   .trigger_config = "x",
                                   .description = std::nullopt,
                                   .inputs = std::string("not json"),
                                   .is_active = 0,
                                   .emit = std::nullopt,
                                   .activities = std::nullopt};
  const Json binding = binding_json(row);
  // Stored inputs that do not parse are passed on as a plain string instead of failing the whole
  // answer.
  EXPECT_EQ(binding["inputs"], "not json");
  EXPECT_EQ(binding["isActive"], false);
  EXPECT_TRUE(binding["activities"].is_null());
  db::queries::RoleRow role;
  role.pricing_cost = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(role_json(role)["pricingCost"].is_null());
  // Pins the number of keys, so adding or dropping a field of the answer has to be done here too.
  EXPECT_EQ(role_json(role).size(), 12u);

  // The object is stored as text with its keys sorted, because nlohmann objects are ordered by
  // key; a string is taken as it is.
  EXPECT_EQ(role_json_from_body(Json{{"roleJson", {{"b", 1}, {"a", 2}}}}), R"({"a":2,"b":1})");
  EXPECT_EQ(role_json_from_body(Json{{"roleJson", "raw text"}}), "raw text");
  EXPECT_FALSE(role_json_from_body(Json{{"roleJson", 5}}));
  EXPECT_FALSE(role_json_from_body(Json::array()));
  // Blank text counts as an empty configuration, while broken JSON gives no value, so a caller can
  // tell the two apart.
  EXPECT_EQ(stored_role_config("  "), Json::object());
  EXPECT_FALSE(stored_role_config("{"));
}

}  // namespace
}  // namespace vexo::server::handlers::roles
