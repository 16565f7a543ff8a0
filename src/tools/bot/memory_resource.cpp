// The "memory" resource: store, recall, search, list, delete and clear rows of the memories table.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "common/log.hpp"
#include "db/queries/memories.hpp"
#include "tools/bot/bot_tool.hpp"
#include "tools/bot/fields.hpp"

namespace vexo::tools::bot {
namespace {

constexpr const char* kLog = "vexo_tools::bot_tool";
// Used by store, recall and delete alike, so an entry stored without a namespace is found again by
// a call that names none.
constexpr std::string_view kDefaultNamespace = "tacit/general";
// Applies when "limit" is missing or not a JSON integer: both "5" as a string and 2.5 lead to this
// default.
constexpr std::int64_t kDefaultSearchLimit = 20;
constexpr std::int64_t kDefaultListLimit = 50;

// Searched with the caller's user id; "%" and "_" in the query stay wildcards.
constexpr std::string_view kTextSearch =
    "SELECT id, namespace, key, value, tags, metadata, created_at, updated_at, accessed_at, access_count, user_id "
    "FROM memories WHERE user_id = ?1 AND (namespace LIKE ?2 OR key LIKE ?2 OR value LIKE ?2) "
    "ORDER BY access_count DESC LIMIT ?3 OFFSET ?4";

// The list form, with a leading dash; recalled gives the same text without the dash for a single
// answer.
std::string memory_line(const db::queries::Memory& memory) {
  return "- [" + memory.namespace_ + "] " + memory.key + ": " + memory.value;
}

std::string recalled(const db::queries::Memory& memory) {
  return "[" + memory.namespace_ + "] " + memory.key + ": " + memory.value;
}

// Rounds to two decimals, so 0.876 becomes "0.88". snprintf never writes past the buffer and would
// cut a longer number short.
std::string score_text(double score) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", score);
  return buffer;
}

// Line breaks go between rows only, so the text ends without one and is empty for no rows.
std::string memory_lines(const std::vector<db::queries::Memory>& rows) {
  std::string text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += "\n";
    text += memory_line(rows[i]);
  }
  return text;
}

// Writes the entry and then reads it back before reporting success. The read-back has three
// outcomes: a failed read is only logged, a found row confirms the write, and a missing row turns
// the call into an error.
ToolResult memory_store(const BotTool& tool, const nlohmann::json& input, const ToolContext& context) {
  const std::string key = text_or(input, "key");
  const std::string value = text_or(input, "value");
  const std::string space = text_or(input, "namespace", kDefaultNamespace);
  // An empty text and a missing or non-string member look the same here, so an empty value cannot
  // be stored.
  if (key.empty() || value.empty()) return ToolResult::error("key and value are required");
  VLOG_DEBUG(kLog, "memory store attempt",
             {{"namespace", space},
              {"key", key},
              {"value_len", static_cast<std::uint64_t>(value.size())},
              {"user_id", context.user_id}});
  if (auto stored =
          db::queries::upsert_memory(tool.pool(), space, key, value, std::nullopt, std::nullopt, context.user_id);
      !stored) {
    return ToolResult::error("Failed to store memory: " + stored.error().message());
  }
  // The read-back takes a checkout of its own, so a write visible only to its own connection is caught.
  auto read = db::queries::get_user_memory(tool.pool(), space, key, context.user_id);
  // The upsert already reported success and a failed read proves nothing against it, so the call
  // still answers "Stored memory".
  if (!read) {
    VLOG_WARN(kLog, "memory store verify read failed", {{"key", key}, {"error", read.error().message()}});
  } else if (*read) {
    // The value itself may be a secret the user asked to remember: only its length is logged.
    VLOG_DEBUG(kLog, "memory store verified on separate connection",
               {{"key", key}, {"value_len", static_cast<std::uint64_t>((*read)->value.size())}});
  } else {
    auto count = db::queries::count_memories(tool.pool());
    // The count serves only as a diagnostic; -1 in the log and in the error text means that
    // counting failed too.
    const std::int64_t total = count ? *count : -1;
    VLOG_WARN(kLog, "memory store: upsert OK but cross-connection verify found NOTHING",
              {{"namespace", space}, {"key", key}, {"user_id", context.user_id}, {"total_memories", total}});
    // Answered as an error so that the model does not go on as if the value were remembered.
    return ToolResult::error("Memory store failed: data not persisted (wrote to [" + space + "] " + key +
                             " but read-back returned nothing). Total memories in DB: " + std::to_string(total) +
                             ". This may indicate FTS trigger corruption \u2014 try restarting the server.");
  }
  return ToolResult::ok("Stored memory: [" + space + "] " + key + " = " + value);
}

ToolResult memory_recall(const BotTool& tool, const nlohmann::json& input, const ToolContext& context) {
  const std::string key = text_or(input, "key");
  const std::string space = text_or(input, "namespace", kDefaultNamespace);
  if (key.empty()) return ToolResult::error("key is required");
  VLOG_DEBUG(kLog, "memory recall attempt", {{"namespace", space}, {"key", key}, {"user_id", context.user_id}});
  // An absent key is answered as a success with this text, so the model can tell "nothing stored"
  // from a failed lookup of its own entry, which is an error.
  const std::string not_found = "No memory found for key: " + key;

  auto own = db::queries::get_user_memory(tool.pool(), space, key, context.user_id);
  if (!own) return ToolResult::error("Failed to recall memory: " + own.error().message());
  // The result has two layers: the outer one tells whether the query ran, the inner one whether a
  // row was found, hence the double dereference below. The outcome of the touch is dropped, since
  // a failed access update should not cost the caller a value already read.
  if (*own) {
    (void)db::queries::touch_memory(tool.pool(), space, key, context.user_id);
    return ToolResult::ok(recalled(**own));
  }

  auto any_user = db::queries::get_memory_by_key(tool.pool(), space, key);
  if (!any_user) return ToolResult::ok(not_found);
  if (*any_user) {
    const auto& memory = **any_user;
    VLOG_WARN(kLog, "memory exists but user_id mismatch \u2014 returning anyway",
              {{"namespace", space},
               {"key", key},
               {"expected_user_id", context.user_id},
               {"actual_user_id", memory.user_id}});
    (void)db::queries::touch_memory(tool.pool(), space, key, memory.user_id);
    return ToolResult::ok(recalled(memory));
  }

  auto anywhere = db::queries::find_memory_by_key(tool.pool(), key);
  if (anywhere && *anywhere) {
    VLOG_WARN(kLog, "memory found in different namespace",
              {{"expected_namespace", space}, {"actual_namespace", (*anywhere)->namespace_}, {"key", key}});
    return ToolResult::ok(recalled(**anywhere));
  }
  VLOG_WARN(kLog, "memory not found at all \u2014 not in DB",
            {{"namespace", space}, {"key", key}, {"user_id", context.user_id}});
  return ToolResult::ok(not_found);
}

// The plain text match behind memory_search, used when the search service is not attached or finds
// nothing.
db::queries::QueryResult<std::vector<db::queries::Memory>> text_search(const db::DbPool& pool, const std::string& query,
                                                                       const std::string& user_id, std::int64_t limit) {
  // The checkout is held in this local until the rows have been read, since the query runs on its
  // connection.
  auto conn = db::get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // Arguments are bound in order to ?1 to ?4: user id, pattern, limit and an offset of 0. The
  // pattern is bound once and used for namespace, key and value, so "tea" becomes "%tea%" and
  // matches anywhere in each of them.
  return db::queries::read_list_on(conn->get(), kTextSearch, db::queries::memory_from_row, user_id, "%" + query + "%",
                                   limit, std::int64_t{0});
}

// Tries the attached search service first and shows its hits with scores. Otherwise it falls back
// to the text query, whose rows carry no score and come in order of access count.
ToolResult memory_search(const BotTool& tool, const nlohmann::json& input, const ToolContext& context) {
  const std::string query = text_or(input, "query");
  const std::int64_t limit = int64_member(input, "limit").value_or(kDefaultSearchLimit);
  if (query.empty()) return ToolResult::error("query is required for memory search");
  if (const auto& search = tool.memory_search()) {
    const auto hits = search->search(query, context.user_id, limit);
    // The service cannot report a failure, so an empty list may simply mean that it has no match;
    // the text query then gets its turn before the call answers that nothing was found.
    if (!hits.empty()) {
      std::string text = "Found " + std::to_string(hits.size()) + " memories:\n";
      for (std::size_t i = 0; i < hits.size(); ++i) {
        if (i > 0) text += "\n";
        text += "- [" + hits[i].namespace_ + "] " + hits[i].key + ": " + hits[i].value +
                " (score: " + score_text(hits[i].score) + ")";
      }
      return ToolResult::ok(std::move(text));
    }
  }
  auto rows = text_search(tool.pool(), query, context.user_id, limit);
  if (!rows) return ToolResult::error("Memory search failed: " + rows.error().message());
  if (rows->empty()) return ToolResult::ok("No memories found matching: " + query);
  return ToolResult::ok("Found " + std::to_string(rows->size()) + " memories:\n" + memory_lines(*rows));
}

// Without a namespace the listing spans all of them; the default namespace of store and recall is
// deliberately not applied, as it would hide the others.
ToolResult memory_list(const BotTool& tool, const nlohmann::json& input) {
  const std::string space = text_or(input, "namespace");
  const std::int64_t limit = int64_member(input, "limit").value_or(kDefaultListLimit);
  // The namespace is a prefix: the query appends "%" and matches with LIKE.
  auto rows = space.empty() ? db::queries::list_memories(tool.pool(), limit, 0)
                            : db::queries::list_memories_in_namespace(tool.pool(), space, limit, 0);
  if (!rows) return ToolResult::error("Failed to list memories: " + rows.error().message());
  if (rows->empty()) return ToolResult::ok("No memories stored.");
  return ToolResult::ok(std::to_string(rows->size()) + " memories:\n" + memory_lines(*rows));
}

ToolResult memory_delete(const BotTool& tool, const nlohmann::json& input, const ToolContext& context) {
  const std::string key = text_or(input, "key");
  const std::string space = text_or(input, "namespace", kDefaultNamespace);
  if (key.empty()) return ToolResult::error("key is required");
  // Sums the rows removed by all the deletions below, and this sum is the number reported.
  std::int64_t total = 0;
  // A failure in either of these two deletions adds nothing to the sum and does not end the call;
  // only the outcome of the last one is checked for an error.
  if (auto own = db::queries::delete_user_memory(tool.pool(), space, key, context.user_id)) total += *own;
  if (auto unowned = db::queries::delete_user_memory(tool.pool(), space, key, "")) total += *unowned;
  // Takes the key alone, with neither namespace nor user. It runs last so that the earlier counts
  // show what the narrower deletions removed by themselves.
  auto everywhere = db::queries::delete_memory_by_key(tool.pool(), key);
  if (!everywhere) {
    // Rows already removed outweigh the failure of the last step, so the call reports them as a
    // success; the error is returned only when nothing was deleted.
    if (total > 0) return ToolResult::ok("Deleted " + std::to_string(total) + " memory entries for key: " + key);
    return ToolResult::error("Failed to delete: " + everywhere.error().message());
  }
  const std::int64_t broader = *everywhere;
  total += broader;
  // True only when both the narrower deletions and the last one removed rows. With 1 own row and 2
  // more by key, total is 3 and broader 2, so it warns; with 0 and 2 both are 2 and it stays
  // silent.
  if (broader > 0 && total > broader) {
    VLOG_WARN(kLog, "delete: required broader fallback to fully purge",
              {{"key", key}, {"namespace", space}, {"total", total}});
  }
  return ToolResult::ok("Deleted " + std::to_string(total) + " memory entries for key: " + key);
}

// Unlike store, recall and delete, this has no default namespace, so a call that forgets the
// member gets an error instead of emptying "tacit/general".
ToolResult memory_clear(const BotTool& tool, const nlohmann::json& input, const ToolContext& context) {
  const std::string space = text_or(input, "namespace");
  if (space.empty()) return ToolResult::error("namespace is required to clear memories");
  // The caller's user id is passed along with the namespace, and the count returned may be 0,
  // which is still a success.
  auto cleared = db::queries::delete_memories_in_namespace(tool.pool(), space, context.user_id);
  if (!cleared) return ToolResult::error("Failed to clear: " + cleared.error().message());
  return ToolResult::ok("Cleared " + std::to_string(*cleared) + " memories in namespace: " + space);
}

}  // namespace

// Action names are compared exactly as given, and a missing action arrives as an empty text that
// ends in the error below.
ToolResult memory_action(const BotTool& tool, const nlohmann::json& input, const ToolContext& context) {
  const std::string action = text_or(input, "action");
  if (action == "store") return memory_store(tool, input, context);
  if (action == "recall") return memory_recall(tool, input, context);
  if (action == "search") return memory_search(tool, input, context);
  if (action == "list") return memory_list(tool, input);
  if (action == "delete") return memory_delete(tool, input, context);
  if (action == "clear") return memory_clear(tool, input, context);
  return ToolResult::error("Unknown memory action: " + action +
                           ". Available: store, recall, search, list, delete, clear");
}

}  // namespace vexo::tools::bot
