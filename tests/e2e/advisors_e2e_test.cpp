// The advisor settings routes through the real program: the rows they write, and the answers the UI reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/pool.hpp"
#include "db/queries/advisors.hpp"
#include "e2e/running_app.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

// Walks one advisor through create, update, list and delete over HTTP. The steps build on each
// other: each later request addresses the row that the POST made under the name "Auditor".
TEST(AdvisorsEndToEndTest, RoutesWriteTheAdvisorsTable) {
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const std::string token = app.access_token("user-advisors");
  ASSERT_FALSE(token.empty());

  const auto created = app.api_call("POST", "/agent/advisors", token, R"({"name": "Auditor", "priority": 70})");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->head.status, 200) << created->body;
  EXPECT_EQ(Json::parse(created->body)["role"], "advisor");

  // Only two fields are sent. The row check below still finds priority 70 from the POST, so an
  // update must leave omitted fields alone.
  const auto changed =
      app.api_call("PUT", "/agent/advisors/Auditor", token, R"({"enabled": false, "persona": "Check sums."})");
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->head.status, 200) << changed->body;
  EXPECT_EQ(Json::parse(changed->body)["enabled"], false);
  {
    // Opens the server's own database file while the server runs, so the check sees the stored row
    // and not just the answer. The flag is stored as the integer 0, though the API shows false.
    auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
    ASSERT_TRUE(pool);
    const auto row = db::queries::get_advisor(*pool, "Auditor");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->enabled, 0);
    EXPECT_EQ((*row)->persona, "Check sums.");
    EXPECT_EQ((*row)->priority, 70);
  }

  const auto listed = app.api_get("/agent/advisors", token);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->head.status, 200);
  EXPECT_EQ(Json::parse(listed->body)["advisors"][0]["name"], "Auditor");  // above the seeded ones

  const auto deleted = app.api_call("DELETE", "/agent/advisors/Auditor", token);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->body, R"({"success":true})");
  // A deleted name must answer 404, not an empty 200.
  const auto gone = app.api_get("/agent/advisors/Auditor", token);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->head.status, 404);
}

}  // namespace
}  // namespace vexo::test::e2e
