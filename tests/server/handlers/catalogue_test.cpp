// The catalogue edit routes on models.yaml in a temporary data directory: what each body changes, what every
// edit leaves alone, and that overlapping edits both survive.
#include "server/handlers/catalogue.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "server/handlers/provider_fixture.hpp"

namespace vexo::server::handlers::provider {
namespace {

using Json = nlohmann::json;
using test::body_json;
using test::json_body;
using test::ProviderState;
namespace models = config::models;

// Written as a void helper because ASSERT_TRUE may only be used in functions that return void. A
// failed save ends just this helper, while the calling test runs on with the failure recorded.
void catalogue_store(const models::ModelsConfig& catalogue) {
  ASSERT_TRUE(models::save_models_config(catalogue).has_value());
}

// A catalogue with a version, a program entry whose switch is unset, and no optional sections.
models::ModelsConfig catalogue_bare() {
  // The base is whatever loading gives in the temporary directory, so the program entries come
  // from there. The tests call front() and back() on them, which needs a list that is not empty.
  auto catalogue = models::load_models_config();
  catalogue.version = "7";
  catalogue.defaults.reset();
  catalogue.task_routing.reset();
  catalogue.lane_routing.reset();
  catalogue.aliases.clear();
  // With each switch unset, a later has_value() check shows whether an unrelated edit has written
  // a value into it.
  for (auto& entry : catalogue.cli_providers) entry.active.reset();
  return catalogue;
}

TEST(CatalogueTest, DefaultModelEdits) {
  ProviderState app;
  struct Case {
    const char* body;
    std::string primary;
    std::vector<std::string> fallbacks;
  };
  const Case cases[] = {
      {"{}", "", {}},
      {R"({"primary":"openai/gpt-5.2","fallbacks":["a/b",3,"c/d"]})", "openai/gpt-5.2", {"a/b", "c/d"}},
      {R"({"primary":"","fallbacks":"x"})", "openai/gpt-5.2", {"a/b", "c/d"}},
      {R"({"fallbacks":[1,2]})", "openai/gpt-5.2", {}},
  };
  // Stored once, before the loop: each case edits what the one before it left, so the order of the
  // table matters. The second body drops the number 3 from its list and keeps "a/b" and "c/d". The
  // third, with an empty primary and a string for fallbacks, changes nothing. The fourth is a real
  // array without strings, so it empties the list while the primary stays.
  catalogue_store(catalogue_bare());
  for (const auto& c : cases) {
    const auto answer = update_models_config(json_body(c.body));
    // The answer reports the primary that is now in force, not the one sent: the third body sends
    // "" and gets "openai/gpt-5.2" back.
    EXPECT_EQ(body_json(answer), (Json{{"success", true}, {"primary", c.primary}})) << c.body;
    const auto stored = models::load_models_config();
    // Even "{}" creates the section that catalogue_bare removed. The assertion must stop the test
    // here, since the next lines read through the optional.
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
  // A body that is not an object is accepted and acts as one without known keys: the task section
  // appears with empty values, the lane section stays absent.
  EXPECT_EQ(body_json(update_task_routing(json_body("[1]"))), (Json{{"message", "Task routing updated successfully"}}));
  auto stored = models::load_models_config();
  ASSERT_TRUE(stored.task_routing.has_value());
  EXPECT_EQ(*stored.task_routing, models::TaskRouting{});
  EXPECT_FALSE(stored.lane_routing.has_value());

  // Each kind of bad element is dropped on its own: the 5 leaves the "code" list, "vision"
  // vanishes from the fallbacks because its value is not an array, and the alias without a modelId
  // is skipped.
  update_task_routing(json_body(R"({"vision":"v/1","code":"c/1",
      "fallbacks":{"code":["openai/gpt-5.2",5],"vision":"plain"},
      "laneRouting":{"events":"e/1"},
      "aliases":[{"alias":"fast","modelId":"a/b"},{"alias":"half"}]})"));
  stored = models::load_models_config();
  EXPECT_EQ(stored.task_routing->vision, "v/1");
  EXPECT_EQ(stored.task_routing->fallbacks,
            (std::map<std::string, std::vector<std::string>>{{"code", {"openai/gpt-5.2"}}}));
  ASSERT_TRUE(stored.lane_routing.has_value());
  EXPECT_EQ(*stored.lane_routing, (models::LaneRouting{.heartbeat = "", .events = "e/1", .comm = "", .subagent = ""}));
  EXPECT_EQ(stored.aliases, (std::vector<models::ModelAlias>{{"fast", "a/b"}}));

  // An empty string does overwrite here, unlike the primary in the default model edit. A
  // laneRouting that is not an object leaves the stored lanes alone, and an empty alias array
  // clears the list.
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
  // Taken from the loaded catalogue so that the test does not depend on which program comes first.
  const std::string id = models::load_models_config().cli_providers.front().id;
  struct Case {
    std::string id;
    const char* body;
    int status;
    std::string text;
  };
  // The one accepted edit comes last, after three refusals. The text "true" does not count as a
  // boolean, and an array body is reported like a missing field.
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
  // An unset optional does not compare equal to false, so this proves that the value was written.
  // The last entry must still be unset, which needs at least two programs in the catalogue.
  EXPECT_EQ(stored.cli_providers.front().active, false);
  EXPECT_FALSE(stored.cli_providers.back().active.has_value());
}

TEST(CatalogueTest, OverlappingEditsOfDifferentKeysBothSurvive) {
  ProviderState app;
  catalogue_store(catalogue_bare());
  for (int round = 0; round < 10; ++round) {
    // Every round writes new values, so a lost edit shows up as the value of the round before: in
    // round 3 a dropped primary would read "p/2" instead of "p/3".
    const std::string primary = "p/" + std::to_string(round);
    const std::string vision = "v/" + std::to_string(round);
    // The lambdas capture the round's strings by reference, so both threads must be joined before
    // the loop body ends.
    std::thread one([&] { update_models_config(json_body(Json{{"primary", primary}}.dump())); });
    std::thread two([&] { update_task_routing(json_body(Json{{"vision", vision}}.dump())); });
    one.join();
    two.join();
    const auto stored = models::load_models_config();
    ASSERT_EQ(stored.defaults->primary, primary);
    ASSERT_EQ(stored.task_routing->vision, vision);
  }
}

}  // namespace
}  // namespace vexo::server::handlers::provider
