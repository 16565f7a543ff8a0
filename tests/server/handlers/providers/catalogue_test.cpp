// The catalogue edit routes on models.yaml in a temporary data directory: what each body changes, what every
// edit leaves alone, and that overlapping edits both survive.
#include "server/handlers/providers/catalogue.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "config/models_io.hpp"
#include "server/handlers/providers/provider_fixture.hpp"

namespace vexo::server::handlers::provider {
namespace {

using Json = nlohmann::json;
using test::body_json;
using test::json_body;
using test::ProviderState;
namespace models = config::models;

// Binary mode keeps line endings as given. The temporary stream closes at the end of the
// statement, so the text is in the file when the function returns.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, and the
// calling test goes on.
void catalogue_store(const models::ModelsConfig& catalogue) {
  ASSERT_TRUE(models::save_models_config(catalogue).has_value());
}

// A catalogue with a version, a program entry whose switch is unset, and no optional sections.
models::ModelsConfig catalogue_bare() {
  // Starts from what loading gives, so the provider entries that later tests address with front()
  // and back() come from there.
  auto catalogue = models::load_models_config();
  catalogue.version = "7";
  catalogue.defaults.reset();
  catalogue.task_routing.reset();
  catalogue.lane_routing.reset();
  catalogue.aliases.clear();
  // An unset switch can be told from both true and false, which shows whether an edit filled it in
  // without being asked.
  for (auto& entry : catalogue.cli_providers) entry.active.reset();
  return catalogue;
}

TEST(CatalogueTest, DefaultModelEdits) {
  // Must exist before the catalogue is stored or loaded: those calls take no path and work on the
  // data directory that this object sets up.
  ProviderState app;
  struct Case {
    const char* body;
    std::string primary;
    std::vector<std::string> fallbacks;
  };
  // The cases build on each other, as the catalogue is stored once before the loop. An empty
  // primary and fallbacks that are not an array change nothing. In an array the items that are not
  // strings are dropped, so [1,2] is a valid list that ends up empty and clears the fallbacks.
  const Case cases[] = {
      {"{}", "", {}},
      {R"({"primary":"openai/gpt-5.2","fallbacks":["a/b",3,"c/d"]})", "openai/gpt-5.2", {"a/b", "c/d"}},
      {R"({"primary":"","fallbacks":"x"})", "openai/gpt-5.2", {"a/b", "c/d"}},
      {R"({"fallbacks":[1,2]})", "openai/gpt-5.2", {}},
  };
  catalogue_store(catalogue_bare());
  for (const auto& c : cases) {
    const auto answer = update_models_config(json_body(c.body));
    EXPECT_EQ(body_json(answer), (Json{{"success", true}, {"primary", c.primary}})) << c.body;
    const auto stored = models::load_models_config();
    // Even the empty body creates the section, with an empty primary.
    ASSERT_TRUE(stored.defaults.has_value());
    EXPECT_EQ(stored.defaults->primary, c.primary) << c.body;
    EXPECT_EQ(stored.defaults->fallbacks, c.fallbacks) << c.body;
    EXPECT_EQ(stored.version, "7");
    EXPECT_FALSE(stored.cli_providers.front().active.has_value());
  }
}

TEST(CatalogueTest, RoutingEdits) {
  ProviderState app;
  catalogue_store(catalogue_bare());
  // A body that is not an object still succeeds and creates an empty task routing section, but no
  // lane section.
  EXPECT_EQ(body_json(update_task_routing(json_body("[1]"))), (Json{{"message", "Task routing updated successfully"}}));
  auto stored = models::load_models_config();
  ASSERT_TRUE(stored.task_routing.has_value());
  EXPECT_EQ(*stored.task_routing, models::TaskRouting{});
  EXPECT_FALSE(stored.lane_routing.has_value());

  // Unusable parts are dropped one by one while the rest is kept: the number 5 in the code list,
  // the vision fallback that is no array, and the alias without a modelId.
  update_task_routing(json_body(R"({"vision":"v/1","code":"c/1",
      "fallbacks":{"code":["openai/gpt-5.2",5],"vision":"plain"},
      "laneRouting":{"events":"e/1"},
      "aliases":[{"alias":"fast","modelId":"a/b"},{"alias":"half"}]})"));
  stored = models::load_models_config();
  EXPECT_EQ(stored.task_routing->vision, "v/1");
  EXPECT_EQ(stored.task_routing->fallbacks,
            (std::map<std::string, std::vector<std::string>>{{"code", {"openai/gpt-5.2"}}}));
  ASSERT_TRUE(stored.lane_routing.has_value());
  // Creating the lane section from a single key leaves the other lanes as empty strings.
  EXPECT_EQ(*stored.lane_routing, (models::LaneRouting{.heartbeat = "", .events = "e/1", .comm = "", .subagent = ""}));
  EXPECT_EQ(stored.aliases, (std::vector<models::ModelAlias>{{"fast", "a/b"}}));

  // Here an empty string does overwrite, unlike the empty primary of the default model. A
  // laneRouting that is not an object is ignored, and an empty alias array clears the list.
  update_task_routing(json_body(R"({"vision":"","laneRouting":5,"aliases":[]})"));
  stored = models::load_models_config();
  EXPECT_EQ(stored.task_routing->vision, "");
  EXPECT_EQ(stored.task_routing->code, "c/1");
  EXPECT_EQ(stored.lane_routing->events, "e/1");
  EXPECT_TRUE(stored.aliases.empty());
  EXPECT_EQ(stored.version, "7");
}

TEST(CatalogueTest, ProgramSwitchIsExactAndRebuildsTheList) {
  ProviderState app;
  catalogue_store(catalogue_bare());
  const std::string id = models::load_models_config().cli_providers.front().id;
  struct Case {
    std::string id;
    const char* body;
    int status;
    std::string text;
  };
  // The switch must be a real boolean: the text "true" is refused like a body without the field.
  // The successful case comes last, so the stored result below reflects that one change.
  const Case cases[] = {
      {id, R"({"active":"true"})", 500, R"({"error":"validation error: active field is required"})"},
      {id, "[]", 500, R"({"error":"validation error: active field is required"})"},
      {"No-Such-CLI", R"({"active":true})", 500, R"({"error":"validation error: CLI provider not found"})"},
      {id, R"({"active":false})", 200, Json{{"message", "CLI provider " + id + " updated"}}.dump()},
  };
  for (const auto& c : cases) {
    const auto answer = update_cli_provider(app.state(), c.id, json_body(c.body));
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.text) << c.body;
  }
  const auto stored = models::load_models_config();
  // Only the addressed entry changes. The last entry must be a different one for this check to
  // mean anything.
  EXPECT_EQ(stored.cli_providers.front().active, false);
  EXPECT_FALSE(stored.cli_providers.back().active.has_value());
}

// A hand-written models.yaml with keys this program does not read at every level, a version, and program
// switches left null.
constexpr std::string_view kCatalogueWithOtherKeys = R"(version: '2.5'
comment: kept at the top
defaults:
  primary: openai/gpt-5.2
  fallbacks: [openai/gpt-5-mini]
  note: why this default
task_routing:
  vision: v/1
  code: c/1
  fallbacks: {}
  weight: 3
lane_routing:
  heartbeat: h/1
  extra: [1, 2]
aliases:
- alias: fast
  modelId: a/b
  origin: user
providers:
  openai:
  - id: gpt-5.2
    tier: gold
    active: null
    pricing:
      input: 1.0
      currency: EUR
  quorl: []
cli_providers:
- id: codex-cli
  command: codex
  active: null
  colour: blue
- id: claude-code
  command: claude
  active: null
future:
  nested:
    list: [a, "b"]
)";

TEST(CatalogueTest, EveryEditKeepsWhatItDoesNotChange) {
  ProviderState app;
  // The parsed original serves as the baseline for every case; a copy of it is changed by hand and
  // compared with what the edit left on disk.
  const auto written = models::parse_models_yaml(kCatalogueWithOtherKeys);
  ASSERT_TRUE(written.has_value()) << written.error();
  // The two unread keys at the top level are "comment" and "future"; those further down belong to
  // their own sections.
  ASSERT_EQ(written->other_keys.entries.size(), 2u);
  struct Case {
    std::string name;
    std::function<middleware::Answer()> edit;
    std::function<void(models::ModelsConfig&)> change;  // what the edit must change, and nothing else
  };
  // Each entry pairs a request with the same change made by hand on the parsed catalogue. An edit
  // that touches more than it should makes the two differ.
  const std::vector<Case> cases = {
      {"default model", [] { return update_models_config(json_body(R"({"primary":"x/y"})")); },
       [](models::ModelsConfig& c) { c.defaults->primary = "x/y"; }},
      {"routing and lanes",
       [] { return update_task_routing(json_body(R"({"vision":"v/2","laneRouting":{"events":"e/2"}})")); },
       [](models::ModelsConfig& c) {
         c.task_routing->vision = "v/2";
         c.lane_routing->events = "e/2";
       }},
      {"aliases replaced",
       [] { return update_task_routing(json_body(R"({"aliases":[{"alias":"s","modelId":"c/d"}]})")); },
       [](models::ModelsConfig& c) { c.aliases = {{.alias = "s", .model_id = "c/d"}}; }},
      {"body that is not an object", [] { return update_task_routing(json_body("[]")); }, [](models::ModelsConfig&) {}},
      {"program switch",
       [&] { return update_cli_provider(app.state(), "codex-cli", json_body(R"({"active":false})")); },
       [](models::ModelsConfig& c) { c.cli_providers[0].active = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so no edit sees the result of the one before.
    write_text(app.data_dir() / "models.yaml", std::string(kCatalogueWithOtherKeys));
    const auto answer = c.edit();
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto text = read_text(app.data_dir() / "models.yaml");
    const auto stored = models::parse_models_yaml(text);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    auto expected = *written;
    c.change(expected);
    // Compares whole catalogues and not just the edited field, so a value lost or filled in
    // elsewhere fails too.
    EXPECT_EQ(*stored, expected) << text;
    EXPECT_EQ(stored->version, "2.5");
    EXPECT_FALSE(stored->cli_providers[1].active.has_value());
    // Looks at the raw text as well, so the check that an unread key survives does not rest on the
    // parser alone.
    EXPECT_NE(text.find("comment: kept at the top"), std::string::npos) << text;
  }
}

TEST(CatalogueTest, OverlappingEditsOfDifferentKeysBothSurvive) {
  ProviderState app;
  catalogue_store(catalogue_bare());
  // The values differ per round, so a lost edit shows up as the value of the round before. If both
  // edits loaded the file before either saved, the later save would put back the other's old
  // value; ten rounds give that overlap more chances to occur.
  for (int round = 0; round < 10; ++round) {
    const std::string primary = "p/" + std::to_string(round);
    const std::string vision = "v/" + std::to_string(round);
    std::thread one([&] { update_models_config(json_body(Json{{"primary", primary}}.dump())); });
    std::thread two([&] { update_task_routing(json_body(Json{{"vision", vision}}.dump())); });
    // Both threads must have finished before the load, or it could see only one of the edits.
    one.join();
    two.join();
    const auto stored = models::load_models_config();
    ASSERT_EQ(stored.defaults->primary, primary);
    ASSERT_EQ(stored.task_routing->vision, vision);
  }
}

}  // namespace
}  // namespace vexo::server::handlers::provider
