// Per-entity settings in a real browser: the chat's settings panel writes the main agent's row field by field
// and clears a field it resets; in a role's chat and on the Roles page the panel writes that role's row;
// "Reset all" removes a role's row, which existed until then.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "db/pool.hpp"
#include "db/queries/entity_config.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Makes a role through the API, as the Roles page would; its id, or empty on failure.
std::string entity_make_role(const RunningApp& app, const std::string& token, const std::string& name) {
  const Json body{{"roleMd", "---\nname: " + name + "\ndescription: test role\n---\n\nYou help.\n"}};
  const auto made = app.api_send("POST", "/roles", body.dump(), token);
  if (!made || made->head.status != 200) return {};
  return Json::parse(made->body, nullptr, false)["role"].value("id", std::string());
}

TEST(WebUiEntitySettingsTest, ChatAndRoleSettingsStoreTheirRowsAndResetRemovesThem) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  TempDir scratch;
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  const std::string token = sign_in_token(app, kWebEmail, kWebPassword);
  ASSERT_FALSE(token.empty());
  const std::string scout = entity_make_role(app, token, "Scout");
  const std::string drifter = entity_make_role(app, token, "Drifter");
  ASSERT_FALSE(scout.empty());
  ASSERT_FALSE(drifter.empty());

  auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
  ASSERT_TRUE(pool.has_value()) << pool.error().message();

  // The other role's row as the page left it before "Reset all", read while the flow waits.
  std::optional<db::queries::EntityConfig> drifter_before_reset;
  std::jthread checker([&](std::stop_token stop) {
    while (!stop.stop_requested() && !std::filesystem::exists(scratch.path() / "other-set")) {
      std::this_thread::sleep_for(50ms);
    }
    if (stop.stop_requested()) return;
    if (auto row = db::queries::get_entity_config(*pool, "role", drifter); row) drifter_before_reset = *row;
    scratch.write("other-checked", "");
  });

  const Json report =
      run_web_flow("entity_settings", app, {kWebEmail, kWebPassword, scratch.path().string(), scout, drifter});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());
  checker.request_stop();
  checker.join();

  // The main agent's row: the two fields set on the page, and the model that was set and then reset.
  EXPECT_EQ(report["mainResetButtons"], 3) << report.dump(2);
  EXPECT_EQ(report["mainModelAfterReset"], "");
  const auto main = db::queries::get_entity_config(*pool, "main", "main");
  ASSERT_TRUE(main.has_value() && main->has_value()) << (main ? "no row" : main.error().message());
  EXPECT_EQ((*main)->heartbeat_interval_minutes, 15);
  ASSERT_TRUE((*main)->permissions.has_value());
  EXPECT_EQ(Json::parse(*(*main)->permissions), Json({{"shell", false}}));
  EXPECT_EQ((*main)->model_preference, std::nullopt);
  EXPECT_EQ((*main)->heartbeat_enabled, std::nullopt);

  // The role's own row, with what its chat's panel and its panel on the Roles page changed, and nothing else.
  EXPECT_EQ(report["scoutHeartbeatChecked"], false);
  EXPECT_EQ(report["scoutHeartbeatOnRolesPage"], false);
  const auto role = db::queries::get_entity_config(*pool, "role", scout);
  ASSERT_TRUE(role.has_value() && role->has_value()) << (role ? "no row" : role.error().message());
  EXPECT_EQ((*role)->heartbeat_enabled, 0);
  EXPECT_EQ((*role)->personality_snippet, "Speak briefly.");
  ASSERT_TRUE((*role)->resource_grants.has_value());
  EXPECT_EQ(Json::parse(*(*role)->resource_grants), Json({{"browser", "inherit"}, {"screen", "deny"}}));
  EXPECT_EQ((*role)->model_preference, std::nullopt);

  // The other role's row existed with its model until "Reset all" removed it.
  ASSERT_TRUE(drifter_before_reset.has_value());
  EXPECT_EQ(drifter_before_reset->model_preference, "drifter-model");
  const auto gone = db::queries::get_entity_config(*pool, "role", drifter);
  ASSERT_TRUE(gone.has_value()) << gone.error().message();
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(report["drifterModelAfterReset"], "");
}

}  // namespace
}  // namespace vexo::test::e2e
