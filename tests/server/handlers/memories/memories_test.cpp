// The /memories handlers on a migrated database.
#include "server/handlers/memories/memories.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/migrated_db.hpp"

namespace vexo::server::handlers::memory {
namespace {

// Throws on a body that is not JSON, so it must not be used on the plain-text 400 answers.
nlohmann::json json_of(const middleware::Answer& answer) { return nlohmann::json::parse(answer.body); }

class Memories : public ::testing::Test {
 protected:
  // Returns the highest id as that of the new row, which holds because the tests insert one row
  // after another. Without tags the column is stored as NULL.
  std::int64_t put(const std::string& ns, const std::string& key, const std::string& value, std::int64_t uses = 0,
                   std::optional<std::string> tags = std::nullopt) {
    db_.exec(
        "INSERT INTO memories (namespace, key, value, tags, access_count, user_id) VALUES (?1, ?2, ?3, ?4, ?5, "
        "'u')",
        ns, key, value, tags, uses);
    return *db_.int64("SELECT MAX(id) FROM memories");
  }
  // Keeps the order of the answer, so comparing with a list checks the sorting as well as the
  // selection.
  std::vector<std::string> keys(const middleware::Answer& answer) {
    std::vector<std::string> out;
    const auto body = json_of(answer);
    for (const auto& m : body["memories"]) out.push_back(m["key"]);
    return out;
  }
  const db::DbPool& pool() { return db_.pool(); }
  test::MigratedDb db_;
};

TEST_F(Memories, ListPagesByUseAndFiltersByNamespacePrefix) {
  // The use counts 5, 9, 1, 3, 0 differ from the insertion order, so the expected b, a, d, c, e
  // can only come from sorting by use, highest first.
  put("tacit/preferences", "a", "1", 5);
  put("tacit/personality", "b", "2", 9);
  put("tacitus", "c", "3", 1);
  put("daily/2025-01-01", "d", "4", 3);
  put("ta_it", "e", "5", 0);
  struct Case {
    const char* query;
    std::vector<std::string> want;
    std::int64_t total;
  };
  // The prefix is plain text and ignores case: "tacit" also finds "tacitus", as no slash is
  // required after it. The total counts all matching rows, not those on the page:
  // offset=-5&limit=2 starts at the first row and returns two, with a total of 5.
  const Case cases[] = {
      {"", {"b", "a", "d", "c", "e"}, 5},
      {"namespace=tacit", {"b", "a", "c"}, 3},
      {"namespace=TACIT", {"b", "a", "c"}, 3},
      {"namespace=", {"b", "a", "d", "c", "e"}, 5},
      {"namespace=ta_it", {"b", "a", "c", "e"}, 4},  // "_" stands for any one character           {"limit=-1&offset=3",
                                                     // {"c", "e"}, 5},
      {"offset=-5&limit=2", {"b", "a"}, 5},
  };
  for (const auto& c : cases) {
    const auto answer = list_memories(pool(), c.query);
    ASSERT_EQ(answer.status, 200) << c.query;
    EXPECT_EQ(keys(answer), c.want) << c.query;
    EXPECT_EQ(json_of(answer)["total"], c.total) << c.query;
  }
  // A repeated parameter is refused like a malformed number, and the 400 body is plain text, not
  // JSON.
  for (const char* bad : {"limit=abc", "offset=1.5", "namespace=a&namespace=b", "limit=1&limit=2"}) {
    const auto answer = list_memories(pool(), bad);
    EXPECT_EQ(answer.status, 400) << bad;
    EXPECT_TRUE(answer.body.starts_with("Failed to deserialize query string: ")) << answer.body;
  }
}

TEST_F(Memories, SearchMatchesSubstringsOfEveryTextColumnWithWildcards) {
  // The three rows carry their search words in different columns: "a_c" fits "abc" in a value,
  // while "sky" is found in the tags of one row and in the namespace of another.
  put("entity/default", "pet", "abc cat", 2);
  put("entity/default", "colour", "blue", 1, R"(["sky"])");
  put("sky/things", "z", "x", 0);
  EXPECT_EQ(keys(search_memories(pool(), "")), (std::vector<std::string>{"pet", "colour", "z"}));
  EXPECT_EQ(keys(search_memories(pool(), "q=a_c")), (std::vector<std::string>{"pet"}));
  EXPECT_EQ(keys(search_memories(pool(), "q=sky")), (std::vector<std::string>{"colour", "z"}));
  // An empty q filters nothing, so paging applies to the full order pet, colour, z and the second
  // row is returned.
  EXPECT_EQ(keys(search_memories(pool(), "q=&limit=1&offset=1")), (std::vector<std::string>{"colour"}));
  EXPECT_EQ(search_memories(pool(), "limit=x").status, 400);
}

TEST_F(Memories, StatsCountLayersByPrefix) {
  // Without any rows the counts are an empty object and the namespaces an empty array, not null.
  EXPECT_EQ(memory_stats(pool()).body, R"({"layerCounts":{},"namespaces":[],"totalCount":0})");
  put("daily/2025-01-01", "a", "1");
  put("daily/2025-01-02", "b", "2");
  put("tacit/preferences", "c", "3");
  put("tacit", "d", "4");
  const auto stats = json_of(memory_stats(pool()));
  // The layer counts need not add up to this total: here they give 2 + 3 = 5 for 4 rows.
  EXPECT_EQ(stats["totalCount"], 4);
  EXPECT_EQ(stats["namespaces"],
            nlohmann::json({"daily/2025-01-01", "daily/2025-01-02", "tacit", "tacit/preferences"}));
  // "tacit" prefixes "tacit/preferences", whose row is then counted twice.
  EXPECT_EQ(stats["layerCounts"], nlohmann::json({{"daily", 2}, {"tacit", 3}}));
}

TEST_F(Memories, ReadingCountsEachAccessAfterAnswering) {
  const auto id = put("entity/default", "k", "v", 0, "not json");
  const auto first = json_of(get_memory(pool(), std::to_string(id)));
  // The answer shows the count before this read is added: 0 on the first read and 1 on the second.
  EXPECT_EQ(first["memory"]["accessCount"], 0);
  // Stored tags that are not valid JSON are answered as null instead of failing the request.
  EXPECT_EQ(first["memory"]["tags"], nullptr);
  EXPECT_EQ(first["memory"]["userId"], "u");
  const auto second = json_of(get_memory(pool(), std::to_string(id)));
  EXPECT_EQ(second["memory"]["accessCount"], 1);
  EXPECT_TRUE(second["memory"]["accessedAt"].is_string());

  const auto missing = get_memory(pool(), "999");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json_of(missing), nlohmann::json({{"error", "not found"}}));
  // An id that is not a number, or one too large for 64 bits such as the 20 digits below, is a bad
  // request, whereas 999 is a valid id without a row.
  EXPECT_EQ(get_memory(pool(), "abc").status, 400);
  EXPECT_EQ(get_memory(pool(), "99999999999999999999").status, 400);
}

TEST_F(Memories, UpdateReplacesOnlyWhatIsGivenInUsableForm) {
  const auto id = std::to_string(put("entity/default", "k", "v", 0, R"(["old"])"));
  // put() does not write metadata, so it is set here to show later that an unusable value leaves
  // it alone.
  db_.exec("UPDATE memories SET metadata = '{\"confidence\":0.9}'");
  const RequestBody json_type{"application/json", ""};
  auto update = [&](std::string body) { return update_memory(pool(), id, RequestBody{json_type.content_type, body}); };
  auto memory = json_of(update(R"({"tags":["a","b"]})"))["memory"];
  EXPECT_EQ(memory["tags"], nlohmann::json({"a", "b"}));
  EXPECT_EQ(db_.text("SELECT tags FROM memories"), R"(["a","b"])");
  // Tags given as a string are stored as they are, and "a,b" then reads back as null because it is
  // not JSON. A null value and metadata that is an object are ignored, so both keep what was
  // stored; metadata is taken only as a string, as the next update does.
  memory = json_of(update(R"({"tags":"a,b","value":null,"metadata":{"x":1}})"))["memory"];
  EXPECT_EQ(memory["tags"], nullptr);
  EXPECT_EQ(db_.text("SELECT tags FROM memories"), "a,b");
  EXPECT_EQ(memory["value"], "v");
  EXPECT_EQ(memory["metadata"], R"({"confidence":0.9})");
  memory = json_of(update(R"({"value":"new","metadata":"m"})"))["memory"];
  EXPECT_EQ(memory["value"], "new");
  EXPECT_EQ(memory["metadata"], "m");
  EXPECT_EQ(json_of(update("{}"))["memory"]["value"], "new");

  // An unknown id is no error for an update: the answer holds a null memory, unlike the 404 for
  // reading.
  EXPECT_EQ(json_of(update_memory(pool(), "999", RequestBody{"application/json", "{}"})),
            nlohmann::json({{"memory", nullptr}}));
  EXPECT_EQ(update("{bad").status, 400);
  EXPECT_EQ(update_memory(pool(), id, RequestBody{std::nullopt, "{}"}).status, 415);
}

TEST_F(Memories, DeleteAlwaysSucceeds) {
  const auto id = put("entity/default", "k", "v");
  EXPECT_EQ(delete_memory(pool(), std::to_string(id)).body, R"({"success":true})");
  EXPECT_EQ(db_.int64("SELECT COUNT(*) FROM memories"), 0);
  // The row is already gone, yet the answer is the same, so a repeated delete does no harm. Only
  // an id that is not a number is refused.
  EXPECT_EQ(delete_memory(pool(), std::to_string(id)).body, R"({"success":true})");
  EXPECT_EQ(delete_memory(pool(), "x").status, 400);
}

}  // namespace
}  // namespace vexo::server::handlers::memory
