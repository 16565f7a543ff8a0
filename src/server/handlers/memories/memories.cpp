/*
 * Serves the memory routes in two layers. The public handlers check the id, query or body first
 * and answer a refusal before the database is touched; then a helper in the unnamed namespace runs
 * the SQL and builds the JSON. Most helpers return a MemoryOutcome, which to_answer turns into the
 * HTTP answer, while the statistics replace failed reads with zero or empty values and need no
 * error path. The handlers keep no state between calls; what they share is the pool passed in.
 */
#include "server/handlers/memories/memories.hpp"

#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "db/queries/memories.hpp"
#include "server/http/pagination.hpp"

namespace vexo::server::handlers::memory {

namespace {

using MemoryOutcome = std::expected<nlohmann::json, common::AppError>;

// The whole text must be a number in the signed 64-bit range: "12" gives 12 and "-3" gives -3,
// while "", "12a", " 12", "+5" and an overflowing number give nothing. from_chars stops at the
// first foreign character, hence the check that it reached the end.
std::optional<std::int64_t> memories_parse_id(std::string_view id) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (error != std::errc() || end != id.data() + id.size() || id.empty()) return std::nullopt;
  return value;
}

middleware::Answer memories_bad_id(std::string_view id) {
  return middleware::Answer{
      400, "text/plain; charset=utf-8", {}, "Invalid URL: Cannot parse `" + std::string(id) + "` to a `i64`"};
}

template <class T>
nlohmann::json memories_or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Tags are stored as JSON text: ["a","b"] comes back as an array, while a,b or {"a":1} comes back
// as null. Parsing runs with exceptions off, so one malformed row does not fail a whole list.
nlohmann::json memories_tags_json(const std::optional<std::string>& tags) {
  if (!tags) return nullptr;
  auto parsed = nlohmann::json::parse(*tags, nullptr, false);
  return !parsed.is_discarded() && parsed.is_array() ? parsed : nlohmann::json(nullptr);
}

// Only tags are parsed; metadata goes out as the stored value.
nlohmann::json memories_json(const db::queries::Memory& m) {
  return nlohmann::json{{"id", m.id},
                        {"namespace", m.namespace_},
                        {"key", m.key},
                        {"value", m.value},
                        {"tags", memories_tags_json(m.tags)},
                        {"metadata", memories_or_null(m.metadata)},
                        {"createdAt", memories_or_null(m.created_at)},
                        {"updatedAt", memories_or_null(m.updated_at)},
                        {"accessedAt", memories_or_null(m.accessed_at)},
                        {"accessCount", memories_or_null(m.access_count)},
                        {"userId", m.user_id}};
}

nlohmann::json memories_array(const std::vector<db::queries::Memory>& rows) {
  // Starts as an explicit array, so that no rows give [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& m : rows) out.push_back(memories_json(m));
  return out;
}

MemoryOutcome memories_list(const db::DbPool& pool, const MemoryQuery& query) {
  // A given namespace, even an empty one, selects the namespace queries; only a missing one lists
  // everything.
  auto rows = query.text ? db::queries::list_memories_in_namespace(pool, *query.text, query.limit, query.offset)
                         : db::queries::list_memories(pool, query.limit, query.offset);
  if (!rows) return std::unexpected(rows.error());
  // Counts without limit and offset, so a page of 50 can report a total of 120. A failed count
  // reports 0 and still delivers the rows.
  auto total =
      query.text ? db::queries::count_memories_in_namespace(pool, *query.text) : db::queries::count_memories(pool);
  return nlohmann::json{{"memories", memories_array(*rows)}, {"total", total.value_or(0)}};
}

MemoryOutcome memories_search(const db::DbPool& pool, const MemoryQuery& query) {
  // "ab" becomes "%ab%". Without q the pattern is "%%", which matches any text, so the search then
  // pages through the memories.
  const std::string pattern = "%" + query.text.value_or(std::string()) + "%";
  // ?1 is bound once and used for four columns; a NULL in tags does not stop a match in another
  // column. memory_from_row reads the selected columns, so the list and that reader must change
  // together.
  auto rows = db::queries::read_list(pool,
                                     "SELECT id, namespace, key, value, tags, metadata, created_at, updated_at, "
                                     "accessed_at, access_count, user_id FROM memories WHERE namespace LIKE ?1 OR "
                                     "key LIKE ?1 OR value LIKE ?1 OR tags LIKE ?1 ORDER BY access_count DESC "
                                     "LIMIT ?2 OFFSET ?3",
                                     db::queries::memory_from_row, pattern, query.limit, query.offset);
  if (!rows) return std::unexpected(rows.error());
  return nlohmann::json{{"memories", memories_array(*rows)}};
}

nlohmann::json memories_stats(const db::DbPool& pool) {
  const std::int64_t total = db::queries::count_memories(pool).value_or(0);
  // The names drive the loop below; if this query fails, the name list and the layer counts are
  // empty while the total still stands.
  auto namespaces = db::queries::query_list(pool, "SELECT DISTINCT namespace FROM memories ORDER BY namespace",
                                            [](const db::Statement& row) { return row.column_text(0); });
  const std::vector<std::string> names = namespaces ? *namespaces : std::vector<std::string>{};
  // A layer is the part before the first slash, or the whole name without one. With 3 rows in
  // "user/a" and 2 in "user/b", "user" gets 3 + 2 = 5.
  std::map<std::string, std::int64_t> layers;
  for (const auto& name : names) {
    // A prefix count: a namespace that prefixes another also counts the other's rows.
    layers[name.substr(0, name.find('/'))] += db::queries::count_memories_in_namespace(pool, name).value_or(0);
  }
  return nlohmann::json{{"totalCount", total}, {"layerCounts", layers}, {"namespaces", names}};
}

MemoryOutcome memories_get(const db::DbPool& pool, std::int64_t id) {
  // Read before the counter is raised: with a stored access_count of 4 the answer shows 4 and the
  // table then holds 5. A failed query and a missing row are separate errors.
  auto row = db::queries::get_memory(pool, id);
  if (!row) return std::unexpected(row.error());
  if (!row->has_value()) return std::unexpected(common::AppError::not_found());
  // Counting the access may fail without failing the read; the answer shows the row as it was read.
  (void)db::queries::execute(pool,
                             "UPDATE memories SET access_count = access_count + 1, accessed_at = CURRENT_TIMESTAMP "
                             "WHERE id = ?1",
                             id);
  return nlohmann::json{{"memory", memories_json(**row)}};
}

// The body was checked as JSON already; a key given twice counts with its last value.
MemoryOutcome memories_update(const db::DbPool& pool, std::int64_t id, std::string_view bytes) {
  // Unset means "leave as it is". A body that is no object, or a field of another type, null
  // included, leaves these unset.
  std::optional<std::string> value;
  std::optional<std::string> tags;
  std::optional<std::string> metadata;
  const auto body = nlohmann::json::parse(bytes, nullptr, false);
  if (body.is_object()) {
    if (auto it = body.find("value"); it != body.end() && it->is_string()) value = it->get<std::string>();
    if (auto it = body.find("metadata"); it != body.end() && it->is_string()) metadata = it->get<std::string>();
    // A string is stored as given, so it must itself be JSON array text for memories_tags_json to
    // show it as tags.
    if (auto it = body.find("tags"); it != body.end() && it->is_string()) tags = it->get<std::string>();
    if (auto it = body.find("tags"); it != body.end() && it->is_array()) {
      // An array is written as compact JSON text, the form memories_tags_json parses; invalid
      // UTF-8 is replaced instead of throwing.
      tags = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  // COALESCE keeps the old column where the parameter is NULL. updated_at moves even if no field
  // was given.
  auto updated = db::queries::execute(pool,
                                      "UPDATE memories SET\nvalue = COALESCE(?2, value),\ntags = COALESCE(?3, tags),\n"
                                      "metadata = COALESCE(?4, metadata),\nupdated_at = CURRENT_TIMESTAMP\n"
                                      "WHERE id = ?1",
                                      id, value, tags, metadata);
  if (!updated) return std::unexpected(updated.error());
  // Updating an id without a row is not an SQL error, so only this second read tells: it then
  // yields a null memory instead of a 404.
  auto row = db::queries::get_memory(pool, id);
  if (!row) return std::unexpected(row.error());
  return nlohmann::json{{"memory", row->has_value() ? memories_json(**row) : nlohmann::json(nullptr)}};
}

}  // namespace

// For "namespace=work&limit=10&x=1&offset=20" with text key "namespace", the text is "work" and
// the pagination reader gets "limit=10&offset=20". Other keys are ignored, so the search route
// skips "namespace" and the list route skips "q".
std::expected<MemoryQuery, std::string> memories_parse_query(std::string_view raw_query, std::string_view text_key) {
  MemoryQuery query;
  std::string numbers;
  for (const auto& [key, pair, raw_value] : split_query(raw_query)) {
    if (key == text_key) {
      // Refused inside the loop, so a repeated text key is reported before any fault in limit or
      // offset.
      if (query.text) return std::unexpected("duplicate field `" + key + "`");
      query.text = form_decode(raw_value);
    } else if (key == "limit" || key == "offset") {
      if (!numbers.empty()) numbers += '&';
      // The raw pair is passed on undecoded, repeats included, which leaves judging the numbers to
      // parse_pagination.
      numbers += pair;
    }
  }
  auto page = parse_pagination(numbers);
  if (!page) return std::unexpected(page.error());
  query.limit = page->limit;
  query.offset = page->offset;
  return query;
}

middleware::Answer list_memories(const db::DbPool& pool, std::string_view raw_query) {
  auto query = memories_parse_query(raw_query, "namespace");
  if (!query) return query_rejection_answer(query.error());
  return to_answer(memories_list(pool, *query));
}

middleware::Answer search_memories(const db::DbPool& pool, std::string_view raw_query) {
  auto query = memories_parse_query(raw_query, "q");
  if (!query) return query_rejection_answer(query.error());
  return to_answer(memories_search(pool, *query));
}

middleware::Answer memory_stats(const db::DbPool& pool) { return json_answer(memories_stats(pool)); }

middleware::Answer get_memory(const db::DbPool& pool, std::string_view id) {
  const auto parsed = memories_parse_id(id);
  if (!parsed) return memories_bad_id(id);
  return to_answer(memories_get(pool, *parsed));
}

middleware::Answer update_memory(const db::DbPool& pool, std::string_view id, const RequestBody& body) {
  const auto parsed = memories_parse_id(id);
  if (!parsed) return memories_bad_id(id);
  // The id is judged before the body, so a bad id wins when both are wrong. Only the verdict is
  // used here; memories_update parses the same bytes again.
  if (auto value = read_json_body(body); !value) return value.error();
  return to_answer(memories_update(pool, *parsed, body.bytes));
}

middleware::Answer delete_memory(const db::DbPool& pool, std::string_view id) {
  const auto parsed = memories_parse_id(id);
  if (!parsed) return memories_bad_id(id);
  // Only a failed statement is an error; whether a row was hit is not looked at, so repeating a
  // delete gives the same answer.
  auto deleted = db::queries::execute(pool, "DELETE FROM memories WHERE id = ?1", *parsed);
  if (!deleted) return error_answer(deleted.error());
  return json_answer(nlohmann::json{{"success", true}});
}

// The lambdas capture nothing: pool, query and path id come from each call, and the id arrives as
// text for the handler to parse.
void add_routes(ApiHandlers& table) {
  table["handlers::memory::list_memories"] = [](const ApiCall& c) { return list_memories(c.state.db, c.raw_query); };
  table["handlers::memory::search_memories"] = [](const ApiCall& c) {
    return search_memories(c.state.db, c.raw_query);
  };
  table["handlers::memory::memory_stats"] = [](const ApiCall& c) { return memory_stats(c.state.db); };
  table["handlers::memory::get_memory"] = [](const ApiCall& c) { return get_memory(c.state.db, c.param("id")); };
  table["handlers::memory::update_memory"] = [](const ApiCall& c) {
    return update_memory(c.state.db, c.param("id"), RequestBody{c.content_type, c.body});
  };
  table["handlers::memory::delete_memory"] = [](const ApiCall& c) { return delete_memory(c.state.db, c.param("id")); };
}

}  // namespace vexo::server::handlers::memory
