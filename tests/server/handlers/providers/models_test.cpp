// The model listing, the per-model switches and the local model server's status.
#include "server/handlers/providers/models.hpp"

#include <gtest/gtest.h>

#include "server/handlers/providers/provider_fixture.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::server::handlers::provider {
namespace {

using Json = nlohmann::json;
using test::body_json;
using test::json_body;
using test::ProviderState;
using test::ScriptedResponse;

// Calls the model handlers directly and compares their JSON answers with rows the tests write
// themselves. The database tests build their own ProviderState, empty provider_models and refill
// it through models_insert, so expected sizes and values depend on nothing else. Routing and alias
// answers come from the catalogue held in the app state, which a test swaps before asking. The
// local server's status needs no database: it is asked of a fake HTTP server, and then of an
// address where the fake has gone.
struct ModelRow {
  std::string provider;
  std::string model_id;
  std::string display_name;
  std::optional<std::int64_t> context_window = std::nullopt;
  std::optional<double> input_price = std::nullopt;
  std::optional<double> output_price = std::nullopt;
  std::optional<std::string> capabilities = std::nullopt;
  std::optional<std::int64_t> preferred = std::nullopt;
  std::optional<std::int64_t> is_active = std::nullopt;
};

// The id is put together in SQL from the first two bindings, so provider "zeta" and model "z1" are
// stored under "zeta/z1". Nine bindings fill ten columns this way, and both timestamps are fixed
// at 1.
void models_insert(const ProviderState& app, const ModelRow& row) {
  app.exec(
      "INSERT INTO provider_models (id, provider, model_id, display_name, context_window, input_price, output_price, "
      "capabilities, preferred, is_active, created_at, updated_at) VALUES (?1 || '/' || ?2, ?1, ?2, ?3, ?4, ?5, ?6, "
      "?7, ?8, ?9, 1, 1)",
      row.provider, row.model_id, row.display_name, row.context_window, row.input_price, row.output_price,
      row.capabilities, row.preferred, row.is_active);
}

TEST(ModelsTest, ListingGroupsRowsByProviderWithFlagsAndPrices) {
  ProviderState app;
  app.exec("DELETE FROM provider_models");
  // Only the input price is set here, which is the half-priced case: the answer must still carry a
  // pricing object, with 0.0 for output.
  models_insert(app, {"zeta", "z1", "Zeta", 1000, 3.0, std::nullopt, R"(["vision","tools"])", 1, 1});
  // The capabilities are valid JSON but a bare string instead of an array, and is_active is 2, a
  // value that is neither 0 nor 1.
  models_insert(app, {"zeta", "z2", "alpha", std::nullopt, std::nullopt, std::nullopt, R"("vision")", std::nullopt, 2});
  // One number among the strings spoils the whole capabilities list: the answer is an empty array,
  // not ["vision"].
  models_insert(app, {"acme", "a1", "Alpha", std::nullopt, 1.5, 2.5, R"(["vision", 3])", 0, std::nullopt});
  const Json answer = body_json(list_models(app.state()));
  const Json& models = answer["models"];
  ASSERT_EQ(models.size(), 2u);
  // A nlohmann object keeps its keys sorted, so "acme" comes first here whatever order the rows
  // were inserted in.
  EXPECT_EQ(models.begin().key(), "acme");
  EXPECT_EQ(models["zeta"][0]["id"], "z1");  // "Zeta" sorts before "alpha" byte-wise
  EXPECT_EQ(models["zeta"][0]["pricing"], (Json{{"input", 3.0}, {"output", 0.0}}));
  EXPECT_EQ(models["zeta"][0]["capabilities"], (Json{"vision", "tools"}));
  EXPECT_EQ(models["zeta"][0]["isActive"], true);
  EXPECT_EQ(models["zeta"][0]["preferred"], true);
  // With both prices null the member is left out altogether, unlike a null context window, which
  // is reported as 0.
  EXPECT_FALSE(models["zeta"][1].contains("pricing"));
  EXPECT_EQ(models["zeta"][1]["contextWindow"], 0);
  EXPECT_EQ(models["zeta"][1]["capabilities"], Json::array());
  EXPECT_EQ(models["zeta"][1]["isActive"], false);  // only 1 counts
  EXPECT_EQ(models["acme"][0]["capabilities"], Json::array());
  EXPECT_EQ(models["acme"][0]["isActive"], false);
  // The fixture installs a default-constructed detection result, so no program counts as
  // installed, whatever the machine running the test has.
  EXPECT_EQ(answer["availableCLIs"], (Json{{"claude", false}, {"codex", false}, {"gemini", false}}));
  EXPECT_EQ(answer["cliStatuses"]["codex"], (Json{{"authenticated", false}, {"installed", false}, {"version", ""}}));
  EXPECT_EQ(answer["cliProviders"].size(), app.state().models->cli_providers.size());
  // Pins the full set of top-level members: models, taskRouting, laneRouting, aliases,
  // availableCLIs, cliStatuses and cliProviders. A member added to the answer has to be counted
  // here.
  EXPECT_EQ(answer.size(), 7u);
}

TEST(ModelsTest, RoutingMembersFollowTheStartUpCatalogue) {
  ProviderState app;
  app.exec("DELETE FROM provider_models");
  struct Case {
    std::optional<config::models::TaskRouting> tasks;
    std::optional<config::models::LaneRouting> lanes;
    Json task_json;
    Json lane_json;
  };
  // Separates absent from empty. A missing routing is null, an empty lane routing is {}, and a
  // task routing writes its unset tasks as "" while a lane routing lists only the lanes that are
  // set.
  const Case cases[] = {
      {std::nullopt, std::nullopt, nullptr, nullptr},
      {config::models::TaskRouting{.vision = "",
                                   .audio = "",
                                   .reasoning = "",
                                   .code = "openai/x",
                                   .general = "",
                                   .fallbacks = {{"code", {"a/b"}}}},
       config::models::LaneRouting{},
       {{"audio", ""},
        {"code", "openai/x"},
        {"fallbacks", {{"code", {"a/b"}}}},
        {"general", ""},
        {"reasoning", ""},
        {"vision", ""}},
       Json::object()},
      {std::nullopt, config::models::LaneRouting{.heartbeat = "h/m"}, nullptr, {{"heartbeat", "h/m"}}},
  };
  for (const auto& c : cases) {
    // The state holds a pointer to a const catalogue, so the test changes a copy and installs that
    // as a new object.
    auto catalogue = *app.state().models;
    catalogue.task_routing = c.tasks;
    catalogue.lane_routing = c.lanes;
    catalogue.aliases = {{"fast", "a/b"}};
    app.state().models = std::make_shared<const config::ModelsConfig>(catalogue);
    const Json answer = body_json(list_models(app.state()));
    // With no rows left the member is an empty object, not null.
    EXPECT_EQ(answer["models"], Json::object());
    EXPECT_EQ(answer["taskRouting"], c.task_json);
    EXPECT_EQ(answer["laneRouting"], c.lane_json);
    EXPECT_EQ(answer["aliases"], (Json{{{"alias", "fast"}, {"modelId", "a/b"}}}));
  }
}

TEST(ModelsTest, PerModelSwitchesWriteOnlyBooleans) {
  ProviderState app;
  app.exec("DELETE FROM provider_models");
  models_insert(app, {"ollama", "qwen3:4b", "Qwen", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 1});
  struct Case {
    const char* body;
    std::int64_t active;
    std::int64_t preferred;
  };
  // The cases run in order on one row and each starts from what the last one left. The final body
  // names only preferred, so active is still 0 from the case before it.
  const Case cases[] = {
      {"{}", 1, 0},
      {"[]", 1, 0},
      {"null", 1, 0},
      {R"({"active":"true"})", 1, 0},
      {R"({"active":false,"preferred":true})", 0, 1},
      {R"({"preferred":false})", 0, 0},
  };
  for (const auto& c : cases) {
    const auto answer = update_model(app.state(), "ollama", "qwen3:4b", json_body(c.body));
    // The message is the same when the body held nothing usable, so only the two columns read
    // below show whether something was written.
    EXPECT_EQ(answer.body, R"({"message":"Model qwen3:4b updated"})") << c.body;
    // The query needs no WHERE clause because the table holds a single row.
    EXPECT_EQ(app.int64("SELECT is_active FROM provider_models"), c.active) << c.body;
    EXPECT_EQ(app.int64("SELECT preferred FROM provider_models"), c.preferred) << c.body;
  }
  // The body is valid here, so the 404 comes from the model id alone.
  const auto missing = update_model(app.state(), "ollama", "nope", json_body(R"({"active":true})"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"not found"})");
}

TEST(ModelsTest, LocalModelStatusTable) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::string body;
  };
  const Case cases[] = {
      {"models", ScriptedResponse::text(200, R"({"models":[{"name":"qwen3:4b","size":5},{"name":"llama3"}]})"),
       R"({"available":true,"models":["qwen3:4b","llama3"]})"},
      {"no models member", ScriptedResponse::text(200, "{}"), R"({"available":true,"models":[]})"},
      {"entry without name", ScriptedResponse::text(200, R"({"models":[{"size":1}]})"),
       R"({"available":true,"models":[]})"},
      {"server error", ScriptedResponse::text(500, "boom"), R"({"available":false,"models":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case keeps front() below pointing at that case's own request.
    test::FakeHttpServer server([&](const test::RecordedRequest&) { return c.answer; });
    // Compared as text, so the order of the members and of the model names counts too.
    EXPECT_EQ(local_models_status(server.base_url()).body, c.body);
    EXPECT_EQ(server.requests().front().target, "/api/tags");
  }
  // Nothing listening: a port that was just freed.
  std::string closed;
  {
    test::FakeHttpServer gone;
    closed = gone.base_url();
  }
  const auto answer = local_models_status(closed);
  // An unreachable server is an ordinary answer: the failure shows in "available", not in the HTTP
  // status.
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"available":false,"models":[]})");
}

}  // namespace
}  // namespace vexo::server::handlers::provider
