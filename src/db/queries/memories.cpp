/*
 * Stores, lists, counts, searches and deletes memories, and repairs their full-text index. Plain
 * reads build on one column list and one mapper, while searches turn the user's text into quoted
 * words, measure how common each word is and then choose which words and rows to rank. Writes
 * touch just the memories table; its triggers carry the change into memories_fts, so a broken
 * index can make writes fail as well as searches. check_memories_fts tests that index and rebuilds
 * it when the test does not pass. Functions ending in _on work on a connection the caller already
 * holds, the others take one from the pool.
 */
#include "db/queries/memories.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "common/text.hpp"
#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {

namespace {

constexpr std::string_view kMemoriesLogTarget = "vexo_db::queries::memories";

// memory_from_row looks these up by name, so their order is free, but a name dropped here leaves
// the mapper without its column.
constexpr std::string_view kMemoryColumns =
    "id, namespace, key, value, tags, metadata, created_at, updated_at, accessed_at, access_count, user_id";

std::string memories_select(std::string_view tail) {
  return "SELECT " + std::string(kMemoryColumns) + " FROM memories " + std::string(tail);
}

// Turns a namespace prefix into a LIKE pattern: "role" becomes "role%", which matches "role"
// itself as well as "role/a". An empty prefix becomes "%" and matches every namespace.
std::string memories_like_pattern(std::string_view prefix) { return std::string(prefix) + "%"; }

QueryResult<MemoryChunk> memory_chunk_from_row(const Statement& row) {
  RowReader reader(row);
  MemoryChunk chunk;
  reader.get_at(0, chunk.id);
  reader.get_at(1, chunk.memory_id);
  reader.get_at(2, chunk.text);
  reader.get_at(3, chunk.source);
  return finish_row(reader, std::move(chunk));
}

QueryResult<MemorySearchHit> memory_hit_from_row(const Statement& row) {
  RowReader reader(row);
  MemorySearchHit hit;
  reader.get_at(0, hit.id);
  reader.get_at(1, hit.rank);
  return finish_row(reader, hit);
}

// Hyphen and underscore stay inside a word, so "my-app" is searched as one quoted phrase instead
// of two separate words. memories_word_rows splits at the same two characters; change both
// together.
bool memories_keeps_in_word(char32_t c) { return c == U'-' || c == U'_' || common::text::is_alphanumeric(c); }

// Expects words that are already quoted. OR lets a row match on a single word and leaves it to the
// score to favour rows with more of them; no words give an empty expression.
std::string memories_join_words(const std::vector<std::string>& words) {
  std::string expression;
  for (const auto& word : words) {
    if (!expression.empty()) expression += " OR ";
    expression += word;
  }
  return expression;
}

// A full-text index and the table whose rows it indexes (both with an id and a user_id).
struct FtsIndex {
  // Both names are spliced into the SQL text, since a table name cannot be a bound parameter. They
  // must therefore be fixed names from this code, as in the two search functions below, and not
  // input.
  std::string_view fts;
  std::string_view content;
};

// How many rows hold the quoted word, counted no further than one past kCommonWordRows (all the ranking
// rule asks is whether the word is common): the index's vocabulary would count every row of a common word,
// walking its whole posting list. A word of several tokens counts its rarest token.
QueryResult<std::int64_t> memories_word_rows(Connection& conn, const FtsIndex& index, std::string_view quoted) {
  // The count covers the rows of all users, because the cost being measured is that of the shared
  // index, not of one user's part of it.
  const std::string fts(index.fts);
  // The LIMIT has to sit in the inner query: there it stops the walk through the index, while on
  // the outer count it would limit nothing.
  const std::string sql = "SELECT count(*) FROM (SELECT rowid FROM " + fts + " WHERE " + fts + " MATCH ?1 LIMIT ?2)";
  // Strips the quotes fts_query_words put on. The word must be at least two characters long, or
  // the subtraction would wrap round.
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  std::optional<std::int64_t> rarest;
  std::size_t start = 0;
  // Walks the pieces between hyphens and underscores. For my-app, the first round takes 0 to 2
  // (my), the second starts at 3 and takes up to 6 (app), and start becomes 7, past the size of 6,
  // which ends the loop. The min() turns "no separator found" into the end of the word.
  while (start <= inner.size()) {
    const std::size_t end = std::min(inner.find_first_of("-_", start), inner.size());
    // Two separators in a row, or one at either end, leave an empty piece that has nothing to
    // count.
    if (end > start) {
      auto rows = query_optional_on(
          conn, sql, [](const Statement& row) { return row.column_int64(0); },
          "\"" + std::string(inner.substr(start, end - start)) + "\"", kCommonWordRows + 1);
      if (!rows) return std::unexpected(rows.error());
      const std::int64_t count = rows->value_or(0);
      // A phrase matches only rows that hold every one of its pieces, so the rarest piece bounds
      // it: with counts of 900 for my and 12 for app, the result is 12.
      rarest = rarest ? std::min(*rarest, count) : count;
    }
    start = end + 1;
  }
  // A word made up of separators alone has no piece to count; it reports 0 and so passes as rare.
  return rarest.value_or(0);
}

// The user's matching rows, best first. Scores come from bm25() in the row scan and SQLite sorts them: FTS5's
// own rank ordering costs more per query. CROSS JOIN keeps the index as the outer loop (the planner would
// otherwise walk the user's rows and probe the index once for each). Ties go to the older row.
QueryResult<std::vector<MemorySearchHit>> memories_rank(Connection& conn, const FtsIndex& index,
                                                        const std::string& expression, std::string_view user_id,
                                                        std::int64_t limit) {
  // The FTS table is aliased as f, yet MATCH and bm25() still take its full name: FTS5 gives each
  // table a hidden column of that same name. bm25() returns lower numbers for better matches, so
  // the ascending sort puts -5.2 ahead of -1.3.
  const std::string fts(index.fts);
  return read_list_on(conn,
                      "SELECT c.id, bm25(" + fts + ") AS score FROM " + fts + " f CROSS JOIN " +
                          std::string(index.content) + " c ON c.id = f.rowid WHERE " + fts +
                          " MATCH ?1 AND c.user_id = ?2 ORDER BY score, c.id LIMIT ?3",
                      memory_hit_from_row, expression, user_id, limit);
}

// Like memories_rank, over only the user's kCommonWordRows newest matching rows: one pass from the newest
// row down scores them, so the index is walked once.
QueryResult<std::vector<MemorySearchHit>> memories_rank_newest(Connection& conn, const FtsIndex& index,
                                                               const std::string& expression, std::string_view user_id,
                                                               std::int64_t limit) {
  // The inner query picks rows by age, the outer one orders them by score. With a limit of 10 the
  // caller gets the ten best of the newest kCommonWordRows matches, not the ten newest; a better
  // but older match beyond that window is left out.
  const std::string fts(index.fts);
  return read_list_on(conn,
                      "SELECT id, score FROM (SELECT c.id, bm25(" + fts + ") AS score FROM " + fts + " f CROSS JOIN " +
                          std::string(index.content) + " c ON c.id = f.rowid WHERE " + fts +
                          " MATCH ?1 AND c.user_id = ?2 ORDER BY f.rowid DESC LIMIT ?3) ORDER BY score, id LIMIT ?4",
                      memory_hit_from_row, expression, user_id, kCommonWordRows, limit);
}

// Ranking reads the posting list of every word it ranks, so words in more than kCommonWordRows rows are
// left out while a rarer word remains; with common words only, the newest matching rows are ranked.
QueryResult<std::vector<MemorySearchHit>> memories_ranked_search(const DbPool& pool, const FtsIndex& index,
                                                                 std::string_view query, std::string_view user_id,
                                                                 std::int64_t limit) {
  // The counts and the ranking run on this one connection, so a search does not need a second one
  // from the pool while it holds the first.
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  const std::vector<std::string> words = fts_query_words(query);
  const std::string all = memories_join_words(words);
  if (words.empty()) return memories_rank(conn->get(), index, all, user_id, limit);  // refused

  std::vector<std::string> rare;
  for (const auto& word : words) {
    auto rows = memories_word_rows(conn->get(), index, word);
    if (!rows) return std::unexpected(rows.error());
    // The count stops at kCommonWordRows + 1, so this comparison is exact although the true number
    // of rows may be far higher.
    if (*rows <= kCommonWordRows) rare.push_back(word);
  }
  // Nothing is common, so the full expression can be ranked directly.
  if (rare.size() == words.size()) return memories_rank(conn->get(), index, all, user_id, limit);
  // For "the zebra" with "the" common and "zebra" rare, just "zebra" is matched and scored; rows
  // holding only "the" do not appear.
  if (!rare.empty()) {
    auto hits = memories_rank(conn->get(), index, memories_join_words(rare), user_id, limit);
    // An error leaves here too, so a failed search is reported and not covered up by the second
    // one.
    if (!hits || !hits->empty()) return hits;  // the rare words matched none of the user's rows: go on
  }
  // Reached when every word is common or the rare ones found nothing for this user. The expression
  // holds all the words again, the rare ones included.
  return memories_rank_newest(conn->get(), index, all, user_id, limit);
}

// The index, filled from the content table, and the triggers that keep it in step with memories.
constexpr std::string_view kMemoriesFtsRebuild = R"sql(
DROP TRIGGER IF EXISTS memories_ai;
DROP TRIGGER IF EXISTS memories_au;
DROP TRIGGER IF EXISTS memories_ad;
DROP TABLE IF EXISTS memories_fts;
CREATE VIRTUAL TABLE memories_fts USING fts5(
    key, value, tags,
    content='memories',
    content_rowid='id'
);
INSERT INTO memories_fts(rowid, key, value, tags)
SELECT id, key, value, tags FROM memories;
CREATE TRIGGER memories_ai AFTER INSERT ON memories BEGIN
    INSERT INTO memories_fts(rowid, key, value, tags) VALUES (new.id, new.key, new.value, new.tags);
END;
CREATE TRIGGER memories_au AFTER UPDATE ON memories BEGIN
    INSERT INTO memories_fts(memories_fts, rowid, key, value, tags) VALUES ('delete', old.id, old.key, old.value, old.tags);
    INSERT INTO memories_fts(rowid, key, value, tags) VALUES (new.id, new.key, new.value, new.tags);
END;
CREATE TRIGGER memories_ad AFTER DELETE ON memories BEGIN
    INSERT INTO memories_fts(memories_fts, rowid, key, value, tags) VALUES ('delete', old.id, old.key, old.value, old.tags);
END;
)sql";

// True when the index exists and passes FTS5's own consistency check. The connection is given back
// before a rebuild, so the check and the rebuild never hold two connections at once.
bool memories_fts_healthy(const DbPool& pool) {
  auto conn = get_conn(pool);
  // Without a connection the index counts as unhealthy; check_memories_fts then calls the rebuild,
  // which asks the pool again and returns the error if that fails too.
  if (!conn) return false;
  const auto exists = query_optional_on(
      conn->get(), "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='memories_fts')",
      [](const Statement& row) { return row.column_int64(0); });
  // A failed lookup, a missing row and a 0 are treated alike: each leads to a rebuild.
  if (!exists || !exists->has_value() || **exists == 0) {
    VLOG_WARN(kMemoriesLogTarget, "memories_fts table missing — rebuilding");
    return false;
  }
  // This INSERT is an FTS5 command and adds no row: writing to the column named after the table
  // runs the check, and the statement fails when the index is found damaged.
  if (!execute_on(conn->get(), "INSERT INTO memories_fts(memories_fts) VALUES('integrity-check')")) {
    VLOG_WARN(kMemoriesLogTarget, "memories_fts integrity check failed — rebuilding");
    return false;
  }
  return true;
}

}  // namespace

// Reading by name lets a SELECT with another column order use this mapper, as long as it yields
// all eleven names.
QueryResult<Memory> memory_from_row(const Statement& row) {
  RowReader reader(row);
  Memory memory;
  reader.get("id", memory.id);
  reader.get("namespace", memory.namespace_);
  reader.get("key", memory.key);
  reader.get("value", memory.value);
  reader.get("tags", memory.tags);
  reader.get("metadata", memory.metadata);
  reader.get("created_at", memory.created_at);
  reader.get("updated_at", memory.updated_at);
  reader.get("accessed_at", memory.accessed_at);
  reader.get("access_count", memory.access_count);
  reader.get("user_id", memory.user_id);
  return finish_row(reader, std::move(memory));
}

QueryResult<std::vector<Memory>> list_memories(const DbPool& pool, std::int64_t limit, std::int64_t offset) {
  return read_list(pool, memories_select("ORDER BY access_count DESC LIMIT ?1 OFFSET ?2"), memory_from_row, limit,
                   offset);
}

QueryResult<std::vector<Memory>> list_memories_in_namespace(const DbPool& pool, std::string_view prefix,
                                                            std::int64_t limit, std::int64_t offset) {
  return read_list(pool, memories_select("WHERE namespace LIKE ?1 ORDER BY access_count DESC LIMIT ?2 OFFSET ?3"),
                   memory_from_row, memories_like_pattern(prefix), limit, offset);
}

QueryResult<std::optional<Memory>> get_memory(const DbPool& pool, std::int64_t id) {
  return read_optional(pool, memories_select("WHERE id = ?1"), memory_from_row, id);
}

// The ids travel as one JSON array in one parameter, so the statement text is the same for any
// number of them. For 7, 3, 7 the array is [7,3,7] and the result is row 3, then row 7: duplicates
// collapse, unknown ids are skipped and the order is by id, not as asked. No ids give [] and an
// empty list.
QueryResult<std::vector<Memory>> get_memories(const DbPool& pool, const std::vector<std::int64_t>& ids) {
  std::string array = "[";
  // The size is 1 while the array holds just its bracket, so the first id gets no comma.
  for (const auto id : ids) array += (array.size() > 1 ? "," : "") + std::to_string(id);
  array += "]";
  return read_list(pool, memories_select("WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id"), memory_from_row,
                   array);
}

QueryResult<std::optional<Memory>> get_memory_by_key(const DbPool& pool, std::string_view namespace_,
                                                     std::string_view key) {
  return read_optional(pool, memories_select("WHERE namespace = ?1 AND key = ?2"), memory_from_row, namespace_, key);
}

QueryResult<std::optional<Memory>> get_user_memory(const DbPool& pool, std::string_view namespace_,
                                                   std::string_view key, std::string_view user_id) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  return get_user_memory_on(conn->get(), namespace_, key, user_id);
}

// For callers that already hold a connection, for example inside a transaction, where SQLite shows
// them their own uncommitted writes.
QueryResult<std::optional<Memory>> get_user_memory_on(Connection& conn, std::string_view namespace_,
                                                      std::string_view key, std::string_view user_id) {
  return read_optional_on(conn, memories_select("WHERE namespace = ?1 AND key = ?2 AND user_id = ?3"), memory_from_row,
                          namespace_, key, user_id);
}

// A key can occur in several namespaces and for several users, hence the LIMIT 1; the query states
// no preference among them.
QueryResult<std::optional<Memory>> find_memory_by_key(const DbPool& pool, std::string_view key) {
  return read_optional(pool, memories_select("WHERE key = ?1 LIMIT 1"), memory_from_row, key);
}

QueryResult<std::int64_t> count_memories(const DbPool& pool) {
  return read_one(pool, "SELECT COUNT(*) FROM memories", first_column<std::int64_t>);
}

// Uses the same pattern as list_memories_in_namespace, so the total fits the pages that function
// returns.
QueryResult<std::int64_t> count_memories_in_namespace(const DbPool& pool, std::string_view prefix) {
  return read_one(pool, "SELECT COUNT(*) FROM memories WHERE namespace LIKE ?1", first_column<std::int64_t>,
                  memories_like_pattern(prefix));
}

QueryResult<std::optional<MemoryChunk>> get_memory_chunk(const DbPool& pool, std::int64_t chunk_id) {
  return read_optional(pool, "SELECT id, memory_id, text, source FROM memory_chunks WHERE id = ?1",
                       memory_chunk_from_row, chunk_id);
}

// Splits at whitespace and wraps each word in double quotes, so FTS5 reads it as text and not as
// syntax: a typed OR becomes the word "OR". Other characters outside the kept set are dropped
// without ending the word; a typed quote is one of them, so no word can close its own quoting. The
// text Hello, my-app! gives "Hello" and "my-app".
std::vector<std::string> fts_query_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    // Runs of whitespace, or words made of dropped characters alone, must not yield an empty pair
    // of quotes.
    if (word.empty()) return;
    words.push_back("\"" + word + "\"");
    word.clear();
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    // next_code_point moves pos itself; the loop has no other step and depends on that for invalid
    // bytes as well.
    const auto c = common::text::next_code_point(text, pos);
    if (!c) continue;  // an invalid byte is neither a separator nor kept
    if (common::text::is_whitespace(*c)) {
      flush();
    } else if (memories_keeps_in_word(*c)) {
      common::text::append_utf8(word, *c);
    }
  }
  // The last word has no whitespace after it to trigger the flush.
  flush();
  return words;
}

std::string build_fts_query(std::string_view text) { return memories_join_words(fts_query_words(text)); }

QueryResult<std::vector<MemorySearchHit>> search_memories_fts(const DbPool& pool, std::string_view query,
                                                              std::string_view user_id, std::int64_t limit) {
  return memories_ranked_search(pool, {"memories_fts", "memories"}, query, user_id, limit);
}

// The ids in these hits are memory_chunks ids, to be looked up with get_memory_chunk and not with
// get_memory.
QueryResult<std::vector<MemorySearchHit>> search_memory_chunks_fts(const DbPool& pool, std::string_view query,
                                                                   std::string_view user_id, std::int64_t limit) {
  return memories_ranked_search(pool, {"memory_chunks_fts", "memory_chunks"}, query, user_id, limit);
}

QueryResult<void> upsert_memory(const DbPool& pool, std::string_view namespace_, std::string_view key,
                                std::string_view value, const std::optional<std::string>& tags,
                                const std::optional<std::string>& metadata, std::string_view user_id) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  return upsert_memory_on(conn->get(), namespace_, key, value, tags, metadata, user_id);
}

// A memory is identified by namespace, key and user together; a second write to the same three
// updates the row and leaves created_at and access_count alone. COALESCE keeps stored tags and
// metadata when the new ones are absent: tags "a,b" survive a call without tags, while an empty
// string replaces them, as it is not NULL.
QueryResult<void> upsert_memory_on(Connection& conn, std::string_view namespace_, std::string_view key,
                                   std::string_view value, const std::optional<std::string>& tags,
                                   const std::optional<std::string>& metadata, std::string_view user_id) {
  auto inserted = execute_on(conn,
                             "INSERT INTO memories (namespace, key, value, tags, metadata, user_id, created_at, "
                             "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) "
                             "ON CONFLICT(namespace, key, user_id) DO UPDATE SET value = excluded.value, "
                             "tags = COALESCE(excluded.tags, tags), metadata = COALESCE(excluded.metadata, metadata), "
                             "updated_at = CURRENT_TIMESTAMP",
                             namespace_, key, value, tags, metadata, user_id);
  if (!inserted) return std::unexpected(inserted.error());
  // Must be read before another write on this connection, as changes() reports the latest one.
  // Insert and update both count as one row.
  if (conn.changes() == 0) return std::unexpected(database_error("upsert_memory: INSERT affected 0 rows"));
  // Reads the row back on the same connection, so it is also found inside a caller's open
  // transaction. A failure of this lookup itself returns the same error as a missing row.
  const auto exists = query_optional_on(
      conn, "SELECT EXISTS(SELECT 1 FROM memories WHERE namespace = ?1 AND key = ?2 AND user_id = ?3)",
      [](const Statement& row) { return row.column_int64(0); }, namespace_, key, user_id);
  if (!exists || !exists->has_value() || **exists == 0) {
    return std::unexpected(database_error(
        "upsert_memory: data not found after INSERT — FTS trigger may have rolled back the write. Restart the "
        "server to apply migration 0054 which rebuilds the FTS table."));
  }
  return {};
}

// Returns 1 for an existing memory and 0 for an unknown one. updated_at stays as it is, so a use
// does not look like an edit, and the raised access_count moves the row up in list_memories. The
// update trigger has no column filter, so each touch also rewrites the row's index entry.
QueryResult<std::int64_t> touch_memory(const DbPool& pool, std::string_view namespace_, std::string_view key,
                                       std::string_view user_id) {
  return execute_counted(pool,
                         "UPDATE memories SET access_count = access_count + 1, accessed_at = CURRENT_TIMESTAMP "
                         "WHERE namespace = ?1 AND key = ?2 AND user_id = ?3",
                         namespace_, key, user_id);
}

QueryResult<std::int64_t> delete_user_memory(const DbPool& pool, std::string_view namespace_, std::string_view key,
                                             std::string_view user_id) {
  return execute_counted(pool, "DELETE FROM memories WHERE namespace = ?1 AND key = ?2 AND user_id = ?3", namespace_,
                         key, user_id);
}

// Works across namespaces and users, so the count can exceed 1.
QueryResult<std::int64_t> delete_memory_by_key(const DbPool& pool, std::string_view key) {
  return execute_counted(pool, "DELETE FROM memories WHERE key = ?1", key);
}

// Unlike the count by prefix, this is limited to one user. An empty prefix removes all of that
// user's memories.
QueryResult<std::int64_t> delete_memories_in_namespace(const DbPool& pool, std::string_view prefix,
                                                       std::string_view user_id) {
  return execute_counted(pool, "DELETE FROM memories WHERE user_id = ?1 AND namespace LIKE ?2", user_id,
                         memories_like_pattern(prefix));
}

QueryResult<void> check_memories_fts(const DbPool& pool) {
  if (memories_fts_healthy(pool)) return {};
  return rebuild_memories_fts(pool);
}

QueryResult<void> rebuild_memories_fts(const DbPool& pool) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // Gives the errors from here on a common prefix; the pool's own error above is passed on without
  // it.
  auto failed = [](const std::string& message) {
    return std::unexpected(database_error("rebuild_fts failed: " + message));
  };
  // One transaction: a failure part-way rolls back to the previous index and triggers instead of leaving
  // memories without its index or, worse, with triggers that point at a missing table and fail every write.
  auto transaction = conn->get().transaction(TransactionMode::Immediate);
  if (!transaction) return failed(transaction.error());
  // The script drops the triggers and the table first because its CREATE statements would fail on
  // existing ones. The index keeps no copy of the text (content='memories'), so its update and
  // delete triggers must hand FTS5 the old values to remove; with other values, stale entries
  // would remain.
  if (auto ran = conn->get().exec(kMemoriesFtsRebuild); !ran) return failed(ran.error());
  if (auto committed = transaction->commit(); !committed) return failed(committed.error());
  VLOG_INFO(kMemoriesLogTarget, "memories_fts rebuilt successfully");
  return {};
}

}  // namespace vexo::db::queries
