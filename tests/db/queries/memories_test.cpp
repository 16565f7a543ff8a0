/*
 * Covers the queries on memories and the full-text index memories_fts, which triggers on the table
 * keep in step with it. Memories are mostly written with upsert_memory, a trigger indexes them,
 * and search_memories_fts finds them by the expression that build_fts_query makes of the user's
 * words. The later tests damage the index on purpose: check_memories_fts has to rebuild it when it
 * is missing or broken, and a rebuild that fails part way has to leave the old state. The fixture
 * gives each test a migrated database and helpers that reduce results to keys or ids.
 */
#include "db/queries/memories.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

using common::log::Level;

class MemoriesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.ok()); }

  // Without tags the call passes nullopt, which leaves the tags of an existing memory as they are.
  // A failed ASSERT in here ends only this helper; the calling test goes on.
  void put(std::string_view ns, std::string_view key, std::string_view value, std::string_view user,
           std::optional<std::string> tags = std::nullopt) {
    auto stored = upsert_memory(db_.pool(), ns, key, value, tags, std::nullopt, user);
    ASSERT_TRUE(stored) << stored.error().message();
  }

  // Names the rows as namespace:key in the order of the list. A failed query is recorded as a test
  // failure and gives an empty list, so the caller needs no check of its own.
  std::vector<std::string> keys(const QueryResult<std::vector<Memory>>& list) {
    std::vector<std::string> out;
    if (!list) {
      ADD_FAILURE() << list.error().message();
      return out;
    }
    for (const auto& m : *list) out.push_back(m.namespace_ + ":" + m.key);
    return out;
  }

  // Keeps the order of the search, best match first, so tests can compare ranking as well as
  // content.
  std::vector<std::int64_t> hit_ids(std::string_view query, std::string_view user, std::int64_t limit = 10) {
    std::vector<std::int64_t> out;
    auto hits = search_memories_fts(db_.pool(), query, user, limit);
    if (!hits) {
      ADD_FAILURE() << hits.error().message();
      return out;
    }
    for (const auto& h : *hits) out.push_back(h.id);
    return out;
  }

  // A missing memory is recorded as a failure, and -1 lets the test run on.
  std::int64_t id_of(std::string_view ns, std::string_view key, std::string_view user) {
    auto m = get_user_memory(db_.pool(), ns, key, user);
    if (!m || !m->has_value()) {
      ADD_FAILURE() << "no memory " << ns << ":" << key;
      return -1;
    }
    return (*m)->id;
  }

  test::MigratedDb db_;
};

TEST_F(MemoriesTest, UpsertUpdatesInPlaceKeepingTagsCreationAndAccessWhenNotGiven) {
  put("facts", "pet", "a cat", "u1", "animals");
  // The planted date and the count of 7 make it visible which columns the second upsert writes:
  // updated_at has to move, created_at and access_count must not.
  ASSERT_EQ(db_.batch("UPDATE memories SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00', "
                      "access_count = 7"),
            "");
  put("facts", "pet", "a dog", "u1");

  const auto m = get_user_memory(db_.pool(), "facts", "pet", "u1");
  ASSERT_TRUE(m && m->has_value());
  EXPECT_EQ((*m)->value, "a dog");
  EXPECT_EQ((*m)->tags, "animals");
  EXPECT_EQ((*m)->metadata, std::nullopt);
  EXPECT_EQ((*m)->created_at, "2020-01-01 00:00:00");
  // The timestamps are text with the year first, so comparing them as strings compares them in
  // time.
  EXPECT_GT((*m)->updated_at.value_or(""), "2020-01-01 00:00:00");
  EXPECT_EQ((*m)->access_count, 7);
  EXPECT_EQ(count_memories(db_.pool()).value_or(-1), 1);

  // The same namespace and key for another user is another memory.
  put("facts", "pet", "a fish", "u2", "water");
  EXPECT_EQ(count_memories(db_.pool()).value_or(-1), 2);
  EXPECT_EQ(get_user_memory(db_.pool(), "facts", "pet", "u1")->value().value, "a dog");
}

TEST_F(MemoriesTest, ReadsByIdKeyAndUserAndAbsentWhenNoRow) {
  put("facts", "pet", "a cat", "u1");
  put("other", "colour", "blue", "u2");
  const auto id = id_of("facts", "pet", "u1");

  EXPECT_EQ(get_memory(db_.pool(), id)->value().key, "pet");
  EXPECT_EQ(get_memory_by_key(db_.pool(), "other", "colour")->value().user_id, "u2");
  EXPECT_EQ(find_memory_by_key(db_.pool(), "colour")->value().namespace_, "other");
  const auto other = id_of("other", "colour", "u2");
  std::vector<std::string> many;
  // An unknown id drops out without an error. The ids are asked for as colour, unknown, pet, yet
  // pet comes first, so the result does not follow the order of the request.
  const auto found = get_memories(db_.pool(), {other, id + 100, id});
  ASSERT_TRUE(found) << found.error().message();
  for (const auto& m : *found) many.push_back(m.key);
  EXPECT_EQ(many, (std::vector<std::string>{"pet", "colour"}));
  // No ids is a valid request with an empty answer.
  EXPECT_EQ(get_memories(db_.pool(), {}).value(), std::vector<Memory>{});

  // Each lookup fails in its own way. The namespace facts and the key colour both exist but not
  // together, and facts:pet exists but belongs to u1. All four are successes without a value.
  const std::vector<QueryResult<std::optional<Memory>>> absent = {
      get_memory(db_.pool(), id + 100),
      get_memory_by_key(db_.pool(), "facts", "colour"),
      get_user_memory(db_.pool(), "facts", "pet", "u2"),
      find_memory_by_key(db_.pool(), "nothing"),
  };
  for (const auto& result : absent) {
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(result->has_value());
  }
}

TEST_F(MemoriesTest, PrefixesListCountAndDeleteWithLikeSemantics) {
  put("daily/2024-01-01", "a", "1", "u1");
  put("daily/2024-01-02", "b", "2", "u1");
  put("dailyX", "c", "3", "u1");
  put("DAILY/2024-01-03", "d", "4", "u2");
  put("weekly", "e", "5", "u1");
  // Most accessed first.
  ASSERT_EQ(touch_memory(db_.pool(), "daily/2024-01-02", "b", "u1").value_or(-1), 1);

  struct Case {
    std::string prefix;
    std::vector<std::string> listed;
  };
  // An empty prefix matches every namespace and lists all five rows. A prefix without a match
  // gives an empty list and a count of 0, not an error.
  const Case cases[] = {
      // LIKE ignores ASCII case; "_" matches any one character.
      {"daily/", {"daily/2024-01-02:b", "daily/2024-01-01:a", "DAILY/2024-01-03:d"}},
      {"daily_", {"daily/2024-01-02:b", "daily/2024-01-01:a", "dailyX:c", "DAILY/2024-01-03:d"}},
      {"", {"daily/2024-01-02:b", "daily/2024-01-01:a", "dailyX:c", "DAILY/2024-01-03:d", "weekly:e"}},
      {"monthly", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("prefix " + c.prefix);
    auto listed = keys(list_memories_in_namespace(db_.pool(), c.prefix, 100, 0));
    // Rows of equal access count come in no promised order: compare the first (touched) row, then the set.
    ASSERT_EQ(listed.size(), c.listed.size());
    // Calling front() on an empty vector is undefined, and the monthly case has no rows.
    if (!listed.empty()) {
      EXPECT_EQ(listed.front(), c.listed.front());
    }
    auto expected = c.listed;
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(count_memories_in_namespace(db_.pool(), c.prefix).value_or(-1),
              static_cast<std::int64_t>(c.listed.size()));
  }
  EXPECT_EQ(keys(list_memories(db_.pool(), 1, 0)), std::vector<std::string>{"daily/2024-01-02:b"});
  // Five rows with the first four skipped leave one. In the next line three rows match daily/, and
  // skipping one leaves two, which just fits the limit.
  EXPECT_EQ(keys(list_memories(db_.pool(), 10, 4)).size(), 1u);
  EXPECT_EQ(keys(list_memories_in_namespace(db_.pool(), "daily/", 2, 1)).size(), 2u);

  // Deleting by prefix touches only the given user's rows.
  EXPECT_EQ(delete_memories_in_namespace(db_.pool(), "daily/", "u1").value_or(-1), 2);
  // Of the three rows that match, two were u1's; DAILY/2024-01-03 belongs to u2 and stays.
  EXPECT_EQ(count_memories_in_namespace(db_.pool(), "daily/").value_or(-1), 1);
}

// These calls return the number of rows they changed, so a wrong user or a missing key shows as 0
// and not as an error.
TEST_F(MemoriesTest, TouchAndDeletesReportChangedRows) {
  put("a", "shared", "x", "u1");
  put("b", "shared", "y", "u2");
  put("a", "own", "z", "u1");

  EXPECT_EQ(touch_memory(db_.pool(), "a", "own", "u1").value_or(-1), 1);
  EXPECT_EQ(touch_memory(db_.pool(), "a", "own", "u2").value_or(-1), 0);
  EXPECT_EQ(touch_memory(db_.pool(), "a", "missing", "u1").value_or(-1), 0);
  const auto touched = get_user_memory(db_.pool(), "a", "own", "u1")->value();
  EXPECT_EQ(touched.access_count, 1);
  EXPECT_TRUE(touched.accessed_at.has_value());

  EXPECT_EQ(delete_user_memory(db_.pool(), "a", "own", "u2").value_or(-1), 0);
  EXPECT_EQ(delete_user_memory(db_.pool(), "a", "own", "u1").value_or(-1), 1);
  // This delete looks at neither namespace nor user, so it takes a:shared of u1 and b:shared of u2
  // together.
  EXPECT_EQ(delete_memory_by_key(db_.pool(), "shared").value_or(-1), 2);
  EXPECT_EQ(count_memories(db_.pool()).value_or(-1), 0);
  // The delete trigger took the entries out of the index too.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'x OR y OR z'"), "0");
}

// The text is split at white space, each word loses its other characters, and a word with nothing
// left disappears. So what's becomes whats, and NEAR(z), which has no space inside, becomes the
// single word NEARz. The quotes make FTS5 read each word as plain text, so an OR typed by the user
// is searched for and does not act as an operator. The real ORs between the words let a memory
// match on any one of them.
TEST(MemoriesFtsQueryTest, KeepsLettersDigitsDashAndUnderscorePerWord) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"what's my cat's name?", R"("whats" OR "my" OR "cats" OR "name")"},
      {"", ""},
      {"  ?! ... ", ""},
      {"well-known snake_case x2", R"("well-known" OR "snake_case" OR "x2")"},
      {"Café\tnaïve\nΣοφία", R"("Café" OR "naïve" OR "Σοφία")"},
      // No-break and ideographic spaces separate words; quotes and operators never survive.
      {"a\u00a0b\u3000c", R"("a" OR "b" OR "c")"},
      {R"("x" OR y* NEAR(z))", R"("x" OR "OR" OR "y" OR "NEARz")"},
      {"٣٤ 四", R"("٣٤" OR "四")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_fts_query(c.text), c.expected) << c.text;
  }
}

TEST_F(MemoriesTest, SearchFindsOnlyTheUsersMemoriesBestFirst) {
  // The word cat occurs once here and four times in pet2, which makes pet2 the stronger match.
  put("f", "pet", "my cat is called Tom", "u1");
  put("f", "pet2", "cat cat cat everywhere, the cat", "u1");
  put("f", "colour", "blue", "u1");
  put("f", "pet", "a cat named Felix", "u2");
  const auto strong = id_of("f", "pet2", "u1");
  const auto weak = id_of("f", "pet", "u1");

  EXPECT_EQ(hit_ids("cat", "u1"), (std::vector<std::int64_t>{strong, weak}));
  EXPECT_EQ(hit_ids("cat", "u1", 1), (std::vector<std::int64_t>{strong}));
  // One matching word is enough: u1 has no memory with whats or your. The word colour stands in
  // the key and not in the value, so keys are searched too.
  EXPECT_EQ(hit_ids("what's your colour?", "u1"), (std::vector<std::int64_t>{id_of("f", "colour", "u1")}));
  EXPECT_EQ(hit_ids("Felix", "u1"), std::vector<std::int64_t>{});
  EXPECT_EQ(hit_ids("Felix", "u2"), (std::vector<std::int64_t>{id_of("f", "pet", "u2")}));

  const auto hits = search_memories_fts(db_.pool(), "cat", "u1", 10);
  ASSERT_TRUE(hits);
  // FTS5 gives better matches the lower rank, so the best hit comes first in ascending order.
  EXPECT_LT((*hits)[0].rank, (*hits)[1].rank);

  // No usable word leaves an empty expression, which the full-text engine refuses.
  for (const std::string query : {"", "?!"}) {
    const auto refused = search_memories_fts(db_.pool(), query, "u1", 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "database error: fts5: syntax error near \"\"");
  }
}

// When the query consists of a word that very many rows share, only the user's newest
// kCommonWordRows matches are ranked. The rows are laid out so that a better match lies just
// outside that window and another user's rows are newer still.
TEST_F(MemoriesTest, OnlyCommonWordsRankTheUsersNewestMatchingRows) {
  // n rows keyed prefix1, prefix2, ..., each with the same text and so the same score.
  const auto fill = [&](int n, std::string_view prefix, std::string_view user, std::string_view value) {
    // The recursive query counts from 1 to n inside one statement, so a single call inserts all
    // rows, with ids that follow each other. The texts are spliced in as they are and must not
    // contain a single quote.
    ASSERT_EQ(
        db_.batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
                  ") INSERT INTO memories (namespace, key, value, user_id) SELECT 'f', '" + std::string(prefix) +
                  "' || i, '" + std::string(value) + "', '" + std::string(user) + "' FROM n"),
        "");
  };
  // The window has to begin exactly at a1. If kCommonWordRows were 100, half would be 50, and the
  // 50 a rows, strong and 49 b rows would make up the newest 100, with oldest as number 101. This
  // needs an even kCommonWordRows.
  const int half = static_cast<int>(kCommonWordRows) / 2;
  put("f", "oldest", "filler filler filler", "u");  // the best match, but older than the newest kCommonWordRows
  fill(half, "a", "u", "filler plain");
  put("f", "strong", "filler filler", "u");
  fill(half - 1, "b", "u", "filler plain");
  fill(static_cast<int>(kCommonWordRows), "c", "v", "filler filler filler");  // newer, but another user's
  const auto first_in_window = id_of("f", "a1", "u");

  // Inside the window strong wins with two fillers. The a and b rows all score the same, and equal
  // scores come in ascending id, so a1 and a2 take the other two places. Seeing oldest here would
  // mean that the window was not applied, and seeing fewer hits that v's rows had used it up.
  EXPECT_EQ(hit_ids("filler", "u", 3),
            (std::vector<std::int64_t>{id_of("f", "strong", "u"), first_in_window, first_in_window + 1}));
  // All of v's rows tie and just fill the window, so the first of them is the answer.
  EXPECT_EQ(hit_ids("filler", "v", 1), (std::vector<std::int64_t>{id_of("f", "c1", "v")}));
}

TEST_F(MemoriesTest, ChunkReadsNullsAsAbsent) {
  put("f", "k", "v", "u1");
  const auto memory_id = id_of("f", "k", "u1");
  // The first chunk belongs to no memory and names no source; both must read as absent and not as
  // 0 or an empty string.
  ASSERT_EQ(db_.batch("INSERT INTO memory_chunks (id, memory_id, chunk_index, text, source) VALUES "
                      "(1, NULL, 0, 'loose', NULL), (2, " +
                      std::to_string(memory_id) + ", 1, 'piece', 'memory')"),
            "");
  EXPECT_EQ(get_memory_chunk(db_.pool(), 1)->value(), (MemoryChunk{1, std::nullopt, "loose", std::nullopt}));
  EXPECT_EQ(get_memory_chunk(db_.pool(), 2)->value(), (MemoryChunk{2, memory_id, "piece", "memory"}));
  EXPECT_FALSE(get_memory_chunk(db_.pool(), 3)->has_value());
}

TEST_F(MemoriesTest, UnreadableRowFailsTheWholeList) {
  put("f", "good", "fine", "u1");
  // The literal x'00ff' is a blob, which SQLite stores unchanged in a text column, so the write
  // succeeds and the typed read of value fails.
  ASSERT_EQ(db_.batch("INSERT INTO memories (namespace, key, value, user_id, access_count) VALUES "
                      "('f', 'bad', x'00ff', 'u1', 0)"),
            "");
  const auto list = list_memories(db_.pool(), 10, 0);
  // One bad row fails the list as a whole; it is not skipped, and the good row is not returned
  // without it.
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "database error: Invalid column type Blob at index: 3, name: value");
  EXPECT_FALSE(find_memory_by_key(db_.pool(), "bad"));
  EXPECT_TRUE(find_memory_by_key(db_.pool(), "good"));
}

TEST_F(MemoriesTest, FailingTriggerFailsTheUpsertAndStoresNothing) {
  // Dropping the index but not its triggers makes every write to memories fail inside the trigger.
  ASSERT_EQ(db_.batch("DROP TABLE memories_fts"), "");
  const auto stored = upsert_memory(db_.pool(), "f", "k", "v", std::nullopt, std::nullopt, "u1");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "database error: no such table: main.memories_fts");
  // SQLite undoes the whole statement when its trigger fails, so the memory itself is not stored
  // either.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM memories"), "0");
}

TEST_F(MemoriesTest, EveryQueryReportsAMissingTableAsADatabaseError) {
  // Both tables go, because get_memory_chunk reads memory_chunks and is expected to name that one
  // in its error.
  ASSERT_EQ(db_.batch("DROP TABLE memory_chunks; DROP TABLE memories"), "");
  const std::string expected = "database error: no such table: memories";
  EXPECT_EQ(list_memories(db_.pool(), 1, 0).error().message(), expected);
  EXPECT_EQ(list_memories_in_namespace(db_.pool(), "a", 1, 0).error().message(), expected);
  EXPECT_EQ(get_memory(db_.pool(), 1).error().message(), expected);
  EXPECT_EQ(get_memories(db_.pool(), {1}).error().message(), expected);
  EXPECT_EQ(get_user_memory(db_.pool(), "a", "b", "c").error().message(), expected);
  EXPECT_EQ(count_memories(db_.pool()).error().message(), expected);
  EXPECT_EQ(upsert_memory(db_.pool(), "a", "b", "c", std::nullopt, std::nullopt, "u").error().message(), expected);
  EXPECT_EQ(touch_memory(db_.pool(), "a", "b", "c").error().message(), expected);
  EXPECT_EQ(delete_memory_by_key(db_.pool(), "b").error().message(), expected);
  EXPECT_EQ(get_memory_chunk(db_.pool(), 1).error().message(), "database error: no such table: memory_chunks");
}

// The start-up check: each case damages the index (or not) and states whether a rebuild must follow.
struct FtsCase {
  const char* name;
  // Runs as one batch, so it may hold several statements; the healthy case uses SELECT 1 to change
  // nothing.
  const char* damage;
  const char* warning;  // nullptr: no rebuild expected
};
// GoogleTest finds this function by its argument type and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const FtsCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to the existing fixture, so these cases keep its database
// and helpers.
class MemoriesFtsCheckTest : public MemoriesTest, public ::testing::WithParamInterface<FtsCase> {};

TEST_P(MemoriesFtsCheckTest, RebuildsOnlyAMissingOrBrokenIndex) {
  put("f", "pet", "a cat called Tom", "u1");
  put("f", "colour", "blue sky", "u1");
  const auto pet = id_of("f", "pet", "u1");
  ASSERT_EQ(db_.batch(GetParam().damage), "");

  // Capturing starts after the set-up and the damage, so the records come from the check alone.
  common::log::Capture capture;
  const auto checked = check_memories_fts(db_.pool());
  ASSERT_TRUE(checked) << checked.error().message();

  if (GetParam().warning == nullptr) {
    // A rebuild logs a warning, so an empty log is the sign that the index was left alone.
    EXPECT_TRUE(capture.records().empty());
    return;
  }
  EXPECT_TRUE(capture.contains(Level::Warn, GetParam().warning));
  EXPECT_TRUE(capture.contains(Level::Info, "memories_fts rebuilt successfully"));
  // Rebuilt from the rows of memories, with triggers that keep indexing new writes.
  EXPECT_EQ(hit_ids("cat", "u1"), (std::vector<std::int64_t>{pet}));
  // The inner query sorts the names first, because group_concat joins them in the order they
  // arrive. In the Dropped case the old triggers are still there and in DroppedWithTriggers they
  // are gone; both must end with the same three.
  EXPECT_EQ(db_.value("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'trigger' "
                      "AND tbl_name = 'memories' ORDER BY name)"),
            "memories_ad,memories_ai,memories_au");
  put("f", "plant", "a cactus", "u1");
  EXPECT_EQ(hit_ids("cactus", "u1"), (std::vector<std::int64_t>{id_of("f", "plant", "u1")}));
  EXPECT_EQ(db_.value("SELECT 1 FROM memories_fts WHERE memories_fts MATCH 'blue'"), "1");
  // This is FTS5's own command for checking an index. It raises an error on a damaged one, so an
  // empty result means that it passed.
  EXPECT_EQ(db_.batch("INSERT INTO memories_fts(memories_fts) VALUES('integrity-check')"), "");
}

// LacksAnEntry uses the FTS5 delete command, which removes an entry from the index and leaves the
// row in memories; it has to be given the same values that were indexed. The lambda turns the case
// name into the test name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoriesFtsCheckTest,
    ::testing::Values(
        FtsCase{"Healthy", "SELECT 1", nullptr},
        // Missing entries alone are not an inconsistency of the index itself: no rebuild.
        FtsCase{"LacksAnEntry",
                "INSERT INTO memories_fts(memories_fts, rowid, key, value, tags) "
                "SELECT 'delete', id, key, value, tags FROM memories WHERE key = 'colour'",
                nullptr},
        FtsCase{"Dropped", "DROP TABLE memories_fts", "memories_fts table missing — rebuilding"},
        FtsCase{"DroppedWithTriggers",
                "DROP TRIGGER memories_ai; DROP TRIGGER memories_au; DROP TRIGGER memories_ad; DROP TABLE memories_fts",
                "memories_fts table missing — rebuilding"},
        // Leaf pages of the index gone: the structure points at data that is not there.
        FtsCase{"Corrupted", "DELETE FROM memories_fts_data WHERE id > 10",
                "memories_fts integrity check failed — rebuilding"}),
    [](const ::testing::TestParamInfo<FtsCase>& info) { return std::string(info.param.name); });

TEST(MemoriesFtsRebuildTest, AFailurePartWayLeavesThePreviousIndexAndTriggers) {
  // One connection, so the rebuild runs where the test planted a temporary trigger of the same name as one
  // it recreates: the drop removes the temporary one and the later create then collides with the original.
  PoolSettings settings;
  settings.max_size = 1;
  test::MigratedDb db(settings);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(upsert_memory(db.pool(), "f", "pet", "a cat", std::nullopt, std::nullopt, "u1"));
  // Temporary objects exist only on the connection that made them, and an unqualified name finds
  // them before those of the main database.
  ASSERT_EQ(db.batch("CREATE TEMP TRIGGER memories_ai AFTER INSERT ON main.memories BEGIN SELECT 1; END"), "");

  const auto rebuilt = rebuild_memories_fts(db.pool());
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().message(), "database error: rebuild_fts failed: trigger memories_ai already exists");

  // The three triggers and the hit for cat show that the failed rebuild was undone as a whole,
  // including what it had dropped before the error.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'memories'"), "3");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'cat'"), "1");
  // The undo brought the temporary trigger back as well, so this drop finds it; the temp prefix
  // makes clear which of the two is meant.
  ASSERT_EQ(db.batch("DROP TRIGGER temp.memories_ai"), "");
  // A new memory must still reach the index, which shows that the original insert trigger works
  // and is not merely listed.
  ASSERT_TRUE(upsert_memory(db.pool(), "f", "plant", "a cactus", std::nullopt, std::nullopt, "u1"));
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM memories_fts WHERE memories_fts MATCH 'cactus'"), "1");
}

}  // namespace
}  // namespace vexo::db::queries
