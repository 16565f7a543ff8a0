// Memories in a real browser: the page counts them per layer, pages through them, filters and searches them,
// and the edit and the deletion made there are what the memories table holds afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "db/pool.hpp"
#include "db/queries/memories.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

TEST(WebUiMemoriesTest, PagedFilteredSearchedEditedAndDeleted) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  // Named inside the test: the test files are compiled in batches, where file-level names would meet.
  const std::string email = "ada@example.com";
  const std::string password = "correct horse 1!";
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, email, password), "");
  auto pool = db::open_database((app.data_dir() / "data" / "vexo.db").string());
  ASSERT_TRUE(pool.has_value()) << pool.error().message();

  // 24 daily notes and two lasting ones: two pages of 20, two layers. One value tries to run script.
  namespace q = db::queries;
  for (int day = 1; day <= 24; ++day) {
    char ns[32];
    std::snprintf(ns, sizeof ns, "daily/2026-11-%02d", day);
    ASSERT_TRUE(q::upsert_memory(*pool, ns, "summary", "What happened on day " + std::to_string(day), std::nullopt,
                                 std::nullopt, "user-1"));
  }
  ASSERT_TRUE(q::upsert_memory(*pool, "tacit/preferences", "coffee", "Takes an espresso after lunch",
                               std::string(R"(["coffee"])"), std::string("from chat 7"), "user-1"));
  ASSERT_TRUE(q::upsert_memory(*pool, "tacit/personality", "old-note",
                               R"(<img src=x onerror="window.__pwned=1">Obsolete note)", std::nullopt, std::nullopt,
                               "user-1"));
  const auto coffee = q::get_memory_by_key(*pool, "tacit/preferences", "coffee");
  ASSERT_TRUE(coffee.has_value() && coffee->has_value());
  const std::int64_t coffee_id = (*coffee)->id;
  const auto old_note = q::get_memory_by_key(*pool, "tacit/personality", "old-note");
  ASSERT_TRUE(old_note.has_value() && old_note->has_value());

  const Json report = run_web_flow("memories", app, {email, password});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();

  EXPECT_EQ(report["totalText"], "26 memories");
  EXPECT_EQ(report["layers"], (Json{{"daily", "daily 24"}, {"tacit", "tacit 2"}}));
  EXPECT_EQ(report["firstPageRows"], 20);
  EXPECT_EQ(report["secondPageRows"], 6);
  EXPECT_EQ(report["nextOnLastPage"], false);
  EXPECT_EQ(report["filteredKeys"], Json::array({"coffee"}));
  EXPECT_EQ(report["searchKeys"], Json::array({"coffee"}));
  EXPECT_EQ(report["editedRowValue"], "Prefers a flat white in the morning");
  EXPECT_EQ(report["totalAfterDelete"], "25 memories");
  EXPECT_TRUE(report["pwned"].is_null()) << report.dump(2);
  EXPECT_EQ(report["pageErrors"], Json::array());

  // The edit reached the row: new value and tags, the metadata left alone, and the opening counted as a use.
  const auto edited = q::get_memory(*pool, coffee_id);
  ASSERT_TRUE(edited.has_value() && edited->has_value());
  EXPECT_EQ((*edited)->value, "Prefers a flat white in the morning");
  EXPECT_EQ((*edited)->tags, std::optional<std::string>(R"(["coffee","morning"])"));
  EXPECT_EQ((*edited)->metadata, std::optional<std::string>("from chat 7"));
  EXPECT_GE((*edited)->access_count.value_or(0), 1);

  const auto gone = q::get_memory(*pool, (*old_note)->id);
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(q::count_memories(*pool).value_or(-1), 25);
}

}  // namespace
}  // namespace vexo::test::e2e
