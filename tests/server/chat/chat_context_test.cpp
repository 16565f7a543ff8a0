#include "server/chat/chat_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/migrated_db.hpp"

namespace vexo::server {
namespace {

void chat_write_heartbeat(const std::string& content) {
  std::ofstream(std::filesystem::path(std::getenv("VEXO_DATA_DIR")) / "HEARTBEAT.md") << content;
}

TEST(ChatContext, WebChatBelongsToItsRoleOrTheMainAgent) {
  EXPECT_EQ(chat_entity_for_role(""), (ChatEntity{"main", "main"}));
  EXPECT_EQ(chat_entity_for_role("r-42"), (ChatEntity{"role", "r-42"}));
}

TEST(ChatContext, EmptyStoreGivesADisabledHeartbeatAndNoPermissions) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  db.exec("DELETE FROM settings");
  const auto context = build_chat_context(db.pool(), "main", "main");
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->heartbeat_enabled);
  EXPECT_EQ(context->heartbeat_interval_minutes, 0);
  EXPECT_EQ(context->heartbeat_content, "");
  EXPECT_TRUE(context->permissions.empty());
}

TEST(ChatContext, ResolvesTheRowOfTheNamedEntityOverTheGlobals) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  chat_write_heartbeat("Daily check.");
  db.exec("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', '')");
  db.exec(
      "INSERT INTO user_profiles (user_id, created_at, updated_at, tool_permissions) "
      "VALUES ('u1', 0, 0, '{\"web\": false, \"desktop\": true}')");
  db.exec(
      "INSERT INTO entity_config (entity_type, entity_id, permissions, model_preference) "
      "VALUES ('role', 'r1', '{\"desktop\": false}', 'fast-model')");
  db.exec("UPDATE entity_config SET heartbeat_enabled = 0 WHERE entity_type = 'main'");

  struct Case {
    ChatEntity entity;
    bool heartbeat_enabled;
    std::map<std::string, bool> permissions;
    std::optional<std::string> model_preference;
    std::set<std::string> overrides;
  };
  const Case cases[] = {
      {{"role", "r1"}, true, {{"desktop", false}, {"web", false}}, "fast-model", {"modelPreference", "permissions"}},
      {{"role", "r2"}, true, {{"desktop", true}, {"web", false}}, std::nullopt, {}},  // no inheritance from main
      {{"main", "main"}, false, {{"desktop", true}, {"web", false}}, std::nullopt, {"heartbeatEnabled"}},
      {{"channel", "agent_space"}, true, {{"desktop", true}, {"web", false}}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entity.type + "/" + c.entity.id);
    const auto context = build_chat_context(db.pool(), c.entity.type, c.entity.id);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->entity_type, c.entity.type);
    EXPECT_EQ(context->entity_id, c.entity.id);
    EXPECT_EQ(context->heartbeat_enabled, c.heartbeat_enabled);
    EXPECT_EQ(context->heartbeat_interval_minutes, 30);
    EXPECT_EQ(context->heartbeat_content, "Daily check.");
    EXPECT_EQ(context->permissions, c.permissions);
    EXPECT_EQ(context->model_preference, c.model_preference);
    EXPECT_EQ(context->overrides, c.overrides);
  }
}

TEST(ChatContext, UnreadableOverrideRowCountsAsNoRow) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // A text where the store expects an integer cannot be read as a row.
  db.exec("INSERT INTO entity_config (entity_type, entity_id, heartbeat_interval_minutes) VALUES ('role', 'r1', 'x')");
  const auto context = build_chat_context(db.pool(), "role", "r1");
  ASSERT_TRUE(context);
  EXPECT_EQ(context->heartbeat_interval_minutes, 30);
  EXPECT_TRUE(context->overrides.empty());
}

TEST(ChatContext, NoContextWhenTheSettingsCannotBeRead) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(db.batch("DROP TABLE settings"), "");
  EXPECT_FALSE(build_chat_context(db.pool(), "main", "main"));
}

TEST(ChatContext, NoContextWhenThePoolGivesNoConnection) {
  db::PoolSettings settings;
  settings.max_size = 1;
  settings.connection_timeout = std::chrono::seconds(2);  // opening the pool must not time out on a loaded machine
  test::MigratedDb db(settings);
  ASSERT_TRUE(db.ok());
  auto held = db::get_conn(db.pool());
  ASSERT_TRUE(held);
  EXPECT_FALSE(build_chat_context(db.pool(), "main", "main"));
}

}  // namespace
}  // namespace vexo::server
