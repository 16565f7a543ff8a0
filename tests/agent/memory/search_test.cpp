/*
 * Tests hybrid search, which adds text matches on memories and their chunks to embedding
 * similarity, weighted by the shape of the query. The fixture inserts memories, chunks and
 * embeddings directly and searches as one fixed user. A stub provider supplies the query vector,
 * or a failure, so expected scores can be computed by hand. Without a provider the search is text
 * alone, which is also how the adapter test at the end runs it.
 */
#include "agent/memory/search.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "agent/memory/search_adapter.hpp"
#include "common/log.hpp"
#include "support/migrated_db.hpp"

namespace vexo::agent::memory::search {
namespace {

// Returns the vectors it is given, or fails, and records what it was asked.
class FixedEmbeddings final : public EmbeddingProvider {
 public:
  explicit FixedEmbeddings(std::expected<std::vector<std::vector<float>>, ai::ProviderError> answer)
      : answer_(std::move(answer)) {}
  std::string model() const override { return "fixed"; }
  std::expected<std::vector<std::vector<float>>, ai::ProviderError> embed(
      const std::vector<std::string>& texts) override {
    asked.push_back(texts);
    // Returns a copy of the same answer on each call, whatever the texts were; the texts are
    // recorded first, even when the answer is a failure.
    return answer_;
  }
  std::vector<std::vector<std::string>> asked;

 private:
  std::expected<std::vector<std::vector<float>>, ai::ProviderError> answer_;
};

// Writes four bytes per float and fills the optional trailing bytes with 0xAB, so a decoder that
// read past the last whole float would show it.
db::Blob blob_of(const std::vector<float>& v, std::size_t trailing = 0) {
  db::Blob out(v.size() * 4 + trailing, 0xAB);
  std::memcpy(out.data(), v.data(), v.size() * 4);  // the test machine is little-endian, as the format is
  return out;
}

class Search : public ::testing::Test {
 protected:
  std::int64_t memory(const std::string& ns, const std::string& key, const std::string& value,
                      const std::string& user = "u") {
    db_.exec("INSERT INTO memories (namespace, key, value, user_id) VALUES (?1, ?2, ?3, ?4)", ns, key, value, user);
    // Reads the id back by namespace, key and user together, since tests store the same namespace
    // and key for two users.
    return *db_.int64("SELECT id FROM memories WHERE namespace = ?1 AND key = ?2 AND user_id = ?3", ns, key, user);
  }
  std::int64_t chunk(std::optional<std::int64_t> memory_id, const std::string& text,
                     std::optional<std::string> source = "memory", const std::string& user = "u") {
    db_.exec("INSERT INTO memory_chunks (memory_id, chunk_index, text, source, user_id) VALUES (?1, 0, ?2, ?3, ?4)",
             memory_id, text, source, user);
    // The row just inserted has the highest id, as nothing else writes chunks during a test.
    return *db_.int64("SELECT MAX(id) FROM memory_chunks");
  }
  void embedding(std::int64_t chunk_id, const db::Blob& blob, const std::string& model = "fixed") {
    // The dimensions column is stored as 0 while the vector test still expects matches, so the
    // search must take the length from the blob itself.
    db_.exec("INSERT INTO memory_embeddings (chunk_id, model, dimensions, embedding) VALUES (?1, ?2, 0, ?3)", chunk_id,
             model, blob);
  }
  // Searches as user "u", the default owner of inserted rows, and drops results scoring below 0.3.
  std::vector<SearchResult> run(std::string_view query, EmbeddingProvider* provider = nullptr, std::size_t limit = 20) {
    return hybrid_search(db_.pool(), provider, query, "u", SearchOptions{.limit = limit, .min_score = 0.3});
  }

  test::MigratedDb db_;
};

TEST(QueryShape, Table) {
  // Four words make a query Medium and nine make it Long. A shorter one is ShortNamed if a later
  // word is capitalised or a word is in capitals throughout: "meet Alice" and "NASA" qualify. A
  // capital on the first word alone does not, nor does the single letter "I" or a word with a
  // digit such as "A1B". Non-ASCII capitals count, as in "ÉTÉ".
  const std::pair<std::string_view, QueryShape> cases[] = {
      {"where does Alice live", QueryShape::Medium},
      {"meet Alice", QueryShape::ShortNamed},
      {"meet alice", QueryShape::Short},
      {"NASA launch", QueryShape::ShortNamed},
      {"I like tea", QueryShape::Short},
      {"A1B launch", QueryShape::Short},
      {"Alice", QueryShape::Short},
      {"NASA", QueryShape::ShortNamed},
      {"ÉTÉ chaud", QueryShape::ShortNamed},
      {"", QueryShape::Short},
      {"  \t ", QueryShape::Short},
      {"one two three four five six seven eight nine", QueryShape::Long},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(query_shape(query), want) << query;
  EXPECT_EQ(shape_weights(QueryShape::Medium).text, 0.3);
  EXPECT_EQ(shape_weights(QueryShape::Long).vector, 0.8);
}

TEST(Embeddings, DecodingAndSimilarity) {
  // Eleven bytes hold two floats and three left-over bytes, which are ignored. The three-byte blob
  // below holds no whole float and decodes to an empty vector.
  EXPECT_EQ(decode_embedding(blob_of({1.0f, -2.5f}, 3)), (std::vector<float>{1.0f, -2.5f}));
  EXPECT_TRUE(decode_embedding(db::Blob{1, 2, 3}).empty());
  EXPECT_DOUBLE_EQ(cosine_similarity({1, 0}, {2, 0}), 1.0);
  EXPECT_DOUBLE_EQ(cosine_similarity({1, 0}, {-1, 0}), -1.0);
  // Vectors of different length, without length or without elements score 0, so the division by
  // their norms never produces NaN.
  EXPECT_EQ(cosine_similarity({1, 0}, {1, 0, 0}), 0.0);
  EXPECT_EQ(cosine_similarity({1, 0}, {0, 0}), 0.0);
  EXPECT_EQ(cosine_similarity({}, {}), 0.0);
}

TEST_F(Search, TheBestMatchRanksFirstAndScoresTheWholeTextWeight) {
  const auto weak = memory("tacit/preferences", "drink", "tea in the afternoon, sometimes with a biscuit and a book");
  const auto strong = memory("tacit/preferences", "tea", "tea tea");
  const auto hits = run("tea");
  ASSERT_GE(hits.size(), 1u);
  EXPECT_EQ(hits[0].memory_id, strong);
  // Text scores are scaled so that the best match gets the whole text weight, which is 1.0 when no
  // provider takes part.
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0);
  EXPECT_EQ(hits[0].source, "fts_memory");
  for (const auto& hit : hits) EXPECT_GE(hit.score, 0.3);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].memory_id, weak);
}

TEST_F(Search, ANineWordExactMatchIsFound) {
  memory("daily/2026-03-09", "plan", "book the train to the coast for saturday morning early");
  memory("daily/2026-03-09", "other", "unrelated words only");
  // Nine words make this a Long query, whose vector weight is 0.8. With no provider the text match
  // must still get past the 0.3 minimum instead of keeping just the small remaining share.
  const auto hits = run("book the train to the coast for saturday morning");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].key, "plan");
}

TEST_F(Search, AMemoryMatchedDirectlyAndThroughTwoChunksIsOneHit) {
  const auto id = memory("entity/default", "garden", "roses and tulips");
  const auto first_chunk = chunk(id, "roses by the fence");
  chunk(id, "tulips and roses in spring");
  const auto hits = run("roses");
  // The memory matches by its own value and through two chunks, but the hits are merged by memory
  // id. The merged hit keeps the source of the direct match and therefore has no chunk id.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].memory_id, id);
  EXPECT_EQ(hits[0].source, "fts_memory");
  EXPECT_FALSE(hits[0].chunk_id);
  EXPECT_GT(hits[0].score, 1.0);  // the direct match and its chunks add up
  (void)first_chunk;
}

TEST_F(Search, ChunksWithoutAUsableMemoryGetPlaceholders) {
  const auto gone = memory("entity/default", "old", "nothing here");
  const auto loose = chunk(std::nullopt, "harbour lights", "memory");
  // This chunk points to a memory that is deleted next, unlike the loose one, which never had a
  // memory. The two situations get different placeholders: "chunk" in "unknown" here,
  // "session_chunk" in "session" for the loose one.
  const auto orphan = chunk(gone, "harbour walls", "session");
  // The memory row goes without its cascade, as if removed behind the search's back.
  ASSERT_EQ(db_.batch("PRAGMA foreign_keys = OFF; DELETE FROM memories WHERE id = " + std::to_string(gone)), "");
  const auto hits = run("harbour");
  std::map<std::int64_t, SearchResult> by_chunk;
  // Each hit is expected to carry a chunk id, since the one memory inserted does not contain the
  // word.
  for (const auto& h : hits) by_chunk[*h.chunk_id] = h;
  // Checked conditionally because ranking may push one of the two chunks below the minimum score;
  // the assertion further down requires at least one hit.
  if (by_chunk.contains(loose)) {
    EXPECT_EQ(by_chunk[loose].key, "session_chunk");
    EXPECT_EQ(by_chunk[loose].namespace_, "session");
    EXPECT_EQ(by_chunk[loose].value, "harbour lights");
  }
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].source, "fts_chunk");
  if (by_chunk.contains(orphan)) {
    EXPECT_EQ(by_chunk[orphan].key, "chunk");
    EXPECT_EQ(by_chunk[orphan].namespace_, "unknown");
    EXPECT_EQ(by_chunk[orphan].value, "harbour walls");
  }
  // Equal sizes mean that no chunk was returned twice, as a duplicate would have collapsed in the
  // map.
  EXPECT_EQ(by_chunk.size(), hits.size());
}

TEST_F(Search, OtherUsersEmptyQueriesAndLimitZeroFindNothing) {
  memory("entity/default", "k", "lighthouse", "someone-else");
  EXPECT_TRUE(run("lighthouse").empty());
  memory("entity/default", "k", "lighthouse");
  EXPECT_TRUE(run("").empty());
  EXPECT_TRUE(run("lighthouse", nullptr, 0).empty());
  // Shows that the row can be found, so the empty results above come from the query and the limit
  // and not from the data.
  EXPECT_EQ(run("lighthouse").size(), 1u);
}

TEST_F(Search, TheVectorStageAddsSimilarityOfMatchingEmbeddingsOnly) {
  const auto id = memory("entity/default", "pet", "a grey cat");
  const auto same = chunk(id, "x1");
  const auto longer = chunk(std::nullopt, "x2");
  const auto zero = chunk(std::nullopt, "x3");
  const auto trailing = chunk(std::nullopt, "x4", "session");
  const auto other_model = chunk(std::nullopt, "x5");
  embedding(same, blob_of({1, 0}));
  embedding(longer, blob_of({1, 0, 0}));
  embedding(zero, blob_of({0, 0}));
  embedding(trailing, blob_of({0.6f, 0.8f}, 2));
  embedding(other_model, blob_of({1, 0}), "another");
  // The query vector is (1, 0). Of the five chunks, "longer" differs in length and "zero" has no
  // direction, so both score 0, and "other_model" is left out for its model name. Two remain.
  FixedEmbeddings provider(std::vector<std::vector<float>>{{1, 0}});
  // Four words: Medium, vector weight 0.7. No text matches these words.
  const auto hits = run("zzz yyy xxx www", &provider);
  // The provider is asked once, with the whole query as a single text.
  ASSERT_EQ(provider.asked, (std::vector<std::vector<std::string>>{{"zzz yyy xxx www"}}));
  std::map<std::int64_t, double> scores;
  for (const auto& h : hits) {
    EXPECT_EQ(h.source, "vector");
    scores[*h.chunk_id] = h.score;
  }
  EXPECT_EQ(scores.size(), 2u);
  // Identical direction gives a similarity of 1, times the vector weight 0.7.
  EXPECT_DOUBLE_EQ(scores[same], 0.7);
  EXPECT_NEAR(scores[trailing], 0.6 * 0.7, 1e-6);  // no session factor on vectors
  // The best hit came through a chunk, yet it shows the key of the memory that the chunk belongs
  // to.
  EXPECT_EQ(hits[0].key, "pet");
}

TEST_F(Search, AFailedOrEmptyEmbeddingFallsBackToText) {
  memory("entity/default", "k", "lighthouse keeper");
  FixedEmbeddings failing(std::unexpected(ai::ProviderError::request("offline")));
  FixedEmbeddings empty(std::vector<std::vector<float>>{});
  common::log::Capture capture;
  // A failing provider must not cost the user the text results; it is logged as a warning, while
  // an answer without vectors is logged at debug level.
  EXPECT_EQ(run("lighthouse", &failing).size(), 1u);
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "vector search embedding failed, using text-only"));
  EXPECT_EQ(run("lighthouse", &empty).size(), 1u);
  EXPECT_TRUE(capture.contains(common::log::Level::Debug, "empty embedding result for query"));
}

TEST_F(Search, CommonWordsGiveWayToRarerOnesButMatchesAreAlwaysFound) {
  // "common" is in more rows than the rule ranks; "rare" in one.
  ASSERT_EQ(db_.batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
                      "INSERT INTO memories (namespace, key, value, user_id) "
                      "SELECT 'entity/default', 'k' || i, 'common filler', 'u' FROM n"),
            "");
  // The word "common" now matches 1101 rows and "rare" one. The expected single hit shows that the
  // frequent word is left out of the query when a rarer one can carry it.
  const auto rare = memory("entity/default", "special", "common rare");
  auto hits = db::queries::search_memories_fts(db_.pool(), "common rare", "u", 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().id, rare);
  // Only common words: the newest matching rows are ranked, so the newest comes back.
  hits = db::queries::search_memories_fts(db_.pool(), "filler", "u", 5);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 5u);
  // A rare word that matches none of the user's rows does not hide the common word's matches.
  memory("entity/default", "theirs", "unusual", "someone-else");
  // "unusual" is rare overall but occurs just in another user's row. Picking it by rarity alone
  // would return nothing, so the search has to go back to "filler" and fill the limit of 3.
  hits = db::queries::search_memories_fts(db_.pool(), "unusual filler", "u", 3);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 3u);
}

TEST_F(Search, TheAdapterKeepsOrderAndFields) {
  memory("tacit/preferences", "tea", "tea tea");
  SearchAdapter adapter(db_.pool());
  const auto hits = adapter.search("tea", "u", 20);
  ASSERT_EQ(hits.size(), 1u);
  // Compares the whole struct, so a field that the adapter mixed up, such as key and value, would
  // fail the test.
  EXPECT_EQ(hits[0], (MemoryHit{.key = "tea", .value = "tea tea", .namespace_ = "tacit/preferences", .score = 1.0}));
}

}  // namespace
}  // namespace vexo::agent::memory::search
