// Every query family reports a pool that has no connection to give as the database error of get_conn,
// including the operations that take their connection themselves to run several statements on it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/queries/advisors.hpp"
#include "db/queries/cron_jobs.hpp"
#include "db/queries/notifications.hpp"
#include "db/queries/pending_tasks.hpp"
#include "db/queries/provider_profiles.hpp"
#include "db/queries/settings.hpp"
#include "db/queries/user_profile.hpp"
#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

TEST(BusyPoolTest, QueriesFailWithTheConnectionErrorWhenThePoolIsExhausted) {
  PoolSettings settings;
  settings.max_size = 1;
  settings.connection_timeout = std::chrono::seconds(2);  // opening the pool must not time out on a loaded machine
  test::MigratedDb db(settings);
  ASSERT_TRUE(db.ok());
  const auto& pool = db.pool();
  auto held = get_conn(pool);
  ASSERT_TRUE(held) << held.error().message();

  const std::vector<std::pair<const char*, std::function<std::optional<common::AppError>()>>> ops = {
      {"active profiles", [&] { return test::error_of(active_auth_profiles(pool, "openai")); }},
      {"update settings", [&] { return test::error_of(update_settings(pool, {.developer_mode = true})); }},
      {"set plugin setting", [&] { return test::error_of(set_plugin_setting(pool, "corvanet", "k", "v")); }},
      {"count notifications", [&] { return test::error_of(count_unread_notifications(pool, "u")); }},
      {"delete cron job", [&] { return test::error_of(delete_cron_job(pool, "j")); }},
      {"create task", [&] { return test::error_of(create_pending_task(pool, "t", "x", "s", {}, "p", {}, {}, {}, 0)); }},
      {"list advisors", [&] { return test::error_of(list_advisors(pool)); }},
      {"update profile", [&] { return test::error_of(update_user_profile(pool, "u", {.bio = "b"})); }},
      {"accept terms", [&] { return test::error_of(accept_terms(pool, "u")); }},
  };
  // Each operation waits out the pool's time-out; they wait side by side.
  std::vector<std::future<std::optional<common::AppError>>> errors;
  for (const auto& op : ops) errors.push_back(std::async(std::launch::async, op.second));
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(ops[i].first);
    const auto error = errors[i].get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), common::AppError::Kind::Database);
    EXPECT_TRUE(error->text().starts_with("failed to get connection: timed out waiting for connection"))
        << error->text();
  }
}

}  // namespace
}  // namespace vexo::db::queries
