// Memory tables of a freshly migrated database: the facts, chunks and embeddings, and the two external-
// content full-text indexes whose triggers must keep them exactly in step with their tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/schema_support.hpp"

namespace vexo::db::schema_test {
namespace {

// Checks the memory tables against expected shapes, then exercises what the shapes alone cannot
// prove: that triggers carry each insert, update and delete into the full-text indexes, and that
// deletes cascade from memory to chunk to embedding. An external-content index stores no copy of
// the text, so one missed trigger step leaves it disagreeing with its table; the tests therefore
// pair searches with FTS5's own integrity check. This default is defined before the table list,
// which reads it during initialisation.
const std::string kMemoryNow = "CURRENT_TIMESTAMP";

// The INTEGER primary keys of memories and memory_chunks are aliases of the rowid, which lets the
// full-text indexes refer to rows by id. user_id is NOT NULL because a unique index treats NULLs
// as distinct, and rows without a user could then repeat a namespace and key. memory_id may be
// NULL, for chunks that belong to no memory.
const TableSpec kMemoryTables[] = {
    {"memories",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"namespace", "TEXT", kNotNull, "'default'", 0},
         {"key", "TEXT", kNotNull, std::nullopt, 0},
         {"value", "TEXT", kNotNull, std::nullopt, 0},
         {"tags", "TEXT", kNullable, std::nullopt, 0},
         {"metadata", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "DATETIME", kNullable, kMemoryNow, 0},
         {"updated_at", "DATETIME", kNullable, kMemoryNow, 0},
         {"accessed_at", "DATETIME", kNullable, kMemoryNow, 0},
         {"access_count", "INTEGER", kNullable, "0", 0},
         {"user_id", "TEXT", kNotNull, "''", 0},
     },
     {{"idx_memories_namespace_key_user", kUnique, "namespace, key, user_id"},
      {"idx_memories_namespace", kPlain, "namespace"},
      {"idx_memories_key", kPlain, "key"},
      {"idx_memories_tags", kPlain, "tags"},
      {"idx_memories_user_id", kPlain, "user_id"},
      {"idx_memories_tacit_use", kPlain, "user_id, access_count DESC, id", true}},
     {},
     true,
     {"memories_ad", "memories_ai", "memories_au"}},
    {"memory_chunks",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"memory_id", "INTEGER", kNullable, std::nullopt, 0},
         {"chunk_index", "INTEGER", kNotNull, std::nullopt, 0},
         {"text", "TEXT", kNotNull, std::nullopt, 0},
         {"source", "TEXT", kNullable, "'memory'", 0},
         {"path", "TEXT", kNullable, "''", 0},
         {"start_char", "INTEGER", kNullable, "0", 0},
         {"end_char", "INTEGER", kNullable, "0", 0},
         {"model", "TEXT", kNullable, "''", 0},
         {"user_id", "TEXT", kNotNull, "''", 0},
         {"created_at", "DATETIME", kNullable, kMemoryNow, 0},
     },
     {{"idx_memory_chunks_memory_id", kPlain, "memory_id"},
      {"idx_memory_chunks_model", kPlain, "model"},
      {"idx_memory_chunks_source", kPlain, "source"},
      {"idx_memory_chunks_user_id", kPlain, "user_id"}},
     {{"memory_id", "memories", "id", "CASCADE"}},
     true,
     {"memory_chunks_ad", "memory_chunks_ai", "memory_chunks_au"}},
    {"memory_embeddings",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"chunk_id", "INTEGER", kNullable, std::nullopt, 0},
         {"model", "TEXT", kNotNull, std::nullopt, 0},
         {"dimensions", "INTEGER", kNotNull, std::nullopt, 0},
         {"embedding", "BLOB", kNotNull, std::nullopt, 0},
         {"created_at", "DATETIME", kNullable, kMemoryNow, 0},
     },
     {{"idx_memory_embeddings_chunk_id", kPlain, "chunk_id"}, {"idx_memory_embeddings_model", kPlain, "model"}},
     {{"chunk_id", "memory_chunks", "id", "CASCADE"}},
     false},
    {"embedding_cache",
     {
         {"content_hash", "TEXT", kNullable, std::nullopt, 1},
         {"embedding", "BLOB", kNotNull, std::nullopt, 0},
         {"model", "TEXT", kNotNull, std::nullopt, 0},
         {"dimensions", "INTEGER", kNotNull, std::nullopt, 0},
         {"created_at", "DATETIME", kNullable, kMemoryNow, 0},
     },
     {},
     {}},
};

class MemorySchemaTest : public SchemaTableTest {};

TEST_P(MemorySchemaTest, TableHasItsDefinition) { expect_table(conn(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tables, MemorySchemaTest, ::testing::ValuesIn(kMemoryTables), table_case_name);

// One full-text index and how to write rows of its content table.
struct FtsCase {
  const char* fts;
  std::vector<std::string> arguments;  // of USING fts5(...): columns, then options; no tokenizer option
  const char* insert;                  // inserts one row whose indexed text holds "quick fox"
  const char* update;                  // replaces that text by "lazy dog"
  const char* remove;
};

// The update leaves the column used in its WHERE clause unchanged, so the delete that follows
// still finds the same row.
const FtsCase kFtsCases[] = {
    {"memories_fts",
     {"key", "value", "tags", "content='memories'", "content_rowid='id'"},
     "INSERT INTO memories (namespace, key, value, tags) VALUES ('notes', 'pet', 'a quick fox', 'animals')",
     "UPDATE memories SET value = 'a lazy dog' WHERE key = 'pet'",
     "DELETE FROM memories WHERE key = 'pet'"},
    {"memory_chunks_fts",
     {"text", "source", "path", "content='memory_chunks'", "content_rowid='id'"},
     "INSERT INTO memory_chunks (chunk_index, text, source, path) VALUES (0, 'a quick fox', 'memory', 'notes/a.md')",
     "UPDATE memory_chunks SET text = 'a lazy dog' WHERE chunk_index = 0",
     "DELETE FROM memory_chunks WHERE chunk_index = 0"},
};

class MemoryFtsTest : public SchemaTest {
 protected:
  // Rowids that match a full-text query, comma-separated.
  std::string matches(const std::string& fts, const std::string& query) {
    // MATCH is applied to the hidden column that FTS5 names after the table. With no hits
    // group_concat gives NULL, which coalesce turns into a comparable blank. The query is pasted
    // between single quotes, so it must not contain one.
    return query_value(
        conn(), "SELECT coalesce(group_concat(rowid), '') FROM " + fts + " WHERE " + fts + " MATCH '" + query + "'");
  }
  // The FTS5 check that also compares the index with the rows of its content table.
  std::string consistency_error(const std::string& fts) {
    // Inserting into the column named after the table is an FTS5 command and stores no row. The
    // rank of 1 asks for the comparison with the content table; without it an external-content
    // index is checked only against itself.
    return exec_error(conn(), "INSERT INTO " + fts + "(" + fts + ", rank) VALUES ('integrity-check', 1)");
  }
};

TEST_F(MemoryFtsTest, IndexesAreExternalContentFts5WithTheDefaultTokenizer) {
  for (const auto& c : kFtsCases) {
    EXPECT_THAT(lower(object_sql(conn(), c.fts)), ::testing::HasSubstr("using fts5(")) << c.fts;
    // The full list is compared, so an added tokenizer option fails here, as does a changed column
    // order.
    EXPECT_EQ(virtual_table_arguments(conn(), c.fts), c.arguments) << c.fts;
  }
}

TEST_F(MemoryFtsTest, TriggersKeepTheIndexInStepWithItsTable) {
  for (const auto& c : kFtsCases) {
    SCOPED_TRACE(c.fts);
    ASSERT_EQ(exec_error(conn(), c.insert), "");
    // Read before the consistency check, which is itself an INSERT. SQLite restores this value
    // when a trigger ends, so the id is that of the content row.
    const std::string id = query_value(conn(), "SELECT last_insert_rowid()");
    EXPECT_EQ(matches(c.fts, "fox"), id);
    EXPECT_EQ(consistency_error(c.fts), "");

    ASSERT_EQ(exec_error(conn(), c.update), "");
    // The old word must be gone as well as the new one found: FTS5 can remove old terms only if
    // the trigger hands it the old column values.
    EXPECT_EQ(matches(c.fts, "fox"), "");
    EXPECT_EQ(matches(c.fts, "dog"), id);
    EXPECT_EQ(consistency_error(c.fts), "");

    ASSERT_EQ(exec_error(conn(), c.remove), "");
    EXPECT_EQ(matches(c.fts, "dog"), "");
    EXPECT_EQ(consistency_error(c.fts), "");
  }
}

TEST_F(MemoryFtsTest, AMemoryWithoutTagsIsFoundByKeyAndValue) {
  ASSERT_EQ(exec_error(conn(), "INSERT INTO memories (key, value, tags) VALUES ('favourite', 'green tea', NULL)"), "");
  // The table starts empty, so the first row has id 1.
  EXPECT_EQ(matches("memories_fts", "favourite"), "1");
  EXPECT_EQ(matches("memories_fts", "tea"), "1");
  EXPECT_EQ(consistency_error("memories_fts"), "");
}

class MemoryBehaviourTest : public SchemaTest {};

TEST_F(MemoryBehaviourTest, AKeyIsUniquePerNamespaceAndUser) {
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO memories (namespace, key, value, user_id) VALUES ('prefs', 'tea', 'green', 'u1');"
                       "INSERT INTO memories (namespace, key, value, user_id) VALUES ('prefs', 'tea', 'black', 'u2');"
                       "INSERT INTO memories (namespace, key, value) VALUES ('prefs', 'tea', 'none');"),
            "");
  EXPECT_EQ(exec_error(conn(),
                       "INSERT INTO memories (namespace, key, value, user_id) VALUES ('prefs', 'tea', 'x', "
                       "'u1')"),
            "UNIQUE constraint failed: memories.namespace, memories.key, memories.user_id");
  // The upsert names exactly this conflict target.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO memories (namespace, key, value, user_id) VALUES ('prefs', 'tea', 'oolong', 'u1') "
                       "ON CONFLICT(namespace, key, user_id) DO UPDATE SET value = excluded.value"),
            "");
  // The upsert changed u1's row in place and kept its id, so it still sorts first.
  EXPECT_EQ(query_rows(conn(), "SELECT user_id, value FROM memories ORDER BY id"),
            (std::vector<Row>{{"u1", "oolong"}, {"u2", "black"}, {"", "none"}}));
}

TEST_F(MemoryBehaviourTest, TimestampsAreUtcText) {
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO memories (key, value) VALUES ('k', 'v');"
                       "INSERT INTO memory_chunks (chunk_index, text) VALUES (0, 't');"),
            "");
  for (const char* table : {"memories", "memory_chunks"}) {
    // CURRENT_TIMESTAMP gives "YYYY-MM-DD HH:MM:SS", which is no number and so stays text in a
    // DATETIME column. The expected "text 1" joins the storage type with the GLOB result, 1 for a
    // match.
    EXPECT_EQ(query_value(conn(), std::string("SELECT typeof(created_at) || ' ' || "
                                              "(created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] "
                                              "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]') FROM ") +
                                      table),
              "text 1")
        << table;
  }
}

TEST_F(MemoryBehaviourTest, DeletingAMemoryDeletesItsChunksAndTheirEmbeddings) {
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO memories (id, key, value) VALUES (1, 'a', 'alpha'), (2, 'b', 'beta');"
                       "INSERT INTO memory_chunks (id, memory_id, chunk_index, text) VALUES (10, 1, 0, 'alpha one'), "
                       "  (11, 2, 0, 'beta one'), (12, NULL, 0, 'transcript piece');"
                       "INSERT INTO memory_embeddings (chunk_id, model, dimensions, embedding) VALUES "
                       "  (10, 'm', 2, x'0000'), (11, 'm', 2, x'0000'), (12, 'm', 2, x'0000');"),
            "");
  // One delete has to travel two levels: memory 1 takes chunk 10, and chunk 10 takes its
  // embedding.
  ASSERT_EQ(exec_error(conn(), "DELETE FROM memories WHERE id = 1"), "");
  EXPECT_EQ(query_value(conn(), "SELECT group_concat(id) FROM (SELECT id FROM memory_chunks ORDER BY id)"), "11,12");
  EXPECT_EQ(query_value(conn(),
                        "SELECT group_concat(chunk_id) FROM (SELECT chunk_id FROM memory_embeddings ORDER BY "
                        "chunk_id)"),
            "11,12");
  // Rows removed by a cascade fire delete triggers too, so the index must have lost chunk 10 as
  // well.
  EXPECT_EQ(exec_error(conn(), "INSERT INTO memory_chunks_fts(memory_chunks_fts, rank) VALUES ('integrity-check', 1)"),
            "");

  // A chunk of another source survives the deletion of every memory.
  ASSERT_EQ(exec_error(conn(), "DELETE FROM memories"), "");
  // Chunk 11 goes with memory 2, while chunk 12 has a NULL memory_id and so no parent to follow.
  EXPECT_EQ(query_value(conn(), "SELECT group_concat(id) FROM memory_chunks"), "12");
}

}  // namespace
}  // namespace vexo::db::schema_test
